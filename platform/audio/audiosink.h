#pragma once
// Sound output of interleaved PCM: written bytes are queued and played by the default SDL2 audio
// device, opened lazily at the first start. When no device can be opened (no sound server, a
// format SDL cannot take) the sink is silent but keeps time: played frames then advance with the
// steady clock while running, never beyond what was written. 8-, 16- and 32-bit samples.
//
// Threads: any thread may call the members (one lock); SDL's audio thread drains the queue.
//
// SDL's audio system is started by the first sink that plays and then kept for the process's life:
// ending it waits for SDL's device watch (ALSA's enumerates the devices every five seconds at low
// priority, which takes seconds on a busy machine), and a movie's close or the program's end must
// not wait for that. The end of the process reclaims it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/export.h"

namespace ql::audio {

struct PcmFormat {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint32_t frameBytes() const { return uint32_t(channels) * (bitsPerSample / 8u); }
    bool valid() const
    {
        return sampleRate > 0 && channels > 0 && (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 32);
    }
};

class QLP_API AudioSink {
public:
    // An invalid format makes a sink that refuses to start.
    explicit AudioSink(const PcmFormat& format);
    ~AudioSink();
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;

    // Begins (or resumes) playing; false only for an invalid format.
    bool start();
    // Pauses; what is queued stays.
    void stop();
    // Drops what is queued and not yet played.
    void flush();
    // Queues whole frames of bytes (a trailing partial frame is dropped); answers the bytes taken.
    size_t write(const uint8_t* bytes, size_t count);
    // Frames played since construction.
    uint64_t playedFrames() const;
    // Frames written and not yet played.
    uint64_t queuedFrames() const;
    // True once started without a device.
    bool isSilent() const;
    bool isRunning() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Ends SDL's audio system now, waiting for its threads; the next sink that plays starts it again
// with the driver that $SDL_AUDIODRIVER names then. No sink may have a device open. For tests that
// switch drivers; programs never need it.
QLP_API void endSoundSystem();

} // namespace ql::audio
