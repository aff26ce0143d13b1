#pragma once
// The frame number drawn into a picture, so a test can tell which frame a reader, a decoder or a
// file copy really delivered. A smooth background plus, from the top-left corner, a row of square
// cells, one per bit of the number (white = 1, black = 0, lowest bit first): 8 x 8 cells, which
// survive lossy codecs, when the picture is at least 64 x 8, else 1 x 1 cells for tiny pictures.
// As many bits as fit, up to 24.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qltest {

namespace frame_number_detail {

struct Cells {
    int size = 0;  // edge of one cell in pixels; 0: no room for a number
    int count = 0; // bits held
};

inline Cells cellsOf(int width, int height)
{
    const int size = width >= 64 && height >= 8 ? 8 : 1;
    if (width < 8 * size || height < size)
        return {};
    return {size, std::min(24, width / size)};
}

} // namespace frame_number_detail

// Top-down rows of width x 3 bytes, B G R.
inline std::vector<uint8_t> numberedFrameBgr24(int width, int height, int n)
{
    const frame_number_detail::Cells cells = frame_number_detail::cellsOf(width, height);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &frame[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<uint8_t>(64 + y * 127 / (height > 1 ? height - 1 : 1));
            p[2] = static_cast<uint8_t>((n * 23 + x + y) & 0xFF);
            if (y < cells.size && x < cells.size * cells.count) {
                const uint8_t v = (n >> (x / cells.size)) & 1 ? 255 : 0;
                p[0] = p[1] = p[2] = v;
            }
        }
    }
    return frame;
}

// Reads the number back; bytesPerPixel 1 (grey: the green byte), 3 or 4 (B G R [X]), rows of
// stride bytes, bottomUp when the first row in memory is the lowest row of the picture. -1 when
// the picture is too small to hold a number.
inline int readFrameNumber(const uint8_t* pixels, int width, int height, int bytesPerPixel, int stride, bool bottomUp)
{
    const frame_number_detail::Cells cells = frame_number_detail::cellsOf(width, height);
    if (cells.count == 0)
        return -1;
    const int green = bytesPerPixel == 1 ? 0 : 1;
    const int y = cells.size / 2;
    const int row = bottomUp ? height - 1 - y : y;
    int n = 0;
    for (int bit = 0; bit < cells.count; ++bit) {
        const int x = bit * cells.size + cells.size / 2;
        const uint8_t* p = pixels + static_cast<ptrdiff_t>(row) * stride + x * bytesPerPixel;
        if (p[green] > 128)
            n |= 1 << bit;
    }
    return n;
}

} // namespace qltest
