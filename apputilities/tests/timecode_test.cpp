// qlTimeCode: texts in the three notations, parsing, clamping, attributes and copies.
#include <gtest/gtest.h>

#include "apputilities/tests/apputil_testutil.h"
#include "platform/com/basic.h"

namespace {

using apptest::tcPicture;
using apptest::tcText;
using apptest::timeCode;
using ql::HMSF;
using ql::HMSFF_01;
using ql::HMSFF_oe;

// One row of the text table: a qlTimeCode built from format, radix and picture number must show
// exactly text.
struct TextCase {
    int32_t format;
    int32_t radix;
    int32_t picture;
    const char* text;
};

// Lets gtest name a failing row by format/radix/picture; the expected text is left out of the
// name.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.format << "/" << c.radix << "/" << c.picture;
}

class QlTimeCodeText : public ::testing::TestWithParam<TextCase> {};
TEST_P(QlTimeCodeText, PictureToText)
{
    const TextCase& c = GetParam();
    auto tc = timeCode(c.format, c.radix, c.picture);
    EXPECT_EQ(tcText(tc.get()), c.text);
}
// Worked rows: at radix 30, picture 35 is 35 / 30 = 1 second and 35 % 30 = 5 frames. The frame
// part has as many digits as radix - 1, so radix 11 writes 25 as 2 seconds and frame 03, while
// radix 10 writes frame 5. In field notation 71 is frame 35 with the odd mark e, and 70 is the
// same frame with o.
INSTANTIATE_TEST_SUITE_P(
    Rows, QlTimeCodeText,
    ::testing::Values(TextCase{HMSF, 30, 0, "00:00:00:00"}, TextCase{HMSF, 30, 35, "00:00:01:05"},
                      TextCase{HMSF, 30, 3600 * 30, "01:00:00:00"},
                      TextCase{HMSF, 30, 60 * 3600 * 30, "00:00:00:00"},          // hours wrap at 60
                      TextCase{HMSF, 30, 59 * 3600 * 30 + 59 * 1800 + 29, "59:59:00:29"},
                      TextCase{HMSF, 1, 5, "00:00:05:0"},                         // one frame digit
                      TextCase{HMSF, 10, 25, "00:00:02:5"}, TextCase{HMSF, 11, 25, "00:00:02:03"},
                      TextCase{HMSF, 100, 250, "00:00:02:50"}, TextCase{HMSF, 1000, 2005, "00:00:02:005"},
                      TextCase{HMSF, 0, 7, "00:00:07:0"},                         // radix below 1 is 1
                      TextCase{HMSFF_oe, 30, 71, "00:00:01:05:e"}, TextCase{HMSFF_oe, 30, 70, "00:00:01:05:o"},
                      TextCase{HMSFF_01, 30, 71, "00:00:01:05:1"}, TextCase{HMSFF_01, 30, 0, "00:00:00:00:0"},
                      TextCase{5, 30, 35, "00:00:01:05"}));                        // unknown values act as HMSF

struct ParseCase {
    int32_t format;
    int32_t radix;
    const char* text;
    int32_t picture;
};

// Names a failing parse row by format/radix and the quoted text.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.format << "/" << c.radix << " \"" << c.text << '"';
}

class QlTimeCodeParse : public ::testing::TestWithParam<ParseCase> {};
TEST_P(QlTimeCodeParse, TextToPicture)
{
    const ParseCase& c = GetParam();
    // Starts at picture 123, so a row expecting 0 shows that the parse really overwrote the
    // number.
    auto tc = timeCode(c.format, c.radix, 123);
    ql::Bstr text(c.text);
    ASSERT_EQ(tc->put_TimeCodeString(text.get()), S_OK);
    EXPECT_EQ(tcPicture(tc.get()), c.picture);
}
// Worked rows: missing parts count 0, so "1:2" is 1 h 2 min. The part "xx" counts 0 and drops only
// the seconds. The frames 4.5 give 34 and 5.5 give 36. For 700000 h, 700000 x 3600 overflows, so
// only 1 s 5 f remain, which is 35. In field notation 10000 h is 1,080,000,000 frames, whose
// doubling overflows, leaving just the mark e, which is 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, QlTimeCodeParse,
    ::testing::Values(ParseCase{HMSF, 30, "00:00:01:05", 35}, ParseCase{HMSF, 30, "1:2", (3600 + 120) * 30},
                      ParseCase{HMSF, 30, "00:00:xx:05", 5}, ParseCase{HMSF, 30, "00:00:00:40", 40},
                      ParseCase{HMSF, 30, " 00 : 00 : 01 : 05 ", 35}, ParseCase{HMSF, 30, "0:0:1:4.5", 34},
                      ParseCase{HMSF, 30, "0:0:1:5.5", 36}, ParseCase{HMSF, 30, "00:00:01:05:o", 35},
                      ParseCase{HMSF, 30, "", 0}, ParseCase{HMSF, 30, "7", 7 * 3600 * 30},
                      // Below zero is zero, as with PictureNumber.
                      ParseCase{HMSF, 30, "00:00:00:-5", 0}, ParseCase{HMSF, 30, "-1:00:00:00", 0},
                      // A product beyond 32 bits counts 0 and the rest still counts; so does a part
                      // that is no 32-bit number.
                      ParseCase{HMSF, 30, "30000:00:00:00", 0}, ParseCase{HMSF, 30, "30000:00:00:05", 5},
                      ParseCase{HMSF, 30, "700000:00:01:05", 35}, ParseCase{HMSF, 30, "00:40000000:01:05", 35},
                      ParseCase{HMSF, 30, "99999999999:00:00:05", 5},
                      ParseCase{HMSFF_oe, 30, "10000:00:00:00:e", 1},
                      ParseCase{HMSFF_oe, 30, "00:00:01:05:o", 70}, ParseCase{HMSFF_oe, 30, "00:00:01:05:0", 70},
                      ParseCase{HMSFF_oe, 30, "00:00:01:05", 70}, ParseCase{HMSFF_oe, 30, "00:00:01:05:e", 71},
                      ParseCase{HMSFF_01, 30, "00:00:01:05:e", 71}, ParseCase{HMSFF_01, 30, "00:00:01:05:1", 71},
                      ParseCase{HMSFF_oe, 100, "00:00:02:50:e", 501}));

TEST(QlTimeCode, NewObjectIsFrameNotationRadix30AtZero)
{
    auto tc = ql::newTimeCode();
    int32_t format = -1, radix = -1, judge = -1;
    tc->get_TimeCodeStringFormat(&format);
    tc->get_RadixOfFrame(&radix);
    tc->get_FiledJudge(&judge);
    EXPECT_EQ(format, HMSF);
    EXPECT_EQ(radix, 30);
    EXPECT_EQ(tcPicture(tc.get()), 0);
    EXPECT_EQ(judge, 0);
    EXPECT_EQ(tcText(tc.get()), "00:00:00:00");
}

// -5 is stored as 0 and 36 gives 1 second 6 frames, so a cached text never outlives a change of
// picture number.
TEST(QlTimeCode, PictureNumberClampsAndTextFollowsEveryChange)
{
    auto tc = timeCode(HMSF, 30, 35);
    EXPECT_EQ(tcText(tc.get()), "00:00:01:05");
    tc->put_PictureNumber(-5);
    EXPECT_EQ(tcPicture(tc.get()), 0);
    EXPECT_EQ(tcText(tc.get()), "00:00:00:00");
    ql::Bstr text("00:00:00:40");
    tc->put_TimeCodeString(text.get());
    EXPECT_EQ(tcText(tc.get()), "00:00:01:10"); // frames above the radix are not refused
    tc->put_PictureNumber(36);
    EXPECT_EQ(tcText(tc.get()), "00:00:01:06");
}

// SetTimeCodeStringFormat takes its arguments by pointer. It sets the picture number to 0 even
// when format and radix are unchanged, stores an unknown format as given but a radix below 1 as 1,
// and answers E_POINTER for a null format.
TEST(QlTimeCode, SetFormatAlwaysResetsThePictureAndKeepsTheGivenValue)
{
    auto tc = timeCode(HMSF, 30, 99);
    int32_t format = HMSF, radix = 30;
    tc->SetTimeCodeStringFormat(&format, &radix);
    EXPECT_EQ(tcPicture(tc.get()), 0);
    format = 5;
    radix = -3;
    tc->SetTimeCodeStringFormat(&format, &radix);
    int32_t gotFormat = 0, gotRadix = 0;
    tc->get_TimeCodeStringFormat(&gotFormat);
    tc->get_RadixOfFrame(&gotRadix);
    EXPECT_EQ(gotFormat, 5);
    EXPECT_EQ(gotRadix, 1);
    EXPECT_EQ(format, 5) << "by-reference arguments are only read";
    EXPECT_EQ(tc->SetTimeCodeStringFormat(nullptr, &radix), E_POINTER);
}

// Expected judge: 0 in frame notation whatever the picture, 1 in field notation for an even
// picture number and 2 for an odd one; the format 5 row expects 2 for picture 3.
TEST(QlTimeCode, FiledJudge)
{
    const struct {
        int32_t format;
        int32_t picture;
        int32_t judge;
    } rows[] = {{HMSF, 70, 0}, {HMSF, 71, 0}, {HMSFF_oe, 70, 1}, {HMSFF_oe, 71, 2}, {HMSFF_01, 0, 1}, {5, 3, 2}};
    for (const auto& r : rows) {
        auto tc = timeCode(r.format, 30, r.picture);
        int32_t judge = -1;
        tc->get_FiledJudge(&judge);
        EXPECT_EQ(judge, r.judge) << r.format << "/" << r.picture;
    }
}

TEST(QlTimeCode, CopyAttributeToChangesOnlyWhatDiffers)
{
    auto source = timeCode(HMSFF_oe, 25, 71);
    auto same = timeCode(HMSFF_oe, 25, 10);
    // The copy methods take a pointer to the target's interface pointer, so a local pointer is
    // passed by address.
    ql::_qlTimeCode* p = same.get();
    ASSERT_EQ(source->CopyAttributeTo(&p), S_OK);
    EXPECT_EQ(tcPicture(same.get()), 10) << "same attributes keep the picture number";

    // A target differing in radix (30) or in notation (HMSF) gets the source's attributes, which
    // resets its picture number to 0, after which IsSameAttribute reports a match.
    for (auto other : {timeCode(HMSFF_oe, 30, 10), timeCode(HMSF, 25, 10)}) {
        p = other.get();
        ASSERT_EQ(source->CopyAttributeTo(&p), S_OK);
        EXPECT_EQ(tcPicture(other.get()), 0);
        VARIANT_BOOL same2 = 0;
        ASSERT_EQ(source->IsSameAttribute(&p, &same2), S_OK);
        EXPECT_EQ(same2, VARIANT_TRUE);
    }
}

TEST(QlTimeCode, CopyToCopiesValuesNotTheObject)
{
    // 49 fields at radix 24 are frame 24, that is 1 second 0 frames, with the odd mark 1, which is
    // the text CopyTo must give the target.
    auto source = timeCode(HMSFF_01, 24, 49);
    auto target = timeCode(HMSF, 30, 5);
    ql::_qlTimeCode* p = target.get();
    ASSERT_EQ(source->CopyTo(&p), S_OK);
    EXPECT_EQ(tcText(target.get()), "00:00:01:00:1");
    VARIANT_BOOL same = 0;
    source->IsSameAttribute(&p, &same);
    EXPECT_EQ(same, VARIANT_TRUE);
    // Changing the target afterwards leaves the source at 49, so the two stay separate objects.
    target->put_PictureNumber(2);
    EXPECT_EQ(tcPicture(source.get()), 49);

    ql::_qlTimeCode* none = nullptr;
    // Both a null interface pointer and a null pointer-to-pointer answer kObjectNotSet.
    EXPECT_EQ(source->CopyTo(&none), ql::basic::kObjectNotSet);
    EXPECT_EQ(source->CopyAttributeTo(nullptr), ql::basic::kObjectNotSet);
}

} // namespace
