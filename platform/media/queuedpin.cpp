#include "platform/media/queuedpin.h"

#include "platform/media/basefilter.h"

namespace ql::media {

namespace {

// No other connected output of the filter shares the producer's thread.
bool onlyConnectedOutput(CBaseFilter* filter, const CBasePin* pin)
{
    for (int i = 0, n = filter->GetPinCount(); i < n; ++i) {
        CBasePin* other = filter->GetPin(i);
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (other && other != pin && SUCCEEDED(other->QueryDirection(&direction)) && direction == PINDIR_OUTPUT &&
            other->IsConnected())
            return false;
    }
    return true;
}

} // namespace

HRESULT QueuedOutputPin::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    // Alone, the pin holds back no other: delivering on the producer's thread saves a hand-off
    // between threads for every sample (and a thread for every start).
    const bool queued = !onlyConnectedOutput(m_pFilter, this);
    HRESULT made = S_OK;
    std::shared_ptr<COutputQueue> queue;
    try {
        queue = std::make_shared<COutputQueue>(m_Connected.get(), &made, queued, queued);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(made))
        return made;
    std::lock_guard guard(m_queueLock);
    m_queue = std::move(queue);
    return S_OK;
}

HRESULT QueuedOutputPin::Inactive()
{
    const HRESULT hr = CBaseOutputPin::Inactive();
    std::shared_ptr<COutputQueue> queue;
    {
        std::lock_guard guard(m_queueLock);
        queue.swap(m_queue);
    }
    queue.reset(); // drops what waits and ends the thread, unless a producer still holds it
    return hr;
}

std::shared_ptr<COutputQueue> QueuedOutputPin::queue() const
{
    std::lock_guard guard(m_queueLock);
    return m_queue;
}

HRESULT QueuedOutputPin::Deliver(IMediaSample* sample)
{
    if (auto q = queue())
        return q->Receive(sample);
    return CBaseOutputPin::Deliver(sample);
}

HRESULT QueuedOutputPin::DeliverEndOfStream()
{
    if (auto q = queue()) {
        q->EOS();
        return S_OK;
    }
    return CBaseOutputPin::DeliverEndOfStream();
}

HRESULT QueuedOutputPin::DeliverBeginFlush()
{
    if (auto q = queue()) {
        q->BeginFlush();
        return S_OK;
    }
    return CBaseOutputPin::DeliverBeginFlush();
}

HRESULT QueuedOutputPin::DeliverEndFlush()
{
    if (auto q = queue()) {
        q->EndFlush();
        return S_OK;
    }
    return CBaseOutputPin::DeliverEndFlush();
}

HRESULT QueuedOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    if (auto q = queue()) {
        q->NewSegment(start, stop, rate);
        return S_OK;
    }
    return CBaseOutputPin::DeliverNewSegment(start, stop, rate);
}

} // namespace ql::media
