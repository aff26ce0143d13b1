#pragma once
// The viewer's sample movie: a ".qlvideo" recording of three tracks of the same scene (640 x 480
// RGB24 colour, 8-bit grey, QLB8 Bayer), written by the project's own ".qlvideo" writer with
// `preTrigger` frames before the trigger, and its stereo sound "<base>.WAV" beside it. Another
// size (the benchmarks' 1080p) scales the scene with the nearest pixel.
#include <string>

namespace qlsample {

struct SampleOptions {
    int frames = 150;
    int preTrigger = 50; // frames before the trigger, at most `frames`
    int rate = 15;       // frames per second
    int width = 640;     // even, 64 to 4096
    int height = 480;    // even, 48 to 4096
};

// Writes both files (each replaced only once it is complete). False with a message in error.
bool writeSample(const std::string& moviePath, const SampleOptions& options, std::string& error);

// "<folder>/<base>.WAV" for "<folder>/<base>.<any extension>".
std::string soundPathOf(const std::string& moviePath);

} // namespace qlsample
