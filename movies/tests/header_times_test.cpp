// Headers whose times no 64-bit time can hold (frame count x frame duration, a set's length, a
// frame rate that makes the recording older than the calendar) are refused by every way in: the
// reader of the format, the source filter, the movie factory and the information exports alike.
// A recording that is only cut short still opens everywhere, with the length its header gives.
#include <gtest/gtest.h>

#include <functional>

#include "avitools/mv_source.h"
#include "common/qlvideo_reader.h"
#include "common/qlvideo_source.h"
#include "movies/andor_tiff_source.h"
#include "movies/mv_header_file.h"
#include "movies/tests/movie_test_util.h"
#include "platform/com/object.h"
#include "platform/media/graph.h"
#include "platform/text/encoding.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/tiff_writer.h"

namespace {

using movietest::exportOf;
using ql::ComPtr;

using PathFn = int32_t (*)(const char*);
using HandleFn = int32_t (*)(int32_t);
using HandleIntFn = int32_t (*)(int32_t, int32_t);
using AviInfoFn = int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*);
using TimecodeInfoFn = int32_t (*)(const char*, int32_t*, int32_t*, char*);

// One RGB32 track of 46 x 1 pixels: with its 8-byte common block a stride of 192, so frame 0
// ends at byte 65,728.
qltest::QlvFixture rgb32Recording(int64_t frames, int64_t frameDuration)
{
    qltest::QlvFixture f;
    f.frameCount = frames;
    f.frameDuration = frameDuration;
    f.tracks = {qltest::QlvTrack{.bytes = 184, .width = 46, .height = 1, .bitsPerPixel = 32,
                                 .subtype = ql::guidToBytes(MEDIASUBTYPE_RGB32)}};
    return f;
}

struct Doors {
    PathFn movie = exportOf<PathFn>("qlmMovieFromFile2");
    HandleFn release = exportOf<HandleFn>("qlmRelease2");
    HandleFn frameCount = exportOf<HandleFn>("qlmGetFrameCount2");
    HandleIntFn seek = exportOf<HandleIntFn>("qlmSeek2");
    AviInfoFn info = exportOf<AviInfoFn>("qlmGetAVIInfo");
    TimecodeInfoFn timecode = exportOf<TimecodeInfoFn>("qlmGetTimecodeInfo");

    Doors() { exportOf<int32_t (*)()>("qlmInitialize")(); }

    // Which of the movie library's doors let the file in.
    std::string opened(const std::string& path) const
    {
        std::string in;
        if (const int32_t handle = movie(path.c_str())) {
            in += "qlmMovieFromFile2 ";
            release(handle);
        }
        double seconds = 0, frames = 0;
        int32_t width = 0, height = 0;
        char text[64] = {};
        if (info(path.c_str(), &seconds, &frames, &width, &height, text))
            in += "qlmGetAVIInfo ";
        int32_t radix = 0, interval = 0;
        if (timecode(path.c_str(), &radix, &interval, text))
            in += "qlmGetTimecodeInfo ";
        return in;
    }
};

// The ".qlvideo" reader and source filter, and the graph's door to the filter.
std::string qlVideoOpened(const std::string& path)
{
    std::string in;
    const std::u16string wide = ql::utf8ToUtf16(path);
    if (cqlVideoFileReader1(wide).Open())
        in += "Open ";
    if (cqlVideoFileReader1(wide).OpenHeaders())
        in += "OpenHeaders ";
    HRESULT hr = E_FAIL;
    auto filter = ComPtr<cqlVideoSourceFilter>::adopt(new cqlVideoSourceFilter(wide.c_str(), &hr));
    if (SUCCEEDED(hr))
        in += "source filter ";
    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
    if (IEnumPins* pins = AddqlVideoSource(wide.c_str(), graph.get())) {
        in += "AddqlVideoSource ";
        pins->Release();
    }
    return in;
}

TEST(HeaderTimes, QlVideoBeyondTheTimeRangeIsRefusedEverywhere)
{
    movietest::TempDir dir;
    const Doors doors;
    struct Case {
        const char* what;
        qltest::QlvFixture file;
    };
    Case cases[] = {
        // Holds frame 0 alone, as a copy cut short would, but claims 2^60 frames of 1/30 s.
        {"2^60 frames", rgb32Recording(int64_t{1} << 60, 333'333)},
        // Whole, but each of its 6 frames lasts 2^62 ticks.
        {"frames of 2^62 ticks", rgb32Recording(6, int64_t{1} << 62)},
        {"just past the range", rgb32Recording(3, (int64_t{1} << 62) / 3 + 1)},
    };
    cases[0].file.fileSize = 65'728;
    for (const Case& c : cases) {
        const std::string path = dir.file("hostile.qlvideo");
        ASSERT_TRUE(c.file.writeTo(path)) << c.what;
        EXPECT_EQ(qlVideoOpened(path), "") << c.what;
        EXPECT_EQ(doors.opened(path), "") << c.what;
    }
}

// A recording cut short after its third frame, whose header gives 2^40 frames: its times fit, so
// every door opens it with that length, and only the frames that are not there fail.
TEST(HeaderTimes, QlVideoCutShortOpensEverywhere)
{
    movietest::TempDir dir;
    const Doors doors;
    qltest::QlvFixture f = rgb32Recording(int64_t{1} << 40, 333'333);
    f.fileSize = 0x10000 + 3 * 192;
    const std::string path = dir.file("cut.qlvideo");
    ASSERT_TRUE(f.writeTo(path));
    EXPECT_EQ(qlVideoOpened(path), "Open OpenHeaders source filter AddqlVideoSource ");
    EXPECT_EQ(doors.opened(path), "qlmMovieFromFile2 qlmGetAVIInfo qlmGetTimecodeInfo ");

    double seconds = 0, frames = 0;
    ASSERT_EQ(doors.info(path.c_str(), &seconds, &frames, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(frames, double(int64_t{1} << 40));
    EXPECT_NEAR(seconds, double(int64_t{1} << 40) * 0.0333333, 1e-3);
    const int32_t movie = doors.movie(path.c_str());
    ASSERT_NE(movie, 0);
    EXPECT_EQ(doors.frameCount(movie), INT32_MAX) << "the count as far as 32 bits reach";
    EXPECT_EQ(doors.seek(movie, 2), 1);
    EXPECT_EQ(doors.seek(movie, 3), 0);
    EXPECT_EQ(doors.seek(movie, INT32_MAX - 1), 0);
    EXPECT_EQ(doors.seek(movie, 1), 1);
    doors.release(movie);
}

// The same for the other kinds whose headers give times: an MV set lasting 10^15 seconds, and an
// Andor TIFF whose rate gives each of its three pages 4 x 10^11 seconds. The MV movie takes only
// the frame count from its information file and opens the pictures; every reader of the set's
// times refuses it.
TEST(HeaderTimes, MvAndAndorTiffBeyondTheTimeRangeAreRefusedEverywhere)
{
    movietest::TempDir dir;
    const Doors doors;
    const std::string base = dir.file("long");
    ASSERT_TRUE(qltest::writeTextFile(base + ".mv", qltest::mvVersion3Text(8, 4, 3, "1e15", false, 0, 30, "00:00:00:00")));
    ASSERT_TRUE(qltest::writeMvPictures(base, 0, 3));
    EXPECT_FALSE(cMVHeaderFile(ql::utf8ToUtf16(base + ".mv")).Read());
    auto mvSource = ql::makeObject<cMVSourceFilter>();
    EXPECT_TRUE(FAILED(mvSource->Load(ql::utf8ToUtf16(base + ".mv").c_str(), nullptr)));
    EXPECT_EQ(doors.opened(base + ".mv"), "qlmMovieFromFile2 ");

    qltest::TiffSpec slow;
    slow.description = "[Frame Rate]\r\nAverage=2.5e-12\r\n";
    const std::string tif = dir.file("slow.tif");
    ASSERT_TRUE(qltest::writeTiff(tif, qltest::tiffBytes(slow)));
    HRESULT hr = S_OK;
    auto andor = ComPtr<cAndorTIFFSourceFilter>::adopt(new cAndorTIFFSourceFilter(ql::utf8ToUtf16(tif).c_str(), &hr));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(doors.opened(tif), "");

    // At rates that fit, both open everywhere.
    ASSERT_TRUE(qltest::writeTextFile(base + ".mv", qltest::mvVersion3Text(8, 4, 3, "1e6", false, 0, 30, "00:00:00:00")));
    EXPECT_EQ(doors.opened(base + ".mv"), "qlmMovieFromFile2 qlmGetAVIInfo qlmGetTimecodeInfo ");
    slow.description = "[Frame Rate]\r\nAverage=1e-3\r\n";
    ASSERT_TRUE(qltest::writeTiff(tif, qltest::tiffBytes(slow)));
    EXPECT_EQ(doors.opened(tif), "qlmMovieFromFile2 qlmGetAVIInfo qlmGetTimecodeInfo ");
}

// The source filter gives each frame a whole number of 100 ns ticks: a rate whose frames would
// last less than one is refused by every door, the source filter's included, and one of exactly
// one tick opens everywhere.
TEST(HeaderTimes, AndorTiffFramesShorterThanATickAreRefusedEverywhere)
{
    movietest::TempDir dir;
    const Doors doors;
    const std::string everywhere = "source filter qlmMovieFromFile2 qlmGetAVIInfo qlmGetTimecodeInfo ";
    const struct {
        const char* rate;
        std::string opened;
    } cases[] = {
        {"2e7", ""}, {"10000001", ""}, {"1e300", ""}, {"0", ""}, {"-25", ""},
        {"1e7", everywhere}, {"9999999.5", everywhere}, {"25", everywhere},
    };
    const std::string tif = dir.file("fast.tif");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        qltest::TiffSpec picture;
        picture.description = std::string("[Frame Rate]\r\nAverage=") + c.rate + "\r\n";
        ASSERT_TRUE(qltest::writeTiff(tif, qltest::tiffBytes(picture)));
        HRESULT hr = E_FAIL;
        auto filter = ComPtr<cAndorTIFFSourceFilter>::adopt(new cAndorTIFFSourceFilter(ql::utf8ToUtf16(tif).c_str(), &hr));
        EXPECT_EQ((SUCCEEDED(hr) ? std::string("source filter ") : std::string()) + doors.opened(tif), c.opened);
    }
}

} // namespace
