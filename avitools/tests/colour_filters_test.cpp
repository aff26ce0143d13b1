// The colour converter and the padding filter between a scripted source and a collector; and
// what the picture filters do with a sample shorter than their input picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "avitools/colour_filters.h"
#include "avitools/filter_support.h"
#include "avitools/rate_filters.h"
#include "avitools/tests/filter_harness.h"
#include "imageconv/rgb_converters.h"

namespace {

using filtertest::Bench;
using filtertest::Scripted;
using filtertest::videoType;
using ql::media::CMediaType;

// Views the format block of a video type as a VIDEOINFOHEADER. The tests only pass it types that
// the padding filter gave the collector, and read the width, height, image size and rates from it.
const VIDEOINFOHEADER* infoOf(const CMediaType& mt) { return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format()); }

// Builds bytes that repeat for a given seed, so each scripted sample differs from the others. For
// seed 0, byte 0 is 0, byte 1 is 37 and byte 32 is (1184 + 1) & 0xFF = 161. Seed 1 starts at 101.
// The i >> 5 term shifts the values every 32 bytes, so the run of bytes does not repeat every 256.
std::vector<uint8_t> pattern(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
        v[i] = uint8_t((i * 37 + seed * 101 + (i >> 5)) & 0xFF);
    return v;
}

uint16_t bitsOf(const GUID& subtype)
{
    // Bits per pixel for the subtypes these tests use. Any subtype other than RGB8, RGB24 or RGB32
    // gets 16, which covers UYVY and YUY2.
    return subtype == MEDIASUBTYPE_RGB8 ? 8 : subtype == MEDIASUBTYPE_RGB24 ? 24 : subtype == MEDIASUBTYPE_RGB32 ? 32 : 16;
}

// A negative height describes a top-down picture. The default avg of 400000 units of 100 ns is 40
// ms, or 25 pictures a second.
CMediaType pictureType(const GUID& subtype, int32_t width, int32_t height, REFERENCE_TIME avg = 400000)
{
    // UYVY pictures carry their FOURCC as compression. The RGB codes carry 0.
    const DWORD compression = subtype == MEDIASUBTYPE_UYVY ? MAKEFOURCC('U', 'Y', 'V', 'Y') : 0;
    return videoType(subtype, width, height, bitsOf(subtype), avg, compression);
}

// A template holds only the major type, subtype and format type, with no format block. This is the
// partial type that SetInputMediaType and SetOutputMediaType take.
AM_MEDIA_TYPE templateOf(const GUID& subtype)
{
    AM_MEDIA_TYPE t{};
    t.majortype = MEDIATYPE_Video;
    t.subtype = subtype;
    t.formattype = FORMAT_VideoInfo;
    return t;
}

// An input subtype, with the output subtypes that GetMediaType should list for it, in the order
// listed.
struct CandidateCase {
    const char* name;
    GUID input;
    std::vector<GUID> outputs;
};

// Before the input is connected, GetMediaType fails with E_FAIL. Once connected, a negative
// position gives E_INVALIDARG, positions 0 to n-1 give the listed outputs, and position n ends the
// list. RGB8 input offers only itself, and UYVY input offers RGB8 and UYVY.
TEST(ColorConvCandidates, OutputsInCodeOrderForWhichAConversionExists)
{
    const CandidateCase cases[] = {
        {"RGB24", MEDIASUBTYPE_RGB24, {MEDIASUBTYPE_RGB8, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_UYVY}},
        {"RGB32", MEDIASUBTYPE_RGB32, {MEDIASUBTYPE_RGB8, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_UYVY}},
        {"UYVY", MEDIASUBTYPE_UYVY, {MEDIASUBTYPE_RGB8, MEDIASUBTYPE_UYVY}},
        {"RGB8", MEDIASUBTYPE_RGB8, {MEDIASUBTYPE_RGB8}},
    };
    for (const CandidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto conv = ql::makeObject<cColorConv>();
        CMediaType mt;
        // A fresh converter has no input type yet, so it has nothing to derive an output from.
        EXPECT_EQ(conv->GetMediaType(0, &mt), E_FAIL) << "input unconnected";
        const CMediaType in = pictureType(c.input, 8, 4);
        Bench bench(conv.get(), &in);
        ASSERT_TRUE(bench.connected());
        EXPECT_EQ(conv->GetMediaType(-1, &mt), E_INVALIDARG);
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            ASSERT_EQ(conv->GetMediaType(int(i), &mt), S_OK) << i;
            EXPECT_EQ(mt.subtype, c.outputs[i]) << i;
        }
        // One past the last candidate is the end of the list, not an error.
        EXPECT_EQ(conv->GetMediaType(int(c.outputs.size()), &mt), VFW_S_NO_MORE_ITEMS);
    }
    // YUY2 has no code: not accepted as an input at all.
    auto conv = ql::makeObject<cColorConv>();
    // Built with videoType directly, since pictureType would give a non-UYVY subtype compression 0
    // and not the YUY2 FOURCC.
    const CMediaType yuy2 = videoType(MEDIASUBTYPE_YUY2, 8, 4, 16, 400000, MAKEFOURCC('Y', 'U', 'Y', '2'));
    EXPECT_EQ(conv->CheckInputType(&yuy2), VFW_E_TYPE_NOT_ACCEPTED);
}

// With an output template set, only one type is offered, and it is always upright (positive
// height), even for a top-down input.
TEST(ColorConvCandidates, ProposedTypeDescribesAnUprightPictureOfTheCode)
{
    struct Case {
        GUID output;
        REFERENCE_TIME avg;
        WORD bits;
        DWORD compression;
        DWORD sizeImage;
        DWORD bitRate;
    };
    const DWORD uyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
    // 10 x 6 pictures (from a top-down input): rows padded to four bytes.
    const Case cases[] = {
        {MEDIASUBTYPE_RGB8, 400000, 8, 0, 12 * 6, 25 * 72 * 8},
        {MEDIASUBTYPE_RGB24, 400000, 24, 0, 32 * 6, 25 * 192 * 8},
        {MEDIASUBTYPE_RGB32, 0, 32, 0, 40 * 6, 0},
        {MEDIASUBTYPE_UYVY, 333667, 16, uyvy, 20 * 6, 28771},
    };
    // Each row is padded to four bytes: 10 pixels at 8, 24, 32 and 16 bits give rows of 12, 32, 40
    // and 20 bytes, times 6 rows. The bit rate is bytes per picture times 8 times pictures per
    // second. For example, 72 × 8 × 25 = 14400. With avg 333667, 120 × 8 × 10^7 / 333667 ≈
    // 28771.2, truncated to 28771, and an avg of 0 gives 0.
    for (const Case& c : cases) {
        auto conv = ql::makeObject<cColorConv>();
        const AM_MEDIA_TYPE t = templateOf(c.output);
        ASSERT_EQ(conv->SetOutputMediaType(&t), S_OK);
        // A height of -6 makes the input top-down. The proposed type must still report height 6.
        const CMediaType in = pictureType(MEDIASUBTYPE_RGB24, 10, -6, c.avg);
        Bench bench(conv.get(), &in);
        ASSERT_TRUE(bench.connected());
        CMediaType mt;
        ASSERT_EQ(conv->GetMediaType(0, &mt), S_OK);
        EXPECT_EQ(conv->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
        // Asked again after the past-the-end query, so the checks below read the type at position
        // 0 and not whatever that query left in mt.
        ASSERT_EQ(conv->GetMediaType(0, &mt), S_OK);
        EXPECT_EQ(mt.subtype, c.output);
        EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
        // The format is 1128 bytes for every output code, including those without a palette.
        ASSERT_EQ(mt.cbFormat, 1128u);
        const VIDEOINFO* info = reinterpret_cast<const VIDEOINFO*>(mt.pbFormat);
        EXPECT_EQ(info->bmiHeader.biWidth, 10);
        EXPECT_EQ(info->bmiHeader.biHeight, 6);
        EXPECT_EQ(info->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(info->bmiHeader.biCompression, c.compression);
        EXPECT_EQ(info->bmiHeader.biSizeImage, c.sizeImage);
        EXPECT_EQ(info->AvgTimePerFrame, c.avg);
        EXPECT_EQ(info->dwBitRate, c.bitRate);
        // The 8-bit output carries a grey palette: entry n has red, green and blue all equal to n.
        if (c.bits == 8) {
            EXPECT_EQ(info->bmiColors[0].rgbRed, 0);
            EXPECT_EQ(info->bmiColors[200].rgbRed, 200);
            EXPECT_EQ(info->bmiColors[200].rgbGreen, 200);
            EXPECT_EQ(info->bmiColors[200].rgbBlue, 200);
        }
    }
}

// Both setters refuse a type that is not video, has no VideoInfo format type, or has a subtype
// with no conversion code. Once the filter is connected, both refuse every template, null
// included, with VFW_E_ALREADY_CONNECTED.
TEST(ColorConvTemplates, SettersCheckTheTypeAndThePin)
{
    auto conv = ql::makeObject<cColorConv>();
    const AM_MEDIA_TYPE yuy2 = templateOf(MEDIASUBTYPE_YUY2);
    AM_MEDIA_TYPE audioType = templateOf(MEDIASUBTYPE_RGB24);
    audioType.majortype = MEDIATYPE_Audio;
    const AM_MEDIA_TYPE audio = audioType;
    AM_MEDIA_TYPE noFormatType = templateOf(MEDIASUBTYPE_RGB24);
    noFormatType.formattype = FORMAT_None;
    const AM_MEDIA_TYPE noFormat = noFormatType;
    // Each bad template is tried on both setters, so neither one accepts what the other refuses.
    for (const AM_MEDIA_TYPE* bad : {&yuy2, &audio, &noFormat}) {
        EXPECT_EQ(conv->SetOutputMediaType(bad), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_EQ(conv->SetInputMediaType(bad), VFW_E_TYPE_NOT_ACCEPTED);
    }

    // An input template restricts the input; an output template the conversions offered.
    const AM_MEDIA_TYPE rgb32 = templateOf(MEDIASUBTYPE_RGB32);
    // The RGB32 input template turns away an RGB24 input. Passing null clears the template again.
    ASSERT_EQ(conv->SetInputMediaType(&rgb32), S_OK);
    const CMediaType rgb24In = pictureType(MEDIASUBTYPE_RGB24, 8, 4);
    EXPECT_EQ(conv->CheckInputType(&rgb24In), VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(conv->SetInputMediaType(nullptr), S_OK);
    EXPECT_EQ(conv->CheckInputType(&rgb24In), S_OK);
    const AM_MEDIA_TYPE rgb24 = templateOf(MEDIASUBTYPE_RGB24);
    // The output template limits which inputs pass: UYVY has no conversion to RGB24, so a UYVY
    // input is refused.
    ASSERT_EQ(conv->SetOutputMediaType(&rgb24), S_OK);
    const CMediaType uyvyIn = pictureType(MEDIASUBTYPE_UYVY, 8, 4);
    EXPECT_EQ(conv->CheckInputType(&uyvyIn), VFW_E_TYPE_NOT_ACCEPTED) << "no UYVY to RGB24";

    // Connecting after the template is set makes the converter offer only RGB24 downstream.
    Bench bench(conv.get(), &rgb24In);
    ASSERT_TRUE(bench.connected());
    EXPECT_EQ(bench.collector->type().subtype, MEDIASUBTYPE_RGB24);
    for (const AM_MEDIA_TYPE* any : {&rgb24, &rgb32, &yuy2}) {
        EXPECT_EQ(conv->SetOutputMediaType(any), VFW_E_ALREADY_CONNECTED);
        EXPECT_EQ(conv->SetInputMediaType(any), VFW_E_ALREADY_CONNECTED);
    }
    EXPECT_EQ(conv->SetOutputMediaType(nullptr), VFW_E_ALREADY_CONNECTED);
}

// topDown gives the input a negative height. flipped says the output rows come in the reverse
// order of the reference converter's rows.
struct ConversionCase {
    const char* name;
    GUID input;
    bool topDown;
    GUID output;
    bool flipped;
};
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

// Bytes of one row that carry pixels (padding excluded), and the padded row size.
int64_t pixelBytes(const GUID& subtype, int64_t width) { return width * bitsOf(subtype) / 8; }
// Rounds the pixel bytes up to a multiple of four. For example, 10 pixels of RGB24 are 30 bytes,
// giving a row of 32, and 10 of RGB8 are 10 bytes, giving 12.
int64_t paddedRow(const GUID& subtype, int64_t width) { return (pixelBytes(subtype, width) + 3) & ~int64_t(3); }

// The imageconv converter for each pair of codes the cases use, with RGB8 output meaning the Y8
// converters. Any other pair, here always the same code in and out, is a plain copy of the whole
// padded picture.
std::unique_ptr<ciImageFormatConverter> referenceConverter(const GUID& in, const GUID& out, int32_t w, int32_t h)
{
    if (in == MEDIASUBTYPE_RGB24 && out == MEDIASUBTYPE_RGB8)
        return std::make_unique<cImageFormatConverter_RGB24toY8>(w, h);
    if (in == MEDIASUBTYPE_RGB24 && out == MEDIASUBTYPE_UYVY)
        return std::make_unique<cImageFormatConverter_RGB24toUYVY>(w, h);
    if (in == MEDIASUBTYPE_RGB24 && out == MEDIASUBTYPE_RGB32)
        return std::make_unique<cImageFormatConverter_RGB24toRGB32>(w, h);
    if (in == MEDIASUBTYPE_RGB32 && out == MEDIASUBTYPE_RGB24)
        return std::make_unique<cImageFormatConverter_RGB32toRGB24>(w, h);
    if (in == MEDIASUBTYPE_RGB32 && out == MEDIASUBTYPE_RGB8)
        return std::make_unique<cImageFormatConverter_RGB32toY8>(w, h);
    if (in == MEDIASUBTYPE_RGB32 && out == MEDIASUBTYPE_UYVY)
        return std::make_unique<cImageFormatConverter_RGB32toUYVY>(w, h);
    if (in == MEDIASUBTYPE_UYVY && out == MEDIASUBTYPE_RGB8)
        return std::make_unique<cImageFormatConverter_UYVYtoY8>(w, h);
    return std::make_unique<cImageFormatConverter_NoConvert>(size_t(paddedRow(in, w) * h));
}

class ColorConvRows : public ::testing::TestWithParam<ConversionCase> {};

// The output equals the image converter's result, with the rows reversed exactly where the row
// orders of the two layouts differ (RGB rows bottom-up for a positive height, UYVY top-down).
TEST_P(ColorConvRows, ConvertsWithTheImageConvertersAndStandsUpright)
{
    const ConversionCase& c = GetParam();
    const int32_t width = 10, height = 4;
    auto conv = ql::makeObject<cColorConv>();
    const AM_MEDIA_TYPE t = templateOf(c.output);
    ASSERT_EQ(conv->SetOutputMediaType(&t), S_OK);
    const CMediaType in = pictureType(c.input, width, c.topDown ? -height : height);
    // Two samples with different seeds, stamped 40 ms apart, so a repeated or swapped sample would
    // show.
    std::vector<Scripted> samples(2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i].bytes = pattern(size_t(paddedRow(c.input, width) * height), uint32_t(i));
        samples[i].start = REFERENCE_TIME(i) * 400000;
        samples[i].end = samples[i].start + 400000;
    }
    Bench bench(conv.get(), &in, samples);
    ASSERT_TRUE(bench.connected());
    ASSERT_EQ(bench.run(), EC_COMPLETE);
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), samples.size());

    // Only outPixels bytes of each row are compared, so the padding bytes at the end of a row need
    // not match.
    const int64_t outRow = paddedRow(c.output, width), outPixels = pixelBytes(c.output, width);
    for (size_t i = 0; i < got.size(); ++i) {
        std::vector<uint8_t> expected(size_t(outRow * height));
        // The reference converts the input bytes as they lie in memory and knows nothing of row
        // order. The flip is applied in the row comparison below.
        referenceConverter(c.input, c.output, width, height)->Convert(samples[i].bytes.data(), expected.data());
        ASSERT_EQ(got[i].bytes.size(), expected.size());
        EXPECT_EQ(got[i].start, samples[i].start);
        for (int32_t r = 0; r < height; ++r) {
            // With height 4 and flipped set, output row 0 is compared with reference row 3.
            const int32_t from = c.flipped ? height - 1 - r : r;
            EXPECT_EQ(std::memcmp(&got[i].bytes[size_t(r * outRow)], &expected[size_t(from * outRow)], size_t(outPixels)), 0)
                << "sample " << i << " row " << r;
        }
    }
}

// A case is flipped exactly when the input's row order differs from the output's. Top-down applies
// to UYVY or to a negative height, and the RGB output is proposed with a positive height, so it is
// bottom-up. That is why TopDownRGB24Copy is flipped and UYVYCopy is not.
INSTANTIATE_TEST_SUITE_P(
    , ColorConvRows,
    ::testing::Values(ConversionCase{"BottomUpRGB24ToRGB8", MEDIASUBTYPE_RGB24, false, MEDIASUBTYPE_RGB8, false},
                      ConversionCase{"BottomUpRGB24ToUYVY", MEDIASUBTYPE_RGB24, false, MEDIASUBTYPE_UYVY, true},
                      ConversionCase{"TopDownRGB24ToRGB8", MEDIASUBTYPE_RGB24, true, MEDIASUBTYPE_RGB8, true},
                      ConversionCase{"TopDownRGB24ToUYVY", MEDIASUBTYPE_RGB24, true, MEDIASUBTYPE_UYVY, false},
                      ConversionCase{"BottomUpRGB24Copy", MEDIASUBTYPE_RGB24, false, MEDIASUBTYPE_RGB24, false},
                      ConversionCase{"TopDownRGB24Copy", MEDIASUBTYPE_RGB24, true, MEDIASUBTYPE_RGB24, true},
                      ConversionCase{"BottomUpRGB24ToRGB32", MEDIASUBTYPE_RGB24, false, MEDIASUBTYPE_RGB32, false},
                      ConversionCase{"BottomUpRGB32ToRGB24", MEDIASUBTYPE_RGB32, false, MEDIASUBTYPE_RGB24, false},
                      ConversionCase{"TopDownRGB32ToRGB32", MEDIASUBTYPE_RGB32, true, MEDIASUBTYPE_RGB32, true},
                      ConversionCase{"BottomUpRGB32ToUYVY", MEDIASUBTYPE_RGB32, false, MEDIASUBTYPE_UYVY, true},
                      ConversionCase{"TopDownRGB32ToRGB8", MEDIASUBTYPE_RGB32, true, MEDIASUBTYPE_RGB8, true},
                      ConversionCase{"UYVYToRGB8", MEDIASUBTYPE_UYVY, false, MEDIASUBTYPE_RGB8, true},
                      ConversionCase{"UYVYCopy", MEDIASUBTYPE_UYVY, false, MEDIASUBTYPE_UYVY, false},
                      ConversionCase{"TopDownRGB8Copy", MEDIASUBTYPE_RGB8, true, MEDIASUBTYPE_RGB8, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The converter numbers media times itself and ignores the input's values of 50 and above. Stream
// times and the discontinuity flag pass through unchanged.
TEST(ColorConvTimes, OwnMediaTimesOnlyForSamplesThatCarryThem)
{
    auto conv = ql::makeObject<cColorConv>();
    const CMediaType in = pictureType(MEDIASUBTYPE_RGB32, 4, 2);
    std::vector<Scripted> samples(4);
    const bool carries[] = {true, false, true, true};
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i].bytes = pattern(32, uint32_t(i));
        samples[i].start = 1000 + REFERENCE_TIME(i) * 10;
        samples[i].end = samples[i].start + 10;
        samples[i].hasMediaTime = carries[i];
        // Every sample gets input media times, including the one not marked as carrying them, so
        // copying them through would show.
        samples[i].mediaStart = 50 + LONGLONG(i) * 5;
        samples[i].mediaEnd = samples[i].mediaStart + 5;
        samples[i].discontinuity = i == 2;
    }
    Bench bench(conv.get(), &in, samples);
    ASSERT_TRUE(bench.connected());
    ASSERT_EQ(bench.run(), EC_COMPLETE);
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 4u);
    struct Expected {
        bool has;
        LONGLONG start, end;
    };
    // The counter moves on only for samples that carry media times: sample 1 is skipped, so sample
    // 2 gets 1–2 rather than 2–3.
    const Expected expected[] = {{true, 0, 1}, {false, 0, 0}, {true, 1, 2}, {true, 2, 3}};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].hasMediaTime, expected[i].has);
        if (expected[i].has) {
            EXPECT_EQ(got[i].mediaStart, expected[i].start);
            EXPECT_EQ(got[i].mediaEnd, expected[i].end);
        }
        EXPECT_EQ(got[i].start, samples[i].start);
        EXPECT_EQ(got[i].end, samples[i].end);
        EXPECT_EQ(got[i].discontinuity, samples[i].discontinuity);
    }
}

// ---- Padding ---------------------------------------------------------------------------------

// RGB24 picture whose pixel (x, y from the top) is B = x, G = y, R = 0x80 | high bits: never black.
std::vector<uint8_t> coordinateRGB24(int32_t width, int32_t height, bool topDown)
{
    // Each pixel encodes its own position. For example, x = 300 and y = 5 give B = 44, G = 5 and R
    // = 0x80 | 1 = 0x81. The 0x80 bit means no input pixel can be mistaken for black padding.
    const int64_t row = imageconv::rowSizeRGB24(width);
    std::vector<uint8_t> picture(size_t(row * height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // In a bottom-up picture, row y counted from the top is stored at memory row height -
            // 1 - y.
            uint8_t* p = &picture[size_t((topDown ? y : height - 1 - y) * row + x * 3)];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(0x80 | (x >> 8) | (y >> 8) << 3);
        }
    return picture;
}

struct PaddingCase {
    const char* name;
    int32_t targetWidth, targetHeight; // 0: the default target
    int32_t width, height;
    bool topDown;
    int32_t left, top; // where the input's top-left corner lands
};
void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class Padding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(Padding, CentresTheFrameOnBlackAndCutsWhatFallsOutside)
{
    const PaddingCase& c = GetParam();
    auto pad = ql::makeObject<cPaddingFilter>();
    // SetOutputSize is called only when the case names a target, so the other cases test the
    // default of 640 × 480.
    if (c.targetWidth) {
        ASSERT_EQ(pad->SetOutputSize(c.targetWidth, c.targetHeight), S_OK);
    }
    const int32_t tw = c.targetWidth ? c.targetWidth : 640, th = c.targetHeight ? c.targetHeight : 480;
    const CMediaType in = pictureType(MEDIASUBTYPE_RGB24, c.width, c.topDown ? -c.height : c.height);
    Scripted sample;
    sample.bytes = coordinateRGB24(c.width, c.height, c.topDown);
    sample.start = 400000;
    sample.end = 800000;
    sample.hasMediaTime = true;
    sample.mediaStart = 7;
    sample.mediaEnd = 8;
    Bench bench(pad.get(), &in, {sample});
    ASSERT_TRUE(bench.connected());
    ASSERT_EQ(bench.run(), EC_COMPLETE);

    const CMediaType out = bench.collector->type();
    const VIDEOINFOHEADER* info = infoOf(out);
    EXPECT_EQ(info->bmiHeader.biWidth, tw);
    EXPECT_EQ(info->bmiHeader.biHeight, th);
    const int64_t row = imageconv::rowSizeRGB24(tw);
    EXPECT_EQ(info->bmiHeader.biSizeImage, DWORD(row * th));
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].bytes.size(), size_t(row * th));
    EXPECT_EQ(got[0].start, 400000);
    EXPECT_EQ(got[0].mediaStart, 7);

    int wrong = 0;
    for (int32_t ty = 0; ty < th; ++ty)
        for (int32_t tx = 0; tx < tw; ++tx) {
            // Reads the output bottom-up, which matches the positive height checked above.
            const uint8_t* p = &got[0].bytes[size_t((th - 1 - ty) * row + tx * 3)];
            // Maps a target pixel back to input coordinates. Anything outside the input must be
            // black.
            const int32_t x = tx - c.left, y = ty - c.top;
            uint8_t expected[3] = {0, 0, 0};
            if (x >= 0 && y >= 0 && x < c.width && y < c.height) {
                expected[0] = uint8_t(x);
                expected[1] = uint8_t(y);
                expected[2] = uint8_t(0x80 | (x >> 8) | (y >> 8) << 3);
            }
            wrong += std::memcmp(p, expected, 3) != 0;
        }
    EXPECT_EQ(wrong, 0);
}

// left is (target - width) / 2, rounded down. 640 - 321 = 319 gives 159, and 640 - 641 = -1 gives
// -1, not 0. For a wide input, (640 - 720) / 2 = -40, so 40 columns are cut on each side.
INSTANTIATE_TEST_SUITE_P(, Padding,
                         ::testing::Values(PaddingCase{"Small", 0, 0, 320, 240, false, 160, 120},
                                           PaddingCase{"SmallTopDown", 0, 0, 320, 240, true, 160, 120},
                                           PaddingCase{"WideLosesColumns", 0, 0, 720, 480, false, -40, 0},
                                           PaddingCase{"IntoDVSize", 720, 480, 640, 480, false, 40, 0},
                                           PaddingCase{"OddHalvesDown", 0, 0, 321, 241, false, 159, 119},
                                           PaddingCase{"OddLargerHalvesDown", 0, 0, 641, 481, false, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PaddingType, BitRateFromTheTargetAndNoDivisionByAZeroPeriod)
{
    struct Case {
        REFERENCE_TIME avg;
        DWORD bitRate;
    };
    // 921600 is 640 × 480 × 3 bytes for the default target, so the first case is 25 pictures a
    // second times that times 8 bits. An avg of 0 must give a bit rate of 0 rather than a division
    // by zero.
    for (const Case& c : {Case{400000, 25u * 921600u * 8u}, Case{0, 0}}) {
        auto pad = ql::makeObject<cPaddingFilter>();
        const CMediaType in = pictureType(MEDIASUBTYPE_RGB24, 320, 240, c.avg);
        Bench bench(pad.get(), &in);
        ASSERT_TRUE(bench.connected());
        const CMediaType out = bench.collector->type();
    const VIDEOINFOHEADER* info = infoOf(out);
        EXPECT_EQ(info->dwBitRate, c.bitRate);
        EXPECT_EQ(info->AvgTimePerFrame, c.avg);
        EXPECT_EQ(info->dwBitErrorRate, 0u);
    }
}

// Out-of-range sizes are refused and leave the default target in place. Until the input is
// connected, every position, -1 included, answers VFW_E_NOT_CONNECTED. Only RGB24 is accepted as
// input or output.
TEST(PaddingType, NegotiationAnswers)
{
    auto pad = ql::makeObject<cPaddingFilter>();
    EXPECT_EQ(pad->Target().biSizeImage, 921600u);
    EXPECT_EQ(pad->SetOutputSize(0, 480), E_INVALIDARG);
    EXPECT_EQ(pad->SetOutputSize(720, -1), E_INVALIDARG);
    EXPECT_EQ(pad->Target().biWidth, 640);
    CMediaType mt;
    EXPECT_EQ(pad->GetMediaType(0, &mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pad->GetMediaType(-1, &mt), VFW_E_NOT_CONNECTED);
    const CMediaType rgb32 = pictureType(MEDIASUBTYPE_RGB32, 8, 4);
    EXPECT_EQ(pad->CheckInputType(&rgb32), VFW_E_INVALIDMEDIATYPE);
    const CMediaType rgb24 = pictureType(MEDIASUBTYPE_RGB24, 8, 4);
    EXPECT_EQ(pad->CheckTransform(&rgb24, &rgb32), VFW_E_INVALIDMEDIATYPE);
    Bench bench(pad.get(), &rgb24);
    ASSERT_TRUE(bench.connected());
    EXPECT_EQ(pad->GetMediaType(-1, &mt), E_INVALIDARG);
    // After connection the filter offers exactly one output type.
    EXPECT_EQ(pad->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
}

// ---- Short samples ----------------------------------------------------------------------------

struct FilterCase {
    const char* name;
    ql::ComPtr<IBaseFilter> (*make)();
    GUID subtype;
    int32_t width, height;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// Hands the filter on through its IBaseFilter interface, so cases of different filter classes fit
// one table.
template <class F>
ql::ComPtr<IBaseFilter> filterOf(ql::ComPtr<F> f)
{
    return ql::ComPtr<IBaseFilter>(f.get());
}

class PictureFilter : public ::testing::TestWithParam<FilterCase> {
protected:
    // The filter of the case between a source of `count` whole pictures and a collector; the
    // picture at `shortAt` lacks its last byte.
    std::unique_ptr<Bench> bench(size_t count, size_t shortAt = SIZE_MAX)
    {
        const FilterCase& c = GetParam();
        m_filter = c.make();
        // The size of one whole picture: for a 10 × 4 picture, 32 × 4 = 128 bytes for RGB24 and 40
        // × 4 = 160 for RGB32.
        const size_t bytes = size_t(paddedRow(c.subtype, c.width) * c.height);
        std::vector<Scripted> samples(count);
        for (size_t i = 0; i < count; ++i)
            samples[i].bytes = pattern(i == shortAt ? bytes - 1 : bytes, uint32_t(i));
        const CMediaType in = pictureType(c.subtype, c.width, c.height);
        return std::make_unique<Bench>(m_filter.get(), &in, samples);
    }
    ql::ComPtr<IBaseFilter> m_filter;
};

// A sample one byte shorter than the input picture ends the stream with an error; nothing is
// read past it and the samples before it arrived whole.
TEST_P(PictureFilter, ShortSampleEndsTheStreamWithAnError)
{
    // Three samples with the second one short: only the first reaches the collector, and the third
    // is never delivered.
    const auto b = bench(3, 1);
    ASSERT_TRUE(b->connected());
    HRESULT abort = S_OK;
    EXPECT_EQ(b->run(&abort), EC_ERRORABORT);
    EXPECT_EQ(abort, avitools::kInvalidData);
    EXPECT_EQ(b->collector->samples().size(), 1u);
}

// Stopping the graph while samples flow returns, and the filter runs again afterwards.
TEST_P(PictureFilter, StopMidStreamReturnsAndRunsAgain)
{
    // Two hundred samples with a 1 ms delay per rendered sample keep the stream flowing when Stop
    // is called.
    const size_t count = 200;
    const auto b = bench(count);
    ASSERT_TRUE(b->connected());
    b->collector->renderDelayMs = 1;
    ql::ComPtr<IMediaControl> control;
    b->graph.as(&control);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        // Waits up to about five seconds for 10 more samples each round. The collector keeps its
        // samples across runs, so the threshold grows with the round.
        for (int wait = 0; wait < 5000 && b->collector->samples().size() < size_t(10 * (round + 1)); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Stop runs on another thread so a hang can be detected. The process exits rather than
        // returning, because destroying the future of a stuck std::async call would block forever.
        auto stopped = std::async(std::launch::async, [&] { return control->Stop(); });
        if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "Stop did not return";
            std::_Exit(1);
        }
        EXPECT_TRUE(SUCCEEDED(stopped.get()));
    }
    // The total over both runs must stay below what two complete runs would deliver.
    EXPECT_LT(b->collector->samples().size(), 2 * count) << "both runs were stopped early";
}

// ROICrop is fed RGB32 with a 4 × 2 crop inside the 10 × 4 picture, so a short sample is also
// tested on a filter whose output is smaller than its input.
INSTANTIATE_TEST_SUITE_P(
    , PictureFilter,
    ::testing::Values(FilterCase{"ColorConv", [] { return filterOf(ql::makeObject<cColorConv>()); }, MEDIASUBTYPE_RGB24, 10, 4},
                      FilterCase{"Padding", [] { return filterOf(ql::makeObject<cPaddingFilter>()); }, MEDIASUBTYPE_RGB24, 10, 4},
                      FilterCase{"ROICrop",
                                [] {
                                    auto crop = ql::makeObject<cROICropFilter>();
                                    // The rectangle is set before the filter is handed to the
                                    // bench, which connects it.
                                    crop->SetRect(0, 0, 4, 2);
                                    return filterOf(crop);
                                },
                                MEDIASUBTYPE_RGB32, 10, 4}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
