/*
 * Turns a bitmap view into 32-bit blue, green, red, alpha rows. SelectDIBConverter picks a
 * converter by bit depth and BI_BITFIELDS. Each Convert then walks the source through eachPixel,
 * or copies rows, writing four bytes per pixel. Palette depths go through putColour and the colour
 * table; masked depths go through Channel, which scales one field to 0..255.
 */
#include "movies/dib_converters.h"

#include <bit>
#include <cstring>

namespace {

// A negative biHeight marks a top-down picture, and its magnitude is the row count. Widening to 64
// bits before negating keeps INT32_MIN representable.
size_t rowCount(const cBitmapView& s) { return s.header.biHeight < 0 ? size_t(-int64_t(s.header.biHeight)) : size_t(s.header.biHeight); }
size_t width(const cBitmapView& s) { return size_t(s.header.biWidth); }

inline void putColour(BYTE* out, const cBitmapView& s, uint32_t index)
{
    if (index < s.colourCount) {
        const RGBQUAD& c = s.colours[index];
        out[0] = c.rgbBlue;
        out[1] = c.rgbGreen;
        out[2] = c.rgbRed;
    } else {
        out[0] = out[1] = out[2] = 0;
    }
    out[3] = 255;
}

// Runs pixel(sourceRow, x, targetPixel) over every pixel.
template <class F>
void eachPixel(const cBitmapView& s, BYTE* target, size_t targetStride, F pixel)
{
    const size_t rows = rowCount(s);
    const size_t w = width(s);
    // Source and target advance by their own strides, so padding at the end of either row is
    // skipped and rows are never flipped.
    for (size_t y = 0; y < rows; ++y) {
        const BYTE* in = s.pixels + y * s.stride;
        BYTE* out = target + y * targetStride;
        for (size_t x = 0; x < w; ++x)
            pixel(in, x, out + 4 * x);
    }
}

struct Channel {
    uint32_t mask;
    int shift;
    uint32_t max;
    // shift is the position of the lowest set bit and max is the field's largest value, so mask
    // 0x07E0 gives shift 5 and max 63.
    explicit Channel(uint32_t m) : mask(m), shift(std::countr_zero(m)), max(m >> std::countr_zero(m)) {}
    // With max 63, a field of 32 gives 32 * 255 / 63 = 129 and a field of 63 gives 255. The 64-bit
    // product leaves room for wide masks.
    BYTE operator()(uint32_t v) const { return BYTE(uint64_t((v & mask) >> shift) * 255 / max); }
};

template <int Bytes>
void convertMasked(const cBitmapView& s, BYTE* target, size_t targetStride)
{
    const Channel red(s.masks[0]), green(s.masks[1]), blue(s.masks[2]);
    eachPixel(s, target, targetStride, [&](const BYTE* in, size_t x, BYTE* out) {
        uint32_t v = 0;
        // Bytes bytes go into the low end of v, so on a little-endian host the pixel's first byte
        // is its lowest.
        std::memcpy(&v, in + Bytes * x, Bytes);
        out[0] = blue(v);
        out[1] = green(v);
        out[2] = red(v);
        out[3] = 255;
    });
}

} // namespace

void cDIB1bitTo32bitConverter::Convert(const cBitmapView& s, BYTE* target, size_t targetStride) const
{
    eachPixel(s, target, targetStride, [&](const BYTE* in, size_t x, BYTE* out) {
        // The leftmost pixel sits in a byte's highest bit, so x = 9 reads bit 6 of byte 1.
        putColour(out, s, (in[x / 8] >> (7 - x % 8)) & 1);
    });
}

void cDIB4bitTo32bitConverter::Convert(const cBitmapView& s, BYTE* target, size_t targetStride) const
{
    eachPixel(s, target, targetStride, [&](const BYTE* in, size_t x, BYTE* out) {
        const BYTE b = in[x / 2];
        // Even x takes the high nibble and odd x the low one.
        putColour(out, s, x % 2 == 0 ? b >> 4 : b & 15);
    });
}

void cDIB8bitTo32bitConverter::Convert(const cBitmapView& s, BYTE* target, size_t targetStride) const
{
    eachPixel(s, target, targetStride, [&](const BYTE* in, size_t x, BYTE* out) { putColour(out, s, in[x]); });
}

void cDIB15bitTo32bitConverter::Convert(const cBitmapView& s, BYTE* target, size_t targetStride) const
{
    eachPixel(s, target, targetStride, [&](const BYTE* in, size_t x, BYTE* out) {
        // The value is built little-endian, with blue in bits 0..4, green in 5..9 and red in
        // 10..14; bit 15 is dropped. Each 5-bit field is scaled by 255 / 31.
        const uint32_t v = uint32_t(in[2 * x]) | uint32_t(in[2 * x + 1]) << 8;
        out[0] = BYTE((v & 31) * 255 / 31);
        out[1] = BYTE(((v >> 5) & 31) * 255 / 31);
        out[2] = BYTE(((v >> 10) & 31) * 255 / 31);
        out[3] = 255;
    });
}

void cDIB16bitTo32bitConverter::Convert(const cBitmapView& s, BYTE* target, size_t targetStride) const
{
    convertMasked<2>(s, target, targetStride);
}

void cDIB24bitTo32bitConverter::Convert(const cBitmapView& s, BYTE* target, size_t targetStride) const
{
    eachPixel(s, target, targetStride, [&](const BYTE* in, size_t x, BYTE* out) {
        out[0] = in[3 * x];
        out[1] = in[3 * x + 1];
        out[2] = in[3 * x + 2];
        out[3] = 255;
    });
}

void cDIB32bitTo32bitConverter::Convert(const cBitmapView& s, BYTE* target, size_t targetStride) const
{
    const size_t rows = rowCount(s);
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(target + y * targetStride, s.pixels + y * s.stride, width(s) * 4);
}

void cDIB32bitMaskedTo32bitConverter::Convert(const cBitmapView& s, BYTE* target, size_t targetStride) const
{
    convertMasked<4>(s, target, targetStride);
}

std::unique_ptr<cDIBConverter> SelectDIBConverter(const cBitmapView& s)
{
    // BI_BITFIELDS changes the choice only for 16 and 32 bits.
    const bool bitfields = s.header.biCompression == BI_BITFIELDS;
    switch (s.header.biBitCount) {
    case 1:
        return std::make_unique<cDIB1bitTo32bitConverter>();
    case 4:
        return std::make_unique<cDIB4bitTo32bitConverter>();
    case 8:
        return std::make_unique<cDIB8bitTo32bitConverter>();
    case 16:
        if (bitfields)
            return std::make_unique<cDIB16bitTo32bitConverter>();
        return std::make_unique<cDIB15bitTo32bitConverter>();
    case 24:
        return std::make_unique<cDIB24bitTo32bitConverter>();
    case 32:
        // Masks equal to the plain layout fall through to the row copy.
        if (bitfields && !(s.masks[0] == 0x00FF0000u && s.masks[1] == 0x0000FF00u && s.masks[2] == 0x000000FFu))
            return std::make_unique<cDIB32bitMaskedTo32bitConverter>();
        return std::make_unique<cDIB32bitTo32bitConverter>();
    // Other depths, such as 2 or 0, give null.
    default:
        return nullptr;
    }
}
