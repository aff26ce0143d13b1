#pragma once
// Test fixtures: QLB8 samples (the Bayer-8 codec's frames), a header of one of the two documented
// layouts followed by the 8-bit mosaic, built byte by byte.
#include <cstdint>
#include <vector>

namespace qltest {

struct Qlb8Gains {
    double red = 1.0, green = 1.0, blue = 1.0;
};

// Tag 0x1000, 32-byte header (bytes 4..7 hold junk, which nobody reads), then the mosaic.
std::vector<uint8_t> qlb8Sample1(Qlb8Gains gains, const std::vector<uint8_t>& mosaic);

struct Qlb8Layout2 {
    int32_t pattern = 0; // 0 RGGB, 1 GRBG, 2 BGGR, 3 GBRG
    int32_t colour = 1;
    int32_t holdGains = 0;
    Qlb8Gains gains;
};
// Tag 0x2000, 44-byte header with unaligned doubles, then the mosaic.
std::vector<uint8_t> qlb8Sample2(const Qlb8Layout2& header, const std::vector<uint8_t>& mosaic);

// A width x height mosaic whose sites hold (x + 3y + frame) & 0xFF.
std::vector<uint8_t> qlb8Mosaic(int32_t width, int32_t height, uint32_t frame);

} // namespace qltest
