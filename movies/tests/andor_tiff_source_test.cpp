// The Andor TIFF source filter on its own and as the source of ".tif" movies.
#include <gtest/gtest.h>

#include <cstring>

#include "movies/andor_tiff_source.h"
#include "movies/movie.h"
#include "movies/qlmovies.h"
#include "movies/tests/movie_test_util.h"
#include "platform/media/mediatype.h"
#include "platform/text/encoding.h"
#include "testsupport/tiff_writer.h"

namespace {

using qltest::TiffSpec;
using qltest::tiffBytes;
using qltest::writeTiff;

// Three columns 0 / 8192 / 16383 in every row, one row per page number (so rows differ).
std::vector<uint16_t> levelSamples(const TiffSpec& desc)
{
    std::vector<uint16_t> samples;
    // Samples run page by page, then row by row, so page p, row y, column x sits at index (p *
    // height + y) * width + x. Columns from 3 on carry p * 100 + y: page 2, row 1 gives 201.
    for (uint32_t p = 0; p < desc.pages; ++p)
        for (uint32_t y = 0; y < desc.height; ++y)
            for (uint32_t x = 0; x < desc.width; ++x)
                samples.push_back(x == 0 ? 0 : x == 1 ? 8192 : x == 2 ? 16383 : uint16_t(p * 100 + y));
    return samples;
}

TEST(AndorLevelMapping, DefaultAndInvertedMaps)
{
    struct Case {
        int32_t sl, sh, ol, oh;
        uint8_t at0, atMid, atTop, atMax;
    };
    // Each case maps sources 0, 8192, 16383 and 65535 from the range sl..sh onto ol..oh. The
    // default 14-bit range gives 8192 the level 127, and the inverted one gives 255 - 127 = 128.
    // In the third case, 0 lies below 1000 and ends at 0, while 8192 and up lie above 2000 and end
    // at 255. In the last case only 65535 reaches 100000 (255); the rest stay negative and end at
    // 0.
    const Case cases[] = {
        {0, 0x3FFF, 0, 255, 0, 127, 255, 255},
        {0, 0x3FFF, 255, 0, 255, 128, 0, 0},
        {1000, 2000, 0, 255, 0, 255, 255, 255},     // clamped above
        {0, 65535, -100000, 100000, 0, 0, 0, 255}, // 65535 x 200000 would overflow 32 bits
    };
    for (const Case& c : cases) {
        // Only Map is checked here, so a one-by-one picture is enough.
        const cAndorLevelMapping map(1, 1, c.sl, c.sh, c.ol, c.oh);
        EXPECT_EQ(map.Map(0), c.at0);
        EXPECT_EQ(map.Map(8192), c.atMid);
        EXPECT_EQ(map.Map(16383), c.atTop);
        EXPECT_EQ(map.Map(65535), c.atMax);
    }
}

TEST(AndorLevelMapping, TopSourceRowBecomesLastOutputRow)
{
    // A picture two wide and three high. Source rows {1,2}, {3,4}, {5,6} come out bottom-up, last
    // row first. With the identity mapping each sample fills three colour bytes, followed by a
    // zero byte.
    const cAndorLevelMapping map(2, 3, 0, 255, 0, 255);
    const uint16_t frame[] = {1, 2, 3, 4, 5, 6};
    uint8_t out[24] = {};
    map.Apply(frame, out);
    const uint8_t expected[] = {5, 5, 5, 0, 6, 6, 6, 0, 3, 3, 3, 0, 4, 4, 4, 0, 1, 1, 1, 0, 2, 2, 2, 0};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

// write stores the levelSamples pictures and returns the UTF-16 path the filter takes; m_path
// keeps the UTF-8 path for the movie functions.
class AndorSourceTest : public ::testing::Test {
protected:
    std::u16string write(const TiffSpec& desc, const std::string& name = "rec.tif")
    {
        m_path = m_dir.file(name);
        EXPECT_TRUE(writeTiff(m_path, tiffBytes(desc, levelSamples(desc))));
        return ql::utf8ToUtf16(m_path);
    }
    movietest::TempDir m_dir;
    std::string m_path;
};

TEST_F(AndorSourceTest, LoadDescribesTheFrames)
{
    TiffSpec desc;
    desc.width = 6;
    desc.height = 4;
    desc.pages = 5;
    desc.description = "[Frame Rate]\nAverage=25\n";
    const std::u16string path = write(desc);
    HRESULT hr = E_UNEXPECTED;
    auto* filter = new cAndorTIFFSourceFilter(path.c_str(), &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(filter->GetPinCount(), 1);
    // A filter that loaded in its constructor refuses a second Load.
    EXPECT_EQ(filter->Load(path.c_str(), nullptr), E_FAIL) << "one pin only";

    OLECHAR* name = nullptr;
    AM_MEDIA_TYPE type{};
    // The media type is required; without it GetCurFile answers E_POINTER.
    EXPECT_EQ(filter->GetCurFile(&name, nullptr), E_POINTER);
    ASSERT_EQ(filter->GetCurFile(&name, &type), S_OK);
    EXPECT_EQ(std::u16string(name), path);
    CoTaskMemFree(name);
    EXPECT_EQ(type.majortype, MEDIATYPE_Video);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB32);
    ASSERT_EQ(type.cbFormat, 1128u);
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    // The time is in 100 ns units, so Average=25 gives 10,000,000 / 25 = 400,000 per frame.
    EXPECT_EQ(info->AvgTimePerFrame, 400000);
    EXPECT_EQ(info->bmiHeader.biWidth, 6);
    EXPECT_EQ(info->bmiHeader.biHeight, 4);
    EXPECT_EQ(info->bmiHeader.biBitCount, 32);
    EXPECT_EQ(info->bmiHeader.biSizeImage, 6u * 4 * 4);
    // Each frame is 6 * 4 pixels * 4 bytes = 96 bytes; at 25 frames a second and 8 bits a byte,
    // that gives the rate.
    EXPECT_EQ(info->dwBitRate, 25u * 96 * 8);
    FreeMediaType(type);

    cAndorTIFFSourcePin* pin = filter->Pin();
    ql::media::CMediaType proposed;
    // The pin offers exactly one type: index 0. Index 1 is past the end, and a negative index is
    // invalid.
    EXPECT_EQ(pin->GetMediaType(-1, &proposed), E_INVALIDARG);
    EXPECT_EQ(pin->GetMediaType(1, &proposed), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(pin->GetMediaType(0, &proposed), S_OK);
    EXPECT_EQ(pin->CheckMediaType(&proposed), S_OK);
    // Only RGB32 is accepted, so the same type with an RGB24 subtype is refused.
    proposed.SetSubtype(&MEDIASUBTYPE_RGB24);
    EXPECT_EQ(pin->CheckMediaType(&proposed), VFW_E_NO_ACCEPTABLE_TYPES);

    IAndorTiffSourceFilter* levels = nullptr;
    ASSERT_EQ(filter->QueryInterface(IAndorTiffSourceFilter::iid, reinterpret_cast<void**>(&levels)), S_OK);
    EXPECT_EQ(levels->SetLevelMapping(0, 100, 0, 255), S_OK);
    // A source range with equal low and high is refused.
    EXPECT_EQ(levels->SetLevelMapping(7, 7, 0, 255), E_INVALIDARG);
    levels->Release();
    filter->Release();
}

TEST_F(AndorSourceTest, SeekingInFramesAndMediaTime)
{
    TiffSpec desc;
    desc.pages = 10;
    desc.description = "[Frame Rate]\nAverage=25\n";
    HRESULT hr = E_UNEXPECTED;
    auto* filter = new cAndorTIFFSourceFilter(write(desc).c_str(), &hr);
    ASSERT_EQ(hr, S_OK);
    IMediaSeeking* seeking = filter->Pin();
    LONGLONG value = 0;
    ASSERT_EQ(seeking->GetDuration(&value), S_OK);
    // In media time, the duration is the page count times the time per frame.
    EXPECT_EQ(value, 10 * 400000);
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
    // Byte positions are not offered: the check answers S_FALSE, and switching to them fails.
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    ASSERT_EQ(seeking->GetDuration(&value), S_OK);
    EXPECT_EQ(value, 10);

    LONGLONG current = 3, stop = 2;
    // An incremental stop counts from the new current position: 3 + 2 = 5.
    ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_IncrementalPositioning), S_OK);
    LONGLONG c = 0, s = 0;
    ASSERT_EQ(seeking->GetPositions(&c, &s), S_OK);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(s, 5);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    // Switching to media time converts the stored frames: 3 and 5 become 1,200,000 and 2,000,000.
    ASSERT_EQ(seeking->GetPositions(&c, &s), S_OK);
    EXPECT_EQ(c, 3 * 400000);
    EXPECT_EQ(s, 5 * 400000);
    current = 1'000'000; // 2.5 frames: cut to frame 2
    ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(seeking->GetCurrentPosition(&c), S_OK);
    // Frame 2 back in media time: 2 * 400,000.
    EXPECT_EQ(c, 800000);

    // The rate is fixed at 1.0; a request for another rate fails and leaves it unchanged.
    EXPECT_EQ(seeking->SetRate(2.0), E_FAIL);
    double rate = 0;
    ASSERT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    filter->Release();
}

TEST_F(AndorSourceTest, FilesThatDoNotLoadLeaveNoPin)
{
    TiffSpec zero;
    zero.description = "[Frame Rate]\nAverage=0\n";
    TiffSpec none;
    none.description = "";
    // A zero frame rate and a missing description both fail the load. The filter stays usable but
    // has no pin, and its file and level calls fail.
    for (const TiffSpec* desc : {&zero, &none}) {
        HRESULT hr = S_OK;
        auto* filter = new cAndorTIFFSourceFilter(write(*desc).c_str(), &hr);
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(filter->GetPinCount(), 0);
        OLECHAR* name = nullptr;
        AM_MEDIA_TYPE type{};
        EXPECT_EQ(filter->GetCurFile(&name, &type), E_FAIL);
        EXPECT_EQ(filter->SetLevelMapping(0, 1, 0, 255), E_FAIL);
        filter->Release();
    }
    HRESULT hr = S_OK;
    // A path that does not exist fails in the same way.
    auto* filter = new cAndorTIFFSourceFilter(u"/nowhere/x.tif", &hr);
    EXPECT_EQ(hr, E_FAIL);
    filter->Release();
}

TEST_F(AndorSourceTest, PictureLargerThanTheFileDoesNotLoad)
{
    TiffSpec desc;
    std::vector<uint32_t> ifds;
    std::string bytes = tiffBytes(desc, &ifds);
    // The first page claims 4000 x 3000 samples in a file of a few hundred bytes.
    for (uint32_t e = 0; e < uint8_t(bytes[ifds[0]]); ++e) {
        const uint32_t at = ifds[0] + 2 + 12 * e;
        if (bytes[at + 1] == 1 && (bytes[at] == 0 || bytes[at] == 1))
            qltest::putTiff32(bytes, at + 8, bytes[at] == 0 ? 4000 : 3000, false);
    }
    const std::string path = m_dir.file("huge.tif");
    ASSERT_TRUE(writeTiff(path, bytes));
    // The TIFF reader on its own opens the file and reports 4000 x 3000, so the refusal below
    // comes from the filter.
    cAndorTIFFMovie movie;
    ASSERT_TRUE(movie.File().Open(path.c_str()) && movie.Open());
    ASSERT_EQ(movie.GetImageWidth(), 4000);
    ASSERT_EQ(movie.GetImageHeight(), 3000);

    HRESULT hr = S_OK;
    auto* filter = new cAndorTIFFSourceFilter(ql::utf8ToUtf16(path).c_str(), &hr);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(filter->GetPinCount(), 0);
    filter->Release();
}

// Column 1 of the picture's top row (the source sample 8192).
int middleLevel(IqlMovie2* movie)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (!movie->GetDibPtr(0, &header, &bits))
        return -1;
    // DIB rows run bottom-up, so the top row starts at (biHeight - 1) * biWidth * 4 bytes. The
    // extra 4 steps to column 1. For a 4 x 3 picture: 2 * 16 + 4 = 36.
    return bits[size_t(header->biHeight - 1) * size_t(header->biWidth) * 4 + 4];
}

TEST_F(AndorSourceTest, MovieAnswersItsSideInterfaceAndMapsTheNextFrame)
{
    TiffSpec desc;
    desc.width = 4;
    desc.height = 3;
    desc.pages = 4;
    desc.description = "[Frame Rate]\nAverage=25\n";
    write(desc);
    IqlMovie2* chain = MovieFromFile2(m_path.c_str());
    ASSERT_NE(chain, nullptr);
    // The file's description adds a decorator around the Andor movie, and that decorator does not
    // expose iAndorTIFF; only the innermost movie does.
    EXPECT_EQ(dynamic_cast<iAndorTIFF*>(chain), nullptr) << "a decorator has no level mapping";
    IqlMovie2* movie = movietest::innermostOf(chain);
    auto* andor = dynamic_cast<iAndorTIFF*>(movie);
    ASSERT_NE(andor, nullptr);
    EXPECT_TRUE(andor->IsAndorTIFF());
    EXPECT_TRUE(andor->IsAndorTIFF()) << "the kept answer";

    ASSERT_TRUE(movie->Seek(1));
    // Under the default 0..16383 mapping, 8192 gives 127.
    EXPECT_EQ(middleLevel(movie), 127) << "the default mapping";
    ASSERT_TRUE(andor->SetLevelMapping(0, 8192, 0, 255));
    // A new mapping does not touch the frame already decoded; it applies from the next seek.
    EXPECT_EQ(middleLevel(movie), 127) << "the frame shown stays as it was";
    ASSERT_TRUE(movie->Seek(2));
    // With the source range 0..8192, the sample 8192 is at the top and gives 255.
    EXPECT_EQ(middleLevel(movie), 255);
    ASSERT_TRUE(andor->SetLevelMapping(0, 16383, 255, 0));
    ASSERT_TRUE(movie->Seek(0));
    // The inverted full range gives 255 - 127 = 128.
    EXPECT_EQ(middleLevel(movie), 128) << "inverted";
    EXPECT_FALSE(andor->SetLevelMapping(7, 7, 0, 255)) << "a mapping the source refuses";
    ASSERT_TRUE(movie->Seek(3));
    // Frame 3 still uses the inverted mapping, because the refused call left it in place.
    EXPECT_EQ(middleLevel(movie), 128) << "the refused mapping changed nothing";
    movie->Release();
}

struct MovieCase {
    const char* name;
    bool bigEndian;
    uint32_t pages;
};

class AndorMovieTest : public AndorSourceTest, public ::testing::WithParamInterface<MovieCase> {};

TEST_P(AndorMovieTest, OpensWithTheRightLengthAndUprightGreyFrames)
{
    TiffSpec desc;
    desc.bigEndian = GetParam().bigEndian;
    desc.pages = GetParam().pages;
    desc.width = 4;
    desc.height = 3;
    desc.description = "Andor\n[Frame Rate]\nAverage=25\n";
    // The extension is written in mixed case; the movie must still open with one frame per page.
    write(desc, "rec.Tif");
    IqlMovie2* movie = MovieFromFile2(m_path.c_str());
    ASSERT_NE(movie, nullptr);
    int64_t frames = 0;
    ASSERT_TRUE(movie->GetFrameCount(&frames));
    EXPECT_EQ(frames, desc.pages);
    int width = 0, height = 0;
    ASSERT_TRUE(movie->GetWidth(0, &width) && movie->GetHeight(0, &height));
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 3);
    const uint32_t last = desc.pages - 1;
    ASSERT_TRUE(movie->Seek(last));
    // The buffer stays locked while its bits are read, and is unlocked after the check.
    movie->LockBuffer(0);
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    ASSERT_TRUE(movie->GetDibPtr(0, &header, &bits));
    ASSERT_GT(header->biHeight, 0);
    const cAndorLevelMapping map(1, 1, 0, 0x3FFF, 0, 255);
    for (uint32_t y = 0; y < 3; ++y) {
        // Each row is 4 pixels * 4 bytes = 16 bytes. Source row y sits at output row 2 - y, so the
        // top row starts at byte 32.
        const BYTE* row = bits + size_t(2 - y) * 16; // bottom-up: top row last
        // Columns 0 to 2 give the fixed levels. Column 3 carries last * 100 + y, mapped like the
        // movie's default so that both byte orders and page counts are compared to the same rule.
        const uint8_t expected[] = {0, 127, 255, map.Map(uint16_t(last * 100 + y))};
        for (uint32_t x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(row[x * 4 + c], expected[x]) << "x " << x << " y " << y;
    }
    movie->UnlockBuffer(0);
    movie->Release();
}

// Both byte orders at 3 and 100 pages; each case's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(, AndorMovieTest,
                         ::testing::Values(MovieCase{"Little3", false, 3}, MovieCase{"Big3", true, 3},
                                           MovieCase{"Little100", false, 100}, MovieCase{"Big100", true, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
