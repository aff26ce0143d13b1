// qlIniFile: the profile read with its 260-byte buffer, defaults and writes.
#include <gtest/gtest.h>

#include "apputilities/qlinifile.h"
#include "apputilities/tests/apputil_testutil.h"
#include "testsupport/mv_fixture.h"

namespace {

using apptest::textOf;
namespace ts = qltest;

// The ini file does not exist after SetUp; tests either write it themselves or let
// WriteProfileString create it.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_folder.path() + "/settings.ini";
        m_ini = ql::newIniFile();
        ql::Bstr name(m_path);
        ASSERT_EQ(m_ini->put_FileName(name.get()), S_OK);
    }
    std::string read(const char* section, const char* key, const char* defaultValue)
    {
        ql::Bstr s(section), k(key), d(defaultValue);
        return textOf([&](BSTR* o) { return m_ini->GetProfileString(s.get(), k.get(), d.get(), o); });
    }
    // ok starts at 0, so only an explicit VARIANT_TRUE from the call passes.
    bool write(const char* section, const char* key, const char* value)
    {
        ql::Bstr s(section), k(key), v(value);
        VARIANT_BOOL ok = 0;
        EXPECT_EQ(m_ini->WriteProfileString(s.get(), k.get(), v.get(), &ok), S_OK);
        return ok == VARIANT_TRUE;
    }

    apptest::TempFolder m_folder;
    std::string m_path;
    ql::ComPtr<ql::_qlIniFile> m_ini;
};

// Section and key match regardless of case, surrounding spaces are trimmed, and quotes are
// stripped while the spaces inside them are kept.
TEST_F(IniFile, ReadsWithDefaultsAndTheBufferLimit)
{
    const std::string long300(300, 'x');
    ASSERT_TRUE(ts::writeTextFile(m_path, "[Player]\nSpeed = 2 \nEmpty=\nQuoted=\"  a b  \"\nLong=" + long300 + "\n"));
    EXPECT_EQ(read("player", "speed", "1"), "2");
    EXPECT_EQ(read("Player", "Missing", "30"), "30");
    EXPECT_EQ(read("Player", "Missing", ""), "");
    EXPECT_EQ(read("Nowhere", "Speed", "7"), "7");
    EXPECT_EQ(read("Player", "Empty", "9"), "") << "a stored empty value is not the default";
    EXPECT_EQ(read("Player", "Quoted", ""), "  a b  ");
    // The 300-character value comes back cut to 259 characters: a 260-byte buffer less its
    // terminating null.
    EXPECT_EQ(read("Player", "Long", ""), long300.substr(0, 259));
}

// A second write to the same key replaces the value instead of adding a line.
TEST_F(IniFile, WritesCreateFileSectionAndKey)
{
    EXPECT_TRUE(write("Recent", "File1", "/data/run.MV"));
    EXPECT_TRUE(write("Recent", "File1", "/data/other.MV"));
    EXPECT_TRUE(write("Window", "Left", "10"));
    EXPECT_EQ(read("Recent", "File1", ""), "/data/other.MV");
    EXPECT_EQ(read("window", "left", ""), "10");
    EXPECT_EQ(textOf([&](BSTR* o) { return m_ini->get_FileName(o); }), m_path);

    ql::Bstr nowhere(m_folder.path() + "/missing/settings.ini");
    m_ini->put_FileName(nowhere.get());
    // The ini file's folder is missing and is not created, so the write fails and the read falls
    // back to its default.
    EXPECT_FALSE(write("Recent", "File1", "x"));
    EXPECT_EQ(read("Recent", "File1", "gone"), "gone");
}

} // namespace
