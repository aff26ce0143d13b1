// The six Bayer converters against the per-pixel reference, and the documented numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "codec/bayer_converters.h"
#include "codec/tests/bayer_reference.h"

using bayerref::Gains;
using bayerref::Out;
using qlcodec::BayerOutput;

namespace {

// Anything other than RGB32 or RGB24 maps to UYVY.
BayerOutput toOutput(Out o)
{
    return o == Out::RGB32 ? BayerOutput::RGB32 : o == Out::RGB24 ? BayerOutput::RGB24 : BayerOutput::UYVY;
}

const char* name(Out o) { return o == Out::RGB32 ? "RGB32" : o == Out::RGB24 ? "RGB24" : "UYVY"; }

// Sets the gains and then enables them, since white balance is off at construction. A refused size
// returns null, with nothing set.
std::unique_ptr<qlcodec::BayerConverterBase> make(Out out, bool colour, int w, int h, int pattern, Gains g)
{
    auto c = qlcodec::makeBayerConverter(toOutput(out), colour, w, h, pattern);
    if (c) {
        c->SetGains(g.r, g.g, g.b);
        c->Enable();
    }
    return c;
}

class BayerAgainstReference : public ::testing::TestWithParam<std::tuple<Out, bool>> {};

// Each output and mode runs against bayerref::develop over sizes, pattern codes, gain sets and
// both row orders. UYVY sizes start at width 4 and the others at 2, the smallest the stream
// handler lets through. Codes 7 and -1 are included, so they must match the reference too.
TEST_P(BayerAgainstReference, EveryPatternSizeGainAndRowOrder)
{
    const auto [out, colour] = GetParam();
    struct Size {
        int w, h;
    };
    const std::vector<Size> sizes = out == Out::UYVY ? std::vector<Size>{{4, 2}, {6, 3}, {38, 7}, {64, 5}}
                                                     : std::vector<Size>{{2, 2}, {3, 2}, {37, 9}, {64, 4}};
    const Gains gainSets[] = {{1, 1, 1}, {2, 1, 1}, {0.8, 1.7, 1.25}, {1, 1, 3.5}};
    for (const Size sz : sizes) {
        for (int pattern : {0, 1, 2, 3, 7, -1}) {
            for (const Gains g : gainSets) {
                SCOPED_TRACE(::testing::Message() << name(out) << (colour ? " colour " : " grey ") << sz.w << "x"
                                                  << sz.h << " pattern " << pattern << " gains " << g.r << ","
                                                  << g.g << "," << g.b);
                // The seed is derived from size and pattern, so each case draws a fixed mosaic.
                const auto mosaic = bayerref::randomMosaic(sz.w, sz.h, uint32_t(sz.w * 7919 + pattern * 31 + sz.h));
                // The buffers below are pre-filled with the same 0xC3 that is passed to the
                // reference.
                const auto expected = bayerref::develop(mosaic.data(), sz.w, sz.h, pattern, out, colour, g, 0xC3);
                const int64_t row = bayerref::rowSize(out, sz.w);
                auto conv = make(out, colour, sz.w, sz.h, pattern, g);
                ASSERT_TRUE(conv);

                std::vector<uint8_t> down(expected.size(), 0xC3);
                // Without a step the frame is written top-down from the buffer start.
                conv->Convert(mosaic.data(), down.data());
                ASSERT_EQ(down, expected) << "top-down";

                // Bottom-up: from the last row, negative step; rows come out reversed, and the
                // padding of the copied last row is that of the row before it.
                std::vector<uint8_t> up(expected.size(), 0xC3);
                // Entered at the last row with step -w, as the stream handler does for bottom-up
                // RGB.
                conv->Convert(mosaic.data(), up.data() + (sz.h - 1) * row, -sz.w);
                for (int y = 0; y < sz.h; ++y)
                    ASSERT_EQ(0, std::memcmp(up.data() + (sz.h - 1 - y) * row, expected.data() + y * row, size_t(row)))
                        << "bottom-up row " << y;

                // Without a destination the converter writes its own buffer and returns it. Only
                // each row's pixel bytes are compared, and the last row is left out.
                const auto* own = static_cast<const uint8_t*>(conv->Convert(mosaic.data()));
                ASSERT_NE(own, nullptr);
                for (int y = 0; y + 1 < sz.h; ++y) {
                    // Pixel bytes per row: width 37 gives 148 in RGB32 and 111 in RGB24, and width
                    // 6 in UYVY gives 4 x 3 = 12.
                    const size_t used = size_t(out == Out::RGB32 ? 4 * sz.w : out == Out::RGB24 ? 3 * sz.w : 4 * (sz.w / 2));
                    ASSERT_EQ(0, std::memcmp(own + y * row, expected.data() + y * row, used)) << "own row " << y;
                }
            }
        }
    }
}

// Six instances, one per output and mode, named for example RGB24Grey.
INSTANTIATE_TEST_SUITE_P(AllSix, BayerAgainstReference,
                         ::testing::Combine(::testing::Values(Out::RGB32, Out::RGB24, Out::UYVY), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(name(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "Colour" : "Grey");
                         });

// ---- Documented numbers --------------------------------------------------------------------

std::vector<uint8_t> uniform(Out out, bool colour, uint8_t value, Gains g = {}, int w = 4, int h = 2)
{
    // A mosaic of one value, developed with pattern 1 at 4x2 unless told otherwise.
    const std::vector<uint8_t> mosaic(size_t(w * h), value);
    auto conv = make(out, colour, w, h, 1, g);
    std::vector<uint8_t> frame(size_t(bayerref::rowSize(out, w) * h), 0);
    conv->Convert(mosaic.data(), frame.data());
    return frame;
}

TEST(BayerNumbers, UniformGreyInRGB)
{
    // In colour, a uniform 100 comes out as exactly 100 with alpha 255, while grey below loses
    // one.
    const auto colour = uniform(Out::RGB32, true, 100);
    for (size_t i = 0; i < colour.size(); i += 4)
        EXPECT_EQ((std::vector<uint8_t>(colour.begin() + long(i), colour.begin() + long(i) + 4)),
                  (std::vector<uint8_t>{100, 100, 100, 255}));
    // Truncated entries: a uniform i >= 1 gives grey i - 1.
    struct Row {
        uint8_t in, out;
    };
    for (Row r : {Row{100, 99}, Row{255, 254}, Row{1, 0}, Row{0, 0}}) {
        SCOPED_TRACE(int(r.in));
        for (Out o : {Out::RGB32, Out::RGB24}) {
            // Both RGB layouts in grey: every channel of all four pixels must equal the expected
            // value.
            const auto f = uniform(o, false, r.in);
            const int bpp = o == Out::RGB32 ? 4 : 3;
            for (int x = 0; x < 4; ++x) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(f[size_t(bpp * x + c)], r.out) << name(o);
                if (bpp == 4) {
                    EXPECT_EQ(f[size_t(4 * x + 3)], 255);
                }
            }
        }
    }
}

TEST(BayerNumbers, UniformLumaInUYVY)
{
    struct Row {
        uint8_t in, y;
    };
    // Uniform input to luma: 0 gives 16, 100 gives 101 and 255 gives 235, in both modes.
    for (Row r : {Row{0, 16}, Row{100, 101}, Row{255, 235}}) {
        for (bool colour : {true, false}) {
            SCOPED_TRACE(::testing::Message() << int(r.in) << (colour ? " colour" : " grey"));
            const auto f = uniform(Out::UYVY, colour, r.in);
            // Colour chroma is 128, grey chroma 127.
            const uint8_t chroma = colour ? 128 : 127;
            for (size_t i = 0; i < f.size(); i += 4)
                EXPECT_EQ((std::vector<uint8_t>(f.begin() + long(i), f.begin() + long(i) + 4)),
                          (std::vector<uint8_t>{chroma, r.y, chroma, r.y}));
        }
    }
}

TEST(BayerNumbers, GainTwoOnRedClampsGreenAndBlue)
{
    for (Out o : {Out::RGB32, Out::RGB24}) {
        SCOPED_TRACE(name(o));
        // The largest gain is 2, and scaled = (1 / gain) x (200 x 2). Red gets 200; green and blue
        // get 400, which clamps to 255. Bytes run blue, green, red.
        const auto f = uniform(o, true, 200, {2, 1, 1});
        EXPECT_EQ(f[0], 255); // blue
        EXPECT_EQ(f[1], 255); // green
        EXPECT_EQ(f[2], 200); // red
    }
}

TEST(BayerNumbers, GreySumFromTwoToThe24IsWhite)
{
    // Green's gain is the largest: red and blue are doubled, and 255 everywhere sums past 2^24.
    const auto f = uniform(Out::RGB32, false, 255, {1, 2, 1});
    EXPECT_EQ(f[0], 255);
    // One step below stays under it.
    const auto g = uniform(Out::RGB32, false, 255);
    // With equal gains, uniform 255 follows the i - 1 rule of the grey test above.
    EXPECT_EQ(g[0], 254);
}

TEST(BayerNumbers, FourByTwoUYVYIsOneComputedPairAndCopies)
{
    // At 4x2 with pattern 0, walkPairs computes only the pair at x = 0 (x + 4 <= 4) and copies it
    // into the last pair. The single row pair's output row is repeated below it.
    const std::vector<uint8_t> mosaic{10, 200, 30, 250, 90, 60, 180, 20};
    auto conv = make(Out::UYVY, true, 4, 2, 0, {});
    std::vector<uint8_t> f(16, 0);
    conv->Convert(mosaic.data(), f.data());
    EXPECT_EQ(0, std::memcmp(f.data() + 4, f.data(), 4)) << "last pair copies the first";
    EXPECT_EQ(0, std::memcmp(f.data() + 8, f.data(), 8)) << "second row copies the first";
    EXPECT_EQ(f, bayerref::develop(mosaic.data(), 4, 2, 0, Out::UYVY, true, {}));
}

TEST(BayerNumbers, BottomUpRGB24OfWidth641StepsBack1924Bytes)
{
    // 3 x 641 = 1923 pixel bytes per RGB24 row, laid out 1924 bytes apart in the frame.
    const int w = 641, h = 3;
    std::vector<uint8_t> mosaic(size_t(w * h));
    for (int y = 0; y < h; ++y)
        std::memset(mosaic.data() + y * w, 40 * (y + 1), size_t(w)); // rows 40, 80, 120
    auto conv = make(Out::RGB24, true, w, h, 0, {});
    std::vector<uint8_t> f(size_t(1924 * h), 0);
    // Entered at row 2 (byte 3848) with step -641; byte 2 of each pixel is red.
    conv->Convert(mosaic.data(), f.data() + 2 * 1924, -w);
    // Output row y is the window of rows y and y+1; red sits on the even rows of pattern 0.
    EXPECT_EQ(f[2 * 1924 + 2], 40) << "first output row at the end of the buffer";
    EXPECT_EQ(f[1 * 1924 + 2], 120) << "second output row 1924 bytes before it";
    EXPECT_EQ(f[0 * 1924 + 2], 120) << "last row repeats the one before";
    // Pixel 640 of the first output row, 3 x 640 = 1920 bytes into it.
    EXPECT_EQ(f[2 * 1924 + 3 * 640 + 2], 40) << "last pixel of the row";
}

// ---- Sizes ---------------------------------------------------------------------------------

TEST(BayerSizes, BelowTheMinimumTheConverterHasNoSizeAndWritesNothing)
{
    struct Row {
        Out out;
        int w, h;
    };
    // Each case is below a minimum (RGB width 1, RGB height 1, UYVY width 3, UYVY height 0) or, at
    // width 70000, above the largest size.
    for (Row r : {Row{Out::RGB32, 1, 4}, Row{Out::RGB24, 4, 1}, Row{Out::UYVY, 3, 4}, Row{Out::UYVY, 4, 0},
                  Row{Out::RGB32, 70000, 2}}) {
        SCOPED_TRACE(::testing::Message() << name(r.out) << " " << r.w << "x" << r.h);
        EXPECT_FALSE(qlcodec::makeBayerConverter(toOutput(r.out), true, r.w, r.h, 0));
        cImageFormatConverter_BAYER8toRGB32 c;
        // Setup on a default-built converter is refused as well, leaving it without a size.
        EXPECT_FALSE(c.Setup(r.out == Out::RGB32 ? r.w : 1, r.h < 2 ? r.h : 1, 0));
        // Convert without a destination returns null while no size is held.
        EXPECT_EQ(c.Convert(nullptr), nullptr);
        c.Convert(nullptr, nullptr); // no size: nothing read or written
    }
    cImageFormatConverter_BAYER8toUYVY u;
    ASSERT_TRUE(u.Setup(4, 2, 0));
    EXPECT_FALSE(u.Setup(2, 2, 0)) << "a refused Setup drops the earlier size";
    EXPECT_EQ(u.Convert(nullptr), nullptr);
}

// The second Setup changes width, height and pattern together, and the output must match the
// reference for the new ones alone.
TEST(BayerSizes, SetupAgainReplacesGeometryAndPattern)
{
    const auto m1 = bayerref::randomMosaic(8, 4, 1);
    const auto m2 = bayerref::randomMosaic(6, 3, 2);
    cImageFormatConverter_BAYER8toRGB24 c;
    ASSERT_TRUE(c.Setup(8, 4, 0));
    std::vector<uint8_t> f1(size_t(bayerref::rowSize(Out::RGB24, 8) * 4), 0);
    c.Convert(m1.data(), f1.data());
    EXPECT_EQ(f1, bayerref::develop(m1.data(), 8, 4, 0, Out::RGB24, true, {}));
    ASSERT_TRUE(c.Setup(6, 3, 3));
    std::vector<uint8_t> f2(size_t(bayerref::rowSize(Out::RGB24, 6) * 3), 0);
    c.Convert(m2.data(), f2.data());
    EXPECT_EQ(f2, bayerref::develop(m2.data(), 6, 3, 3, Out::RGB24, true, {}));
}

// White balance on the Bayer converters follows the shared base: off at construction.
TEST(BayerWhiteBalance, GainsTakeEffectOnlyWhileEnabled)
{
    const auto m = bayerref::randomMosaic(8, 4, 9);
    cImageFormatConverter_BAYER8toRGB32 c;
    ASSERT_TRUE(c.Setup(8, 4, 2));
    std::vector<uint8_t> f(size_t(32 * 4), 0);
    // Gains set while disabled leave the output at unit gains. Enable brings them in without
    // another SetGains, and Disable returns the output to unit gains.
    c.SetGains(1, 2.5, 1);
    c.Convert(m.data(), f.data());
    EXPECT_EQ(f, bayerref::develop(m.data(), 8, 4, 2, Out::RGB32, true, {}));
    c.Enable();
    c.Convert(m.data(), f.data());
    EXPECT_EQ(f, bayerref::develop(m.data(), 8, 4, 2, Out::RGB32, true, {1, 2.5, 1}));
    c.Disable();
    c.Convert(m.data(), f.data());
    EXPECT_EQ(f, bayerref::develop(m.data(), 8, 4, 2, Out::RGB32, true, {}));
}

} // namespace
