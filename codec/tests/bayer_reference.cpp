/*
 * Computes the frame a Bayer-8 decoder should produce, straight from per-pixel formulas. windowAt
 * sorts the 2x2 block whose top-left corner is the output pixel into red, two greens and blue
 * according to the pattern. Scale multiplies each sample by the largest gain over its own gain.
 * The byte helpers then give BGR bytes, a grey byte, or UYVY luma and chroma; the last three come
 * from fixed-point sums whose bits 16 to 23 form the byte. develop writes every pixel except the
 * last column and row, then copies the neighbouring column and row into them.
 */
#include "codec/tests/bayer_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace bayerref {
namespace {

struct Window {
    int r = 0, g1 = 0, g2 = 0, b = 0;
};

// Cell 0 red, 1 green on a red row, 2 green on a blue row, 3 blue.
Window windowAt(const uint8_t* m, int w, int x, int y, int pattern)
{
    // Offsets added to x and y so that each pattern's red cell lands on case 0; a pattern outside
    // 0..3 uses pattern 0. With pattern 1, the pixel at (0,0) gives (0%2)*2 + (1%2) = 1, green on
    // a red row.
    static const int shifts[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const int* s = shifts[pattern >= 0 && pattern < 4 ? pattern : 0];
    Window v;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            // Reads rows y and y+1 and columns x and x+1, so callers must keep x+1 < w and y+1 <
            // h.
            const int value = m[(y + dy) * w + (x + dx)];
            switch (((y + dy + s[1]) % 2) * 2 + ((x + dx + s[0]) % 2)) {
            case 0: v.r = value; break;
            case 1: v.g1 = value; break;
            case 2: v.g2 = value; break;
            default: v.b = value; break;
            }
        }
    }
    return v;
}

// A sample is scaled by max gain / own gain. For gains {1.5, 1, 2}: red(100) ≈ 133.3, green(100) =
// 200 and blue(100) = 100.
struct Scale {
    Gains g;
    double m() const { return std::max(g.r, std::max(g.g, g.b)); }
    double red(int i) const { return (1.0 / g.r) * (i * m()); }
    double green(int i) const { return (1.0 / g.g) * (i * m()); }
    double blue(int i) const { return (1.0 / g.b) * (i * m()); }
};

// Far gains make entries beyond any 64-bit integer; every use compares with a bound far below 2^52.
int64_t trunc64(double v) { return int64_t(std::trunc(std::clamp(v, -0x1p52, 0x1p52))); }
// Truncates rather than rounds and caps at 255, so 133.3 gives 133.
int64_t byteOf(double v) { return std::min<int64_t>(255, trunc64(v)); }
int64_t atMost(double v, int64_t bound) { return std::min<int64_t>(bound, trunc64(v)); }
int64_t atLeast(double v, int64_t bound) { return std::max<int64_t>(bound, trunc64(v)); }
uint8_t bits16to23(int64_t v) { return uint8_t((v >> 16) & 0xFF); }

// Grey of the RGB outputs, summed without any wrap.
uint8_t greyRGB(const Window& v, const Scale& s)
{
    const int64_t sum = trunc64(s.red(v.r) * 13926.4) + trunc64(s.green(v.g1) * 23442.2272) +
                        trunc64(s.green(v.g2) * 23442.2272) + trunc64(s.blue(v.b) * 4725.1456);
    // A sum of 2^24 or more saturates to 255; below that the byte is bits 16 to 23, so 0x123456
    // gives 0x12.
    return sum < 0x1000000 ? bits16to23(sum) : 255;
}

uint8_t lumaUYVY(const Window& v, const Scale& s)
{
    // Each term is capped before the sum. With all four terms at their caps the sum is 15403907,
    // still below 2^24, so the byte tops out at 235; the 0x100000 offset alone adds 16.
    return bits16to23(atMost(s.red(v.r) * 16842.752, 4294901) + atMost(s.green(v.g1) * 16515.072, 4211343) +
                      atMost(s.green(v.g2) * 16515.072, 4211343) + atMost(s.blue(v.b) * 6422.528, 1637744) +
                      0x100000);
}

uint8_t chromaU(const Window& v, const Scale& s)
{
    // Negative terms are floored and the blue term is capped. With the three floors and blue at 0
    // the sum is 1052182 (byte 16); with only blue at its cap it is 15725035 (byte 239).
    return bits16to23(atLeast(s.red(v.r) * -9699.328, -2473328) + atLeast(s.green(v.g1) * -9535.488, -2431549) +
                      atLeast(s.green(v.g2) * -9535.488, -2431549) + atMost(s.blue(v.b) * 28770.304, 7336427) +
                      0x800000);
}

uint8_t chromaV(const Window& v, const Scale& s)
{
    // Red takes the capped role here. The floors alone give 1052181 (byte 16), and the red cap
    // alone gives 15725035 (byte 239).
    return bits16to23(atMost(s.red(v.r) * 28770.304, 7336427) + atLeast(s.green(v.g1) * -12058.624, -3074949) +
                      atLeast(s.green(v.g2) * -12058.624, -3074949) + atLeast(s.blue(v.b) * -4653.056, -1186529) +
                      0x800000);
}

} // namespace

// RGB24 and UYVY rows round up to a multiple of 4 bytes, so w = 641 gives 1924 and 1284; RGB32
// rows already are multiples of 4.
int64_t rowSize(Out out, int64_t w)
{
    switch (out) {
    case Out::RGB32: return 4 * w;
    case Out::RGB24: return (3 * w + 3) / 4 * 4;
    case Out::UYVY: break;
    }
    return (2 * w + 3) / 4 * 4;
}

std::vector<uint8_t> develop(const uint8_t* mosaic, int w, int h, int pattern, Out out, bool colour, Gains gains,
                             uint8_t fill)
{
    const Scale s{gains};
    const int64_t row = rowSize(out, w);
    // Prefilled so that padding keeps fill; every other byte is overwritten below.
    std::vector<uint8_t> frame(size_t(row * h), fill);
    // Stops one row short because each window also reads row y+1; that last row is copied at the
    // end.
    for (int y = 0; y + 1 < h; ++y) {
        uint8_t* d = frame.data() + y * row;
        if (out == Out::UYVY) {
            // Each 4-byte group holds two pixels: U and the first Y from the window at 2p, V and
            // the second Y from the window at 2p+1.
            const int pairs = w / 2;
            for (int p = 0; p + 1 < pairs; ++p) {
                const Window a = windowAt(mosaic, w, 2 * p, y, pattern);
                const Window b = windowAt(mosaic, w, 2 * p + 1, y, pattern);
                // Without colour, both chroma bytes are 0x7F.
                d[4 * p + 0] = colour ? chromaU(a, s) : 0x7F;
                d[4 * p + 1] = lumaUYVY(a, s);
                d[4 * p + 2] = colour ? chromaV(b, s) : 0x7F;
                d[4 * p + 3] = lumaUYVY(b, s);
            }
            // The loop leaves out the last pair, since for even w its second window would read
            // column w, and copies the pair before into it; this needs at least two pairs.
            std::memcpy(d + 4 * (pairs - 1), d + 4 * (pairs - 2), 4);
            continue;
        }
        const int bpp = out == Out::RGB32 ? 4 : 3;
        for (int x = 0; x + 1 < w; ++x) {
            const Window v = windowAt(mosaic, w, x, y, pattern);
            uint8_t* p = d + bpp * x;
            if (colour) {
                // Bytes go blue, green, red. Green is the truncated mean of the two greens, so 3
                // and 4 give 3 before scaling.
                p[0] = uint8_t(byteOf(s.blue(v.b)));
                p[1] = uint8_t(byteOf(s.green((v.g1 + v.g2) / 2)));
                p[2] = uint8_t(byteOf(s.red(v.r)));
            } else {
                p[0] = p[1] = p[2] = greyRGB(v, s);
            }
            if (bpp == 4)
                p[3] = 255;
        }
        // The last column repeats the one before it, because its window would read past the row.
        std::memcpy(d + bpp * (w - 1), d + bpp * (w - 2), size_t(bpp));
    }
    // The final row, padding included, repeats row h-2, so h must be at least 2.
    std::memcpy(frame.data() + (h - 1) * row, frame.data() + (h - 2) * row, size_t(row));
    return frame;
}

std::vector<uint8_t> randomMosaic(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    // One byte per pixel, each the low 8 bits of a 32-bit draw.
    std::vector<uint8_t> m(size_t(w) * size_t(h));
    for (auto& b : m)
        b = uint8_t(rng());
    return m;
}

} // namespace bayerref
