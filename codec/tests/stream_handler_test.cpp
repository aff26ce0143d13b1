// The QLB8 stream handlers: header layouts, converter choice, orientation, gains and the checks
// that keep a damaged sample or an odd type from writing out of bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "codec/bayer_stream_handler.h"
#include "codec/tests/bayer_reference.h"
#include "codec/tests/qlb8_samples.h"

using bayerref::Gains;
using ql::media::CMediaType;
using namespace qlb8test;

namespace {

// Every destination is filled with this value before Process, so any byte the handler does not
// write still reads 0x5A. expectedBuffer passes the same value to the reference.
constexpr uint8_t kFill = 0x5A;

// The frame as it must lie in the destination buffer: reference rows, reversed for bottom-up RGB.
std::vector<uint8_t> expectedBuffer(const GUID& subtype, int w, int h, const std::vector<uint8_t>& mosaic,
                                    int pattern, bool colour, Gains g)
{
    const bayerref::Out out = outOf(subtype);
    const int rows = std::abs(h);
    auto frame = bayerref::develop(mosaic.data(), w, rows, pattern, out, colour, g, kFill);
    // UYVY and top-down RGB (negative h) keep the reference order. Bottom-up RGB reverses the
    // rows, so with 3 rows, reference row 0 lands in row 2.
    if (subtype == MEDIASUBTYPE_UYVY || h < 0)
        return frame;
    const size_t row = size_t(bayerref::rowSize(out, w));
    std::vector<uint8_t> flipped(frame.size());
    for (int y = 0; y < rows; ++y)
        std::memcpy(flipped.data() + size_t(rows - 1 - y) * row, frame.data() + size_t(y) * row, row);
    return flipped;
}

// A handler of either layout with its pin types and a destination of the output frame's size.
struct Rig {
    std::unique_ptr<cBayerStreamHandler> handler;
    int w, h;
    std::vector<uint8_t> destination;

    // The input type takes the absolute height while the output keeps the sign, and that sign
    // picks the orientation. The destination is exactly one output frame.
    Rig(int layout, const GUID& subtype, int width, int height) : w(width), h(height)
    {
        if (layout == 1)
            handler = std::make_unique<cBayerStreamHandler1>();
        else
            handler = std::make_unique<cBayerStreamHandler2>();
        EXPECT_EQ(handler->SetMediaTypes(qlb8Type(w, std::abs(h)), outputType(subtype, w, h)), S_OK);
        destination.assign(size_t(bayerref::rowSize(outOf(subtype), w) * std::abs(h)), kFill);
    }
    HRESULT process(const std::vector<uint8_t>& sample)
    {
        // Refilled before each call so bytes left over from an earlier frame cannot pass for new
        // output.
        std::fill(destination.begin(), destination.end(), kFill);
        return handler->Process(sample.data(), sample.size(), destination.data(), destination.size());
    }
};

TEST(StreamHandler, Layout1DevelopsGrbgStraightFromThePhotosites)
{
    // G R G R / B G B G: window (0,0) holds g1 10, r 200, b 30, g2 50.
    const std::vector<uint8_t> mosaic{10, 200, 10, 200, 30, 50, 30, 50};
    // A negative height makes RGB32 top-down, so pixel (0,0) is bytes 0..3 in blue, green, red,
    // alpha order.
    Rig rig(1, MEDIASUBTYPE_RGB32, 4, -2);
    ASSERT_EQ(rig.process(sample1({1, 1, 1}, mosaic)), S_OK);
    EXPECT_EQ(rig.destination[0], 30);  // blue
    EXPECT_EQ(rig.destination[1], 30);  // (10 + 50) / 2
    EXPECT_EQ(rig.destination[2], 200); // red
    EXPECT_EQ(rig.destination[3], 255);

    const auto random = bayerref::randomMosaic(16, 6, 1);
    // A positive height here: the larger random frame checks bottom-up RGB24 against the flipped
    // reference.
    Rig big(1, MEDIASUBTYPE_RGB24, 16, 6);
    ASSERT_EQ(big.process(sample1({1, 1, 1}, random)), S_OK);
    EXPECT_EQ(big.destination, expectedBuffer(MEDIASUBTYPE_RGB24, 16, 6, random, 1, true, {}));
}

TEST(StreamHandler, Layout2PatternOutOfRangeDevelopsAsRggb)
{
    const auto mosaic = bayerref::randomMosaic(12, 4, 2);
    Rig rig(2, MEDIASUBTYPE_RGB32, 12, 4);
    // Pattern 7 must match pattern 0. The check against pattern 1 shows the two references differ,
    // so the match means something.
    ASSERT_EQ(rig.process(sample2({7, 1, 0, {}}, mosaic)), S_OK);
    EXPECT_EQ(rig.destination, expectedBuffer(MEDIASUBTYPE_RGB32, 12, 4, mosaic, 0, true, {}));
    EXPECT_NE(rig.destination, expectedBuffer(MEDIASUBTYPE_RGB32, 12, 4, mosaic, 1, true, {}));
}

TEST(StreamHandler, PatternAndColourAreFixedWhenTheConverterIsBuilt)
{
    const auto mosaic = bayerref::randomMosaic(8, 4, 3);
    Rig rig(2, MEDIASUBTYPE_UYVY, 8, 4);
    // The first sample builds a BGGR colour converter. The second asks for pattern 3 in mono but
    // is developed the same way as the first.
    ASSERT_EQ(rig.process(sample2({2, 1, 0, {}}, mosaic)), S_OK);
    ASSERT_EQ(rig.process(sample2({3, 0, 0, {}}, mosaic)), S_OK);
    EXPECT_EQ(rig.destination, expectedBuffer(MEDIASUBTYPE_UYVY, 8, 4, mosaic, 2, true, {}))
        << "still colour, still BGGR";

    // A new type drops the converter: the next sample's flags count.
    ASSERT_EQ(rig.handler->SetMediaTypes(qlb8Type(8, 4), outputType(MEDIASUBTYPE_UYVY, 8, 4)), S_OK);
    // Converter() must be null right after SetMediaTypes, so the next Process builds a converter
    // from that sample's flags.
    EXPECT_EQ(rig.handler->Converter(), nullptr);
    ASSERT_EQ(rig.process(sample2({3, 0, 0, {}}, mosaic)), S_OK);
    EXPECT_EQ(rig.destination, expectedBuffer(MEDIASUBTYPE_UYVY, 8, 4, mosaic, 3, false, {}));
}

TEST(StreamHandler, HeldGainsStayUntilASampleAppliesItsOwn)
{
    const auto mosaic = bayerref::randomMosaic(10, 4, 4);
    Rig rig(2, MEDIASUBTYPE_RGB32, 10, 4);
    const auto unit = expectedBuffer(MEDIASUBTYPE_RGB32, 10, 4, mosaic, 0, true, {});
    const auto red2 = expectedBuffer(MEDIASUBTYPE_RGB32, 10, 4, mosaic, 0, true, {2, 1, 1});

    // The hold flag is set on this first sample, so the output must match the default-gain
    // reference.
    ASSERT_EQ(rig.process(sample2({0, 1, 1, {2, 1, 1}}, mosaic)), S_OK);
    EXPECT_EQ(rig.destination, unit) << "hold flag: the sample's gains are not used";
    // The hold flag is clear, so red gain 2 is applied and kept for later held samples.
    ASSERT_EQ(rig.process(sample2({0, 1, 0, {2, 1, 1}}, mosaic)), S_OK);
    EXPECT_EQ(rig.destination, red2);
    ASSERT_EQ(rig.process(sample2({0, 1, 1, {1, 1, 1}}, mosaic)), S_OK);
    EXPECT_EQ(rig.destination, red2) << "held from the earlier sample";
}

TEST(StreamHandler, Layout1LooksAtGainsOnEverySample)
{
    const auto mosaic = bayerref::randomMosaic(6, 3, 5);
    Rig rig(1, MEDIASUBTYPE_RGB24, 6, -3);
    // Layout 1 has no hold flag; each sample's gains apply, including a return to unit gains.
    for (Gains g : {Gains{1, 1, 1}, Gains{1, 3, 1}, Gains{0.5, 0.5, 2}, Gains{1, 1, 1}}) {
        ASSERT_EQ(rig.process(sample1(g, mosaic)), S_OK);
        EXPECT_EQ(rig.destination, expectedBuffer(MEDIASUBTYPE_RGB24, 6, -3, mosaic, 1, true, g)) << g.r << g.g << g.b;
    }
}

// Gains that are not finite or not positive leave the gains in force; any positive finite gains
// are taken, however far apart (the tables clamp).
TEST(StreamHandler, InsaneGainsAreIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto mosaic = bayerref::randomMosaic(8, 4, 6);
    const Gains held{1.5, 1, 1};
    for (Gains bad : {Gains{nan, 1, 1}, Gains{1, inf, 1}, Gains{0, 1, 1}, Gains{1, 1, -2}}) {
        SCOPED_TRACE(::testing::Message() << bad.r << "," << bad.g << "," << bad.b);
        // A fresh handler for each case: the held gains go in first, then the bad sample must
        // develop with them.
        Rig rig(1, MEDIASUBTYPE_UYVY, 8, 4);
        ASSERT_EQ(rig.process(sample1(held, mosaic)), S_OK);
        ASSERT_EQ(rig.process(sample1(bad, mosaic)), S_OK);
        EXPECT_EQ(rig.destination, expectedBuffer(MEDIASUBTYPE_UYVY, 8, 4, mosaic, 1, true, held));
    }
}

TEST(StreamHandler, GainsFarApartAreApplied)
{
    const auto mosaic = bayerref::randomMosaic(8, 4, 6);
    struct Row {
        const GUID* subtype;
        int layout;
        bool colour;
        Gains gains;
    };
    for (Row r : {Row{&MEDIASUBTYPE_UYVY, 1, true, {300, 1, 1}}, Row{&MEDIASUBTYPE_RGB32, 1, true, {1000, 1, 1}},
                  Row{&MEDIASUBTYPE_RGB24, 2, false, {1, 1e-300, 1}}, Row{&MEDIASUBTYPE_UYVY, 2, false, {1, 1, 257}}}) {
        SCOPED_TRACE(::testing::Message() << r.gains.r << "," << r.gains.g << "," << r.gains.b);
        Rig rig(r.layout, *r.subtype, 8, 4);
        const auto sample = [&](Gains g) {
            // Layout 2 samples use pattern 1, the same GRBG arrangement layout 1 develops with, so
            // both layouts share one reference call.
            return r.layout == 1 ? sample1(g, mosaic) : sample2({1, r.colour ? 1 : 0, 0, g}, mosaic);
        };
        ASSERT_EQ(rig.process(sample({1.5, 1, 1})), S_OK);
        ASSERT_EQ(rig.process(sample(r.gains)), S_OK);
        const auto expected = expectedBuffer(*r.subtype, 8, 4, mosaic, 1, r.colour, r.gains);
        // Guards against gains that clamp to the same tables as 1.5, 1, 1; those would let the
        // last check pass without the gains being applied.
        ASSERT_NE(expected, expectedBuffer(*r.subtype, 8, 4, mosaic, 1, r.colour, {1.5, 1, 1}));
        EXPECT_EQ(rig.destination, expected);
    }
}

TEST(StreamHandler, OrientationFollowsTheOutputType)
{
    struct Row {
        const GUID* subtype;
        int w, h;
    };
    // Bottom-up RGB starts at (h - 1) x row size and walks up; top-down RGB and every UYVY start at 0.
    for (Row r : {Row{&MEDIASUBTYPE_RGB24, 641, 3}, Row{&MEDIASUBTYPE_RGB24, 641, -3}, Row{&MEDIASUBTYPE_RGB32, 9, 5},
                  Row{&MEDIASUBTYPE_RGB32, 9, -5}, Row{&MEDIASUBTYPE_UYVY, 10, 4}, Row{&MEDIASUBTYPE_UYVY, 10, -4}}) {
        SCOPED_TRACE(::testing::Message() << bayerref::rowSize(outOf(*r.subtype), 1) << " " << r.w << "x" << r.h);
        // Seeded from the dimensions so each row of the table develops a different mosaic.
        const auto mosaic = bayerref::randomMosaic(r.w, std::abs(r.h), uint32_t(r.w + r.h));
        // Layout 2 with a green gain of 1.25, so the handler and the reference must also agree on
        // gains in every orientation.
        Rig rig(2, *r.subtype, r.w, r.h);
        ASSERT_EQ(rig.process(sample2({1, 1, 0, {1, 1.25, 1}}, mosaic)), S_OK);
        EXPECT_EQ(rig.destination, expectedBuffer(*r.subtype, r.w, r.h, mosaic, 1, true, {1, 1.25, 1}));
    }
}

TEST(StreamHandler, ShortSamplesAreSkippedWithoutAWrite)
{
    const auto mosaic = bayerref::randomMosaic(8, 4, 7);
    Rig rig(2, MEDIASUBTYPE_RGB32, 8, 4);
    auto sample = sample2({}, mosaic);
    // Cuts of 1 byte, the whole 32-byte mosaic, all but 20 bytes (less than the 44-byte header)
    // and everything. Each must return S_FALSE and leave the destination as it was filled.
    for (size_t cut : {size_t(1), size_t(8 * 4), sample.size() - 20, sample.size()}) {
        SCOPED_TRACE(cut);
        std::fill(rig.destination.begin(), rig.destination.end(), kFill);
        EXPECT_EQ(rig.handler->Process(sample.data(), sample.size() - cut, rig.destination.data(),
                                       rig.destination.size()),
                  S_FALSE);
        EXPECT_EQ(rig.destination, std::vector<uint8_t>(rig.destination.size(), kFill));
    }
    EXPECT_EQ(rig.process(sample), S_OK) << "the whole sample still develops";
}

TEST(StreamHandler, TooSmallDestinationOrUnfitTypeWritesNothing)
{
    const auto mosaic = bayerref::randomMosaic(8, 4, 8);
    Rig rig(1, MEDIASUBTYPE_RGB32, 8, 4);
    // One byte short of 8 x 4 pixels at 4 bytes each. The handler must refuse with
    // VFW_E_BUFFER_OVERFLOW rather than write part of the frame.
    std::vector<uint8_t> small(8 * 4 * 4 - 1, kFill);
    const auto sample = sample1({}, mosaic);
    EXPECT_EQ(rig.handler->Process(sample.data(), sample.size(), small.data(), small.size()), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(small, std::vector<uint8_t>(small.size(), kFill));

    // Output of another width, another subtype, a picture below the minimum.
    struct Row {
        CMediaType in, out;
    };
    const Row rows[] = {{qlb8Type(8, 4), outputType(MEDIASUBTYPE_RGB32, 10, 4)},
                        {qlb8Type(8, 4), outputType(MEDIASUBTYPE_YUY2, 8, 4)},
                        {qlb8Type(2, 4), outputType(MEDIASUBTYPE_UYVY, 2, 4)},
                        {qlb8Type(8, 1), outputType(MEDIASUBTYPE_RGB24, 8, 1)}};
    for (const Row& r : rows) {
        cBayerStreamHandler1 h;
        // SetMediaTypes still accepts these pairs; the refusal comes at Process. The 4096-byte
        // buffer rules out a size failure.
        ASSERT_EQ(h.SetMediaTypes(r.in, r.out), S_OK);
        std::vector<uint8_t> dst(4096, kFill);
        EXPECT_EQ(h.Process(sample.data(), sample.size(), dst.data(), dst.size()), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), kFill));
    }
}

TEST(StreamHandler, SameSizesComparesSignedDimensionsOfBothTypes)
{
    cBayerStreamHandler2 h;
    // Before any SetMediaTypes there is nothing to compare with, so the answer is false.
    EXPECT_FALSE(h.SameSizes(qlb8Type(8, 4), outputType(MEDIASUBTYPE_RGB32, 8, 4))) << "nothing held";
    ASSERT_EQ(h.SetMediaTypes(qlb8Type(8, 4), outputType(MEDIASUBTYPE_RGB32, 8, 4)), S_OK);
    EXPECT_TRUE(h.SameSizes(qlb8Type(8, 4), outputType(MEDIASUBTYPE_RGB32, 8, 4)));
    EXPECT_TRUE(h.SameSizes(qlb8Type(8, 4), outputType(MEDIASUBTYPE_UYVY, 8, 4))) << "subtype is not a size";
    // The same magnitude with the opposite sign counts as a different size.
    EXPECT_FALSE(h.SameSizes(qlb8Type(8, 4), outputType(MEDIASUBTYPE_RGB32, 8, -4)));
    EXPECT_FALSE(h.SameSizes(qlb8Type(10, 4), outputType(MEDIASUBTYPE_RGB32, 8, 4)));
}

TEST(StreamHandler, AcceptsOnlyItsOwnTag)
{
    const std::vector<uint8_t> mosaic(16, 0);
    cBayerStreamHandler1 h1;
    cBayerStreamHandler2 h2;
    // sample1 uses tag 0x1000 and sample2 uses 0x2000; 0x3000 belongs to neither handler.
    const auto s1 = sample1({}, mosaic), s2 = sample2({}, mosaic), s3 = sampleWithTag(0x3000, mosaic);
    EXPECT_TRUE(h1.Accepts(s1.data(), s1.size()));
    EXPECT_FALSE(h1.Accepts(s2.data(), s2.size()));
    EXPECT_TRUE(h2.Accepts(s2.data(), s2.size()));
    EXPECT_FALSE(h2.Accepts(s3.data(), s3.size()));
    // Three bytes cannot hold the four-byte tag, so even a layout-1 sample is rejected.
    EXPECT_FALSE(h1.Accepts(s1.data(), 3)) << "no whole tag";
}

} // namespace
