/*
 * Parses a bitmap held in memory into a cBitmapView. The info header is read field by field
 * through a bounded little-endian reader. The size, depth, compression, masks, colour table and
 * pixel rows are then checked in turn against the bytes at hand. Every slice and seek goes through
 * the reader, so a field pointing outside dib ends in an error string. view is reset only once the
 * first 40 bytes were read.
 */
#include "movies/bitmap_file.h"

#include <bit>
#include <climits>

#include "platform/base/bytereader.h"

namespace {

BITMAPINFOHEADER readInfoHeader(ql::ByteReader& r)
{
    BITMAPINFOHEADER h{};
    h.biSize = r.u32le();
    h.biWidth = r.i32le();
    h.biHeight = r.i32le();
    h.biPlanes = r.u16le();
    h.biBitCount = r.u16le();
    h.biCompression = r.u32le();
    h.biSizeImage = r.u32le();
    h.biXPelsPerMeter = r.i32le();
    h.biYPelsPerMeter = r.i32le();
    h.biClrUsed = r.u32le();
    h.biClrImportant = r.u32le();
    return h;
}

// One contiguous run of set bits, as a channel mask must be.
bool isChannelMask(uint32_t mask)
{
    if (mask == 0)
        return false;
    // Shifting out the trailing zeros leaves a run of ones only if adding 1 clears all its bits:
    // 0xF800 becomes 0x1F, and 0x1F & 0x20 is 0, while 5 & 6 is 4 and fails; all ones wraps to 0
    // and passes.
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
    ql::ByteReader r(dib, size);
    const BITMAPINFOHEADER header = readInfoHeader(r);
    if (!r.ok())
        return "file too short for its header";

    view = {};
    view.header = header;
    const BITMAPINFOHEADER& h = view.header;
    if (h.biSize < sizeof(BITMAPINFOHEADER))
        return "unsupported header version";
    // A biSize beyond the bytes given would place the colour table and pixels past the end.
    if (h.biSize > size)
        return "header runs past the end of the file";
    // INT32_MIN is refused because its negation does not fit in 32 bits.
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
        if (h.biSize == sizeof(BITMAPINFOHEADER))
            tableOffset += 12;
        else if (h.biSize < 52)
            return "header too small for its masks";
        // The masks are read at byte 40 in both cases; 52 is 40 plus three 4-byte masks.
        ql::ByteReader masks = r.slice(sizeof(BITMAPINFOHEADER), 12);
        for (uint32_t& mask : view.masks)
            mask = masks.u32le();
        if (!masks.ok())
            return "masks run past the end of the file";
        for (uint32_t mask : view.masks)
            if (!isChannelMask(mask))
                return "bad colour mask";
    }

    if (h.biBitCount <= 8) {
        // E.g. 4 bits allow 16 colours, and a biClrUsed of 0 means all 16.
        const uint32_t maxColours = 1u << h.biBitCount;
        if (h.biClrUsed > maxColours)
            return "colour count beyond the bit depth";
        view.colourCount = h.biClrUsed ? h.biClrUsed : maxColours;
        const ql::ByteReader table = r.slice(tableOffset, size_t(view.colourCount) * sizeof(RGBQUAD));
        if (!table.ok())
            return "colour table runs past the end of the file";
        view.colours = reinterpret_cast<const RGBQUAD*>(table.bytes().data());
    }

    const uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
    // Width 3 at 24 bits is 72 bits, rounded up to 96, giving 12 bytes; the stride is at least 4,
    // so the division below is defined.
    view.stride = BitmapStride(h.biWidth, h.biBitCount);
    // bfOffBits counts from the file's start while r starts after the 14-byte file header. The
    // first test keeps the subtraction from wrapping or landing inside the header.
    if (fileHeader.bfOffBits < kFileHeader + h.biSize || !r.seek(fileHeader.bfOffBits - kFileHeader))
        return "pixel offset outside the file";
    // A division, since rows * stride may not fit in 64 bits.
    if (rows > r.remaining() / view.stride)
        return "pixel rows run past the end of the file";
    // E.g. width 1024 allows up to 262144 rows of 32-bit output.
    if (rows > kMaxBitmapOutputBytes / (uint64_t(h.biWidth) * 4))
        return "picture too large";
    view.pixels = r.take(size_t(rows * view.stride)).data();
    return nullptr;
}
