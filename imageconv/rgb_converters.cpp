/*
 * Builds fixed-point lookup tables from white-balance gains and uses them to turn RGB24 or RGB32
 * frames into Y8 luma or UYVY, next to plain repacking converters and a byte copy. Each table
 * converter builds unit-gain tables in its constructor, then Setup stores the size and allocates
 * the own output buffer. BuildTables rebuilds the tables for new gains, and the tests show this
 * happening after SetGains and Enable. The SizedConverter overloads pass m_width as the step to
 * the three-argument Convert. That method reads source rows top down at their format's row size
 * and places destination rows by the advance rowAdvance derives from step. A converter left with
 * width 0 writes nothing.
 */
#include "imageconv/rgb_converters.h"

#include <cstring>

namespace imageconv {

// Entries at 255 with equal gains: the caps that keep three (luma) or four (YUV with offset) of
// them inside 32 bits.
constexpr int64_t kLumaCapR = 905564160;
// With unit gains the entries at 255 equal these caps, and 905564160 + 3048661647 + 307252592 =
// 4261478399 stays below 2^32, so the unsigned sum in rgbToY8 cannot wrap whatever the gains.
constexpr int64_t kLumaCapG = 3048661647;
constexpr int64_t kLumaCapB = 307252592;

// Each of the 256 entries per channel is i scaled by m / gain and the channel's fixed-point
// factor, truncated and clamped to [0, cap], so an overdriven channel saturates at its unit-gain
// value for 255.
void buildLumaTables(LumaTables& t, double red, double green, double blue)
{
    const double m = largestGain(red, green, blue);
    for (int i = 0; i < 256; ++i) {
        // The order of the products is the documented one; the last bit of a result depends on it.
        t.R[i] = uint32_t(truncClamped(((1.0 / red) * (i * m)) * 3551232.0, 0, kLumaCapR));
        t.G[i] = uint32_t(truncClamped(((1.0 / green) * (i * m)) * 11955535.872, 0, kLumaCapG));
        // Blue multiplies in a different order from red and green; the tests' refLuma repeats this
        // order, and swapping it can move the last bit of an entry.
        t.B[i] = uint32_t(truncClamped(((i * m) * (1.0 / blue)) * 1204912.128, 0, kLumaCapB));
    }
}

namespace {

// Clamps entries with a positive factor to [0, cap]; negativeEntry clamps negative factors to
// [floor, 0], so a huge gain saturates at the unit-gain entry for 255 instead of leaving int32.
int32_t positiveEntry(double v, int64_t cap) { return int32_t(truncClamped(v, 0, cap)); }
int32_t negativeEntry(double v, int64_t floor) { return int32_t(truncClamped(v, floor, 0)); }

} // namespace

// Builds nine signed tables, the Y, U and V share of each channel at 65536 per unit. The caps are
// the unit-gain entries for 255, e.g. YR[255] = trunc(255 * 16842.752) = 4294901, so three entries
// plus an offset stay inside int32.
void buildYuvTables(YuvTables& t, double red, double green, double blue)
{
    const double m = largestGain(red, green, blue);
    for (int i = 0; i < 256; ++i) {
        // vr, vg and vb serve most entries; UB and VR recompute from i in their own product order,
        // which the reference in the tests repeats.
        const double vr = (1.0 / red) * (i * m);
        const double vg = (1.0 / green) * (i * m);
        const double vb = (1.0 / blue) * (i * m);
        t.YR[i] = positiveEntry(vr * 16842.752, 4294901);
        t.YG[i] = positiveEntry(vg * 33030.144, 8422686);
        t.YB[i] = positiveEntry(vb * 6422.528, 1637744);
        // For grey the U entries cancel: at 255 with unit gains -2473328 - 4863098 + 7336427 = 1,
        // which the 128 * 65536 offset turns into U = 128.
        t.UR[i] = negativeEntry(vr * -9699.328, -2473328);
        t.UG[i] = negativeEntry(vg * -19070.976, -4863098);
        t.UB[i] = positiveEntry(((28770.304 * i) * m) * (1.0 / blue), 7336427);
        t.VR[i] = positiveEntry(((28770.304 * i) * m) * (1.0 / red), 7336427);
        // Likewise for V at 255: 7336427 - 6149898 - 1186529 = 0, so white gives V = 128.
        t.VG[i] = negativeEntry(vg * -24117.248, -6149898);
        t.VB[i] = negativeEntry(vb * -4653.056, -1186529);
    }
}

// Converts into a caller buffer packed at the converter's own width; with no valid size m_width is
// 0 and the three-argument Convert writes nothing.
void SizedConverter::Convert(const void* source, void* destination)
{
    Convert(source, destination, m_width);
}

// Converts into the own buffer and returns it, or null when no buffer is held, so callers can test
// the pointer instead of the size.
const void* SizedConverter::Convert(const void* source)
{
    if (!m_buffer.data())
        return nullptr;
    Convert(source, m_buffer.data(), m_width);
    return m_buffer.data();
}

// The old buffer is dropped and the size zeroed first, so any failure leaves the converter empty
// rather than sized for a buffer it lacks.
bool SizedConverter::Setup(int32_t width, int32_t height)
{
    m_buffer.release();
    m_width = 0;
    m_height = 0;
    // Zero, negative or oversize dimensions fail before any allocation is asked for.
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension)
        return false;
    // The buffer holds height rows of the output format's row size; the int64 row size makes the
    // product 64-bit before the size_t conversion.
    if (!m_buffer.allocate(size_t(m_outputRowSize(width) * height)))
        return false;
    // Size is stored only after the allocation succeeds, so m_width > 0 always comes with a buffer
    // of matching size.
    m_width = width;
    m_height = height;
    return true;
}

namespace {

// Bytes per source pixel 3 (RGB24) or 4 (RGB32), and the source row size that goes with it.
template <int Bpp>
int64_t sourceRowSize(int64_t w)
{
    // Source rows are addressed at their format's row size rather than Bpp * w, so any padding in
    // the source row is skipped.
    return Bpp == 3 ? rowSizeRGB24(w) : rowSizeRGB32(w);
}

// Reads each pixel as s[0] blue, s[1] green, s[2] red, sums the three table entries and keeps the
// top 8 bits. Only the destination follows step, so a negative step with the destination at its
// last row writes the image upside down.
template <int Bpp>
void rgbToY8(const LumaTables& t, const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t step)
{
    const int64_t srcRow = sourceRowSize<Bpp>(w);
    // rowAdvance turns step into the signed byte advance between destination rows; the tests show
    // a step of -641 moving up by 644-byte rows.
    const ptrdiff_t adv = rowAdvance(step, rowSizeY8);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcRow;
        uint8_t* d = dst + y * adv;
        for (int32_t x = 0; x < w; ++x, s += Bpp) {
            const uint32_t sum = t.R[s[2]] + t.G[s[1]] + t.B[s[0]];
            // White with unit gains sums to 4261478399, and >> 24 gives 254, the value the tests
            // expect.
            d[x] = uint8_t(sum >> 24);
        }
    }
}

// Packs each horizontal pixel pair into four bytes U, Y0, V, Y1: each Y from its own pixel, U and
// V from the pair's average. With an odd width the last pixel and its output bytes are left
// untouched.
template <int Bpp>
void rgbToUYVY(const YuvTables& t, const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t step)
{
    const int64_t srcRow = sourceRowSize<Bpp>(w);
    const ptrdiff_t adv = rowAdvance(step, rowSizeUYVY);
    const int32_t pairs = w / 2;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + y * srcRow;
        uint8_t* d = dst + y * adv;
        for (int32_t p = 0; p < pairs; ++p, s += 2 * Bpp, d += 4) {
            const int b0 = s[0], g0 = s[1], r0 = s[2];
            const int b1 = s[Bpp], g1 = s[Bpp + 1], r1 = s[Bpp + 2];
            // The average rounds down and stays in 0..255 for the table index; red 255 and 0 give
            // 127.
            const int r = (r0 + r1) >> 1, g = (g0 + g1) >> 1, b = (b0 + b1) >> 1;
            // The 128 * 65536 offset lifts the signed U sum before >> 16 so grey lands at 128:
            // white gives (1 + 8388608) >> 16 = 128. Y uses 16 * 65536 instead: black gives 16,
            // white (14355331 + 1048576) >> 16 = 235.
            const int32_t u = (t.UR[r] + t.UG[g] + t.UB[b] + 128 * 65536) >> 16;
            const int32_t y0 = (t.YR[r0] + t.YG[g0] + t.YB[b0] + 16 * 65536) >> 16;
            const int32_t v = (t.VR[r] + t.VG[g] + t.VB[b] + 128 * 65536) >> 16;
            const int32_t y1 = (t.YR[r1] + t.YG[g1] + t.YB[b1] + 16 * 65536) >> 16;
            // The casts keep the low 8 bits; the tests' reference masks with 0xFF to match.
            d[0] = uint8_t(u);
            d[1] = uint8_t(y0);
            d[2] = uint8_t(v);
            d[3] = uint8_t(y1);
        }
    }
}

} // namespace
} // namespace imageconv

using namespace imageconv;

cImageFormatConverter_RGB24toY8::cImageFormatConverter_RGB24toY8(int32_t width, int32_t height)
    : SizedConverter(rowSizeY8)
{
    // Unit-gain tables exist before any white balance is set and even if Setup fails; the last two
    // BuildTables arguments are ignored here.
    BuildTables(1.0, 1.0, 1.0, 0.0, 0.0);
    Setup(width, height);
}

void cImageFormatConverter_RGB24toY8::Convert(const void* source, void* destination, int32_t step)
{
    // Width 0 (no valid size) or step 0 returns without touching either buffer.
    if (m_width > 0 && step != 0)
        rgbToY8<3>(m_tables, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), m_width,
                   m_height, step);
}

// Only the three channel gains are used, and every call rebuilds all three tables from scratch.
void cImageFormatConverter_RGB24toY8::BuildTables(double red, double green, double blue, double, double)
{
    buildLumaTables(m_tables, red, green, blue);
}

cImageFormatConverter_RGB32toY8::cImageFormatConverter_RGB32toY8(int32_t width, int32_t height)
    : SizedConverter(rowSizeY8)
{
    BuildTables(1.0, 1.0, 1.0, 0.0, 0.0);
    Setup(width, height);
}

void cImageFormatConverter_RGB32toY8::Convert(const void* source, void* destination, int32_t step)
{
    // Same as the RGB24 variant but pixels are 4 bytes apart; the fourth byte is never read.
    if (m_width > 0 && step != 0)
        rgbToY8<4>(m_tables, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), m_width,
                   m_height, step);
}

void cImageFormatConverter_RGB32toY8::BuildTables(double red, double green, double blue, double, double)
{
    buildLumaTables(m_tables, red, green, blue);
}

cImageFormatConverter_RGB24toUYVY::cImageFormatConverter_RGB24toUYVY(int32_t width, int32_t height)
    : SizedConverter(rowSizeUYVY)
{
    BuildTables(1.0, 1.0, 1.0, 0.0, 0.0);
    Setup(width, height);
}

void cImageFormatConverter_RGB24toUYVY::Convert(const void* source, void* destination, int32_t step)
{
    // Width 0 or step 0 writes nothing, as for the luma converters.
    if (m_width > 0 && step != 0)
        rgbToUYVY<3>(m_tables, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination),
                     m_width, m_height, step);
}

void cImageFormatConverter_RGB24toUYVY::BuildTables(double red, double green, double blue, double, double)
{
    // Rebuilds all nine YUV tables from the three gains.
    buildYuvTables(m_tables, red, green, blue);
}

cImageFormatConverter_RGB32toUYVY::cImageFormatConverter_RGB32toUYVY(int32_t width, int32_t height)
    : SizedConverter(rowSizeUYVY)
{
    BuildTables(1.0, 1.0, 1.0, 0.0, 0.0);
    Setup(width, height);
}

void cImageFormatConverter_RGB32toUYVY::Convert(const void* source, void* destination, int32_t step)
{
    if (m_width > 0 && step != 0)
        rgbToUYVY<4>(m_tables, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination),
                     m_width, m_height, step);
}

void cImageFormatConverter_RGB32toUYVY::BuildTables(double red, double green, double blue, double, double)
{
    buildYuvTables(m_tables, red, green, blue);
}

cImageFormatConverter_RGB24toRGB32::cImageFormatConverter_RGB24toRGB32(int32_t width, int32_t height)
    : SizedConverter(rowSizeRGB32)
{
    // A plain repack needs no tables, only the size.
    Setup(width, height);
}

void cImageFormatConverter_RGB24toRGB32::Convert(const void* source, void* destination, int32_t step)
{
    if (m_width <= 0 || step == 0)
        return;
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int64_t srcRow = rowSizeRGB24(m_width);
    const ptrdiff_t adv = rowAdvance(step, rowSizeRGB32);
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* s = src + y * srcRow;
        uint8_t* d = dst + y * adv;
        // Bytes 0..2 keep their order, so a round trip through RGB32toRGB24 returns the source
        // pixels.
        for (int32_t x = 0; x < m_width; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0xFF;
        }
    }
}

cImageFormatConverter_RGB32toRGB24::cImageFormatConverter_RGB32toRGB24(int32_t width, int32_t height)
    : SizedConverter(rowSizeRGB24)
{
    Setup(width, height);
}

void cImageFormatConverter_RGB32toRGB24::Convert(const void* source, void* destination, int32_t step)
{
    if (m_width <= 0 || step == 0)
        return;
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int64_t srcRow = rowSizeRGB32(m_width);
    const ptrdiff_t adv = rowAdvance(step, rowSizeRGB24);
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* s = src + y * srcRow;
        uint8_t* d = dst + y * adv;
        // The fourth source byte is dropped; destination bytes past 3 * width in a row are never
        // written.
        for (int32_t x = 0; x < m_width; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
}

cImageFormatConverter_UYVYtoY8::cImageFormatConverter_UYVYtoY8(int32_t width, int32_t height)
    : SizedConverter(rowSizeY8)
{
    Setup(width, height);
}

void cImageFormatConverter_UYVYtoY8::Convert(const void* source, void* destination, int32_t step)
{
    if (m_width <= 0 || step == 0)
        return;
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const int64_t srcRow = rowSizeUYVY(m_width);
    const ptrdiff_t adv = rowAdvance(step, rowSizeY8);
    // Counts complete U Y V Y groups, so with an odd width the last Y8 pixel stays unwritten.
    const int32_t pairs = m_width / 2;
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* s = src + y * srcRow;
        uint8_t* d = dst + y * adv;
        int32_t p = 0;
        // Each pass takes two groups (8 source bytes) and writes 4 luma bytes from the odd
        // offsets. Width 6 has 3 pairs: one pass writes pixels 0..3 and the branch below writes 4
        // and 5.
        for (; p + 2 <= pairs; p += 2, s += 8, d += 4) {
            const uint8_t four[4] = {s[1], s[3], s[5], s[7]};
            std::memcpy(d, four, 4);
        }
        if (p < pairs) {
            const uint8_t two[2] = {s[1], s[3]};
            std::memcpy(d, two, 2);
        }
    }
}

void cImageFormatConverter_NoConvert::Convert(const void* source, void* destination, int32_t step)
{
    if (step == 0)
        return;
    // |step| is the row length in both buffers; the sign only sets the destination's direction,
    // while the source is always read forwards.
    const size_t rowBytes = step < 0 ? size_t(-int64_t(step)) : size_t(step);
    const ptrdiff_t adv = step;
    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    // Only whole rows are copied: 12 bytes with step -4 give 3 rows at destination offsets 0, -4
    // and -8, while 12 bytes with step 5 give 2 rows and leave the last 2 bytes uncopied.
    const size_t rows = m_frameBytes / rowBytes;
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(dst + ptrdiff_t(y) * adv, src + y * rowBytes, rowBytes);
}

void cImageFormatConverter_NoConvert::Convert(const void* source, void* destination)
{
    // A frame size of 0 copies nothing and reads neither pointer.
    if (m_frameBytes)
        std::memcpy(destination, source, m_frameBytes);
}
