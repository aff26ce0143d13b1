#pragma once
// Test fixtures: device-independent bitmaps, as ".bmp" files or as packed DIBs in memory
// (BITMAPINFOHEADER, colour table, rows), bottom-up or top-down.
#include <cstdint>
#include <string>
#include <vector>

namespace qltest {

struct BmpImage {
    int32_t width = 0;
    int32_t height = 0; // rows; stored top-down when topDown is set (negative biHeight)
    bool topDown = false;
    uint16_t bitCount = 24; // 8, 24 or 32
    // width x height values, top row first: 0x00RRGGBB, or the palette index for 8 bits.
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> palette; // 0x00RRGGBB, 8 bits only
};

// Row size in bytes, padded to four bytes.
uint32_t bmpStride(int32_t width, uint16_t bitCount);
// BITMAPINFOHEADER + colour table + rows, as StretchDIBits takes them.
std::string dibBytes(const BmpImage& image);
// Offset of the rows within dibBytes(image).
size_t dibBitsOffset(const BmpImage& image);
// BITMAPFILEHEADER + dibBytes.
std::string bmpFileBytes(const BmpImage& image);
bool writeBmp(const std::string& path, const BmpImage& image);
// BITMAPFILEHEADER + the old OS/2 BITMAPCOREHEADER (12 bytes, 16-bit sizes, bottom-up only) +
// three-byte colour table + rows; 8 or 24 bits. Sizes must fit 16 bits.
std::string coreBmpFileBytes(const BmpImage& image);

} // namespace qltest
