#pragma once
// Device-independent bitmaps for the clipboard copy and the full-page print of a frame: a small
// bitmap interface over a header + colour table + rows layout, with views of caller memory
// (cAttachedDIB), a rectangle of another bitmap (cClippingDIB), an owned packed bitmap (cDIB) and
// CopyDIB between any two. x and y count from the top-left pixel whatever the row order.
//
// Rows are ((bit count x width + 31) / 32) x 4 bytes; they run bottom-up for a positive height and
// top-down for a negative one. Bit counts 1, 4, 8, 16, 24 and 32 with BI_RGB or BI_BITFIELDS are
// understood; anything else is refused before a byte is read.
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "avitools/export.h"
#include "platform/base/wintypes.h"

// Bitmaps larger than this are refused (a frame of the suite is far smaller).
constexpr int64_t kDibMaxImageBytes = int64_t(1) << 30;

QLAVITOOLS_API int64_t dibStride(int bitCount, int width);

class QLAVITOOLS_API iDIB {
public:
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0; // absolute
    virtual int GetBitCount() const = 0;
    virtual int64_t GetStride() const = 0;
    virtual int64_t GetImageSize() const = 0;
    virtual bool IsUncompressed() const = 0;
    // Signed distance from a row to the row below it.
    virtual ptrdiff_t GetPitch() const = 0;
    // The byte holding pixel (x, y); for fewer than 8 bits per pixel its first bit is
    // GetBitOffset() + x x bit count bits into the byte of x = 0.
    virtual const uint8_t* GetPixelAddress(int x, int y) const = 0;
    virtual uint8_t* GetPixelAddress(int x, int y) = 0;
    virtual int GetBitOffset() const { return 0; }
    virtual bool HasColorTable() const = 0;
    // Entries of the colour table: biClrUsed, else 2^bit count for 8 bits or fewer; at most 256.
    virtual int GetColorCount() const = 0;
    virtual const RGBQUAD* GetColorTable() const = 0;
    virtual RGBQUAD* GetColorTable() = 0;

protected:
    ~iDIB() = default;
};

// The caller's header (its colour table follows biSize bytes in) and rows; nothing is copied and
// nothing written. IsUsable() tells whether the header describes a bitmap this code can read.
class QLAVITOOLS_API cAttachedDIB final : public iDIB {
public:
    cAttachedDIB(const BITMAPINFOHEADER* header, const uint8_t* bits) : m_header(header), m_bits(bits) {}
    bool IsUsable() const;

    int GetWidth() const override;
    int GetHeight() const override;
    int GetBitCount() const override;
    int64_t GetStride() const override;
    int64_t GetImageSize() const override;
    bool IsUncompressed() const override;
    ptrdiff_t GetPitch() const override;
    const uint8_t* GetPixelAddress(int x, int y) const override;
    uint8_t* GetPixelAddress(int, int) override { return nullptr; } // read-only view
    bool HasColorTable() const override;
    int GetColorCount() const override;
    const RGBQUAD* GetColorTable() const override;
    RGBQUAD* GetColorTable() override { return nullptr; }

private:
    bool bottomUp() const;
    const BITMAPINFOHEADER* m_header;
    const uint8_t* m_bits;
};

// A rectangle of another bitmap, clipped to it: a negative x or y counts as 0, and the width and
// height are cut at the source's edges. IsEmpty() when nothing of the source is left.
class QLAVITOOLS_API cClippingDIB final : public iDIB {
public:
    cClippingDIB(iDIB& source, int x, int y, int width, int height);
    bool IsEmpty() const { return m_width <= 0 || m_height <= 0; }

    int GetWidth() const override { return m_width; }
    int GetHeight() const override { return m_height; }
    int GetBitCount() const override { return m_source.GetBitCount(); }
    int64_t GetStride() const override { return dibStride(GetBitCount(), m_width); }
    int64_t GetImageSize() const override { return GetStride() * m_height; }
    bool IsUncompressed() const override { return m_source.IsUncompressed(); }
    ptrdiff_t GetPitch() const override { return m_source.GetPitch(); }
    const uint8_t* GetPixelAddress(int x, int y) const override;
    uint8_t* GetPixelAddress(int x, int y) override;
    int GetBitOffset() const override;
    bool HasColorTable() const override { return m_source.HasColorTable(); }
    int GetColorCount() const override { return m_source.GetColorCount(); }
    const RGBQUAD* GetColorTable() const override { return std::as_const(m_source).GetColorTable(); }
    RGBQUAD* GetColorTable() override { return m_source.GetColorTable(); }

private:
    iDIB& m_source;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
};

// An owned packed bitmap: 40-byte header, 2^bit count colours for 8 bits or fewer (zero), rows
// bottom-up (zero), BI_RGB. Allocate throws std::bad_alloc when the memory is not there.
class QLAVITOOLS_API cDIB final : public iDIB {
public:
    cDIB() = default;
    // Bit counts and sizes as cAttachedDIB::IsUsable accepts them; false (and empty) otherwise.
    bool Allocate(int bitCount, int width, int height);

    int GetWidth() const override { return m_width; }
    int GetHeight() const override { return m_height; }
    int GetBitCount() const override { return m_bitCount; }
    int64_t GetStride() const override { return dibStride(m_bitCount, m_width); }
    int64_t GetImageSize() const override { return GetStride() * m_height; }
    bool IsUncompressed() const override { return true; }
    ptrdiff_t GetPitch() const override { return -ptrdiff_t(GetStride()); }
    const uint8_t* GetPixelAddress(int x, int y) const override;
    uint8_t* GetPixelAddress(int x, int y) override;
    bool HasColorTable() const override { return m_bitCount <= 8; }
    int GetColorCount() const override { return m_bitCount <= 8 ? 1 << m_bitCount : 0; }
    const RGBQUAD* GetColorTable() const override;
    RGBQUAD* GetColorTable() override;

    // The packed block (header, colours, rows) and its parts.
    const std::vector<uint8_t>& Packed() const { return m_block; }
    const BITMAPINFOHEADER* Header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(m_block.data()); }
    const uint8_t* Bits() const { return m_block.data() + BitsOffset(); }
    size_t BitsOffset() const;

private:
    std::vector<uint8_t> m_block;
    int m_bitCount = 0, m_width = 0, m_height = 0;
};

// Copies the rows (the smaller height, the narrower width) keeping the picture's orientation
// whatever the two row orders, then, when both have one, the source's colour table (its own
// entry count; the destination's other entries are left as they are).
QLAVITOOLS_API void CopyDIB(iDIB& destination, const iDIB& source);

// The bitmap as a QImage (indexed 8-bit for 1, 4 and 8 bits, RGB555, BGR888 or RGB32), top row
// first; a null image when the bitmap is empty.
QLAVITOOLS_API QImage DibToImage(const iDIB& dib);
