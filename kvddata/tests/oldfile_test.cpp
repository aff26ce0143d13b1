// Tracking data files before version 3, written by a generator for each layout version.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "kvddata/graph.h"
#include "kvddata/stick.h"
#include "kvdtestutil.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"
#include "testsupport/comma_locale.h"
#include "testsupport/kvd_old_writer.h"

namespace {

// The old layout of `version` with two tracers, one stick, one angle and one graph.
std::string oldFile(const char* version, bool labelled) { return qltest::kvdOldFileBytes(version, labelled); }

} // namespace

namespace {

constexpr const char* kOldVersions[] = {"1.0", "1.1", "1.6", "1.8", "2.0"};

void expectDocumentedConversions(const char* version)
{
    // The parsed number becomes v, and every version-dependent expectation below compares against
    // it. The chosen versions sit on both sides of the thresholds 1.1, 1.6, 1.8 and 2.0.
    const double v = ql::parseDouble(version).value;
    // The flag picks which of the generator's two layouts is written. The expectations match for
    // both, except for the stick's description.
    for (bool labelled : {false, true}) {
        SCOPED_TRACE(std::string(version) + (labelled ? " second layout" : " first layout"));
        kvdtest::TempDir dir;
        const std::string path = dir.file("old.kvd");
        kvdtest::writeBytes(path, oldFile(version, labelled));
        cKvdData data;
        ASSERT_TRUE(data.Load(path.c_str()));

        EXPECT_STREQ(data.GetPath(), path.c_str());
        EXPECT_EQ(data.GetScaleWidth(), 64.5);
        EXPECT_EQ(data.GetImageWidth(), 640);
        EXPECT_EQ(data.GetImageHeight(), 480);
        EXPECT_EQ(data.GetFrameCount(), 10u);
        // The frame rate depends only on the version. For example, "1.0" gives v = 1.0, which is
        // below 1.1, so 30.0 is expected.
        EXPECT_EQ(data.GetFramesPerSecond(), v >= 1.1 ? 60.0 : 30.0);
        EXPECT_STREQ(data.GetUnitScale(), " mm"); // the blank after the comma stays
        EXPECT_STREQ(data.GetUnitTime(), " ms");
        EXPECT_EQ(data.GetStreamNumber(), 0);
        EXPECT_STREQ(data.GetMovieFileName(), dir.file("old.qlvideo").c_str());

        auto* hand = dynamic_cast<cTracer*>(data.Find("右手"));
        auto* elbow = dynamic_cast<cTracer*>(data.Find("右肘"));
        ASSERT_NE(hand, nullptr);
        ASSERT_NE(elbow, nullptr);
        EXPECT_EQ(hand->GetSize(), 20);
        EXPECT_EQ(elbow->GetSize(), 8);
        EXPECT_EQ(hand->GetScanRadius(), 6);
        EXPECT_EQ(hand->GetCutoffPoint(), 0.25);
        // From 1.6 the lock flag and the frame range 2 to 4 are read. Below that the tracer is
        // unlocked and spans frames 0 to 9 of the ten frames.
        EXPECT_EQ(hand->IsLocked(), v >= 1.6);
        EXPECT_EQ(hand->GetNumberBegin(), v >= 1.6 ? 2 : 0);
        EXPECT_EQ(hand->GetNumberEnd(), v >= 1.6 ? 4 : 9);
        EXPECT_EQ(hand->IsVisible(), v < 2.0);
        // 65280 is 0x00FF00 and is expected only from 2.0. Earlier versions get 0x000000FF.
        EXPECT_EQ(hand->GetColor(), v >= 2.0 ? 65280u : 0x000000FFu);
        EXPECT_STREQ(hand->GetDescription(), "");
        EXPECT_STREQ(elbow->GetDescription(), v >= 2.0 ? "肘の位置" : "");
        double x = 0, y = 0;
        // Frame 2 must have a position, or x and y would stay 0 and the checks below would be
        // meaningless.
        ASSERT_TRUE(hand->GetPosition(2, &x, &y));
        // Frame 2 is the line written as frame 3; without sub-pixel (1.8 on) positions are
        // rounded down.
        EXPECT_EQ(x, v >= 1.8 ? 30.0 : 30.5);
        EXPECT_EQ(y, v >= 1.8 ? 3.0 : 3.75);

        // Below 2.0 tracers have no IDs, so the stick finds none and is dropped.
        auto* stick = dynamic_cast<cStick*>(data.Find("前腕"));
        // Only 2.0 files keep the stick, which must link the hand and the elbow in that order.
        if (v >= 2.0) {
            ASSERT_NE(stick, nullptr);
            EXPECT_EQ(stick->GetTracer1(), hand);
            EXPECT_EQ(stick->GetTracer2(), elbow);
            EXPECT_EQ(stick->GetColor(), 255u);
            // The description is empty in the second layout and filled in the first.
            EXPECT_STREQ(stick->GetDescription(), labelled ? "" : "前腕の線");
        } else {
            EXPECT_EQ(stick, nullptr);
        }
        // Unlike the stick, the angle is kept in every version, with the elbow as tracer 0.
        auto* angle = dynamic_cast<cAngle*>(data.Find("肘角"));
        ASSERT_NE(angle, nullptr);
        EXPECT_EQ(angle->GetTracer0(), elbow);
        EXPECT_EQ(angle->GetTracer1(), hand);
        EXPECT_EQ(angle->GetColor(), 128u);
        ASSERT_EQ(data.GetGraphs()->size(), 1u);
        EXPECT_STREQ(data.GetGraphs()->front()->GetName(), "トレーサ - 移動速度");
        double lo = 0, hi = 0;
        data.GetGraphs()->front()->GetRange(&lo, &hi);
        EXPECT_EQ(lo, 0.0);
        // The upper bound keeps its fraction: 100.5, not 100.
        EXPECT_EQ(hi, 100.5);
    }
}

} // namespace

class KvdOldFileTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KvdOldFileTest, LoadsWithTheDocumentedConversions)
{
    expectDocumentedConversions(GetParam());
}

// One test instance is made per entry of kOldVersions.
INSTANTIATE_TEST_SUITE_P(KvdVersions, KvdOldFileTest, ::testing::ValuesIn(kOldVersions));

// Versions, scales, thresholds and positions read the same where the locale writes a decimal comma.
TEST(KvdOldFile, ReadsTheSameUnderADecimalCommaLocale)
{
    qltest::CommaDecimalLocale locale;
    QLTEST_REQUIRE_COMMA_LOCALE(locale);
    // Exactly the same checks run as in the parameterised suite, so any value read through the
    // locale's decimal separator would differ here.
    for (const char* version : kOldVersions)
        expectDocumentedConversions(version);
}

TEST(KvdOldFile, UnreadableVersionCountsAsZero)
{
    kvdtest::TempDir dir;
    // The search text is converted to CP932 so that find matches the generated bytes. The version
    // line becomes a bare "Version" with no number.
    std::string text = oldFile("1.0", false);
    const std::string versionLine = ql::utf8ToCp932("バージョン 1.0");
    text.replace(text.find(versionLine), versionLine.size(), "Version");
    kvdtest::writeBytes(dir.file("v0.kvd"), text);
    cKvdData data;
    ASSERT_TRUE(data.Load(dir.file("v0.kvd").c_str()));
    // 30 fps is the below-1.1 branch, so the unreadable version is read as 0.
    EXPECT_EQ(data.GetFramesPerSecond(), 30.0);
    // The rest of the file is still read as an old layout: the size is the same 20 as in the 1.0
    // checks.
    EXPECT_EQ(dynamic_cast<cTracer*>(data.Find("右手"))->GetSize(), 20);
}

TEST(KvdOldFile, DamagedOldFilesNeverCrashTheReader)
{
    kvdtest::TempDir dir;
    const std::string bytes = oldFile("2.0", true);
    const std::string path = dir.file("damaged.kvd");
    kvdtest::DebugRecorder quiet;
    // The file is truncated at every fifth byte, starting from an empty file. Load's result is
    // ignored: each call only has to return. DebugRecorder keeps the reader's messages out of the
    // output.
    for (size_t size = 0; size < bytes.size(); size += 5) {
        kvdtest::writeBytes(path, bytes.substr(0, size));
        cKvdData data;
        data.Load(path.c_str());
    }
    // A huge tracer count in a short file.
    std::string text = oldFile("2.0", false);
    const std::string count = ql::utf8ToCp932("トレーサ数, 2");
    // The count claims two billion tracers while the file holds two, and the load is still
    // expected to succeed.
    text.replace(text.find(count), count.size(), ql::utf8ToCp932("トレーサ数, 2000000000"));
    kvdtest::writeBytes(path, text);
    cKvdData data;
    EXPECT_TRUE(data.Load(path.c_str()));
}

TEST(KvdOldFile, ExtremeNumbersSaturateInsteadOfOverflowing)
{
    // The old layout stores the largest pixel index and, before 1.8, half the tracer size: the
    // conversions of a number at the edge of the 64-bit range must saturate, not wrap around.
    struct Case {
        const char* written;
        const char* replacement;
    } cases[] = {
        {"画像幅, 639", "画像幅, 9223372036854775807"},
        {"画像高さ, 479", "画像高さ, -9223372036854775808"},
        {"サイズ, １０", "サイズ, ９２２３３７２０３６８５４７７５８０７"},
    };
    std::string text = oldFile("1.0", false);
    for (const Case& c : cases) {
        const std::string from = ql::utf8ToCp932(c.written);
        // Each line must be present: with npos, replace would throw instead of testing anything.
        ASSERT_NE(text.find(from), std::string::npos) << c.written;
        text.replace(text.find(from), from.size(), ql::utf8ToCp932(c.replacement));
    }
    kvdtest::TempDir dir;
    kvdtest::writeBytes(dir.file("extreme.kvd"), text);
    cKvdData data;
    ASSERT_TRUE(data.Load(dir.file("extreme.kvd").c_str()));
    // The file stores the largest index, so 639 reads as width 640. With INT64_MAX the added one
    // cannot fit, and the result is clamped to INT32_MAX.
    EXPECT_EQ(data.GetImageWidth(), INT32_MAX);
    // -2^63 is clamped to the bottom of the 32-bit range.
    EXPECT_EQ(data.GetImageHeight(), INT32_MIN);
    // The size is written in full-width digits. Before 1.8 the stored 10 is doubled to 20; the
    // 64-bit maximum doubled saturates at INT32_MAX.
    EXPECT_EQ(dynamic_cast<cTracer*>(data.Find("右手"))->GetSize(), INT32_MAX);
}
