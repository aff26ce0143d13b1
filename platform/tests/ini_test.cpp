// The ini engine: reads and edits with the conventions of private-profile files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/ini.h"
#include "platform/text/encoding.h"
#include "testsupport/tempfolder.h"
#include "testsupport/file_bytes.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The tests compare whole files byte for byte through this alias, so any added or lost CR, BOM or
// blank line shows up as a mismatch.
constexpr auto& readAll = qltest::fileBytes;

// Binary mode writes CR, LF and non-ASCII bytes exactly as given, and trunc lets each loop case
// replace the previous case's content at the same path.
void writeAll(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Members initialise in declaration order, so folder exists before dir and path are taken from it.
// Each test starts with test.ini absent, which the missing-file tests rely on.
class IniTest : public ::testing::Test {
protected:
    qltest::TempFolder folder{"ql-ini-"};
    std::string dir = folder.path();
    std::string path = folder.file("test.ini");
};

// ---- reads with the buffer conventions

struct ReadCase {
    const char* name;
    std::string file;
    const char* section; // nullptr lists sections
    const char* key;     // nullptr lists keys
    const char* def;
    // Passed as the buffer size, not the vector's real size, so the slack behind it can catch
    // overruns.
    uint32_t size;
    // Compared as raw bytes, so embedded NULs and the double NUL that ends a list both count.
    std::string expected; // buffer content up to and including its terminating NUL(s)
    // The return value counts the bytes before the terminating NUL. For "300 characters into 260"
    // only 259 bytes plus a NUL fit, so it is 259.
    uint32_t answer;
};

// The blanks around "Repeat = 1 " exercise trimming of names and values.
const std::string kPlayer = "[Player]\r\nSpeed=3\r\nRepeat = 1 \r\n"s;

// For lists, answer counts the bytes up to the final NUL. In "section names", [a] repeats [A]
// ignoring case and "; [c]" is a comment, so the list is "A\0b\0\0" with answer 4. In "key names",
// K1 repeats k1, ";c" is a comment, "bare" has no '=', and k4 belongs to [t], leaving "k1\0k3\0".
// In "list cut to the buffer" (size 5), "de" does not fit after "abc\0", so the list ends there
// with answer 3.
const ReadCase kReadCases[] = {
    {"section and key ignore case", kPlayer, "PLAYER", "speed", "", 64, "3\0"s, 1},
    {"names are trimmed", "[ View ]\r\n  Zoom\t=2\r\n"s, "view", " ZOOM ", "", 64, "2\0"s, 1},
    {"value trimmed", "[s]\r\nk=  \t spaced  value \t\r\n"s, "s", "k", "", 64, "spaced  value\0"s, 13},
    {"double quotes stripped", "[s]\r\nk=\" padded \"\r\n"s, "s", "k", "", 64, " padded \0"s, 8},
    {"single quotes stripped", "[s]\r\nk='x'\r\n"s, "s", "k", "", 64, "x\0"s, 1},
    {"only one pair of quotes", "[s]\r\nk=\"\"x\"\"\r\n"s, "s", "k", "", 64, "\"x\"\0"s, 3},
    {"unmatched quotes stay", "[s]\r\nk=\"x'\r\n"s, "s", "k", "", 64, "\"x'\0"s, 3},
    {"a lone quote stays", "[s]\r\nk=\"\r\n"s, "s", "k", "", 64, "\"\0"s, 1},
    {"empty value is not the default", "[s]\r\nk=\r\n"s, "s", "k", "dflt", 64, "\0"s, 0},
    {"text after the first = is the value", "[s]\r\nk=a=b\r\n"s, "s", "k", "", 64, "a=b\0"s, 3},
    {"size 1 holds only the NUL", "[s]\r\nk=abcdef\r\n"s, "s", "k", "", 1, "\0"s, 0},
    {"size 2", "[s]\r\nk=abcdef\r\n"s, "s", "k", "", 2, "a\0"s, 1},
    {"size 5", "[s]\r\nk=abcdef\r\n"s, "s", "k", "", 5, "abcd\0"s, 4},
    {"exact fit", "[s]\r\nk=abcd\r\n"s, "s", "k", "", 5, "abcd\0"s, 4},
    {"300 characters into 260", "[s]\r\nk="s + std::string(300, 'v') + "\r\n", "s", "k", "", 260,
     std::string(259, 'v') + '\0', 259},
    {"cut at a character boundary", "[s]\r\nk=\xE3\x81\x82\xE3\x81\x84\r\n"s, "s", "k", "", 5,
     "\xE3\x81\x82\0"s, 3},
    {"missing key gives the default", kPlayer, "Player", "Volume", "30", 64, "30\0"s, 2},
    {"missing section gives the default", kPlayer, "View", "Speed", "30", 64, "30\0"s, 2},
    {"null default is empty", kPlayer, "View", "Speed", nullptr, 64, "\0"s, 0},
    {"default loses trailing blanks", kPlayer, "View", "Speed", " dflt \t", 64, " dflt\0"s, 5},
    {"default is cut too", kPlayer, "View", "Speed", "default", 3, "de\0"s, 2},
    {"first key of a name wins", "[s]\r\nk=1\r\nK=2\r\n[S]\r\nk=3\r\n"s, "s", "k", "", 64, "1\0"s, 1},
    {"duplicate section is searched too", "[s]\r\na=1\r\n[t]\r\n[S]\r\nk=3\r\n"s, "s", "k", "", 64, "3\0"s, 1},
    {"keys before any section mean nothing", "k=0\r\n[s]\r\n"s, "s", "k", "no", 64, "no\0"s, 2},
    {"comments are not keys", "[s]\r\n;k=1\r\n  ;k=2\r\n"s, "s", ";k", "no", 64, "no\0"s, 2},
    {"LF line ends", "[a]\nk=1\n[b]\nk=2"s, "b", "k", "", 64, "2\0"s, 1},
    {"stray CR inside a line is text", "[s]\r\nk=a\rb\r\n"s, "s", "k", "", 64, "a\rb\0"s, 3},
    {"section without closing bracket", "[open\r\nk=1\r\n"s, "open", "k", "", 64, "1\0"s, 1},
    {"UTF-8 byte-order mark", "\xEF\xBB\xBF[s]\r\nk=1\r\n"s, "s", "k", "", 64, "1\0"s, 1},
    {"section names", "[A]\r\nk=1\r\n[b]\r\n[a]\r\n; [c]\r\n"s, nullptr, nullptr, "dflt", 64, "A\0b\0\0"s, 4},
    {"key names", "[s]\r\nk1=1\r\n;c=2\r\nK1=3\r\nbare\r\nk3=\r\n[t]\r\nk4=4\r\n"s, "S", nullptr, "dflt", 64,
     "k1\0k3\0\0"s, 6},
    {"key names of a missing section", kPlayer, "View", nullptr, "dflt", 64, "\0\0"s, 0},
    {"section names of an empty file", ""s, nullptr, nullptr, "", 64, "\0\0"s, 0},
    {"list cut to the buffer", "[abc]\r\n[de]\r\n"s, nullptr, nullptr, "", 5, "abc\0\0"s, 3},
    {"list cut in a name", "[abcdef]\r\n"s, nullptr, nullptr, "", 5, "abc\0\0"s, 3},
    {"list cut at a character boundary", "[\xE3\x81\x82\xE3\x81\x84]\r\n"s, nullptr, nullptr, "", 6,
     "\xE3\x81\x82\0\0"s, 3},
    {"list into size 2", "[abc]\r\n"s, nullptr, nullptr, "", 2, "\0\0"s, 0},
    {"list into size 1", "[abc]\r\n"s, nullptr, nullptr, "", 1, "\0"s, 0},
};

TEST_F(IniTest, ReadsWithProfileBufferConventions)
{
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        writeAll(path, c.file);
        // The 16 extra bytes filled with 0x7F act as a sentinel: any byte the call writes at or
        // beyond c.size changes them.
        std::vector<char> buffer(c.size + 16, '\x7F');
        // The file is rewritten for every case, so no case sees another's content.
        const uint32_t answer = ql::getPrivateProfileString(c.section, c.key, c.def, buffer.data(), c.size,
                                                            path.c_str());
        EXPECT_EQ(answer, c.answer);
        // Only the expected bytes are compared. Bytes between the answer's end and c.size are left
        // unchecked, since the conventions do not define them.
        EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected);
        // Nothing is written past the buffer's size.
        for (size_t i = c.size; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '\x7F') << "byte " << i;
    }
}

// path was never written, so every call here sees a missing file.
TEST_F(IniTest, MissingOrUnreadableFileReadsAsEmpty)
{
    char buffer[16];
    EXPECT_EQ(ql::getPrivateProfileString("s", "k", "dflt", buffer, sizeof buffer, path.c_str()), 4u);
    EXPECT_STREQ(buffer, "dflt");
    // A list request with a missing file returns 0 rather than copying the default.
    EXPECT_EQ(ql::getPrivateProfileString(nullptr, nullptr, "dflt", buffer, sizeof buffer, path.c_str()), 0u);
    // With a null buffer the call reports 0 bytes instead of writing anything.
    EXPECT_EQ(ql::getPrivateProfileString("s", "k", "dflt", nullptr, 16, path.c_str()), 0u);
    EXPECT_EQ(ql::getPrivateProfileInt("s", "k", -1, path.c_str()), -1);
    EXPECT_EQ(ql::readIniValue(path, "s", "k"), std::nullopt);
    EXPECT_EQ(ql::readIniString(dir + "/no/such/folder.ini", "s", "k", "d"), "d");
    // A folder where the file should be is not a file to read.
    EXPECT_EQ(ql::readIniString(dir, "s", "k", "d"), "d");
    ql::IniDocument doc;
    // A missing file is not an error for load: it reports S_FALSE, while a folder given as the
    // path makes it fail.
    EXPECT_EQ(ql::IniDocument::load(path, doc), S_FALSE);
    EXPECT_TRUE(FAILED(ql::IniDocument::load(dir, doc)));
}

// The convenient API strips one pair of quotes but keeps the blanks inside them, giving " 3 ". An
// empty value is "" and distinct from std::nullopt for a missing key. A default passed to
// readIniString comes back untrimmed, unlike the buffer API, which drops its trailing blanks.
TEST_F(IniTest, ConvenientApiAgreesWithTheBufferOne)
{
    writeAll(path, "[Player]\r\nSpeed = ' 3 '\r\nEmpty=\r\n[View]\r\nZoom=2\r\n");
    EXPECT_EQ(ql::readIniValue(path, "player", "SPEED"), " 3 ");
    EXPECT_EQ(ql::readIniValue(path, "player", "Empty"), "");
    EXPECT_EQ(ql::readIniValue(path, "player", "missing"), std::nullopt);
    EXPECT_EQ(ql::readIniString(path, "view", "missing", " d "), " d ");
    EXPECT_EQ(ql::readIniSectionNames(path), (std::vector<std::string>{"Player", "View"}));
    // Key names come back in file order with their stored spelling, though the section is named in
    // another case.
    EXPECT_EQ(ql::readIniKeyNames(path, "PLAYER"), (std::vector<std::string>{"Speed", "Empty"}));
    EXPECT_TRUE(ql::readIniKeyNames(path, "none").empty());
}

// The parse takes an optional sign and leading decimal digits, stopping at the first other
// character. "0x10" gives 0, "1 2" gives 1, and "- 3" gives 0 because a blank follows the sign.
// Quotes are stripped first, so "'42'" gives 42. Out-of-range numbers clamp to INT_MAX or INT_MIN.
// An empty value yields the default, just as a missing key does.
TEST_F(IniTest, ReadsIntegersAsProfileIntDoes)
{
    struct IntCase {
        const char* stored; // nullptr: key missing
        int expected;
    };
    const IntCase cases[] = {
        {"12", 12},   {"  -7x", -7},   {"+5", 5},   {"0x10", 0},   {"abc", 0},
        {"1 2", 1},   {"'42'", 42},    {"- 3", 0},  {"", -99},     {nullptr, -99},
        {"007", 7},   {"2147483647", INT_MAX},     {"99999999999", INT_MAX},
        {"-2147483648", INT_MIN},                  {"-99999999999999999999", INT_MIN},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(missing)");
        // For the missing case only the section header is written, so the key is absent rather
        // than empty.
        writeAll(path, c.stored ? "[s]\r\nn="s + c.stored + "\r\n" : "[s]\r\n"s);
        // Both APIs are queried with the section or key in a different case from the file, so the
        // lookup must ignore case.
        EXPECT_EQ(ql::getPrivateProfileInt("s", "N", -99, path.c_str()), c.expected);
        EXPECT_EQ(ql::readIniInt(path, "S", "n", -99), c.expected);
    }
}

// ---- writes

const std::string kSettings =
    "; settings written by hand\r\n"
    "\r\n"
    "[MRU]\r\n"
    "File1=/rec/a.avi\r\n"
    "  ; keep this comment\r\n"
    "File2 = /rec/b.avi   \r\n"
    "odd line without equals\r\n"
    "\r\n"
    "[View]\r\n"
    "Zoom=1\r\n"
    "\r\n"
    "\r\n"
    "[Player]\r\n"
    "Speed=3\r\n";

// One edit applied to a fresh copy of kSettings, with the whole file expected afterwards.
struct WriteCase {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    std::string expected;
    // False means the call must return false and leave the file byte for byte as it was.
    bool accepted = true;
};

// Only the first occurrence is replaced. If `from` is absent, the EXPECT flags the table entry,
// and std::string::replace then throws std::out_of_range on npos.
std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST_F(IniTest, WritesKeepEveryOtherLineByteForByte)
{
    // A replaced value keeps the stored key spelling and the blanks before and after '=', but the
    // old value's trailing blanks go. A new key lands after its section's last non-blank line, so
    // comments and odd lines stay above it and blank separator lines stay below it. Deleting a
    // section removes its header and every line up to the next header.
    const WriteCase cases[] = {
        {"replace in place, spelling and spacing kept", "mru", "FILE2", "/rec/c.avi",
         replaced(kSettings, "File2 = /rec/b.avi   ", "File2 = /rec/c.avi")},
        {"replace with an empty value", "View", "zoom", "", replaced(kSettings, "Zoom=1", "Zoom=")},
        {"new key before the blank lines of its section", "VIEW", "Fit", "1",
         replaced(kSettings, "Zoom=1\r\n", "Zoom=1\r\nFit=1\r\n")},
        {"new key after the last non-blank line, comments included", "MRU", "File3", "/rec/d.avi",
         replaced(kSettings, "without equals\r\n", "without equals\r\nFile3=/rec/d.avi\r\n")},
        {"new key in the last section", "Player", "Repeat", "0", kSettings + "Repeat=0\r\n"},
        {"new section at the end", "AVIExport", "Codec", "HFYU", kSettings + "[AVIExport]\r\nCodec=HFYU\r\n"},
        {"delete a key", "mru", "file1", nullptr, replaced(kSettings, "File1=/rec/a.avi\r\n", "")},
        {"delete a section up to the next one", "view", nullptr, nullptr,
         replaced(kSettings, "[View]\r\nZoom=1\r\n\r\n\r\n", "")},
        {"delete the last section", "PLAYER", nullptr, nullptr, replaced(kSettings, "[Player]\r\nSpeed=3\r\n", "")},
        {"delete a missing key changes nothing", "MRU", "File9", nullptr, kSettings},
        {"delete a missing section changes nothing", "Nothing", nullptr, nullptr, kSettings},
        // A key starting with ';' could never be read back, so it is refused.
        {"a comment is not a key to replace", "MRU", "; keep this comment", "x", kSettings, false},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(path, kSettings);
        EXPECT_EQ(ql::writePrivateProfileString(c.section, c.key, c.value, path.c_str()), c.accepted);
        EXPECT_EQ(readAll(path), c.expected);
        if (!c.accepted)
            continue;
        // The edit is then checked through the read API: a deleted key must read as std::nullopt,
        // and a written key as exactly the given value.
        if (c.key) {
            const auto expected = c.value ? std::optional<std::string>(c.value) : std::nullopt;
            EXPECT_EQ(ql::readIniValue(path, c.section, c.key), expected);
        } else {
            // Section deletions are checked through a loaded document, since no single key read
            // can prove that a whole section is gone.
            ql::IniDocument doc;
            ASSERT_EQ(ql::IniDocument::load(path, doc), S_OK);
            EXPECT_FALSE(doc.hasSection(c.section));
        }
    }
}

// Deletion matches case-insensitively across duplicate sections. Both k and K go from [s], k goes
// from [S], and [t]'s k stays. Removing section "S" then drops both [s] and [S] together.
TEST_F(IniTest, DeleteRemovesEveryOccurrence)
{
    writeAll(path, "[s]\r\nk=1\r\nK=2\r\n[t]\r\nk=x\r\n[S]\r\nk=3\r\n");
    ASSERT_TRUE(ql::writePrivateProfileString("s", "k", nullptr, path.c_str()));
    EXPECT_EQ(readAll(path), "[s]\r\n[t]\r\nk=x\r\n[S]\r\n");
    ASSERT_TRUE(ql::writePrivateProfileString("S", nullptr, nullptr, path.c_str()));
    EXPECT_EQ(readAll(path), "[t]\r\nk=x\r\n");
}

// A new file gets UTF-8 text and CRLF line ends. The second write appends a new section after the
// first.
TEST_F(IniTest, CreatesTheFileAsUtf8WithCrLf)
{
    ASSERT_TRUE(ql::writePrivateProfileString("再生範囲", "開始番号", "12", path.c_str()));
    ASSERT_TRUE(ql::writePrivateProfileString("MRU", "File1", "/録画/a.avi", path.c_str()));
    EXPECT_EQ(readAll(path), "[再生範囲]\r\n開始番号=12\r\n[MRU]\r\nFile1=/録画/a.avi\r\n");
    EXPECT_EQ(ql::getPrivateProfileInt("再生範囲", "開始番号", 0, path.c_str()), 12);
}

// Deleting a key or a section from a missing file counts as success with nothing to do.
TEST_F(IniTest, DeletingFromAMissingFileCreatesNothing)
{
    EXPECT_TRUE(ql::writePrivateProfileString("s", "k", nullptr, path.c_str()));
    EXPECT_TRUE(ql::writePrivateProfileString("s", nullptr, nullptr, path.c_str()));
    EXPECT_FALSE(ql::fileExists(path));
    // No folder, no file: the write fails instead of creating folders.
    errno = 0;
    EXPECT_FALSE(ql::writePrivateProfileString("s", "k", "v", (dir + "/no/x.ini").c_str()));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(IniTest, LfInCrLfOut)
{
    // The final line has no line end. The rewrite converts every LF to CRLF, including the blank
    // line, and terminates the last line.
    writeAll(path, "; note\n[s]\nk=1\n\n[t]\nx=2");
    ASSERT_TRUE(ql::writePrivateProfileString("s", "k", "2", path.c_str()));
    EXPECT_EQ(readAll(path), "; note\r\n[s]\r\nk=2\r\n\r\n[t]\r\nx=2\r\n");
}

TEST_F(IniTest, ByteOrderMarkIsKept)
{
    writeAll(path, "\xEF\xBB\xBF[s]\r\nk=1\r\n");
    ASSERT_TRUE(ql::writePrivateProfileString("s", "k", "2", path.c_str()));
    EXPECT_EQ(readAll(path), "\xEF\xBB\xBF[s]\r\nk=2\r\n");
}

// "[表示ゾ]" ends in the byte ']' inside a character and "表" holds a '\': neither may be taken
// for syntax. Bytes from the CP932 table.
const std::string kCp932File =
    "[\x95\x5c\x8e\xa6\x83\x5d]\r\n"                   // [表示ゾ]
    "\x83\x70\x83\x58=.\\a.avi\r\n"                    // パス=.\a.avi
    "; \x90\xdd\x92\xe8\r\n"                           // ; 設定
    "[\x8d\xc4\x90\xb6\x94\xcd\x88\xcd]\r\n"           // [再生範囲]
    "\x8a\x4a\x8e\x6e\x94\xd4\x8d\x86 = 10\r\n";       // 開始番号 = 10

// The file holds no valid UTF-8 names, yet lookups take UTF-8 names. Edits are converted back, so
// the file keeps its original encoding.
TEST_F(IniTest, Cp932FileIsReadAndStaysCp932)
{
    writeAll(path, kCp932File);
    EXPECT_EQ(ql::readIniValue(path, "表示ゾ", "パス"), ".\\a.avi");
    EXPECT_EQ(ql::readIniSectionNames(path), (std::vector<std::string>{"表示ゾ", "再生範囲"}));
    EXPECT_EQ(ql::getPrivateProfileInt("再生範囲", "開始番号", -1, path.c_str()), 10);

    ASSERT_TRUE(ql::writePrivateProfileString("再生範囲", "開始番号", "20", path.c_str()));
    ASSERT_TRUE(ql::writePrivateProfileString("表示ゾ", "パス", ".\\ソ.avi", path.c_str()));
    // A key new to [再生範囲] is appended at the end of that section, which is also the end of the
    // file.
    ASSERT_TRUE(ql::writePrivateProfileString("再生範囲", "終了", "設定", path.c_str()));
    const std::string expected =
        "[\x95\x5c\x8e\xa6\x83\x5d]\r\n"
        "\x83\x70\x83\x58=.\\\x83\x5c.avi\r\n"         // パス=.\ソ.avi
        "; \x90\xdd\x92\xe8\r\n"
        "[\x8d\xc4\x90\xb6\x94\xcd\x88\xcd]\r\n"
        "\x8a\x4a\x8e\x6e\x94\xd4\x8d\x86 = 20\r\n"
        "\x8f\x49\x97\xb9=\x90\xdd\x92\xe8\r\n";       // 終了=設定
    EXPECT_EQ(readAll(path), expected);
    EXPECT_EQ(ql::readIniValue(path, "表示ゾ", "パス"), ".\\ソ.avi");

    // A character CP932 cannot hold becomes '?', and the file stays CP932.
    ASSERT_TRUE(ql::writePrivateProfileString("再生範囲", "開始番号", "\xF0\x9F\x98\x80", path.c_str()));
    EXPECT_EQ(ql::readIniValue(path, "再生範囲", "開始番号"), "?");
    EXPECT_FALSE(ql::isValidUtf8(readAll(path)));
}

TEST_F(IniTest, Utf8FileStaysUtf8)
{
    // This file is valid UTF-8, so it stays UTF-8 and a value outside CP932 is stored unchanged.
    writeAll(path, "[表示]\r\nパス=a\r\n");
    ASSERT_TRUE(ql::writePrivateProfileString("表示", "パス", "\xF0\x9F\x98\x80ソ", path.c_str()));
    EXPECT_EQ(readAll(path), "[表示]\r\nパス=\xF0\x9F\x98\x80ソ\r\n");
}

TEST_F(IniTest, UndecodableBytesSurviveAnEditElsewhere)
{
    // Neither UTF-8 nor CP932 (0x80 and 0xA0 lead nothing in CP932): kept byte for byte.
    const std::string junk = "; \x80\xA0\xFD\r\n";
    writeAll(path, junk + "[s]\r\nk=1\r\n");
    // The edit touches only the [s] line, and the undecodable comment line is written back byte
    // for byte.
    ASSERT_TRUE(ql::writePrivateProfileString("s", "k", "2", path.c_str()));
    EXPECT_EQ(readAll(path), junk + "[s]\r\nk=2\r\n");
}

TEST_F(IniTest, NewValueKeepsTheKeyNameOfALineThatWasReadLeniently)
{
    // A CP932 file (the last line is no UTF-8) with key lines that are no strict CP932, as a
    // whole or in their value: a new value must not change how the name reads, or the key would
    // seem renamed and the value lost.
    const char* lines[] = {
        "\xE5\x90\x8D\xE5\x89\x8D=\xE3\x82\x8D=", // UTF-8 "名前=ろ=": 0x8D before '=' is no CP932
        "\x83\x70\x83\x58=\x81",                 // パス= and a lone lead byte
        "k\x81=v\x80",                           // a lone lead byte before '='
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // The trailing "other" line makes the file invalid UTF-8, so the first line is read under
        // the CP932 rules.
        writeAll(path, "[s]\r\n"s + line + "\r\nother=\x82\xA0\r\n");
        // The first key's name is taken from the reader, so the write addresses it exactly as it
        // reads.
        const std::vector<std::string> keys = ql::readIniKeyNames(path, "s");
        ASSERT_EQ(keys.size(), 2u);
        ASSERT_EQ(ql::writeIniValue(path, "s", keys[0], std::string_view("値")), S_OK);
        // After the write, the names must list exactly as before and "other" must still decode, so
        // neither the edited line nor its neighbour was re-read differently.
        EXPECT_EQ(ql::readIniKeyNames(path, "s"), keys);
        EXPECT_EQ(ql::readIniValue(path, "s", keys[0]), "値");
        EXPECT_EQ(ql::readIniValue(path, "s", "other"), "あ");
    }
}

TEST_F(IniTest, RefusesTextThatWouldChangeTheFileStructure)
{
    // Every refused case must leave this content untouched, so the file is written once before the
    // loop.
    writeAll(path, kSettings);
    struct Bad {
        const char* section;
        const char* key;
        const char* value;
    };
    const Bad cases[] = {
        {"View", "Zoom", "1\r\n[Player]\r\nSpeed=16"}, {"View", "Zoom", "1\n"},
        {"View", "Zo=om", "1"},                       {"View", "[Zoom]", "1"},
        {"View", "", "1"},                            {"Vi]ew", "Zoom", "1"},
        {"Vi\new", "Zoom", "1"},                      {"View", "Zoom", "\xFF\xFE"},
        {nullptr, "Zoom", "1"},                       {"View", "Zoom", "1"} /* with a null path */,
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.key);
        errno = 0;
        // The last case is found by its address, so that only it passes a null path.
        const bool nullPath = &c == &cases[std::size(cases) - 1];
        EXPECT_FALSE(ql::writePrivateProfileString(c.section, c.key, c.value, nullPath ? nullptr : path.c_str()));
        // Each refusal must report EINVAL, with errno cleared beforehand so the value comes from
        // this call.
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(readAll(path), kSettings);
    }
    // The all-null call is accepted.
    EXPECT_TRUE(ql::writePrivateProfileString(nullptr, nullptr, nullptr, path.c_str()));
}

TEST_F(IniTest, NeverOverwritesAFileItCannotReadOrMayNotWrite)
{
    writeAll(path, "[s]\r\nk=1\r\n");
    // The file becomes read-only, so the write must fail with EACCES and leave the old content in
    // place.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    errno = 0;
    EXPECT_FALSE(ql::writePrivateProfileString("s", "k", "2", path.c_str()));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(readAll(path), "[s]\r\nk=1\r\n");

    // Over the size cap: read as empty, and a write must not replace it with one key.
    const std::string big = dir + "/big.ini";
    {
        // ftruncate makes a file one byte over kIniMaxBytes. UniqueFd closes it at the end of the
        // block, before the reads below.
        ql::UniqueFd fd(::open(big.c_str(), O_CREAT | O_WRONLY, 0644));
        ASSERT_EQ(::ftruncate(fd.get(), off_t(ql::kIniMaxBytes) + 1), 0);
    }
    EXPECT_EQ(ql::readIniString(big, "s", "k", "d"), "d");
    // Such a file reads as empty, so a write that replaced it would lose its content. The write
    // must fail and leave the size unchanged.
    EXPECT_FALSE(ql::writePrivateProfileString("s", "k", "2", big.c_str()));
    EXPECT_EQ(ql::fileSize(big), ql::kIniMaxBytes + 1);
}

TEST_F(IniTest, UnchangedValueDoesNotRewriteTheFile)
{
    writeAll(path, "[s]\nk = same\n");
    // fileIdentity is compared around each write. It stays the same when the trimmed stored value
    // already equals the new one, so nothing is rewritten, not even the LF line ends.
    const auto before = ql::fileIdentity(path);
    ASSERT_TRUE(ql::writePrivateProfileString("S", "K", "same", path.c_str()));
    EXPECT_EQ(ql::fileIdentity(path), before);
    EXPECT_EQ(readAll(path), "[s]\nk = same\n");
    ASSERT_TRUE(ql::writePrivateProfileString("S", "K", "other", path.c_str()));
    // A real change replaces the file, so its identity differs.
    EXPECT_NE(ql::fileIdentity(path), before) << "changes go through a new file";
}

TEST_F(IniTest, ConcurrentWritersLoseNoUpdate)
{
    constexpr int kKeys = 20;
    // Both threads edit the same file in different sections. Each write reads, edits and replaces
    // the file, so unserialised writers could drop each other's keys. All 40 values must survive.
    auto writer = [this](const char* section) {
        for (int i = 0; i < kKeys; ++i)
            ql::writeIniValue(path, section, "k" + std::to_string(i), std::to_string(i));
    };
    std::thread a(writer, "A");
    std::thread b(writer, "B");
    a.join();
    b.join();
    for (const char* section : {"A", "B"}) {
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(ql::readIniInt(path, section, "k" + std::to_string(i), -1), i) << section << i;
    }
}

// ---- the document without files

TEST(IniDocumentTest, EditsInMemoryAndReportsChanges)
{
    // parse works on text alone, and UTF-8 content is detected as such.
    ql::IniDocument doc = ql::IniDocument::parse("[s]\r\nk=1\r\n");
    EXPECT_EQ(doc.encoding(), ql::IniDocument::Encoding::Utf8);
    // setValue reports S_FALSE when the value is already stored, S_OK on a change, and
    // E_INVALIDARG for a key containing '='.
    EXPECT_EQ(doc.setValue("s", "k", "1"), S_FALSE);
    EXPECT_EQ(doc.setValue("s", "k", "2"), S_OK);
    EXPECT_EQ(doc.setValue("s", "k=", "2"), E_INVALIDARG);
    EXPECT_TRUE(doc.hasSection("S"));
    EXPECT_FALSE(doc.removeKey("s", "missing"));
    // Removing the last key leaves the section header in place. Only removeSection takes the
    // header away, after which the document is empty.
    EXPECT_TRUE(doc.removeKey("s", "K"));
    EXPECT_EQ(doc.serialise(), "[s]\r\n");
    EXPECT_TRUE(doc.removeSection("s"));
    EXPECT_EQ(doc.serialise(), "");
    // The same detection classifies the CP932 sample, the encoding that load-and-write keeps in
    // the file tests above.
    EXPECT_EQ(ql::IniDocument::parse(kCp932File).encoding(), ql::IniDocument::Encoding::Cp932);
}

} // namespace
