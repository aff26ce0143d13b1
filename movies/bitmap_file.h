#pragma once
// Reading one ".bmp" file of an MV set: a bounded parse of the file image into a validated view
// of its header, colour table, masks and pixel rows. Nothing is allocated from the file's sizes
// before they were checked against the bytes actually there.
//
// Accepted: BITMAPINFOHEADER and its larger versions (V2..V5; the colour table follows biSize
// bytes of header), 1, 4, 8, 16, 24 and 32 bits, BI_RGB, and BI_BITFIELDS for 16 and 32 bits
// (masks after a 40-byte header, inside a larger one). Refused: OS/2 headers, RLE and other
// compressions, other depths, and every damage: short files, bfSize below 54, a colour count beyond
// the depth, a colour table or pixel rows running past the end of the file.
#include <cstddef>
#include <cstdint>

#include "platform/base/wintypes.h"

// Limits of what an MV picture may be: the file and the 32-bit picture made from it.
constexpr uint64_t kMaxBitmapFileBytes = uint64_t(1) << 30;
constexpr uint64_t kMaxBitmapOutputBytes = uint64_t(1) << 30;

struct cBitmapView {
    BITMAPINFOHEADER header{};       // a copy of the first 40 bytes of the info header
    const RGBQUAD* colours = nullptr; // colourCount entries (bit counts up to 8), else null
    uint32_t colourCount = 0;
    uint32_t masks[3] = {};          // red, green, blue of a BI_BITFIELDS picture
    const BYTE* pixels = nullptr;    // |biHeight| rows of stride bytes, in file order
    size_t stride = 0;
};

// Parses `size` bytes of `dib`, the file without its first 14 bytes (the BITMAPFILEHEADER, given
// separately). Answers nullptr and fills view, or the reason the picture cannot be read; the
// pointers in view point into dib.
const char* ParseBitmapFile(const BITMAPFILEHEADER& fileHeader, const BYTE* dib, size_t size,
                            cBitmapView& view);

// Bytes of one row of `bitCount` bits per pixel, padded to 4 bytes (64-bit, no overflow for
// any 32-bit width).
constexpr uint64_t BitmapStride(int64_t width, int bitCount) { return (uint64_t(width) * uint64_t(bitCount) + 31) / 32 * 4; }
