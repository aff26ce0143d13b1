#pragma once
// An output pin that delivers through an output queue of its own while its filter is active
// and has another connected output (a pin alone delivers on the producer's thread),
// for filters that feed several output pins from one thread (the splitters, the ".qlvideo"
// source): a renderer holding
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

namespace ql::media {

class QLP_API QueuedOutputPin : public CBaseOutputPin {
public:
    using CBaseOutputPin::CBaseOutputPin;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Deliver(IMediaSample* sample) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    std::shared_ptr<COutputQueue> queue() const;

    mutable std::mutex m_queueLock;
    std::shared_ptr<COutputQueue> m_queue; // while active
};

} // namespace ql::media
