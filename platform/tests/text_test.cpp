#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace {

using ql::cp932ToUtf8;
using ql::decodeLegacyText;
using ql::encodeLegacyText;
using ql::isValidUtf8;
using ql::utf16ToUtf8;
using ql::utf8ToCp932;
using ql::utf8ToUtf16;

const std::string kFffd = "\xEF\xBF\xBD";

// ---- ASCII case folding ----

struct AsciiCase {
    std::string_view a, b;
    bool equal; // ignoring ASCII case only
};

TEST(AsciiCase, OnlyAsciiLettersFold)
{
    const AsciiCase cases[] = {
        {"Movie.MV", "movie.mv", true},
        {"[@Z`z{]", "[@z`Z{]", true}, // neighbours of A-Z / a-z stay apart
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\xA9", "\xC3\x89", false}, // é / É in UTF-8 are not folded
        {"ab", "abc", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ql::equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        const std::u16string a16 = utf8ToUtf16(c.a), b16 = utf8ToUtf16(c.b);
        EXPECT_EQ(ql::equalsIgnoringAsciiCase(a16, b16), c.equal) << c.a << " / " << c.b;
    }
    EXPECT_EQ(ql::asciiLowercased("ÄB.Qlvideo"), "Äb.qlvideo");
    EXPECT_EQ(ql::asciiUppercased("fieldä{"), "FIELDä{");
    EXPECT_TRUE(ql::endsWithIgnoringAsciiCase("C:/a/CLIP.QLVIDEO", ".qlvideo"));
    EXPECT_FALSE(ql::endsWithIgnoringAsciiCase("qlvideo", ".qlvideo"));
    EXPECT_TRUE(ql::startsWithIgnoringAsciiCase("#QNAN0", "#qnan"));
}

TEST(AsciiCase, Utf16AgainstUtf8MatchesOnlyAscii)
{
    EXPECT_TRUE(ql::equalsIgnoringAsciiCase(u"Odd-Field", "odd-FIELD"));
    EXPECT_FALSE(ql::equalsIgnoringAsciiCase(u"odd", "odd-field"));
    // U+00E9 and the lone byte 0xE9 share a number but are not the same text.
    EXPECT_FALSE(ql::equalsIgnoringAsciiCase(u"\u00E9", "\xE9"));
    EXPECT_FALSE(ql::equalsIgnoringAsciiCase(u"\u00C9", "\xE9"));
    // A full-width letter is not an ASCII letter.
    EXPECT_FALSE(ql::equalsIgnoringAsciiCase(u"\uFF21", "a"));
}

TEST(AsciiCase, Cp932PairsCompareExactly)
{
    const AsciiCase cases[] = {
        {"\x89\x61.avi", "\x89\x41.avi", false}, // two kanji whose trail bytes are 'a' and 'A'
        {"\x89\x61x.AVI", "\x89\x61X.avi", true}, // the letters around them fold
        {"a\x89\x61", "A\x89\x61", true},
        {"\x95\x5C", "\x95\x5C", true},
        {"\x89", "\x89", true}, // a lead byte cut off at the end stands alone
        {"ab", "abc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ql::equalsCp932IgnoringAsciiCase(c.a, c.b), c.equal)
            << ql::displayPath(c.a) << " / " << ql::displayPath(c.b);
}

// ---- UTF-8 / UTF-16 ----

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::u16string utf16; // what utf8ToUtf16 gives: each byte of an ill-formed part as U+DCxx
};

void PrintTo(const Utf8Case& c, std::ostream* os)
{
    *os << c.name;
}

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ValidityAndUtf16)
{
    const auto& c = GetParam();
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    EXPECT_EQ(utf8ToUtf16(c.bytes), c.utf16);
    // Paths go through wide strings: every byte string comes back as it was.
    EXPECT_EQ(utf16ToUtf8(c.utf16), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Test,
    ::testing::Values(
        Utf8Case{"empty", "", true, u""},
        Utf8Case{"ascii_with_nul", std::string("a\0b", 3), true, std::u16string(u"a\0b", 3)},
        Utf8Case{"japanese", "時間軸が不連続の動画", true, u"時間軸が不連続の動画"},
        Utf8Case{"halfwidth_kana", "ｺﾙﾍﾞﾙ", true, u"ｺﾙﾍﾞﾙ"},
        Utf8Case{"emoji_pair", "\xF0\x9F\x98\x80", true, u"\xD83D\xDE00"},
        Utf8Case{"highest", "\xF4\x8F\xBF\xBF", true, u"\xDBFF\xDFFF"},
        Utf8Case{"bmp_edges", "\xC2\x80\xE0\xA0\x80\xEF\xBF\xBF", true, u"\x0080\x0800\xFFFF"},
        Utf8Case{"overlong_slash", "\xC0\xAF", false, u"\xDCC0\xDCAF"},
        Utf8Case{"overlong_3byte", "\xE0\x80\xAF", false, u"\xDCE0\xDC80\xDCAF"},
        Utf8Case{"surrogate", "\xED\xA0\x80", false, u"\xDCED\xDCA0\xDC80"},
        Utf8Case{"above_max", "\xF4\x90\x80\x80", false, u"\xDCF4\xDC90\xDC80\xDC80"},
        Utf8Case{"lone_continuation", "a\x80z", false, u"a\xDC80z"},
        // A cut multi-byte character keeps what follows.
        Utf8Case{"cut_in_middle", "a\xE6\x99z", false, u"a\xDCE6\xDC99z"},
        Utf8Case{"cut_at_end", "\xE6\x99\x82\xE9\x96", false, u"時\xDCE9\xDC96"},
        Utf8Case{"cut_4byte", "\xF0\x9F\x98z", false, u"\xDCF0\xDC9F\xDC98z"},
        // A CP932 file name; 0x5C stays the ASCII character it is.
        Utf8Case{"cp932_bytes", "\x95\x5C\x8E\xA6.avi", false, u"\xDC95\\\xDC8E\xDCA6.avi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ToUtf8, BrokenSurrogatesBecomeReplacement)
{
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"a\xD83D", "a" + kFffd},                   // high surrogate at the end
        {u"\xDE00z", kFffd + "z"},                   // lone low surrogate
        {u"\xDE00\xD83D", kFffd + kFffd},            // pair in the wrong order
        {u"\xD83D\xD83D\xDE00", kFffd + "\xF0\x9F\x98\x80"}, // second high starts the real pair
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16ToUtf8(c.in), c.out);
}

// ---- CP932 ----

struct Cp932Case {
    const char* name;
    std::string utf8;
    std::string cp932;
};

void PrintTo(const Cp932Case& c, std::ostream* os)
{
    *os << c.name;
}

class Cp932RoundTrip : public ::testing::TestWithParam<Cp932Case> {};

TEST_P(Cp932RoundTrip, BothWays)
{
    const auto& c = GetParam();
    EXPECT_EQ(utf8ToCp932(c.utf8), c.cp932);
    const auto back = cp932ToUtf8(c.cp932);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp932RoundTrip,
    ::testing::Values(
        Cp932Case{"empty", "", ""},
        // Paths: 0x5C must stay a backslash and 0x7E a tilde (plain Shift_JIS makes them ¥ and ‾).
        Cp932Case{"ascii_path", "C:\\data\\a~b.mv", "C:\\data\\a~b.mv"},
        Cp932Case{"message", "時間軸が不連続の動画",
                  "\x8E\x9E\x8A\xD4\x8E\xB2\x82\xAA\x95\x73\x98\x41\x91\xB1\x82\xCC\x93\xAE\x89\xE6"},
        Cp932Case{"halfwidth_kana", "ｺﾙﾍﾞﾙ", "\xBA\xD9\xCD\xDE\xD9"},
        Cp932Case{"nec_specials", "①⑳Ⅰ㈱№", "\x87\x40\x87\x53\x87\x54\x87\x8A\x87\x82"},
        Cp932Case{"ibm_extensions", "髙ⅰ﨑", "\xFB\xFC\xFA\x40\xFA\xB1"},
        // The characters where CP932 and JIS-based tables map the same bytes differently.
        Cp932Case{"windows_mappings", "～－―∥￠￡￢",
                  "\x81\x60\x81\x7C\x81\x5C\x81\x61\x81\x91\x81\x92\x81\xCA"},
        Cp932Case{"user_defined_area", "\xEE\x80\x80", "\xF0\x40"},
        Cp932Case{"mixed_line", "No.1 ｱ時①\r\n", "No.1 \xB1\x8E\x9E\x87\x40\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8ToCp932, UnmappableAndInvalidBecomeQuestionMark)
{
    struct Case {
        std::string utf8;
        std::string cp932;
    };
    const Case cases[] = {
        {"a\xF0\x9F\x98\x80" "b", "a?b"},                 // emoji: one '?', not one per byte
        {"時\xF0\x9F\x98\x80\xF0\x9F\x98\x80間", "\x8E\x9E??\x8A\xD4"},
        {"한국", "??"},
        {"é", "?"},
        {"a\xFF" "b", "a?b"},                             // invalid UTF-8 byte
        {"時\xE9\x96", "\x8E\x9E?"},                      // character cut at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToCp932(c.utf8), c.cp932) << c.utf8;
}

TEST(Cp932ToUtf8, InvalidBytesGiveNothing)
{
    const std::string cases[] = {
        "\x81",            // lead byte cut off
        "abc\x8E",         // lead byte cut off after text
        "\x81\x20",        // lead byte with an ASCII byte after it
        "\x81\x7F",        // 0x7F never trails
        "\x85\x40",        // unassigned row
        "\xEB\x40",        // unassigned row
        "\x80", "\xA0", "\xFD", "\xFE", "\xFF", // single bytes without a character
        "\x8E\x9E\xFF\x8A\xD4",
    };
    for (const auto& bytes : cases)
        EXPECT_FALSE(cp932ToUtf8(bytes).has_value()) << testing::PrintToString(bytes);
}

TEST(Cp932, ConcurrentConversionsAgree)
{
    // Each thread must get its own conversion state.
    const std::string text = "時間軸が不連続の動画 ｺﾙﾍﾞﾙ ①😀";
    const std::string expected = utf8ToCp932(text);
    const auto expectedBack = cp932ToUtf8(expected);
    ASSERT_TRUE(expectedBack.has_value());
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const auto bytes = utf8ToCp932(text);
                const auto back = cp932ToUtf8(bytes);
                if (bytes != expected || back != expectedBack)
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const int f : failures)
        EXPECT_EQ(f, 0);
}

// ---- The legacy-text rule ----

struct LegacyCase {
    const char* name;
    std::string bytes;
    std::string text;
};

void PrintTo(const LegacyCase& c, std::ostream* os)
{
    *os << c.name;
}

class LegacyDecode : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyDecode, PicksEncoding)
{
    EXPECT_EQ(decodeLegacyText(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LegacyDecode,
    ::testing::Values(
        LegacyCase{"ascii", "[Info]\r\nFrames=10\r\n", "[Info]\r\nFrames=10\r\n"},
        LegacyCase{"utf8", "コメント①", "コメント①"},
        LegacyCase{"utf8_bom_dropped", "\xEF\xBB\xBF[Info]", "[Info]"},
        LegacyCase{"bom_only_at_start", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        LegacyCase{"cp932", "\x8E\x9E\x8A\xD4=1", "時間=1"},
        // Half-width kana bytes are continuation bytes in UTF-8, so this is CP932.
        LegacyCase{"cp932_halfwidth", "\xBA\xD9\xCD\xDE\xD9", "ｺﾙﾍﾞﾙ"},
        // Valid as both: a three-byte sequence is UTF-8, pairs alone are CP932.
        LegacyCase{"ambiguous_three_bytes_is_utf8", "\xE3\x81\x82", "あ"},
        LegacyCase{"utf8_kanji_valid_as_cp932", "[Comment]\r\n1 = \xE6\xBC\xA2\xE5\xAD\x97", "[Comment]\r\n1 = 漢字"},
        LegacyCase{"halfwidth_pairs_valid_as_utf8", "1 = \xD0\xBD\r\n2 = \xD6\xBC\r\n3 = \xC3\xBD \xD2\xB0",
                   "1 = ﾐｽ\r\n2 = ﾖｼ\r\n3 = ﾃｽ ﾒｰ"},
        LegacyCase{"utf8_pairs_cp932_cannot_hold", "\xC3\x80 la carte", "À la carte"},
        LegacyCase{"bom_before_pairs", "\xEF\xBB\xBF\xD0\xBD", "н"},
        LegacyCase{"bom_then_damage", "\xEF\xBB\xBF" "a\xFF", "a" + kFffd},
        // Damaged CP932 keeps every character it can.
        LegacyCase{"cp932_bad_trail", "\x8E\x9E\x81\x20\x8A\xD4", "時" + kFffd + " 間"},
        LegacyCase{"cp932_unassigned_pair", "a\x85\x40" "b", "a" + kFffd + "b"},
        LegacyCase{"cp932_bad_single", "\x8E\x9E\xFF\x8A\xD4", "時" + kFffd + "間"},
        LegacyCase{"cp932_cut_at_end", "\x8E\x9E\x8E", "時" + kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LegacyText, EncodeWritesCp932ThatReadsBack)
{
    const std::string texts[] = {"時間軸が不連続の動画", "ｺﾙﾍﾞﾙ①", "C:\\movies\\a~1.avi", ""};
    for (const auto& text : texts) {
        const std::string bytes = encodeLegacyText(text);
        EXPECT_EQ(bytes, utf8ToCp932(text));
        EXPECT_EQ(decodeLegacyText(bytes), text);
    }
}

// A file read and written back unchanged keeps its bytes, whichever encoding it was in.
TEST(LegacyText, RewriteInTheEncodingReadKeepsTheBytes)
{
    struct Case {
        std::string bytes;
        ql::LegacyEncoding encoding;
    } cases[] = {
        {"ascii only\r\n", ql::LegacyEncoding::Cp932},
        {"\xD0\xBD\xD6\xBC", ql::LegacyEncoding::Cp932},
        {"\x95\x5C\x8E\xA6", ql::LegacyEncoding::Cp932},
        {"\xE8\xA1\xA8\xE7\xA4\xBA", ql::LegacyEncoding::Utf8},
        {"\xC3\x80\xF0\x9F\x98\x80", ql::LegacyEncoding::Utf8},
        {"\xEF\xBB\xBF\xE8\xA1\xA8", ql::LegacyEncoding::Utf8WithMark},
        {"\xEF\xBB\xBF", ql::LegacyEncoding::Utf8WithMark},
    };
    for (const Case& c : cases) {
        const ql::LegacyEncoding encoding = ql::detectLegacyEncoding(c.bytes);
        EXPECT_EQ(encoding, c.encoding) << testing::PrintToString(c.bytes);
        EXPECT_EQ(encodeLegacyText(decodeLegacyText(c.bytes, encoding), encoding), c.bytes);
    }
    EXPECT_EQ(encodeLegacyText("😀", ql::LegacyEncoding::Cp932), "?") << "new files are CP932";
}

TEST(DisplayPath, UndecodablePartsReadAsCp932OrEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/rec/表示.avi", "/rec/表示.avi"},
        {"/rec/\x95\x5C\x8E\xA6.avi", "/rec/表示.avi"},
        {"/\xE3\x83\xA6/\x83\x4E\x83\x8A\x83\x62\x83\x76.avi", "/ユ/クリップ.avi"},
        {"/rec/a\xFF\x81.avi", "/rec/a\\xFF\\x81.avi"},
        {"/rec/\xE8\xA1\xA8\xFF", "/rec/表\\xFF"},
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(ql::displayPath(bytes), shown);
}

// ---- Truncation ----

// Each row: characters and the bytes each takes in UTF-8 and in CP932.
struct Piece {
    std::string utf8;
    size_t cp932Bytes;
};

class Truncation : public ::testing::Test {
protected:
    // ASCII, half-width kana (3 vs 1), kanji (3 vs 2), emoji (4 vs '?'), NEC special (3 vs 2),
    // and an invalid byte (one '?' in CP932, kept as one unit in UTF-8).
    const std::vector<Piece> m_pieces = {
        {"a", 1}, {"ｱ", 1}, {"時", 2}, {"\xF0\x9F\x98\x80", 1}, {"①", 2}, {"\xFF", 1}, {"b", 1}};

    std::string joined(size_t count) const
    {
        std::string s;
        for (size_t i = 0; i < count; ++i)
            s += m_pieces[i].utf8;
        return s;
    }
};

TEST_F(Truncation, Utf8CutsAtCharacterBoundaries)
{
    const std::string all = joined(m_pieces.size());
    for (size_t max = 0; max <= all.size() + 1; ++max) {
        // Expected: as many whole pieces as fit.
        size_t fit = 0, used = 0;
        while (fit < m_pieces.size() && used + m_pieces[fit].utf8.size() <= max)
            used += m_pieces[fit++].utf8.size();
        EXPECT_EQ(ql::truncateUtf8ToBytes(all, max), joined(fit)) << "max " << max;
    }
}

TEST_F(Truncation, Cp932CountsEncodedBytes)
{
    const std::string all = joined(m_pieces.size());
    const size_t total = utf8ToCp932(all).size();
    for (size_t max = 0; max <= total + 1; ++max) {
        size_t fit = 0, used = 0;
        while (fit < m_pieces.size() && used + m_pieces[fit].cp932Bytes <= max)
            used += m_pieces[fit++].cp932Bytes;
        const std::string cut = ql::truncateForCp932Bytes(all, max);
        EXPECT_EQ(cut, joined(fit)) << "max " << max;
        EXPECT_LE(utf8ToCp932(cut).size(), max);
    }
}

TEST(Utf16Truncation, NeverSplitsSurrogatePair)
{
    const std::u16string text = u"a\xD83D\xDE00" "b";
    const std::u16string expected[] = {u"", u"a", u"a", u"a\xD83D\xDE00", text, text};
    for (size_t max = 0; max < std::size(expected); ++max)
        EXPECT_EQ(ql::truncateUtf16ToUnits(text, max), expected[max]) << "max " << max;
    // A lone high surrogate is not a pair and may be kept.
    EXPECT_EQ(ql::truncateUtf16ToUnits(u"a\xD83Dz", 2), u"a\xD83D");
}

// ---- Damaged bytes ----

// Random byte strings, mostly from the ranges where CP932 and UTF-8 sequences start and continue:
// every text converter must give well-formed output, UTF-16 must give the bytes back and every cut
// must be a prefix within its limit.
TEST(DamagedText, ConvertersAlwaysGiveWellFormedOutput)
{
    std::mt19937 random(932);
    const unsigned char alphabet[] = {0x00, 0x20, 0x41, 0x5C, 0x7E, 0x7F, 0x80, 0x81, 0x8E, 0x9E,
                                      0x9F, 0xA0, 0xB1, 0xC2, 0xDF, 0xE0, 0xE3, 0xED, 0xEF, 0xF0,
                                      0xF4, 0xF5, 0xFC, 0xFD, 0xFF, 0x40, 0xBF, 0x90};
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(random() % 24, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(alphabet[random() % std::size(alphabet)]);

        const std::string legacy = decodeLegacyText(bytes);
        ASSERT_TRUE(isValidUtf8(legacy)) << testing::PrintToString(bytes);
        if (const auto strict = cp932ToUtf8(bytes)) {
            ASSERT_TRUE(isValidUtf8(*strict));
            // Bytes need not come back (NEC-selected duplicates of IBM characters encode as the
            // IBM form, as on Windows); the text must.
            ASSERT_EQ(cp932ToUtf8(utf8ToCp932(*strict)), strict);
        }
        // Paths go through UTF-16 and come back byte for byte.
        ASSERT_EQ(utf16ToUtf8(utf8ToUtf16(bytes)), bytes);

        const size_t max = random() % 12;
        const std::string cut = ql::truncateForCp932Bytes(bytes, max);
        ASSERT_EQ(bytes.compare(0, cut.size(), cut), 0);
        ASSERT_LE(utf8ToCp932(cut).size(), max);
        const std::string utf8Cut = ql::truncateUtf8ToBytes(legacy, max);
        ASSERT_LE(utf8Cut.size(), max);
        ASSERT_TRUE(isValidUtf8(utf8Cut));
    }
}

} // namespace
