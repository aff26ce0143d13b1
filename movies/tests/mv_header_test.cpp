// The MV information reader: the three layouts, their mode lists, the derived rates and the
// values that must make a read fail.
#include <gtest/gtest.h>

#include <cmath>

#include "movies/info_loader.h"
#include "movies/mv_header_file.h"
#include "movies/tests/movie_test_util.h"
#include "platform/text/encoding.h"
#include "testsupport/mv_fixture.h"

namespace {

// One row of the parameter table: the text to read, whether Read must succeed, and the figures
// expected after a success; when ok is false the test returns before any field after ok is
// compared.
struct HeaderCase {
    const char* name;
    const char* text; // lines separated by '|'
    bool ok;
    // Across every accepted row, fileRate equals pictureRate divided by interval, for example
    // 59.94 / 2 = 29.97 in V1OddField and 30 / 3 = 10 in V2FieldIsAFrameMode.
    int count = 0, first = 0, last = 0, interval = 0, radix = 0;
    double pictureRate = 0, fileRate = 0, duration = 0;
    bool field = false;
    // Expected start time code; most field-mode rows expect a ':0' or ':1' mark appended, as in
    // "00:00:01:05:0", though V2BothFieldHalvesRadix expects none.
    const char16_t* start = u"";
    // Left at 0 by every accepted row except V1EvenFieldDiscontinuous, which expects 1.
    int discontinuous = 0;
};

// Lets GoogleTest print a failing parameter by its case name rather than as the raw bytes of the
// struct.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Turns the compact '|'-separated form into CRLF-terminated lines, so "a|b" becomes a, CR LF, b,
// CR LF; the Empty row's text becomes a lone line break.
std::string iniText(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p)
        out += *p == '|' ? std::string("\r\n") : std::string(1, *p);
    return out + "\r\n";
}

// Well-formed version 3 text shared by the V3Plain row, the path test and the info loader test;
// the last two also check its 64 x 48 picture size.
constexpr const char* kV3 = "[Format Version]|FormatVersion=3.0|[Picture Information]|PictureWidth=64|PictureHeight=48|"
                            "[Motion Information]|NumberOfPictureFile=100|Duration=3.3|[TimeCode]|RadixOfFrame=30|"
                            "StartTimeCode=00:00:00:00|[Video Sampling Information]|PictureInterval=0";

// Worked figures: in V3Plain, 100 pictures over Duration 3.3 give a rate of 100 / 3.3, about 30.3.
// In V3ModifiedRate, ModifyVideoFrameRate 30 replaces that rate and the duration becomes 100 / 30;
// with FieldMode=TRUE both rates halve to 15 and the duration doubles to 200 / 30. V3 rows map
// PictureInterval 0 and 1 to interval 1 and 2. In V1OddField the duration 19 / 59.94 has 19 = (10
// - 1) x 2 + 1. V2BothFieldHalvesRadix expects radix 29 from FramePerSecond=59.
const HeaderCase kCases[] = {
    {"V3Plain", kV3, true, 100, 0, 99, 1, 30, 100 / 3.3, 100 / 3.3, 3.3, false, u"00:00:00:00"},
    {"V3ModifiedRate", "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=100|Duration=3.3|"
                       "[Video Sampling Information]|PictureInterval=0|ModifyVideoFrameRate=30|[TimeCode]|RadixOfFrame=30|StartTimeCode=00:00:00:00",
     true, 100, 0, 99, 1, 30, 30, 30, 100 / 30.0, false, u"00:00:00:00"},
    {"V3ModifiedRateFields", "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=100|Duration=3.3|"
                             "[Video Sampling Information]|FieldMode=TRUE|PictureInterval=0|ModifyVideoFrameRate=30|"
                             "[TimeCode]|RadixOfFrame=30|StartTimeCode=00:00:00:00",
     true, 100, 0, 99, 1, 30, 15, 15, 200 / 30.0, true, u"00:00:00:00"},
    {"V3Interval", "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=11|Duration=2.1|"
                   "[Video Sampling Information]|PictureInterval=1|[TimeCode]|RadixOfFrame=25|StartTimeCode=00:01:00:00",
     true, 11, 0, 10, 2, 25, 10, 5, 2.1, false, u"00:01:00:00"},
    {"V1OddField", "[BitmapInfomation]|BitmapSize_X=640|BitmapSize_Y=480|BitmapStartNumber=5|BitmapEndNumber=14|"
                   "[TimeInfomation]|FrameFieldMode=odd-field|StartTimeCode=00:00:01:05|IntervalTimeCode=00:00:00:01",
     true, 10, 5, 14, 2, 30, 59.94, 29.97, 19 / 59.94, true, u"00:00:01:05:0"},
    {"V1TimeUnitField", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=9|[TimeInfomation]|FrameFieldMode=|"
                        "TimeUnit=Field|StartTimeCode=00:00:00:00|IntervalTimeCode=00:00:00:01",
     true, 10, 0, 9, 2, 30, 59.94, 29.97, 19 / 59.94, true, u"00:00:00:00:0"},
    {"V1NoVersionSection", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=4|[TimeInfomation]|"
                           "StartTimeCode=00:00:10:00|IntervalTimeCode=00:00:00:02|FrameRate=25",
     true, 5, 0, 4, 2, 30, 25, 12.5, 9 / 25.0, false, u"00:00:10:00"},
    {"V1EvenFieldDiscontinuous", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=4|[TimeInfomation]|"
                                 "FrameFieldMode=even-odd-field|StartTimeCode=00:00:00:00|IntervalTimeCode=00:00:00:02|FrameRate=30",
     true, 5, 0, 4, 4, 30, 60, 15, 17 / 60.0, true, u"00:00:00:00:1", 1},
    {"V1BothFieldIntervalOne", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=4|[TimeInfomation]|"
                               "FrameFieldMode=BOTH-FIELD|StartTimeCode=00:00:00:00|IntervalTimeCode=00:00:00:01|FrameRate=30",
     true, 5, 0, 4, 1, 30, 60, 60, 5 / 60.0, true, u"00:00:00:00:0", 0},
    {"V2OddFieldAnyCase", "[Format Version]|FormatVersion=2|[Image Infomation]|ImageSize_X=320|ImageSize_Y=240|"
                          "[Motion Infomation]|NumberOfImageFile=50|FramePerSecond=30|FrameInterval=0|FrameFieldMode=Odd-Field|"
                          "[TimeCode]|StartTimeCode=01:00:00:00",
     true, 50, 0, 49, 2, 30, 60, 30, 50 / 30.0, true, u"01:00:00:00:0"},
    {"V2BothFieldHalvesRadix", "[Format Version]|FormatVersion=2|[Motion Infomation]|NumberOfImageFile=4|FramePerSecond=59|"
                               "FrameInterval=1|FrameRate=29.97|FrameFieldMode=both-field|[TimeCode]|StartTimeCode=00:00:00:00",
     true, 4, 0, 3, 2, 29, 59.94, 29.97, 7 / 59.94, true, u"00:00:00:00"},
    {"V2FieldIsAFrameMode", "[Format Version]|FormatVersion=2|[Motion Infomation]|NumberOfImageFile=3|FramePerSecond=30|"
                            "FrameInterval=2|FrameFieldMode=field|[TimeCode]|StartTimeCode=00:00:00:00",
     true, 3, 0, 2, 3, 30, 30, 10, 7 / 30.0, false, u"00:00:00:00"},

    // Refused.
    {"UnknownVersion", "[Format Version]|FormatVersion=4|[Motion Information]|NumberOfPictureFile=1|Duration=1|[TimeCode]|RadixOfFrame=30|StartTimeCode=0", false},
    {"V1WithoutEndNumber", "[BitmapInfomation]|BitmapStartNumber=0|[TimeInfomation]|StartTimeCode=0|IntervalTimeCode=00:00:00:01", false},
    {"V1WithoutInterval", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=3|[TimeInfomation]|StartTimeCode=0", false},
    {"V1UnknownMode", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=3|[TimeInfomation]|FrameFieldMode=progressive|"
                      "StartTimeCode=0|IntervalTimeCode=00:00:00:01", false},
    {"V1ZeroInterval", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=3|[TimeInfomation]|StartTimeCode=0|IntervalTimeCode=00:00:00:00", false},
    {"V1ZeroRate", "[BitmapInfomation]|BitmapStartNumber=0|BitmapEndNumber=3|[TimeInfomation]|StartTimeCode=0|"
                   "IntervalTimeCode=00:00:00:01|FrameRate=0", false},
    {"V1EndBeforeStart", "[BitmapInfomation]|BitmapStartNumber=9|BitmapEndNumber=3|[TimeInfomation]|StartTimeCode=0|IntervalTimeCode=00:00:00:01", false},
    {"V2ZeroRadixNoRate", "[Format Version]|FormatVersion=2|[Motion Infomation]|NumberOfImageFile=3|FramePerSecond=0|"
                          "FrameInterval=0|[TimeCode]|StartTimeCode=0", false},
    {"V2NegativeInterval", "[Format Version]|FormatVersion=2|[Motion Infomation]|NumberOfImageFile=3|FramePerSecond=30|"
                           "FrameInterval=-1|[TimeCode]|StartTimeCode=0", false},
    {"V2HugeInterval", "[Format Version]|FormatVersion=2|[Motion Infomation]|NumberOfImageFile=3|FramePerSecond=30|"
                       "FrameInterval=2147483647|[TimeCode]|StartTimeCode=0", false},
    {"V2WithoutStart", "[Format Version]|FormatVersion=2|[Motion Infomation]|NumberOfImageFile=3|FramePerSecond=30|FrameInterval=0", false},
    {"V2UnknownMode", "[Format Version]|FormatVersion=2|[Motion Infomation]|NumberOfImageFile=3|FramePerSecond=30|"
                      "FrameInterval=0|FrameFieldMode=odd-even-field|[TimeCode]|StartTimeCode=0", false},
    {"V3ZeroDuration", "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=10|Duration=0|"
                       "[TimeCode]|RadixOfFrame=30|StartTimeCode=0", false},
    {"V3NegativeDuration", "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=10|Duration=-2|"
                           "[TimeCode]|RadixOfFrame=30|StartTimeCode=0", false},
    {"V3NoPictures", "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=0|Duration=1|"
                     "[TimeCode]|RadixOfFrame=30|StartTimeCode=0", false},
    {"V3WithoutRadix", "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=10|Duration=1|[TimeCode]|StartTimeCode=0", false},
    {"Empty", "", false},
};

// Parameterised over kCases; each row writes its text to a fresh temporary folder and reads it
// back.
class MvHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MvHeaderTest, Reads)
{
    const HeaderCase& c = GetParam();
    movietest::TempDir dir;
    const std::string path = dir.file("set.mv");
    ASSERT_TRUE(qltest::writeTextFile(path, iniText(c.text)));
    // The reader takes a UTF-16 path, so the UTF-8 test path is converted first.
    cMVHeaderFile file(ql::utf8ToUtf16(path));
    // ASSERT stops the case at once when the outcome does not match, so the field checks below
    // never run after a read with the wrong result.
    ASSERT_EQ(file.Read(), c.ok);
    // Refused rows cover an unknown FormatVersion of 4, missing required keys, unknown field
    // modes, zero or negative rates, intervals and durations, an end number below the start, zero
    // pictures, an interval of 2147483647 and an empty file.
    if (!c.ok) {
        // A failed read leaves the object as constructed.
        EXPECT_EQ(file.m_pictureCount, 0);
        EXPECT_EQ(file.m_pictureRate, 0);
        EXPECT_TRUE(file.m_startTimeCode.empty());
        EXPECT_TRUE(file.GetBasePath().empty());
        return;
    }
    EXPECT_EQ(file.m_pictureCount, c.count);
    EXPECT_EQ(file.m_firstNumber, c.first);
    EXPECT_EQ(file.m_lastNumber, c.last);
    EXPECT_EQ(file.m_pictureInterval, c.interval);
    EXPECT_EQ(file.m_radix, c.radix);
    // Rates and duration are doubles produced by division, so they are compared within 1e-9 rather
    // than exactly.
    EXPECT_NEAR(file.m_pictureRate, c.pictureRate, 1e-9);
    EXPECT_NEAR(file.m_fileRate, c.fileRate, 1e-9);
    EXPECT_NEAR(file.m_duration, c.duration, 1e-9);
    EXPECT_EQ(file.m_fieldFlag, c.field);
    // Wrapped because c.start is a raw char16_t pointer, which EXPECT_EQ would otherwise compare
    // by address.
    EXPECT_EQ(file.m_startTimeCode, std::u16string(c.start));
    EXPECT_EQ(file.m_discontinuous, c.discontinuous);
}

// Each test is named after its row, so row names must stay unique and made only of letters, digits
// or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Layouts, MvHeaderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "Run.01.MV" shows that only the last extension is stripped even when written in capitals: the
// base keeps ".01", and the picture pattern appends five zero-padded digits and ".bmp".
TEST(MvHeader, DerivesTheSetsPaths)
{
    movietest::TempDir dir;
    const std::string path = dir.file("Run.01.MV");
    ASSERT_TRUE(qltest::writeTextFile(path, iniText(kV3)));
    cMVHeaderFile file(ql::utf8ToUtf16(path));
    ASSERT_TRUE(file.Read());
    EXPECT_EQ(ql::utf16ToUtf8(file.GetFileName()), path);
    EXPECT_EQ(ql::utf16ToUtf8(file.GetBasePath()), dir.file("Run.01"));
    EXPECT_EQ(ql::utf16ToUtf8(file.GetWaveFileName()), dir.file("Run.01.wav"));
    EXPECT_EQ(ql::utf16ToUtf8(file.GetPictureFileFormat()), dir.file("Run.01%05d.bmp"));
    // The folder is expected without a trailing separator, equal to the temporary folder's own
    // path.
    EXPECT_EQ(ql::utf16ToUtf8(file.GetFolder()), dir.path());
    EXPECT_EQ(file.m_width, 64);
    EXPECT_EQ(file.m_height, 48);
}

// A 40-character StartTimeCode does not make the read fail; only its first 31 units are kept.
TEST(MvHeader, CutsTheStartTimeCodeTo31Units)
{
    movietest::TempDir dir;
    const std::string path = dir.file("long.mv");
    const std::string text = "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=1|Duration=1|"
                             "[TimeCode]|RadixOfFrame=30|StartTimeCode=" + std::string(40, '7');
    ASSERT_TRUE(qltest::writeTextFile(path, iniText(text.c_str())));
    cMVHeaderFile file(ql::utf8ToUtf16(path));
    ASSERT_TRUE(file.Read());
    EXPECT_EQ(file.m_startTimeCode, std::u16string(31, u'7'));
}

// A key of the file by name, whether or not the figures were read, and never cut by the reader.
TEST(MvHeader, ReadStringAnswersTheKeysValue)
{
    movietest::TempDir dir;
    const std::string path = dir.file("keys.mv");
    const std::string text = "[Format Version]|FormatVersion=3|[Motion Information]|NumberOfPictureFile=1|Duration=1|"
                             "[TimeCode]|RadixOfFrame=30|StartTimeCode=01:02:03:04|[Extra]|Note=" + std::string(600, 'n');
    ASSERT_TRUE(qltest::writeTextFile(path, iniText(text.c_str())));
    cMVHeaderFile file(ql::utf8ToUtf16(path));
    // Read runs at the end of each pass, so the second pass queries after a read, and its ASSERT
    // also shows that reading the same object twice succeeds.
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read ? "after Read" : "before Read");
        EXPECT_EQ(file.ReadString("TimeCode", "StartTimeCode"), u"01:02:03:04");
        EXPECT_EQ(file.ReadString("timecode", "radixofframe"), u"30") << "names ignore case";
        EXPECT_EQ(file.ReadString("Extra", "Note"), std::u16string(511, u'n')) << "the reader's 512-unit buffer";
        // A missing key and a missing section both answer an empty string rather than an error.
        EXPECT_EQ(file.ReadString("TimeCode", "Missing"), u"");
        EXPECT_EQ(file.ReadString("Missing", "StartTimeCode"), u"");
        ASSERT_TRUE(file.Read());
    }
    // A file that does not exist also answers empty, with no Read called first.
    cMVHeaderFile missing(ql::utf8ToUtf16(dir.file("none.mv")));
    EXPECT_EQ(missing.ReadString("TimeCode", "StartTimeCode"), u"");
}

TEST(MvHeader, MissingFileFails)
{
    movietest::TempDir dir;
    cMVHeaderFile file(ql::utf8ToUtf16(dir.file("none.mv")));
    EXPECT_FALSE(file.Read());
}

TEST(MvInfoLoader, ReportsTheFiguresOfTheFile)
{
    movietest::TempDir dir;
    const std::string path = dir.file("set.mv");
    ASSERT_TRUE(qltest::writeTextFile(path, iniText(kV3)));
    // The factory is given only the path; the test expects it to return a loader for a ".mv" name.
    const std::unique_ptr<cInfoLoader> loader = MakeInfoLoader(path.c_str());
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(loader->Load());
    // m_duration counts 10,000,000 units a second, so 3.3 s is 33,000,000; the tolerance of 1
    // allows for 3.3 having no exact binary form before the cut.
    EXPECT_NEAR(double(loader->m_duration), 33'000'000, 1); // 3.3 s, cut toward zero
    EXPECT_EQ(loader->m_frameCount, 100);
    EXPECT_EQ(loader->m_width, 64);
    EXPECT_EQ(loader->m_height, 48);
    // The loader's time code is a char array, so it is compared as a C string.
    EXPECT_STREQ(loader->m_timeCode, "00:00:00:00");
}

// kCases[4] is the V1OddField row, so reordering kCases changes what this test reads; its
// 13-character code with the ':0' mark, plus a terminator, fits the 16 bytes.
TEST(MvInfoLoader, FieldMarkFitsTheSixteenByteField)
{
    movietest::TempDir dir;
    const std::string path = dir.file("fields.mv");
    ASSERT_TRUE(qltest::writeTextFile(path, iniText(kCases[4].text)));
    // Built directly rather than through MakeInfoLoader, so the MV loader is exercised whatever
    // the factory returns.
    cMVInfoLoader loader(path.c_str());
    ASSERT_TRUE(loader.Load());
    EXPECT_STREQ(loader.m_timeCode, "00:00:01:05:0");
    EXPECT_EQ(loader.m_frameCount, 10);
}

} // namespace
