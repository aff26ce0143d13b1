#include "movies/bitmap_file.h"

#include <bit>
#include <climits>
#include <cstring>

namespace {

uint32_t read32(const BYTE* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One contiguous run of set bits, as a channel mask must be.
bool isChannelMask(uint32_t mask)
{
    if (mask == 0)
        return false;
    const uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

} // namespace

const char* ParseBitmapFile(const BITMAPFILEHEADER& fileHeader, const BYTE* dib, size_t size, cBitmapView& view)
{
    constexpr size_t kFileHeader = sizeof(BITMAPFILEHEADER);
    if (fileHeader.bfType != 0x4D42)
        return "not a bitmap file";
    if (fileHeader.bfSize < kFileHeader + sizeof(BITMAPINFOHEADER))
        return "file size in the header is too small";
    if (size < sizeof(BITMAPINFOHEADER))
        return "file too short for its header";

    view = {};
    std::memcpy(&view.header, dib, sizeof(BITMAPINFOHEADER));
    const BITMAPINFOHEADER& h = view.header;
    if (h.biSize < sizeof(BITMAPINFOHEADER))
        return "unsupported header version";
    if (h.biSize > size)
        return "header runs past the end of the file";
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return "bad picture size";
    switch (h.biBitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32:
        break;
    default:
        return "unsupported bit depth";
    }
    const bool bitfields = h.biCompression == BI_BITFIELDS;
    if (h.biCompression != BI_RGB && !(bitfields && (h.biBitCount == 16 || h.biBitCount == 32)))
        return "unsupported compression";

    size_t tableOffset = h.biSize;
    if (bitfields) {
        // A 40-byte header is followed by the three masks; larger headers hold them at the same place.
        if (h.biSize == sizeof(BITMAPINFOHEADER)) {
            if (size - tableOffset < 12)
                return "masks run past the end of the file";
            tableOffset += 12;
        } else if (h.biSize < 52) {
            return "header too small for its masks";
        }
        for (int i = 0; i < 3; ++i) {
            view.masks[i] = read32(dib + 40 + 4 * i);
            if (!isChannelMask(view.masks[i]))
                return "bad colour mask";
        }
    }

    if (h.biBitCount <= 8) {
        const uint32_t maxColours = 1u << h.biBitCount;
        if (h.biClrUsed > maxColours)
            return "colour count beyond the bit depth";
        view.colourCount = h.biClrUsed ? h.biClrUsed : maxColours;
        if ((size - tableOffset) / 4 < view.colourCount)
            return "colour table runs past the end of the file";
        view.colours = reinterpret_cast<const RGBQUAD*>(dib + tableOffset);
    }

    const uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
    view.stride = BitmapStride(h.biWidth, h.biBitCount);
    if (fileHeader.bfOffBits < kFileHeader + h.biSize || fileHeader.bfOffBits - kFileHeader > size)
        return "pixel offset outside the file";
    const size_t pixelOffset = fileHeader.bfOffBits - kFileHeader;
    if (rows > (size - pixelOffset) / view.stride)
        return "pixel rows run past the end of the file";
    if (rows > kMaxBitmapOutputBytes / (uint64_t(h.biWidth) * 4))
        return "picture too large";
    view.pixels = dib + pixelOffset;
    return nullptr;
}
