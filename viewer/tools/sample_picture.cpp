/*
 * Draws one frame of the sample scene into a kWidth x kHeight R G B buffer. drawFrame owns the
 * pixel vector and wraps it in a Canvas, whose set drops any point outside the picture, so shapes
 * can run off the edges. The gradient is painted first, then the band with its cells over the top
 * rows, then the decimal number, and the ball and bar last, so each later shape covers the earlier
 * ones.
 */
#include "viewer/tools/sample_picture.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace qlsample {

namespace {

// 5 x 7 digits, one row per byte, highest of the low five bits leftmost.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

struct Canvas {
    std::vector<uint8_t>& px;
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b)
    {
        // Points outside kWidth x kHeight are dropped, so callers need no clipping of their own.
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
            return;
        // Rows are top-down, 3 bytes a pixel: pixel (2, 1) starts at byte (1 * 640 + 2) * 3 =
        // 1926.
        uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b)
    {
        // Half-open box, x0 to x1 - 1 by y0 to y1 - 1; an empty or inverted box draws nothing.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, r, g, b);
    }
};

void drawNumber(Canvas& c, int n, int left, int top, int scale)
{
    const std::string text = std::to_string(n);
    // A digit is 5 dots wide plus one dot of spacing, each dot scale pixels; at scale 8 digits sit
    // 48 pixels apart.
    const int pitch = 6 * scale;
    // A white box, one dot larger than the text on every side, goes down first so the black digits
    // read over any background. Example: "12" at left 24, scale 8 spans x 16 to 24 + 96 + 8 = 128.
    c.fill(left - scale, top - scale, left + pitch * static_cast<int>(text.size()) + scale, top + 8 * scale, 255,
           255, 255);
    for (size_t k = 0; k < text.size(); ++k) {
        // Indexes the table by the character minus '0', so n is expected to be non-negative.
        const uint8_t* glyph = kDigits[text[k] - '0'];
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph[row] & (0x10 >> col))
                    c.fill(left + pitch * static_cast<int>(k) + col * scale, top + row * scale,
                           left + pitch * static_cast<int>(k) + (col + 1) * scale, top + (row + 1) * scale, 0, 0, 0);
    }
}

} // namespace

std::vector<uint8_t> drawFrame(int n)
{
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 3);
    Canvas c{px};
    // A gradient that drifts right by 4 pixels a frame, steep enough in red that its grey never
    // holds the band's grey over a run as long as the band.
    for (int y = kBandHeight; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            c.set(x, y, static_cast<uint8_t>((2 * x + 4 * n) & 0xFF), static_cast<uint8_t>(96 + y / 4),
                  static_cast<uint8_t>(200 - y / 4));

    c.fill(0, 0, kWidth, kBandHeight, kBandRgb[0], kBandRgb[1], kBandRgb[2]);
    for (int i = 0; i < kCells; ++i) {
        // Cell i is white when bit i of n is set, so the 16 cells hold n mod 65536; frame 5 lights
        // cells 0 and 2.
        const uint8_t v = (n >> i) & 1 ? 255 : 0;
        c.fill(kCellPitch * i + 4, 12, kCellPitch * (i + 1) - 4, kBandHeight - 12, v, v, v);
    }
    // The digits start 24 pixels in from the left and 24 pixels below the band, with each font dot
    // drawn as 8 pixels.
    drawNumber(c, n, 24, kBandHeight + 24, 8);

    // A ball crossing the picture and a bar turning about the centre.
    const int bx = 60 + (n * 12) % (kWidth - 120);
    // by swings up to 70 pixels around row 320, so the ball stays between rows 210 and 430.
    const int by = 320 + static_cast<int>(std::lround(70 * std::sin(n * 0.25)));
    // Fills the points of the bounding square no more than 40 pixels from the centre (40 * 40 =
    // 1600).
    for (int y = by - 40; y <= by + 40; ++y)
        for (int x = bx - 40; x <= bx + 40; ++x)
            if ((x - bx) * (x - bx) + (y - by) * (y - by) <= 1600)
                c.set(x, y, 255, 220, 0);
    const double angle = n * 0.15;
    // Each point (t, w) of a 301 by 9 strip is rotated by angle and moved to centre (kWidth / 2 +
    // 60, 300).
    for (int t = -150; t <= 150; ++t)
        for (int w = -4; w <= 4; ++w)
            c.set(kWidth / 2 + 60 + static_cast<int>(std::lround(t * std::cos(angle) - w * std::sin(angle))),
                  300 + static_cast<int>(std::lround(t * std::sin(angle) + w * std::cos(angle))), 0, 160, 255);
    return px;
}

} // namespace qlsample
