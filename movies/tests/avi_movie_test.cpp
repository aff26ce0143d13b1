// AVI and ".qlvideo" movies through the exports loaded with dlopen: fixtures written by the
// ffmpeg tool (real codecs) and by the suite's ".qlvideo" writer, each frame numbered in its
// pixels; lossless codecs are compared with ffmpeg's own decode pixel for pixel.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <numeric>
#include <random>

#include "movies/metadata_reader.h"
#include "movies/qlmovies.h"
#include "movies/tests/movie_test_util.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/qlvideo_recording.h"
#include "testsupport/require_tool.h"
#include "testsupport/file_bytes.h"
#include "testsupport/mv_fixture.h"

namespace {

using movietest::exportOf;

using PathFn = int32_t (*)(const char*);
using HandleFn = int32_t (*)(int32_t);
using HandleIntFn = int32_t (*)(int32_t, int32_t);
using DibPtr2Fn = int32_t (*)(int32_t, int32_t, BITMAPINFOHEADER**, BYTE**);
using SaveFn = int32_t (*)(int32_t, const char*);
using AviInfoFn = int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*);
using TimecodeInfoFn = int32_t (*)(const char*, int32_t*, int32_t*, char*);

// Opens AVI, ".qlvideo" and MV-set movies through entry points looked up with exportOf, seeks them
// and checks what each stream delivers. Every fixture frame carries its own number in its pixels,
// which frameNumber reads back. topDownFrame turns the delivered DIB into top-down B G R A rows,
// which are compared with ffmpeg's decode: exactly for lossless codecs, or by a 30 dB PSNR floor
// otherwise. ToolTest wraps each test: it needs ffmpeg, arms a 60-second alarm, and brackets the
// test with qlmInitialize and qlmUninitialize. Exports holds the handle-based entry points,
// resolved whenever a test's fixture is built.
struct Exports {
    PathFn fromFile = exportOf<PathFn>("qlmMovieFromFile2");
    HandleFn release = exportOf<HandleFn>("qlmRelease2");
    HandleFn streamCount = exportOf<HandleFn>("qlmGetStreamCount2");
    HandleFn frameCount = exportOf<HandleFn>("qlmGetFrameCount2");
    HandleIntFn seek = exportOf<HandleIntFn>("qlmSeek2");
    HandleIntFn width = exportOf<HandleIntFn>("qlmGetWidth2");
    HandleIntFn height = exportOf<HandleIntFn>("qlmGetHeight2");
    DibPtr2Fn dibPtr = exportOf<DibPtr2Fn>("qlmGetDibPtr2");
    AviInfoFn aviInfo = exportOf<AviInfoFn>("qlmGetAVIInfo");
    TimecodeInfoFn timecodeInfo = exportOf<TimecodeInfoFn>("qlmGetTimecodeInfo");
};

// The stream's current frame as top-down B G R A rows.
std::vector<uint8_t> topDownFrame(const Exports& q, int32_t movie, int stream)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    // An empty result stands for both a failed call and a picture that is not 32-bit; sameColours
    // treats empty as a mismatch, so neither can pass a comparison.
    if (!q.dibPtr(movie, stream, &header, &bits) || header->biBitCount != 32)
        return {};
    // At 32 bits a row is already a multiple of 4 bytes, so width * 4 is the DIB's own stride and
    // no padding has to be skipped.
    const size_t w = size_t(header->biWidth), rows = size_t(std::abs(header->biHeight)), stride = w * 4;
    std::vector<uint8_t> out(stride * rows);
    for (size_t y = 0; y < rows; ++y) {
        // A positive biHeight marks a bottom-up DIB, so output row y comes from the mirrored row:
        // with 48 rows, output row 0 reads stored row 47. A negative height is already top-down
        // and is copied row for row.
        const size_t from = header->biHeight > 0 ? rows - 1 - y : y;
        std::memcpy(&out[y * stride], bits + from * stride, stride);
    }
    return out;
}

int frameNumber(const Exports& q, int32_t movie, int stream)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    // Gives -1 when no picture is available; the tests always expect a frame number of 0 or more,
    // so -1 reports as a failure.
    if (!q.dibPtr(movie, stream, &header, &bits))
        return -1;
    // Passes 4 bytes per pixel and a stride of width * 4, plus whether the rows are stored
    // bottom-up, so the number is read the same way whatever the orientation.
    return qltest::readFrameNumber(bits, header->biWidth, std::abs(header->biHeight), 4, header->biWidth * 4,
                                   header->biHeight > 0);
}

// B, G and R of two B G R A pictures are equal (the fourth byte is not compared).
bool sameColours(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Unequal sizes and an empty picture both fail, so a stream that delivered nothing never
    // matches a reference.
    if (a.size() != b.size() || a.empty())
        return false;
    for (size_t i = 0; i < a.size(); i += 4)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2])
            return false;
    return true;
}

// A graph that never settles would hang the test run: end the process with a message instead.
void onHang(int)
{
    // Only write and _exit are used, because the handler runs on SIGALRM. The length leaves out
    // the terminating NUL.
    static const char message[] = "\nmovie test hung (a filter graph never settled)\n";
    ::write(2, message, sizeof message - 1);
    ::_exit(3);
}

class ToolTest : public ::testing::Test {
protected:
    // Order matters: the tool check comes first, the alarm is armed before anything that could
    // hang, and the library is initialized last.
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        ::signal(SIGALRM, onHang);
        ::alarm(60);
        exportOf<int32_t (*)()>("qlmInitialize")();
    }
    // The alarm is cancelled only after uninitializing, so a hang during shutdown is still ended
    // by onHang.
    void TearDown() override
    {
        exportOf<int32_t (*)()>("qlmUninitialize")();
        ::alarm(0);
    }
    // Folder holding each test's fixture files.
    movietest::TempDir m_dir;
    // Built with the fixture, before SetUp runs, so the lookups do not depend on initialization.
    Exports q;
};

// One AVI codec case: the fixture to write, whether its pictures must equal ffmpeg's decode
// exactly, and how many video streams the movie must report.
struct AviCase {
    const char* name;
    qltest::FixtureSpec avi;
    bool lossless;
    int streams;
};

// Nine frames make last = 8 and last / 2 = 4 in the seek tests. Width, height and rate keep
// FixtureSpec's defaults, which the other tests use as 64 by 48.
qltest::FixtureSpec fixture(const char* codec, const char* pixFmt, std::vector<std::string> extra = {}, bool pcm = false)
{
    qltest::FixtureSpec s;
    s.codec = codec;
    s.pixFmt = pixFmt;
    s.frames = 9;
    s.extraArgs = std::move(extra);
    s.withPcm = pcm;
    return s;
}

// DV at this rate takes a 720 by 480 picture in 4:1:1; five frames keep the larger fixture short.
qltest::FixtureSpec dvFixture()
{
    qltest::FixtureSpec s = fixture("dvvideo", "yuv411p");
    s.width = 720;
    s.height = 480;
    s.frames = 5;
    return s;
}

// Lets gtest print a failing case by its name instead of by its raw bytes.
void PrintTo(const AviCase& c, std::ostream* os) { *os << c.name; }

// Raw RGB, palette and Huffyuv cases are lossless and compared pixel for pixel. UYVY, MJPEG and DV
// only need their frame numbers to be right. The extra "-map 0:v" adds one more video stream, and
// the PCM case adds a sound track that must not count as a stream.
const AviCase kAviCases[] = {
    {"RawBgr24", fixture("rawvideo", "bgr24"), true, 1},
    {"RawRgb32", fixture("rawvideo", "bgra"), true, 1},
    {"Palette8", fixture("rawvideo", "pal8"), true, 1},
    {"Uyvy", fixture("rawvideo", "uyvy422", {"-tag:v", "UYVY"}), false, 1},
    {"Mjpeg", fixture("mjpeg", "yuvj422p", {"-q:v", "2"}), false, 1},
    {"Dv", dvFixture(), false, 1},
    {"Huffyuv", fixture("huffyuv", "rgb24"), true, 1},
    {"TwoVideoStreams", fixture("rawvideo", "bgr24", {"-map", "0:v"}), true, 2},
    {"WithPcmTrack", fixture("rawvideo", "bgr24", {}, true), true, 1},
};

// Each kAviCases entry runs every TEST_P below on a fresh ToolTest.
class AviMovieTest : public ToolTest, public ::testing::WithParamInterface<AviCase> {};

TEST_P(AviMovieTest, SeeksGiveTheNumberedFrames)
{
    const AviCase& c = GetParam();
    const std::string path = m_dir.file("movie.avi");
    // The fixture is written anew for each case in the test's own temporary folder.
    const qltest::ToolResult made = qltest::writeFixtureAvi(path, c.avi);
    ASSERT_TRUE(made.ok()) << made.err;

    const int32_t movie = q.fromFile(path.c_str());
    ASSERT_NE(movie, 0);
    ASSERT_EQ(q.streamCount(movie), c.streams);
    EXPECT_EQ(q.frameCount(movie), c.avi.frames);
    for (int stream = 0; stream < c.streams; ++stream) {
        EXPECT_EQ(q.width(movie, stream), c.avi.width);
        // The sign of the height gives the row order, so only its magnitude is checked.
        EXPECT_EQ(std::abs(q.height(movie, stream)), c.avi.height);
    }
    const int last = c.avi.frames - 1;
    std::vector<std::vector<uint8_t>> references;
    // References are made only for lossless cases, because only those are compared exactly.
    if (c.lossless) {
        auto decoded = qltest::ffmpegDecodeFramesBgra(path, c.avi.width, c.avi.height);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->size(), size_t(c.avi.frames));
        references = std::move(*decoded);
    }
    // Repeats too: the frame already held is cued and copied again, over whatever the caller did
    // to the buffer.
    for (int n : {0, 0, last / 2, last, last, last / 2, 0}) {
        // Before each seek the current buffer is overwritten with 0x5A. A seek that did not copy
        // the frame again would leave that pattern, and both the frame number and the colours
        // would then fail.
        BITMAPINFOHEADER* header = nullptr;
        BYTE* bits = nullptr;
        if (q.dibPtr(movie, 0, &header, &bits))
            std::memset(bits, 0x5A, size_t(header->biWidth) * 4 * size_t(std::abs(header->biHeight)));
        // For nine frames the sequence is 0, 0, 4, 8, 8, 4, 0: repeats, forward jumps, the last
        // frame, and backward jumps.
        ASSERT_EQ(q.seek(movie, n), 1) << n;
        for (int stream = 0; stream < c.streams; ++stream) {
            EXPECT_EQ(frameNumber(q, movie, stream), n) << "stream " << stream;
            if (c.lossless) {
                EXPECT_TRUE(sameColours(topDownFrame(q, movie, stream), references[size_t(n)]))
                    << "frame " << n << " stream " << stream;
            }
        }
    }
    // One past the last frame and -1 are both out of range, and each answers 0.
    EXPECT_EQ(q.seek(movie, c.avi.frames), 0);
    EXPECT_EQ(q.seek(movie, -1), 0);
    EXPECT_EQ(frameNumber(q, movie, 0), 0) << "a failed seek keeps the frame";
    // A good seek still works after the two refused ones.
    ASSERT_EQ(q.seek(movie, 0), 1);
    EXPECT_EQ(frameNumber(q, movie, 0), 0);
    // A stream index equal to the stream count is out of range, and its width reads as 0.
    EXPECT_EQ(q.width(movie, c.streams), 0);
    EXPECT_EQ(q.release(movie), 1);

    double seconds = 0, frames = 0;
    int32_t width = 0, height = 0, radix = 0, interval = 0;
    // text starts as "x", so the empty string that is expected shows that aviInfo wrote to it.
    char text[16] = "x", text2[64] = {};
    ASSERT_EQ(q.aviInfo(path.c_str(), &seconds, &frames, &width, &height, text), 1);
    EXPECT_EQ(frames, c.avi.frames);
    // The fixtures run at 30000/1001 frames per second, so nine frames last 9 * 1001 / 30000 =
    // 0.3003 s.
    EXPECT_NEAR(seconds, c.avi.frames * 1001 / 30000.0, 1e-3);
    EXPECT_EQ(width, c.avi.width);
    EXPECT_EQ(std::abs(height), c.avi.height);
    EXPECT_STREQ(text, "") << "no DV time code";
    // Called with the same file after release, so the information exports work from the path
    // alone, without an open movie.
    ASSERT_EQ(q.timecodeInfo(path.c_str(), &radix, &interval, text2), 1);
    EXPECT_EQ(radix, 30) << "29.97 frames per second";
    EXPECT_EQ(interval, 1);
}

// Test names come from AviCase::name, for example
// Codecs/AviMovieTest.SeeksGiveTheNumberedFrames/Mjpeg.
INSTANTIATE_TEST_SUITE_P(Codecs, AviMovieTest, ::testing::ValuesIn(kAviCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Recordings of other programs: lossy or 4:2:x pictures within 30 dB of the tool's own decode,
// their edge columns too (widths that are no multiple of 16 once lost them).
class OutsideAviTest : public ToolTest, public ::testing::WithParamInterface<qltest::OutsideAvi> {};

TEST_P(OutsideAviTest, SeeksMatchTheToolsDecodeToTheEdges)
{
    // The cases and their fixtures come from qltest::outsideAvis.
    const qltest::FixtureSpec& fixture = GetParam().fixture;
    const std::string path = m_dir.file("outside.avi");
    const qltest::ToolResult made = qltest::writeFixtureAvi(path, fixture);
    ASSERT_TRUE(made.ok()) << made.err;
    // ffmpeg's decode of every frame is the reference, made before the movie is opened.
    const auto decoded = qltest::ffmpegDecodeFramesBgra(path, fixture.width, fixture.height);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), size_t(fixture.frames));

    const int32_t movie = q.fromFile(path.c_str());
    ASSERT_NE(movie, 0);
    ASSERT_EQ(q.streamCount(movie), 1) << "the sound is no picture stream";
    EXPECT_EQ(q.frameCount(movie), fixture.frames);
    EXPECT_EQ(q.width(movie, 0), fixture.width);
    const int last = fixture.frames - 1;
    // The last frame is read first, so the first seek is a jump ahead of the start and not a step.
    for (int n : {last, 0, last / 2}) {
        ASSERT_EQ(q.seek(movie, n), 1) << n;
        EXPECT_EQ(frameNumber(q, movie, 0), n);
        const std::vector<uint8_t> ours = topDownFrame(q, movie, 0);
        // Sizes are checked before the PSNR, so it never reads past the shorter picture.
        ASSERT_EQ(ours.size(), (*decoded)[size_t(n)].size());
        // psnrBgraWithEdges also covers the edge columns, so damage confined to the right border
        // still fails the 30 dB floor.
        EXPECT_GE(qltest::psnrBgraWithEdges(ours.data(), (*decoded)[size_t(n)].data(), fixture.width, fixture.height),
                  30.0)
            << "frame " << n;
    }
    EXPECT_EQ(q.release(movie), 1);
}

INSTANTIATE_TEST_SUITE_P(Recordings, OutsideAviTest, ::testing::ValuesIn(qltest::outsideAvis()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ToolTest, AviCapitalsAndVersionOneFace)
{
    // The upper-case name and extension must open like a lower-case ".avi".
    const std::string path = m_dir.file("UPPER.AVI");
    ASSERT_TRUE(qltest::writeFixtureAvi(path, fixture("rawvideo", "bgr24")).ok());
    // The entry points without a stream argument, which act on the first stream.
    const auto fromFile1 = exportOf<PathFn>("qlmMovieFromFile");
    const int32_t movie = fromFile1(path.c_str());
    ASSERT_NE(movie, 0);
    EXPECT_EQ(exportOf<HandleFn>("qlmGetFrameCount")(movie), 9);
    // 64 is FixtureSpec's default width.
    EXPECT_EQ(exportOf<HandleFn>("qlmGetWidth")(movie), 64);
    EXPECT_GT(exportOf<HandleFn>("qlmGetHeight")(movie), 0) << "bottom-up, as 32-bit RGB is delivered";
    ASSERT_EQ(exportOf<HandleIntFn>("qlmSeek")(movie, 4), 1);

    // The saved frame shows upright in a standard reader: ffmpeg's BMP decode equals its AVI decode.
    const std::string bmp = m_dir.file("frame4.bmp");
    // Saves the frame cued by the seek to 4.
    ASSERT_EQ(exportOf<SaveFn>("qlmSaveAsDIB")(movie, bmp.c_str()), 1);
    // A path whose folder does not exist cannot be written, and the save answers 0.
    EXPECT_EQ(exportOf<SaveFn>("qlmSaveAsDIB")(movie, m_dir.file("no/folder.bmp").c_str()), 0);
    EXPECT_EQ(exportOf<HandleFn>("qlmRelease")(movie), 1);
    // Frame 0 of the BMP against frame 4 of the AVI, both decoded by ffmpeg at 64 by 48, so a
    // flipped or shifted save would differ.
    const auto fromBmp = qltest::ffmpegDecodeFrameBgra(bmp, 0, 64, 48);
    const auto fromAvi = qltest::ffmpegDecodeFrameBgra(path, 4, 64, 48);
    ASSERT_TRUE(fromBmp && fromAvi);
    EXPECT_TRUE(sameColours(*fromBmp, *fromAvi));
}

// Movies that are not read through the Andor TIFF source answer so on their level mapping face.
TEST_F(ToolTest, AviAndQlVideoMoviesAreNoAndorTIFF)
{
    const std::string avi = m_dir.file("plain.avi");
    ASSERT_TRUE(qltest::writeFixtureAvi(avi, fixture("rawvideo", "bgr24")).ok());
    const std::string recording = m_dir.file("rec.qlvideo");
    movietest::Recording r;
    r.capacity = 2;
    r.after = 2;
    // A two-frame recording is enough to open and seek it.
    ASSERT_TRUE(movietest::writeRecording(recording, r));
    for (const std::string& path : {avi, recording}) {
        // innermostOf strips any wrappers added at open, so the cast below reaches the movie that
        // reads the file.
        IqlMovie2* movie = movietest::innermostOf(MovieFromFile2(path.c_str()));
        ASSERT_NE(movie, nullptr) << path;
        auto* andor = dynamic_cast<iAndorTIFF*>(movie);
        ASSERT_NE(andor, nullptr) << path;
        EXPECT_FALSE(andor->IsAndorTIFF()) << path;
        // A level mapping is refused on these movies, and the next line shows that the refusal
        // does not stop seeking.
        EXPECT_FALSE(andor->SetLevelMapping(0, 100, 0, 255)) << path;
        EXPECT_TRUE(movie->Seek(1)) << path;
        movie->Release();
    }
}

TEST_F(ToolTest, MoreThanSixteenVideoStreamsKeepTheFirstSixteen)
{
    std::vector<std::string> maps;
    // Sixteen extra "-map 0:v" pairs make more than sixteen video streams in the file.
    for (int i = 0; i < 16; ++i)
        maps.insert(maps.end(), {"-map", "0:v"});
    const std::string path = m_dir.file("many.avi");
    qltest::FixtureSpec many = fixture("rawvideo", "bgr24", maps);
    // Three frames are enough; the point is the stream count.
    many.frames = 3;
    const qltest::ToolResult made = qltest::writeFixtureAvi(path, many);
    ASSERT_TRUE(made.ok()) << made.err;
    const int32_t movie = q.fromFile(path.c_str());
    ASSERT_NE(movie, 0);
    EXPECT_EQ(q.streamCount(movie), 16);
    ASSERT_EQ(q.seek(movie, 2), 1);
    // Stream 15, the last one kept, shows the same frame as the others after the seek.
    EXPECT_EQ(frameNumber(q, movie, 15), 2);
    q.release(movie);
}

TEST_F(ToolTest, DamagedAndForeignFilesDoNotOpen)
{
    const std::string text = m_dir.file("text.avi");
    // Text that starts with "RIFF" but is no AVI.
    std::ofstream(text) << "RIFF but not really an AVI file";
    EXPECT_EQ(q.fromFile(text.c_str()), 0);
    // Every output pointer is null here; a file that is refused gives 0.
    EXPECT_EQ(q.aviInfo(text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    const std::string path = m_dir.file("cut.avi");
    ASSERT_TRUE(qltest::writeFixtureAvi(path, fixture("rawvideo", "bgr24")).ok());
    // The valid fixture is cut to 300 bytes, so its header may be readable while its data is gone.
    std::filesystem::resize_file(path, 300);
    EXPECT_EQ(q.fromFile(path.c_str()), 0);
    EXPECT_EQ(q.fromFile(m_dir.file("missing.avi").c_str()), 0);
    EXPECT_EQ(q.fromFile(m_dir.file("x.tif").c_str()), 0) << "missing file";
}

// A DV AVI whose subcode carries a time code: made as a raw DV stream by ffmpeg's DV muxer (which
// writes the time-code packs) and copied into an AVI.
std::string dvWithTimeCode(const movietest::TempDir& dir, const char* timecode)
{
    // Both files share the test's temporary folder; the AVI path is returned only if both ffmpeg
    // runs succeeded.
    const std::string dv = dir.file("tc.dv"), avi = dir.file("tc.avi");
    // Three frames of ffmpeg's test picture at 720 by 480 and 30000/1001 frames per second,
    // encoded as DV with the given start time code.
    const auto a = qltest::runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001",
                                    "-frames:v", "3", "-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-timecode", timecode, "-f", "dv", dv});
    // A stream copy that only changes the container, so the DV subcode with its time code is kept.
    const auto b = qltest::runTool({"ffmpeg", "-v", "error", "-y", "-i", dv, "-c", "copy", avi});
    // The empty string signals failure, which the caller asserts against.
    return a.ok() && b.ok() ? avi : std::string();
}

TEST_F(ToolTest, DvTimeCodeIsVotedFromTheFirstFrame)
{
    const std::string path = dvWithTimeCode(m_dir, "01:02:03:04");
    ASSERT_FALSE(path.empty());
    // Outvote nothing but make the packs disagree: the first 5 time-code packs of the file (all in
    // frame 0) get another value; the 7 left in frame 0 still win.
    std::string bytes = qltest::fileBytes(path);
    // Five bytes searched for in the file; the first five matches have their third byte replaced.
    const std::string pack("\x13\x04\x83\x82\xC1", 5);
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        // Each search starts after the previous match, and the assert makes sure that all five
        // were found.
        at = bytes.find(pack, at);
        ASSERT_NE(at, std::string::npos);
        bytes[at + 2] = char(0x85); // 05 seconds
        at += 5;
    }
    // The changed bytes replace the whole file, in binary mode so that no byte is translated.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));

    char text[16] = {};
    // Only the time-code text is asked for; every other output pointer is null.
    ASSERT_EQ(q.aviInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, text), 1);
    EXPECT_STREQ(text, "01:02:03:04");
    int32_t radix = 0, interval = 0;
    char text2[64] = {};
    ASSERT_EQ(q.timecodeInfo(path.c_str(), &radix, &interval, text2), 1);
    EXPECT_EQ(radix, 30);
    EXPECT_STREQ(text2, "01:02:03:04");

    IqlMovie2* movie = MovieFromFile2(path.c_str());
    ASSERT_NE(movie, nullptr);
    auto* meta = dynamic_cast<iMovieMetadataReader2*>(movie);
    ASSERT_NE(meta, nullptr);
    // GetTimecode fills a caller buffer of UTF-16 units; 64 is ample for "hh:mm:ss:ff".
    char16_t tc[64];
    meta->GetTimecode(tc);
    EXPECT_EQ(std::u16string(tc), u"01:02:03:04");
    EXPECT_EQ(meta->GetTimecodeRadix(), 30);
    EXPECT_EQ(meta->GetTimecodeInterval(), 1);
    EXPECT_EQ(meta->GetFrameCount(), 3);
    // The duration counts 100-nanosecond units: 333,667 per frame at 30000/1001 per second, so 3
    // frames are 1,001,001, with 2 units of rounding allowed.
    EXPECT_NEAR(double(meta->GetDuration()), 3 * 333'667.0, 2);
    movie->Release();
}

// ---- ".qlvideo" recordings from the writer.

class QlVideoMovieTest : public ToolTest {};

TEST_F(QlVideoMovieTest, ThreeTracksInTrackOrder)
{
    movietest::Recording r;
    // Tracks are given as bits per pixel, width and height; a negative height stores the rows
    // top-down.
    r.tracks = {{24, 64, 48}, {8, 96, 16}, {32, 80, -24}};
    r.capacity = 10;
    r.after = 10;
    const std::string path = m_dir.file("three.qlvideo");
    ASSERT_TRUE(movietest::writeRecording(path, r));

    const int32_t movie = q.fromFile(path.c_str());
    ASSERT_NE(movie, 0);
    ASSERT_EQ(q.streamCount(movie), 3);
    EXPECT_EQ(q.frameCount(movie), 10);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(q.width(movie, s), r.tracks[size_t(s)].width) << s;
        // Only the magnitude is compared, because the reported sign depends on the row order.
        EXPECT_EQ(std::abs(q.height(movie, s)), std::abs(r.tracks[size_t(s)].height)) << s;
    }
    // Every seek must move all three tracks to the same frame, including the jump back to 0.
    for (int n : {0, 5, 9, 0}) {
        ASSERT_EQ(q.seek(movie, n), 1);
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(frameNumber(q, movie, s), n) << "stream " << s;
    }
    q.release(movie);

    double seconds = 0, frames = 0;
    int32_t width = 0, height = 0;
    // aviInfo accepts a null text pointer when no time code is wanted.
    ASSERT_EQ(q.aviInfo(path.c_str(), &seconds, &frames, &width, &height, nullptr), 1);
    EXPECT_EQ(frames, 10);
    // Ten frames at 333,667 units of 100 ns each make 0.333667 s.
    EXPECT_DOUBLE_EQ(seconds, 10 * 333'667 * 1e-7);
    // The width reported is that of the first track, 64.
    EXPECT_EQ(width, 64);
}

TEST_F(QlVideoMovieTest, RingAndTriggerGiveFramesInRecordingOrder)
{
    movietest::Recording r;
    r.tracks = {{24, 64, -8}};
    r.ring = 5;
    // Twelve frames before the trigger into a five-slot ring overwrite the oldest seven, so the
    // stored frame order differs from the slot order.
    r.before = 12; // the ring wraps
    r.capacity = 6;
    r.after = 6;
    const std::string path = m_dir.file("ring.qlvideo");
    ASSERT_TRUE(movietest::writeRecording(path, r));
    // expectedNumbers gives the frame number that each movie frame must show, in recording order.
    const std::vector<int> expected = r.expectedNumbers();

    const int32_t movie = q.fromFile(path.c_str());
    ASSERT_NE(movie, 0);
    ASSERT_EQ(q.frameCount(movie), int(expected.size()));
    // Indexes 4 and 5 fall on either side of the end of the five-slot ring; the last index and 2
    // add a jump to the end and one back.
    for (int n : {0, 4, 5, int(expected.size()) - 1, 2}) {
        ASSERT_EQ(q.seek(movie, n), 1);
        EXPECT_EQ(frameNumber(q, movie, 0), expected[size_t(n)]) << "frame " << n;
    }
    q.release(movie);
}

TEST_F(QlVideoMovieTest, MetadataItemsSetRadixAndInterval)
{
    movietest::Recording r;
    r.capacity = 3;
    r.after = 3;
    // Integer metadata items stored in the recording; their names are how the reader finds them.
    r.intItems = {{"TCRadix", 25}, {"TCInterval", 2}};
    const std::string path = m_dir.file("meta.qlvideo");
    ASSERT_TRUE(movietest::writeRecording(path, r));
    IqlMovie2* movie = MovieFromFile2(path.c_str());
    ASSERT_NE(movie, nullptr);
    auto* meta = dynamic_cast<iMovieMetadataReader2*>(movie);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->GetTimecodeRadix(), 25);
    EXPECT_EQ(meta->GetTimecodeInterval(), 2);
    EXPECT_EQ(meta->GetFrameCount(), 3);
    char16_t tc[64];
    meta->GetTimecode(tc);
    // A recording without a start time code gives an empty string, not a made-up value.
    EXPECT_EQ(std::u16string(tc), u"") << "the recording holds no start time code";
    movie->Release();
}

// The information export refuses the recordings the movie does not open, and answers the one
// it opens.
TEST_F(QlVideoMovieTest, InfoRefusesWhatOpenRefuses)
{
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        int64_t frames;
    };
    // Only "good" has a width of 64, a height of -48 and 3 frames; the others change one field
    // each: the largest width, a negative width, no rows, a positive height of 40000, and no
    // frames.
    const Case cases[] = {{"good", 64, -48, 3},     {"widest", INT32_MAX, -48, 3}, {"negative width", -64, -48, 3},
                          {"no rows", 64, 0, 3},    {"too tall", 64, 40000, 3},    {"no frames", 64, -48, 0}};
    for (const Case& c : cases) {
        qltest::QlvFixture f;
        f.frameCount = c.frames;
        qltest::QlvTrack& t = f.tracks.front();
        t.width = c.width;
        t.height = c.height;
        t.bitsPerPixel = 24;
        // The picture size stays that of 64 by 48 at 24 bits in every case, so only the header
        // fields differ from case to case.
        t.bytes = 64 * 48 * 3;
        std::memcpy(t.subtype.data(), &MEDIASUBTYPE_RGB24, sizeof(GUID));
        const std::string path = m_dir.file(std::string(c.name) + ".qlvideo");
        ASSERT_TRUE(f.writeTo(path)) << c.name;
        // The movie is opened first; its outcome is what the information export must agree with.
        const int32_t movie = q.fromFile(path.c_str());
        int32_t width = 0, height = 0;
        const int32_t info = q.aviInfo(path.c_str(), nullptr, nullptr, &width, &height, nullptr);
        // aviInfo answers 1 exactly when the movie opened, so the two entry points refuse the same
        // files.
        EXPECT_EQ(info, movie != 0 ? 1 : 0) << c.name;
        EXPECT_EQ(movie != 0, c.width == 64 && c.height == -48 && c.frames == 3) << c.name;
        if (movie) {
            EXPECT_EQ(width, 64);
            // The stored height is -48, but the information export gives its magnitude.
            EXPECT_EQ(height, 48);
            q.release(movie);
        }
    }
}

// ---- Reading every frame: in order (each seek the next frame, which steps the cued graph) and
// then in random order with single steps after the jumps; each picture against a reference made
// apart from the movie library (the tool's decode, or the pictures as stored).

// What a stream must show for frame n; empty references skip the picture check.
struct ReadReference {
    std::vector<std::vector<std::vector<uint8_t>>> pictures; // [stream][frame], top-down B G R A
    bool exact = true;                                       // else within 30 dB
    // Picture size, used only by the PSNR check when exact is false.
    int width = 0, height = 0;
};

void readEveryFrame(const Exports& q, int32_t movie, int frames, const ReadReference& ref)
{
    // First every frame in order, each seek one step from the previous one.
    std::vector<int> order(static_cast<size_t>(frames), 0);
    std::iota(order.begin(), order.end(), 0);
    std::vector<int> shuffled = order;
    // The fixed seed makes the shuffled order, and so any failure, repeat from run to run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(50));
    for (int n : shuffled) {
        // Each jump is followed by a single step to n + 1, unless n is the last frame. With 3
        // frames and a shuffle of 2, 0, 1 the order is 0, 1, 2, 2, 0, 1, 1, 2.
        order.push_back(n);
        if (n + 1 < frames)
            order.push_back(n + 1);
    }
    int bad = 0;
    // Stops after the read in which the fifth mismatch is found, so a broken reader does not print
    // hundreds of failures.
    for (size_t i = 0; i < order.size() && bad < 5; ++i) {
        const int n = order[i];
        ASSERT_EQ(q.seek(movie, n), 1) << "frame " << n << " (read " << i << ")";
        // References are per stream; an empty list checks only that every seek succeeds.
        for (size_t s = 0; s < ref.pictures.size(); ++s) {
            const std::vector<uint8_t> ours = topDownFrame(q, movie, int(s));
            const std::vector<uint8_t>& want = ref.pictures[s][size_t(n)];
            // Exact references need equal B, G and R everywhere; otherwise the sizes must match
            // and the PSNR must reach 30 dB.
            const bool same = ref.exact ? sameColours(ours, want)
                                        : ours.size() == want.size() &&
                                              qltest::psnrBgraWithEdges(ours.data(), want.data(), ref.width,
                                                                        ref.height) >= 30.0;
            if (!same) {
                ++bad;
                ADD_FAILURE() << "frame " << n << " stream " << s << " (read " << i << ")";
            }
        }
    }
}

class ReadEveryFrameTest : public ToolTest {};

TEST_F(ReadEveryFrameTest, ToolMadeAvis)
{
    struct Case {
        const char* name;
        qltest::FixtureSpec fixture;
        bool exact;
    };
    // Small grey raw frames with a high rate string, so 300 frames stay cheap to write and read.
    qltest::FixtureSpec gray = fixture("rawvideo", "gray");
    gray.width = 32;
    gray.height = 24;
    gray.frames = 300;
    gray.rate = "100000";
    // MJPEG is lossy, so its 150 frames are compared within 30 dB.
    qltest::FixtureSpec mjpeg = fixture("mjpeg", "yuvj422p", {"-q:v", "2"});
    mjpeg.frames = 150;
    for (const Case& c : {Case{"gray raw", gray, true}, Case{"MJPEG", mjpeg, false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.file(std::string(c.name) + ".avi");
        const qltest::ToolResult made = qltest::writeFixtureAvi(path, c.fixture);
        ASSERT_TRUE(made.ok()) << made.err;
        auto decoded = qltest::ffmpegDecodeFramesBgra(path, c.fixture.width, c.fixture.height);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->size(), size_t(c.fixture.frames));
        const int32_t movie = q.fromFile(path.c_str());
        ASSERT_NE(movie, 0);
        ASSERT_EQ(q.frameCount(movie), c.fixture.frames);
        // One stream of references, moved in from ffmpeg's decode.
        readEveryFrame(q, movie, c.fixture.frames, {{std::move(*decoded)}, c.exact, c.fixture.width, c.fixture.height});
        q.release(movie);
    }
}

TEST_F(ReadEveryFrameTest, QlVideoTracks)
{
    // Two tracks step together: each frame must reach both renderers.
    movietest::Recording r;
    // An 8-bit track of 32 by 24 stored bottom-up, and a 24-bit track of 16 by 8 stored top-down.
    r.tracks = {{8, 32, 24}, {24, 16, -8}};
    r.capacity = 200;
    r.after = 200;
    const std::string path = m_dir.file("tracks.qlvideo");
    ASSERT_TRUE(movietest::writeRecording(path, r));
    ReadReference ref;
    for (const movietest::RecordingTrack& t : r.tracks) {
        const int rows = std::abs(t.height);
        // Stored rows are padded to 4 bytes: 32 pixels at 8 bits give 32 bytes, and 16 pixels at
        // 24 bits give (384 + 31) / 32 * 4 = 48.
        const size_t stride = (size_t(t.width) * size_t(t.bits) + 31) / 32 * 4;
        std::vector<std::vector<uint8_t>> pictures;
        for (int n = 0; n < r.after; ++n) {
            const std::vector<uint8_t> stored = movietest::trackPicture(t, n);
            std::vector<uint8_t> bgra(size_t(t.width) * size_t(rows) * 4);
            for (int y = 0; y < rows; ++y) {
                // A positive height stores the rows bottom-up, so output row y reads stored row
                // rows - 1 - y; a negative height is read in order.
                const uint8_t* row = &stored[size_t(t.height < 0 ? y : rows - 1 - y) * stride];
                for (int x = 0; x < t.width; ++x) {
                    const uint8_t* p = row + size_t(x) * size_t(t.bits / 8);
                    uint8_t* out = &bgra[(size_t(y) * size_t(t.width) + size_t(x)) * 4];
                    out[0] = p[0];
                    // An 8-bit track is expected as grey, its one byte in B, G and R; a 24-bit
                    // pixel gives its three bytes as B, G and R. The fourth byte stays 0 and is
                    // never compared.
                    out[1] = t.bits == 8 ? p[0] : p[1];
                    out[2] = t.bits == 8 ? p[0] : p[2];
                }
            }
            pictures.push_back(std::move(bgra));
        }
        ref.pictures.push_back(std::move(pictures));
    }
    const int32_t movie = q.fromFile(path.c_str());
    ASSERT_NE(movie, 0);
    ASSERT_EQ(q.streamCount(movie), 2);
    // The reference was built from the stored pictures, apart from the movie library.
    readEveryFrame(q, movie, r.after, ref);
    q.release(movie);
}

TEST_F(ReadEveryFrameTest, MvSet)
{
    qltest::MvSet set;
    set.frames = 200;
    set.picture.width = 16;
    set.picture.height = 8;
    const std::string base = m_dir.file("set");
    ASSERT_TRUE(qltest::writeMvSet(base, set));
    // The reference is ffmpeg's decode of the set's numbered BMP files, read as an image sequence.
    auto decoded = qltest::ffmpegDecodeFramesBgra(base + "%05d.bmp", set.picture.width, set.picture.height);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), size_t(set.frames));
    // The same set opened through its ".mv" header.
    const int32_t movie = q.fromFile((base + ".mv").c_str());
    ASSERT_NE(movie, 0);
    readEveryFrame(q, movie, set.frames, {{std::move(*decoded)}, true, set.picture.width, set.picture.height});
    q.release(movie);
}

} // namespace
