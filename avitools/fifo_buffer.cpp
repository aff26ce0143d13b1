/*
 * Implements the block FIFO over memory that is pinned, or at least pre-faulted. cFIFOBuffer owns
 * one cPageLockedMemory and splits it into m_capacity blocks of m_blockSize bytes, used as a ring
 * with separate write and read indices. The producer takes a pointer from GetAppendPointer, fills
 * one block and commits it with NotifyAppending. The consumer takes a pointer from GetReadPointer
 * and releases blocks with NotifyRemoved. Each count change and its event updates happen under
 * m_lock in the same critical section. AllocateMemory or Reset must come before use, and both
 * discard all queued blocks.
 */
#include "avitools/fifo_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/base/diagnostics.h"
#include "platform/kernel/directio.h"

namespace {

constexpr const char* kAppendCaption = "cFIFOBuffer::NotifyAppending()";
// Used when the write index already equals the capacity; kOverrunText is used when every block is
// filled.
constexpr const char* kBeyondMemoryText = "ＦＩＦＯバッファのメモリブロックを超える\n"
                                          "データ件数の追加が要求されました。\n"
                                          "cFIFOBufferクラスを使うプログラムにバグがあります。";
constexpr const char* kOverrunText = "ＦＩＦＯバッファがオーバーランするデータ件数の\n"
                                     "追加が要求されました。\n"
                                     "cFIFOBufferクラスを使うプログラムにバグがあります。";

// Shared by every instance and thread: exchange lets only the first refusal in the process print a
// message.
std::atomic<bool> g_lockRefusalReported{false};

} // namespace

cPageLockedMemory::cPageLockedMemory(size_t bytes)
{
    m_address = ql::allocatePages(bytes);
    // On allocation failure m_address stays null and m_size 0, which is what AllocateMemory tests.
    if (!m_address)
        return;
    m_size = bytes;
    m_locked = ql::lockPages(m_address, m_size);
    if (!m_locked) {
        // Fault every page in now rather than in the middle of a recording.
        const size_t page = ql::pageSize();
        auto* p = static_cast<volatile uint8_t*>(m_address);
        // One byte is written per page at page-size strides; the volatile pointer keeps the
        // compiler from dropping these otherwise unused stores.
        for (size_t i = 0; i < m_size; i += page)
            p[i] = 0;
        if (!g_lockRefusalReported.exchange(true))
            ql::outputDebugString("cPageLockedMemory: the system refused to lock the FIFO memory "
                                  "into RAM (RLIMIT_MEMLOCK); it is used unlocked");
    }
}

cPageLockedMemory::~cPageLockedMemory()
{
    if (m_locked)
        ql::unlockPages(m_address, m_size);
    ql::freePages(m_address, m_size);
}

cFIFOBuffer::cFIFOBuffer() : m_dataReady(false), m_spaceFree(true), m_threshold(false) {}

cFIFOBuffer::~cFIFOBuffer() = default;

bool cFIFOBuffer::AllocateMemory(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The old region is freed before the new one is allocated, so at most one region is held at a
    // time. If the allocation fails, the FIFO is left with no memory.
    m_memory.reset();
    m_base = nullptr;
    auto memory = std::make_unique<cPageLockedMemory>(bytes);
    if (memory->Address()) {
        m_memory = std::move(memory);
        m_base = static_cast<uint8_t*>(m_memory->Address());
    }
    // The capacity is recomputed with the block size already set.
    ResetLocked(m_blockSize);
    return m_base != nullptr;
}

void cFIFOBuffer::Reset(uint32_t blockSize)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ResetLocked(blockSize);
}

void cFIFOBuffer::ResetLocked(uint32_t blockSize)
{
    // A block size of 0 becomes 1, which keeps the division below and the capacity arithmetic
    // defined.
    m_blockSize = std::max<uint32_t>(blockSize, 1);
    // Example: 1 MiB of memory with 4096-byte blocks gives 256 blocks. Bytes beyond the last whole
    // block are never used.
    const size_t blocks = m_memory ? m_memory->Size() / m_blockSize : 0;
    // The clamp matters only when block size 1 meets more than 4 GiB of memory.
    m_capacity = static_cast<uint32_t>(std::min<size_t>(blocks, UINT32_MAX));
    m_filled = 0;
    m_readIndex = 0;
    m_writeIndex = 0;
    m_dataReady.Reset();
    m_threshold.Reset();
    if (m_capacity > 0)
        m_spaceFree.Set();
    else
        m_spaceFree.Reset();
}

void cFIFOBuffer::SetThreshold(uint32_t blocks)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // 0 becomes 1, so the threshold event can never be set while the FIFO is empty.
    m_thresholdBlocks = std::max<uint32_t>(blocks, 1);
    UpdateThresholdLocked();
}

void cFIFOBuffer::UpdateThresholdLocked()
{
    if (m_filled >= m_thresholdBlocks)
        m_threshold.Set();
    else
        m_threshold.Reset();
}

uint32_t cFIFOBuffer::GetAppendPointer(void** p)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const uint32_t free = m_capacity - m_filled;
    if (free == 0 || !m_base) {
        *p = nullptr;
        return 0;
    }
    *p = m_base + size_t{m_writeIndex} * m_blockSize;
    // A run stops at the end of the memory. Example: capacity 8, write index 6, 2 filled gives 6
    // free, but min(6, 8-6) = 2 is returned. The next call starts again at block 0.
    return std::min(free, m_capacity - m_writeIndex);
}

void cFIFOBuffer::NotifyAppending()
{
    const char* fault = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The 64-bit sums keep the +1 from wrapping when a count is UINT32_MAX.
        if (uint64_t{m_writeIndex} + 1 > m_capacity)
            fault = kBeyondMemoryText;
        else if (uint64_t{m_filled} + 1 > m_capacity)
            fault = kOverrunText;
        else {
            m_writeIndex = m_writeIndex + 1 == m_capacity ? 0 : m_writeIndex + 1;
            // data-ready is set only on the empty-to-one transition, and threshold only when the
            // count reaches the threshold exactly. Each event is therefore touched once per rise.
            if (m_filled == 0)
                m_dataReady.Set();
            ++m_filled;
            if (m_filled == m_thresholdBlocks)
                m_threshold.Set();
            if (m_filled == m_capacity)
                m_spaceFree.Reset();
            // The pulse is sent under the lock, after all counts and events already show the new
            // block.
            m_change.Pulse();
        }
    }
    // Shown outside the lock: a modal box must not stall the consumer.
    if (fault)
        ql::messageBox(nullptr, fault, kAppendCaption, MB_OK | MB_ICONWARNING);
}

uint32_t cFIFOBuffer::GetReadPointer(void** p)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_filled == 0 || !m_base) {
        *p = nullptr;
        return 0;
    }
    *p = m_base + size_t{m_readIndex} * m_blockSize;
    // Same run limit as appending. Example: capacity 8, read index 7, 3 filled returns min(3, 1) =
    // 1.
    return std::min(m_filled, m_capacity - m_readIndex);
}

void cFIFOBuffer::NotifyRemoved(uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // A release on an empty FIFO is ignored. Returning here also keeps the modulo below from
    // dividing by a capacity of 0.
    if (m_filled == 0)
        return;
    // n is clamped to the filled count, so over-releasing cannot drive m_filled below 0.
    n = std::min(n, m_filled);
    if (n == 0)
        return;
    // Fullness is taken before the decrement, so space-free is set only on the full-to-not-full
    // transition.
    const bool wasFull = m_filled == m_capacity;
    // The read index wraps modulo the capacity. Example: capacity 8, read 6, n 3 gives (6+3)%8 =
    // 1.
    m_readIndex = static_cast<uint32_t>((uint64_t{m_readIndex} + n) % m_capacity);
    m_filled -= n;
    if (wasFull)
        m_spaceFree.Set();
    if (m_filled < m_thresholdBlocks)
        m_threshold.Reset();
    if (m_filled == 0)
        m_dataReady.Reset();
}

uint32_t cFIFOBuffer::BlockSize() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_blockSize;
}

uint32_t cFIFOBuffer::Capacity() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_capacity;
}

uint32_t cFIFOBuffer::Threshold() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_thresholdBlocks;
}

uint32_t cFIFOBuffer::FilledCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_filled;
}

bool cFIFOBuffer::IsMemoryLocked() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Answers false when no memory is held.
    return m_memory && m_memory->IsLocked();
}
