#pragma once
// A FIFO of equal blocks in memory kept in RAM, between one producer thread that fills blocks and
// one consumer thread that drains them (the ".qlvideo" writer). The FIFO's lock guards its counts
// and indices only: a block's bytes belong to the producer between GetAppendPointer and
// NotifyAppending, and to the consumer between GetReadPointer and NotifyRemoved.
//
// Events, for the users' waits (all may be waited on from any thread):
//   data-ready  set while at least one block is filled;
//   space-free  set while at least one block is free;
//   threshold   set while the filled count is at least the threshold;
//   change      pulsed after every append.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "avitools/export.h"
#include "common/events.h"

// Page-aligned memory, allocated once at construction and released by the destructor. The pages
// are locked into RAM where the system allows it (mlock); where it does not (an ordinary user's
// RLIMIT_MEMLOCK is a few MiB) they are touched once so that no write waits for a page fault, and
// the memory is used unlocked.
class QLAVITOOLS_API cPageLockedMemory {
public:
    explicit cPageLockedMemory(size_t bytes);
    ~cPageLockedMemory();
    cPageLockedMemory(const cPageLockedMemory&) = delete;
    cPageLockedMemory& operator=(const cPageLockedMemory&) = delete;

    // Null and 0 when the memory could not be had.
    void* Address() const { return m_address; }
    size_t Size() const { return m_size; }
    bool IsLocked() const { return m_locked; }

private:
    void* m_address = nullptr;
    size_t m_size = 0;
    bool m_locked = false;
};

class QLAVITOOLS_API cFIFOBuffer {
public:
    cFIFOBuffer();
    ~cFIFOBuffer();
    cFIFOBuffer(const cFIFOBuffer&) = delete;
    cFIFOBuffer& operator=(const cFIFOBuffer&) = delete;

    // Releases the old memory and takes `bytes` of new memory; false when it cannot be had (the
    // FIFO then has no memory and a capacity of 0). Resets the FIFO with the current block size.
    bool AllocateMemory(size_t bytes);
    // Block size := blockSize (> 0), capacity := memory / blockSize, counts and indices 0,
    // data-ready and threshold cleared, space-free set (when the capacity is not 0).
    void Reset(uint32_t blockSize);
    // Threshold in blocks (at least 1); the threshold event follows the filled count at once.
    void SetThreshold(uint32_t blocks);

    // Contiguous free blocks at the write index and their address; 0 and null when full.
    uint32_t GetAppendPointer(void** p);
    // Commits one block. Committing beyond the capacity is a programming error of the producer:
    // it is reported with a warning box (caption "cFIFOBuffer::NotifyAppending()") and nothing
    // changes.
    void NotifyAppending();
    // Contiguous filled blocks at the read index and their address; 0 and null when empty.
    uint32_t GetReadPointer(void** p);
    // Releases up to n blocks at the read index.
    void NotifyRemoved(uint32_t n);

    uint32_t BlockSize() const;
    uint32_t Capacity() const;
    uint32_t Threshold() const;
    uint32_t FilledCount() const;
    bool IsMemoryLocked() const;

    const cBistateSignal& DataReady() const { return m_dataReady; }
    const cBistateSignal& SpaceFree() const { return m_spaceFree; }
    const cBistateSignal& ThresholdReached() const { return m_threshold; }
    const cPulseSignal& Change() const { return m_change; }

private:
    void ResetLocked(uint32_t blockSize);
    void UpdateThresholdLocked();

    cBistateEvent m_dataReady;
    cBistateEvent m_spaceFree;
    cBistateEvent m_threshold;
    cPulseEvent m_change;
    mutable std::mutex m_lock;
    std::unique_ptr<cPageLockedMemory> m_memory;
    uint8_t* m_base = nullptr;
    uint32_t m_blockSize = 1;
    uint32_t m_capacity = 0;
    uint32_t m_thresholdBlocks = 1;
    uint32_t m_filled = 0;
    uint32_t m_readIndex = 0;
    uint32_t m_writeIndex = 0;
};
