// Numbers in movie files read the same on a desktop whose locale writes a decimal comma.
#include <gtest/gtest.h>

#include "movies/andor_tiff.h"
#include "movies/info_loader.h"
#include "movies/mv_header_file.h"
#include "movies/tests/movie_test_util.h"
#include "platform/text/encoding.h"
#include "testsupport/comma_locale.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/tiff_writer.h"

namespace {

// Each assertion here runs under a locale whose decimal separator is a comma, so a number read
// through the locale's conventions would lose its fraction.
TEST(NumberLocale, AndorRateAndDuration)
{
    qltest::CommaDecimalLocale locale;
    QLTEST_REQUIRE_COMMA_LOCALE(locale);
    EXPECT_DOUBLE_EQ(AndorFrameRateFromDescription("[Frame Rate]\r\nAverage=29.97\r\n"), 29.97);
    // Parsing stops at the first character that is not part of a dot-decimal number: "29,97" reads
    // as 29.
    EXPECT_DOUBLE_EQ(AndorFrameRateFromDescription("[Frame Rate]\r\nAverage=29,97\r\n"), 29.0)
        << "a comma ends the number whatever the locale";

    movietest::TempDir dir;
    qltest::TiffSpec desc;
    desc.pages = 100;
    // Min and Max sit on either side of Average, so the 29.97 expected below shows the rate is
    // taken from the Average entry, not from the first number in the section.
    desc.description = "[Frame Rate]\r\nMin=29.9\r\nAverage=29.97\r\nMax=30.05\r\n";
    const std::string path = dir.file("rec.tif");
    ASSERT_TRUE(qltest::writeTiff(path, qltest::tiffBytes(desc)));
    cAndorTIFFMovie movie;
    ASSERT_TRUE(movie.File().Open(path.c_str()));
    ASSERT_TRUE(movie.Open());
    EXPECT_DOUBLE_EQ(movie.GetFrameRate(), 29.97);
    const std::unique_ptr<cInfoLoader> loader = MakeInfoLoader(path.c_str());
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(loader->Load());
    // Worked number: 100 / 29.97 s is 3.33667000 s, which is 33,366,700.03 in units of 100 ns, so
    // a tolerance of 1 covers the rounding.
    EXPECT_NEAR(loader->m_duration, 33'366'700, 1) << "100 pages at 29.97 per second";
}

std::string withModifiedRate(std::string text)
{
    const std::string key = "VideoFrameRate=30\r\n";
    // find gives the start of the "VideoFrameRate=30" line; adding its length points just past its
    // CRLF, so the new line follows it directly.
    text.insert(text.find(key) + key.size(), "ModifyVideoFrameRate=29.97\r\n");
    return text;
}

// The first case stores the duration itself. The second case stores "9" but adds a modified rate,
// and its expected 100 / 29.97 s shows that Read works the duration out from the modified rate
// instead.
TEST(NumberLocale, MvHeaderFigures)
{
    qltest::CommaDecimalLocale locale;
    QLTEST_REQUIRE_COMMA_LOCALE(locale);
    movietest::TempDir dir;
    const struct {
        const char* name;
        std::string text;
        double duration;
    } cases[] = {
        {"duration", qltest::mvVersion3Text(8, 4, 100, "3.3366700033367", false, 0, 30, "00:00:00:00", 30),
         3.3366700033367},
        {"modified rate", withModifiedRate(qltest::mvVersion3Text(8, 4, 100, "9", false, 0, 30, "00:00:00:00", 30)),
         100 / 29.97},
    };
    for (const auto& c : cases) {
        // Every case writes to the same path, so each Read sees only that case's text.
        const std::string path = dir.file("set.mv");
        ASSERT_TRUE(qltest::writeTextFile(path, c.text));
        cMVHeaderFile file(ql::utf8ToUtf16(path));
        ASSERT_TRUE(file.Read()) << c.name;
        EXPECT_NEAR(file.m_duration, c.duration, 1e-9) << c.name;
    }
}

} // namespace
