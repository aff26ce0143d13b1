#pragma once
// The queue of a filter that feeds a stepping renderer (IStepFeeder): its streaming thread (the
// sender) queues what arrives instead of passing it on and goes on reading; each step takes the
// oldest on the stepping thread (the feeder). The sender waits only when the queue is full and
// is woken once half of it is gone; the feeder watches briefly before it sleeps on an empty
// queue. Samples are held by reference, so the upstream allocator must have buffers to spare
// (readAheadBuffers).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/media/interfaces.h"
#include "platform/media/mediatype.h"

namespace ql::media {

class QLP_API StepQueue {
public:
    // Starts queueing, at most limit samples.
    void begin(size_t limit);
    // Stop and flushes: drops what waits, lets a waiting sender go and stops queueing.
    void end();

    // The sender: false when not queueing. True when taken (*result S_OK), or dropped by end()
    // while waiting for room (*result S_FALSE).
    bool push(IMediaSample* sample, HRESULT* result);
    // An end of stream queues behind the samples before it; false when not queueing.
    bool pushEndOfStream();

    // The feeder: S_OK with the oldest sample (null: the end of stream), VFW_S_STATE_INTERMEDIATE
    // when nothing came within ms, VFW_E_WRONG_STATE when not queueing.
    HRESULT pop(DWORD ms, ComPtr<IMediaSample>* sample);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<ComPtr<IMediaSample>> m_items; // null: an end of stream
    std::atomic<size_t> m_count{0};           // watched without the lock
    size_t m_limit = 0;
    bool m_active = false;
    bool m_feederWaiting = false;
    bool m_senderWaiting = false;
    uint64_t m_epoch = 0; // bumped by end()
};

// Buffers a feeder needs besides its queue: the one held downstream, the one the sender fills
// and one in passage.
constexpr LONG kBuffersBesidesQueue = 3;
// What a feeder asks upstream for: those and a queue of a few large pictures or more small ones
// (none of the largest).
QLP_API LONG readAheadBuffers(const CMediaType& type);

} // namespace ql::media
