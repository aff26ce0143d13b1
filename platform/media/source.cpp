/*
 * Implements the source filter's pin list and each output pin's streaming thread. CSource keeps
 * raw pointers to its CSourceStream pins under m_cStateLock. Pins add themselves when constructed
 * and remove themselves when destroyed, so the filter's destructor deletes from the back until the
 * list is empty. A pin talks to its thread through one command slot: CallWorker writes m_command
 * and blocks until Reply clears it. The thread blocks in GetRequest, or polls CheckRequest inside
 * the buffer loop. Init must be the thread's first command; Active sends Init then Pause, and
 * Inactive sends Stop then Exit, then joins.
 */
#include "platform/media/source.h"

#include <algorithm>

#include "platform/kernel/clock.h"

namespace ql::media {

CSource::CSource(const OLECHAR* name, IUnknown* outer, REFCLSID clsid, HRESULT*, ModuleState& module)
    : CBaseFilter(name, outer, &m_cStateLock, clsid, module)
{
}

CSource::~CSource()
{
    // Each pin's destructor removes itself from the list.
    while (!m_paStreams.empty())
        delete m_paStreams.back();
}

int CSource::GetPinCount()
{
    CAutoLock lock(&m_cStateLock);
    return int(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n)
{
    CAutoLock lock(&m_cStateLock);
    // An index outside 0..size-1 yields null; with two pins, GetPin(2) and GetPin(-1) both return
    // nullptr.
    if (n < 0 || size_t(n) >= m_paStreams.size())
        return nullptr;
    return m_paStreams[size_t(n)];
}

HRESULT CSource::AddPin(CSourceStream* pin)
{
    CAutoLock lock(&m_cStateLock);
    // An allocation failure in push_back becomes E_OUTOFMEMORY, so no exception leaves the method,
    // and the pin version is bumped only after a successful insert.
    try {
        m_paStreams.push_back(pin);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin)
{
    CAutoLock lock(&m_cStateLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
    // A pin not in the list answers S_FALSE and leaves the pin version unchanged.
    if (it == m_paStreams.end())
        return S_FALSE;
    m_paStreams.erase(it);
    IncrementPinVersion();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------

CSourceStream::CSourceStream(const OLECHAR*, HRESULT* hr, CSource* filter, const OLECHAR* pinName)
    : CBaseOutputPin(pinName, filter, filter->pStateLock(), hr), m_pFilter(filter)
{
    // The pin is constructed even when AddPin fails; the failure reaches the caller only through
    // hr, and only when hr is non-null.
    HRESULT added = filter->AddPin(this);
    if (hr && FAILED(added))
        *hr = added;
}

CSourceStream::~CSourceStream()
{
    // A thread still alive here is told to exit and joined before the pin leaves the filter's
    // list.
    if (m_thread.joinable()) {
        CallWorker(CMD_EXIT);
        m_thread.join();
    }
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(type);
}

HRESULT CSourceStream::GetMediaType(CMediaType*) { return E_UNEXPECTED; }

HRESULT CSourceStream::CheckMediaType(const CMediaType* type)
{
    CMediaType mine;
    // When the pin cannot produce its type, every proposed type is refused.
    if (FAILED(GetMediaType(0, &mine)))
        return E_INVALIDARG;
    return mine == *type ? S_OK : E_INVALIDARG;
}

HRESULT CSourceStream::Active()
{
    CAutoLock lock(m_pLock);
    if (m_pFilter->IsActive())
        return S_FALSE;
    // An unconnected pin succeeds without a thread, so Inactive and the destructor find nothing to
    // join.
    if (!IsConnected())
        return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    try {
        m_thread = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    // Init must come first, because ThreadProc refuses anything else. A failing OnThreadCreate is
    // answered and the thread returns, so this join does not wait on a live loop.
    hr = Init();
    if (FAILED(hr)) {
        m_thread.join();
        return hr;
    }
    // Pause starts the buffer loop. A later Run is only answered with S_OK from inside that loop.
    return Pause();
}

HRESULT CSourceStream::Inactive()
{
    CAutoLock lock(m_pLock);
    if (!IsConnected())
        return S_OK;
    // Decommit first: a thread waiting for a buffer wakes up and sees the command.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread.joinable()) {
        // Stop ends the buffer loop and is answered by ThreadProc. Exit then runs OnThreadDestroy
        // and returns from the thread, which join waits for.
        Stop();
        Exit();
        m_thread.join();
    }
    return hr;
}

HRESULT CSourceStream::CallWorker(Command command)
{
    // With no thread, nothing would ever answer, so the call fails instead of waiting forever.
    if (!m_thread.joinable())
        return E_FAIL;
    // m_callLock lets one caller at a time use the slot, so a second command cannot overwrite the
    // first before it is answered. m_cmdLock guards the slot and is released during the wait.
    std::lock_guard call(m_callLock);
    std::unique_lock guard(m_cmdLock);
    m_command = command;
    m_replied = false;
    m_cmdChanged.notify_all();
    m_cmdChanged.wait(guard, [&] { return m_replied; });
    return m_reply;
}

HRESULT CSourceStream::Init() { return CallWorker(CMD_INIT); }
HRESULT CSourceStream::Exit() { return CallWorker(CMD_EXIT); }
HRESULT CSourceStream::Run() { return CallWorker(CMD_RUN); }
HRESULT CSourceStream::Pause() { return CallWorker(CMD_PAUSE); }
HRESULT CSourceStream::Stop() { return CallWorker(CMD_STOP); }

CSourceStream::Command CSourceStream::GetRequest()
{
    std::unique_lock guard(m_cmdLock);
    // The command is read but not taken: it stays in m_command until Reply clears it.
    m_cmdChanged.wait(guard, [&] { return m_command != CMD_NONE; });
    return m_command;
}

bool CSourceStream::CheckRequest(Command* command)
{
    std::lock_guard guard(m_cmdLock);
    if (m_command == CMD_NONE)
        return false;
    if (command)
        *command = m_command;
    return true;
}

void CSourceStream::Reply(HRESULT hr)
{
    std::lock_guard guard(m_cmdLock);
    m_command = CMD_NONE;
    m_reply = hr;
    m_replied = true;
    m_cmdChanged.notify_all();
}

void CSourceStream::ThreadProc()
{
    // The first command is Init.
    if (GetRequest() != CMD_INIT) {
        Reply(E_UNEXPECTED);
        return;
    }
    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        // OnThreadDestroy runs even after a failed OnThreadCreate.
        OnThreadDestroy();
        Reply(hr);
        return;
    }
    Reply(S_OK);
    for (;;) {
        const Command command = GetRequest();
        switch (command) {
        case CMD_EXIT:
            OnThreadDestroy();
            Reply(S_OK);
            return;
        case CMD_RUN:
        // Run and Pause are answered before streaming starts, so the caller returns while the
        // thread delivers.
        case CMD_PAUSE:
            Reply(S_OK);
            DoBufferProcessingLoop();
            break;
        case CMD_STOP:
            Reply(S_OK);
            break;
        // Only a repeated Init reaches this case, because GetRequest never returns CMD_NONE.
        default:
            Reply(E_NOTIMPL);
            break;
        }
    }
}

HRESULT CSourceStream::DoBufferProcessingLoop()
{
    OnThreadStartPlay();
    Command command = CMD_NONE;
    do {
        while (!CheckRequest(&command)) {
            IMediaSample* sample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // Decommitted: a stop command is on its way.
                sleepMs(1);
                continue;
            }
            hr = FillBuffer(sample);
            if (hr == S_OK) {
                hr = Deliver(sample);
                sample->Release();
                if (hr != S_OK)
                    return S_OK; // downstream wants no more until the next command
            } else if (hr == S_FALSE) {
                sample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                sample->Release();
                // The error first, so that it and not the completion ends a wait for the graph.
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                DeliverEndOfStream();
                return hr;
            }
        }
        // Run and pause change nothing for the loop; anything else ends it.
        if (command == CMD_RUN || command == CMD_PAUSE)
            Reply(S_OK);
        else if (command != CMD_STOP && command != CMD_EXIT)
            Reply(E_UNEXPECTED);
    } while (command != CMD_STOP && command != CMD_EXIT);
    // Stop and Exit leave the loop unanswered and stay in the slot. For Stop during streaming,
    // CheckRequest sees CMD_STOP, this returns S_FALSE, ThreadProc's GetRequest returns CMD_STOP
    // again, and Reply(S_OK) follows.
    return S_FALSE;
}

} // namespace ql::media
