#pragma once
// The picture of the viewer's sample movie, shared by the generator and by the checks that read
// screenshots of it. Each frame is one scene: a magenta band along the top holding the frame
// number as 16 cells (white = 1, lowest bit first), the number in decimal digits below it, and
// a ball and a bar that move from frame to frame over a shifting gradient. The band survives
// scaling, grey conversion (it turns a flat grey) and Bayer development, so a check finds it
// by colour and reads the number from cell centres relative to the band.
#include <cstdint>
#include <vector>

namespace qlsample {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The band: full width, kBandHeight rows from the top; cell i spans
// x [kCellPitch * i + 4, kCellPitch * (i + 1) - 4), y [12, kBandHeight - 12).
constexpr int kBandHeight = 64;
constexpr int kCellPitch = 40;
constexpr int kCells = 16;
constexpr uint8_t kBandRgb[3] = {255, 0, 255};

// Centre of cell i relative to the band's box (0..1 each way).
constexpr double cellCentreX(int i) { return (kCellPitch * i + kCellPitch / 2.0) / kWidth; }
constexpr double cellCentreY() { return 0.5; }

// The number held by a picture of the band: light(u, v) tells whether the point at (u, v),
// relative to the band's box (0..1 each way), is a white cell.
template <class Light>
int readBandNumber(Light light)
{
    int n = 0;
    for (int i = 0; i < kCells; ++i)
        if (light(cellCentreX(i), cellCentreY()))
            n |= 1 << i;
    return n;
}

// Top-down rows of kWidth x 3 bytes, R G B.
std::vector<uint8_t> drawFrame(int n);

// The grey value of an R G B pixel as the grey track stores it.
inline uint8_t luma(const uint8_t* rgb)
{
    return static_cast<uint8_t>((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8);
}

} // namespace qlsample
