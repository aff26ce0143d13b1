// The RGB/UYVY/Y8 converters against a per-pixel reference written from the formulas (table
// entries computed afresh for every sample), the documented numbers, row steps and white balance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imageconv/rgb_converters.h"

using namespace imageconv;

namespace {

// ---- Reference: one table entry straight from the formula, capped as documented -------------

int64_t capped(double v, int64_t low, int64_t high)
{
    // Mirrors truncClamped as the header documents it. Written as !(t >= low) so a NaN, which
    // fails every comparison, ends at low instead of reaching an int64 conversion.
    double t = std::trunc(v);
    if (!(t >= double(low)))
        return low;
    return t > double(high) ? high : int64_t(t);
}

struct Gains {
    double r = 1, g = 1, b = 1;
    // The common factor in every reference formula; with unit gains it is 1, so an entry reduces
    // to i times its channel factor.
    double m() const { return std::max(r, std::max(g, b)); }
};

// Recomputes one pixel's three luma entries straight from the formulas, with the product order and
// caps of buildLumaTables, so a mismatch points at the tables or the lookup.
uint32_t refLuma(int R, int G, int B, Gains k)
{
    const double m = k.m();
    uint32_t tr = uint32_t(capped(((1.0 / k.r) * (R * m)) * 3551232.0, 0, 905564160));
    uint32_t tg = uint32_t(capped(((1.0 / k.g) * (G * m)) * 11955535.872, 0, 3048661647));
    uint32_t tb = uint32_t(capped(((B * m) * (1.0 / k.b)) * 1204912.128, 0, 307252592));
    // Unsigned 32-bit addition as in rgbToY8; the caps keep the sum below 2^32.
    return (tr + tg + tb) >> 24;
}

int32_t refY(int R, int G, int B, Gains k)
{
    const double m = k.m();
    int64_t s = capped(((1.0 / k.r) * (R * m)) * 16842.752, 0, 4294901) +
                capped(((1.0 / k.g) * (G * m)) * 33030.144, 0, 8422686) +
                capped(((1.0 / k.b) * (B * m)) * 6422.528, 0, 1637744);
    // Offset 16 * 65536, then the low byte, matching the uint8_t cast in rgbToUYVY.
    return int32_t((s + 16 * 65536) >> 16) & 0xFF;
}

int32_t refU(int R, int G, int B, Gains k)
{
    const double m = k.m();
    int64_t s = capped(((1.0 / k.r) * (R * m)) * -9699.328, -2473328, 0) +
                capped(((1.0 / k.g) * (G * m)) * -19070.976, -4863098, 0) +
                capped(((28770.304 * B) * m) * (1.0 / k.b), 0, 7336427);
    return int32_t((s + 128 * 65536) >> 16) & 0xFF;
}

int32_t refV(int R, int G, int B, Gains k)
{
    const double m = k.m();
    // Red's V term likewise follows the VR order.
    int64_t s = capped(((28770.304 * R) * m) * (1.0 / k.r), 0, 7336427) +
                capped(((1.0 / k.g) * (G * m)) * -24117.248, -6149898, 0) +
                capped(((1.0 / k.b) * (B * m)) * -4653.056, -1186529, 0);
    return int32_t((s + 128 * 65536) >> 16) & 0xFF;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    // A fixed seed gives the same pixels on every run, so a failure reproduces.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// A source pixel (B, G, R) of an RGB24 or RGB32 frame.
const uint8_t* px(const std::vector<uint8_t>& src, int bpp, int w, int x, int y)
{
    // Rows are addressed at the format's row size, the same way the converters read them.
    const int64_t row = bpp == 3 ? rowSizeRGB24(w) : rowSizeRGB32(w);
    return src.data() + y * row + x * bpp;
}

enum class Out { Y8, UYVY };

struct Case {
    int bpp;
    Out out;
    int w, h;
    Gains gains;
};

// Builds the converter the case names and hands back its white-balance interface through wb; that
// pointer is the same object's other base, valid while the returned converter lives.
std::unique_ptr<ciImageFormatConverter> make(const Case& c, ciWhiteBalanceCorrector** wb)
{
    if (c.out == Out::Y8 && c.bpp == 3) {
        auto p = std::make_unique<cImageFormatConverter_RGB24toY8>(c.w, c.h);
        *wb = p.get();
        return p;
    }
    if (c.out == Out::Y8) {
        auto p = std::make_unique<cImageFormatConverter_RGB32toY8>(c.w, c.h);
        *wb = p.get();
        return p;
    }
    if (c.bpp == 3) {
        auto p = std::make_unique<cImageFormatConverter_RGB24toUYVY>(c.w, c.h);
        *wb = p.get();
        return p;
    }
    auto p = std::make_unique<cImageFormatConverter_RGB32toUYVY>(c.w, c.h);
    *wb = p.get();
    return p;
}

// The expected destination (row size of w, rows top first) from the reference formulas.
std::vector<uint8_t> reference(const Case& c, const std::vector<uint8_t>& src, uint8_t fill)
{
    // Padding bytes and an unpaired last UYVY pixel keep fill, so comparing whole buffers also
    // checks that the converter leaves them alone.
    const int64_t row = c.out == Out::Y8 ? rowSizeY8(c.w) : rowSizeUYVY(c.w);
    std::vector<uint8_t> dst(size_t(row * c.h), fill);
    for (int y = 0; y < c.h; ++y) {
        uint8_t* d = dst.data() + y * row;
        if (c.out == Out::Y8) {
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = px(src, c.bpp, c.w, x, y);
                d[x] = uint8_t(refLuma(p[2], p[1], p[0], c.gains));
            }
            continue;
        }
        // Only full pairs are written, as in rgbToUYVY for odd widths.
        for (int x = 0; x + 1 < c.w; x += 2) {
            const uint8_t* p0 = px(src, c.bpp, c.w, x, y);
            const uint8_t* p1 = px(src, c.bpp, c.w, x + 1, y);
            const int r = (p0[2] + p1[2]) >> 1, g = (p0[1] + p1[1]) >> 1, b = (p0[0] + p1[0]) >> 1;
            d[2 * x + 0] = uint8_t(refU(r, g, b, c.gains));
            d[2 * x + 1] = uint8_t(refY(p0[2], p0[1], p0[0], c.gains));
            d[2 * x + 2] = uint8_t(refV(r, g, b, c.gains));
            d[2 * x + 3] = uint8_t(refY(p1[2], p1[1], p1[0], c.gains));
        }
    }
    return dst;
}

size_t sourceSize(const Case& c)
{
    return size_t((c.bpp == 3 ? rowSizeRGB24(c.w) : rowSizeRGB32(c.w)) * c.h);
}

class TableConverters : public ::testing::TestWithParam<Case> {};

TEST_P(TableConverters, MatchReferenceInEveryRowOrder)
{
    const Case c = GetParam();
    // Seeding from the size gives each case different but repeatable pixels.
    const auto src = randomBytes(sourceSize(c), uint32_t(c.w * 131 + c.h));
    ciWhiteBalanceCorrector* wb = nullptr;
    auto conv = make(c, &wb);
    // Here gains come before Enable; the white-balance tests cover the other order.
    wb->SetGains(c.gains.r, c.gains.g, c.gains.b);
    wb->Enable();
    const auto expected = reference(c, src, 0xA5);
    const int64_t row = c.out == Out::Y8 ? rowSizeY8(c.w) : rowSizeUYVY(c.w);

    // The 0xA5 prefill matches the fill in expected, so padding the converter wrote would show up
    // as a difference.
    std::vector<uint8_t> packed(expected.size(), 0xA5);
    conv->Convert(src.data(), packed.data());
    EXPECT_EQ(packed, expected) << "packed";

    // The own buffer is compared only over written bytes: w luma bytes, or 4 per full pair.
    const auto* own = static_cast<const uint8_t*>(conv->Convert(src.data()));
    ASSERT_NE(own, nullptr);
    for (int y = 0; y < c.h; ++y) {
        // Padding of the own buffer is not specified; compare the written bytes.
        const int64_t used = c.out == Out::Y8 ? c.w : 4 * (c.w / 2);
        EXPECT_EQ(0, std::memcmp(own + y * row, expected.data() + y * row, size_t(used))) << "own row " << y;
    }

    // Bottom-up: step -w from the last row walks upwards, so rows come out reversed.
    std::vector<uint8_t> flipped(expected.size(), 0xA5);
    // Starting at the last destination row with step -c.w, source row y must land at row h - 1 -
    // y.
    conv->Convert(src.data(), flipped.data() + (c.h - 1) * row, -c.w);
    for (int y = 0; y < c.h; ++y)
        EXPECT_EQ(0, std::memcmp(flipped.data() + (c.h - 1 - y) * row, expected.data() + y * row, size_t(row)))
            << "flipped row " << y;
}

// Widths mix even, odd and 641, whose Y8 rows carry padding (644 bytes in the RowSteps test), and
// the last two gain sets push entries to their caps in both directions.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableConverters,
    ::testing::Values(Case{3, Out::Y8, 17, 5, {}}, Case{4, Out::Y8, 16, 4, {}},
                      Case{3, Out::Y8, 641, 3, {2, 1, 1}}, Case{4, Out::Y8, 33, 7, {0.7, 1.9, 1.3}},
                      Case{3, Out::UYVY, 18, 5, {}}, Case{4, Out::UYVY, 16, 3, {}},
                      Case{3, Out::UYVY, 21, 4, {1, 3, 1.5}}, Case{4, Out::UYVY, 64, 6, {1.25, 1, 2.75}},
                      // insane gains: entries capped, sums never wrap
                      Case{3, Out::Y8, 9, 2, {1e9, 1e-9, 1}}, Case{4, Out::UYVY, 10, 2, {1e-9, 1, 1e9}}));

// ---- Documented numbers --------------------------------------------------------------------

template <class C>
std::vector<uint8_t> convertUniform(uint8_t r, uint8_t g, uint8_t b, int bpp, int w)
{
    // One row of identical pixels; w = 4 gives four luma bytes and w = 2 one UYVY group, so the
    // four returned bytes hold the whole answer.
    std::vector<uint8_t> src(size_t(bpp == 3 ? rowSizeRGB24(w) : rowSizeRGB32(w)), 0);
    for (int x = 0; x < w; ++x) {
        src[size_t(x * bpp)] = b;
        src[size_t(x * bpp + 1)] = g;
        src[size_t(x * bpp + 2)] = r;
    }
    // White balance stays disabled, so the unit tables from the constructor are used.
    C conv(w, 1);
    const auto* out = static_cast<const uint8_t*>(conv.Convert(src.data()));
    return std::vector<uint8_t>(out, out + 4);
}

TEST(TableConverters, UnitGainNumbers)
{
    struct Row {
        uint8_t value;
        uint8_t luma;
        bool uyvyKnown;
        uint8_t u, y, v;
    };
    // White sums to 4261478399, and >> 24 gives 254; grey 128 sums to 454557696 + 1530308591 +
    // 154228752 = 2139095039, giving 127; black gives 0. UYVY is checked only for white and black.
    for (Row t : {Row{255, 254, true, 128, 235, 128}, Row{128, 127, false, 0, 0, 0}, Row{0, 0, true, 128, 16, 128}}) {
        SCOPED_TRACE(int(t.value));
        EXPECT_EQ(convertUniform<cImageFormatConverter_RGB24toY8>(t.value, t.value, t.value, 3, 4)[0], t.luma);
        EXPECT_EQ(convertUniform<cImageFormatConverter_RGB32toY8>(t.value, t.value, t.value, 4, 4)[0], t.luma);
        if (!t.uyvyKnown)
            continue;
        const std::vector<uint8_t> uyvy{t.u, t.y, t.v, t.y};
        EXPECT_EQ(convertUniform<cImageFormatConverter_RGB24toUYVY>(t.value, t.value, t.value, 3, 2), uyvy);
        EXPECT_EQ(convertUniform<cImageFormatConverter_RGB32toUYVY>(t.value, t.value, t.value, 4, 2), uyvy);
    }
}

TEST(TableConverters, UnitTablesAtTheirCaps)
{
    LumaTables l;
    buildLumaTables(l, 1, 1, 1);
    // With unit gains every entry at 255 equals its cap, so the caps act only when a gain lifts a
    // channel.
    EXPECT_EQ(l.R[255], 905564160u);
    EXPECT_EQ(l.G[255], 3048661647u);
    EXPECT_EQ(l.B[255], 307252592u);
    YuvTables y;
    buildYuvTables(y, 1, 1, 1);
    EXPECT_EQ(y.YR[255], 4294901);
    EXPECT_EQ(y.UG[255], -4863098);
    EXPECT_EQ(y.UB[255], 7336427);
    EXPECT_EQ(y.VB[255], -1186529);
}

// Red has the largest gain: green and blue are doubled and capped, so white stays 254.
TEST(TableConverters, GainTwoOnRedDoublesGreenAndBlue)
{
    LumaTables unit, wb;
    buildLumaTables(unit, 1, 1, 1);
    // Red keeps its unit entries while green and blue get twice theirs, clamped: G[200] would be 2
    // * 200 * 11955535.872 = 4782214348.8, above the cap, so it stores 3048661647.
    buildLumaTables(wb, 2, 1, 1);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(wb.R[i], unit.R[i]) << i;
        EXPECT_EQ(wb.G[i], uint32_t(std::min(std::trunc(2.0 * i * 11955535.872), double(unit.G[255])))) << i;
        EXPECT_EQ(wb.B[i], uint32_t(std::min(std::trunc(2.0 * i * 1204912.128), double(unit.B[255])))) << i;
    }
    cImageFormatConverter_RGB24toY8 conv(4, 1);
    conv.SetGains(2, 1, 1);
    conv.Enable();
    const uint8_t white[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    // White still sums to the three caps, 4261478399, so the result stays 254.
    EXPECT_EQ(static_cast<const uint8_t*>(conv.Convert(white))[0], 254);
}

// ---- White-balance switch ------------------------------------------------------------------

TEST(WhiteBalance, SetGainsWhileDisabledKeepsUnitTablesUntilEnabled)
{
    const Case c{3, Out::Y8, 8, 2, {}};
    const auto src = randomBytes(sourceSize(c), 7);
    cImageFormatConverter_RGB24toY8 conv(c.w, c.h);
    const auto unit = reference(c, src, 0);
    Case gained = c;
    gained.gains = {1.5, 1, 3};
    const auto withGains = reference(gained, src, 0);
    // The gains must change the output, or the checks below would pass trivially.
    ASSERT_NE(unit, withGains);

    std::vector<uint8_t> out(unit.size(), 0);
    // Gains set while disabled must not reach the tables. Enable applies them, Disable goes back
    // to unit tables, and the stored gains survive both.
    conv.SetGains(1.5, 1, 3);
    conv.Convert(src.data(), out.data());
    EXPECT_EQ(out, unit) << "gains applied while disabled";

    conv.Enable();
    conv.Convert(src.data(), out.data());
    EXPECT_EQ(out, withGains);

    conv.Disable();
    conv.Convert(src.data(), out.data());
    EXPECT_EQ(out, unit);
    double r = 0, g = 0, b = 0;
    conv.GetGains(r, g, b);
    EXPECT_EQ(r, 1.5);
    EXPECT_EQ(g, 1.0);
    EXPECT_EQ(b, 3.0);
    EXPECT_FALSE(conv.IsEnabled());
}

TEST(WhiteBalance, SetGainsWhileEnabledRebuildsAtOnce)
{
    const Case c{4, Out::UYVY, 8, 2, {0.5, 2, 1}};
    const auto src = randomBytes(sourceSize(c), 11);
    cImageFormatConverter_RGB32toUYVY conv(c.w, c.h);
    // Enabled first: SetGains must take effect on the next Convert without a further Enable.
    conv.Enable();
    conv.SetGains(c.gains.r, c.gains.g, c.gains.b);
    std::vector<uint8_t> out(size_t(rowSizeUYVY(c.w) * c.h), 0);
    conv.Convert(src.data(), out.data());
    EXPECT_EQ(out, reference(c, src, 0));
}

// ---- Row steps, odd widths, plain copies ---------------------------------------------------

TEST(RowSteps, NegativeStepOfWidth641MovesUpByPaddedRows)
{
    const int w = 641, h = 3;
    std::vector<uint8_t> src(size_t(rowSizeRGB24(w) * h));
    for (int y = 0; y < h; ++y)
        std::memset(src.data() + y * rowSizeRGB24(w), 60 * (y + 1), size_t(3 * w));
    cImageFormatConverter_RGB24toY8 conv(w, h);
    std::vector<uint8_t> dst(size_t(644 * h), 0xEE);
    // Destination rows are 644 bytes for width 641; starting at row 2 with step -641, source row y
    // goes to row 2 - y.
    conv.Convert(src.data(), dst.data() + 2 * 644, -w);
    for (int y = 0; y < h; ++y) {
        const uint8_t expect = uint8_t(refLuma(60 * (y + 1), 60 * (y + 1), 60 * (y + 1), {}));
        EXPECT_EQ(dst[size_t((2 - y) * 644)], expect) << y;
        EXPECT_EQ(dst[size_t((2 - y) * 644 + 640)], expect) << y;
        // Byte 641 lies past the 641 pixels of the row and must keep its fill.
        EXPECT_EQ(dst[size_t((2 - y) * 644 + 641)], 0xEE) << "padding written, row " << y;
    }
}

TEST(RowSteps, OddWidthUYVYLeavesLastPixelAlone)
{
    const int w = 5;
    std::vector<uint8_t> src(size_t(rowSizeRGB24(w)), 200);
    cImageFormatConverter_RGB24toUYVY conv(w, 1);
    std::vector<uint8_t> dst(size_t(rowSizeUYVY(w)), 0xEE);
    conv.Convert(src.data(), dst.data());
    // Width 5 has two pairs in bytes 0..7, so byte 7 (the second Y) is written, while bytes from 8
    // on, where the fifth pixel would go, keep 0xEE.
    EXPECT_NE(dst[7], 0xEE);
    for (size_t i = 8; i < dst.size(); ++i)
        EXPECT_EQ(dst[i], 0xEE) << i;
}

TEST(PlainConverters, RGB24ToRGB32AndBackKeepPixels)
{
    const int w = 7, h = 3;
    auto src = randomBytes(size_t(rowSizeRGB24(w) * h), 3);
    cImageFormatConverter_RGB24toRGB32 up(w, h);
    cImageFormatConverter_RGB32toRGB24 down(w, h);
    const auto* rgb32 = static_cast<const uint8_t*>(up.Convert(src.data()));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = px(src, 3, w, x, y);
            // RGB32 rows are addressed here as 4 * w bytes.
            const uint8_t* d = rgb32 + y * 4 * w + 4 * x;
            EXPECT_EQ(0, std::memcmp(s, d, 3));
            EXPECT_EQ(d[3], 0xFF);
        }
    }
    // Converting back from the own RGB32 buffer must restore the first 3 * w bytes of each RGB24
    // row.
    const auto* back = static_cast<const uint8_t*>(down.Convert(rgb32));
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(0, std::memcmp(back + y * rowSizeRGB24(w), src.data() + y * rowSizeRGB24(w), size_t(3 * w)));
}

TEST(PlainConverters, UYVYToY8TakesTheLumaBytes)
{
    // Width 8 exercises only the two-pair loop, 6 adds the single-pair tail, and 7 leaves the last
    // luma pixel unwritten.
    for (int w : {8, 6, 7}) {
        SCOPED_TRACE(w);
        const int h = 2;
        auto src = randomBytes(size_t(rowSizeUYVY(w) * h), uint32_t(w));
        cImageFormatConverter_UYVYtoY8 conv(w, h);
        std::vector<uint8_t> dst(size_t(rowSizeY8(w) * h), 0xEE);
        conv.Convert(src.data(), dst.data());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Luma pixel x is byte 2x + 1 of its UYVY row.
                const uint8_t want = x < 2 * (w / 2) ? src[size_t(y * rowSizeUYVY(w) + 2 * x + 1)] : 0xEE;
                EXPECT_EQ(dst[size_t(y * rowSizeY8(w) + x)], want) << x << "," << y;
            }
        }
    }
}

TEST(PlainConverters, NoConvertCopiesRowsBySignedByteStep)
{
    const std::vector<uint8_t> src = randomBytes(12, 5);
    cImageFormatConverter_NoConvert conv(src.size());
    EXPECT_EQ(conv.Convert(src.data()), src.data());

    std::vector<uint8_t> dst(12, 0);
    conv.Convert(src.data(), dst.data());
    EXPECT_EQ(dst, src);

    std::vector<uint8_t> up(12, 0);
    // Step -4 with the destination at offset 8 writes the 12 bytes as three 4-byte rows in reverse
    // order.
    conv.Convert(src.data(), up.data() + 8, -4);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(0, std::memcmp(up.data() + (2 - row) * 4, src.data() + row * 4, 4)) << row;

    std::vector<uint8_t> untouched(12, 0);
    // Step 0 must leave the destination unchanged.
    conv.Convert(src.data(), untouched.data(), 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(12, 0));
}

TEST(PlainConverters, SizesOutOfRangeLeaveNoBufferAndWriteNothing)
{
    // Zero width, negative height and one past kMaxDimension all leave width 0, so the null
    // pointers below are never read or written.
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, -1}, std::pair{int(kMaxDimension) + 1, 2}}) {
        cImageFormatConverter_RGB32toY8 conv(w, h);
        EXPECT_EQ(conv.Width(), 0);
        EXPECT_EQ(conv.Convert(nullptr), nullptr);
        conv.Convert(nullptr, nullptr, 4); // nothing to write, nothing read
    }
    cImageFormatConverter_RGB32toY8 conv(4, 4);
    // A failed Setup drops the buffer from the earlier good size, and a later good Setup gives one
    // back.
    EXPECT_FALSE(conv.Setup(-4, 4));
    EXPECT_EQ(conv.Convert(nullptr), nullptr);
    EXPECT_TRUE(conv.Setup(6, 2));
    // 48 bytes are 2 rows of 6 pixels at 4 bytes each, enough RGB32 source for the 6 x 2 size.
    EXPECT_NE(conv.Convert(std::vector<uint8_t>(48).data()), nullptr);
}

} // namespace
