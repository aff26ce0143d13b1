// The two Bayer converters to UYVY. Pairs of pixels: Y0 and U from the window of the even column,
// Y1 and V from the window of the odd one; the last pair of a row repeats the pair before it.
#include <cstring>

#include "codec/bayer_converters.h"
#include "codec/bayer_window.h"

using namespace qlcodec;
using namespace qlcodec::detail;
using imageconv::truncClamped;

namespace {

// Bits 16..23 of a sum with its offset (luma 16, chroma 128, both x 65536).
inline uint32_t field(int32_t sum) { return (uint32_t(sum) >> 16) & 0xFF; }
constexpr int32_t kLumaOffset = 0x100000;
constexpr int32_t kChromaOffset = 0x800000;

inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

} // namespace

// ---- Colour ----------------------------------------------------------------------------------

cImageFormatConverter_BAYER8toUYVY::cImageFormatConverter_BAYER8toUYVY() : BayerConverterBase(BayerOutput::UYVY)
{
    BuildTables(1.0, 1.0, 1.0, 0.0, 0.0);
}

void cImageFormatConverter_BAYER8toUYVY::BuildTables(double red, double green, double blue, double, double)
{
    // Each bound is the entry for 255 with equal gains; the green coefficients are halved because a
    // window holds two greens.
    const double m = imageconv::largestGain(red, green, blue);
    for (int i = 0; i < 256; ++i) {
        const double r = scaled(red, i, m), g = scaled(green, i, m), b = scaled(blue, i, m);
        m_yr[i] = int32_t(truncClamped(r * 16842.752, 0, 4294901));
        m_yg[i] = int32_t(truncClamped(g * 16515.072, 0, 4211343));
        m_yb[i] = int32_t(truncClamped(b * 6422.528, 0, 1637744));
        m_ur[i] = int32_t(truncClamped(r * -9699.328, -2473328, 0));
        m_ug[i] = int32_t(truncClamped(g * -9535.488, -2431549, 0));
        m_ub[i] = int32_t(truncClamped(b * 28770.304, 0, 7336427));
        m_vr[i] = int32_t(truncClamped(r * 28770.304, 0, 7336427));
        m_vg[i] = int32_t(truncClamped(g * -12058.624, -3074949, 0));
        m_vb[i] = int32_t(truncClamped(b * -4653.056, -1186529, 0));
    }
}

namespace {
// A column's Y, U and V contributions summed once; the middle column of a pair serves both of its
// windows, the right one is carried over as the next pair's left.
struct YuvColumn {
    int32_t y, u, v;
};

struct UYVYKernel {
    const int32_t *yr, *yg, *yb, *ur, *ug, *ub, *vr, *vg, *vb;
    template <bool Red>
    YuvColumn column(int redRowSite, int blueRowSite) const
    {
        if constexpr (Red) {
            const int r = redRowSite, g = blueRowSite;
            return {yr[r] + yg[g], ur[r] + ug[g], vr[r] + vg[g]};
        } else {
            const int g = redRowSite, b = blueRowSite;
            return {yg[g] + yb[b], ug[g] + ub[b], vg[g] + vb[b]};
        }
    }
    void pair(uint8_t* p, YuvColumn a, YuvColumn b, YuvColumn c) const
    {
        const uint32_t u = field(a.u + b.u + kChromaOffset);
        const uint32_t y0 = field(a.y + b.y + kLumaOffset);
        const uint32_t v = field(b.v + c.v + kChromaOffset);
        const uint32_t y1 = field(b.y + c.y + kLumaOffset);
        store32(p, u | y0 << 8 | v << 16 | y1 << 24);
    }
};
} // namespace

void cImageFormatConverter_BAYER8toUYVY::ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven,
                                                    uint8_t* out)
{
    const UYVYKernel k{m_yr, m_yg, m_yb, m_ur, m_ug, m_ub, m_vr, m_vg, m_vb};
    if (redEven)
        walkPairs<0>(redRow, blueRow, m_width, out, k);
    else
        walkPairs<1>(redRow, blueRow, m_width, out, k);
}

// ---- Grey ------------------------------------------------------------------------------------

cImageFormatConverter_BAYER8toMonochromeUYVY::cImageFormatConverter_BAYER8toMonochromeUYVY()
    : BayerConverterBase(BayerOutput::UYVY)
{
    BuildTables(1.0, 1.0, 1.0, 0.0, 0.0);
}

void cImageFormatConverter_BAYER8toMonochromeUYVY::BuildTables(double red, double green, double blue, double,
                                                               double)
{
    const double m = imageconv::largestGain(red, green, blue);
    for (int i = 0; i < 256; ++i) {
        m_red[i] = int32_t(truncClamped(scaled(red, i, m) * 16842.752, 0, 4294901));
        m_green[i] = int32_t(truncClamped(scaled(green, i, m) * 16515.072, 0, 4211343));
        m_blue[i] = int32_t(truncClamped(scaled(blue, i, m) * 6422.528, 0, 1637744));
    }
}

namespace {
struct GreyUYVYKernel {
    const int32_t *tr, *tg, *tb;
    template <bool Red>
    int32_t column(int redRowSite, int blueRowSite) const
    {
        if constexpr (Red)
            return tr[redRowSite] + tg[blueRowSite];
        else
            return tg[redRowSite] + tb[blueRowSite];
    }
    void pair(uint8_t* p, int32_t a, int32_t b, int32_t c) const
    {
        const uint32_t y0 = field(a + b + kLumaOffset);
        const uint32_t y1 = field(b + c + kLumaOffset);
        // Grey chroma is 127 here, not 128.
        store32(p, 0x7Fu | y0 << 8 | 0x7Fu << 16 | y1 << 24);
    }
};
} // namespace

void cImageFormatConverter_BAYER8toMonochromeUYVY::ConvertRow(const uint8_t* redRow, const uint8_t* blueRow,
                                                              bool redEven, uint8_t* out)
{
    const GreyUYVYKernel k{m_red, m_green, m_blue};
    if (redEven)
        walkPairs<0>(redRow, blueRow, m_width, out, k);
    else
        walkPairs<1>(redRow, blueRow, m_width, out, k);
}
