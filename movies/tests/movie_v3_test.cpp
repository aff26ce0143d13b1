// The version-3 objects over an Andor TIFF movie (quick to write, bottom-up frames).
#include <gtest/gtest.h>

#include <vector>

#include "movies/andor_tiff_source.h"
#include "movies/movie_v3.h"
#include "movies/tests/movie_test_util.h"
#include "platform/text/encoding.h"
#include "testsupport/tiff_writer.h"

namespace {

using qltest::TiffSpec;

// Three by four pixels over eight pages keep every frame small enough to check pixel by pixel.
constexpr uint32_t kWidth = 3, kHeight = 4, kPages = 8;

// y * 3 + x runs from 0 to 11, below 16, so each page and pixel gets its own sample. The largest,
// page 7, x 2, y 3, is 123 × 65 = 7995, below 0x3FFF.
uint16_t sampleOf(uint32_t page, uint32_t x, uint32_t y) { return uint16_t((page * 16 + y * 3 + x) * 65); }

// The grey level the default mapping gives for page, x, y.
uint8_t level(uint32_t page, uint32_t x, uint32_t y)
{
    // Builds a new mapping on each call. The tests compare only the first byte of each copied
    // pixel with this level.
    return cAndorLevelMapping(1, 1, 0, 0x3FFF, 0, 255).Map(sampleOf(page, x, y));
}

class MovieFile3Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        TiffSpec desc;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.pages = kPages;
        // Average=25 is what gives each frame the duration of 400,000, that is 10,000,000 / 25,
        // expected below.
        desc.description = "[Frame Rate]\nAverage=25\n";
        std::vector<uint16_t> samples;
        // Samples are written page by page, then row by row with y starting at 0, then column by
        // column.
        for (uint32_t p = 0; p < kPages; ++p)
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                    samples.push_back(sampleOf(p, x, y));
        m_path = ql::utf8ToUtf16(m_dir.file("rec.tif"));
        ASSERT_TRUE(qltest::writeTiff(m_dir.file("rec.tif"), qltest::tiffBytes(desc, samples)));
        // This reference belongs to m_file. A test that releases it sets m_file to null so that
        // TearDown does not release it twice.
        ASSERT_EQ(QLMCreateFromFile3(m_path.c_str(), &m_file), S_OK);
    }
    void TearDown() override
    {
        if (m_file)
            m_file->Release();
    }

    // Page shown by the first track's frame, all rows top first.
    void expectFrame(uint32_t page)
    {
        IQLVideoTrack3* track = nullptr;
        ASSERT_EQ(m_file->GetVideoTrack(0, &track), S_OK);
        IQLVideoFrame3* frame = nullptr;
        ASSERT_EQ(track->GetFrame(&frame), S_OK);
        int width = 0, height = 0;
        ASSERT_EQ(frame->GetSize(&width, &height), S_OK);
        EXPECT_EQ(width, int(kWidth));
        EXPECT_EQ(height, int(kHeight));
        // Filled with 0xEE so that bytes the copy leaves unwritten stand out.
        std::vector<BYTE> rows(kWidth * 4 * kHeight, 0xEE);
        const QLRect3 all{0, 0, int(kWidth), int(kHeight)};
        // The stride is exactly one row of 4-byte pixels, 12 bytes, so row y of the copy starts at
        // y × 12.
        ASSERT_EQ(frame->CopyRect(&all, kWidth * 4, rows.data()), S_OK);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                ASSERT_EQ(rows[(y * kWidth + x) * 4], level(page, x, y)) << "page " << page << " x " << x << " y " << y;
        frame->Release();
        track->Release();
    }

    movietest::TempDir m_dir;
    std::u16string m_path;
    IQLMovieFile3* m_file = nullptr;
};

TEST_F(MovieFile3Test, TimingAndTracks)
{
    int64_t value = 0;
    ASSERT_EQ(m_file->GetDuration(&value), S_OK);
    // 8 pages of 400,000 each give 3,200,000.
    EXPECT_EQ(value, kPages * 400000);
    ASSERT_EQ(m_file->GetPosition(&value), S_OK);
    EXPECT_EQ(value, 0);
    int count = -1;
    ASSERT_EQ(m_file->GetVideoTrackCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(m_file->GetOtherTrackCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // Points at a non-null value so the test can see the out pointer cleared on failure.
    void* other = &count;
    EXPECT_EQ(m_file->GetOtherTrack(0, &other), E_INVALIDARG);
    EXPECT_EQ(other, nullptr);
    IQLVideoTrack3* track = nullptr;
    // Indices -1 and 1 are out of range for a single track; a null out pointer gives E_POINTER
    // instead.
    EXPECT_EQ(m_file->GetVideoTrack(-1, &track), E_INVALIDARG);
    EXPECT_EQ(m_file->GetVideoTrack(1, &track), E_INVALIDARG);
    EXPECT_EQ(m_file->GetVideoTrack(0, nullptr), E_POINTER);
    ASSERT_EQ(m_file->GetVideoTrack(0, &track), S_OK);
    ASSERT_EQ(track->GetFrameDuration(&value), S_OK);
    EXPECT_EQ(value, 400000);
    ASSERT_EQ(track->GetFrameCount(&value), S_OK);
    EXPECT_EQ(value, kPages);

    IUnknown* unknown = nullptr;
    EXPECT_EQ(track->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    EXPECT_EQ(track->QueryInterface(IQLMovieFile3::iid, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);

    // The track keeps the whole file alive.
    m_file->Release();
    m_file = nullptr;
    ASSERT_EQ(track->GetFrameCount(&value), S_OK);
    EXPECT_EQ(value, kPages);
    track->Release();
}

// The file owns one track per stream from its start; handing it out and counting on it are the
// file's references.
TEST_F(MovieFile3Test, TracksAreTheFilesOwnAndCountOnIt)
{
    IQLVideoTrack3* first = nullptr;
    IQLVideoTrack3* again = nullptr;
    ASSERT_EQ(m_file->GetVideoTrack(0, &first), S_OK);
    ASSERT_EQ(m_file->GetVideoTrack(0, &again), S_OK);
    EXPECT_EQ(first, again) << "the same track each time";
    // One reference from creation, two from the GetVideoTrack calls and this AddRef make 4, so
    // track references are counted on the file.
    EXPECT_EQ(m_file->AddRef(), 4u) << "the maker's reference and the two handed out";
    EXPECT_EQ(first->Release(), 3u);
    EXPECT_EQ(again->AddRef(), 4u);
    IQLVideoTrack3* asked = nullptr;
    // QueryInterface returns the same pointer and adds a reference, taking the count to 5; the
    // file's Release below brings it back to 4.
    ASSERT_EQ(first->QueryInterface(IQLVideoTrack3::iid, reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked, first);
    EXPECT_EQ(m_file->Release(), 4u);
    // The remaining four references all go through the track: 3, 2, 1, then 0.
    for (int left = 3; left >= 0; --left)
        EXPECT_EQ(again->Release(), ULONG(left));
    m_file = nullptr; // its last reference went through the track
}

TEST_F(MovieFile3Test, PositionsSelectFramesShownTopRowFirst)
{
    expectFrame(0);
    // 2,000,001 / 400,000 is 5 with remainder 1, so frame 5 is shown.
    EXPECT_EQ(m_file->SetPosition(5 * 400000 + 1), S_OK);
    expectFrame(5);
    // The same position again leaves the frame unchanged and gives S_FALSE.
    EXPECT_EQ(m_file->SetPosition(5 * 400000 + 1), S_FALSE);
    // 799,999 is just before frame 2, so it selects frame 1.
    EXPECT_EQ(m_file->SetPosition(2 * 400000 - 1), S_OK);
    expectFrame(1);
    // 3,200,000 is the duration itself. The failed call leaves the position at 799,999.
    EXPECT_EQ(m_file->SetPosition(int64_t(kPages) * 400000), E_FAIL) << "past the last frame";
    int64_t position = 0;
    ASSERT_EQ(m_file->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 2 * 400000 - 1);
}

TEST_F(MovieFile3Test, RectanglesOutsideTheFrameCopyNothing)
{
    IQLVideoTrack3* track = nullptr;
    ASSERT_EQ(m_file->GetVideoTrack(0, &track), S_OK);
    IQLVideoFrame3* frame = nullptr;
    ASSERT_EQ(track->GetFrame(&frame), S_OK);
    std::vector<BYTE> buffer(256, 0xEE);
    // Each rectangle is x, y, width, height, checked against the 3 by 4 frame.
    const QLRect3 bad[] = {
        {1, 0, int(kWidth), 1},           // one column beyond
        {0, 1, 1, int(kHeight)},          // one row beyond
        {-1, 0, 1, 1},                    // before the first column
        {0, 0, 1, -1},                    // negative height
        {INT32_MAX, 0, 1, 1},             // the sum overflows
    };
    for (const QLRect3& r : bad)
        EXPECT_EQ(frame->CopyRect(&r, 16, buffer.data()), E_INVALIDARG) << r.x << "," << r.y << "," << r.width << "," << r.height;
    // No rejected rectangle wrote any byte.
    EXPECT_EQ(buffer, std::vector<BYTE>(256, 0xEE));
    const QLRect3 inner{1, 2, 2, 2};
    // A valid rectangle with a null destination gives E_POINTER.
    EXPECT_EQ(frame->CopyRect(&inner, 16, nullptr), E_POINTER);
    // With a 16-byte stride for 8-byte rows, each copied row starts 16 bytes after the previous
    // one.
    ASSERT_EQ(frame->CopyRect(&inner, 16, buffer.data()), S_OK);
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j)
            EXPECT_EQ(buffer[i * 16 + j * 4], level(0, 1 + j, 2 + i));
    // Byte 8 lies just past the first row's two 4-byte pixels, so the copy writes only width × 4
    // bytes per row.
    EXPECT_EQ(buffer[8], 0xEE) << "nothing beyond the rectangle's width";
    frame->Release();
    track->Release();
}

TEST(MovieFile3, CreationFailures)
{
    // A sentinel rather than a real object, used to see whether the failing calls leave it alone.
    IQLMovieFile3* file = reinterpret_cast<IQLMovieFile3*>(8);
    EXPECT_EQ(QLMCreateFromFile3(u"/nowhere/a.tif", nullptr), E_POINTER);
    EXPECT_EQ(QLMCreateFromFile3(u"/nowhere/a.tif", &file), E_FAIL);
    EXPECT_EQ(file, reinterpret_cast<IQLMovieFile3*>(8)) << "written only on success";

    auto object = ql::makeObject<cQLMovie2MovieFile3>();
    // Initialize refuses a null argument with E_POINTER.
    EXPECT_EQ(object->Initialize(nullptr), E_POINTER);
}

} // namespace
