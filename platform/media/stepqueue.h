#pragma once
// The queue of a filter that feeds a stepping renderer (IStepFeeder): its streaming thread (the
// sender) queues what arrives instead of passing it on and goes on reading; each step takes the
// oldest on the stepping thread (the feeder). The sender waits only when the queue is full and
// is woken once half of it is gone; the feeder watches briefly before it sleeps on an empty
// queue. Items hold their pictures by reference, so the memory they come from must have room for
// the queue besides what the stream needs (readAheadBuffers).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/media/interfaces.h"
#include "platform/media/mediatype.h"
#include "platform/media/spin.h"

namespace ql::media {

// Item: movable, and false when default-made: that stands for an end of stream.
template <class Item>
class StepQueueOf {
public:
    // Starts queueing, at most limit items.
    void begin(size_t limit)
    {
        std::lock_guard guard(m_lock);
        m_active = true;
        m_limit = std::max<size_t>(limit, 1);
    }

    // Whether it was queueing a moment ago: lets a sender skip preparing an item that push would
    // not take.
    bool queueing() const { return m_active.load(std::memory_order_relaxed); }

    // Stops and flushes: drops what waits, lets a waiting sender go and stops queueing.
    void end()
    {
        std::deque<Item> dropped; // released outside the lock
        std::lock_guard guard(m_lock);
        dropped.swap(m_items);
        m_count.store(0, std::memory_order_release);
        m_active = false;
        ++m_epoch;
        m_changed.notify_all();
    }

    // The sender: false when not queueing (item untouched). True when taken (*result S_OK), or
    // dropped by end() while waiting for room (*result S_FALSE).
    bool push(Item&& item, HRESULT* result)
    {
        std::unique_lock guard(m_lock);
        if (!m_active)
            return false;
        const uint64_t epoch = m_epoch;
        while (m_active && epoch == m_epoch && m_items.size() >= m_limit) {
            m_senderWaiting = true;
            m_changed.wait(guard);
        }
        m_senderWaiting = false;
        if (!m_active || epoch != m_epoch) {
            *result = S_FALSE;
            return true;
        }
        m_items.push_back(std::move(item));
        m_count.store(m_items.size(), std::memory_order_release);
        if (m_feederWaiting)
            m_changed.notify_all();
        *result = S_OK;
        return true;
    }

    // An end of stream queues behind the items before it; false when not queueing.
    bool pushEndOfStream()
    {
        std::lock_guard guard(m_lock);
        if (!m_active)
            return false;
        m_items.emplace_back();
        m_count.store(m_items.size(), std::memory_order_release);
        if (m_feederWaiting)
            m_changed.notify_all();
        return true;
    }

    // The feeder: S_OK with the oldest item (a default one: the end of stream),
    // VFW_S_STATE_INTERMEDIATE when nothing came within ms, VFW_E_WRONG_STATE when not queueing.
    HRESULT pop(DWORD ms, Item* item)
    {
        std::unique_lock guard(m_lock);
        if (!m_active)
            return VFW_E_WRONG_STATE;
        if (m_items.empty()) {
            guard.unlock();
            spinWhileEqual<size_t>(m_count, 0, kFeedSpin);
            guard.lock();
            m_feederWaiting = true;
            m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return !m_items.empty() || !m_active; });
            m_feederWaiting = false;
            if (!m_active)
                return VFW_E_WRONG_STATE;
            if (m_items.empty())
                return VFW_S_STATE_INTERMEDIATE;
        }
        *item = std::move(m_items.front());
        m_items.pop_front();
        m_count.store(m_items.size(), std::memory_order_release);
        // The sender refills in a burst: one wake-up for half a queue.
        if (m_senderWaiting && m_items.size() <= m_limit / 2)
            m_changed.notify_all();
        return S_OK;
    }

    // The feeder's step: the oldest item to pass (its S_OK: accepted), or the end of stream to
    // end. S_OK when passed and accepted, S_FALSE when the end went or the item was refused, else
    // what pop answered.
    template <class Pass, class End>
    HRESULT feed(DWORD ms, Pass&& pass, End&& endOfStream)
    {
        Item next;
        const HRESULT hr = pop(ms, &next);
        if (hr != S_OK)
            return hr;
        if (!next) {
            endOfStream();
            return S_FALSE;
        }
        return pass(next) == S_OK ? S_OK : S_FALSE;
    }

private:
    // A feeder that finds the queue empty watches for the sender's next item this long.
    static constexpr auto kFeedSpin = std::chrono::microseconds(100);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    std::atomic<size_t> m_count{0}; // watched without the lock
    size_t m_limit = 0;
    std::atomic<bool> m_active{false}; // changed under the lock; queueing() looks without it
    bool m_feederWaiting = false;
    bool m_senderWaiting = false;
    uint64_t m_epoch = 0; // bumped by end()
};

using StepQueue = StepQueueOf<ComPtr<IMediaSample>>;

// Buffers a feeder needs besides its queue: the one held downstream, the one the sender fills
// and one in passage.
constexpr LONG kBuffersBesidesQueue = 3;
// Pictures of this many bytes to queue ahead: a few large ones or more small ones, none of the
// largest.
QLP_API LONG readAheadPictures(uint64_t bytes);
// What a feeder asks upstream for: those besides its queue of such pictures.
QLP_API LONG readAheadBuffers(const CMediaType& type);

} // namespace ql::media
