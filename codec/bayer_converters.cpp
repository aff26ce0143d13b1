// The frame walk of the Bayer converters and the four RGB ones (colour and grey).
#include "codec/bayer_converters.h"

#include <cstring>

#include "codec/bayer_window.h"

using namespace qlcodec;
using namespace qlcodec::detail;
using imageconv::truncClamped;

namespace qlcodec {

// Any value that misses the first two cases falls through to the UYVY row size, so the switch
// needs no default.
int64_t BayerConverterBase::RowSize(int64_t w) const
{
    switch (m_output) {
    case BayerOutput::RGB32:
        return imageconv::rowSizeRGB32(w);
    case BayerOutput::RGB24:
        return imageconv::rowSizeRGB24(w);
    case BayerOutput::UYVY:
        break;
    }
    return imageconv::rowSizeUYVY(w);
}

// The buffer is dropped and the size zeroed before any check, so a refused size leaves Convert
// doing nothing. The pattern is stored even then.
bool BayerConverterBase::Setup(int32_t width, int32_t height, int32_t pattern)
{
    m_buffer.release();
    m_width = 0;
    m_height = 0;
    m_pattern = pattern;
    if (width < MinimumWidth() || height < 2 || width > imageconv::kMaxDimension ||
        height > imageconv::kMaxDimension)
        return false;
    if (!m_buffer.allocate(size_t(RowSize(width) * height)))
        return false;
    m_width = width;
    m_height = height;
    return true;
}

void BayerConverterBase::Convert(const void* source, void* destination, int32_t step)
{
    if (m_width == 0 || step == 0)
        return;
    // (column shift, row shift) of the pattern: the top-left cell's distance from a red site.
    static constexpr int kShift[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Codes outside 0..3 use row 0 of the table, the RGGB shift.
    const int* shift = kShift[m_pattern >= 0 && m_pattern < 4 ? m_pattern : 0];
    // An even column shift puts red sites at even columns.
    const bool redEven = (shift[0] & 1) == 0;

    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    // The signed byte distance between output rows, derived from step. With a negative step, each
    // following row lies at a lower address than dst.
    const ptrdiff_t advance = imageconv::rowAdvance(step, [this](int64_t w) { return RowSize(w); });
    // Output row y uses source rows y and y + 1, so the loop develops height - 1 rows.
    for (int32_t y = 0; y + 1 < m_height; ++y) {
        const uint8_t* top = src + ptrdiff_t(y) * m_width;
        const uint8_t* bottom = top + m_width;
        // Pattern 2 (BGGR) has shift (1, 1): redEven is false, and for y = 0 (0 + 1) & 1 is 1, so
        // the bottom source row is passed as redRow.
        const bool redOnTop = ((y + shift[1]) & 1) == 0;
        ConvertRow(redOnTop ? top : bottom, redOnTop ? bottom : top, redEven, dst + y * advance);
    }
    // The last output row, padding included, is copied from the row above it. Setup's minimum
    // height of 2 keeps both indices in range.
    std::memcpy(dst + (m_height - 1) * advance, dst + (m_height - 2) * advance, size_t(RowSize(m_width)));
}

void BayerConverterBase::Convert(const void* source, void* destination)
{
    // Packed rows: the width itself serves as the step.
    Convert(source, destination, m_width);
}

const void* BayerConverterBase::Convert(const void* source)
{
    // There is no buffer to write into when Setup refused a size or never ran.
    if (!m_buffer.data())
        return nullptr;
    Convert(source, m_buffer.data(), m_width);
    return m_buffer.data();
}

std::unique_ptr<BayerConverterBase> makeBayerConverter(BayerOutput output, bool colour, int32_t width,
                                                       int32_t height, int32_t pattern)
{
    std::unique_ptr<BayerConverterBase> c;
    switch (output) {
    case BayerOutput::RGB32:
        c = colour ? std::unique_ptr<BayerConverterBase>(new cImageFormatConverter_BAYER8toRGB32)
                   : std::unique_ptr<BayerConverterBase>(new cImageFormatConverter_BAYER8toMonochromeRGB32);
        break;
    case BayerOutput::RGB24:
        c = colour ? std::unique_ptr<BayerConverterBase>(new cImageFormatConverter_BAYER8toRGB24)
                   : std::unique_ptr<BayerConverterBase>(new cImageFormatConverter_BAYER8toMonochromeRGB24);
        break;
    case BayerOutput::UYVY:
        c = colour ? std::unique_ptr<BayerConverterBase>(new cImageFormatConverter_BAYER8toUYVY)
                   : std::unique_ptr<BayerConverterBase>(new cImageFormatConverter_BAYER8toMonochromeUYVY);
        break;
    }
    // A refused Setup destroys the new converter through the unique_ptr, so the caller only sees
    // null.
    if (!c->Setup(width, height, pattern))
        return nullptr;
    return c;
}

} // namespace qlcodec

namespace {

// Four capped entries sum to at most 0x4000000, which fits an int32_t.
constexpr int64_t kGreyCap = 0x1000000;

// memcpy stores the 32-bit pixel without assuming that out is aligned.
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The grey of a four-site sum: bits 16..23, or 255 from 0x1000000 on. Without a branch: sums
// beyond the limit come in no order that a predictor could follow.
inline uint32_t grey(int32_t sum)
{
    const uint32_t s = uint32_t(sum);
    // over is all ones for sums at or above 0x1000000 and zero below them. The OR and mask then
    // give 255 or bits 16..23: 0x00ABCDEF gives 0xAB, and 0x1234567 gives 0xFF.
    const uint32_t over = 0u - uint32_t(s >= 0x1000000u);
    return ((s >> 16) | over) & 0xFF;
}

// Colour RGB: a red column carries its red entry and its green, a blue column its blue entry
// (at its place in the pixel word) and its green.
struct ColourColumn {
    // This column's own colour, already shifted to its place in the pixel.
    uint32_t bits;
    // The raw site of the column's other row, which holds green; a pixel averages two columns'
    // greens.
    int green;
};

// Each table maps a site value to a weighted contribution clamped to 0..kGreyCap.
void buildGreyTables(int32_t* r, int32_t* g, int32_t* b, double red, double green, double blue)
{
    const double m = imageconv::largestGain(red, green, blue);
    for (int i = 0; i < 256; ++i) {
        r[i] = int32_t(truncClamped(scaled(red, i, m) * 13926.4, 0, kGreyCap));
        g[i] = int32_t(truncClamped(scaled(green, i, m) * 23442.2272, 0, kGreyCap));
        b[i] = int32_t(truncClamped(scaled(blue, i, m) * 4725.1456, 0, kGreyCap));
    }
}

} // namespace

// ---- RGB32 colour ----------------------------------------------------------------------------

cImageFormatConverter_BAYER8toRGB32::cImageFormatConverter_BAYER8toRGB32() : BayerConverterBase(BayerOutput::RGB32)
{
    Disable();
}

// Red goes to bits 16..23, green to 8..15 and blue to 0..7, so a pixel is the OR of three lookups.
// The last two arguments are ignored.
void cImageFormatConverter_BAYER8toRGB32::BuildTables(double red, double green, double blue, double, double)
{
    const double m = imageconv::largestGain(red, green, blue);
    for (int i = 0; i < 256; ++i) {
        m_red[i] = uint32_t(truncClamped(scaled(red, i, m), 0, 255)) << 16;
        m_green[i] = uint32_t(truncClamped(scaled(green, i, m), 0, 255)) << 8;
        m_blue[i] = uint32_t(truncClamped(scaled(blue, i, m), 0, 255));
    }
}

namespace {
struct RGB32Kernel {
    const uint32_t *tr, *tg, *tb;
    template <bool Red>
    ColourColumn column(int redRowSite, int blueRowSite) const
    {
        // In a red column, the blue row's site is green; in a blue column, the red row's site is
        // green.
        if constexpr (Red)
            return {tr[redRowSite], blueRowSite};
        else
            return {tb[blueRowSite], redRowSite};
    }
    void pixel(uint8_t* out, int32_t x, ColourColumn a, ColourColumn b) const
    {
        // Green is the truncated mean of the two green sites: 100 and 51 give 75. Alpha is forced
        // to 0xFF.
        store32(out + 4 * x, a.bits | b.bits | tg[(a.green + b.green) >> 1] | 0xFF000000u);
    }
    // The last column repeats the one before it, since its 2 x 2 window would reach past the row.
    void copyLast(uint8_t* out, int32_t w) const { std::memcpy(out + 4 * (w - 1), out + 4 * (w - 2), 4); }
};
} // namespace

void cImageFormatConverter_BAYER8toRGB32::ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven,
                                                     uint8_t* out)
{
    const RGB32Kernel k{m_red, m_green, m_blue};
    // The red parity is passed to walkRow as a template argument rather than as a run-time value.
    if (redEven)
        walkRow<0>(redRow, blueRow, m_width, out, k);
    else
        walkRow<1>(redRow, blueRow, m_width, out, k);
}

// ---- RGB24 colour ----------------------------------------------------------------------------

cImageFormatConverter_BAYER8toRGB24::cImageFormatConverter_BAYER8toRGB24() : BayerConverterBase(BayerOutput::RGB24)
{
    BuildTables(1.0, 1.0, 1.0, 0.0, 0.0);
}

void cImageFormatConverter_BAYER8toRGB24::BuildTables(double red, double green, double blue, double, double)
{
    const double m = imageconv::largestGain(red, green, blue);
    for (int i = 0; i < 256; ++i) {
        // Red is stored shifted by 8 and shifted 8 more in column, which puts it in bits 16..23.
        // Green is shifted by 8 in pixel, so red, green and blue run from the high byte to the low
        // byte.
        m_red[i] = uint16_t(truncClamped(scaled(red, i, m), 0, 255) << 8);
        m_green[i] = uint16_t(truncClamped(scaled(green, i, m), 0, 255));
        m_blue[i] = uint8_t(truncClamped(scaled(blue, i, m), 0, 255));
    }
}

namespace {
// Bytes 1 and 2 are the 16-bit value red | green: green in bits 8..15 of the word, red above it.
struct RGB24Kernel {
    const uint16_t *tr, *tg;
    const uint8_t* tb;
    template <bool Red>
    ColourColumn column(int redRowSite, int blueRowSite) const
    {
        if constexpr (Red)
            return {uint32_t(tr[redRowSite]) << 8, blueRowSite};
        else
            return {tb[blueRowSite], redRowSite};
    }
    void pixel(uint8_t* out, int32_t x, ColourColumn a, ColourColumn b) const
    {
        const uint32_t v = a.bits | b.bits | uint32_t(tg[(a.green + b.green) >> 1]) << 8;
        uint8_t* p = out + 3 * x;
        // Bytes are written low first: blue, green, red.
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
    void copyLast(uint8_t* out, int32_t w) const { std::memcpy(out + 3 * (w - 1), out + 3 * (w - 2), 3); }
};
} // namespace

void cImageFormatConverter_BAYER8toRGB24::ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven,
                                                     uint8_t* out)
{
    const RGB24Kernel k{m_red, m_green, m_blue};
    if (redEven)
        walkRow<0>(redRow, blueRow, m_width, out, k);
    else
        walkRow<1>(redRow, blueRow, m_width, out, k);
}

// ---- Grey RGB32 and RGB24 --------------------------------------------------------------------

cImageFormatConverter_BAYER8toMonochromeRGB32::cImageFormatConverter_BAYER8toMonochromeRGB32()
    : BayerConverterBase(BayerOutput::RGB32)
{
    Disable();
}

void cImageFormatConverter_BAYER8toMonochromeRGB32::BuildTables(double red, double green, double blue, double,
                                                                double)
{
    buildGreyTables(m_red, m_green, m_blue, red, green, blue);
}

namespace {
// A column's two weighted sites summed once; a pixel adds two columns.
template <int Bpp>
struct GreyKernel {
    const int32_t *tr, *tg, *tb;
    template <bool Red>
    int32_t column(int redRowSite, int blueRowSite) const
    {
        // A red column adds its red site and the green site of the blue row. A blue column adds
        // the green site of the red row and its blue site.
        if constexpr (Red)
            return tr[redRowSite] + tg[blueRowSite];
        else
            return tg[redRowSite] + tb[blueRowSite];
    }
    void pixel(uint8_t* out, int32_t x, int32_t a, int32_t b) const
    {
        // Two column sums give the four weighted sites of the window, and grey caps the result at
        // 255.
        const uint32_t k = grey(a + b);
        if constexpr (Bpp == 4) {
            // Multiplying by 0x010101 copies the grey byte into blue, green and red; alpha is
            // 0xFF.
            store32(out + 4 * x, k * 0x010101u | 0xFF000000u);
        } else {
            uint8_t* p = out + 3 * x;
            p[0] = p[1] = p[2] = uint8_t(k);
        }
    }
    // Bpp is the pixel size in bytes, so one kernel serves both the grey RGB32 and the grey RGB24
    // rows.
    void copyLast(uint8_t* out, int32_t w) const { std::memcpy(out + Bpp * (w - 1), out + Bpp * (w - 2), Bpp); }
};
} // namespace

void cImageFormatConverter_BAYER8toMonochromeRGB32::ConvertRow(const uint8_t* redRow, const uint8_t* blueRow,
                                                               bool redEven, uint8_t* out)
{
    const GreyKernel<4> k{m_red, m_green, m_blue};
    if (redEven)
        walkRow<0>(redRow, blueRow, m_width, out, k);
    else
        walkRow<1>(redRow, blueRow, m_width, out, k);
}

cImageFormatConverter_BAYER8toMonochromeRGB24::cImageFormatConverter_BAYER8toMonochromeRGB24()
    : BayerConverterBase(BayerOutput::RGB24)
{
    BuildTables(1.0, 1.0, 1.0, 0.0, 0.0);
}

void cImageFormatConverter_BAYER8toMonochromeRGB24::BuildTables(double red, double green, double blue, double,
                                                                double)
{
    buildGreyTables(m_red, m_green, m_blue, red, green, blue);
}

void cImageFormatConverter_BAYER8toMonochromeRGB24::ConvertRow(const uint8_t* redRow, const uint8_t* blueRow,
                                                               bool redEven, uint8_t* out)
{
    const GreyKernel<3> k{m_red, m_green, m_blue};
    if (redEven)
        walkRow<0>(redRow, blueRow, m_width, out, k);
    else
        walkRow<1>(redRow, blueRow, m_width, out, k);
}
