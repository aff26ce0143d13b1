/*
 * Tests the named-item store cqlVideoMetadata1. It covers how Write picks an item's type and size,
 * how rewriting a name replaces the item, and how Read reports a type mismatch to the debug
 * output. It also covers how Parse takes a packed record from the fixture and refuses a damaged
 * one whole. itemsOf walks what Serialise gives, and recordOf cuts the record out of a packed
 * file, so both sides of the record format are checked against bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/qlvideo_metadata.h"
#include "platform/base/diagnostics.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/qlvideo_fixture.h"

namespace {

using qltest::QlvFixture;
using qltest::QlvItem;

using DebugCapture = qltest::DebugRecorder;

// The type and size of each item of a serialised record, in order.
std::vector<std::pair<uint32_t, uint32_t>> itemsOf(const cqlVideoMetadata1& m)
{
    // The record starts with its type, 2 here, and its full length. Each item then starts with its
    // own type and size, and the walk steps by that size.
    const cVirtualAllocBuffer record = m.Serialise();
    std::vector<uint8_t> bytes(record.Bytes(), record.Bytes() + record.Size());
    EXPECT_EQ(qltest::get32(bytes, 0), 2u);
    EXPECT_EQ(qltest::get32(bytes, 4), bytes.size());
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t pos = 8; pos + 8 <= bytes.size(); pos += qltest::get32(bytes, pos + 4))
        out.emplace_back(qltest::get32(bytes, pos), qltest::get32(bytes, pos + 4));
    return out;
}

// The metadata record of a fixture file, as the record area holds it.
std::vector<uint8_t> recordOf(const QlvFixture& f)
{
    const std::vector<uint8_t> file = f.build();
    const size_t area = f.recordAreaOffset();
    // The area's 4-byte length counts itself, so the record runs from area + 4 to area + length.
    const uint32_t length = qltest::get32(file, area);
    return {file.begin() + static_cast<ptrdiff_t>(area + 4), file.begin() + static_cast<ptrdiff_t>(area + length)};
}

struct TextCase {
    size_t units;
    uint32_t type;
    uint32_t size;
};

TEST(QlVideoMetadata, TextTakesTheSmallestTypeThatHoldsIt)
{
    // Each item is a 24-byte head (type, size and a 16-byte name) plus its text field. 24 + 2 * 32
    // = 88 holds 31 units and a terminator, and each larger type doubles the field, giving 152,
    // 280 and 536.
    const TextCase cases[] = {{0, 3, 88},    {31, 3, 88},   {32, 4, 152}, {63, 4, 152},
                              {64, 5, 280},  {127, 5, 280}, {128, 6, 536}, {255, 6, 536}};
    for (const TextCase& c : cases) {
        cqlVideoMetadata1 m;
        const std::u16string text(c.units, u'字');
        ASSERT_TRUE(m.Write("Note", text.c_str())) << c.units;
        const auto items = itemsOf(m);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].first, c.type) << c.units << " characters";
        EXPECT_EQ(items[0].second, c.size) << c.units << " characters";
        // The 8-byte record head plus the one item.
        EXPECT_EQ(m.RecordSize(), 8 + c.size);
        // 300 units hold the largest type's 255 units and the terminator.
        std::vector<char16_t> back(300);
        ASSERT_TRUE(m.Read("Note", back.data(), 300));
        EXPECT_EQ(std::u16string(back.data()), text);
    }
}

TEST(QlVideoMetadata, TextThatDoesNotFitRemovesTheName)
{
    cqlVideoMetadata1 m;
    ASSERT_TRUE(m.Write("Note", u"old"));
    ASSERT_TRUE(m.Write("Keep", 7));
    const std::u16string tooLong(256, u'x');
    // 256 units exceed what type 6 holds, so the write fails.
    EXPECT_FALSE(m.Write("Note", tooLong.c_str()));
    EXPECT_FALSE(m.Exists("Note")) << "no stale value survives the write";
    char16_t back[8] = {u'?', 0};
    EXPECT_FALSE(m.Read("Note", back, 8));
    int kept = 0;
    EXPECT_TRUE(m.Read("Keep", kept));
    EXPECT_EQ(kept, 7);

    // Names are kept whole or refused: 15 bytes fit the field, 16 do not.
    EXPECT_TRUE(m.Write("ABCDEFGHIJKLMNO", 1));
    EXPECT_FALSE(m.Write("ABCDEFGHIJKLMNOP", 1));
    EXPECT_FALSE(m.Exists("ABCDEFGHIJKLMNOP"));
    EXPECT_FALSE(m.Write(nullptr, 1));
    // Keep and ABCDEFGHIJKLMNO remain; Note was removed, and the refused names were never added.
    EXPECT_EQ(m.Count(), 2u);
}

TEST(QlVideoMetadata, RewriteReplacesAnyTypeAndMovesToTheEnd)
{
    DebugCapture debug;
    cqlVideoMetadata1 m;
    ASSERT_TRUE(m.Write("TCRadix", u"30"));
    ASSERT_TRUE(m.Write("TCInterval", 2));
    // Rewriting TCRadix as an int drops the text item and appends the new one, so both remaining
    // items are type 1 with TCInterval first.
    ASSERT_TRUE(m.Write("TCRadix", 25));
    EXPECT_TRUE(m.Exists("TCRadix"));
    int radix = 0;
    EXPECT_TRUE(m.Read("TCRadix", radix));
    EXPECT_EQ(radix, 25);
    const auto items = itemsOf(m);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].first, 1u) << "TCInterval is now first";
    EXPECT_EQ(items[1].first, 1u);
    EXPECT_TRUE(debug.lines().empty()) << "no type report for a replaced item";

    // Names compare case-sensitively.
    EXPECT_FALSE(m.Exists("tcradix"));
}

TEST(QlVideoMetadata, WrongTypeAnswersFalseAndReportsToTheDebugOutput)
{
    // Any message box shown is recorded, so the test can show that the reports went only to the
    // debug output.
    ql::ScopedMessageBoxRecorder boxes;
    DebugCapture debug;
    cqlVideoMetadata1 m;
    m.Write("Int", 7);
    m.Write("Double", 2.5);
    m.Write("Text", u"abc");

    // Each output starts with a marker value, so a refused read can be seen to leave it untouched.
    char16_t text[8] = u"keep";
    double d = -1;
    int i = -1;
    EXPECT_FALSE(m.Read("Int", text, 8));
    EXPECT_EQ(std::u16string(text), u"keep");
    EXPECT_FALSE(m.Read("Text", d));
    EXPECT_EQ(d, -1);
    EXPECT_FALSE(m.Read("Double", i));
    EXPECT_EQ(i, -1);
    // Absent names answer false without a report.
    EXPECT_FALSE(m.Read("None", i));

    const auto lines = debug.lines();
    // One line per mismatched read, in call order; the absent name adds none.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("cqlVideoMetadata1::Read(LPCSTR,LPWSTR,int)"), std::string::npos);
    EXPECT_NE(lines[1].find("cqlVideoMetadata1::Read(LPCSTR,double&)"), std::string::npos);
    EXPECT_NE(lines[2].find("cqlVideoMetadata1::Read(LPCSTR,int&)"), std::string::npos);
    for (const std::string& line : lines)
        EXPECT_NE(line.find("型が違います。"), std::string::npos);
    EXPECT_TRUE(boxes->shown().empty());

    EXPECT_TRUE(m.Read("Double", d));
    EXPECT_EQ(d, 2.5);
}

TEST(QlVideoMetadata, ShortTextBufferGetsAPrefix)
{
    cqlVideoMetadata1 m;
    m.Write("Name", u"abcdef");
    char16_t text[4];
    ASSERT_TRUE(m.Read("Name", text, 4));
    EXPECT_EQ(std::u16string(text), u"abc");
    // One unit holds only the terminator, and zero units are refused.
    ASSERT_TRUE(m.Read("Name", text, 1));
    EXPECT_EQ(text[0], 0);
    EXPECT_FALSE(m.Read("Name", text, 0));
}

TEST(QlVideoMetadata, ParsesAllSixTypesAndSkipsUnknownOnes)
{
    QlvFixture f;
    f.items = {
        QlvItem{.type = 1, .name = "TCRadix", .intValue = -30},
        QlvItem{.type = 2, .name = "Gain", .doubleValue = 1.25},
        QlvItem{.type = 9, .name = "Future"},
        QlvItem{.type = 3, .name = "T3", .text = u"短い"},
        QlvItem{.type = 4, .name = "T4", .text = std::u16string(40, u'a')},
        QlvItem{.type = 5, .name = "T5", .text = std::u16string(100, u'b')},
        // A short text stored in the largest type is stored again in the smallest.
        QlvItem{.type = 6, .name = "T6", .text = u"x"},
    };
    const std::vector<uint8_t> record = recordOf(f);
    cqlVideoMetadata1 m;
    ASSERT_TRUE(m.Parse(record.data(), record.size()));
    // The unknown type 9 item is skipped, leaving 6 of the 7.
    EXPECT_EQ(m.Count(), 6u);
    EXPECT_FALSE(m.Exists("Future"));

    int radix = 0;
    EXPECT_TRUE(m.Read("TCRadix", radix));
    EXPECT_EQ(radix, -30);
    double gain = 0;
    EXPECT_TRUE(m.Read("Gain", gain));
    EXPECT_EQ(gain, 1.25);
    std::vector<char16_t> text(300);
    EXPECT_TRUE(m.Read("T3", text.data(), 300));
    EXPECT_EQ(std::u16string(text.data()), u"短い");
    EXPECT_TRUE(m.Read("T5", text.data(), 300));
    EXPECT_EQ(std::u16string(text.data()), std::u16string(100, u'b'));

    const auto items = itemsOf(m);
    ASSERT_EQ(items.size(), 6u);
    // Items keep their parse order without Future. Gain is the 24-byte head plus an 8-byte double,
    // and the 40-unit T4 stays type 4.
    EXPECT_EQ(items[1], std::make_pair(2u, 32u));
    EXPECT_EQ(items[3], std::make_pair(4u, 152u));
    EXPECT_EQ(items[5], std::make_pair(3u, 88u)) << "type 6 holding one character becomes type 3";

    // What Serialise gives, Parse takes back unchanged.
    const cVirtualAllocBuffer again = m.Serialise();
    cqlVideoMetadata1 copy;
    ASSERT_TRUE(copy.Parse(again.Data(), again.Size()));
    const cVirtualAllocBuffer twice = copy.Serialise();
    ASSERT_EQ(twice.Size(), again.Size());
    EXPECT_EQ(std::memcmp(twice.Data(), again.Data(), again.Size()), 0);
}

TEST(QlVideoMetadata, EmptyRecordGivesNoItems)
{
    QlvFixture f;
    const std::vector<uint8_t> record = recordOf(f);
    // An empty fixture record is only its type and length.
    ASSERT_EQ(record.size(), 8u);
    cqlVideoMetadata1 m;
    // The stale item shows that Parse replaces the whole contents.
    m.Write("Stale", 1);
    EXPECT_TRUE(m.Parse(record.data(), record.size()));
    EXPECT_EQ(m.Count(), 0u);
}

struct DamageCase {
    const char* what;
    std::vector<QlvItem> items;
    // Applied to the record bytes after packing.
    void (*damage)(std::vector<uint8_t>&);
};

TEST(QlVideoMetadata, DamagedRecordsAreRefusedWhole)
{
    // Each case has a Good int item put before it, and each item size is checked against its type.
    // An int item is the 24-byte head plus 4 bytes, 28 in all, so a declared 29 runs one byte past
    // a record that ends right after it. A double needs 32, so 28 is too small. A size of 0 is
    // refused even for an unknown type.
    const DamageCase cases[] = {
        {"item size 0", {QlvItem{.type = 1, .name = "A", .declaredSize = 0}}, nullptr},
        {"item size 0 of an unknown type", {QlvItem{.type = 77, .name = "A", .declaredSize = 0}}, nullptr},
        {"item smaller than its type", {QlvItem{.type = 2, .name = "A", .declaredSize = 28}}, nullptr},
        {"item runs past the record", {QlvItem{.type = 1, .name = "A", .declaredSize = 29}}, nullptr},
        {"item size far beyond", {QlvItem{.type = 1, .name = "A", .declaredSize = 0xFFFFFFF0u}}, nullptr},
        {"name without terminator", {QlvItem{.type = 1, .name = "ABCDEFGH", .terminated = false}}, nullptr},
        {"text without terminator", {QlvItem{.type = 3, .name = "T", .text = u"abc", .terminated = false}}, nullptr},
        {"bytes left that cannot hold an item",
         {QlvItem{.type = 1, .name = "A"}},
         [](std::vector<uint8_t>& r) {
             // Three bytes appended and counted in the record size leave a tail shorter than an
             // item's 8-byte type and size.
             r.insert(r.end(), {1, 2, 3});
             qltest::put32(r, 4, static_cast<uint32_t>(r.size()));
         }},
        {"record size beyond the bytes given",
         {QlvItem{.type = 1, .name = "A"}},
         [](std::vector<uint8_t>& r) { qltest::put32(r, 4, static_cast<uint32_t>(r.size() + 1)); }},
        {"record size below its header",
         {},
         [](std::vector<uint8_t>& r) { qltest::put32(r, 4, 4); }},
        {"not a metadata record",
         {},
         [](std::vector<uint8_t>& r) { qltest::put32(r, 0, 3); }},
    };
    for (const DamageCase& c : cases) {
        QlvFixture f;
        f.items = c.items;
        // A valid item ahead of the damage shows that nothing is kept from a refused record.
        f.items.insert(f.items.begin(), QlvItem{.type = 1, .name = "Good", .intValue = 1});
        std::vector<uint8_t> record = recordOf(f);
        if (c.damage)
            c.damage(record);
        cqlVideoMetadata1 m;
        m.Write("Stale", 1);
        EXPECT_FALSE(m.Parse(record.data(), record.size())) << c.what;
        // The stale item is gone too, so a failed Parse leaves the store empty.
        EXPECT_EQ(m.Count(), 0u) << c.what;
    }
    cqlVideoMetadata1 m;
    // Null data is refused even with a plausible length.
    EXPECT_FALSE(m.Parse(nullptr, 8));
}

} // namespace
