/*
 * Checks cTimeCode's conversions between picture number, time-code text and the two millisecond
 * clocks under each notation, radix and rate. Setter tests start from a stale picture, 12345, and
 * after the call compare the whole object with a fresh one set straight to the resulting picture
 * number, so a setter that updates one field and not the others fails. Table cases give worked
 * inputs with the expected picture, including clamping to zero, saturation and the low 32 bits
 * kept on overflow.
 */
#include "common/timecode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr int HMSF = cTimeCode::HMSF;
constexpr int HMSFF_01 = cTimeCode::HMSFF_01;
constexpr int HMSFF_oe = cTimeCode::HMSFF_oe;

// Keeps ASCII characters and turns any other into '?', enough to compare with the ASCII
// expectations and to print traces.
std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; *text != u'\0'; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

std::string Text(const cTimeCode& tc) { return Narrow(tc.TimeCodeString); }

// A fresh object with the same format, set directly to the same picture number: every field of
// `actual` must match it, or some setter left the fields describing different positions.
void ExpectSameState(const cTimeCode& actual, const cTimeCode& expected)
{
    EXPECT_EQ(actual.Notation, expected.Notation);
    EXPECT_EQ(actual.Radix, expected.Radix);
    EXPECT_EQ(actual.Rate, expected.Rate);
    EXPECT_EQ(actual.PicturePeriodMs, expected.PicturePeriodMs);
    EXPECT_EQ(actual.PictureNumber, expected.PictureNumber);
    EXPECT_EQ(Text(actual), Text(expected));
    EXPECT_EQ(actual.TimeCodeMilliSeconds, expected.TimeCodeMilliSeconds);
    EXPECT_EQ(actual.MilliSeconds, expected.MilliSeconds);
}

void ExpectConsistent(const cTimeCode& tc)
{
    // Rebuilds the state from format and picture number alone: constructed with radix 1, then
    // given tc's radix, rate and notation, then set to tc's picture.
    cTimeCode fresh(tc.Notation, 1);
    fresh.SetTimeCodeStringFormat(tc.Radix, tc.Rate, tc.Notation);
    fresh.SetPictureNumber(tc.PictureNumber);
    ExpectSameState(tc, fresh);
}

TEST(TimeCode, StartsAtPictureZeroWithRateOfRadix)
{
    cTimeCode tc(HMSF, 30);
    EXPECT_EQ(tc.Notation, HMSF);
    EXPECT_EQ(tc.Radix, 30);
    EXPECT_EQ(tc.Rate, 30.0);
    EXPECT_EQ(tc.PictureNumber, 0u);
    EXPECT_EQ(Text(tc), "00:00:00:00");
    EXPECT_EQ(tc.TimeCodeMilliSeconds, 0.0);
    EXPECT_EQ(tc.MilliSeconds, 0.0);
}

TEST(TimeCode, FormatNormalisesRadixAndRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Expected: a radix of zero or below becomes 1 with rate 1 whatever rate is given; a rate of
    // zero, below zero or NaN falls back to the radix, so 30 for radix 30; a valid rate such as
    // 29.97 stays.
    struct Case { int radix; double rate; int wantRadix; double wantRate; } cases[] = {
        {0, 50.0, 1, 1.0},   // the given rate is ignored with a bad radix
        {-7, 50.0, 1, 1.0},
        {INT_MIN, -1.0, 1, 1.0},
        {30, 0.0, 30, 30.0},
        {30, -29.97, 30, 30.0},
        {30, nan, 30, 30.0},
        {30, 29.97, 30, 29.97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radix " << c.radix << " rate " << c.rate);
        cTimeCode tc(HMSF, 30);
        tc.SetTimeCodeStringFormat(c.radix, c.rate, HMSF);
        EXPECT_EQ(tc.Radix, c.wantRadix);
        EXPECT_EQ(tc.Rate, c.wantRate);
        // The period is one picture at the normalised rate, for example 1000 / 29.97 ms.
        EXPECT_DOUBLE_EQ(tc.PicturePeriodMs, 1000.0 / c.wantRate);
    }
}

TEST(TimeCode, FieldNotationPeriodIsOneField)
{
    cTimeCode tc(HMSFF_01, 30);
    // Two fields per frame: the period is one field at twice the rate, 1000 / 59.94 ms.
    tc.SetTimeCodeStringFormat(30, 29.97, HMSFF_01);
    EXPECT_DOUBLE_EQ(tc.PicturePeriodMs, 1000.0 / 59.94);
    tc.SetPictureNumber(61);
    // Picture 61 is field 61; the time-code clock counts fields at twice the radix, 60 per second,
    // while the real clock counts them at twice the rate.
    EXPECT_DOUBLE_EQ(tc.TimeCodeMilliSeconds, 61 * 1000.0 / 60.0);
    EXPECT_DOUBLE_EQ(tc.MilliSeconds, 61 * 1000.0 / 59.94);
}

struct TextCase {
    int notation;
    int radix;
    uint32_t picture;
    const char* text;
    bool wraps;   // hours beyond 59: the text no longer names the picture
};

// Worked: 107999 at radix 30 is 3599 s and 29 frames, 00:59:59:29; 30*3600*61+31 is 61 h, 1 s and
// 1 frame, shown with hours 01, so it wraps. The frame field has as many digits as radix minus 1:
// 5 at radix 10 takes one digit, 05 at radix 11 two, 001 at radix 101 three. UINT32_MAX at radix
// INT_MAX is 2 × INT_MAX + 1, so 2 s and frame 1 in ten digits.
const TextCase kTextCases[] = {
    {HMSF, 30, 0, "00:00:00:00", false},
    {HMSF, 30, 107999, "00:59:59:29", false},
    {HMSF, 30, 30u * 3600 * 60, "00:00:00:00", true},
    {HMSF, 30, 30u * 3600 * 61 + 31, "01:00:01:01", true},
    {HMSF, 0, 61, "00:01:01:0", false},   // radix 1: seconds, frame field always 0
    {HMSF, -5, 61, "00:01:01:0", false},
    {HMSF, 10, 25, "00:00:02:5", false},
    {HMSF, 11, 16, "00:00:01:05", false},
    {HMSF, 100, 199, "00:00:01:99", false},
    {HMSF, 101, 102, "00:00:01:001", false},
    {HMSF, 1000, 1234, "00:00:01:234", false},
    {HMSF, 1001, 1001, "00:00:01:0000", false},
    {HMSF, INT_MAX, UINT32_MAX, "00:00:02:0000000001", false},
    {HMSFF_01, 30, 60, "00:00:01:00:0", false},
    {HMSFF_01, 30, 61, "00:00:01:00:1", false},
    {HMSFF_01, 30, 2 * 107999 + 1, "00:59:59:29:1", false},
    {HMSFF_oe, 30, 60, "00:00:01:00:o", false},
    {HMSFF_oe, 30, 61, "00:00:01:00:e", false},
    {HMSFF_oe, 1000, 2 * 1234, "00:00:01:234:o", false},
    {7, 30, 61, "00:00:02:01", false},    // unknown notations behave as plain frames
    {-1, 30, 61, "00:00:02:01", false},
};

TEST(TimeCode, PictureToTextAndBack)
{
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(testing::Message() << "notation " << c.notation << " radix " << c.radix
                                        << " picture " << c.picture);
        cTimeCode tc(c.notation, c.radix);
        EXPECT_EQ(tc.Notation, c.notation);
        tc.SetPictureNumber(c.picture);
        EXPECT_EQ(Text(tc), c.text);

        cTimeCode parsed(c.notation, c.radix);
        // A stale picture, so a parse that leaves any field untouched shows up.
        parsed.SetPictureNumber(12345);
        // Widens the ASCII text one character at a time to char16_t for SetTimeCodeString.
        const std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
        parsed.SetTimeCodeString(wide.c_str());
        // A wrapped text names another picture, so only consistency is checked for it.
        if (!c.wraps) {
            EXPECT_EQ(parsed.PictureNumber, c.picture);
        }
        ExpectConsistent(parsed);
    }
}

struct ParseCase {
    int notation;
    const char16_t* text;
    uint32_t picture;
};

// All at radix 30.
const ParseCase kParseCases[] = {
    {HMSFF_01, u"00:00:01:00:E", 61},
    {HMSFF_01, u"00:00:01:00:e", 61},
    {HMSFF_01, u"00:00:01:00:1", 61},
    {HMSFF_01, u"00:00:01:00:ex", 61},   // only the first character counts
    {HMSFF_01, u"00:00:01:00", 60},
    {HMSFF_01, u"00:00:01:00:0", 60},
    {HMSFF_01, u"00:00:01:00:O", 60},
    {HMSFF_01, u"00:00:01:00:x", 60},
    {HMSFF_01, u"00:00:01:00:", 60},
    {HMSFF_oe, u"00:00:01:00:o", 60},
    {HMSFF_oe, u"00:00:01:00:E", 61},
    {HMSFF_oe, u"00:00:01:00:1", 61},
    {HMSF, u"12", 12u * 3600 * 30},
    {HMSF, u"", 0},
    {HMSF, nullptr, 0},
    {HMSF, u" 1:\t2: 3 :4", (3600 + 120 + 3) * 30 + 4},
    {HMSF, u"1x:2", (3600 + 120) * 30},
    {HMSF, u"0:0:0:75", 75},
    {HMSF, u"0:90:0:0", 90 * 60 * 30},
    {HMSF, u"1:2:3:4:5:6", (3600 + 120 + 3) * 30 + 4},
    {HMSF, u"+0:0:1:+2", 32},
    {HMSF, u"0:0:1:-5", 25},
    {HMSF, u"-1:0:0:0", 0},
    {HMSF, u"0:0:0:-1", 0},
    {HMSF, u"-99999999999:0:0:0", 0},
    {HMSFF_01, u"-0:0:0:0:1", 1},
    {HMSFF_01, u"0:0:0:-1:1", 0},
    {HMSF, u"99999:0:0:0", static_cast<uint32_t>(99999ull * 3600 * 30)},
    // Parts saturate at the int range before the low 32 bits are taken.
    {HMSF, u"99999999999:0:0:0", static_cast<uint32_t>(2147483647ull * 3600 * 30)},
};

// Per the table: parts are hours, minutes, seconds, frames and, in field notations, a marker read
// from its first character, where e, E or 1 means the second field and anything else, missing
// included, the first. Later parts are ignored, blanks around numbers are skipped and a part stops
// at its first non-digit, so "1x:2" is 1 h 2 min. Parts need no range and may be signed:
// "0:0:1:-5" is 30 − 5 = 25. A negative total clamps to 0, as "0:0:0:-1:1" gives −2 + 1; null or
// empty text gives 0.
TEST(TimeCode, TextToPicture)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(testing::Message() << "notation " << c.notation << " text "
                                        << (c.text ? Narrow(c.text) : "(null)"));
        cTimeCode tc(c.notation, 30);
        tc.SetPictureNumber(12345);
        tc.SetTimeCodeString(c.text);
        EXPECT_EQ(tc.PictureNumber, c.picture);
        ExpectConsistent(tc);
    }
}

// Selects the setter a case drives: SetTimeCodeMilliSeconds counts at the radix, SetMilliSeconds
// at the real rate.
enum class Clock { TimeCode, Real };

struct MsCase {
    int notation;
    int radix;
    double rate;
    Clock clock;
    double ms;
    uint32_t picture;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Worked at rate 29.97: 1000 real ms is 29.97 pictures and 999 is 29.94, both rounding to 30; on
// the time-code clock at radix 30 they give 30 and 29.97, the latter kept as 29. Fields double the
// count: 1020 time-code ms is 61.2 fields, so 61. Negative times and NaN give 0 on either clock.
const MsCase kMsCases[] = {
    {HMSF, 30, 29.97, Clock::Real, 1000, 30},
    {HMSF, 30, 29.97, Clock::TimeCode, 1000, 30},
    {HMSF, 30, 29.97, Clock::Real, 999, 30},
    {HMSF, 30, 29.97, Clock::TimeCode, 999, 29},
    {HMSF, 30, 29.97, Clock::Real, 1016, 30},   // 30.45 rounds down
    {HMSF, 30, 29.97, Clock::Real, 1018, 31},   // 30.51 rounds up
    {HMSFF_01, 30, 29.97, Clock::Real, 1000, 60},
    {HMSFF_01, 30, 29.97, Clock::TimeCode, 1000, 60},
    {HMSFF_01, 30, 29.97, Clock::TimeCode, 1020, 61},
    {HMSF, 30, 30, Clock::TimeCode, -1, 0},
    {HMSF, 30, 30, Clock::Real, -1000, 0},
    {HMSF, 30, 30, Clock::Real, -10, 0},
    {HMSFF_oe, 30, 30, Clock::TimeCode, -1e9, 0},
    {HMSFF_oe, 30, 30, Clock::Real, -1e300, 0},
    {HMSF, 30, 30, Clock::TimeCode, kNaN, 0},
    {HMSF, 30, 30, Clock::Real, kNaN, 0},
    // Beyond 32 bits only the low bits stay.
    {HMSF, 1, 1, Clock::Real, (4294967296.0 + 5) * 1000, 5},
    {HMSF, 1000, 1000, Clock::TimeCode, 4294967296.0 + 7, 7},
};

TEST(TimeCode, MilliSecondsToPicture)
{
    for (const MsCase& c : kMsCases) {
        SCOPED_TRACE(testing::Message() << "notation " << c.notation << " radix " << c.radix
                                        << " rate " << c.rate << " ms " << c.ms
                                        << (c.clock == Clock::Real ? " real" : " time code"));
        cTimeCode tc(c.notation, 30);
        // The format is set before the stale picture and the clock setter, so the setter works in
        // the case's radix and rate.
        tc.SetTimeCodeStringFormat(c.radix, c.rate, c.notation);
        tc.SetPictureNumber(12345);
        if (c.clock == Clock::Real)
            tc.SetMilliSeconds(c.ms);
        else
            tc.SetTimeCodeMilliSeconds(c.ms);
        EXPECT_EQ(tc.PictureNumber, c.picture);
        ExpectConsistent(tc);
    }
}

TEST(TimeCode, NotationChangeKeepsTimeCodeClock)
{
    cTimeCode tc(HMSF, 30);
    // Picture 45 at radix 30 is 1500 ms on the time-code clock; the fields notation keeps that
    // time, so it becomes field 90, 00:00:01:15 with marker 0.
    tc.SetPictureNumber(45);
    tc.SetTimeCodeStringFormat(30, 30, HMSFF_01);
    EXPECT_EQ(tc.Notation, HMSFF_01);
    EXPECT_EQ(tc.PictureNumber, 90u);
    EXPECT_EQ(Text(tc), "00:00:01:15:0");
    EXPECT_EQ(tc.TimeCodeMilliSeconds, 1500.0);

    tc.SetPictureNumber(91);   // second field of frame 45: back to plain frames it is frame 45
    // Field 91 is 1516.67 ms, which is 45.5 frames at radix 30 and must come back as frame 45.
    tc.SetTimeCodeStringFormat(30, 30, HMSF);
    EXPECT_EQ(tc.PictureNumber, 45u);
    EXPECT_EQ(Text(tc), "00:00:01:15");
}

TEST(TimeCode, RadixChangeKeepsTimeCodeClock)
{
    cTimeCode tc(HMSF, 30);
    tc.SetPictureNumber(45);
    // 1500 ms at radix 25 is 37.5 pictures, kept as 37, that is 25 + 12, so 00:00:01:12.
    tc.SetTimeCodeStringFormat(25, 25, HMSF);
    EXPECT_EQ(tc.PictureNumber, 37u);
    EXPECT_EQ(Text(tc), "00:00:01:12");
    ExpectConsistent(tc);
}

// Picture 31 at radix 30 is 1033.33... ms, which times 30 / 1000 comes back as 30.999...; the
// plain truncation moved the position one picture back on a mere rate change.
TEST(TimeCode, ReformatLosesNoPicture)
{
    for (int radix : {24, 25, 30, 60, 120, 1000}) {
        SCOPED_TRACE(testing::Message() << "radix " << radix);
        cTimeCode plain(HMSF, radix);
        cTimeCode fields(HMSFF_01, radix);
        // Each step reformats and expects the picture that the kept time-code time implies: a rate
        // change alone keeps n, doubling the radix gives 2n, halving it gives n again, fields give
        // 2n and frames n; the second field 2n + 1 must survive a rate change.
        auto check = [&](uint32_t n) {
            plain.SetTimeCodeStringFormat(radix, radix, HMSF);
            plain.SetPictureNumber(n);
            plain.SetTimeCodeStringFormat(radix, radix * 0.999, HMSF);
            EXPECT_EQ(plain.PictureNumber, n) << "rate change";
            plain.SetTimeCodeStringFormat(radix * 2, radix, HMSF);
            EXPECT_EQ(plain.PictureNumber, 2 * n) << "radix doubled";
            plain.SetTimeCodeStringFormat(radix, radix, HMSF);
            EXPECT_EQ(plain.PictureNumber, n) << "radix halved";
            plain.SetTimeCodeStringFormat(radix, radix, HMSFF_01);
            EXPECT_EQ(plain.PictureNumber, 2 * n) << "to fields";
            plain.SetTimeCodeStringFormat(radix, radix, HMSF);
            EXPECT_EQ(plain.PictureNumber, n) << "back to frames";

            fields.SetTimeCodeStringFormat(radix, radix, HMSFF_01);
            fields.SetPictureNumber(2 * n + 1);
            fields.SetTimeCodeStringFormat(radix, radix * 1.001, HMSFF_01);
            EXPECT_EQ(fields.PictureNumber, 2 * n + 1) << "rate change, fields";
        };
        for (uint32_t n = 0; n < 20000; ++n) {
            check(n);
            // Stops at the first failing n, so one broken conversion yields one report, not
            // thousands.
            if (HasFailure())
                return;
        }
        // Just below 0x7FFFFFFF, so 2n, at most 0xFFFFFFFC, still fits the 32-bit picture number.
        for (uint32_t n = 0x7FFFFFFFu - 200; n < 0x7FFFFFFFu; ++n) {
            check(n);
            if (HasFailure())
                return;
        }
    }
}

TEST(TimeCode, AssignCopiesEveryField)
{
    // Sources cover a rate that falls back to the radix, a radix that becomes 1 and an unknown
    // notation; each target starts from another notation, radix 50 and picture 999, so nothing of
    // its own may survive Assign.
    struct Source { int notation; int radix; double rate; uint32_t picture; } sources[] = {
        {HMSF, 30, 29.97, 107999},
        {HMSFF_01, 25, 24.5, 12345},
        {HMSFF_oe, 1000, 0, 61},
        {-1, 10, 12.5, 77},
        {HMSF, 0, 5, 3},
    };
    for (const Source& s : sources) {
        for (int targetNotation : {HMSF, HMSFF_01, HMSFF_oe, -1}) {
            SCOPED_TRACE(testing::Message() << "from notation " << s.notation << " into "
                                            << targetNotation);
            cTimeCode source(s.notation, 30);
            source.SetTimeCodeStringFormat(s.radix, s.rate, s.notation);
            source.SetPictureNumber(s.picture);
            cTimeCode target(targetNotation, 50);
            target.SetPictureNumber(999);
            target.Assign(source);
            ExpectSameState(target, source);
            // The notation object follows too, not only the fields.
            target.SetPictureNumber(s.picture + 1);
            source.SetPictureNumber(s.picture + 1);
            ExpectSameState(target, source);
        }
    }
}

TEST(TimeCode, AssignToItselfKeepsState)
{
    cTimeCode tc(HMSFF_oe, 30);
    tc.SetTimeCodeStringFormat(30, 29.97, HMSFF_oe);
    tc.SetPictureNumber(61);
    // Picture 61 under HMSFF_oe at radix 30 is frame 30 and the second field, e; self-assignment
    // must keep all of it.
    tc.Assign(tc);
    EXPECT_EQ(tc.Notation, HMSFF_oe);
    EXPECT_EQ(tc.Rate, 29.97);
    EXPECT_EQ(tc.PictureNumber, 61u);
    EXPECT_EQ(Text(tc), "00:00:01:00:e");
}

} // namespace
