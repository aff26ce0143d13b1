#pragma once
// A transform filter that can feed a stepping renderer (IStepFeeder) from a queue of Items. The
// queue ends with every stop and flush before the base waits for a sample in passage: a sender
// waiting for room in the queue holds the receive lock.
#include "platform/media/stepqueue.h"
#include "platform/media/transform.h"

namespace ql::media {

template <class Item>
class CTransformFeeder : public CTransformFilter, public IStepFeeder {
public:
    using CTransformFilter::CTransformFilter;
    QL_MEDIA_FORWARD_IUNKNOWN(CTransformFilter)

    HRESULT Stop() override
    {
        m_ahead.end();
        return CTransformFilter::Stop();
    }

    HRESULT BeginFlush() override
    {
        m_ahead.end();
        return CTransformFilter::BeginFlush();
    }

protected:
    void* queryExtra(REFIID iid) override
    {
        if (iid == IStepFeeder::iid)
            return static_cast<IStepFeeder*>(this);
        return CTransformFilter::queryExtra(iid);
    }

    StepQueueOf<Item> m_ahead; // reading ahead
};

} // namespace ql::media
