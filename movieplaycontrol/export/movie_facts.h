#pragma once
// What the save dialogs read from the player's movie, gathered in one place.
#include <string>

#include "movieplaycontrol/model/interfaces.h"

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

} // namespace ql::exportui
