/*
 * Serialises a BmpImage as a DIB with a 40-byte header, as a BMP file around that DIB, or as a BMP
 * with the 12-byte core header. Pixels are row-major, either palette indexes for 8-bit images or
 * values whose low byte is blue, then green, then red. writeBmp saves bmpFileBytes to disk.
 */
#include "testsupport/bmp_writer.h"
#include "testsupport/le_bytes.h"

#include <fstream>

namespace qltest {

namespace {

using qltest::put16;
using qltest::put32;

} // namespace

// Rows round up to whole 4-byte words: width 3 at 24 bits gives (72+31)/32*4 = 12 bytes.
uint32_t bmpStride(int32_t width, uint16_t bitCount) { return (uint32_t(width) * bitCount + 31) / 32 * 4; }

// Palette entries take 4 bytes each and exist only for 8-bit images.
size_t dibBitsOffset(const BmpImage& image) { return 40 + 4 * (image.bitCount == 8 ? image.palette.size() : 0); }

std::string dibBytes(const BmpImage& image)
{
    const uint32_t stride = bmpStride(image.width, image.bitCount);
    std::string out;
    put32(out, 40);
    put32(out, uint32_t(image.width));
    // A negative height marks top-down row order.
    put32(out, uint32_t(image.topDown ? -image.height : image.height));
    put16(out, 1);
    put16(out, image.bitCount);
    put32(out, 0); // BI_RGB
    put32(out, stride * uint32_t(image.height));
    // Horizontal and vertical resolution in pixels per metre.
    put32(out, 2835);
    put32(out, 2835);
    put32(out, image.bitCount == 8 ? uint32_t(image.palette.size()) : 0);
    put32(out, 0);
    if (image.bitCount == 8)
        for (uint32_t c : image.palette)
            put32(out, c & 0xFFFFFF); // blue, green, red, reserved
    for (int32_t i = 0; i < image.height; ++i) {
        // Bottom-up files store the last image row first.
        const int32_t row = image.topDown ? i : image.height - 1 - i;
        std::string line;
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t v = image.pixels[size_t(row) * size_t(image.width) + size_t(x)];
            if (image.bitCount == 8) {
                line.push_back(char(v));
            } else {
                line.push_back(char(v & 0xFF));
                line.push_back(char((v >> 8) & 0xFF));
                line.push_back(char((v >> 16) & 0xFF));
                if (image.bitCount == 32)
                    line.push_back('\0');
            }
        }
        // Pads each row with zeros to the stride.
        line.resize(stride, '\0');
        out += line;
    }
    return out;
}

std::string bmpFileBytes(const BmpImage& image)
{
    const std::string dib = dibBytes(image);
    std::string out = "BM";
    put32(out, uint32_t(14 + dib.size()));
    put32(out, 0);
    // The bits start after the 14-byte file header, the 40-byte header and the palette.
    put32(out, uint32_t(14 + dibBitsOffset(image)));
    return out + dib;
}

std::string coreBmpFileBytes(const BmpImage& image)
{
    const uint32_t stride = bmpStride(image.width, image.bitCount);
    // The core palette uses 3 bytes per entry, with no reserved byte.
    const size_t paletteBytes = image.bitCount == 8 ? 3 * image.palette.size() : 0;
    std::string dib;
    put32(dib, 12);
    // The core header holds 16-bit dimensions and has no top-down form, so the rows below are
    // always written bottom-up.
    put16(dib, uint16_t(image.width));
    put16(dib, uint16_t(image.height));
    put16(dib, 1);
    put16(dib, image.bitCount);
    if (image.bitCount == 8)
        for (uint32_t c : image.palette) {
            dib.push_back(char(c & 0xFF));
            dib.push_back(char((c >> 8) & 0xFF));
            dib.push_back(char((c >> 16) & 0xFF));
        }
    for (int32_t row = image.height - 1; row >= 0; --row) {
        std::string line;
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t v = image.pixels[size_t(row) * size_t(image.width) + size_t(x)];
            line.push_back(char(v & 0xFF));
            if (image.bitCount != 8) {
                line.push_back(char((v >> 8) & 0xFF));
                line.push_back(char((v >> 16) & 0xFF));
            }
        }
        line.resize(stride, '\0');
        dib += line;
    }
    std::string out = "BM";
    put32(out, uint32_t(14 + dib.size()));
    put32(out, 0);
    put32(out, uint32_t(14 + 12 + paletteBytes));
    return out + dib;
}

bool writeBmp(const std::string& path, const BmpImage& image)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = bmpFileBytes(image);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    // False when opening, writing or flushing the file failed.
    return bool(file.flush());
}

} // namespace qltest
