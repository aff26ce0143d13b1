// Recordings cut short by a crash, whose headers claim more frames than they hold, without an
// index, or with frames the capture dropped: every export that counts frames answers what the
// file holds, as the ffmpeg tool counts it, and the frames past those cannot be sought.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "movies/tests/movie_test_util.h"
#include "platform/base/wintypes.h"
#include "testsupport/avi_surgery.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/file_bytes.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/require_tool.h"

namespace {

using movietest::exportOf;

struct Damage {
    const char* name;
    const char* codec;
    const char* pixFmt;
    int frames;
    // Rewrites the file's bytes; false when it cannot.
    std::function<bool(std::vector<uint8_t>&)> apply;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

constexpr int kRate = 1000;

// The frame number in the picture stream 0 of version-2 movie h holds (64 pixels across hold its
// lowest 8 bits), -1 when there is none.
int shownFrame(int32_t h)
{
    BITMAPINFOHEADER* info = nullptr;
    BYTE* bits = nullptr;
    if (!exportOf<int32_t (*)(int32_t, int32_t, BITMAPINFOHEADER**, BYTE**)>("qlmGetDibPtr2")(h, 0, &info, &bits))
        return -1;
    return qltest::readFrameNumber(bits, info->biWidth, std::abs(info->biHeight), 4, info->biWidth * 4,
                                   info->biHeight > 0);
}

// Pictures of 64 x 48 at the rate.
qltest::FixtureSpec recording(const char* codec, const char* pixFmt, int frames)
{
    qltest::FixtureSpec fixture;
    fixture.codec = codec;
    fixture.pixFmt = pixFmt;
    fixture.frames = frames;
    fixture.rate = std::to_string(kRate);
    if (std::string(codec) == "mjpeg")
        fixture.extraArgs = {"-q:v", "2"};
    return fixture;
}

bool cutAt(std::vector<uint8_t>& b, double fraction)
{
    b.resize(size_t(double(b.size()) * fraction));
    return true;
}

const Damage kDamages[] = {
    {"CutShort", "rawvideo", "bgr24", 1000, [](auto& b) { return cutAt(b, 0.37); }},
    {"CutInsideOpenDmlPart", "rawvideo", "gray", 1000,
     [](auto& b) { return qltest::splitIntoOpenDmlParts(b, 600) && cutAt(b, 0.792); }},
    {"WholeOpenDml", "rawvideo", "gray", 1000, [](auto& b) { return qltest::splitIntoOpenDmlParts(b, 600); }},
    {"HeaderClaimsMore", "mjpeg", "yuvj422p", 369,
     [](auto& b) {
         qltest::claimAviFrames(b, 1000);
         return true;
     }},
    {"WithoutIndexClaimingMore", "mjpeg", "yuvj422p", 200,
     [](auto& b) {
         qltest::dropAviIndex(b);
         qltest::claimAviFrames(b, 1000);
         return true;
     }},
};

class HeldFramesTest : public ::testing::TestWithParam<Damage> {
protected:
    // The damaged copy, and the frames the ffmpeg tool decodes from it.
    std::string damagedAvi(int* toolCount)
    {
        const Damage& d = GetParam();
        const std::string path = m_dir.file("recording.avi");
        const qltest::ToolResult made = qltest::writeFixtureAvi(path, recording(d.codec, d.pixFmt, d.frames));
        EXPECT_TRUE(made.ok()) << made.err;
        std::vector<uint8_t> bytes = qltest::fileByteVector(path);
        EXPECT_TRUE(d.apply(bytes));
        EXPECT_TRUE(qltest::writeBytes(path, bytes));
        const qltest::ToolResult probe = qltest::runTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                          "-show_entries", "stream=nb_read_frames", "-of",
                                                          "default=nw=1:nk=1", path});
        EXPECT_TRUE(probe.ok()) << probe.err;
        *toolCount = std::atoi(probe.out.c_str());
        return path;
    }

    movietest::TempDir m_dir;
};

TEST_P(HeldFramesTest, EveryCountIsTheFramesHeldAndNothingPastThemIsSought)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    QLTEST_REQUIRE_TOOL("ffprobe");
    int held = 0;
    const std::string path = damagedAvi(&held);
    ASSERT_GT(held, 0);
    if (GetParam().frames == 1000 && std::string(GetParam().name) != "WholeOpenDml") {
        EXPECT_LT(held, 1000) << "the damage left every frame";
    }

    double seconds = 0, frames = 0;
    int32_t width = 0, height = 0;
    char timecode[16] = {};
    const auto aviInfo = exportOf<int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*)>("qlmGetAVIInfo");
    ASSERT_EQ(aviInfo(path.c_str(), &seconds, &frames, &width, &height, timecode), 1);
    EXPECT_EQ(frames, held) << "qlmGetAVIInfo";
    EXPECT_NEAR(seconds, double(held) / kRate, 1e-6) << "qlmGetAVIInfo";

    exportOf<int32_t (*)()>("qlmInitialize")();
    const int32_t h = exportOf<int32_t (*)(const char*)>("qlmMovieFromFile2")(path.c_str());
    ASSERT_NE(h, 0);
    EXPECT_EQ(exportOf<int32_t (*)(int32_t)>("qlmGetFrameCount2")(h), held);
    double count = 0, duration = 0;
    EXPECT_EQ(exportOf<HRESULT (*)(int32_t, double*)>("qlmGetFrameCount2Ex")(h, &count), S_OK);
    EXPECT_EQ(count, held) << "qlmGetFrameCount2Ex";
    EXPECT_EQ(exportOf<HRESULT (*)(int32_t, double*)>("qlmGetDuration2Ex")(h, &duration), S_OK);
    EXPECT_NEAR(duration, double(held) / kRate, 1e-6) << "qlmGetDuration2Ex";

    const auto seek = exportOf<int32_t (*)(int32_t, int32_t)>("qlmSeek2");
    const auto shown = [h] { return shownFrame(h); };
    const int last = (held - 1) % 256;
    EXPECT_EQ(seek(h, held - 1), 1);
    EXPECT_EQ(shown(), last);
    EXPECT_EQ(seek(h, held), 0) << "past the frames held";
    EXPECT_EQ(shown(), last);
    exportOf<int32_t (*)(int32_t)>("qlmRelease2")(h);
}

INSTANTIATE_TEST_SUITE_P(Recordings, HeldFramesTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// A capture that dropped a frame: the ffmpeg tool's muxer keeps the rate with an empty chunk and
// its index entry, here in an MJPEG + PCM recording of 31 chunks whose 13th is empty. Every count
// holds the empty chunk, which shows the picture before it; the pictures after it keep their
// numbers up to the last. Without its index the file counts the same.
class DroppedFrameTest : public ::testing::TestWithParam<bool> {};

TEST_P(DroppedFrameTest, TheEmptyChunkIsAFrameThatRepeatsThePictureBeforeIt)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    constexpr int kChunks = 31, kDropped = 12;
    const bool indexed = GetParam();
    movietest::TempDir dir;
    const std::string path = dir.file("dropped.avi");
    qltest::FixtureSpec fixture = recording("mjpeg", "yuvj422p", kChunks);
    fixture.withPcm = true;
    fixture.droppedFrames = {kDropped};
    const qltest::ToolResult made = qltest::writeFixtureAvi(path, fixture);
    ASSERT_TRUE(made.ok()) << made.err;
    std::vector<uint8_t> bytes = qltest::fileByteVector(path);
    const std::vector<uint32_t> sizes = qltest::aviIndexedSizes(bytes, "00dc");
    ASSERT_EQ(sizes.size(), size_t(kChunks)) << "the tool wrote another layout";
    ASSERT_EQ(sizes[kDropped], 0u);
    if (!indexed) {
        qltest::dropAviIndex(bytes);
        ASSERT_TRUE(qltest::writeBytes(path, bytes));
    }

    double seconds = 0, frames = 0;
    const auto aviInfo = exportOf<int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*)>("qlmGetAVIInfo");
    ASSERT_EQ(aviInfo(path.c_str(), &seconds, &frames, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(frames, kChunks) << "qlmGetAVIInfo";
    EXPECT_NEAR(seconds, double(kChunks) / kRate, 1e-6) << "qlmGetAVIInfo";

    const int32_t first = exportOf<int32_t (*)(const char*)>("qlmMovieFromFile")(path.c_str());
    ASSERT_NE(first, 0);
    EXPECT_EQ(exportOf<int32_t (*)(int32_t)>("qlmGetFrameCount")(first), kChunks) << "qlmGetFrameCount";
    exportOf<int32_t (*)(int32_t)>("qlmRelease")(first);

    exportOf<int32_t (*)()>("qlmInitialize")();
    const int32_t h = exportOf<int32_t (*)(const char*)>("qlmMovieFromFile2")(path.c_str());
    ASSERT_NE(h, 0);
    EXPECT_EQ(exportOf<int32_t (*)(int32_t)>("qlmGetFrameCount2")(h), kChunks);
    const auto seek = exportOf<int32_t (*)(int32_t, int32_t)>("qlmSeek2");
    const auto shown = [h] { return shownFrame(h); };
    // Backwards first, so that no picture is merely left over from the frame before.
    for (int frame = kChunks - 1; frame >= 0; --frame) {
        ASSERT_EQ(seek(h, frame), 1) << frame;
        EXPECT_EQ(shown(), frame == kDropped ? kDropped - 1 : frame) << "frame " << frame;
    }
    for (int frame : {kDropped + 1, kDropped, kChunks - 1}) {
        ASSERT_EQ(seek(h, frame), 1) << frame;
        EXPECT_EQ(shown(), frame == kDropped ? kDropped - 1 : frame) << "frame " << frame << " in order";
    }
    EXPECT_EQ(seek(h, kChunks), 0);
    exportOf<int32_t (*)(int32_t)>("qlmRelease2")(h);
}

INSTANTIATE_TEST_SUITE_P(Recordings, DroppedFrameTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Indexed" : "WithoutIndex"); });

} // namespace

namespace {

// Bytes this process has read through system calls so far.
uint64_t bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return 0;
}

// Counting what a recording holds must not cost a read of it: with an index, opening reads the
// headers, the index and a picture or two, not the pictures' chunks.
TEST(HeldFramesCost, AnIndexedRecordingIsCountedWithoutReadingItsPictures)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    movietest::TempDir dir;
    const std::string path = dir.file("whole.avi");
    ASSERT_TRUE(qltest::writeFixtureAvi(path, recording("rawvideo", "bgr24", 1000)).ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const auto aviInfo = exportOf<int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*)>("qlmGetAVIInfo");
    double seconds = 0, frames = 0;
    aviInfo(path.c_str(), &seconds, &frames, nullptr, nullptr, nullptr); // the library's own start-up reads

    const uint64_t before = bytesReadSoFar();
    ASSERT_EQ(aviInfo(path.c_str(), &seconds, &frames, nullptr, nullptr, nullptr), 1);
    const uint64_t read = bytesReadSoFar() - before;
    EXPECT_EQ(frames, 1000);
    EXPECT_LT(read, uint64_t(st.st_size) / 10) << "of " << st.st_size << " bytes";
}

} // namespace
