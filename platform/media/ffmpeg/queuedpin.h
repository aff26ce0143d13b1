#pragma once
// An output pin that delivers through an output queue of its own while its filter is active,
// for filters that feed several output pins from one thread (the splitters): a renderer holding
// its first sample in Paused then blocks only that pin's queue thread, never the other pins.
//
// The queue is made at Active (after the allocator is committed) and ended at Inactive (after
// the allocator is decommitted, which releases a producer waiting for a buffer). A producer
// still delivering meanwhile keeps the queue alive until its call returns; outside that window
// the Deliver* calls go straight to the connected pin, as in the base class. Receive failures
// downstream come back on the next Deliver (see outputqueue.h).
#include <memory>
#include <mutex>

#include "platform/media/outputqueue.h"
#include "platform/media/pins.h"

namespace ql::media::ff {

class QueuedOutputPin : public CBaseOutputPin {
public:
    using CBaseOutputPin::CBaseOutputPin;

    HRESULT Active() override
    {
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr))
            return hr;
        HRESULT made = S_OK;
        std::shared_ptr<COutputQueue> queue;
        try {
            queue = std::make_shared<COutputQueue>(m_Connected.get(), &made);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(made))
            return made;
        std::lock_guard guard(m_queueLock);
        m_queue = std::move(queue);
        return S_OK;
    }

    HRESULT Inactive() override
    {
        const HRESULT hr = CBaseOutputPin::Inactive();
        std::shared_ptr<COutputQueue> queue;
        {
            std::lock_guard guard(m_queueLock);
            queue.swap(m_queue);
        }
        queue.reset();  // drops what waits and ends the thread, unless a producer still holds it
        return hr;
    }

    HRESULT Deliver(IMediaSample* sample) override
    {
        if (auto q = queue())
            return q->Receive(sample);
        return CBaseOutputPin::Deliver(sample);
    }
    HRESULT DeliverEndOfStream() override
    {
        if (auto q = queue()) {
            q->EOS();
            return S_OK;
        }
        return CBaseOutputPin::DeliverEndOfStream();
    }
    HRESULT DeliverBeginFlush() override
    {
        if (auto q = queue()) {
            q->BeginFlush();
            return S_OK;
        }
        return CBaseOutputPin::DeliverBeginFlush();
    }
    HRESULT DeliverEndFlush() override
    {
        if (auto q = queue()) {
            q->EndFlush();
            return S_OK;
        }
        return CBaseOutputPin::DeliverEndFlush();
    }
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        if (auto q = queue()) {
            q->NewSegment(start, stop, rate);
            return S_OK;
        }
        return CBaseOutputPin::DeliverNewSegment(start, stop, rate);
    }

private:
    std::shared_ptr<COutputQueue> queue() const
    {
        std::lock_guard guard(m_queueLock);
        return m_queue;
    }

    mutable std::mutex m_queueLock;
    std::shared_ptr<COutputQueue> m_queue;  // while active
};

}  // namespace ql::media::ff
