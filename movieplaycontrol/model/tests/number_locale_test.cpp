// Numbers in movie files read the same inside the viewer's Qt application on a desktop whose
// locale writes a decimal comma: Qt sets the C library's locale from the environment.
#include <clocale>
#include <cstdio>

#include "apputilities/qlmvfile.h"
#include "movieplaycontrol/model/tests/model_fixture.h"
#include "testsupport/comma_locale.h"
#include "testsupport/qt_application.h"
#include "testsupport/tiff_writer.h"

namespace {

using namespace modeltest;

TEST(NumberLocale, MoviesInsideAQtApplication)
{
    qltest::CommaDecimalLocale locale;
    QLTEST_REQUIRE_COMMA_LOCALE(locale);
    const bool made = !QCoreApplication::instance();
    std::setlocale(LC_ALL, "C");
    qltest::ScopedApplication application;
    if (!made)
        std::setlocale(LC_ALL, "");
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the application took the locale from the environment";

    qltest::TempFolder folder;
    qltest::TiffSpec tiff;
    tiff.pages = 100;
    tiff.description = "[Frame Rate]\r\nAverage=29.97\r\n";
    const std::string tif = folder.file("andor.tif");
    ASSERT_TRUE(qltest::writeTiff(tif, qltest::tiffBytes(tiff)));
    const std::string mv = folder.file("set.mv");
    ASSERT_TRUE(qltest::writeMvPictures(folder.file("set"), 0, 3, ".bmp", kWidth, kHeight));
    ASSERT_TRUE(qltest::writeTextFile(
        mv, qltest::mvVersion3Text(kWidth, kHeight, 3, "0.1001001001001", false, 0, 30, "00:00:00:00", 30)));

    const struct {
        const std::string& path;
        double seconds;
    } cases[] = {{tif, 100 / 29.97}, {mv, 0.1001001001001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ql::ComPtr<ql::_qlVideo> video = ql::newVideo();
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(video->Load(bstr(c.path).get(), &ok), S_OK);
        ASSERT_TRUE(isTrue(ok));
        double seconds = 0;
        ASSERT_EQ(video->get_Duration(&seconds), S_OK);
        EXPECT_NEAR(seconds, c.seconds, 1e-6);

        // The movie object's time base: the set's own MV file, or one it writes for the TIFF.
        ql::ComPtr<ql::_qlMovie> movie = ql::newMovie();
        ok = VARIANT_FALSE;
        ASSERT_EQ(movie->Load(bstr(c.path).get(), &ok), S_OK);
        ASSERT_TRUE(isTrue(ok));
        ql::ComPtr<ql::_qlMVFile> timeBase;
        ASSERT_EQ(movie->get_InternalMVFile(timeBase.put()), S_OK);
        ASSERT_TRUE(timeBase);
        seconds = 0;
        ASSERT_EQ(timeBase->get_Duration(&seconds), S_OK);
        EXPECT_NEAR(seconds, c.seconds, 1e-6);
    }
}

} // namespace
