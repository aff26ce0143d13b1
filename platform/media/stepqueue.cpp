#include "platform/media/stepqueue.h"

#include <algorithm>
#include <chrono>

#include "platform/media/spin.h"

namespace ql::media {

namespace {

// Pictures queued ahead of a step: what fits in this many bytes, at most kReadAheadMost. None of
// pictures larger than that: a seek would fault in one more of them for each.
constexpr LONG kReadAheadBytes = 16 << 20;
constexpr LONG kReadAheadMost = 16;
// A feeder that finds the queue empty watches for the sender's next sample this long.
constexpr auto kFeedSpin = std::chrono::microseconds(100);

} // namespace

void StepQueue::begin(size_t limit)
{
    std::lock_guard guard(m_lock);
    m_active = true;
    m_limit = std::max<size_t>(limit, 1);
}

void StepQueue::end()
{
    std::deque<ComPtr<IMediaSample>> dropped; // released outside the lock
    std::lock_guard guard(m_lock);
    dropped.swap(m_items);
    m_count.store(0, std::memory_order_release);
    m_active = false;
    ++m_epoch;
    m_changed.notify_all();
}

bool StepQueue::push(IMediaSample* sample, HRESULT* result)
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
    m_items.emplace_back(sample);
    m_count.store(m_items.size(), std::memory_order_release);
    if (m_feederWaiting)
        m_changed.notify_all();
    *result = S_OK;
    return true;
}

bool StepQueue::pushEndOfStream()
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

HRESULT StepQueue::pop(DWORD ms, ComPtr<IMediaSample>* sample)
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
    *sample = std::move(m_items.front());
    m_items.pop_front();
    m_count.store(m_items.size(), std::memory_order_release);
    // The sender refills in a burst: one wake-up for half a queue.
    if (m_senderWaiting && m_items.size() <= m_limit / 2)
        m_changed.notify_all();
    return S_OK;
}

LONG readAheadBuffers(const CMediaType& type)
{
    // A picture's size from its header: sources do not all set the sample size.
    uint64_t bytes = type.lSampleSize;
    if (const VIDEOINFOHEADER* v = videoInfo(type)) {
        const BITMAPINFOHEADER& h = v->bmiHeader;
        const uint64_t rows = uint64_t(h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight));
        const uint64_t rowBytes = (uint64_t(h.biWidth > 0 ? h.biWidth : 0) * h.biBitCount + 31) / 32 * 4;
        bytes = std::max<uint64_t>({bytes, h.biSizeImage, rows * rowBytes});
    }
    if (bytes == 0)
        return kBuffersBesidesQueue;
    return kBuffersBesidesQueue + LONG(std::min<uint64_t>(uint64_t(kReadAheadBytes) / bytes, kReadAheadMost));
}

} // namespace ql::media
