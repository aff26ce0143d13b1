/*
 * Tests a bounded cursor over a byte range: typed reads in both byte orders, skips, seeks, and
 * child readers that either advance the parent (sub) or read by absolute offset without moving it
 * (slice). A table of cases drives most checks; each builds a fresh reader, runs one operation and
 * compares the answer, the ok state, the position and what remains. Across the cases, a read that
 * does not fit returns zero, leaves the position where it was, reports nothing remaining, and
 * fails the reader for good.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "platform/base/bytereader.h"

namespace {

using ql::ByteReader;
// Lengths this large make position plus length wrap to a small number, which the reader must still
// refuse.
constexpr size_t kMax = std::numeric_limits<size_t>::max();

// Eight distinct bytes, so each byte order yields a different value.
const std::vector<uint8_t> kCount{1, 2, 3, 4, 5, 6, 7, 8};

struct ReadCase {
    const char* what;
    std::vector<uint8_t> bytes;
    // Widens each answer to 64 bits: booleans come back as 1 or 0 and signed values through
    // int64_t, so -2 compares as its two's complement.
    std::function<uint64_t(ByteReader&)> op;
    uint64_t value; // what op answers
    bool ok;        // the reader's state afterwards
    size_t position;
};

// A failing call keeps the position it started from: seek(9) from 0 stays at 0, a u16 read at 7
// stays at 7. The slice cases take the reader as const and test only the returned child, so the
// parent stays ok at position 0.
const ReadCase kReads[] = {
    // Byte order.
    {"u16le", kCount, [](ByteReader& r) { return r.u16le(); }, 0x0201, true, 2},
    {"u16be", kCount, [](ByteReader& r) { return r.u16be(); }, 0x0102, true, 2},
    {"u16 big by order", kCount, [](ByteReader& r) { return r.u16(std::endian::big); }, 0x0102, true, 2},
    {"u32le", kCount, [](ByteReader& r) { return r.u32le(); }, 0x04030201, true, 4},
    {"u32be", kCount, [](ByteReader& r) { return r.u32be(); }, 0x01020304, true, 4},
    {"u32 little by order", kCount, [](ByteReader& r) { return r.u32(std::endian::little); }, 0x04030201, true, 4},
    {"u64le", kCount, [](ByteReader& r) { return r.u64le(); }, 0x0807060504030201, true, 8},
    {"u64be", kCount, [](ByteReader& r) { return r.u64be(); }, 0x0102030405060708, true, 8},
    // Signed values keep their sign in both orders.
    {"i8", {0x80}, [](ByteReader& r) { return uint64_t(int64_t(r.i8())); }, uint64_t(-128), true, 1},
    {"i16le", {0xFE, 0xFF}, [](ByteReader& r) { return uint64_t(int64_t(r.i16le())); }, uint64_t(-2), true, 2},
    {"i16be", {0xFF, 0xFE}, [](ByteReader& r) { return uint64_t(int64_t(r.i16be())); }, uint64_t(-2), true, 2},
    {"i32le", {0, 0, 0, 0x80}, [](ByteReader& r) { return uint64_t(int64_t(r.i32le())); }, uint64_t(int64_t(INT32_MIN)), true, 4},
    {"i32be", {0x80, 0, 0, 0}, [](ByteReader& r) { return uint64_t(int64_t(r.i32be())); }, uint64_t(int64_t(INT32_MIN)), true, 4},
    {"i64le", std::vector<uint8_t>(8, 0xFF), [](ByteReader& r) { return uint64_t(r.i64le()); }, uint64_t(-1), true, 8},
    {"i64be", {0x80, 0, 0, 0, 0, 0, 0, 1}, [](ByteReader& r) { return uint64_t(r.i64be()); }, uint64_t(INT64_MIN + 1), true, 8},
    // Reads at the end: exactly fitting passes, one byte short fails and moves nothing.
    {"u8 at the last byte", kCount, [](ByteReader& r) { r.seek(7); return r.u8(); }, 8, true, 8},
    {"u8 at the end", kCount, [](ByteReader& r) { r.seek(8); return r.u8(); }, 0, false, 8},
    {"u16 with one byte left", kCount, [](ByteReader& r) { r.seek(7); return r.u16le(); }, 0, false, 7},
    {"u32 ending at the end", kCount, [](ByteReader& r) { r.skip(4); return r.u32be(); }, 0x05060708, true, 8},
    {"u32 one byte short", kCount, [](ByteReader& r) { r.skip(5); return r.u32le(); }, 0, false, 5},
    {"u64 one byte short", kCount, [](ByteReader& r) { r.skip(1); return r.u64le(); }, 0, false, 1},
    {"u64 of nothing", {}, [](ByteReader& r) { return r.u64be(); }, 0, false, 0},
    // A failure is sticky: a later read that would fit fails as well.
    {"read after a failure", {1, 2}, [](ByteReader& r) { r.u32le(); return r.u8(); }, 0, false, 0},
    {"skip after a failure", kCount, [](ByteReader& r) { r.skip(9); return uint64_t(r.skip(1)); }, 0, false, 0},
    {"seek after a failure", kCount, [](ByteReader& r) { r.seek(9); return uint64_t(r.seek(1)); }, 0, false, 0},
    // Skips, seeks and children with lengths near SIZE_MAX (pos + n would wrap to a small value).
    {"skip to the end", kCount, [](ByteReader& r) { return uint64_t(r.skip(8)); }, 1, true, 8},
    {"skip past the end", kCount, [](ByteReader& r) { return uint64_t(r.skip(9)); }, 0, false, 0},
    {"skip SIZE_MAX", kCount, [](ByteReader& r) { r.skip(1); return uint64_t(r.skip(kMax)); }, 0, false, 1},
    {"seek to the end", kCount, [](ByteReader& r) { return uint64_t(r.seek(8)); }, 1, true, 8},
    {"seek past the end", kCount, [](ByteReader& r) { return uint64_t(r.seek(9)); }, 0, false, 0},
    {"seek SIZE_MAX", kCount, [](ByteReader& r) { return uint64_t(r.seek(kMax)); }, 0, false, 0},
    {"sub of the rest", kCount, [](ByteReader& r) { r.skip(3); return r.sub(5).u8(); }, 4, true, 8},
    {"sub past the end", kCount, [](ByteReader& r) { r.skip(3); return uint64_t(r.sub(6).ok()); }, 0, false, 3},
    {"sub SIZE_MAX", kCount, [](ByteReader& r) { r.skip(1); return uint64_t(r.sub(kMax).ok()); }, 0, false, 1},
    {"take past the end", kCount, [](ByteReader& r) { r.skip(2); return uint64_t(r.take(7).size()); }, 0, false, 2},
    {"slice at the end", kCount, [](const ByteReader& r) { return uint64_t(r.slice(8, 0).ok()); }, 1, true, 0},
    {"slice of the last byte", kCount, [](const ByteReader& r) { return r.slice(7, 1).u8(); }, 8, true, 0},
    {"slice one past", kCount, [](const ByteReader& r) { return uint64_t(r.slice(7, 2).ok()); }, 0, true, 0},
    {"slice offset past the end", kCount, [](const ByteReader& r) { return uint64_t(r.slice(9, 0).ok()); }, 0, true, 0},
    {"slice wrapping length", kCount, [](const ByteReader& r) { return uint64_t(r.slice(4, kMax - 3).ok()); }, 0, true, 0},
    {"slice wrapping offset", kCount, [](const ByteReader& r) { return uint64_t(r.slice(kMax, 2).ok()); }, 0, true, 0},
};

TEST(ByteReader, ReadsAtTheEdges)
{
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.what);
        ByteReader r(c.bytes);
        EXPECT_EQ(c.op(r), c.value);
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(r.position(), c.position);
        // A failed reader reports no bytes remaining whatever its position.
        EXPECT_EQ(r.remaining(), c.ok ? c.bytes.size() - c.position : 0);
    }
}

TEST(ByteReader, ChildrenAreBoundedAndLeaveTheParentGoing)
{
    ByteReader r(kCount);
    // sub(3) covers bytes 1 to 3 and moves the parent past them.
    ByteReader child = r.sub(3);
    EXPECT_EQ(child.u16be(), 0x0102);
    // The second u16 needs two bytes but the child has one left, so it answers 0 and fails the
    // child only.
    EXPECT_EQ(child.u16be(), 0) << "the child ends where its range ends, not at the parent's end";
    EXPECT_FALSE(child.ok());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u8(), 4);

    // A slice reads by absolute offset and leaves the cursor where it was.
    ByteReader tail = r.slice(6, 2);
    EXPECT_EQ(tail.u16le(), 0x0807);
    EXPECT_EQ(r.position(), 4u);
    // A full slice points at the vector's own storage, not a copy.
    EXPECT_EQ(r.slice(0, 8).bytes().data(), kCount.data());

    // Children of a failed reader fail.
    r.skip(100);
    EXPECT_FALSE(r.sub(0).ok());
    EXPECT_FALSE(ByteReader(nullptr, 10).sub(1).ok()) << "no bytes behind a null pointer";
}

TEST(ByteReader, FixedFieldsAndTags)
{
    const std::vector<uint8_t> bytes{'R', 'I', 'F', 'F', 'a', 'b', 0, 0};
    ByteReader r(bytes);
    // A mismatched tag, and one longer than the data, both answer false without consuming or
    // failing anything.
    EXPECT_FALSE(r.skipIf("RIFX"));
    EXPECT_FALSE(r.skipIf(std::string_view("RIFFab\0\0+", 9)));
    EXPECT_TRUE(r.ok()) << "a tag that does not match or fit fails nothing";
    EXPECT_TRUE(r.skipIf("RIFF"));
    // chars keeps embedded zero bytes, so the view is four bytes long.
    EXPECT_EQ(r.chars(4), std::string_view("ab\0\0", 4));

    char field[4] = {'x', 'x', 'x', 'x'};
    r.seek(6);
    // Two bytes remain, so the four-byte copy fails before writing.
    EXPECT_FALSE(r.copyTo(field, 4));
    EXPECT_EQ(std::string_view(field, 4), "xxxx") << "a field that does not fit leaves its target alone";
    EXPECT_EQ(r.chars(1), "") << "and the reader stays failed";

    ByteReader again(bytes);
    EXPECT_TRUE(again.copyTo(field, 4));
    EXPECT_EQ(std::string_view(field, 4), "RIFF");
    // A zero-length copy succeeds even without a target.
    EXPECT_TRUE(again.copyTo(nullptr, 0));
    again.fail();
    // After fail(), even the empty tag no longer matches.
    EXPECT_FALSE(again.skipIf(""));
    EXPECT_EQ(again.remaining(), 0u);
}

} // namespace
