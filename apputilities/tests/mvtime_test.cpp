// qlMVFile: file numbers, milliseconds, time codes and picture names along a set's time line.
#include <gtest/gtest.h>

#include <cmath>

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
        const std::string name = m_folder.path() + "/run" + std::to_string(m_count++) + ".MV";
        EXPECT_TRUE(ts::writeTextFile(name, text));
        auto mv = ql::newMVFile();
        EXPECT_EQ(open(mv.get(), name), S_OK);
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

double msOf(ql::_qlMVFile* mv, int32_t file)
{
    double ms = NAN;
    EXPECT_EQ(mv->GetMilliSecondsFromFileNumber(file, &ms), S_OK);
    return ms;
}

int32_t fileAt(ql::_qlMVFile* mv, double ms)
{
    int32_t n = -1;
    EXPECT_EQ(mv->GetFileNumberFromMilliSeconds(ms, &n), S_OK);
    return n;
}

TEST_F(MvTime, FramesAtThirtyPerSecond)
{
    auto mv = frames30();
    const struct {
        double ms;
        int32_t file;
    } rows[] = {{0, 0}, {33.3, 0}, {33.34, 1}, {999.9, 29}, {1000, 30}, {5000, 150}, {-40, -1}};
    for (const auto& r : rows)
        EXPECT_EQ(fileAt(mv.get(), r.ms), r.file) << r.ms;
    EXPECT_EQ(msOf(mv.get(), 30), 1000);
    EXPECT_EQ(msOf(mv.get(), 90), 3000) << "beyond the set the time line goes on";
    double between = 0;
    ASSERT_EQ(mv->GetMilliSecondsBetweenFileNumber(0, 59, &between), S_OK);
    EXPECT_DOUBLE_EQ(between, 59 * 1000.0 / 30);
}

TEST_F(MvTime, IntervalTwoDoublesThePictureOffset)
{
    auto mv = interval2();
    double rate = 0;
    mv->get_VideoPictureRate(&rate);
    ASSERT_EQ(rate, 61);
    EXPECT_DOUBLE_EQ(msOf(mv.get(), 10), 20 * 1000.0 / 61);
    EXPECT_EQ(fileAt(mv.get(), 20 * 1000.0 / 61 + 0.01), 10);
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
    for (int32_t file = 0; file < 40; ++file)
        EXPECT_EQ(fileAt(mv.get(), msOf(mv.get(), file) + 0.01), file) << "round trip of file " << file;
    // Inside a group the second file shows from one picture after the first until the next group.
    EXPECT_EQ(fileAt(mv.get(), 140), 4);
    EXPECT_EQ(fileAt(mv.get(), 150), 5);
    EXPECT_EQ(fileAt(mv.get(), 199.9), 5);
    EXPECT_EQ(fileAt(mv.get(), 200), 6);
    ql::ComPtr<ql::_qlTimeCode> tc;
    ASSERT_EQ(mv->GetTimeCodeFromFileNumber(5, tc.put()), S_OK);
    EXPECT_EQ(tcPicture(tc.get()), 70 + 9);
    EXPECT_EQ(tcText(tc.get()), "00:00:01:09:e");
}

TEST_F(MvTime, TimeCodesAgainstTheStart)
{
    auto mv = frames30();
    ql::ComPtr<ql::_qlTimeCode> tc;
    ASSERT_EQ(mv->GetTimeCodeFromFileNumber(10, tc.put()), S_OK);
    EXPECT_EQ(tcText(tc.get()), "00:00:01:15");
    ql::_qlTimeCode* p = tc.get();
    int32_t file = -1;
    ASSERT_EQ(mv->GetFileNumberFromTimeCode(&p, &file), S_OK);
    EXPECT_EQ(file, 10);
    double ms = 0;
    ASSERT_EQ(mv->GetMilliSecondsFromTimeCode(&p, &ms), S_OK);
    EXPECT_DOUBLE_EQ(ms, 1000.0 / 3);
    EXPECT_EQ(textOf([&](BSTR* o) { return mv->GetImageFileNameFromTimeCode(&p, o); }),
              textOf([&](BSTR* o) { return mv->get_BaseName(o); }) + "00010.bmp");

    auto before = apptest::timeCode(ql::HMSF, 30, 30); // five pictures before the start
    p = before.get();
    ASSERT_EQ(mv->GetMilliSecondsFromTimeCode(&p, &ms), S_OK);
    EXPECT_DOUBLE_EQ(ms, -5 * 1000.0 / 30);

    ASSERT_EQ(mv->GetTimeCodeFromMilliSeconds(1000, tc.put()), S_OK);
    EXPECT_EQ(tcText(tc.get()), "00:00:02:05");
    // Copies: changing one leaves the set's own time codes as they were.
    ql::ComPtr<ql::_qlTimeCode> start;
    ASSERT_EQ(mv->get_StartTimeCode(start.put()), S_OK);
    start->put_PictureNumber(0);
    ASSERT_EQ(mv->get_StartTimeCode(start.put()), S_OK);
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
    EXPECT_EQ(mv->GetFileNumberFromTimeCode(&none, &file), ql::basic::kObjectNotSet);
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
    EXPECT_EQ(textOf([&](BSTR* o) { return mv->GetImageFileNameFromFileNumber(123456, o); }), base + "123456.bmp");
    EXPECT_EQ(textOf([&](BSTR* o) { return mv->GetImageFileNameFromMilliSeconds(1000, o); }), base + "00030.bmp");
}

TEST_F(MvTime, WithoutASetTheDivisionsFail)
{
    auto mv = ql::newMVFile();
    double ms = 0;
    int32_t n = 0;
    EXPECT_EQ(mv->GetMilliSecondsFromFileNumber(3, &ms), ql::basic::kDivisionByZero);
    EXPECT_EQ(mv->GetFileNumberFromMilliSeconds(100, &n), ql::basic::kDivisionByZero);
    ql::ComPtr<ql::_qlTimeCode> tc;
    EXPECT_EQ(mv->GetTimeCodeFromFileNumber(3, tc.put()), S_OK) << "offset 0: no division";
    auto big = frames30();
    EXPECT_EQ(big->GetTimeCodeFromFileNumber(2147483647, tc.put()), ql::basic::kOverflow);
    EXPECT_EQ(big->GetFileNumberFromMilliSeconds(1e300, &n), ql::basic::kOverflow);
}

} // namespace
