#pragma once
// The development of a Bayer-8 mosaic written straight from the formulas, for the tests: one
// window per output pixel (no sliding), every table entry computed afresh where it is used.
#include <cstdint>
#include <vector>

namespace bayerref {

enum class Out { RGB32, RGB24, UYVY };

struct Gains {
    double r = 1.0, g = 1.0, b = 1.0;
};

// Row size of one output row of w pixels.
int64_t rowSize(Out out, int64_t w);

// The expected frame: rows top first, each rowSize(out, w) bytes apart. Bytes the converters never
// write (row padding) hold `fill`, except in the last row, which repeats the row before it whole.
std::vector<uint8_t> develop(const uint8_t* mosaic, int w, int h, int pattern, Out out, bool colour, Gains gains,
                             uint8_t fill = 0);

// A mosaic of random bytes (a fixed seed gives the same mosaic).
std::vector<uint8_t> randomMosaic(int w, int h, uint32_t seed);

} // namespace bayerref
