// qlMVFile: file numbers, milliseconds, time codes and picture names along a set's time line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "apputilities/tests/apputil_testutil.h"
#include "platform/com/basic.h"
#include "testsupport/mv_fixture.h"

namespace {

using apptest::open;
using apptest::tcPicture;
using apptest::tcText;
using apptest::textOf;
namespace ts = qltest;

class MvTime : public ::testing::Test {
protected:
    // A set opened from header text; every picture rate below is exact in binary.
    ql::ComPtr<ql::_qlMVFile> set(const std::string& text)
    {
        // Each call gets its own file name from the running counter, so sets opened in one test
        // never overwrite each other.
        const std::string name = m_folder.path() + "/run" + std::to_string(m_count++) + ".MV";
        // EXPECT rather than ASSERT is used throughout this helper because gtest's ASSERT macros
        // only compile in functions returning void, and this one returns the set.
        EXPECT_TRUE(ts::writeTextFile(name, text));
        auto mv = ql::newMVFile();
        EXPECT_EQ(open(mv.get(), name), S_OK);
        // A set that opened successfully reports a non-empty file name, which confirms the open
        // actually took hold of the file.
        EXPECT_FALSE(textOf([&](BSTR* o) { return mv->get_FileName(o); }).empty());
        return mv;
    }
    // Frames at 30 per second, interval 1, starting at 00:00:01:05.
    ql::ComPtr<ql::_qlMVFile> frames30() { return set(ts::mvVersion3Text(8, 8, 60, "2", false, 0, 30, "00:00:01:05")); }
    // Frames with interval 2 at 60 pictures per second.
    ql::ComPtr<ql::_qlMVFile> interval2()
    {
        return set(ts::mvVersion3Text(8, 8, 31, "1", false, 1, 30, "00:00:01:05"));
    }
    // Field pairs stored as files: interval 4 at 60 fields per second, start on an odd field.
    ql::ComPtr<ql::_qlMVFile> fieldPairs()
    {
        return set("[BitmapInfomation]\r\nBitmapSize_X=8\r\nBitmapSize_Y=8\r\nBitmapStartNumber=0\r\n"
                   "BitmapEndNumber=39\r\n[TimeInfomation]\r\nFrameFieldMode=ODD-EVEN-FIELD\r\n"
                   "StartTimeCode=00:00:01:05\r\nIntervalTimeCode=00:00:00:02\r\nFrameRate=30\r\n");
    }

    apptest::TempFolder m_folder;
    int m_count = 0;
};

// Starts at NaN so a call that fails without writing its result makes every later equality check
// fail instead of passing by chance.
double msOf(ql::_qlMVFile* mv, int32_t file)
{
    double ms = NAN;
    EXPECT_EQ(mv->GetMilliSecondsFromFileNumber(file, &ms), S_OK);
    return ms;
}

// The -1 start value is itself a valid answer for times before the start (see the -40 ms row), so
// only the S_OK check detects a failed call.
int32_t fileAt(ql::_qlMVFile* mv, double ms)
{
    int32_t n = -1;
    EXPECT_EQ(mv->GetFileNumberFromMilliSeconds(ms, &n), S_OK);
    return n;
}

// At 30 per second file n starts at n*1000/30 ms and the lookup floors: 33.3 ms is 0.999 of a file
// and gives 0, 33.34 ms is 1.0002 and gives 1, and -40 ms is -1.2 and gives -1.
TEST_F(MvTime, FramesAtThirtyPerSecond)
{
    auto mv = frames30();
    const struct {
        double ms;
        int32_t file;
    } rows[] = {{0, 0},     {33.3, 0},  {33.34, 1},  {999.9, 29}, {1000, 30}, {5000, 150}, {-40, -1},
                // Frame 30's time written with 15 digits is frame 30's; a picosecond before it is not.
                {999.999999999999, 30}, {1000 - 1e-9, 29}};
    for (const auto& r : rows)
        EXPECT_EQ(fileAt(mv.get(), r.ms), r.file) << r.ms;
    // File 30 at 30 per second is exactly one second from the start, and the result must be exact,
    // not merely close.
    EXPECT_EQ(msOf(mv.get(), 30), 1000);
    EXPECT_EQ(msOf(mv.get(), 90), 3000) << "beyond the set the time line goes on";
    double between = 0;
    ASSERT_EQ(mv->GetMilliSecondsBetweenFileNumber(0, 59, &between), S_OK);
    // Fifty-nine files at one picture each and 30 pictures per second: 59*1000/30 ms, about
    // 1966.67.
    EXPECT_DOUBLE_EQ(between, 59 * 1000.0 / 30);
}

TEST_F(MvTime, IntervalTwoDoublesThePictureOffset)
{
    auto mv = interval2();
    double rate = 0;
    mv->get_VideoPictureRate(&rate);
    // The set reports 61 pictures per second, and every expectation below is written against that
    // rate.
    ASSERT_EQ(rate, 61);
    // With two pictures per file, file 10 sits at picture offset 20, so 20*1000/61 ms, about
    // 327.87.
    EXPECT_DOUBLE_EQ(msOf(mv.get(), 10), 20 * 1000.0 / 61);
    EXPECT_EQ(fileAt(mv.get(), 20 * 1000.0 / 61 + 0.01), 10);
    // Picture offset 21 still falls before file 11 at offset 22, so it floors to file 10.
    EXPECT_EQ(fileAt(mv.get(), 21 * 1000.0 / 61 + 0.01), 10) << "the second picture of the interval is file 10";
}

TEST_F(MvTime, FieldPairsPlaceTheSecondFieldOnePictureLater)
{
    auto mv = fieldPairs();
    const struct {
        int32_t file;
        int32_t offset;
    } rows[] = {{0, 0}, {1, 1}, {4, 8}, {5, 9}, {6, 12}, {39, 77}};
    for (const auto& r : rows)
        EXPECT_DOUBLE_EQ(msOf(mv.get(), r.file), r.offset * 1000.0 / 60) << r.file;
    // The 0.01 ms nudge keeps each lookup clear of floating-point results that land just below a
    // file's exact start.
    for (int32_t file = 0; file < 40; ++file)
        EXPECT_EQ(fileAt(mv.get(), msOf(mv.get(), file) + 0.01), file) << "round trip of file " << file;
    // Inside a group the second file shows from one picture after the first until the next group.
    EXPECT_EQ(fileAt(mv.get(), 140), 4);
    EXPECT_EQ(fileAt(mv.get(), 150), 5);
    EXPECT_EQ(fileAt(mv.get(), 199.9), 5);
    // 200 ms is field 12 exactly, where the next group starts with file 6.
    EXPECT_EQ(fileAt(mv.get(), 200), 6);
    ql::ComPtr<ql::_qlTimeCode> tc;
    ASSERT_EQ(mv->GetTimeCodeFromFileNumber(5, tc.put()), S_OK);
    // The start 00:00:01:05 is 35 frames, or 70 fields, and file 5 adds its 9 fields, giving field
    // 79.
    EXPECT_EQ(tcPicture(tc.get()), 70 + 9);
    // Field 79 is 39 whole frames and one field, which is 1 second 9 frames plus the second field
    // of that frame.
    EXPECT_EQ(tcText(tc.get()), "00:00:01:09:e");
}

TEST_F(MvTime, TimeCodesAgainstTheStart)
{
    auto mv = frames30();
    ql::ComPtr<ql::_qlTimeCode> tc;
    ASSERT_EQ(mv->GetTimeCodeFromFileNumber(10, tc.put()), S_OK);
    // File 10 adds ten frames to the start's 35, giving frame 45, which is 1 second 15 frames.
    EXPECT_EQ(tcText(tc.get()), "00:00:01:15");
    ql::_qlTimeCode* p = tc.get();
    int32_t file = -1;
    ASSERT_EQ(mv->GetFileNumberFromTimeCode(&p, &file), S_OK);
    EXPECT_EQ(file, 10);
    double ms = 0;
    ASSERT_EQ(mv->GetMilliSecondsFromTimeCode(&p, &ms), S_OK);
    // Ten frames after the start at 30 per second is 1000/3 ms, about 333.33.
    EXPECT_DOUBLE_EQ(ms, 1000.0 / 3);
    EXPECT_EQ(textOf([&](BSTR* o) { return mv->GetImageFileNameFromTimeCode(&p, o); }),
              textOf([&](BSTR* o) { return mv->get_BaseName(o); }) + "00010.bmp");

    auto before = apptest::timeCode(ql::HMSF, 30, 30); // five pictures before the start
    p = before.get();
    ASSERT_EQ(mv->GetMilliSecondsFromTimeCode(&p, &ms), S_OK);
    // Times before the start come back negative, not clamped to zero.
    EXPECT_DOUBLE_EQ(ms, -5 * 1000.0 / 30);

    ASSERT_EQ(mv->GetTimeCodeFromMilliSeconds(1000, tc.put()), S_OK);
    // 1000 ms is 30 frames past frame 35, giving frame 65, which is 2 seconds 5 frames.
    EXPECT_EQ(tcText(tc.get()), "00:00:02:05");
    // Copies: changing one leaves the set's own time codes as they were.
    ql::ComPtr<ql::_qlTimeCode> start;
    ASSERT_EQ(mv->get_StartTimeCode(start.put()), S_OK);
    start->put_PictureNumber(0);
    ASSERT_EQ(mv->get_StartTimeCode(start.put()), S_OK);
    // Reading the start again still gives frame 35, so the zero written at the previous step did
    // not reach the set.
    EXPECT_EQ(tcPicture(start.get()), 35);
}

TEST_F(MvTime, FileNumberFromTimeCodeRoundsTiesToEven)
{
    auto mv = interval2();
    const struct {
        int32_t picture;
        int32_t file;
    } rows[] = {{35 + 5, 2}, {35 + 7, 4}, {35 + 6, 3}, {35 - 5, -2}, {35 - 3, -2}};
    for (const auto& r : rows) {
        auto tc = apptest::timeCode(ql::HMSF, 30, r.picture);
        ql::_qlTimeCode* p = tc.get();
        int32_t file = 99;
        ASSERT_EQ(mv->GetFileNumberFromTimeCode(&p, &file), S_OK);
        EXPECT_EQ(file, r.file) << r.picture;
    }
    ql::_qlTimeCode* none = nullptr;
    int32_t file = 0;
    // A null time code is reported as an error of its own rather than treated as the start.
    EXPECT_EQ(mv->GetFileNumberFromTimeCode(&none, &file), ql::basic::kObjectNotSet);
}

// Fifteen significant digits, the precision the headers below are written with, so 29.97 is
// written as 29.97.
std::string realText(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// Every file of a 3000-file set comes back from its time and from its time code (also typed back
// as text), whatever the rate and the header; a time inside a file's span stays in that file.
TEST_F(MvTime, EveryFileComesBackFromItsTimeAndItsTimeCode)
{
    // With 3000 files, a drift of even a tiny fraction of a picture per file would add up enough
    // to move late files out of their spans.
    constexpr int32_t kFiles = 3000;
    struct SetType {
        const char* name;
        int32_t interval; // pictures from one file to the next, as the header states it
        // The header for `rate` pictures per second.
        std::function<std::string(double rate, const std::string& path)> header;
    };
    // The frame radix is the rounded rate, never below 1, so rates under one picture per second
    // still get a usable radix.
    const auto radixOf = [](double rate) { return std::to_string(std::max(1L, std::lround(rate))); };
    // These sets are written by the library's own creator, and the text it wrote is read back so
    // the test loop can write and open it like every other header.
    const auto created = [this](bool field, int32_t interval) {
        return [this, field, interval](double rate, const std::string& path) {
            auto creator = ql::newMVFile();
            // The start time code is built in the field or frame notation of the set, with the
            // rounded rate as its radix.
            auto start = apptest::timeCode(field ? ql::HMSFF_oe : ql::HMSF, int32_t(std::max(1L, std::lround(rate))));
            ql::Bstr text(std::string(field ? "00:00:01:05:o" : "00:00:01:05"));
            start->put_TimeCodeString(text.get());
            ql::Bstr name(path);
            VARIANT_BOOL ok = VARIANT_FALSE;
            EXPECT_EQ(creator->CreateMVFile(name.get(), 8, 8, field ? VARIANT_TRUE : VARIANT_FALSE, kFiles, interval,
                                            0, start.get(), rate, &ok),
                      S_OK);
            EXPECT_EQ(ok, VARIANT_TRUE);
            return ts::readTextFile(path);
        };
    };
    const auto version1 = [](const char* mode, int32_t p, bool fields) {
        return [=](double rate, const std::string&) {
            // In the field modes the FrameRate written is half the picture rate, and the interval
            // time code takes a single digit, so p must stay below 10.
            return "[BitmapInfomation]\r\nBitmapSize_X=8\r\nBitmapSize_Y=8\r\nBitmapStartNumber=0\r\n"
                   "BitmapEndNumber=" + std::to_string(kFiles - 1) + "\r\n[TimeInfomation]\r\nFrameFieldMode=" + mode +
                   "\r\nStartTimeCode=00:00:01:05\r\nIntervalTimeCode=00:00:00:0" + std::to_string(p) +
                   "\r\nFrameRate=" + realText(fields ? rate / 2 : rate) + "\r\n";
        };
    };
    const auto version2 = [&](const char* mode, int32_t interval, bool fields) {
        return [=](double rate, const std::string&) {
            // FrameInterval is written as one less than the interval between files, and FrameRate
            // as the picture rate divided by the interval and, for fields, by two.
            return "[Format Version]\r\nFormatVersion=2\r\n[Image Infomation]\r\nImageSize_X=8\r\nImageSize_Y=8\r\n"
                   "[Motion Infomation]\r\nNumberOfImageFile=" + std::to_string(kFiles) + "\r\nFramePerSecond=" +
                   radixOf(rate) + "\r\nFrameInterval=" + std::to_string(interval - 1) + "\r\nFrameRate=" +
                   realText(rate / interval / (fields ? 2 : 1)) + "\r\nFrameFieldMode=" + mode +
                   "\r\n[TimeCode]\r\nStartTimeCode=00:00:01:05\r\n";
        };
    };
    // Written elsewhere: the duration with 15 significant digits, or the rate as a correction.
    const auto otherProgram = [&](int32_t interval, bool modify) {
        return [=](double rate, const std::string&) {
            // Duration runs from the first picture to the end of the last: at 30 per second with
            // interval 1 that is (2999*1+1)/30 = 100 seconds.
            const double duration = ((kFiles - 1) * double(interval) + 1) / rate;
            return "[Format Version]\r\nFormatVersion=3.0\r\n[Picture Information]\r\nPictureWidth=8\r\n"
                   "PictureHeight=8\r\n[Motion Information]\r\nNumberOfPictureFile=" + std::to_string(kFiles) +
                   "\r\nDuration=" + realText(modify ? 1 : duration) +
                   "\r\n[Video Sampling Information]\r\nFieldMode=false\r\nPictureInterval=" +
                   std::to_string(interval - 1) + (modify ? "\r\nModifyVideoFrameRate=" + realText(rate) : "") +
                   "\r\n[TimeCode]\r\nRadixOfFrame=" + radixOf(rate) + "\r\nStartTimeCode=00:00:01:05\r\n";
        };
    };
    const SetType types[] = {
        {"created, frames", 1, created(false, 1)},
        {"created, every third picture", 3, created(false, 3)},
        {"created, fields", 2, created(true, 2)},
        {"other program, 15-digit duration", 1, otherProgram(1, false)},
        {"other program, interval 2", 2, otherProgram(2, false)},
        {"other program, corrected rate", 1, otherProgram(1, true)},
        {"version 2, frames", 1, version2("FRAME", 1, false)},
        {"version 2, odd fields", 1, version2("ODD-FIELD", 1, true)},
        {"version 2, both fields", 2, version2("BOTH-FIELD", 2, false)},
        {"version 1, frames", 2, version1("FRAME", 2, false)},
        {"version 1, odd fields", 1, version1("ODD-FIELD", 1, true)},
        {"version 1, field pair per file", 1, version1("ODD-EVEN-FIELD", 1, true)},
        {"version 1, field pairs of every second frame", 2, version1("ODD-EVEN-FIELD", 2, true)},
        {"version 1, field pairs of every third frame", 3, version1("EVEN-ODD-FIELD", 3, true)},
    };
    // The rates cover fractional broadcast rates, very high and very low rates, and a rate that
    // has no short decimal form.
    const double rates[] = {25, 29.97, 30, 60, 100000, 23.976, 59.94, 7, 0.5, 12345.678};
    for (const SetType& type : types) {
        for (const double rate : rates) {
            SCOPED_TRACE(std::string(type.name) + " at " + realText(rate));
            const std::string path = m_folder.path() + "/t" + std::to_string(m_count++) + ".MV";
            const std::string text = type.header(rate, path);
            ASSERT_TRUE(ts::writeTextFile(path, text));
            auto mv = ql::newMVFile();
            ASSERT_EQ(open(mv.get(), path), S_OK);
            int32_t count = 0;
            mv->get_NumberOfFile(&count);
            ASSERT_EQ(count, kFiles) << text;
            ql::ComPtr<ql::_qlTimeCode> start;
            ASSERT_EQ(mv->get_StartTimeCode(start.put()), S_OK);

            // One entry more than there are files, so the last file also has a following time to
            // measure its span against.
            std::vector<double> ms(kFiles + 1);
            for (int32_t n = 0; n <= kFiles; ++n)
                ms[size_t(n)] = msOf(mv.get(), n);
            int wrong = 0;
            // Each failure is counted but only the first three are reported, which keeps a broken
            // set from producing thousands of messages.
            auto expectFile = [&](const char* what, int32_t n, int32_t got) {
                if (got != n && ++wrong <= 3)
                    ADD_FAILURE() << what << " of file " << n << " gives " << got;
            };
            // The loop also stops once more than three files have failed.
            for (int32_t n = 0; n < kFiles && wrong <= 3; ++n) {
                const double span = ms[size_t(n) + 1] - ms[size_t(n)];
                int32_t got = -1;
                mv->GetFileNumberFromMilliSeconds(ms[size_t(n)], &got);
                expectFile("the time", n, got);
                mv->GetFileNumberFromMilliSeconds(ms[size_t(n)] + span / 2, &got);
                expectFile("the middle", n, got);
                // One millionth of a span before the next file's time must still be this file,
                // which checks the upper edge of the span and not just its start.
                mv->GetFileNumberFromMilliSeconds(ms[size_t(n) + 1] - span * 1e-6, &got);
                expectFile("the end", n, got);

                ql::ComPtr<ql::_qlTimeCode> tc;
                ASSERT_EQ(mv->GetTimeCodeFromFileNumber(n, tc.put()), S_OK);
                ql::_qlTimeCode* p = tc.get();
                mv->GetFileNumberFromTimeCode(&p, &got);
                expectFile("the time code", n, got);
                // Typed back: the text read in the set's own notation.
                ql::ComPtr<ql::_qlTimeCode> typed = ql::newTimeCode();
                ql::_qlTimeCode* into = typed.get();
                // Copying the start first gives the new time code the set's own notation and radix
                // before the text is read into it.
                ASSERT_EQ(start->CopyTo(&into), S_OK);
                ql::Bstr shown(tcText(tc.get()));
                typed->put_TimeCodeString(shown.get());
                p = typed.get();
                mv->GetFileNumberFromTimeCode(&p, &got);
                expectFile("the time code text", n, got);
                ql::ComPtr<ql::_qlTimeCode> atTime;
                ASSERT_EQ(mv->GetTimeCodeFromMilliSeconds(ms[size_t(n)], atTime.put()), S_OK);
                // Time code objects are compared by picture number, the same value the file lookup
                // works from.
                if (tcPicture(atTime.get()) != tcPicture(tc.get()) && ++wrong <= 3)
                    ADD_FAILURE() << "the time code at the time of file " << n;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(MvTime, SecondsTextDropsHoursAndCarriesRoundingIntoSeconds)
{
    // 4000 pictures per second: a picture is 0.25 ms.
    auto fine = set(ts::mvVersion3Text(8, 8, 4000, "1", false, 0, 30, "00:00:00:00"));
    const struct {
        int32_t from;
        int32_t to;
        const char* text;
    } rows[] = {{0, 334001, "01m23s.500250"},  {0, 3723000 * 4, "02m03s.000000"}, {0, 0, "00m00s.000000"},
                {0, 1, "00m00s.000250"},       {4, 0, "-00m00s.001000"},         {10, 250010, "01m02s.500000"}};
    for (const auto& r : rows) {
        EXPECT_EQ(textOf([&](BSTR* o) { return fine->GetSecndsTimeStringBetweenFileNumber(r.from, r.to, o); }),
                  r.text);
    }
    // One picture of 999.9996 ms: 0.9999996 s rounds to a whole second.
    auto slow = set(ts::mvVersion3Text(8, 8, 2, "1.9999992", false, 0, 30, "00:00:00:00"));
    EXPECT_EQ(textOf([&](BSTR* o) { return slow->GetSecndsTimeStringBetweenFileNumber(0, 1, o); }),
              "00m01s.000000");
}

TEST_F(MvTime, PictureNames)
{
    auto mv = frames30();
    const std::string base = textOf([&](BSTR* o) { return mv->get_BaseName(o); });
    EXPECT_EQ(textOf([&](BSTR* o) { return mv->GetImageFileNameFromFileNumber(7, o); }), base + "00007.bmp");
    // Numbers wider than five digits are written in full rather than cut to five.
    EXPECT_EQ(textOf([&](BSTR* o) { return mv->GetImageFileNameFromFileNumber(123456, o); }), base + "123456.bmp");
    // 1000 ms at 30 per second is file 30, so its name matches file 30's.
    EXPECT_EQ(textOf([&](BSTR* o) { return mv->GetImageFileNameFromMilliSeconds(1000, o); }), base + "00030.bmp");
}

TEST_F(MvTime, WithoutASetTheDivisionsFail)
{
    auto mv = ql::newMVFile();
    double ms = 0;
    int32_t n = 0;
    // A set that was never opened has no picture rate, so the conversions that divide by it report
    // division by zero instead of producing a value.
    EXPECT_EQ(mv->GetMilliSecondsFromFileNumber(3, &ms), ql::basic::kDivisionByZero);
    EXPECT_EQ(mv->GetFileNumberFromMilliSeconds(100, &n), ql::basic::kDivisionByZero);
    ql::ComPtr<ql::_qlTimeCode> tc;
    EXPECT_EQ(mv->GetTimeCodeFromFileNumber(3, tc.put()), S_OK) << "offset 0: no division";
    auto big = frames30();
    // The largest 32-bit file number plus the start's 35 frames does not fit, and the call reports
    // the overflow.
    EXPECT_EQ(big->GetTimeCodeFromFileNumber(2147483647, tc.put()), ql::basic::kOverflow);
    // 1e300 ms is far beyond any 32-bit file number, so the lookup reports an overflow instead of
    // wrapping.
    EXPECT_EQ(big->GetFileNumberFromMilliSeconds(1e300, &n), ql::basic::kOverflow);
}

} // namespace
