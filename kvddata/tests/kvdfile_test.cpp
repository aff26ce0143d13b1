// The ".kvd" file, version 3: round trips, a hand-written file, and damaged or hostile input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "kvddata/graph.h"
#include "kvddata/itemids.h"
#include "kvddata/kvditem.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvdtestutil.h"
#include "platform/text/encoding.h"
#include "testsupport/comma_locale.h"

using kvdtest::addTracer;
using kvdtest::readBytes;
using kvdtest::writeBytes;

namespace {

// A data set with one of everything, bound to a movie in dir.
void buildSample(cKvdData& data, const kvdtest::TempDir& dir)
{
    // Writes a small file under the movie's name before Create binds the data set to it.
    writeBytes(dir.file("run.avi"), "movie");
    ASSERT_TRUE(data.Create(dir.file("run.avi").c_str(), 0));
    kvdtest::setPlainConditions(data, 30);
    data.SetFramesPerSecond(29.97);
    data.SetDescription("計測 1, 右足");
    data.SetUnitScale("ｍｍ");
    data.SetOrigin(3, -4);
    // The flag is set from the raw integer 2, so the reload can check that same number.
    data.SetDeinterlaceFlag(static_cast<_KVD_DEINTERLACE_FLAG>(2));
    ASSERT_TRUE(data.SetProperty("ScaleLengthPixels", "100"));
    ASSERT_TRUE(data.SetProperty("ScaleLengthX", "2"));
    ASSERT_TRUE(data.SetProperty("ScaleLengthY", "3.25"));
    ASSERT_TRUE(data.SetProperty("DataView", "zoom=2"));

    auto* region = new cKvdRegion(&data);
    ASSERT_TRUE(region->SetProperty("Rect", "0, 0, 10, 10"));
    ASSERT_TRUE(region->SetProperty("Rect", "5, 5, 20, 20"));
    region->SetName("領域");
    auto* a = addTracer(data, "つま先", {{2, 10.5, 20.25}, {3, 11, 21}, {4, 13.125, 22}});
    // The number range 1 to 6 is wider than the positioned frames 2 to 4. The flag 3 at frame 4 is
    // read back after loading.
    a->SetNumberBegin(1);
    a->SetNumberEnd(6);
    a->SetFlag(4, 3);
    a->SetRegion(region);
    a->SetROISize(12, 8);
    a->Lock();
    a->SetDescription("説明");
    auto* b = addTracer(data, "かかと", {{0, 100, 100}, {29, 50, 60}});
    b->Hide();
    b->SetColor(0x00123456);
    auto* point = new cFixPoint(&data);
    ASSERT_TRUE(point->Initialize());
    point->SetName("基準");
    point->SetPosition(0, 7.5, 8.5);
    auto* stick = new cStick(&data);
    stick->SetTracer1(a);
    stick->SetTracer2(b);
    ASSERT_TRUE(stick->Initialize());
    stick->SetName("線");
    auto* angle = new cAngle(&data);
    angle->SetTracer0(point);
    angle->SetTracer1(a);
    angle->SetTracer2(b);
    ASSERT_TRUE(angle->Initialize());
    angle->SetName("角");
    auto* graph = new cKvdGraph(&data);
    graph->SetName("トレーサ - 移動速度");
    graph->SetRange(-1.5, 250);
    // This waveform graph never gets a range, so it is saved with "nan" bounds.
    auto* unset = new cKvdGraph(&data);
    unset->SetName("音声波形");
    // The luminance item must exist before its values are written. Frame 6 lies inside the number
    // range but has no position; every frame not written here stays NaN.
    data.EnableLuminanceROI();
    a->GetItemPtr(kvd::kvdItemLuminanceSum)->GetValuePtr()[2] = 12345.5;
    a->GetItemPtr(kvd::kvdItemLuminanceSum)->GetValuePtr()[6] = 7;
    // Recalculate fills the derived items, so the saved set and the set loaded from it can compare
    // equal.
    ASSERT_TRUE(data.Recalculate());
}

} // namespace

TEST(KvdFile, SaveLoadSaveIsByteIdenticalCp932)
{
    kvdtest::TempDir dir;
    cKvdData data;
    buildSample(data, dir);
    const std::string first = dir.file("run.kvd");
    // SaveAs also moves the set's path to the new file.
    ASSERT_TRUE(data.SaveAs(first.c_str()));
    EXPECT_STREQ(data.GetPath(), first.c_str());

    cKvdData loaded;
    ASSERT_TRUE(loaded.Load(first.c_str()));
    const std::string second = dir.file("copy.kvd");
    // Save, load and save again must give the same bytes, so nothing is lost or reordered in
    // either direction.
    ASSERT_TRUE(loaded.SaveAs(second.c_str()));
    const std::string bytes = readBytes(first);
    EXPECT_EQ(bytes, readBytes(second));

    // CP932 on disk with CR LF line ends.
    EXPECT_FALSE(ql::isValidUtf8(bytes));
    EXPECT_NE(bytes.find(ql::utf8ToCp932("Description, 計測 1, 右足\r\n")), std::string::npos);
    // rfind at position 0 tests for a prefix: the file opens with the KVD section, a blank line
    // and then the Condition section's UUID.
    EXPECT_EQ(bytes.rfind("[KVD]\r\nVersion, 3.0\r\n\r\n[Condition]\r\nUUID, ", 0), 0u);
    // The movie is stored by its bare file name, relative to the data file.
    EXPECT_NE(bytes.find("MovieFileName, run.avi\r\n"), std::string::npos);
    // No LF-LF pair anywhere means no line ends with a bare LF.
    EXPECT_EQ(bytes.find("\n\n"), std::string::npos);
    // The graph with no range writes its bounds as "nan".
    EXPECT_NE(bytes.find("Min, nan\r\nMax, nan\r\n"), std::string::npos);
}

// A file saved in the C locale loads, and saves again byte for byte, where the locale writes a
// decimal comma.
TEST(KvdFile, DecimalCommaLocaleReadsAndWritesTheSameFile)
{
    kvdtest::TempDir dir;
    const std::string first = dir.file("run.kvd");
    {
        cKvdData data;
        buildSample(data, dir);
        ASSERT_TRUE(data.SaveAs(first.c_str()));
    }
    // From here on, loading and saving run under a locale whose decimal separator is a comma.
    // 29.97 and 13.125 must still read exactly, and the saved bytes must match the first file.
    qltest::CommaDecimalLocale locale;
    QLTEST_REQUIRE_COMMA_LOCALE(locale);
    cKvdData loaded;
    ASSERT_TRUE(loaded.Load(first.c_str()));
    EXPECT_EQ(loaded.GetFramesPerSecond(), 29.97);
    auto* toe = dynamic_cast<cTracer*>(loaded.Find("つま先"));
    ASSERT_NE(toe, nullptr);
    double x = 0, y = 0;
    ASSERT_TRUE(toe->GetPosition(4, &x, &y));
    EXPECT_EQ(x, 13.125);
    const std::string second = dir.file("copy.kvd");
    ASSERT_TRUE(loaded.SaveAs(second.c_str()));
    EXPECT_EQ(readBytes(first), readBytes(second));
}

TEST(KvdFile, LoadGivesBackEverythingThatWasSaved)
{
    kvdtest::TempDir dir;
    cKvdData data;
    buildSample(data, dir);
    ASSERT_TRUE(data.SaveAs(dir.file("run.kvd").c_str()));
    cKvdData loaded;
    ASSERT_TRUE(loaded.Load(dir.file("run.kvd").c_str()));

    // The whole-set comparison comes first, then the objects field by field, so a failure points
    // at the field that differs.
    EXPECT_TRUE(loaded == data);
    EXPECT_STREQ(loaded.GetPath(), dir.file("run.kvd").c_str());
    // The relative movie name comes back as a path in the data file's folder.
    EXPECT_STREQ(loaded.GetMovieFileName(), dir.file("run.avi").c_str());
    EXPECT_STREQ(loaded.GetDescription(), "計測 1, 右足");
    EXPECT_STREQ(loaded.GetUnitScale(), "ｍｍ");
    EXPECT_EQ(loaded.GetFrameCount(), 30u);
    EXPECT_EQ(loaded.GetFramesPerSecond(), 29.97);
    EXPECT_EQ(static_cast<int32_t>(loaded.GetDeinterlaceFlag()), 2);
    double p = 0, lx = 0, ly = 0;
    loaded.GetScalingFactor(&p, &lx, &ly);
    EXPECT_EQ(ly, 3.25);
    EXPECT_TRUE(loaded.IsEnabledLuminanceROI());
    ASSERT_EQ(loaded.GetObjects()->size(), data.GetObjects()->size());
    for (size_t i = 0; i < data.GetObjects()->size(); ++i) {
        const cKvdObject* before = data.GetObjects()->at(i);
        const cKvdObject* after = loaded.GetObjects()->at(i);
        EXPECT_TRUE(*before == *after);
        EXPECT_STREQ(before->GetName(), after->GetName());
        EXPECT_STREQ(before->GetTypeName(), after->GetTypeName());
        EXPECT_EQ(before->GetColor(), after->GetColor());
        EXPECT_EQ(before->IsVisible(), after->IsVisible());
        EXPECT_EQ(before->GetNumberBegin(), after->GetNumberBegin());
        EXPECT_EQ(before->GetNumberEnd(), after->GetNumberEnd());
    }
    auto* a = dynamic_cast<cTracer*>(loaded.Find("つま先"));
    ASSERT_NE(a, nullptr);
    double x = 0, y = 0;
    ASSERT_TRUE(a->GetPosition(4, &x, &y));
    EXPECT_EQ(x, 13.125);
    EXPECT_EQ(a->GetFlag(4), 3);
    EXPECT_TRUE(a->IsLocked());
    EXPECT_STREQ(a->GetDescription(), "説明");
    ASSERT_NE(a->GetRegion(), nullptr);
    // The tracer's region reference is resolved to the region object of the loaded set.
    EXPECT_EQ(a->GetRegion(), loaded.GetRegions()->front());
    EXPECT_STREQ(a->GetRegion()->GetName(), "領域");
    int32_t w = 0, h = 0;
    a->GetROISize(w, h);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 8);
    const double* sums = a->GetItemPtr(kvd::kvdItemLuminanceSum)->GetValuePtr();
    EXPECT_EQ(sums[2], 12345.5);
    EXPECT_EQ(sums[6], 7.0);
    // Frame 3 was never given a luminance value, so it reads back as NaN.
    EXPECT_TRUE(std::isnan(sums[3]));
    // The luminance mode's squared distances are computed after loading.
    EXPECT_DOUBLE_EQ(a->GetItemPtr(kvd::kvdItemSquaredDistance)->GetValuePtr()[3],
                     data.Find("つま先")->GetItemPtr(kvd::kvdItemSquaredDistance)->GetValuePtr()[3]);
    auto* stick = dynamic_cast<cStick*>(loaded.Find("線"));
    ASSERT_NE(stick, nullptr);
    EXPECT_EQ(stick->GetTracer1(), a);
    EXPECT_EQ(stick->GetTracer2(), loaded.Find("かかと"));
    ASSERT_EQ(loaded.GetGraphs()->size(), 2u);
    double lo = 0, hi = 0;
    loaded.GetGraphs()->at(0)->GetRange(&lo, &hi);
    EXPECT_EQ(lo, -1.5);
    EXPECT_EQ(hi, 250.0);
    loaded.GetGraphs()->at(1)->GetRange(&lo, &hi);
    // The second graph's unset range comes back as NaN on both bounds.
    EXPECT_TRUE(std::isnan(lo) && std::isnan(hi));
}

namespace {

// Hand-written: LF and CR CR LF line ends, sections out of their written order, unspaced and
// other-case keys, unknown keys, Japanese text. Converted to CP932 before it is stored.
const char* const kGolden =
    "[Tracers]\n"
    "count, 2\r\r\n"
    "UUID, 6B29FC40-CA47-1067-B31D-00DD010662DA\n"
    "Name, 足首\n"
    "Description, メモ\n"
    "color, 255\n"
    "Visible, 1\n"
    "Size, 16\n"
    "ScanRadius, 12\n"
    "CUTOFFPOINT, 0.75\n"
    "NumberBegin, 2\n"
    "Number End, 4\n"
    "Subpixel, 1\n"
    "Region, 11111111-2222-3333-4444-555555555555\n"
    "Wobble, 3\n"
    "\r\r\n"
    "    2, 1.500000, 2.500000, 1\n"
    "99, 3.0, 4.0, 1\r\r\n"
    "\n"
    "  4, 5.25,6.5, 2\n"
    "\n"
    "UUID, 7b29fc40-ca47-1067-b31d-00dd010662da\n"
    "Name, 足首\n"
    "NumberBegin, 0\n"
    "NumberEnd, 0\n"
    "\n"
    "0, 9, 9, 1\n"
    "\n"
    "[Sticks]\n"
    "Count, 1\n"
    "UUID, 8b29fc40-ca47-1067-b31d-00dd010662da\n"
    "Name, 脚\n"
    "Tracer1, 6b29fc40-ca47-1067-b31d-00dd010662da\n"
    "Tracer2, 7b29fc40-ca47-1067-b31d-00dd010662da\n"
    "Length, 5\n"
    "\n"
    "[kvd]\r\n"
    "Version, 3.0\r\n"
    "\r\n"
    "[Regions]\n"
    "Count, 1\n"
    "UUID, 11111111-2222-3333-4444-555555555555\n"
    "Name, 範囲\n"
    "Count, 1\n"
    "\n"
    "0, 0, 50,50\n"
    "\n"
    "[CONDITION]\r\r\n"
    "scalewidth, 64\n"
    "ScaleHeight, 48\n"
    "imagewidth, 640\r\n"
    "Image Height, 480\n"
    "FrameCount, 10\n"
    "FramesPerSecond, 30\n"
    "Scale Unit, ｃｍ\n"
    "Mystery, 42\n"
    "Description, 歩行, 2 回目\n"
    "FileName, /elsewhere/other.kvd\n"
    "MovieFileName, C:\\movies\\walk.avi\n"
    "StreamNumber, 1\n"
    "\n";

} // namespace

TEST(KvdFile, HandWrittenFileLoads)
{
    kvdtest::TempDir dir;
    const std::string path = dir.file("walk_01.kvd");
    writeBytes(path, ql::utf8ToCp932(kGolden));
    kvdtest::DebugRecorder debug;
    cKvdData data;
    ASSERT_TRUE(data.Load(path.c_str()));

    // The file's own FileName key is ignored. The path is the one the file was loaded from.
    EXPECT_STREQ(data.GetPath(), path.c_str()); // not /elsewhere/other.kvd
    EXPECT_EQ(data.GetStreamNumber(), 1);
    // The Windows movie path is cut to its file name and placed in the data file's folder.
    EXPECT_STREQ(data.GetMovieFileName(), dir.file("walk.avi").c_str());
    EXPECT_EQ(data.GetScaleWidth(), 64.0);
    EXPECT_EQ(data.GetImageWidth(), 640);
    EXPECT_EQ(data.GetImageHeight(), 480);
    EXPECT_EQ(data.GetFrameCount(), 10u);
    EXPECT_STREQ(data.GetUnitScale(), "ｃｍ");
    EXPECT_STREQ(data.GetDescription(), "歩行, 2 回目");

    ASSERT_EQ(data.GetObjects()->size(), 3u);
    auto* first = dynamic_cast<cTracer*>(data.GetObjects()->at(0));
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "足首");
    EXPECT_STREQ(first->GetDescription(), "メモ");
    EXPECT_EQ(first->GetSize(), 16);
    EXPECT_EQ(first->GetScanRadius(), 12);
    EXPECT_EQ(first->GetCutoffPoint(), 0.75);
    EXPECT_EQ(first->GetColor(), 255u);
    // The tracer's Region key points at a section that comes later in the file. It still resolves,
    // so references are matched only after every section has been read.
    ASSERT_NE(first->GetRegion(), nullptr); // the region section stands after the tracers
    EXPECT_STREQ(first->GetRegion()->GetName(), "範囲");
    double x = 0, y = 0;
    // Frame lines go by position: the "99" line is frame 3.
    ASSERT_TRUE(first->GetPosition(3, &x, &y));
    EXPECT_EQ(x, 3.0);
    ASSERT_TRUE(first->GetPosition(4, &x, &y));
    EXPECT_EQ(y, 6.5);
    // The fourth field of a frame line is the flag: 2 for frame 4.
    EXPECT_EQ(first->GetFlag(4), 2);
    // The second tracer's name is taken, so it gets the first free numbered one.
    EXPECT_STREQ(data.GetObjects()->at(1)->GetName(), "足首(0)");
    auto* stick = dynamic_cast<cStick*>(data.GetObjects()->at(2));
    ASSERT_NE(stick, nullptr);
    EXPECT_EQ(stick->GetTracer1(), first);
    // The unknown key 'Length' is reported in the debug output and then skipped; the other stick
    // keys still apply.
    EXPECT_NE(debug.text().find("未定義の線分 エントリ 'Length' が見つかりました。無視します。\r\n"),
              std::string::npos);
}

TEST(KvdFile, LoadedFileNeverSteersWhereASaveWrites)
{
    kvdtest::DebugRecorder quiet;
    kvdtest::TempDir dir;
    const std::string path = dir.file("walk_01.kvd");
    writeBytes(path, ql::utf8ToCp932(kGolden));
    cKvdData data;
    ASSERT_TRUE(data.Load(path.c_str()));
    ASSERT_TRUE(data.SaveAs(data.GetPath()));
    cKvdData again;
    ASSERT_TRUE(again.Load(path.c_str()));
    EXPECT_EQ(again.GetObjects()->size(), 3u);
    EXPECT_STREQ(again.GetMovieFileName(), dir.file("walk.avi").c_str());
    EXPECT_NE(readBytes(path).find("MovieFileName, walk.avi\r\n"), std::string::npos);
}

TEST(KvdFile, LineEndsInTextsNeverReachTheFile)
{
    kvdtest::TempDir dir;
    cKvdData data;
    kvdtest::setPlainConditions(data, 3);
    data.SetDescription("one\r\ntwo");
    data.SetUnitTime("s\n");
    auto* tracer = addTracer(data, "t", {{1, 1, 1}});
    tracer->SetName("a\rb\nc");
    tracer->SetDescription("x\ny");
    const std::string path = dir.file("lines.kvd");
    ASSERT_TRUE(data.SaveAs(path.c_str()));
    const std::string bytes = readBytes(path);
    // Each CR or LF in a text becomes one blank, so "one\r\ntwo" is written as "one  two" with two
    // blanks.
    EXPECT_NE(bytes.find("\r\nDescription, one  two\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\nName, a b c\r\n"), std::string::npos);
    cKvdData loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    ASSERT_EQ(loaded.GetObjects()->size(), 1u);
    EXPECT_STREQ(loaded.GetObjects()->front()->GetDescription(), "x y");
    // The unit "s\n" comes back as "s " with a trailing blank, not as an empty or shortened text.
    EXPECT_STREQ(loaded.GetUnitTime(), "s ");
}

TEST(KvdFile, LongLinesAreReadWhole)
{
    kvdtest::TempDir dir;
    // Lines of 5000, 3000 and 2000-plus characters go past any small fixed buffer. The 2000 zeros
    // before 2.5 must still parse as 2.5.
    std::string text = "[KVD]\r\n\r\n[Condition]\r\nDataView, " + std::string(5000, 'v')
                       + "\r\nFrame Count, 4\r\n\r\n[Tracers]\r\nCount, 1\r\nUUID, "
                         "6b29fc40-ca47-1067-b31d-00dd010662da\r\nComment, "
                       + std::string(3000, 'c') + "\r\nNumber Begin, 1\r\nNumber End, 1\r\n\r\n"
                       + "    1, 1.5, " + std::string(2000, '0') + "2.5, 1\r\n\r\n";
    const std::string path = dir.file("long.kvd");
    writeBytes(path, text);
    cKvdData data;
    ASSERT_TRUE(data.Load(path.c_str()));
    char buffer[256];
    ASSERT_TRUE(data.GetProperty("DataView", buffer));
    // The whole DataView value is read, but GetProperty into a 256-byte buffer hands back 255
    // characters plus the terminator.
    EXPECT_EQ(std::string(buffer), std::string(255, 'v'));
    ASSERT_EQ(data.GetObjects()->size(), 1u);
    double x = 0, y = 0;
    ASSERT_TRUE(static_cast<cTracer*>(data.GetObjects()->front())->GetPosition(1, &x, &y));
    EXPECT_EQ(y, 2.5);
}

TEST(KvdFile, RefusedFilesLeaveTheDataSetAsItWas)
{
    kvdtest::DebugRecorder quiet;
    kvdtest::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
    };
    // Each case is refused: a missing file, a KVD section without Condition, a Condition without
    // the KVD header, a negative frame count, a frame count of 4000000000, and two files in an
    // older header form.
    const Case cases[] = {
        {"missing.kvd", ""},
        {"onlykvd.kvd", "[KVD]\r\nVersion, 3.0\r\n"},
        {"nocondition.kvd", "[Condition]\r\nFrame Count, 3\r\n"},
        {"negative.kvd", "[KVD]\r\n[Condition]\r\nFrame Count, -5\r\n"},
        {"huge.kvd", "[KVD]\r\n[Condition]\r\nFrame Count, 4000000000\r\n\r\n[Tracers]\r\nCount, 1\r\n"},
        {"oldnocondition.kvd", "[ＫＶＤデータ]\r\nVersion 2.0\r\n"},
        {"oldhuge.kvd", "[ＫＶＤデータ]\r\nV 2.0\r\n[条件]\r\na,1\r\nb,1\r\nc,\r\nd,\r\ne,1\r\nf,1\r\n"
                        "g,mm\r\nh,1\r\ni,99999999999\r\n"},
    };
    cKvdData data;
    kvdtest::setPlainConditions(data, 12);
    addTracer(data, "keep", {{3, 1, 2}});
    ASSERT_TRUE(data.SetProperty("FileName", "/keep/me.kvd"));
    const GUID id = data.GetUuid();
    for (const Case& c : cases) {
        // An empty text means the file is never written, so Load meets a path that does not exist.
        if (!c.text.empty())
            writeBytes(dir.file(c.name), c.text);
        // After every refusal the objects, frame count, path and UUID must be exactly as before
        // the call.
        EXPECT_FALSE(data.Load(dir.file(c.name).c_str())) << c.name;
        EXPECT_EQ(data.GetObjects()->size(), 1u) << c.name;
        EXPECT_EQ(data.GetFrameCount(), 12u);
        EXPECT_STREQ(data.GetPath(), "/keep/me.kvd");
        EXPECT_EQ(data.GetUuid(), id);
    }
    // A null path and a path that is a directory are refused too.
    EXPECT_FALSE(data.Load(nullptr));
    EXPECT_FALSE(data.Load(dir.path().c_str()));
}

TEST(KvdFile, MinimalFileLoadsWithNoObjects)
{
    kvdtest::TempDir dir;
    const std::string path = dir.file("min.kvd");
    writeBytes(path, "[KVD]\n[Condition]\n");
    cKvdData data;
    ASSERT_TRUE(data.Load(path.c_str()));
    EXPECT_TRUE(data.GetObjects()->empty());
    // When no movie is named, the movie path is the data file's name with the extension .qlvideo.
    EXPECT_STREQ(data.GetMovieFileName(), dir.file("min.qlvideo").c_str());
}

TEST(KvdFile, SectionCountsAndFailedRecords)
{
    kvdtest::TempDir dir;
    const std::string path = dir.file("counts.kvd");
    // Tracers "Count, 0" reads no tracer even though a record follows. [FixPoints] has no count.
    // The regions stop at the second record, which lacks its shape count. Graph g has equal bounds
    // and an unknown key.
    writeBytes(path,
               "[KVD]\r\n[Condition]\r\nFrame Count, 5\r\n\r\n"
               "[Tracers]\r\nCount, 0\r\nUUID, 6b29fc40-ca47-1067-b31d-00dd010662da\r\n\r\n0, 1, 1, 1\r\n\r\n"
               "[FixPoints]\r\n\r\n"
               "[Regions]\r\nCount, 3\r\nName, first\r\nCount, 1\r\n\r\n0, 0, 2, 2\r\n\r\n"
               "Name, no count\r\n\r\n"
               "Name, never read\r\nCount, 1\r\n\r\n0, 0, 2, 2\r\n\r\n"
               "[Graphs]\r\nCount, 2\r\nName, g\r\nMin, 5\r\nMax, 5\r\nColour, 1\r\n\r\n"
               "Name, h\r\nMin, 1\r\nMax, 2\r\n\r\n"
               "[LuminanceSumROI]\r\nObjectID, 6b29fc40-ca47-1067-b31d-00dd010662da\r\n1, 2\r\n\r\n\r\n");
    kvdtest::DebugRecorder debug;
    cKvdData data;
    ASSERT_TRUE(data.Load(path.c_str()));
    EXPECT_TRUE(data.GetObjects()->empty());
    ASSERT_EQ(data.GetRegions()->size(), 1u);
    // Only the first region survives: the record without a shape count ends the section, so the
    // third region is never read either.
    EXPECT_STREQ(data.GetRegions()->front()->GetName(), "first");
    ASSERT_EQ(data.GetGraphs()->size(), 2u);
    double lo = 0, hi = 0;
    data.GetGraphs()->front()->GetRange(&lo, &hi);
    // Min 5 and Max 5 are equal, so the graph's range loads as unset.
    EXPECT_TRUE(std::isnan(lo) && std::isnan(hi)); // equal bounds mean "not set"
    // The luminance section enables the mode even though its ObjectID names a tracer that was
    // never read.
    EXPECT_TRUE(data.IsEnabledLuminanceROI());
    EXPECT_NE(debug.text().find("未定義のグラフ エントリ 'Colour'"), std::string::npos);
}

TEST(KvdFile, TracerRecordReadsExactlyItsFrameLines)
{
    kvdtest::TempDir dir;
    const std::string path = dir.file("frames.kvd");
    // Tracer a spans frames 2 to 4, so it takes exactly the next three frame lines whatever their
    // leading number says. Tracer b then reads its own line, and the luminance block for an
    // unknown id is skipped.
    writeBytes(path, "[KVD]\r\n[Condition]\r\nFrame Count, 9\r\n\r\n"
                     "[Tracers]\r\nCount, 2\r\n"
                     "Name, a\r\nNumber Begin, 2\r\nNumber End, 4\r\n\r\n"
                     "7, 1, 1, 1\r\n7, 2, 2, 1\r\n7, 3, 3, 1\r\n\r\n"
                     "Name, b\r\nNumber Begin, 0\r\nNumber End, 0\r\n\r\n0, 9, 9, 1\r\n\r\n"
                     "[LuminanceSumROI]\r\n"
                     "ObjectID, 00000000-0000-0000-0000-00000000abcd\r\n1, 5\r\n\r\n");
    cKvdData data;
    ASSERT_TRUE(data.Load(path.c_str()));
    ASSERT_EQ(data.GetObjects()->size(), 2u);
    auto* a = static_cast<cTracer*>(data.GetObjects()->at(0));
    double x = 0, y = 0;
    ASSERT_TRUE(a->GetPosition(4, &x, &y));
    EXPECT_EQ(x, 3.0);
    // The third line lands on frame 4 and nothing lands on frame 5, so the leading 7s were not
    // used as frame numbers.
    EXPECT_FALSE(a->GetPosition(5, &x, &y));
    ASSERT_TRUE(static_cast<cTracer*>(data.GetObjects()->at(1))->GetPosition(0, &x, &y));
    EXPECT_EQ(x, 9.0);
}

TEST(KvdFile, FrameLinesTakeBlanksAfterACommaButNotBeforeIt)
{
    kvdtest::TempDir dir;
    const std::string path = dir.file("blanks.kvd");
    writeBytes(path, "[KVD]\r\n[Condition]\r\nFrame Count, 9\r\n\r\n"
                     "[Tracers]\r\nCount, 1\r\n"
                     "Name, a\r\nNumber Begin, 1\r\nNumber End, 4\r\n\r\n"
                     "    1,1,1,1\r\n    2,   2,\t2,  1\r\n    3 , 3, 3, 1\r\n    4, 4 , 4, 1\r\n\r\n");
    cKvdData data;
    ASSERT_TRUE(data.Load(path.c_str()));
    auto* a = static_cast<cTracer*>(data.GetObjects()->at(0));
    double x = 0, y = 0;
    for (int32_t frame : {1, 2}) {
        ASSERT_TRUE(a->GetPosition(frame, &x, &y)) << frame;
        EXPECT_EQ(x, double(frame));
    }
    EXPECT_FALSE(a->GetPosition(3, &x, &y)) << "a blank before the comma: the line cannot be read";
    EXPECT_FALSE(a->GetPosition(4, &x, &y));
}

TEST(KvdFile, LuminanceBlocksSkipUnknownObjectsAndFramesOutsideTheSeries)
{
    kvdtest::TempDir dir;
    cKvdData data;
    kvdtest::setPlainConditions(data, 4);
    auto* tracer = addTracer(data, "t", {});
    data.EnableLuminanceROI();
    const std::string id = ql::guidToPlainString(tracer->GetUuid());
    ASSERT_TRUE(data.SaveAs(dir.file("base.kvd").c_str()));
    std::string text = readBytes(dir.file("base.kvd"));
    const size_t section = text.find("[LuminanceSumROI]\r\n");
    ASSERT_NE(section, std::string::npos);
    // The saved luminance section and everything after it are cut off and replaced with a
    // hand-written one.
    text.resize(section);
    text += "[LuminanceSumROI]\r\nObjectID, 00000000-0000-0000-0000-0000000000ff\r\n    1, 77\r\n\r\n"
            "ObjectID, " + id + "\r\n    1, 10.5\r\n    4, 99\r\n   -1, 98\r\nbad\r\n    3, 30\r\n\r\n\r\n";
    writeBytes(dir.file("edited.kvd"), text);
    cKvdData loaded;
    ASSERT_TRUE(loaded.Load(dir.file("edited.kvd").c_str()));
    const cKvdItem* sums = loaded.Find(tracer->GetUuid())->GetItemPtr(kvd::kvdItemLuminanceSum);
    ASSERT_NE(sums, nullptr);
    EXPECT_EQ(sums->GetValuePtr()[1], 10.5);
    EXPECT_EQ(sums->GetValuePtr()[3], 30.0);
    // Frames 0 and 2 had no valid line, so they stay NaN.
    EXPECT_TRUE(std::isnan(sums->GetValuePtr()[0]));
    EXPECT_TRUE(std::isnan(sums->GetValuePtr()[2]));
}

TEST(KvdFile, IncompleteSticksAndShapelessRegionsAreLeftOutSoTheOthersSurvive)
{
    kvdtest::TempDir dir;
    cKvdData data;
    kvdtest::setPlainConditions(data, 4);
    auto* a = addTracer(data, "a", {{0, 1, 1}});
    auto* b = addTracer(data, "b", {{0, 2, 2}});
    auto* lonely = new cStick(&data);
    ASSERT_TRUE(lonely->Initialize());
    // The lonely stick gets only one tracer, and the first region never gets a shape. Both are
    // saved but left out on load, while a, b, good and the shaped region load.
    lonely->SetTracer1(a);
    auto* good = new cStick(&data);
    good->SetTracer1(a);
    good->SetTracer2(b);
    ASSERT_TRUE(good->Initialize());
    new cKvdRegion(&data);
    auto* shaped = new cKvdRegion(&data);
    ASSERT_TRUE(shaped->SetProperty("Rect", "1, 1, 3, 3"));
    ASSERT_TRUE(data.SaveAs(dir.file("partial.kvd").c_str()));
    cKvdData loaded;
    ASSERT_TRUE(loaded.Load(dir.file("partial.kvd").c_str()));
    // Three objects: tracers a and b and the stick good. The stick with one tracer is gone.
    EXPECT_EQ(loaded.GetObjects()->size(), 3u);
    EXPECT_NE(loaded.Find(good->GetUuid()), nullptr);
    ASSERT_EQ(loaded.GetRegions()->size(), 1u);
    EXPECT_EQ(loaded.GetRegions()->front()->GetUuid(), shaped->GetUuid());
}

TEST(KvdFile, FailedSaveKeepsTheOldFileAndTheDataPath)
{
    kvdtest::DebugRecorder quiet;
    kvdtest::TempDir dir;
    cKvdData data;
    kvdtest::setPlainConditions(data, 4);
    ASSERT_TRUE(data.SetProperty("FileName", "/before.kvd"));
    const std::string path = dir.file("locked.kvd");
    writeBytes(path, "old content");
    // Mode 0444 makes the file read-only, so the save fails. The old bytes must survive, which
    // rules out truncating the file before the write succeeds.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(data.SaveAs(path.c_str()));
    EXPECT_EQ(readBytes(path), "old content");
    EXPECT_STREQ(data.GetPath(), "/before.kvd");
    // A missing folder, a 300-character name and a null path fail too, and none of the failures
    // moves the set's path.
    EXPECT_FALSE(data.SaveAs(dir.file("no/such/folder.kvd").c_str()));
    EXPECT_FALSE(data.SaveAs(("/" + std::string(300, 'p')).c_str()));
    EXPECT_FALSE(data.SaveAs(nullptr));
    EXPECT_STREQ(data.GetPath(), "/before.kvd");
}

TEST(KvdFile, DamagedFilesNeverCrashTheReader)
{
    kvdtest::TempDir dir;
    cKvdData data;
    buildSample(data, dir);
    const std::string path = dir.file("run.kvd");
    ASSERT_TRUE(data.SaveAs(path.c_str()));
    const std::string bytes = readBytes(path);
    const std::string damaged = dir.file("damaged.kvd");
    kvdtest::DebugRecorder quiet;
    // Cut at many places.
    for (size_t size = 0; size < bytes.size(); size += 7) {
        writeBytes(damaged, bytes.substr(0, size));
        cKvdData loaded;
        loaded.Load(damaged.c_str());
        loaded.Recalculate();
    }
    // Flip bytes with a fixed pseudo-random sequence.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        // A linear congruential step with a fixed seed, so every run flips the same bytes at the
        // same places.
        seed = seed * 1103515245u + 12345u;
        // The low 8 bits are dropped because they repeat with short periods in a generator of this
        // form.
        return seed >> 8;
    };
    for (int round = 0; round < 200; ++round) {
        std::string copy = bytes;
        // Four random positions per round get random byte values, giving 200 damaged copies in
        // all.
        for (int flips = 0; flips < 4; ++flips)
            copy[next() % copy.size()] = static_cast<char>(next());
        writeBytes(damaged, copy);
        cKvdData loaded;
        if (loaded.Load(damaged.c_str())) {
            // A damaged file that still loads is also trimmed, so code beyond Load meets the odd
            // data.
            loaded.Trim(1, 5);
            // Saving syncs the file, so only now and then.
            if (round % 20 == 0)
                loaded.SaveAs(dir.file("resaved.kvd").c_str());
        }
    }
}
