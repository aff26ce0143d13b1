/*
 * Checks the .qlvideo format helpers against hand-packed bytes and worked cases. It covers header
 * and track records copied from fixture bytes, the mapping from frame number to file slot through
 * the pre-trigger ring, and whether a file length covers a frame range. It also covers stride and
 * data-offset rounding for new files, fixed-width text fields, and the page buffer and text
 * conversions of the support code. Tables carry each case's inputs and expected answer, with a
 * label printed when it fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "common/qlvideo_format.h"
#include "common/qlvideo_support.h"
#include "platform/kernel/directio.h"
#include "testsupport/qlvideo_fixture.h"

namespace {

using qltest::QlvFixture;

// The records are copied straight from file bytes, so their fields must sit where the
// independently packed fixture puts them.
TEST(QlVideoFormat, RecordsMatchTheFileLayout)
{
    QlvFixture f;
    f.frameCount = 7;
    f.frameDuration = 400000;
    f.startTimeCode = u"01:02:03:04";
    f.preTriggerFrames = 4;
    f.ringSize = 5;
    f.ringStart = 2;
    f.firstPostTriggerSlot = 5;
    f.startTime = u"2024/01/02 03:04:05";
    f.triggerTime = u"2024/01/02 03:04:06";
    f.endTime = u"2024/01/02 03:04:07";
    f.commonBlockSize = 8;
    f.stride = 100;
    f.dataOffset = 0x12000;
    f.tracks[0].name = u"カメラ";
    f.tracks[0].bytes = 40;
    f.tracks[0].width = -7;
    f.tracks[0].height = -5;
    f.tracks[0].bitsPerPixel = 16;
    f.tracks[0].subtype = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    f.tracks[0].reservedFill = 0xAB;
    const std::vector<uint8_t> bytes = f.build();

    alignas(8) qlVideoFileHeader1 h;
    std::memcpy(&h, bytes.data(), sizeof h);
    EXPECT_TRUE(h.signature == kqlVideoSignature);
    EXPECT_EQ(h.version, kqlVideoVersion1);
    EXPECT_EQ(h.trackCount, 1u);
    EXPECT_EQ(h.frameCount, 7);
    EXPECT_EQ(h.frameDuration, 400000);
    EXPECT_EQ(qlVideoFieldText(h.startTimeCode, 64), u"01:02:03:04");
    EXPECT_EQ(h.preTriggerFrames, 4);
    EXPECT_EQ(h.ringSize, 5);
    EXPECT_EQ(h.ringStart, 2);
    // Frames 0..3 of the ring fill slots 2, 3, 4 and 0, so the last ring slot is 0. The 7 - 4 = 3
    // post-trigger frames then take slots 5..7.
    EXPECT_EQ(h.lastRingSlot, 0);
    EXPECT_EQ(h.postTriggerFrames, 3);
    EXPECT_EQ(h.firstPostTriggerSlot, 5);
    EXPECT_EQ(h.lastPostTriggerSlot, 7);
    EXPECT_EQ(qlVideoFieldText(h.startTime, 32), u"2024/01/02 03:04:05");
    EXPECT_EQ(qlVideoFieldText(h.triggerTime, 32), u"2024/01/02 03:04:06");
    EXPECT_EQ(qlVideoFieldText(h.endTime, 32), u"2024/01/02 03:04:07");
    EXPECT_EQ(h.commonBlockSize, 8u);
    EXPECT_EQ(h.stride, 100u);
    EXPECT_EQ(h.dataOffset, 0x12000u);
    EXPECT_EQ(qlVideoCheckHeader(h), nullptr);

    qlVideoTrackRecord1 t;
    std::memcpy(&t, bytes.data() + kqlVideoHeaderSize, sizeof t);
    EXPECT_EQ(qlVideoFieldText(t.name, 64), u"カメラ");
    EXPECT_EQ(t.reserved[0], 0xAB);
    EXPECT_EQ(t.reserved[127], 0xAB);
    // The 16 subtype bytes land in order: the first four read little-endian as Data1 0x04030201,
    // and the last is Data4[7].
    EXPECT_EQ(t.subtype.Data1, 0x04030201u);
    EXPECT_EQ(t.subtype.Data4[7], 16);
    EXPECT_EQ(t.width, -7);
    EXPECT_EQ(t.height, -5);
    EXPECT_EQ(t.bitsPerPixel, 16);
    EXPECT_EQ(t.bytes, 40u);
}

// t and r are the pre-trigger frame count and the ring size; a slot of -1 is the answer for a
// frame that has no slot.
struct SlotCase {
    const char* what;
    int64_t frames, t, r, ringStart, firstPost;
    int64_t n, slot;
};

class QlVideoSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(QlVideoSlots, FrameToSlot)
{
    const SlotCase& c = GetParam();
    qlVideoFileHeader1 h{};
    h.frameCount = c.frames;
    h.preTriggerFrames = c.t;
    h.ringSize = c.r;
    h.ringStart = c.ringStart;
    h.firstPostTriggerSlot = c.firstPost;
    EXPECT_EQ(qlVideoSlotOfFrame(h, c.n), c.slot) << c.what;
}

// Ring frames n < t sit at (ringStart + n) mod r, and later frames at firstPost + n - t. With
// ringStart 3 and r 5, frame 1 gives 4, frame 4 gives 7 mod 5 = 2, and frame 5 gives 5 + 0 = 5.
// Without a ring, a ringStart of -1 does not matter. In the last case ringStart + n passes
// INT64_MAX, yet the slot must be (INT64_MAX - 1 + 2) mod INT64_MAX = 1.
INSTANTIATE_TEST_SUITE_P(Cases, QlVideoSlots, ::testing::Values(
    SlotCase{"no ring: first post slot + n", 10, 0, 0, -1, 0, 0, 0},
    SlotCase{"no ring, last frame", 10, 0, 0, -1, 0, 9, 9},
    SlotCase{"wrapped ring: frame 0 at ring start", 9, 5, 5, 3, 5, 0, 3},
    SlotCase{"wrapped ring: frame 1 wraps to slot 4", 9, 5, 5, 3, 5, 1, 4},
    SlotCase{"wrapped ring: frame R-1 just before ring start", 9, 5, 5, 3, 5, 4, 2},
    SlotCase{"wrapped ring: frame R at slot R", 9, 5, 5, 3, 5, 5, 5},
    SlotCase{"partial ring, post part starts at T", 8, 3, 10, 0, 3, 3, 3},
    SlotCase{"n = frame count is out of range", 8, 3, 10, 0, 3, 8, -1},
    SlotCase{"negative n", 8, 3, 10, 0, 3, -1, -1},
    SlotCase{"T > 0 with R = 0 never divides", 8, 3, 0, 0, 3, 1, -1},
    SlotCase{"T > 0 with negative R", 8, 3, -4, 0, 3, 1, -1},
    SlotCase{"ring start outside the ring", 8, 3, 4, 4, 3, 1, -1},
    SlotCase{"no first post slot", 8, 3, 4, 0, -1, 5, -1},
    SlotCase{"huge ring keeps 64-bit arithmetic", INT64_MAX, 3, INT64_MAX, INT64_MAX - 1, 3, 2, 1}));

// A wrapped ring of 5 slots starting at slot 3 (frames 0..4 in slots 3, 4, 0, 1, 2), then frames
// 5..8 in slots 5..8; records of 10 bytes every 16, the file ending `bytes` after the data offset.
struct HoldCase {
    const char* what;
    uint64_t bytes;
    int64_t first, last;
    bool held;
};

TEST(QlVideoFormat, HoldsFramesLooksAtTheRecordFurthestIn)
{
    qlVideoFileHeader1 h{};
    h.frameCount = 9;
    h.preTriggerFrames = 5;
    h.ringSize = 5;
    h.ringStart = 3;
    h.firstPostTriggerSlot = 5;
    h.stride = 16;
    h.dataOffset = 0x10000;
    // Record k ends at 0x10000 + 16k + 10, so a range holds only when the file reaches the end of
    // the furthest slot among its frames. Frames 0..2 use slots 3, 4 and 0, so slot 4 needs 4 * 16
    // + 10 bytes. Frames 4..7 use slots 2 and 5..7, so slot 7 decides.
    const HoldCase cases[] = {
        {"whole file", 8 * 16 + 10, 0, 8, true},
        {"last record cut", 8 * 16 + 9, 0, 8, false},
        {"ring frames before the wrap", 4 * 16 + 10, 0, 1, true},
        {"ring frames after the wrap", 2 * 16 + 10, 2, 4, true},
        {"ring frames round the wrap reach the ring's last slot", 4 * 16 + 10, 0, 2, true},
        {"the ring's last slot cut", 4 * 16 + 9, 0, 2, false},
        {"post frames up to the cut", 7 * 16 + 10, 4, 7, true},
        {"post frames past the cut", 7 * 16 + 9, 4, 7, false},
        {"range past the frame count", 9 * 16, 0, 9, false},
        {"range backwards", 9 * 16, 3, 2, false},
    };
    for (const HoldCase& c : cases)
        EXPECT_EQ(qlVideoHoldsFrames(h, 10, 0x10000 + c.bytes, c.first, c.last), c.held) << c.what;
}

TEST(QlVideoFormat, LayoutOfANewFile)
{
    // 8 + 37 bytes rounded to the sector.
    EXPECT_EQ(qlVideoStrideFor(45, 512), 512u);
    EXPECT_EQ(qlVideoStrideFor(4097, 4096), 8192u);
    // 0xFFFFFFFF rounds up to 2^32, which no 32-bit stride holds, so the answer is 0.
    EXPECT_EQ(qlVideoStrideFor(0xFFFFFFFFull, 4096), 0u) << "rounding beyond 32 bits";
    EXPECT_EQ(qlVideoStrideFor(0x100000000ull, 512), 0u);
    // Small headers are raised to 0x10000, which is a multiple of either sector.
    EXPECT_EQ(qlVideoDataOffsetFor(1, 8, 512), 0x10000u);
    EXPECT_EQ(qlVideoDataOffsetFor(1, 8, 4096), 0x10000u);
    // 436 + 16 x 288 + 4 + 70000 = 75048, rounded up.
    EXPECT_EQ(qlVideoDataOffsetFor(16, 70000, 512), 75264u);
    // 75048 is about 146.6 sectors of 512, rounded to 147 (75264), or about 18.3 sectors of 4096,
    // rounded to 19 (77824).
    EXPECT_EQ(qlVideoDataOffsetFor(16, 70000, 4096), 77824u);
    // 436 + 288 + 4 + 0xFFFFFFF0 passes 32 bits, so the offset answer is 0.
    EXPECT_EQ(qlVideoDataOffsetFor(1, 0xFFFFFFF0ull, 4096), 0u);
}

TEST(QlVideoFormat, TextFields)
{
    char16_t field[4];
    // A field of 4 units keeps 3 characters and the terminator.
    qlVideoSetFieldText(field, 4, u"abcdef");
    EXPECT_EQ(qlVideoFieldText(field, 4), u"abc");
    EXPECT_TRUE(qlVideoFieldIsTerminated(field, 4));
    // A pair that would be cut in half is left out whole.
    qlVideoSetFieldText(field, 4, u"ab\U0001F600");
    EXPECT_EQ(qlVideoFieldText(field, 4), u"ab");
    EXPECT_EQ(field[3], 0);

    const char16_t full[3] = {u'x', u'y', u'z'};
    EXPECT_FALSE(qlVideoFieldIsTerminated(full, 3));
    EXPECT_EQ(qlVideoFieldText(full, 3), u"xyz") << "bounded by the field, not by a terminator";

    // Only the length and the separators at positions 4, 10 and 13 are checked, since the time
    // itself changes from run to run.
    const std::u16string now = qlVideoLocalTimeText();
    ASSERT_EQ(now.size(), 19u);
    EXPECT_EQ(now[4], u'/');
    EXPECT_EQ(now[10], u' ');
    EXPECT_EQ(now[13], u':');
}

TEST(VirtualAllocBuffer, GrowShrinkAndFailure)
{
    cVirtualAllocBuffer b(100);
    ASSERT_NE(b.Data(), nullptr);
    // The block starts on a page boundary, and its pages read as zero.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % ql::pageSize(), 0u);
    EXPECT_EQ(b.Size(), 100u);
    EXPECT_EQ(b.Bytes()[99], 0);

    void* const block = b.Data();
    b.Resize(10);
    EXPECT_EQ(b.Data(), block) << "shrinking keeps the block";
    EXPECT_EQ(b.Size(), 10u);

    // Growing past the capacity maps a new block; the last byte is then written to show the full
    // size is usable.
    b.Resize(1 << 20);
    EXPECT_EQ(b.Size(), 1u << 20);
    b.Bytes()[(1 << 20) - 1] = 7;

    // More than any address space: TryResize answers false and keeps what was there.
    void* const before = b.Data();
    EXPECT_FALSE(b.TryResize(SIZE_MAX / 2));
    EXPECT_EQ(b.Data(), before);
    EXPECT_EQ(b.Size(), 1u << 20);
    // The byte written earlier survives the failed grow, so the old block was never freed.
    EXPECT_EQ(b.Bytes()[(1 << 20) - 1], 7);
    EXPECT_THROW(b.Resize(SIZE_MAX / 2), std::bad_alloc);

    // A failed mapping in the constructor leaves an empty buffer rather than throwing, and a size
    // of 0 maps nothing.
    cVirtualAllocBuffer failed(SIZE_MAX / 2);
    EXPECT_EQ(failed.Data(), nullptr);
    EXPECT_EQ(failed.Size(), 0u);
    cVirtualAllocBuffer none(0);
    EXPECT_EQ(none.Data(), nullptr);

    b.Free();
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), 0u);
}

TEST(VirtualAllocBuffer, CopyAndAssignment)
{
    cVirtualAllocBuffer a(16);
    std::memcpy(a.Data(), "0123456789abcdef", 16);
    cVirtualAllocBuffer copy(a);
    ASSERT_NE(copy.Data(), nullptr);
    EXPECT_NE(copy.Data(), a.Data());
    EXPECT_EQ(std::memcmp(copy.Data(), a.Data(), 16), 0);

    cVirtualAllocBuffer target(4);
    // The 4-byte target grows to 16, taking a new block before the copy.
    target = a;
    EXPECT_EQ(target.Size(), 16u);
    EXPECT_EQ(std::memcmp(target.Data(), a.Data(), 16), 0);

    void* const block = a.Data();
    cVirtualAllocBuffer& self = a;
    // Through a reference the assignment sees its own block, so it keeps it and copies nothing.
    a = self;
    EXPECT_EQ(a.Data(), block);
    EXPECT_EQ(a.Size(), 16u);
}

TEST(AnsiText, RoundTrips)
{
    // A path with non-ASCII names must come back unchanged from UTF-16 to UTF-8 and back.
    const std::u16string wide = u"C:\\録画\\テスト.qlvideo";
    char* ansi = WideToAnsi(wide);
    EXPECT_STREQ(ansi, "C:\\録画\\テスト.qlvideo");
    EXPECT_EQ(AnsiToWide(ansi), wide);
    delete[] ansi;

    char* empty = WideToAnsi(u"");
    EXPECT_STREQ(empty, "");
    delete[] empty;

    EXPECT_EQ(AnsiToWide(nullptr), u"");
    // A CP932 file name keeps its bytes through the wide form, so that it still opens.
    const char cp932Name[] = "/rec/\x95\x5C\x8E\xA6.avi";
    char* back = WideToAnsi(AnsiToWide(cp932Name));
    EXPECT_STREQ(back, cp932Name);
    delete[] back;
    EXPECT_EQ(AnsiToWide("abc"), u"abc");
}

} // namespace
