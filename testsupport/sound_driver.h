#pragma once
// SDL's audio system outlives the sinks and keeps the driver it started with: a test that needs
// one driver ends the system around itself, so that the driver applies whatever ran before.
#include <cstdlib>

#include "platform/audio/audiosink.h"

namespace qltest {

class ScopedSoundDriver {
public:
    explicit ScopedSoundDriver(const char* driver)
    {
        ql::audio::endSoundSystem();
        ::setenv("SDL_AUDIODRIVER", driver, 1);
    }
    ~ScopedSoundDriver()
    {
        ::unsetenv("SDL_AUDIODRIVER");
        ql::audio::endSoundSystem();
    }
    ScopedSoundDriver(const ScopedSoundDriver&) = delete;
    ScopedSoundDriver& operator=(const ScopedSoundDriver&) = delete;
};

} // namespace qltest
