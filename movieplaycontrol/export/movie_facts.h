#pragma once
// What the save dialogs read from the player's movie, gathered in one place.
#include <string>

#include "movieplaycontrol/model/interfaces.h"
#include "platform/kernel/write_target.h"

namespace ql {
class qlPlayer;
}

namespace ql::exportui {

struct MovieFacts {
    bool open = false; // false: the player holds no movie; the rest is empty
    ComPtr<_qlMovie> movie;
    std::string fileName;
    qlMovieType type = qlMovieType::Unknown;
    int videoStreams = 0;
    int audioChannels = 0;
    double sampleRate = 0; // pictures per second of the MV time base
};

MovieFacts movieFacts(const qlPlayer& player);

// The save dialog's filter for the movie's own kind; empty for an unknown kind.
const char* movieFilter(qlMovieType type);

// Whether a write at target by this kind of writer would change a file of the movie's set: the
// movie, its pictures or a side file (what deleting the movie would remove). A writer that
// replaces the entry reaches one only by its own name (or this user's link to it), never through
// another link of its file. A target that cannot be looked up counts as reaching one.
bool namesFileOfMovie(const std::string& target, const std::string& moviePath, Writer writer);

} // namespace ql::exportui
