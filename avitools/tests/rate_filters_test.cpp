// The frame-rate changer, the frame-rate reader and the ROI crop, each between a scripted source
// and a collector.
#include <gtest/gtest.h>

#include <cstring>

#include "avitools/filter_support.h"
#include "avitools/rate_filters.h"
#include "avitools/tests/filter_harness.h"

namespace {

using filtertest::Bench;
using filtertest::Scripted;
using filtertest::videoType;
using ql::media::CMediaType;

// Byte i is seed + 7i, wrapping at 256 (seed 50, i = 31 gives 267 - 256 = 11). The frames seeded
// 0, 50 and 100 therefore differ, so a swapped or altered payload fails the byte comparison.
std::vector<uint8_t> filled(size_t bytes, uint8_t seed)
{
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// Three 4 x 2 RGB32 frames stamped 0, 400,000 and 800,000 (25 fps), with media times 10.. and
// a discontinuity on the first.
std::vector<Scripted> threeFrames()
{
    std::vector<Scripted> samples;
    for (int i = 0; i < 3; ++i) {
        Scripted s;
        // 32 bytes is 4 x 2 pixels at 4 bytes each, one RGB32 frame of that size.
        s.bytes = filled(32, uint8_t(i * 50));
        s.start = i * 400000;
        s.end = s.start + 400000;
        s.hasMediaTime = true;
        s.mediaStart = 10 + i;
        s.mediaEnd = 11 + i;
        s.discontinuity = i == 0;
        samples.push_back(s);
    }
    return samples;
}

// Reads the format block as a VIDEOINFOHEADER, which is meaningful only when the type's format
// block has that layout.
const VIDEOINFOHEADER* infoOf(const CMediaType& mt) { return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format()); }

// The input is stamped every 400,000, yet the output starts at 0 and follows the default period
// back to back. Frame i runs from 333,666 i to 333,666 (i + 1), so frame 2 runs from 667,332 to
// 1,000,998. Payload, media start and the first frame's discontinuity pass through.
TEST(RateChanger, RestampsFramesGapFreeAtItsPeriod)
{
    auto changer = ql::makeObject<cRateChanger>();
    EXPECT_EQ(changer->GetFramePeriod(), 333666);
    const CMediaType type = videoType(MEDIASUBTYPE_RGB32, 4, 2, 32);
    const std::vector<Scripted> in = threeFrames();
    Bench bench(changer.get(), &type, in);
    // On a failed connection the message prints both pins' results in hexadecimal.
    ASSERT_TRUE(bench.connected()) << std::hex << bench.connectInput << " " << bench.connectOutput;
    EXPECT_EQ(bench.run(), EC_COMPLETE);

    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 3u);
    const REFERENCE_TIME expected[][2] = {{0, 333666}, {333666, 667332}, {667332, 1000998}};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].hasTime);
        EXPECT_EQ(got[i].start, expected[i][0]);
        EXPECT_EQ(got[i].end, expected[i][1]);
        EXPECT_EQ(got[i].bytes, in[i].bytes);
        EXPECT_TRUE(got[i].hasMediaTime);
        EXPECT_EQ(got[i].mediaStart, in[i].mediaStart);
        EXPECT_EQ(got[i].discontinuity, i == 0);
    }

    // The output type claims no frame rate of its own, and a bit rate from the period.
    const CMediaType out = bench.collector->type();
    EXPECT_EQ(out.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(infoOf(out)->AvgTimePerFrame, 0);
    EXPECT_EQ(infoOf(out)->dwBitErrorRate, 0u);
    // The rate is not cut to whole frames first: 29 x 256 would give 7,424, while 10^7 x 256 /
    // 333,666 is 7,672.3, truncated to 7,672.
    EXPECT_EQ(infoOf(out)->dwBitRate, 7672u); // 10^7 / 333,666 x 32 bytes x 8
}

// Zero and negative periods leave 333,666 in place. A period of 1,000,000 then puts frame 2 at 2 x
// 10^6 to 3 x 10^6, whatever the input stamps were.
TEST(RateChanger, PeriodCanBeSetButNeverToZero)
{
    auto changer = ql::makeObject<cRateChanger>();
    changer->SetFramePeriod(0);
    changer->SetFramePeriod(-5);
    EXPECT_EQ(changer->GetFramePeriod(), 333666);
    changer->SetFramePeriod(1000000);
    const CMediaType type = videoType(MEDIASUBTYPE_RGB32, 4, 2, 32);
    Bench bench(changer.get(), &type, threeFrames());
    ASSERT_TRUE(bench.connected());
    EXPECT_EQ(bench.run(), EC_COMPLETE);
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].start, 2000000);
    EXPECT_EQ(got[2].end, 3000000);
}

// The reader reports 0 until connected, then the input type's AvgTimePerFrame, here 417,083. It
// passes that type on unchanged and stamps frame i from 417,083 i, so frame 2 ends at 1,251,249.
TEST(FrameRateGet, RecordsTheInputPeriodAndStampsWithIt)
{
    auto reader = ql::makeObject<cFrameRateGetFilter>();
    EXPECT_EQ(reader->GetFramePeriod(), 0);
    const CMediaType type = videoType(MEDIASUBTYPE_RGB32, 4, 2, 32, 417083);
    std::vector<Scripted> in = threeFrames();
    in[1].hasMediaTime = false; // passed on as it is
    Bench bench(reader.get(), &type, in);
    ASSERT_TRUE(bench.connected());
    EXPECT_EQ(reader->GetFramePeriod(), 417083);
    EXPECT_EQ(bench.collector->type(), type);
    EXPECT_EQ(bench.run(), EC_COMPLETE);
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].start, 417083);
    EXPECT_EQ(got[2].end, 3 * 417083);
    EXPECT_FALSE(got[1].hasMediaTime);
    EXPECT_TRUE(got[2].hasMediaTime);
}

// The period filters' buffer: the picture's size, or for 8-bit Bayer samples whole groups of
// four per row plus 32 bytes.
TEST(FramePeriodFilters, BufferSizes)
{
    struct Case {
        const char* name;
        GUID subtype;
        uint16_t bits;
        DWORD compression;
        int32_t width, height;
        LONG bytes;
    };
    const DWORD qlb8 = MAKEFOURCC('Q', 'L', 'B', '8');
    const DWORD mjpg = MAKEFOURCC('M', 'J', 'P', 'G');
    // RGB24 rows pad to 4 bytes: 10 x 3 = 30 becomes 32, times 3 rows is 96. QLB8 width 10 rounds
    // up to 12, giving 12 x 3 + 32 = 68, while width 8 gives 8 x 2 + 32 = 48. The MJPG type with
    // no image size expects 4 bytes per pixel, 120, despite its 24 bits.
    const Case cases[] = {
        {"RGB24", MEDIASUBTYPE_RGB24, 24, 0, 10, 3, 96},
        {"RGB32", MEDIASUBTYPE_RGB32, 32, 0, 10, 3, 120},
        {"QLB8", ql::media::fourccSubtype(qlb8), 8, qlb8, 10, 3, 12 * 3 + 32},
        {"QLB8 whole groups", ql::media::fourccSubtype(qlb8), 8, qlb8, 8, 2, 8 * 2 + 32},
        {"compressed without a size", ql::media::fourccSubtype(mjpg), 24, mjpg, 10, 3, 10 * 3 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both filters must size buffers alike, so every case runs against each.
        for (bool changer : {true, false}) {
            const ql::ComPtr<IBaseFilter> filter =
                changer ? ql::ComPtr<IBaseFilter>(ql::makeObject<cRateChanger>().get())
                        : ql::ComPtr<IBaseFilter>(ql::makeObject<cFrameRateGetFilter>().get());
            const CMediaType type = videoType(c.subtype, c.width, c.height, c.bits, 400000, c.compression);
            Bench bench(filter.get(), &type);
            ASSERT_TRUE(bench.connected());
            ql::ComPtr<IMemInputPin> input;
            // The allocator comes from the collector's input pin, the one agreed with the filter's
            // output, and must offer a single buffer.
            bench.collector->InputPin()->QueryInterface(IMemInputPin::iid, input.putVoid());
            ql::ComPtr<IMemAllocator> allocator;
            ASSERT_EQ(input->GetAllocator(allocator.put()), S_OK);
            ALLOCATOR_PROPERTIES props{};
            ASSERT_EQ(allocator->GetProperties(&props), S_OK);
            EXPECT_EQ(props.cbBuffer, c.bytes);
            EXPECT_EQ(props.cBuffers, 1);
        }
    }
}

// The changer names no output type before connection. It refuses an audio major type and a wave
// format block, offers only index 0 once connected, and accepts as output only the input's subtype
// with no frame rate claimed.
TEST(FramePeriodFilters, NegotiationAnswers)
{
    auto changer = ql::makeObject<cRateChanger>();
    CMediaType mt;
    EXPECT_EQ(changer->GetMediaType(0, &mt), VFW_E_NOT_CONNECTED);
    // A video type but for its major type, so any refusal comes from that alone.
    const CMediaType audio = [] {
        CMediaType a = videoType(MEDIASUBTYPE_RGB32, 4, 2, 32);
        a.SetType(&MEDIATYPE_Audio);
        return a;
    }();
    CMediaType noFormat = videoType(MEDIASUBTYPE_RGB32, 4, 2, 32);
    noFormat.SetFormatType(&FORMAT_WaveFormatEx);
    EXPECT_EQ(changer->CheckInputType(&audio), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(changer->CheckInputType(&noFormat), VFW_E_TYPE_NOT_ACCEPTED);

    const CMediaType type = videoType(MEDIASUBTYPE_RGB24, 4, 2, 24);
    Bench bench(changer.get(), &type);
    ASSERT_TRUE(bench.connected());
    EXPECT_EQ(changer->GetMediaType(-1, &mt), E_INVALIDARG);
    EXPECT_EQ(changer->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(changer->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(changer->CheckTransform(&type, &mt), S_OK);
    // An output that still claims a frame rate is not the changer's.
    EXPECT_EQ(changer->CheckTransform(&type, &type), VFW_E_TYPE_NOT_ACCEPTED);
    CMediaType other = mt;
    other.SetSubtype(&MEDIASUBTYPE_RGB32);
    EXPECT_EQ(changer->CheckTransform(&type, &other), VFW_E_TYPE_NOT_ACCEPTED);
}

// 640 x 480 RGB32 whose pixel (x, y from the top) holds x and y.
std::vector<uint8_t> coordinatePicture(int32_t width, int32_t height, bool topDown)
{
    // Each pixel stores x in bytes 0-1 and y in bytes 2-3, low byte first, so every cropped pixel
    // names its own picture coordinates.
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 4);
    for (int32_t y = 0; y < height; ++y) {
        // Bottom-up storage puts the top picture row last: with height 480, picture row 0 is
        // memory row 479.
        const int32_t memoryRow = topDown ? y : height - 1 - y;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &picture[(size_t(memoryRow) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(x >> 8);
            p[2] = uint8_t(y);
            p[3] = uint8_t(y >> 8);
        }
    }
    return picture;
}

// The parameter is true for a top-down input, given as a negative height.
class ROICrop : public ::testing::TestWithParam<bool> {};

TEST_P(ROICrop, CutsTheRectangleUprightFromTheTopOfThePicture)
{
    const bool topDown = GetParam();
    auto crop = ql::makeObject<cROICropFilter>();
    // The rectangle starts at column 10, row 20 from the top, and is 64 x 32, so each output frame
    // is 64 x 32 x 4 = 8,192 bytes.
    crop->SetRect(10, 20, 64, 32);
    crop->SetOutputFramePeriod(333666);
    const CMediaType type = videoType(MEDIASUBTYPE_RGB32, 640, topDown ? -480 : 480, 32);
    std::vector<Scripted> in(2);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i].bytes = coordinatePicture(640, 480, topDown);
        // The offset of 7 shows that start stamps pass through unchanged; the output period
        // appears only in AvgTimePerFrame.
        in[i].start = REFERENCE_TIME(i) * 400000 + 7;
        in[i].end = in[i].start + 400000;
    }
    Bench bench(crop.get(), &type, in);
    ASSERT_TRUE(bench.connected());
    EXPECT_EQ(bench.run(), EC_COMPLETE);

    const CMediaType out = bench.collector->type();
    const VIDEOINFOHEADER* info = infoOf(out);
    EXPECT_EQ(info->bmiHeader.biWidth, 64);
    EXPECT_EQ(info->bmiHeader.biHeight, 32);
    EXPECT_EQ(info->bmiHeader.biSizeImage, 8192u);
    EXPECT_EQ(info->AvgTimePerFrame, 333666);

    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].bytes.size(), 8192u);
        EXPECT_EQ(got[i].start, in[i].start);
        EXPECT_TRUE(got[i].hasMediaTime);
        // Media times are expected to be the frame index i to i + 1.
        EXPECT_EQ(got[i].mediaStart, LONGLONG(i));
        EXPECT_EQ(got[i].mediaEnd, LONGLONG(i) + 1);
        EXPECT_TRUE(got[i].sync);
    }
    // Bottom-up output: memory row k is picture row 51 - k, columns 10..73.
    int wrong = 0;
    for (int k = 0; k < 32; ++k)
        for (int j = 0; j < 64; ++j) {
            const uint8_t* p = &got[0].bytes[size_t(k * 64 + j) * 4];
            const int x = p[0] | p[1] << 8, y = p[2] | p[3] << 8;
            // Memory row 0 is picture row 51, the rectangle's bottom, and row 31 is picture row
            // 20, its top. Any other coordinates count as wrong.
            wrong += x != 10 + j || y != 51 - k;
        }
    EXPECT_EQ(wrong, 0);
}

// The empty prefix and the name lambda give test names ending in TopDownInput or BottomUpInput.
INSTANTIATE_TEST_SUITE_P(, ROICrop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TopDownInput" : "BottomUpInput"; });

// The rectangle must lie inside 640 x 480 for either height sign. 576 + 64 = 640 and 448 + 32 =
// 480 just fit, and 577 and 449 overrun by one. Negative origins and zero sizes are refused, as is
// an x near the 32-bit limit, whose sum with 64 would overflow.
TEST(ROICropRect, RectangleOutsideTheInputIsRefusedAtConnection)
{
    struct Case {
        int32_t x, y, width, height;
        bool accepted;
    };
    const Case cases[] = {
        {0, 0, 640, 480, true},   {576, 448, 64, 32, true}, {577, 0, 64, 32, false}, {0, 449, 64, 32, false},
        {-1, 0, 64, 32, false},   {0, -1, 64, 32, false},   {0, 0, 0, 32, false},    {0, 0, 64, 0, false},
        {2147483600, 0, 64, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        for (int32_t height : {480, -480}) {
            auto crop = ql::makeObject<cROICropFilter>();
            crop->SetRect(c.x, c.y, c.width, c.height);
            const CMediaType type = videoType(MEDIASUBTYPE_RGB32, 640, height, 32);
            EXPECT_EQ(crop->CheckInputType(&type) == S_OK, c.accepted);
        }
    }
    auto crop = ql::makeObject<cROICropFilter>();
    crop->SetRect(0, 0, 4, 2);
    // RGB24 input is refused even with a rectangle that fits.
    const CMediaType rgb24 = videoType(MEDIASUBTYPE_RGB24, 4, 2, 24);
    EXPECT_EQ(crop->CheckInputType(&rgb24), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(ROICropRect, BitRateScalesWithTheArea)
{
    auto crop = ql::makeObject<cROICropFilter>();
    crop->SetRect(0, 0, 32, 24);
    CMediaType type = videoType(MEDIASUBTYPE_RGB32, 64, 48, 32);
    // The output rate follows from the input's: 64 x 48 = 3,072 pixels in, and the 32 x 24 = 768
    // cropped pixels keep the per-pixel rate.
    reinterpret_cast<VIDEOINFOHEADER*>(type.Format())->dwBitRate = 3000000;
    Bench bench(crop.get(), &type);
    ASSERT_TRUE(bench.connected());
    // 3,000,000 / 3,072 = 976 (integer), x 768.
    EXPECT_EQ(infoOf(bench.collector->type())->dwBitRate, 976u * 768u);
}

} // namespace
