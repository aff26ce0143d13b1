#pragma once
// Internal to the Bayer converters: the walk along a row pair.
//
// In a row pair the red sites lie in one row (rr) at one column parity, the blue sites in the
// other row (br) at the other parity, and the greens fill the rest. The window of pixel x holds
// columns x and x+1. Every formula is symmetric in the two greens, so which row is on top does
// not matter here.
#include <cstdint>
#include <cstring>

namespace qlcodec::detail {

// A column of a row pair is a red column (red above or below a green, g2) or a blue column (a
// green g1 beside the red, and blue). Each kernel folds a column into a state once; a window is
// one red and one blue column, and every formula is symmetric in the two, so a column's state
// serves both windows it belongs to (windows slide one column at a time).
//
// Kernel: template <bool Red> State column(int redRowSite, int blueRowSite) const;
//         void pixel(uint8_t* out, int32_t x, State left, State right) const;
//         void copyLast(uint8_t* out, int32_t width) const;   (pixel width-1 from width-2)

// Pixels 0 .. width-2 from their windows, then the last one. RedOdd: red sites at odd columns.
template <int RedOdd, class Kernel>
inline void walkRow(const uint8_t* __restrict rr, const uint8_t* __restrict br, int32_t width,
                    uint8_t* __restrict out, const Kernel& k)
{
    constexpr bool evenIsRed = RedOdd == 0;
    auto left = k.template column<evenIsRed>(rr[0], br[0]);
    int32_t x = 0;
    for (; x + 2 <= width - 1; x += 2) {
        const auto mid = k.template column<!evenIsRed>(rr[x + 1], br[x + 1]);
        const auto right = k.template column<evenIsRed>(rr[x + 2], br[x + 2]);
        k.pixel(out, x, left, mid);
        k.pixel(out, x + 1, mid, right);
        left = right;
    }
    if (x < width - 1)
        k.pixel(out, x, left, k.template column<!evenIsRed>(rr[x + 1], br[x + 1]));
    k.copyLast(out, width);
}

// UYVY: pair(out + 2x, a, b, c) for the even columns x = 0 .. width-4, with the states of columns
// x, x+1 and x+2 (windows x and x+1); then the last pair repeats the one before it.
template <int RedOdd, class Kernel>
inline void walkPairs(const uint8_t* __restrict rr, const uint8_t* __restrict br, int32_t width,
                      uint8_t* __restrict out, const Kernel& k)
{
    constexpr bool evenIsRed = RedOdd == 0;
    auto left = k.template column<evenIsRed>(rr[0], br[0]);
    for (int32_t x = 0; x + 4 <= width; x += 2) {
        const auto mid = k.template column<!evenIsRed>(rr[x + 1], br[x + 1]);
        const auto right = k.template column<evenIsRed>(rr[x + 2], br[x + 2]);
        k.pair(out + 2 * x, left, mid, right);
        left = right;
    }
    const int32_t pairs = width / 2;
    std::memcpy(out + 4 * (pairs - 1), out + 4 * (pairs - 2), 4);
}

// v = (1 / gain) x (i x largest gain), the value every table starts from.
inline double scaled(double gain, int i, double largest)
{
    return (1.0 / gain) * (i * largest);
}

} // namespace qlcodec::detail
