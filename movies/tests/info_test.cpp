// The ".qlvideo" information loader and the two information exports' derivations.
#include <gtest/gtest.h>

#include <cstring>

#include "common/qlvideo_reader.h"
#include "movies/info_exports.h"
#include "movies/info_loader.h"
#include "movies/tests/movie_test_util.h"
#include "platform/text/encoding.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"

namespace {

using qltest::QlvFixture;
using qltest::QlvItem;
using qltest::QlvTrack;

// Builds a recording with two 8-bit video tracks of 16 bytes each; the first stores its height as
// -480 and the loader is expected to report 480. The second, 32 by 8 track lets the tests see that
// width and height come from the first track.
QlvFixture recording(int64_t frames, int64_t frameDuration)
{
    QlvFixture f;
    f.frameCount = frames;
    f.frameDuration = frameDuration;
    f.tracks = {QlvTrack{.bytes = 16, .width = 640, .height = -480, .bitsPerPixel = 8},
                QlvTrack{.bytes = 16, .width = 32, .height = 8, .bitsPerPixel = 8}};
    return f;
}

TEST(QlVideoInfo, ReportsHeaderAndFirstTrack)
{
    movietest::TempDir dir;
    // Durations here are in units of 100 ns: 300 frames of 333,333 give 99,999,900 units, which
    // GetAVIInfo reports as 9.99999 seconds.
    QlvFixture f = recording(300, 333'333);
    f.startTimeCode = u"01:02:03:04";
    // The upper-case extension checks that the loader is chosen whatever the case of the
    // extension.
    const std::string path = dir.file("rec.QLVIDEO");
    ASSERT_TRUE(f.writeTo(path));
    const std::unique_ptr<cInfoLoader> loader = MakeInfoLoader(path.c_str());
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(loader->Load());
    EXPECT_EQ(loader->m_frameCount, 300);
    EXPECT_EQ(loader->m_duration, 300 * 333'333);
    EXPECT_EQ(loader->m_width, 640);
    EXPECT_EQ(loader->m_height, 480);
    EXPECT_STREQ(loader->m_timeCode, "01:02:03:04");

    double seconds = 0, frames = 0;
    int32_t width = 0, height = 0;
    // Filled with "garbage" so that a time code which was never written would show up.
    char text[16] = "garbage";
    // GetAVIInfo returns 1 on success and 0 on failure; width is filled in but is not checked
    // here.
    ASSERT_EQ(GetAVIInfo(path.c_str(), &seconds, &frames, &width, &height, text), 1);
    EXPECT_DOUBLE_EQ(seconds, 9.99999);
    EXPECT_EQ(frames, 300);
    EXPECT_EQ(height, 480);
    EXPECT_STREQ(text, "01:02:03:04");
}

// The information exports show the start time code as the file holds it: none stays none, where
// the reader itself shows "00:00:00:00".
TEST(QlVideoInfo, EmptyStartTimeCodeStaysEmpty)
{
    movietest::TempDir dir;
    const std::string path = dir.file("none.qlvideo");
    ASSERT_TRUE(recording(3, 333'333).writeTo(path));
    // Reads the file directly to contrast the header's display text with the time code actually
    // stored.
    cqlVideoFileReader1 reader(ql::utf8ToUtf16(path));
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(qlVideoFieldText(reader.Header().startTimeCode, 64), u"00:00:00:00");
    EXPECT_EQ(reader.StoredStartTimeCode(), u"");

    // Both exports are looked up by name in the loaded library, the way a caller of the shared
    // object reaches them.
    const auto aviInfo = movietest::exportOf<int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*)>(
        "qlmGetAVIInfo");
    const auto timecodeInfo = movietest::exportOf<int32_t (*)(const char*, int32_t*, int32_t*, char*)>(
        "qlmGetTimecodeInfo");
    char text[64] = "garbage";
    // Null outputs for time, frames and size are accepted, and only the text is asked for.
    ASSERT_EQ(aviInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, text), 1);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "garbage");
    int32_t radix = 0, interval = 0;
    ASSERT_EQ(timecodeInfo(path.c_str(), &radix, &interval, text), 1);
    EXPECT_STREQ(text, "");
    // With no TCRadix item, the radix comes from the frame duration: 10,000,000 / 333,333 is about
    // 30.
    EXPECT_EQ(radix, 30);
}

TEST(QlVideoInfo, LongTimeCodeIsCutTo15Characters)
{
    movietest::TempDir dir;
    QlvFixture f = recording(3, 333'333);
    // This text is 25 characters long. The output holds at most 15 characters and a terminator,
    // the same 16 bytes as the buffer in the first test.
    f.startTimeCode = u"00:00:00:00:0-long-suffix";
    const std::string path = dir.file("long.qlvideo");
    ASSERT_TRUE(f.writeTo(path));
    char text[32];
    // Every byte is 'x', so a missing terminator after the 15th character would make the compared
    // string longer and fail.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(GetAVIInfo(path.c_str(), nullptr, nullptr, nullptr, nullptr, text), 1);
    EXPECT_EQ(std::string(text), "00:00:00:00:0-l");
}

TEST(QlVideoInfo, DamagedOrOverflowingFilesFail)
{
    movietest::TempDir dir;
    // INT64_MAX / 2 times 3 frames exceeds int64_t, so the duration product cannot be formed and
    // Load must fail rather than wrap.
    QlvFixture f = recording(3, INT64_MAX / 2);
    ASSERT_TRUE(f.writeTo(dir.file("overflow.qlvideo")));
    const std::string overflowPath = dir.file("overflow.qlvideo");
    cqlVideoInfoLoader overflow(overflowPath.c_str()); // keeps the caller's path
    EXPECT_FALSE(overflow.Load()) << "frame count x frame duration does not fit";

    QlvFixture bad = recording(3, 333'333);
    // A file with a wrong signature and a file that does not exist both give 0, even with every
    // output pointer null.
    bad.validSignature = false;
    ASSERT_TRUE(bad.writeTo(dir.file("bad.qlvideo")));
    EXPECT_EQ(GetAVIInfo(dir.file("bad.qlvideo").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(GetAVIInfo(dir.file("missing.qlvideo").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// One derivation case: name labels the instantiated test, and radix and interval are the expected
// outputs.
struct RadixCase {
    const char* name;
    int64_t frames;
    int64_t frameDuration;
    std::vector<QlvItem> items;
    int radix;
    int interval;
};

class TimecodeInfoTest : public ::testing::TestWithParam<RadixCase> {};

TEST_P(TimecodeInfoTest, DerivesRadixAndInterval)
{
    const RadixCase& c = GetParam();
    movietest::TempDir dir;
    QlvFixture f = recording(c.frames, c.frameDuration);
    f.items = c.items;
    const std::string path = dir.file("tc.qlvideo");
    ASSERT_TRUE(f.writeTo(path));
    // Preset to -1 so that a value which was never written is told apart from a real answer.
    int32_t radix = -1, interval = -1;
    char text[64] = {};
    ASSERT_EQ(GetTimecodeInfo(path.c_str(), &radix, &interval, text), 1);
    EXPECT_EQ(radix, c.radix);
    EXPECT_EQ(interval, c.interval);
    EXPECT_STREQ(text, "") << "the file holds no start time code";
}

void PrintTo(const RadixCase& c, std::ostream* os) { *os << c.name; }

// Expected radixes follow 10,000,000 divided by the frame duration: 333,667 gives about 29.97,
// reported as 30; 400,000 gives 25; 10,000 gives 1000. Integer items named TCRadix and TCInterval
// replace the derived values one by one. An item of type 3 holding text is ignored, so the derived
// 30 stays.
const RadixCase kRadixCases[] = {
    {"Ntsc2997", 300, 333'667, {}, 30, 1},
    {"Pal25", 50, 400'000, {}, 25, 1},
    {"HighSpeed1000", 1000, 10'000, {}, 1000, 1},
    {"ItemsReplaceBoth", 300, 333'667, {QlvItem{.type = 1, .name = "TCRadix", .intValue = 25}, QlvItem{.type = 1, .name = "TCInterval", .intValue = 2}}, 25, 2},
    {"ItemReplacesRadixOnly", 300, 333'667, {QlvItem{.type = 1, .name = "TCRadix", .intValue = 60}}, 60, 1},
    {"TextItemIsNoInteger", 300, 333'667, {QlvItem{.type = 3, .name = "TCRadix", .text = u"25"}}, 30, 1},
};

// The generator turns each case's name into the test name, so those names must be unique and
// contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(QlVideo, TimecodeInfoTest, ::testing::ValuesIn(kRadixCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimecodeInfo, RefusesNullArgumentsAndMoviesWithoutLength)
{
    movietest::TempDir dir;
    const std::string path = dir.file("ok.qlvideo");
    ASSERT_TRUE(recording(3, 333'333).writeTo(path));
    int32_t radix = 0, interval = 0;
    char text[64];
    // Any one null argument on its own makes GetTimecodeInfo return 0.
    EXPECT_EQ(GetTimecodeInfo(nullptr, &radix, &interval, text), 0);
    EXPECT_EQ(GetTimecodeInfo(path.c_str(), nullptr, &interval, text), 0);
    EXPECT_EQ(GetTimecodeInfo(path.c_str(), &radix, nullptr, text), 0);
    EXPECT_EQ(GetTimecodeInfo(path.c_str(), &radix, &interval, nullptr), 0);
    // A ".wav" path has no information loader, so it fails as well.
    EXPECT_EQ(GetTimecodeInfo(dir.file("x.wav").c_str(), &radix, &interval, text), 0);

    // An MV set whose duration is 0 would divide by zero: its read already fails.
    ASSERT_TRUE(qltest::writeTextFile(dir.file("zero.mv"),
                                      "[Format Version]\r\nFormatVersion=3\r\n[Motion Information]\r\nNumberOfPictureFile=5\r\n"
                                      "Duration=0\r\n[TimeCode]\r\nRadixOfFrame=30\r\nStartTimeCode=00:00:00:00\r\n"));
    // With Duration=0 the read fails and 0 is returned, so no rate is ever derived from a zero
    // duration.
    EXPECT_EQ(GetTimecodeInfo(dir.file("zero.mv").c_str(), &radix, &interval, text), 0);
}

TEST(TimecodeInfo, MvSetUsesItsFileRate)
{
    movietest::TempDir dir;
    const std::string path = dir.file("ntsc.mv");
    // Pictures 0 to 2996 make 2997 pictures. The test expects this set to be read as 29.97 per
    // second, hence radix 30, and its one-frame interval time code as interval 1.
    ASSERT_TRUE(qltest::writeTextFile(path, "[BitmapInfomation]\r\nBitmapStartNumber=0\r\nBitmapEndNumber=2996\r\n"
                                            "[TimeInfomation]\r\nStartTimeCode=00:10:00:00\r\nIntervalTimeCode=00:00:00:01\r\n"));
    int32_t radix = 0, interval = 0;
    char text[64] = {};
    ASSERT_EQ(GetTimecodeInfo(path.c_str(), &radix, &interval, text), 1);
    EXPECT_EQ(radix, 30) << "29.97 pictures per second";
    EXPECT_EQ(interval, 1);
    // Unlike the empty case above, a start time code stored in the set is passed through as
    // written.
    EXPECT_STREQ(text, "00:10:00:00");
}

TEST(InfoLoaders, ChosenByExtensionIgnoringCase)
{
    // The extension is matched ignoring case, and only the final extension counts, so ".mv.bak"
    // gets no loader. A null path gives null rather than failing.
    EXPECT_NE(MakeInfoLoader("a/b.MV"), nullptr);
    EXPECT_NE(MakeInfoLoader("a/b.QlVideo"), nullptr);
    EXPECT_EQ(MakeInfoLoader("a/b.wav"), nullptr);
    EXPECT_EQ(MakeInfoLoader("a/b.mv.bak"), nullptr);
    EXPECT_EQ(MakeInfoLoader(nullptr), nullptr);
}

} // namespace
