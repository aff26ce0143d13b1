// The data set: binding to a movie, conditions, the movie name, luminance mode and trimming.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kvddata/itemids.h"
#include "kvddata/kvditem.h"
#include "kvddata/stick.h"
#include "kvdtestutil.h"

using kvdtest::addTracer;

// Each new data set gets its own UUID, and the two compare equal once the second takes the first's
// UUID, the other fields being defaults on both.
TEST(KvdData, NewDataSetDefaults)
{
    cKvdData data;
    EXPECT_STREQ(data.GetPath(), "");
    EXPECT_STREQ(data.GetUnitScale(), "ピクセル");
    EXPECT_STREQ(data.GetUnitTime(), "秒");
    EXPECT_TRUE(data.IsTopDown());
    EXPECT_FALSE(data.IsEnabledLuminanceROI());
    EXPECT_EQ(data.GetFrameCount(), 0u);
    EXPECT_TRUE(data.GetObjects()->empty());
    EXPECT_EQ(data.GetItemPtr(kvd::kvdItemElapsedTime), nullptr);
    cKvdData other;
    EXPECT_FALSE(data == other);
    EXPECT_TRUE(data != other);
    ASSERT_TRUE(other.SetProperty("UUID", ql::guidToPlainString(data.GetUuid()).c_str()));
    EXPECT_TRUE(data == other);
}

// The movie's extension gives way to ".kvd", and a nonzero stream adds a two-digit "_NN" (3 gives
// "_03"); the dot in the folder "a.b" is not taken as an extension.
TEST(KvdData, CreateDerivesTheDataPath)
{
    struct Case {
        const char* movie;
        int32_t stream;
        const char* path;
    };
    const Case cases[] = {
        {"D:\\m\\run.avi", 0, "D:\\m\\run.kvd"},
        {"D:\\m\\run.avi", 3, "D:\\m\\run_03.kvd"},
        {"/data/a.b/run.qlvideo", 12, "/data/a.b/run_12.kvd"},
        {"/data/a.b/run", 0, "/data/a.b/run.kvd"},
    };
    for (const Case& c : cases) {
        cKvdData data;
        ASSERT_TRUE(data.Create(c.movie, c.stream));
        EXPECT_STREQ(data.GetPath(), c.path);
        EXPECT_EQ(data.GetStreamNumber(), c.stream);
    }
    cKvdData data;
    ASSERT_TRUE(data.Create("/m/run.avi", 1));
    // This movie path is 264 bytes and is refused.
    EXPECT_FALSE(data.Create(("/" + std::string(259, 'a') + ".avi").c_str(), 0));
    // A movie path that fits whose data path does not.
    EXPECT_FALSE(data.Create(("/" + std::string(255, 'a') + ".a").c_str(), 7));
    EXPECT_FALSE(data.Create(nullptr, 0));
    // The failed calls leave the path from the last Create that succeeded, stream 1.
    EXPECT_STREQ(data.GetPath(), "/m/run_01.kvd");
}

// file() creates a one-byte file in the temporary folder and returns its path.
class KvdMovieNameTest : public ::testing::Test {
protected:
    std::string file(const char* name)
    {
        const std::string path = dir.file(name);
        kvdtest::writeBytes(path, "x");
        return path;
    }
    kvdtest::TempDir dir;
};

// The stream suffix is cut only when it equals this stream's two digits; "ab_1" keeps its name
// because stream 1's suffix is "_01". The cases expect .mv before .avi and run.qlvideo when
// nothing is found, and an exact spelling beats a case twin even against the preferred kind.
TEST_F(KvdMovieNameTest, DerivedFromTheDataPathWithTheStreamSuffixCutOnlyForThatStream)
{
    struct Case {
        const char* dataName;
        int32_t stream;
        std::vector<const char*> present;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"run_03.kvd", 3, {"run.mv", "run.avi"}, "run.mv"},
        {"run_03.kvd", 3, {"run.avi"}, "run.avi"},
        {"run_03.kvd", 3, {}, "run.qlvideo"},
        {"run_03.kvd", 0, {}, "run_03.qlvideo"}, // "_03" is not this stream's suffix
        {"run_03.kvd", 2, {}, "run_03.qlvideo"},
        {"ab_1.kvd", 1, {"ab_1.mv"}, "ab_1.mv"},
        {"x_12.kvd", 12, {"x.mv"}, "x.mv"},
        {"y.kvd", 0, {"Y.AVI"}, "Y.AVI"}, // found ignoring case
        {"run.kvd", 0, {"Run.mv", "run.avi"}, "run.avi"}, // never the case twin's movie
        {"run.kvd", 0, {"Run.mv", "RUN.avi"}, "run.qlvideo"}, // either twin's: neither
    };
    for (const Case& c : cases) {
        kvdtest::TempDir local;
        for (const char* name : c.present)
            kvdtest::writeBytes(local.file(name), "x");
        cKvdData data;
        ASSERT_TRUE(data.SetProperty("FileName", local.file(c.dataName).c_str()));
        ASSERT_TRUE(data.SetProperty("StreamNumber", std::to_string(c.stream).c_str()));
        EXPECT_EQ(std::string(data.GetMovieFileName()), local.file(c.expected)) << c.dataName;
    }
}

// A data path on disk splits at '/' only: "ソ" in CP932 ends in the byte 0x5C, and a backslash is
// part of a Linux name.
TEST_F(KvdMovieNameTest, ABackslashInTheDataPathIsNoSeparator)
{
    const std::string folder = dir.file("\x83\x5C");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string movie = folder + "/other.avi";
    kvdtest::writeBytes(movie, "x");
    cKvdData data;
    // The data path becomes folder/run_03.kvd; with no run movie present, the emptied name falls
    // back to run.qlvideo. The stored Windows path counts only for its name, found beside the data
    // file.
    ASSERT_TRUE(data.Create((folder + "/run.avi").c_str(), 3));
    data.SetProperty("MovieFileName", "");
    EXPECT_EQ(std::string(data.GetMovieFileName()), folder + "/run.qlvideo");
    data.SetProperty("MovieFileName", "C:\\elsewhere\\other.avi");
    EXPECT_EQ(std::string(data.GetMovieFileName()), movie);

    // This data path contains no '/', so the whole of it is one name and the stored bare name
    // comes back unchanged.
    ASSERT_TRUE(data.Create("D:\\m\\run.avi", 3));
    data.SetProperty("MovieFileName", "other.avi");
    EXPECT_STREQ(data.GetMovieFileName(), "other.avi") << "beside a data file of the current folder";
}

TEST_F(KvdMovieNameTest, StoredNameIsLookedUpBesideTheDataFileNotInTheCurrentFolder)
{
    const std::string movie = file("other.avi");
    cKvdData data;
    ASSERT_TRUE(data.SetProperty("FileName", dir.file("run.kvd").c_str()));
    // A bare name, as a save leaves it, and a folder from another machine: only the name counts.
    for (const char* stored : {"other.avi", "C:\\elsewhere\\other.avi", "/nowhere/OTHER.avi"}) {
        ASSERT_TRUE(data.SetProperty("MovieFileName", stored));
        EXPECT_EQ(std::string(data.GetMovieFileName()), movie) << stored;
    }
    // Beside a case twin of the stored movie, the twin is not taken for it.
    ASSERT_TRUE(data.SetProperty("MovieFileName", "Other.avi"));
    EXPECT_EQ(std::string(data.GetMovieFileName()), movie) << "no twin: another case is the movie";
    // other.avi and OTHER.avi now both differ from "Other.avi" only in case, so neither is taken.
    file("OTHER.avi");
    ASSERT_TRUE(data.SetProperty("MovieFileName", "Other.avi"));
    EXPECT_EQ(std::string(data.GetMovieFileName()), dir.file("Other.avi")) << "kept, as a missing movie is";
    // A stored movie that is not there is kept (beside the data) rather than replaced by a guess.
    ASSERT_TRUE(data.SetProperty("MovieFileName", "missing.avi"));
    EXPECT_EQ(std::string(data.GetMovieFileName()), dir.file("missing.avi"));
    // Only another spelling of the stored name could be that movie: a movie of another kind is
    // none, even one spelt as the data file.
    const std::string capitals = file("RUN.AVI");
    file("run.mv");
    ASSERT_TRUE(data.SetProperty("MovieFileName", "run.avi"));
    EXPECT_EQ(std::string(data.GetMovieFileName()), capitals);
}

// A stored name that reads back otherwise (a name CP932 could not hold, saved as '?') names no
// file: the movie of the data file's own name is found whatever its kind.
TEST(KvdMovieName, AStoredNameThatNamesNothingFallsBackToAMovieOfAnyKind)
{
    // The cases expect .avi before .qlvideo and .qlvideo before .tif. "表示.qlvideo.wav" does not
    // have the data file's own name, so the stored name is kept.
    struct Case {
        std::vector<const char*> present;
        const char* expected;
    };
    const Case cases[] = {
        {{"表示.qlvideo"}, "表示.qlvideo"},
        {{"表示.tif"}, "表示.tif"},
        {{"表示.TIF", "表示.qlvideo"}, "表示.qlvideo"},
        {{"表示.qlvideo", "表示.avi"}, "表示.avi"},
        {{"表示.qlvideo.wav"}, "??.qlvideo"}, // nothing of the name: the stored name stays
    };
    for (const Case& c : cases) {
        kvdtest::TempDir local;
        for (const char* name : c.present)
            kvdtest::writeBytes(local.file(name), "x");
        cKvdData data;
        ASSERT_TRUE(data.SetProperty("FileName", local.file("表示.kvd").c_str()));
        ASSERT_TRUE(data.SetProperty("MovieFileName", "??.qlvideo"));
        EXPECT_EQ(std::string(data.GetMovieFileName()), local.file(c.expected)) << c.present.front();
    }
}

// Words may be joined by one space or by none, with no trailing blank; "Top-Down" needs its
// hyphen, and "Color" is no data-set key. "480.000000" is accepted for an integer image height,
// and DeinterlaceFlag keeps -7 as written.
TEST(KvdData, ConditionKeysIgnoreCaseAndAcceptTheUnspacedForms)
{
    cKvdData data;
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        {"scale width", "2.5", true},   {"ScaleWidth", "2.5", true}, {"Scale  Width", "9", false},
        {"Scale Width ", "9", false},   {"IMAGE WIDTH", "640", true}, {"imageheight", "480.000000", true},
        {"Frames Per Second", "29.97", true}, {"OffsetX", "-3", true}, {"Offset Y", "4", true},
        {"Top-Down", "0", true},       {"TopDown", "1", false},     {"ScaleUnit", "mm", true},
        {"time unit", "ms", true},     {"DeinterlaceFlag", "-7", true}, {"Color", "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data.SetProperty(c.key, c.value), c.accepted) << c.key;
    EXPECT_EQ(data.GetScaleWidth(), 2.5);
    EXPECT_EQ(data.GetImageWidth(), 640);
    EXPECT_EQ(data.GetImageHeight(), 480);
    EXPECT_EQ(data.GetFramesPerSecond(), 29.97);
    int32_t x = 0;
    int32_t y = 0;
    data.GetOrigin(&x, &y);
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, 4);
    EXPECT_FALSE(data.IsTopDown());
    EXPECT_STREQ(data.GetUnitScale(), "mm");
    EXPECT_STREQ(data.GetUnitTime(), "ms");
    EXPECT_EQ(static_cast<int32_t>(data.GetDeinterlaceFlag()), -7);
}

// Values below zero and values of 4294967295 or more are refused, and a refused set keeps the
// count of 120.
TEST(KvdData, FrameCountFromAPropertyIsBounded)
{
    cKvdData data;
    EXPECT_TRUE(data.SetProperty("Frame Count", "120"));
    EXPECT_FALSE(data.SetProperty("FrameCount", "-1"));
    EXPECT_FALSE(data.SetProperty("FrameCount", "4294967295"));
    EXPECT_FALSE(data.SetProperty("FrameCount", "99999999999"));
    EXPECT_EQ(data.GetFrameCount(), 120u);
}

// GetProperty matches keys ignoring case and writes reals with six decimals; a refused key leaves
// the buffer untouched.
TEST(KvdData, GetPropertyCopiesTextsAndFormatsLengths)
{
    cKvdData data;
    ASSERT_TRUE(data.SetProperty("DataView", "view,1,2"));
    ASSERT_TRUE(data.SetProperty("ScaleLengthX", "2.5"));
    char buffer[256];
    std::memset(buffer, 'z', sizeof buffer);
    ASSERT_TRUE(data.GetProperty("datAview", buffer));
    EXPECT_STREQ(buffer, "view,1,2");
    ASSERT_TRUE(data.GetProperty("SCALELENGTHX", buffer));
    EXPECT_STREQ(buffer, "2.500000");
    std::strcpy(buffer, "kept");
    EXPECT_FALSE(data.GetProperty("Scale Width", buffer));
    EXPECT_STREQ(buffer, "kept");
    // A long text is cut to 255 bytes at a character boundary.
    std::string text;
    // In a UTF-8 source these 200 characters take three bytes each, 600 in all, and 255 bytes is
    // exactly 85 of them.
    for (int i = 0; i < 200; ++i)
        text += "あ";
    ASSERT_TRUE(data.SetProperty("BrightnessAndContrast", text.c_str()));
    ASSERT_TRUE(data.GetProperty("BrightnessAndContrast", buffer));
    EXPECT_EQ(std::strlen(buffer), 255u);
}

TEST(KvdData, TimeLapse)
{
    cKvdData data;
    data.SetFramesPerSecond(30.0);
    ASSERT_TRUE(data.SetFrameCount(20));
    // Frame 15 at 30 frames per second gives 15 / 30 = 0.5; frames outside 0..19 give NaN.
    EXPECT_EQ(data.GetTimeLapse(15), 0.5);
    EXPECT_TRUE(std::isnan(data.GetTimeLapse(-1)));
    EXPECT_TRUE(std::isnan(data.GetTimeLapse(20)));
}

// Enabling adds two items at the end of tracers and cFixPoint objects; the index 13 shows a second
// Enable adds no copies. Disabling removes them from tracers only; Clear leaves the mode as it
// was, off or on.
TEST(KvdData, LuminanceModeAddsItemsAndDisablingTakesThemOnlyFromTracers)
{
    cKvdData data;
    kvdtest::setPlainConditions(data, 10);
    auto* tracer = addTracer(data, "t", {});
    auto* point = new cFixPoint(&data);
    ASSERT_TRUE(point->Initialize());
    data.EnableLuminanceROI();
    EXPECT_TRUE(data.IsEnabledLuminanceROI());
    for (cKvdObject* object : {static_cast<cKvdObject*>(tracer), static_cast<cKvdObject*>(point)}) {
        int32_t last = 0;
        object->GetItemRange(nullptr, &last);
        EXPECT_STREQ(object->GetItemName(last - 1), "二乗距離");
        EXPECT_STREQ(object->GetItemName(last), "輝度積算(ROI)");
    }
    data.EnableLuminanceROI(); // an object that has them keeps them, once
    EXPECT_EQ(tracer->GetItemIndex("輝度積算(ROI)"), 13);
    data.DisableLuminanceROI();
    EXPECT_FALSE(data.IsEnabledLuminanceROI());
    EXPECT_EQ(tracer->GetItemPtr(kvd::kvdItemLuminanceSum), nullptr);
    EXPECT_EQ(tracer->GetItemPtr(kvd::kvdItemSquaredDistance), nullptr);
    EXPECT_NE(point->GetItemPtr(kvd::kvdItemLuminanceSum), nullptr);
    EXPECT_NE(point->GetItemPtr(kvd::kvdItemSquaredDistance), nullptr);
    data.Clear();
    EXPECT_FALSE(data.IsEnabledLuminanceROI());
    data.EnableLuminanceROI();
    data.Clear();
    EXPECT_TRUE(data.IsEnabledLuminanceROI()); // Clear keeps the mode
}

class KvdTrimTest : public ::testing::Test {
protected:
    // Every test in this fixture starts from 200 frames.
    void SetUp() override { kvdtest::setPlainConditions(data, 200); }
    cKvdData data;
};

TEST_F(KvdTrimTest, MovesPositionsFlagsAndLuminanceToTheNewStart)
{
    auto* tracer = addTracer(data, "t", {});
    tracer->SetNumberBegin(5);
    tracer->SetNumberEnd(20);
    for (int32_t f = 5; f <= 20; ++f)
        ASSERT_TRUE(tracer->SetPosition(f, f, 2 * f));
    tracer->SetFlag(12, 7);
    data.EnableLuminanceROI();
    double* luminance = tracer->GetItemPtr(kvd::kvdItemLuminanceSum)->GetValuePtr();
    luminance[10] = 1000.0;
    luminance[11] = 1100.0;

    ASSERT_TRUE(data.Trim(10, 100));
    EXPECT_EQ(data.GetFrameCount(), 91u);
    EXPECT_EQ(tracer->GetNumberBegin(), 0);
    EXPECT_EQ(tracer->GetNumberEnd(), 10);
    double x = 0;
    double y = 0;
    ASSERT_TRUE(tracer->GetPosition(0, &x, &y));
    EXPECT_EQ(x, 10.0); // old frame 10
    EXPECT_EQ(y, 20.0);
    EXPECT_EQ(tracer->GetFlag(2), 7);
    const cKvdItem* sums = tracer->GetItemPtr(kvd::kvdItemLuminanceSum);
    ASSERT_EQ(sums->GetValueCount(), 91u);
    EXPECT_EQ(sums->GetValuePtr()[0], 1000.0);
    EXPECT_EQ(sums->GetValuePtr()[1], 1100.0);
    EXPECT_TRUE(std::isnan(sums->GetValuePtr()[10]));
    // Recalculated over the new frames.
    EXPECT_DOUBLE_EQ(tracer->GetItemValue(1, tracer->GetItemIndex("移動距離")), std::sqrt(5.0));
    EXPECT_EQ(tracer->GetItemPtr(kvd::kvdItemSpeed)->GetValueCount(), 91u);
}

// The tracer on 5..20 and the cFixPoint starting at 150 lie outside 30..40 and go, and so does the
// stick, through its reference to the removed tracer; inside ends at 40 - 30 = 10.
TEST_F(KvdTrimTest, RemovesObjectsOutsideTheRangeWithTheirDependents)
{
    auto* inside = addTracer(data, "in", {{50, 1, 1}});
    auto* outside = addTracer(data, "out", {});
    outside->SetNumberBegin(5);
    outside->SetNumberEnd(20);
    auto* stick = new cStick(&data);
    stick->SetTracer1(inside);
    stick->SetTracer2(outside);
    ASSERT_TRUE(stick->Initialize());
    auto* point = new cFixPoint(&data);
    ASSERT_TRUE(point->Initialize());
    point->SetNumberBegin(150);
    ASSERT_TRUE(data.Trim(30, 40));
    EXPECT_EQ(*data.GetObjects(), cKvdObjectList{inside});
    EXPECT_EQ(inside->GetNumberEnd(), 10);
}

// The refused ranges have first after last, a negative first, or a first at or past the frame
// count. A last past the end is cut to 199, so 150..INT32_MAX keeps 50 frames and the position at
// 199 moves to 49.
TEST_F(KvdTrimTest, RefusesBadRangesAndClampsTheLastFrame)
{
    auto* tracer = addTracer(data, "t", {{199, 4, 4}});
    struct Case {
        int32_t first;
        int32_t last;
    };
    for (const Case c : {Case{10, 5}, {-1, 10}, {200, 300}, {INT32_MIN, INT32_MAX}})
        EXPECT_FALSE(data.Trim(c.first, c.last)) << c.first << ".." << c.last;
    EXPECT_EQ(data.GetFrameCount(), 200u);

    ASSERT_TRUE(data.Trim(0, 199));
    EXPECT_EQ(data.GetObjects()->size(), 1u);
    ASSERT_TRUE(data.Trim(150, INT32_MAX));
    EXPECT_EQ(data.GetFrameCount(), 50u);
    double x = 0;
    double y = 0;
    EXPECT_TRUE(tracer->GetPosition(49, &x, &y));
}

// Tracers are trimmed in list order: the frame count and "before" (its flag at 60 is now at 10)
// are already changed when the uninitialised tracer fails, and "after" is never reached.
TEST_F(KvdTrimTest, TheFirstTracerThatFailsEndsTheTrim)
{
    auto* before = addTracer(data, "before", {{60, 1, 1}});
    // Never initialised: it cannot be recalculated, so its trim answers false.
    auto* broken = new cTracer(&data);
    auto* after = addTracer(data, "after", {{60, 2, 2}});
    EXPECT_FALSE(data.Trim(50, 69));
    EXPECT_EQ(data.GetFrameCount(), 20u);
    EXPECT_EQ(before->GetFlag(10), 1); // trimmed before the failure, stays trimmed
    EXPECT_EQ(broken->GetParent(), &data);
    EXPECT_EQ(after->GetFlag(10), -1); // not reached: still at its old frame
    EXPECT_EQ(after->GetNumberEnd(), 199);
}

// The stick has no tracers and fails its recalculation, yet its items are resized to the 20 frames
// of 50..69 and the tracer is still trimmed.
TEST_F(KvdTrimTest, ReportsARecalculationFailureButFinishesTheTrim)
{
    auto* broken = new cStick(&data);
    ASSERT_TRUE(broken->Initialize());
    auto* tracer = addTracer(data, "t", {{60, 1, 1}});
    EXPECT_FALSE(data.Trim(50, 59 + 10));
    EXPECT_EQ(data.GetFrameCount(), 20u);
    EXPECT_EQ(broken->GetItemPtr(kvd::kvdItemRotation)->GetValueCount(), 20u);
    EXPECT_EQ(tracer->GetFlag(10), 1);
}
