/*
 * Two delivery paths are implemented here, chosen once in the constructor through m_queued. When
 * m_queued is false, each call goes straight to the input pin on the caller's thread. When it is
 * true, Receive, EOS and NewSegment append Items under m_lock, and threadMain pops them in order
 * and delivers them. One mutex and one condition variable guard m_items, m_busy, m_flushing,
 * m_terminate and m_result, and every change is followed by notify_all so each waiter re-checks
 * its own predicate.
 */
#include "platform/media/outputqueue.h"

namespace ql::media {

COutputQueue::COutputQueue(IPin* inputPin, HRESULT* hr, bool autoDetect, bool queue, LONG listSize)
    : m_listSize(listSize > 0 ? size_t(listSize) : size_t(kDefaultListSize))
{
    HRESULT result = S_OK;
    if (!inputPin) {
        result = E_POINTER;
    } else {
        m_pin = inputPin;
        m_pin->AddRef();
        // The pin reference is kept even if this query fails, and the destructor releases it.
        // m_input stays null, so Receive answers VFW_E_NOT_CONNECTED.
        if (FAILED(inputPin->QueryInterface(IMemInputPin::iid, reinterpret_cast<void**>(&m_input)))) {
            m_input = nullptr;
            result = E_NOINTERFACE;
        }
    }
    // Without m_input, m_queued stays false, so no thread starts and notices go directly to m_pin.
    if (m_input) {
        m_queued = queue;
        // autoDetect overrides queue: only an S_OK from ReceiveCanBlock gets a thread, and any
        // other answer means direct delivery.
        if (autoDetect)
            m_queued = m_input->ReceiveCanBlock() == S_OK;
    }
    if (m_queued) {
        try {
            m_thread = std::thread([this] { threadMain(); });
        } catch (const std::system_error&) {
            m_queued = false; // deliver on the caller's thread instead
        }
    }
    if (hr)
        *hr = result;
}

COutputQueue::~COutputQueue()
{
    {
        std::lock_guard guard(m_lock);
        // Both are set under the lock so the worker's wait and a Receive blocked on a full queue
        // both wake and see them.
        m_terminate = true;
        dropQueued();
        m_changed.notify_all();
    }
    // The join comes before the interfaces are released, because an item in delivery still calls
    // through them.
    if (m_thread.joinable())
        m_thread.join();
    if (m_input)
        m_input->Release();
    if (m_pin)
        m_pin->Release();
}

// The caller holds m_lock. Notice items carry a null sample and are just removed.
void COutputQueue::dropQueued()
{
    for (Item& item : m_items)
        if (item.sample)
            item.sample->Release();
    m_items.clear();
}

HRESULT COutputQueue::LastResult() const
{
    std::lock_guard guard(m_lock);
    return m_result;
}

HRESULT COutputQueue::Receive(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    if (!m_input)
        return VFW_E_NOT_CONNECTED;
    if (!m_queued) {
        {
            // Only the checks take the lock. The downstream Receive runs unlocked, so a blocking
            // renderer does not hold m_lock against BeginFlush.
            std::lock_guard guard(m_lock);
            if (m_flushing)
                return S_FALSE;
            if (m_result != S_OK)
                return m_result;
        }
        HRESULT hr = m_input->Receive(sample);
        if (hr != S_OK) {
            std::lock_guard guard(m_lock);
            // Only the first failure is kept until the next flush.
            if (m_result == S_OK)
                m_result = hr;
        }
        return hr;
    }
    std::unique_lock guard(m_lock);
    // The limit counts notices as well as samples: with m_listSize 10 and ten items waiting, the
    // eleventh call waits until the worker pops one.
    m_changed.wait(guard, [&] { return m_items.size() < m_listSize || m_flushing || m_terminate; });
    if (m_flushing || m_terminate)
        return S_FALSE;
    if (m_result != S_OK)
        return m_result;
    // The reference is taken only after every check passes, so a rejected sample is never held.
    sample->AddRef();
    m_items.push_back(Item{Kind::Sample, sample});
    m_changed.notify_all();
    return S_OK;
}

void COutputQueue::EOS()
{
    if (!m_pin)
        return;
    if (!m_queued) {
        m_pin->EndOfStream();
        return;
    }
    std::lock_guard guard(m_lock);
    // Notices neither wait for room nor check the flushing flag.
    m_items.push_back(Item{Kind::EndOfStream});
    m_changed.notify_all();
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    if (!m_pin)
        return;
    if (!m_queued) {
        m_pin->NewSegment(start, stop, rate);
        return;
    }
    std::lock_guard guard(m_lock);
    m_items.push_back(Item{Kind::NewSegment, nullptr, start, stop, rate});
    m_changed.notify_all();
}

void COutputQueue::BeginFlush()
{
    if (!m_pin)
        return;
    {
        std::lock_guard guard(m_lock);
        m_flushing = true;
        // A Receive waiting for room wakes on this notify and returns S_FALSE.
        dropQueued();
        m_changed.notify_all();
    }
    // At once, so that a downstream filter blocked in Receive lets go.
    m_pin->BeginFlush();
}

void COutputQueue::EndFlush()
{
    if (!m_pin)
        return;
    {
        std::unique_lock guard(m_lock);
        // A sample in delivery when the flush began is finished first.
        m_changed.wait(guard, [&] { return !m_busy || m_terminate; });
        m_flushing = false;
        // Samples refused before the flush are delivered again afterwards.
        m_result = S_OK;
    }
    m_pin->EndFlush();
}

void COutputQueue::SendAnyway()
{
    if (!m_queued)
        return;
    std::unique_lock guard(m_lock);
    // An empty queue alone is not enough: m_busy covers the item the worker has already popped.
    // Termination also ends the wait.
    m_changed.wait(guard, [&] { return (m_items.empty() && !m_busy) || m_terminate; });
}

void COutputQueue::deliver(const Item& item)
{
    switch (item.kind) {
    case Kind::Sample: {
        HRESULT hr = m_input->Receive(item.sample);
        if (hr != S_OK) {
            std::lock_guard guard(m_lock);
            // A refusal while flushing is a result of the flush, not a stream failure, so it is
            // not recorded.
            if (m_result == S_OK && !m_flushing)
                m_result = hr;
        }
        break;
    }
    case Kind::EndOfStream:
        m_pin->EndOfStream();
        break;
    case Kind::NewSegment:
        m_pin->NewSegment(item.start, item.stop, item.rate);
        break;
    case Kind::EndFlush:
        break;
    }
}

void COutputQueue::threadMain()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        // Termination is checked before the items, so nothing is delivered once the destructor has
        // begun.
        m_changed.wait(guard, [&] { return !m_items.empty() || m_terminate; });
        if (m_terminate)
            return;
        Item item = m_items.front();
        m_items.pop_front();
        // Samples after a refusal are dropped until the next flush; notices still go on.
        const bool drop = item.kind == Kind::Sample && (m_result != S_OK || m_flushing);
        // m_busy marks the popped item as still in flight for EndFlush and SendAnyway. The notify
        // also wakes a producer waiting for room.
        m_busy = true;
        m_changed.notify_all();
        // The lock is released while delivering, so producers and flushes are not held up by a
        // blocking downstream call.
        guard.unlock();
        if (!drop)
            deliver(item);
        // The queue's reference is released for dropped samples too.
        if (item.sample)
            item.sample->Release();
        guard.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace ql::media
