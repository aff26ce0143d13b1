/*
 * Checks that installQtTranslations loads Qt's own translations for a locale, from
 * qtTranslationsFolder or from a given folder. A later locale replaces the earlier texts, a folder
 * without the file returns false and keeps the current ones, and without an application it returns
 * false.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

#include "platform/forms/translations.h"
#include "testsupport/qt_application.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::forms::installQtTranslations;

QString cancelText()
{
    // A text from Qt's own catalogue, looked up in the QPlatformTheme context.
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

TEST(FormsTranslations, AJapaneseLocaleGetsQtsOwnTextsInJapanese)
{
    qltest::ScopedApplication app;
    ASSERT_TRUE(QDir(ql::forms::qtTranslationsFolder()).exists(QStringLiteral("qtbase_ja.qm")))
        << "Qt's translations are not installed (scripts/setup): " << ql::forms::qtTranslationsFolder().toStdString();
    ASSERT_TRUE(installQtTranslations(QLocale(QStringLiteral("ja_JP"))));
    EXPECT_EQ(cancelText().toStdString(), "キャンセル");
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"));

    // A later locale replaces the Japanese texts; one without a file changes nothing.
    ASSERT_TRUE(installQtTranslations(QLocale(QStringLiteral("de_DE"))));
    EXPECT_EQ(cancelText().toStdString(), "Abbrechen");
    qltest::TempFolder empty;
    // An empty folder holds no translation file for ja_JP.
    EXPECT_FALSE(installQtTranslations(QLocale(QStringLiteral("ja_JP")), QString::fromStdString(empty.path())));
    EXPECT_EQ(cancelText().toStdString(), "Abbrechen");
}

TEST(FormsTranslations, NothingWithoutAnApplication)
{
    QLTEST_REQUIRE_NO_APPLICATION();
    EXPECT_FALSE(installQtTranslations(QLocale(QStringLiteral("ja_JP"))));
}

} // namespace
