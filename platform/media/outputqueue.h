#pragma once
// An output queue: samples and stream notices for one connected input pin, delivered in order
// by a thread of its own, so that the producer need not wait for downstream work.
//
// A filter that feeds several output pins from one thread (a splitter) needs one queue per pin:
// a renderer holds the first sample it gets in Paused until Run, so a single thread delivering
// straight to two renderers blocks in the first and the second never cues (StopWhenReady and
// GetState then wait for ever).
//
// Owner: the output pin that creates it on activation and deletes it on deactivation (after
// its producer stopped). Producer: one streaming thread calls Receive, EOS, NewSegment;
// BeginFlush/EndFlush may come from the seeking thread.
//
// Receive takes its own reference on the sample (the caller releases its own) and blocks while
// listSize samples wait; with auto mode and an input pin whose ReceiveCanBlock is S_FALSE, or
// with queue false, everything is delivered at once on the caller's thread. BeginFlush drops
// what waits, passes BeginFlush on at once and rejects samples until EndFlush, which is passed
// on after everything before it was delivered. After a failed Receive downstream, samples are
// dropped until the next flush; the failure is answered to the producer by the next Receive.
// The destructor drops what waits and ends the thread.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/media/interfaces.h"

namespace ql::media {

class QLP_API COutputQueue {
public:
    static constexpr LONG kDefaultListSize = 10;

    // hr: S_OK, or E_POINTER / E_NOINTERFACE when inputPin is not an IMemInputPin (the queue
    // then answers VFW_E_NOT_CONNECTED to everything).
    COutputQueue(IPin* inputPin, HRESULT* hr, bool autoDetect = true, bool queue = true,
                 LONG listSize = kDefaultListSize);
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    HRESULT Receive(IMediaSample* sample);
    void EOS();
    void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    void BeginFlush();
    void EndFlush();
    // Blocks until everything queued so far was delivered.
    void SendAnyway();
    bool IsQueued() const { return m_queued; }
    // The first failure downstream since the last flush, else S_OK.
    HRESULT LastResult() const;

private:
    enum class Kind { Sample, EndOfStream, NewSegment, EndFlush };
    struct Item {
        Kind kind;
        IMediaSample* sample = nullptr; // one reference
        REFERENCE_TIME start = 0, stop = 0;
        double rate = 1.0;
    };
    void threadMain();
    void deliver(const Item& item);
    void dropQueued();

    IPin* m_pin = nullptr;           // one reference
    IMemInputPin* m_input = nullptr; // one reference
    bool m_queued = false;
    size_t m_listSize;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    bool m_busy = false;     // the thread is delivering an item
    bool m_flushing = false;
    bool m_terminate = false;
    HRESULT m_result = S_OK;
    std::thread m_thread;
};

} // namespace ql::media
