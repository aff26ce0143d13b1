#pragma once
// Source filters whose output pins each run a streaming thread of their own.
//
// CSource owns its pins (CSourceStream objects register themselves on construction and are
// deleted by the filter). A CSourceStream's thread is created when the pin becomes active
// (Pause from Stopped) and ended when it becomes inactive: Inactive first decommits the
// allocator (which wakes a thread waiting for a buffer), then stops and joins the thread.
//
// The thread loop: OnThreadStartPlay, then per sample GetDeliveryBuffer, FillBuffer and Deliver
// until a command arrives. FillBuffer answers S_OK (deliver), S_FALSE (end of stream: deliver
// EndOfStream, wait for the next command) or a failure (EC_ERRORABORT with that HRESULT, then
// EndOfStream). A delivery that downstream refuses ends the loop until the next command.
//
// Restarting a stream (seeking) from another thread: DeliverBeginFlush(); Stop(); DeliverEndFlush();
// Run(). FillBuffer runs on the streaming thread and must not take the filter's state lock,
// which Inactive holds while it joins the thread; use a lock of the derived class.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/basefilter.h"

namespace ql::media {

class CSourceStream;

class QLP_API CSource : public CBaseFilter {
public:
    CSource(const OLECHAR* name, IUnknown* outer, REFCLSID clsid, HRESULT* hr,
            ModuleState& module = thisModule());
    ~CSource() override; // deletes the pins

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Called by CSourceStream's constructor and destructor.
    HRESULT AddPin(CSourceStream* pin);
    HRESULT RemovePin(CSourceStream* pin);

protected:
    CCritSec m_cStateLock;
    std::vector<CSourceStream*> m_paStreams;
};

class QLP_API CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(const OLECHAR* objectName, HRESULT* hr, CSource* filter, const OLECHAR* pinName);
    ~CSourceStream() override;

    // Creates the thread and starts the loop / ends it (see above).
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Commands to the streaming thread; each waits for the thread's answer.
    HRESULT Init();
    HRESULT Exit();
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    using CBasePin::Run;
    bool ThreadExists() const { return m_thread.joinable(); }

    // Position 0 asks the one-argument form; others VFW_S_NO_MORE_ITEMS.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // The only type by default: E_UNEXPECTED unless overridden (or the two-argument form is).
    virtual HRESULT GetMediaType(CMediaType* type);
    // Accepts exactly what GetMediaType(0) proposes (E_INVALIDARG otherwise).
    HRESULT CheckMediaType(const CMediaType* type) override;

protected:
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT DoBufferProcessingLoop();

    enum Command { CMD_NONE, CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
    // On the streaming thread: a pending command without taking it.
    bool CheckRequest(Command* command);

    CSource* m_pFilter;

private:
    HRESULT CallWorker(Command command);
    Command GetRequest();
    void Reply(HRESULT hr);
    void ThreadProc();

    std::thread m_thread;
    std::mutex m_cmdLock;
    std::condition_variable m_cmdChanged;
    Command m_command = CMD_NONE;
    bool m_replied = false;
    HRESULT m_reply = S_OK;
    std::mutex m_callLock; // one caller at a time
};

} // namespace ql::media
