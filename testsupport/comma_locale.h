#pragma once
// A decimal-comma locale for the tests of number readers. A Qt application sets the C library's
// locale from the environment, so on a German desktop strtod, atof and printf take and write
// "29,97"; what a file or a command line holds must still read the same.
// Header-only: the tests of every library use it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace qltest {

// Sets LC_ALL in the environment and the C library's locale from it, as a program started on
// such a desktop finds them (an application made inside the scope takes the same); both come
// back at the scope's end. active() is false when no such locale is installed.
class CommaDecimalLocale {
public:
    CommaDecimalLocale()
    {
        if (const char* given = std::getenv("LC_ALL"))
            m_environment = given;
        m_locale = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            ::setenv("LC_ALL", name, 1);
            if (std::setlocale(LC_ALL, "") && std::localeconv()->decimal_point[0] == ',') {
                m_active = true;
                return;
            }
        }
        restore();
    }
    ~CommaDecimalLocale() { restore(); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool active() const { return m_active; }

private:
    void restore()
    {
        if (m_environment)
            ::setenv("LC_ALL", m_environment->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
        std::setlocale(LC_ALL, m_locale.c_str());
        m_active = false;
    }

    std::optional<std::string> m_environment;
    std::string m_locale;
    bool m_active = false;
};

} // namespace qltest

// Ends the test where no decimal-comma locale is installed: a failure on CI (scripts/setup
// generates de_DE.UTF-8), else a skip.
#define QLTEST_REQUIRE_COMMA_LOCALE(locale)                                                                            \
    do {                                                                                                               \
        if (!(locale).active()) {                                                                                      \
            if (std::getenv("CI"))                                                                                     \
                FAIL() << "no decimal-comma locale (de_DE.UTF-8) is installed and CI is set";                          \
            GTEST_SKIP() << "no decimal-comma locale (de_DE.UTF-8) is installed";                                      \
        }                                                                                                              \
    } while (0)
