#pragma once
// The sound of a ".qlvideo" movie lies beside it: "<movie base>.WAV", else "Sound.wav" in its
// folder (both found ignoring case; never the sound of a movie whose name differs only in case).
// A trim-copy of the movie cuts a copy of that sound to the same frames.
#include <cstdint>
#include <string>

#include "avitools/export.h"

namespace ql::avitools {

struct QlvideoWave {
    std::string path;          // the source sound as found on disk
    int64_t frameDuration = 0; // of the movie, 100 ns units
};

// False when the movie is not a ".qlvideo" file, has no sound, or its header cannot be read.
QLAVITOOLS_API bool FindQlvideoWave(const std::string& moviePath, QlvideoWave& wave);

// Copies the sound to "<target base>.WAV" (always that name, so that two copies in one folder keep
// their own sounds) and cuts it to frames first..last: it keeps the samples from the one nearest
// first x frame duration to the one nearest (last + 1) x frame duration (wave::keepWaveSpan).
// last = -1 keeps the tail. False, with no target sound left, when the copy or the cut fails; a
// range past the end of the sound keeps what there is of it.
QLAVITOOLS_API bool TrimWaveFileRange(const QlvideoWave& wave, const std::string& targetMoviePath, int64_t first,
                                      int64_t last);

} // namespace ql::avitools
