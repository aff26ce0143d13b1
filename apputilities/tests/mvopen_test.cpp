// qlMVFile: opening the three header versions, writing version 3, and what a failed open leaves.
#include <gtest/gtest.h>

#include <functional>

#include "apputilities/tests/apputil_testutil.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "platform/com/basic.h"
#include "platform/text/encoding.h"
#include "testsupport/mv_fixture.h"

namespace {

using apptest::MvSnapshot;
using apptest::open;
using apptest::snapshot;
using apptest::textOf;
namespace ts = qltest;

// Fixture that gives each test its own temporary folder, so headers and pictures written by one
// test never collide with another's, and file names can repeat across tests.
class MvOpen : public ::testing::Test {
protected:
    // Joins with a forward slash onto the folder path; the expectations on fileName and filePath
    // below compare against strings built the same way.
    std::string path(const std::string& name) const { return m_folder.path() + "/" + name; }
    // Writes header text as name and opens it with a new object.
    ql::ComPtr<ql::_qlMVFile> openText(const std::string& name, const std::string& text, HRESULT expected = S_OK)
    {
        EXPECT_TRUE(ts::writeTextFile(path(name), text));
        ql::ComPtr<ql::_qlMVFile> mv = ql::newMVFile();
        // EXPECT rather than ASSERT, so a wrong result is reported but the object still comes back
        // and the caller can check what the failed open left in it.
        EXPECT_EQ(open(mv.get(), path(name)), expected);
        return mv;
    }
    // An empty fileName is taken as "nothing open". Both a failed open and a reset leave it empty,
    // and the failure tests depend on that.
    bool isOpen(ql::_qlMVFile* mv) { return !snapshot(mv).fileName.empty(); }

    apptest::TempFolder m_folder;
};

// Version 3 as the object writes it and as people edit it.
TEST_F(MvOpen, Version3WithEveryKey)
{
    auto mv = openText("a.MV", ts::mvVersion3Text(640, 480, 60, "2", false, 0, 30, "00:00:01:05"));
    MvSnapshot s = snapshot(mv.get());
    EXPECT_EQ(s.fileName, path("a.MV"));
    // filePath is the folder alone, with no trailing separator.
    EXPECT_EQ(s.filePath, m_folder.path());
    // baseName is the full path with the extension dropped.
    EXPECT_EQ(s.baseName, path("a"));
    EXPECT_EQ(s.version, 3);
    EXPECT_EQ(s.sizeX, 640);
    EXPECT_EQ(s.sizeY, 480);
    EXPECT_EQ(s.start, 0);
    // end is start plus count minus one: 0 + 60 - 1 = 59.
    EXPECT_EQ(s.end, 59);
    EXPECT_EQ(s.count, 60);
    EXPECT_EQ(s.interval, 1);
    EXPECT_EQ(s.duration, 2);
    // The picture rate is (count - 1) x interval + 1 pictures over the duration: (59 x 1 + 1) / 2
    // = 30.
    EXPECT_EQ(s.pictureRate, 30);
    EXPECT_EQ(s.sampleRate, 30);
    EXPECT_FALSE(s.field);
    EXPECT_FALSE(s.discontinuous);
    EXPECT_EQ(s.display, "フレーム");
    EXPECT_EQ(s.startText, "00:00:01:05");
    EXPECT_EQ(s.endText, "00:00:03:04"); // 35 + 59 pictures
    EXPECT_EQ(s.startRadix, 30);
}

TEST_F(MvOpen, Version3HandMadeVariants)
{
    // Lower-case names, LF-only lines, quoted values, blanks, no SampleRate, no sizes in the
    // header but a first picture that is a bitmap, and field mode in upper case.
    const std::string text = "[format version]\nformatversion = \"3.0\"\n[motion information]\n"
                             "numberofpicturefile=10\nduration='1'\n[video sampling information]\n"
                             "fieldmode=TRUE\npictureinterval=1\n[timecode]\nradixofframe=30\n"
                             "starttimecode=00:00:01:05:e\n";
    // The header gives no sizes, so the 12 by 6 expected below can only come from this picture
    // written under the base name b.
    ASSERT_TRUE(ts::writeMvPictures(path("b"), 0, 1, ".BMP", 12, 6));
    auto mv = openText("b.mv", text);
    MvSnapshot s = snapshot(mv.get());
    EXPECT_EQ(s.version, 3);
    EXPECT_EQ(s.sizeX, 12);
    EXPECT_EQ(s.sizeY, 6);
    EXPECT_EQ(s.count, 10);
    // The file stores the interval minus one. pictureinterval=1 reads back as 2, the same mapping
    // the round-trip test checks with PictureInterval.
    EXPECT_EQ(s.interval, 2);
    EXPECT_TRUE(s.field);
    EXPECT_EQ(s.display, "フィールド");
    EXPECT_EQ(s.startFormat, ql::HMSFF_oe);
    // In field mode each second of 30 frames is 60 pictures: 00:00:01:05 is frame 35, so 70, and
    // the trailing e adds one, giving 71.
    EXPECT_EQ(s.startPicture, 71);
    // The end is 9 more pictures at interval 2, 18 pictures after the start.
    EXPECT_EQ(s.endPicture, 71 + 18);
    // (9 x 2 + 1) / duration 1 = 19, and the sample rate is that divided by the interval 2, giving
    // 9.5.
    EXPECT_EQ(s.pictureRate, 19);
    EXPECT_EQ(s.sampleRate, 9.5);
}

TEST_F(MvOpen, Version3ModifiedRateReplacesTheDuration)
{
    // Only the first section of a name counts, so the key goes into the existing one.
    auto withRate = [](std::string text) {
        const std::string anchor = "VideoFrameRate=0\r\n";
        // If the anchor text is not in the generated header, find returns npos and
        // std::string::replace throws out_of_range. That makes the test error rather than silently
        // open a header without the key.
        return text.replace(text.find(anchor), anchor.size(), anchor + "ModifyVideoFrameRate=60\r\n");
    };
    auto frames = openText("f.MV", withRate(ts::mvVersion3Text(8, 8, 101, "99", false, 0, 30, "00:00:00:00")));
    MvSnapshot s = snapshot(frames.get());
    // The 101 pictures at the modified rate 60 replace the 99 s written as Duration.
    EXPECT_DOUBLE_EQ(s.duration, 101.0 / 60);
    EXPECT_DOUBLE_EQ(s.pictureRate, 60);

    auto fields = openText("g.MV", withRate(ts::mvVersion3Text(8, 8, 101, "99", true, 0, 30, "00:00:00:00")));
    s = snapshot(fields.get());
    // With field mode on, the expected duration counts two per picture, 202 / 60, and the picture
    // rate is 30 rather than 60.
    EXPECT_DOUBLE_EQ(s.duration, 202.0 / 60);
    EXPECT_DOUBLE_EQ(s.pictureRate, 30);
}

TEST_F(MvOpen, FormatVersionIsRoundedTiesToEven)
{
    // A minimal version-2 body, spelled with the "Infomation" section names that the version-2
    // reader looks up.
    const std::string v2Body = "[Image Infomation]\r\nImageSize_X=4\r\nImageSize_Y=4\r\n[Motion Infomation]\r\n"
                               "NumberOfImageFile=5\r\nFramePerSecond=30\r\nFrameInterval=0\r\n"
                               "[TimeCode]\r\nStartTimeCode=00:00:00:00\r\n";
    // 2.5 lies halfway and rounds to the even 2, so the version-2 body is read.
    auto mv = openText("v.MV", "[Format Version]\r\nFormatVersion=2.5\r\n" + v2Body);
    EXPECT_EQ(snapshot(mv.get()).version, 2);
    auto unknown = openText("u.MV", "[Format Version]\r\nFormatVersion=3.5\r\n" + v2Body);
    EXPECT_FALSE(isOpen(unknown.get())) << "3.5 rounds to 4, which no reader knows";
}

TEST_F(MvOpen, Version2OddFieldLowerCase)
{
    const std::string text = "[Format Version]\r\nFormatVersion=2\r\n\r\n[Image Infomation]\r\nImageSize_X=320\r\n"
                             "ImageSize_Y=240\r\n\r\n[Motion Infomation]\r\nNumberOfImageFile=10\r\n"
                             "FramePerSecond=30\r\nFrameInterval=0\r\nFrameFieldMode=odd-field\r\n\r\n"
                             "[TimeCode]\r\nStartTimeCode=00:00:01:05\r\n";
    auto mv = openText("c.MV", text);
    MvSnapshot s = snapshot(mv.get());
    EXPECT_EQ(s.version, 2);
    EXPECT_EQ(s.startRadix, 30);
    EXPECT_EQ(s.sampleRate, 30);
    // FrameInterval=0 in odd-field mode gives interval 2. FramePerSecond 30 is doubled to a
    // picture rate of 60, and the sample rate is 60 / 2 = 30.
    EXPECT_EQ(s.interval, 2);
    EXPECT_EQ(s.pictureRate, 60);
    EXPECT_DOUBLE_EQ(s.duration, 10.0 / 30) << "the duration from before the doubling";
    EXPECT_TRUE(s.field);
    EXPECT_EQ(s.startText, "00:00:01:05:o");
    // The odd start 00:00:01:05 is picture 70. Adding 9 x 2 gives 88, which is frame 44,
    // 00:00:01:14, still odd.
    EXPECT_EQ(s.endText, "00:00:01:14:o");
}

TEST_F(MvOpen, Version2ModeTable)
{
    // Each row pairs a FrameFieldMode value with the field flag, display text, start format,
    // radix, interval and start text it must produce. The mode is matched without regard to case,
    // and an empty value behaves like Frame.
    const struct {
        const char* mode;
        bool field;
        const char* display;
        int32_t format;
        int32_t radix;
        int32_t interval;
        const char* start;
    } rows[] = {
        {"", false, "フレーム", ql::HMSF, 60, 1, "00:00:01:05"},
        {"Frame", false, "フレーム", ql::HMSF, 60, 1, "00:00:01:05"},
        {"EVEN-FIELD", true, "フィールド", ql::HMSFF_oe, 60, 2, "00:00:01:05:e"},
        {"Both-Field", true, "フィールド", ql::HMSFF_oe, 30, 1, "00:00:01:05:o"},
        {"FIELD", false, "", ql::HMSF, 60, 1, "00:00:01:05"},
    };
    // Every row overwrites the same m.MV and opens it with a new object, so no state carries over
    // between rows.
    for (const auto& r : rows) {
        const std::string text = std::string("[Format Version]\r\nFormatVersion=2\r\n[Image Infomation]\r\n") +
                                 "ImageSize_X=8\r\nImageSize_Y=8\r\n[Motion Infomation]\r\nNumberOfImageFile=4\r\n"
                                 "FramePerSecond=60\r\nFrameInterval=0\r\nFrameRate=60\r\nFrameFieldMode=" +
                                 r.mode + "\r\n[TimeCode]\r\nStartTimeCode=00:00:01:05\r\n";
        auto mv = openText("m.MV", text);
        MvSnapshot s = snapshot(mv.get());
        EXPECT_EQ(s.field, r.field) << r.mode;
        EXPECT_EQ(s.display, r.display) << r.mode;
        EXPECT_EQ(s.startFormat, r.format) << r.mode;
        EXPECT_EQ(s.startRadix, r.radix) << r.mode;
        EXPECT_EQ(s.interval, r.interval) << r.mode;
        EXPECT_EQ(s.startText, r.start) << r.mode;
        // The sample rate must equal the picture rate over the interval in every mode.
        EXPECT_DOUBLE_EQ(s.sampleRate, s.pictureRate / s.interval) << r.mode;
    }
}

TEST_F(MvOpen, Version1DiscontinuousAndPlainFields)
{
    // A version-1 header has no Format Version section. The count comes from BitmapStartNumber to
    // BitmapEndNumber, 0..19 giving 20.
    const std::string head = "[BitmapInfomation]\r\nBitmapSize_X=16\r\nBitmapSize_Y=8\r\nBitmapStartNumber=0\r\n"
                             "BitmapEndNumber=19\r\nBitmapFileSize=408\r\n\r\n[TimeInfomation]\r\n"
                             "FrameFieldMode=Odd-Even-Field\r\nStartTimeCode=00:00:01:05\r\n"
                             "EndTimeCode=00:00:01:23\r\n";
    auto pairs = openText("d.MV", head + "IntervalTimeCode=00:00:00:02\r\n");
    MvSnapshot s = snapshot(pairs.get());
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.count, 20);
    // An IntervalTimeCode of two frames in field mode is four pictures. Any interval above one is
    // reported as discontinuous.
    EXPECT_EQ(s.interval, 4);
    EXPECT_TRUE(s.discontinuous);
    EXPECT_EQ(s.display, "不連続フィールド");
    EXPECT_DOUBLE_EQ(s.pictureRate, 59.94) << "29.97 by default, doubled";
    EXPECT_DOUBLE_EQ(s.sampleRate, 59.94 / 4);
    // (19 x 4 + 1) = 77 pictures over 59.94.
    EXPECT_DOUBLE_EQ(s.duration, 77 / 59.94);
    EXPECT_EQ(s.startText, "00:00:01:05:o");
    EXPECT_EQ(s.endText, "00:00:01:23:e"); // 70 + 9 x 4 + 1

    auto single = openText("e.MV", head + "IntervalTimeCode=00:00:00:01\r\nFrameRate=25\r\n");
    s = snapshot(single.get());
    EXPECT_EQ(s.interval, 1);
    EXPECT_FALSE(s.discontinuous);
    EXPECT_EQ(s.display, "フィールド");
    // FrameRate=25 replaces the default 29.97 and is doubled to 50.
    EXPECT_EQ(s.pictureRate, 50);
}

TEST_F(MvOpen, Version1ModeFromTimeUnitWhenFrameFieldModeIsEmpty)
{
    const std::string text = "[BitmapInfomation]\nBitmapStartNumber=5\nBitmapEndNumber=14\nBitmapSize_X=2\n"
                             "BitmapSize_Y=2\n[TimeInfomation]\nFrameFieldMode=\nTimeUnit=even-odd-frame\n"
                             "StartTimeCode=00:00:10:00\nIntervalTimeCode=00:00:00:03\nFrameRate=30\n";
    auto mv = openText("t.MV", text);
    MvSnapshot s = snapshot(mv.get());
    EXPECT_EQ(s.start, 5);
    EXPECT_EQ(s.end, 14);
    // 14 - 5 + 1 = 10 pictures.
    EXPECT_EQ(s.count, 10);
    EXPECT_EQ(s.interval, 3);
    // FrameFieldMode is empty, so TimeUnit decides, and its frame mode leaves field off.
    EXPECT_FALSE(s.field);
    EXPECT_EQ(s.startText, "00:00:10:00");
    // 00:00:10:00 at radix 30 is picture 300. Adding 9 x 3 gives 327, which is 00:00:10:27.
    EXPECT_EQ(s.endText, "00:00:10:27");
}

TEST_F(MvOpen, UnsupportedModeShowsTheMessageAndResets)
{
    // Collects the message boxes the open shows, so the test can check their count, text and
    // style.
    ql::ScopedMessageBoxRecorder boxes;
    auto mv = openText("x.MV", "[BitmapInfomation]\r\nBitmapSize_X=2\r\nBitmapSize_Y=2\r\nBitmapStartNumber=0\r\n"
                               "BitmapEndNumber=1\r\n[TimeInfomation]\r\nFrameFieldMode=Interlaced\r\n"
                               "StartTimeCode=00:00:00:00\r\nIntervalTimeCode=00:00:00:01\r\n");
    EXPECT_FALSE(isOpen(mv.get()));
    auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "サポートされていない内容が含まれた、ＭＶファイルです。");
    EXPECT_EQ(shown[0].style, MB_OK);

    boxes->clear();
    // This header lacks every BitmapInfomation key.
    auto missing = openText("y.MV", "[TimeInfomation]\r\nFrameFieldMode=Interlaced\r\n");
    EXPECT_TRUE(boxes->shown().empty()) << "a missing required key fails silently first";
}

TEST_F(MvOpen, FailedOpenResetsTheSetButKeepsTheTimeBaseValues)
{
    // The state of a never-opened object; afterReset uses it as the baseline of a reset.
    const MvSnapshot fresh = snapshot(ql::newMVFile().get());
    const std::string good = ts::mvVersion3Text(640, 480, 60, "2", true, 3, 25, "00:00:01:05:e");
    // The failing version-3 files below, whole: 60 files over 2 s at interval 1 from 00:00:00:00.
    const MvSnapshot whole = snapshot(openText("whole.MV", ts::mvVersion3Text(640, 480, 60, "2", false, 0, 30,
                                                                              "00:00:00:00")).get());
    // Copies the time code results of the whole file. Rows that fail after the time codes were
    // read keep these values over the reset.
    auto timeCodesOfWhole = [&](MvSnapshot& s) {
        s.startText = whole.startText;
        s.endText = whole.endText;
        s.startFormat = whole.startFormat;
        s.startRadix = whole.startRadix;
        s.startPicture = whole.startPicture;
        s.endPicture = whole.endPicture;
    };
    // Each row names a damaged file, the HRESULT its open must return, and an edit applied to the
    // good file's snapshot.
    const struct {
        const char* name;
        std::string text;
        HRESULT hr;
        std::function<void(MvSnapshot&)> read; // what the reader wrote before it failed
    } rows[] = {
        {"noStart.MV", ts::mvVersion3Text(640, 480, 60, "2", false, 0, 30, ""), S_OK,
         [](MvSnapshot& s) { s.duration = 2, s.interval = 1, s.field = false; }},
        {"noSize.MV", ts::mvVersion3Text(0, 480, 60, "2", false, 0, 30, "00:00:00:00"), S_OK,
         [&](MvSnapshot& s) { s = whole; }},
        {"noVersionKeys.MV", "[Format Version]\r\nFormatVersion=1\r\n", S_OK, [](MvSnapshot&) {}},
        {"empty.MV", "", S_OK, [](MvSnapshot&) {}},
        {"binary.MV", std::string("\0\xff\xfe[\x01", 5), S_OK, [](MvSnapshot&) {}},
        {"zeroDuration.MV", ts::mvVersion3Text(640, 480, 60, "0", false, 0, 30, "00:00:00:00"),
         ql::basic::kDivisionByZero,
         [&](MvSnapshot& s) { s.duration = 0, s.interval = 1, s.field = false, timeCodesOfWhole(s); }},
        {"hugeCount.MV", ts::mvVersion3Text(640, 480, 2147483647, "1", false, 1, 30, "00:00:00:00"),
         ql::basic::kOverflow, [](MvSnapshot& s) { s.duration = 1, s.interval = 2, s.field = false; }},
        {"wrong.txt", good, S_OK, [](MvSnapshot&) {}},
    };
    // Each row first opens the good file in the same object, so the check shows which of its
    // values survive the failed open.
    for (const auto& r : rows) {
        auto mv = openText("good.MV", good);
        ASSERT_TRUE(isOpen(mv.get()));
        MvSnapshot kept = snapshot(mv.get());
        r.read(kept);
        ASSERT_TRUE(ts::writeTextFile(path(r.name), r.text));
        // Most failures still return S_OK. Only the zero duration and the huge count come back as
        // kDivisionByZero and kOverflow.
        EXPECT_EQ(open(mv.get(), path(r.name)), r.hr) << r.name;
        EXPECT_EQ(snapshot(mv.get()), apptest::afterReset(kept, fresh)) << r.name;
    }
    // A bare name, an empty name and a drive-relative name all have no folder. Each is refused
    // with S_OK and resets the object.
    for (const char* refused : {"good.MV", "", "C:good.MV"}) {
        auto mv = openText("good.MV", good);
        const MvSnapshot before = snapshot(mv.get());
        EXPECT_EQ(open(mv.get(), refused), S_OK);
        EXPECT_EQ(snapshot(mv.get()), apptest::afterReset(before, fresh)) << "no folder in \"" << refused << '"';
    }
}

TEST_F(MvOpen, TopDownFirstPictureFailsTheOpen)
{
    ASSERT_TRUE(ts::writeTextFile(path("td.MV"), ts::mvVersion3Text(8, 8, 2, "1", false, 0, 30, "00:00:00:00")));
    auto mv = ql::newMVFile();
    // This first open succeeds before any picture exists, so the later failure can only come from
    // the altered picture.
    ASSERT_EQ(open(mv.get(), path("td.MV")), S_OK);
    ASSERT_TRUE(isOpen(mv.get()));
    ASSERT_TRUE(ts::writeMvPictures(path("td"), 0, 1));
    // The picture is read as bytes into a string so single bytes can be patched.
    std::string picture = ts::readTextFile(path("td00000.bmp"));
    // Negative height: rows stored top-down.
    picture[22] = char(0xF8);
    picture[23] = picture[24] = picture[25] = char(0xFF);
    ASSERT_TRUE(ts::writeTextFile(path("td00000.bmp"), picture));
    // Reopening the same object still answers S_OK, but leaves it closed.
    EXPECT_EQ(open(mv.get(), path("td.MV")), S_OK);
    EXPECT_FALSE(isOpen(mv.get()));
}

TEST_F(MvOpen, DamagedHeadersNeverCrash)
{
    const std::string good = ts::mvVersion3Text(64, 48, 30, "1", false, 0, 30, "00:00:00:00");
    // Only these three results are accepted for damaged input; the state left behind is not
    // checked.
    auto acceptable = [](HRESULT hr) {
        return hr == S_OK || hr == ql::basic::kOverflow || hr == ql::basic::kDivisionByZero;
    };
    // Truncates at every third length, including zero, so cuts fall inside keys, values and line
    // ends.
    for (size_t cut = 0; cut < good.size(); cut += 3) {
        ASSERT_TRUE(ts::writeTextFile(path("cut.MV"), good.substr(0, cut)));
        auto mv = ql::newMVFile();
        EXPECT_TRUE(acceptable(open(mv.get(), path("cut.MV")))) << cut;
    }
    for (size_t at = 0; at < good.size(); at += 2) {
        std::string flipped = good;
        // XOR with 0x5A changes each even-offset byte to a different one, in turn.
        flipped[at] = char(flipped[at] ^ 0x5A);
        ASSERT_TRUE(ts::writeTextFile(path("flip.MV"), flipped));
        auto mv = ql::newMVFile();
        HRESULT hr = open(mv.get(), path("flip.MV"));
        EXPECT_TRUE(acceptable(hr)) << at;
    }
}

TEST_F(MvOpen, CreateThenReopenRoundTrips)
{
    const struct {
        bool field;
        int32_t interval;
        int32_t format;
        int32_t radix;
        const char* start;
        double duration;
        double rate;
    } rows[] = {
        {false, 1, ql::HMSF, 30, "00:00:01:05", 2.0, -1},
        {false, 1, ql::HMSF, 30, "00:00:01:05", 99.0, 60},
        {true, 2, ql::HMSFF_oe, 30, "00:10:00:29:e", 1.5, -1},
        {false, 4, ql::HMSF, 1000, "01:02:03:999", 0.75, -1},
    };
    int index = 0;
    for (const auto& r : rows) {
        auto start = apptest::timeCode(r.format, r.radix);
        ql::Bstr startText(r.start);
        start->put_TimeCodeString(startText.get());
        auto creator = ql::newMVFile();
        const std::string name = path("rt" + std::to_string(index++) + ".MV");
        ql::Bstr file(name);
        // Starts at 0 so the assertion below proves the method set ok.
        VARIANT_BOOL ok = 0;
        ASSERT_EQ(creator->CreateMVFile(file.get(), 320, 200, r.field ? VARIANT_TRUE : VARIANT_FALSE, 45, r.interval,
                                        r.duration, start.get(), r.rate, &ok),
                  S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        // Creating only writes the file: the creator's snapshot must still equal that of a new
        // object.
        EXPECT_EQ(snapshot(creator.get()), snapshot(ql::newMVFile().get())) << "creating opens nothing";

        const std::string bytes = ts::readTextFile(name);
        // The file stores the interval minus one, for example PictureInterval=3 for interval 4.
        EXPECT_NE(bytes.find("\r\nPictureInterval=" + std::to_string(r.interval - 1) + "\r\n"), std::string::npos);
        // The first line break must be CR LF, with the LF directly after the CR.
        EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1) << "CR LF lines";

        auto mv = ql::newMVFile();
        ASSERT_EQ(open(mv.get(), name), S_OK);
        MvSnapshot s = snapshot(mv.get());
        // With a rate, the 45 pictures span 44 x interval + 1. Row two gives 45 / 60 = 0.75 s in
        // place of 99.
        const double duration = r.rate > 0 ? (44.0 * r.interval + 1) / r.rate : r.duration;
        EXPECT_EQ(s.version, 3);
        EXPECT_EQ(s.sizeX, 320);
        EXPECT_EQ(s.sizeY, 200);
        EXPECT_EQ(s.count, 45);
        EXPECT_EQ(s.interval, r.interval);
        EXPECT_EQ(s.field, r.field);
        EXPECT_EQ(s.startText, r.start);
        EXPECT_EQ(s.startRadix, r.radix);
        EXPECT_NEAR(s.duration, duration, 1e-12);
        // Row four: (44 x 4 + 1) / 0.75 = 236.
        EXPECT_NEAR(s.pictureRate, (44.0 * r.interval + 1) / duration, 1e-9);
    }
}

TEST_F(MvOpen, CreateAnswersFalseWhenItCannotWriteAndRaisesOnZeroDuration)
{
    auto mv = ql::newMVFile();
    auto start = apptest::timeCode(ql::HMSF, 30);
    // Starts as true, so a false answer proves the failed write set it.
    VARIANT_BOOL ok = VARIANT_TRUE;
    ql::Bstr nowhere(path("missing/folder.MV"));
    // A folder that does not exist makes the write fail, and that is answered through ok with S_OK
    // rather than an error code.
    EXPECT_EQ(mv->CreateMVFile(nowhere.get(), 1, 1, VARIANT_FALSE, 2, 1, 1.0, start.get(), -1, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ql::Bstr name(path("zero.MV"));
    EXPECT_EQ(mv->CreateMVFile(name.get(), 1, 1, VARIANT_FALSE, 2, 1, 0.0, start.get(), -1, &ok),
              ql::basic::kDivisionByZero);
    EXPECT_EQ(mv->CreateMVFile(name.get(), 1, 1, VARIANT_FALSE, 2, 1, 1.0, nullptr, -1, &ok),
              ql::basic::kObjectNotSet);
    // Neither the zero duration nor the missing start left a file behind.
    EXPECT_FALSE(ql::fileExists(path("zero.MV")));
}

TEST_F(MvOpen, HeadersAreWrittenInTheSharedLegacyEncoding)
{
    // A start text never holds more than ASCII, but a CP932 header must still be readable.
    const std::string utf8 = ts::mvVersion3Text(8, 8, 3, "1", false, 0, 30, "00:00:00:00") +
                             "[Comment]\r\nText=日本語\r\n";
    // The UTF-8 text is converted to the legacy encoding before writing. The non-ASCII comment
    // section must not stop the open.
    auto mv = openText("sjis.MV", ql::encodeLegacyText(utf8));
    EXPECT_TRUE(isOpen(mv.get()));
}

} // namespace
