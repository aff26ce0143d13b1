/*
 * These tests cover cFIFOBuffer, a ring of equal blocks cut from one allocation. The order of
 * setup is AllocateMemory, then Reset with the block size, then SetThreshold. A producer takes the
 * contiguous free run from GetAppendPointer and commits one block per NotifyAppending. A consumer
 * takes the contiguous filled run from GetReadPointer and frees blocks with NotifyRemoved. The
 * DataReady, SpaceFree and ThresholdReached events follow the filled count. An overrun, or a
 * commit with no memory, shows a warning box and changes nothing; a refused memory lock still
 * leaves a working buffer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "avitools/fifo_buffer.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/directio.h"

namespace {

// makeFifo(fifo, 4) therefore allocates 16384 bytes, and Capacity reports 4.
constexpr uint32_t kBlock = 4096;

// A FIFO of `blocks` blocks of kBlock bytes.
void makeFifo(cFIFOBuffer& fifo, uint32_t blocks, uint32_t threshold = 1)
{
    ASSERT_TRUE(fifo.AllocateMemory(size_t{blocks} * kBlock));
    fifo.Reset(kBlock);
    fifo.SetThreshold(threshold);
    ASSERT_EQ(fifo.Capacity(), blocks);
}

// Each block is filled with one byte value, so a reader can tell which append it came from.
void append(cFIFOBuffer& fifo, uint8_t value)
{
    void* p = nullptr;
    ASSERT_GT(fifo.GetAppendPointer(&p), 0u);
    std::memset(p, value, kBlock);
    fifo.NotifyAppending();
}

TEST(FIFOBuffer, ContiguousBlocksAroundTheWrap)
{
    cFIFOBuffer fifo;
    makeFifo(fifo, 4);
    void* base = nullptr;
    // On an empty ring all 4 blocks are one contiguous free run starting at the base.
    EXPECT_EQ(fifo.GetAppendPointer(&base), 4u);
    for (uint8_t v = 0; v < 3; ++v)
        append(fifo, v);

    // Capacity 4, three blocks held, write index 3: one contiguous free block.
    void* p = nullptr;
    EXPECT_EQ(fifo.GetAppendPointer(&p), 1u);
    EXPECT_EQ(p, static_cast<uint8_t*>(base) + 3 * kBlock);

    // This frees blocks 0 and 1, leaving only block 2 held.
    fifo.NotifyRemoved(2);
    append(fifo, 3); // index 3
    append(fifo, 4); // wraps to index 0
    EXPECT_EQ(fifo.FilledCount(), 3u);
    // Blocks 2, 3 and 0 are held and the write index is 1. Block 2 stops the free run, so only
    // block 1 is offered.
    EXPECT_EQ(fifo.GetAppendPointer(&p), 1u);
    EXPECT_EQ(p, static_cast<uint8_t*>(base) + kBlock);

    // Filled blocks 2 and 3 are contiguous; block 0 follows after the wrap.
    EXPECT_EQ(fifo.GetReadPointer(&p), 2u);
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 2);
    EXPECT_EQ(static_cast<uint8_t*>(p)[kBlock], 3);
    fifo.NotifyRemoved(2);
    EXPECT_EQ(fifo.GetReadPointer(&p), 1u);
    EXPECT_EQ(static_cast<uint8_t*>(p)[kBlock - 1], 4);

    // Removing more than is held removes what is held.
    fifo.NotifyRemoved(10);
    EXPECT_EQ(fifo.FilledCount(), 0u);
    EXPECT_EQ(fifo.GetReadPointer(&p), 0u);
    EXPECT_EQ(p, nullptr);
    fifo.NotifyRemoved(1);
    EXPECT_EQ(fifo.FilledCount(), 0u);
}

TEST(FIFOBuffer, EventsFollowTheCount)
{
    cFIFOBuffer fifo;
    // Capacity 3, threshold 2.
    makeFifo(fifo, 3, 2);
    EXPECT_FALSE(fifo.DataReady().IsSet());
    EXPECT_TRUE(fifo.SpaceFree().IsSet());
    EXPECT_FALSE(fifo.ThresholdReached().IsSet());

    append(fifo, 1);
    EXPECT_TRUE(fifo.DataReady().IsSet());
    EXPECT_FALSE(fifo.ThresholdReached().IsSet());
    append(fifo, 2);
    EXPECT_TRUE(fifo.ThresholdReached().IsSet()) << "set by the append that reaches the threshold";
    append(fifo, 3);
    EXPECT_FALSE(fifo.SpaceFree().IsSet());
    void* p = nullptr;
    EXPECT_EQ(fifo.GetAppendPointer(&p), 0u);
    EXPECT_EQ(p, nullptr);

    fifo.NotifyRemoved(1);
    EXPECT_TRUE(fifo.SpaceFree().IsSet());
    EXPECT_TRUE(fifo.ThresholdReached().IsSet());
    fifo.NotifyRemoved(1);
    EXPECT_FALSE(fifo.ThresholdReached().IsSet()) << "cleared by the removal that goes below it";
    EXPECT_TRUE(fifo.DataReady().IsSet());

    // A new threshold is compared with the count at once.
    fifo.SetThreshold(1);
    EXPECT_TRUE(fifo.ThresholdReached().IsSet());
    fifo.SetThreshold(3);
    EXPECT_FALSE(fifo.ThresholdReached().IsSet());

    fifo.NotifyRemoved(1);
    EXPECT_FALSE(fifo.DataReady().IsSet());

    append(fifo, 4);
    // Reset empties the ring and sets the events back to their empty state.
    fifo.Reset(kBlock);
    EXPECT_EQ(fifo.FilledCount(), 0u);
    EXPECT_FALSE(fifo.DataReady().IsSet());
    EXPECT_TRUE(fifo.SpaceFree().IsSet());
}

TEST(FIFOBuffer, OverrunIsReportedAndChangesNothing)
{
    ql::ScopedMessageBoxRecorder boxes;
    cFIFOBuffer fifo;
    makeFifo(fifo, 2);
    append(fifo, 1);
    append(fifo, 2);
    // A third commit into a full ring of two.
    fifo.NotifyAppending();
    EXPECT_EQ(fifo.FilledCount(), 2u);
    void* p = nullptr;
    EXPECT_EQ(fifo.GetReadPointer(&p), 2u);
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 1) << "the oldest block is still first";

    const auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "cFIFOBuffer::NotifyAppending()");
    // The text and caption are fixed, so a change to the message breaks these prefix and substring
    // checks.
    EXPECT_EQ(shown[0].text.rfind("ＦＩＦＯバッファがオーバーランするデータ件数の", 0), 0u);
    EXPECT_NE(shown[0].text.find("cFIFOBufferクラスを使うプログラムにバグがあります。"), std::string::npos);
    EXPECT_EQ(shown[0].style & MB_ICONWARNING, MB_ICONWARNING);

    // Without memory there is no block to commit at all.
    cFIFOBuffer empty;
    empty.NotifyAppending();
    ASSERT_EQ(boxes->shown().size(), 2u);
    EXPECT_EQ(boxes->shown()[1].text.rfind("ＦＩＦＯバッファのメモリブロックを超える", 0), 0u);
    EXPECT_EQ(empty.FilledCount(), 0u);
}

TEST(FIFOBuffer, MemoryThatCannotBeHadOrLocked)
{
    cFIFOBuffer fifo;
    // A size of zero is refused, leaving capacity 0 and SpaceFree clear. An impossible size is
    // refused as well.
    EXPECT_FALSE(fifo.AllocateMemory(0));
    EXPECT_EQ(fifo.Capacity(), 0u);
    EXPECT_FALSE(fifo.SpaceFree().IsSet());
    EXPECT_FALSE(fifo.AllocateMemory(SIZE_MAX / 2));

    // Refused mlock (an ordinary user's limit) still gives a working FIFO.
    ql::DirectIoFaults faults;
    faults.refuseMemoryLock = true;
    // Memory locking is refused for as long as scope lives.
    ql::ScopedDirectIoFaults scope(faults);
    makeFifo(fifo, 4);
    EXPECT_FALSE(fifo.IsMemoryLocked());
    append(fifo, 9);
    void* p = nullptr;
    ASSERT_EQ(fifo.GetReadPointer(&p), 1u);
    EXPECT_EQ(static_cast<uint8_t*>(p)[100], 9);

    // Under the same refused lock, the page-locked memory is still allocated but reports itself
    // unlocked.
    cPageLockedMemory memory(8192);
    EXPECT_NE(memory.Address(), nullptr);
    EXPECT_FALSE(memory.IsLocked());
}

} // namespace
