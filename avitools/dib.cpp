/*
 * Reads and writes device-independent bitmaps through the iDIB interface. cAttachedDIB views a
 * header and bits held elsewhere, cClippingDIB shows a rectangle of another iDIB by shifting every
 * pixel address, and cDIB owns one block holding header, colour table and bottom-up rows. Rows are
 * padded to 4 bytes by dibStride. Walkers start at GetPixelAddress(0, 0) and step by GetPitch,
 * which is negative for bottom-up images, so CopyDIB and DibToImage work alike on each kind.
 * Pixels of 1 and 4 bits are packed most significant bit first and reached through GetBitOffset
 * with readBits and writeBits.
 */
#include "avitools/dib.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

bool knownBitCount(int bits)
{
    // These are the bit depths whose strides and pixel addresses the code below computes.
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Sizes whose rows and image fit the limit; the multiplication is checked by division.
bool sizeFits(int bits, int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
        return false;
    const int64_t stride = dibStride(bits, int(width));
    // Dividing the limit by the height avoids a multiplication that could overflow: a stride of
    // 3000 fits when 3000 <= limit / height.
    return stride <= kDibMaxImageBytes / height;
}

int tableEntries(int bits, uint32_t used)
{
    if (bits <= 8) {
        // Up to 8 bits, a used count of 0 means the full table (256 entries for 8 bits), and
        // larger counts are capped at it. Deeper pixels get as many entries as used, at most 256,
        // and none for 0.
        const int full = 1 << bits;
        return used == 0 ? full : int(std::min<uint32_t>(used, uint32_t(full)));
    }
    return int(std::min<uint32_t>(used, 256));
}

} // namespace

int64_t dibStride(int bitCount, int width)
{
    // For 24 bits and width 5, (120 + 31) / 32 * 4 = 16 bytes: 15 bytes of pixels padded to 16.
    return (int64_t(bitCount) * width + 31) / 32 * 4;
}

// ---- cAttachedDIB

bool cAttachedDIB::IsUsable() const
{
    if (!m_header || !m_bits || m_header->biSize < sizeof(BITMAPINFOHEADER))
        return false;
    // INT32_MIN is refused because its absolute value does not fit in the int that GetHeight
    // returns.
    if (m_header->biHeight == INT32_MIN || !knownBitCount(m_header->biBitCount) || !IsUncompressed())
        return false;
    return sizeFits(m_header->biBitCount, m_header->biWidth, std::abs(int64_t(m_header->biHeight)));
}

int cAttachedDIB::GetWidth() const { return m_header->biWidth; }
int cAttachedDIB::GetHeight() const { return int(std::abs(int64_t(m_header->biHeight))); }
int cAttachedDIB::GetBitCount() const { return m_header->biBitCount; }
int64_t cAttachedDIB::GetStride() const { return dibStride(GetBitCount(), GetWidth()); }
int64_t cAttachedDIB::GetImageSize() const { return GetStride() * GetHeight(); }

bool cAttachedDIB::IsUncompressed() const
{
    return m_header->biCompression == BI_RGB || m_header->biCompression == BI_BITFIELDS;
}

bool cAttachedDIB::bottomUp() const
{
    // A positive height marks rows stored bottom-up; a negative one marks them top-down.
    return m_header->biHeight > 0;
}

ptrdiff_t cAttachedDIB::GetPitch() const
{
    // In a bottom-up image the next row lies one stride lower in memory, so walkers that add the
    // pitch from row 0 go the right way for both orders.
    return bottomUp() ? -ptrdiff_t(GetStride()) : ptrdiff_t(GetStride());
}

const uint8_t* cAttachedDIB::GetPixelAddress(int x, int y) const
{
    // For a bottom-up image of height 10, y 0 is stored row 9.
    const int64_t row = bottomUp() ? GetHeight() - 1 - y : y;
    // For pixels below 8 bits this rounds down to the byte holding the pixel; the bit within that
    // byte comes from GetBitOffset.
    return m_bits + row * GetStride() + int64_t(x) * GetBitCount() / 8;
}

bool cAttachedDIB::HasColorTable() const
{
    return m_header->biClrUsed != 0 || m_header->biBitCount <= 8;
}

int cAttachedDIB::GetColorCount() const
{
    return tableEntries(m_header->biBitCount, m_header->biClrUsed);
}

const RGBQUAD* cAttachedDIB::GetColorTable() const
{
    if (!HasColorTable())
        return nullptr;
    // The table starts right after the header, whose length biSize gives, so larger headers are
    // skipped too.
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(m_header) + m_header->biSize);
}

// ---- cClippingDIB

cClippingDIB::cClippingDIB(iDIB& source, int x, int y, int width, int height) : m_source(source)
{
    m_x = std::max(x, 0);
    m_y = std::max(y, 0);
    // A start outside the source, or a size of 0 or less, leaves the width and height at their
    // member defaults.
    if (m_x >= source.GetWidth() || m_y >= source.GetHeight() || width <= 0 || height <= 0)
        return;
    // A source width of 100, x 90 and width 50 give a width of 10.
    m_width = int(std::min<int64_t>(width, int64_t(source.GetWidth()) - m_x));
    m_height = int(std::min<int64_t>(height, int64_t(source.GetHeight()) - m_y));
}

const uint8_t* cClippingDIB::GetPixelAddress(int x, int y) const
{
    // std::as_const picks the source's const overload from this const member.
    return std::as_const(m_source).GetPixelAddress(x + m_x, y + m_y);
}

uint8_t* cClippingDIB::GetPixelAddress(int x, int y)
{
    return m_source.GetPixelAddress(x + m_x, y + m_y);
}

int cClippingDIB::GetBitOffset() const
{
    // 1-bit pixels with m_x 10 and no source offset start at bit 2 of the addressed byte.
    return int((int64_t(m_x) * GetBitCount() + m_source.GetBitOffset()) % 8);
}

// ---- cDIB

bool cDIB::Allocate(int bitCount, int width, int height)
{
    // A failed call leaves an empty bitmap of size 0 rather than the old one.
    m_block.clear();
    m_bitCount = m_width = m_height = 0;
    if (!knownBitCount(bitCount) || !sizeFits(bitCount, width, height))
        return false;
    // Up to 8 bits the full table of 2^bits entries is reserved; deeper images get none.
    const size_t colours = bitCount <= 8 ? size_t(1) << bitCount : 0;
    const size_t bytes = sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD) + size_t(dibStride(bitCount, width)) * size_t(height);
    // Zero filling leaves a black colour table and zero pixels.
    m_block.assign(bytes, 0); // may throw std::bad_alloc
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    // The positive height stores rows bottom-up, which GetPixelAddress below relies on.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = WORD(bitCount);
    header.biCompression = BI_RGB;
    std::memcpy(m_block.data(), &header, sizeof header);
    m_bitCount = bitCount;
    m_width = width;
    m_height = height;
    return true;
}

size_t cDIB::BitsOffset() const
{
    return sizeof(BITMAPINFOHEADER) + size_t(GetColorCount()) * sizeof(RGBQUAD);
}

const uint8_t* cDIB::GetPixelAddress(int x, int y) const
{
    return m_block.data() + BitsOffset() + int64_t(m_height - 1 - y) * GetStride() + int64_t(x) * m_bitCount / 8;
}

uint8_t* cDIB::GetPixelAddress(int x, int y)
{
    return const_cast<uint8_t*>(std::as_const(*this).GetPixelAddress(x, y));
}

const RGBQUAD* cDIB::GetColorTable() const
{
    return HasColorTable() && !m_block.empty()
               ? reinterpret_cast<const RGBQUAD*>(m_block.data() + sizeof(BITMAPINFOHEADER))
               : nullptr;
}

RGBQUAD* cDIB::GetColorTable()
{
    return const_cast<RGBQUAD*>(std::as_const(*this).GetColorTable());
}

// ---- copying

namespace {

// The pixel of bits bits at bit position bitPos of a row (most significant bit first, as DIBs
// pack pixels).
int readBits(const uint8_t* row, int64_t bitPos, int bits)
{
    const uint8_t byte = row[bitPos / 8];
    // For 4-bit pixels, bit position 0 gives shift 4 (the high nibble), and position 4 gives shift
    // 0.
    const int shift = 8 - bits - int(bitPos % 8);
    return (byte >> shift) & ((1 << bits) - 1);
}

void writeBits(uint8_t* row, int64_t bitPos, int bits, int value)
{
    uint8_t& byte = row[bitPos / 8];
    const int shift = 8 - bits - int(bitPos % 8);
    const int mask = ((1 << bits) - 1) << shift;
    // Only the pixel's bits change; the other bits of the byte are kept.
    byte = uint8_t((byte & ~mask) | ((value << shift) & mask));
}

} // namespace

void CopyDIB(iDIB& destination, const iDIB& source)
{
    const int rows = std::min(destination.GetHeight(), source.GetHeight());
    const int width = std::min(destination.GetWidth(), source.GetWidth());
    const int bits = source.GetBitCount();
    // Pixels are copied over the common area only when the depths match; the colour table below is
    // copied either way.
    if (rows > 0 && width > 0 && bits == destination.GetBitCount()) {
        const uint8_t* from = source.GetPixelAddress(0, 0);
        uint8_t* to = destination.GetPixelAddress(0, 0);
        // Whole-byte depths copy a row at a time, and the pitch steps let source and destination
        // differ in row order.
        if (bits % 8 == 0 && from && to) {
            const size_t rowBytes = size_t(width) * size_t(bits / 8);
            for (int y = 0; y < rows; ++y, from += source.GetPitch(), to += destination.GetPitch())
                std::memcpy(to, from, rowBytes);
        } else if (from && to) {
            // Fewer than 8 bits per pixel: a clipped row may start inside a byte.
            const int fromOffset = source.GetBitOffset();
            const int toOffset = destination.GetBitOffset();
            for (int y = 0; y < rows; ++y, from += source.GetPitch(), to += destination.GetPitch()) {
                for (int x = 0; x < width; ++x)
                    writeBits(to, toOffset + int64_t(x) * bits, bits, readBits(from, fromOffset + int64_t(x) * bits, bits));
            }
        }
    }
    if (destination.HasColorTable() && source.HasColorTable() && destination.GetColorTable() && source.GetColorTable()) {
        // Only the entries both tables hold are copied.
        const int entries = std::min(destination.GetColorCount(), source.GetColorCount());
        std::memcpy(destination.GetColorTable(), source.GetColorTable(), size_t(entries) * sizeof(RGBQUAD));
    }
}

QImage DibToImage(const iDIB& dib)
{
    const int width = dib.GetWidth();
    const int height = dib.GetHeight();
    if (width <= 0 || height <= 0)
        return {};
    const int bits = dib.GetBitCount();
    // Up to 8 bits the image is indexed with one byte per pixel, so 1-bit and 4-bit pixels are
    // widened below.
    QImage::Format format = QImage::Format_Indexed8;
    if (bits == 16)
        format = QImage::Format_RGB555;
    else if (bits == 24)
        format = QImage::Format_BGR888;
    else if (bits == 32)
        format = QImage::Format_RGB32;
    QImage image(width, height, format);
    if (image.isNull())
        return {};
    if (bits <= 8) {
        // The table holds 2^bits entries, black where the DIB has fewer, so every index has a
        // colour.
        QList<QRgb> colours(1 << bits, qRgb(0, 0, 0));
        const RGBQUAD* table = dib.GetColorTable();
        for (int i = 0; table && i < std::min<int>(dib.GetColorCount(), colours.size()); ++i)
            colours[i] = qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
        image.setColorTable(colours);
    }
    const uint8_t* row = dib.GetPixelAddress(0, 0);
    const int offset = dib.GetBitOffset();
    // Stepping by the pitch from row 0 writes the image top-down, whatever the DIB's row order.
    for (int y = 0; y < height; ++y, row += dib.GetPitch()) {
        uchar* out = image.scanLine(y);
        if (bits >= 8) {
            std::memcpy(out, row, size_t(width) * size_t(bits / 8));
            // QImage's RGB32 format expects that byte to be 0xFF, so it is set over whatever the
            // DIB held.
            if (bits == 32) {
                // The fourth byte of a DIB pixel is not alpha.
                for (int x = 0; x < width; ++x)
                    out[4 * x + 3] = 0xFF;
            }
        } else {
            for (int x = 0; x < width; ++x)
                out[x] = uchar(readBits(row, offset + int64_t(x) * bits, bits));
        }
    }
    return image;
}
