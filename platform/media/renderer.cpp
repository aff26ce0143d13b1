/*
 * Forwards each streaming call from the input pin to the renderer after the base pin's checks, and
 * coordinates those calls with Stop, Pause, Run and stepping through one lock, one condition
 * variable and counters. A Receive in Paused cues its sample and waits until Stop, Run, StepCue or
 * a flush bumps m_wakeCount; in Running it waits on the clock for the sample's start time, then
 * renders outside the lock. m_signals counts every notice, so GetState and Receive can spin
 * briefly before sleeping. The position reached is recorded after rendering, tagged with an era,
 * so a stop, flush or new segment in between discards it.
 */
#include "platform/media/renderer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/media/spin.h"

namespace ql::media {

namespace {

// Stepping hands one sample at a time between the caller and the streaming thread.
constexpr auto kSpin = std::chrono::microseconds(100);

// Null-tolerant; callers use it only after they have dropped the renderer lock.
void releaseSample(IMediaSample* sample)
{
    if (sample)
        sample->Release();
}

} // namespace

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* hr, const OLECHAR* name)
    : CBaseInputPin(name, renderer, &renderer->m_InterfaceLock, hr), m_pRenderer(renderer)
{
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* type)
{
    HRESULT hr = m_pRenderer->CheckMediaType(type);
    // S_FALSE is a success code, so it is turned into a refusal; every other result passes through
    // unchanged.
    return hr == S_FALSE ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* type)
{
    // The base pin stores the type first, so the renderer only hears of a type the pin took.
    HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_pRenderer->SetMediaType(type);
}

HRESULT CRendererInputPin::BreakConnect() { return CBaseInputPin::BreakConnect(); }

HRESULT CRendererInputPin::CompleteConnect(IPin* receivePin) { return CBaseInputPin::CompleteConnect(receivePin); }

HRESULT CRendererInputPin::Receive(IMediaSample* sample)
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Any result but S_OK from the base checks, S_FALSE included, returns before the renderer sees
    // the sample.
    if (hr != S_OK)
        return hr;
    return m_pRenderer->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream()
{
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    CBaseInputPin::EndOfStream();
    return m_pRenderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush()
{
    // The pin's flush state is set before the renderer releases a waiting Receive; EndFlush undoes
    // the two in reverse order.
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush()
{
    HRESULT hr = m_pRenderer->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

HRESULT CRendererInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    {
        std::lock_guard guard(m_pRenderer->m_RendererLock);
        // Under the lock, bumping the era keeps a render still in progress for the old segment
        // from recording a position computed with the new start and rate.
        m_pRenderer->forgetReached();
        m_pRenderer->m_segmentStart = start;
        m_pRenderer->m_segmentRate = rate;
    }
    CBasePin::NewSegment(start, stop, rate);
    return m_pRenderer->NewSegment(start, stop, rate);
}

HRESULT CRendererInputPin::Inactive() { return CBaseInputPin::Inactive(); }

// ---------------------------------------------------------------------------------------------

CBaseRenderer::CBaseRenderer(REFCLSID clsid, const OLECHAR* name, IUnknown* outer, HRESULT*, ModuleState& module)
    : CBaseFilter(name, outer, &m_InterfaceLock, clsid, module)
{
}

CBaseRenderer::~CBaseRenderer()
{
    // The reference taken by a non-blocking hold that no Stop, Run or flush released.
    if (m_heldSample)
        m_heldSample->Release();
    delete m_pInputPin;
}

void* CBaseRenderer::queryExtra(REFIID iid)
{
    if (iid == IAMFilterMiscFlags::iid)
        return static_cast<IAMFilterMiscFlags*>(this);
    if (iid == IRendererStep::iid)
        return static_cast<IRendererStep*>(this);
    if (iid == IRendererCue::iid)
        return static_cast<IRendererCue*>(this);
    if (iid == IRendererPosition::iid)
        return static_cast<IRendererPosition*>(this);
    return CBaseFilter::queryExtra(iid);
}

CBasePin* CBaseRenderer::GetPin(int n)
{
    // Made on first request; Pause and Run call GetPin(0) so the pin exists before streaming.
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, u"In");
    }
    return n == 0 ? m_pInputPin : nullptr;
}

void CBaseRenderer::signal()
{
    // The count rises before the notice, so a thread spinning on the old value sees the change
    // even before it sleeps on the condition variable.
    m_signals.fetch_add(1, std::memory_order_release);
    m_stateChanged.notify_all();
}

HRESULT CBaseRenderer::StepCue()
{
    std::lock_guard guard(m_RendererLock);
    // Only while a Receive holds its cue in Paused. Clearing m_cued makes GetState answer
    // intermediate until the next sample is cued; the bumped wake count lets the holding Receive
    // return S_OK, since the state is still Paused.
    if (m_State != State_Paused || m_flushing || !m_holding)
        return VFW_E_WRONG_STATE;
    m_cued = false;
    ++m_wakeCount;
    signal();
    return S_OK;
}

HRESULT CBaseRenderer::HoldWithoutBlocking()
{
    std::lock_guard guard(m_RendererLock);
    if (m_State != State_Paused || m_flushing || !m_holding)
        return VFW_E_WRONG_STATE;
    // Takes effect at the next Receive in Paused, which keeps a reference instead of waiting.
    m_holdWithoutBlocking = true;
    return S_OK;
}

IMediaSample* CBaseRenderer::endHoldWithoutBlocking()
{
    IMediaSample* held = m_heldSample;
    // A blocking hold is cleared by the Receive that wakes; a non-blocking one has no waiter, so
    // it is cleared here.
    if (m_holdWithoutBlocking)
        m_holding = false;
    m_holdWithoutBlocking = false;
    m_heldSample = nullptr;
    return held;
}

bool CBaseRenderer::HoldsSample()
{
    std::lock_guard guard(m_RendererLock);
    return m_State == State_Paused && m_holding;
}

bool CBaseRenderer::CueCovers(LONGLONG frame)
{
    std::lock_guard guard(m_RendererLock);
    // A cue without media time stores [-1, -1), an empty range that covers no frame.
    return m_State == State_Paused && m_holding && m_cueFrames[0] <= frame && frame < m_cueFrames[1];
}

void CBaseRenderer::holdCue(IMediaSample* sample)
{
    m_cued = true;
    m_holding = true;
    if (sample->GetMediaTime(&m_cueFrames[0], &m_cueFrames[1]) != S_OK)
        m_cueFrames[0] = m_cueFrames[1] = -1;
    signal();
}

HRESULT CBaseRenderer::StreamReached(REFERENCE_TIME* reached)
{
    if (!reached)
        return E_POINTER;
    std::lock_guard guard(m_RendererLock);
    // End of stream is checked first, so S_FALSE wins even over a recorded position.
    if (m_eos)
        return S_FALSE;
    if (!m_hasReached)
        return VFW_E_WRONG_STATE;
    *reached = m_reached;
    return S_OK;
}

void CBaseRenderer::forgetReached()
{
    m_hasReached = false;
    ++m_reachedEra;
}

void CBaseRenderer::noteReached(IMediaSample* sample, uint64_t era)
{
    REFERENCE_TIME streamTime = 0, end = 0;
    if (FAILED(sample->GetTime(&streamTime, &end)))
        return;
    std::lock_guard guard(m_RendererLock);
    if (era != m_reachedEra)
        return; // stopped, flushed or restarted meanwhile
    const double rate = m_segmentRate;
    // Example: segment start 10,000,000, rate 2.0, stream time 5,000,000 gives 20,000,000; a rate
    // of exactly 1 or not above 0 adds the stream time unchanged.
    m_reached = m_segmentStart + (rate > 0 && rate != 1.0 ? REFERENCE_TIME(double(streamTime) * rate) : streamTime);
    m_hasReached = true;
}

bool CBaseRenderer::IsReady() const
{
    std::lock_guard guard(m_RendererLock);
    return m_cued || m_eos;
}

void CBaseRenderer::sendCompleteIfDue()
{
    // Once per stop or flush cycle and only while running; an end of stream in Paused waits for
    // Run to send it.
    if (m_eos && !m_completeSent && m_State == State_Running) {
        m_completeSent = true;
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    }
}

HRESULT CBaseRenderer::Stop()
{
    CAutoLock lock(&m_InterfaceLock);
    // Read before the base Stop changes m_State, so OnStopStreaming runs only when leaving Paused
    // or Running.
    const bool wasActive = m_State != State_Stopped;
    HRESULT hr = CBaseFilter::Stop();
    IMediaSample* held = nullptr;
    {
        std::lock_guard guard(m_RendererLock);
        m_cued = m_eos = m_completeSent = false;
        forgetReached();
        held = endHoldWithoutBlocking();
        // Releases a Receive held in Paused or waiting on the clock; seeing Stopped, it returns
        // S_OK without rendering.
        ++m_wakeCount;
        signal();
    }
    releaseSample(held);
    if (wasActive)
        OnStopStreaming();
    return hr;
}

HRESULT CBaseRenderer::Pause()
{
    CAutoLock lock(&m_InterfaceLock);
    GetPin(0);
    const FILTER_STATE before = m_State;
    if (before == State_Stopped) {
        // Runs before the renderer lock is taken; on failure the state is left as it was.
        HRESULT hr = OnStartStreaming();
        if (FAILED(hr))
            return hr;
    }
    // State and cue change together: a sample arriving in between must count as the cue.
    std::lock_guard guard(m_RendererLock);
    HRESULT hr = CBaseFilter::Pause();
    if (before == State_Stopped) {
        m_cued = m_eos = m_completeSent = false;
        m_flushing = false;
        forgetReached();
    } else if (before == State_Running) {
        // No wake here: GetState reports intermediate until a new sample is held.
        m_cued = false; // the next sample is held again
    }
    signal();
    return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start)
{
    CAutoLock lock(&m_InterfaceLock);
    GetPin(0);
    if (m_State == State_Stopped) {
        // From Stopped, Run passes through Pause, so OnStartStreaming runs and the flags are
        // reset.
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = CBaseFilter::Run(start);
    IMediaSample* held = nullptr;
    {
        std::lock_guard guard(m_RendererLock);
        held = endHoldWithoutBlocking();
        // A held Receive wakes, sees Running and goes on to the clock wait and rendering.
        ++m_wakeCount;
        sendCompleteIfDue();
        signal();
    }
    releaseSample(held);
    return hr;
}

HRESULT CBaseRenderer::GetState(DWORD ms, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    std::unique_lock guard(m_RendererLock);
    auto ready = [&] {
        // An absent or unconnected pin never gets a sample, so it counts as ready.
        return m_State != State_Paused || m_cued || m_eos || !m_pInputPin || !m_pInputPin->IsConnected();
    };
    // A short spin without the lock catches a cue that arrives at once, before sleeping on the
    // condition variable.
    if (!ready() && ms > 0) {
        const uint64_t seen = m_signals.load(std::memory_order_acquire);
        guard.unlock();
        spinWhileEqual(m_signals, seen, kSpin);
        guard.lock();
    }
    if (!ready()) {
        // 0xFFFFFFFF waits without limit; any other value bounds the wait in milliseconds.
        if (ms == 0xFFFFFFFFu)
            m_stateChanged.wait(guard, ready);
        else
            m_stateChanged.wait_for(guard, std::chrono::milliseconds(ms), ready);
    }
    *state = m_State;
    // The state is reported either way; a timeout only changes the code.
    return ready() ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample)
{
    std::unique_lock guard(m_RendererLock);
    if (m_flushing)
        return S_FALSE;
    if (m_State == State_Stopped)
        return VFW_E_WRONG_STATE;
    if (m_State == State_Paused && m_holdWithoutBlocking) {
        // The new cue replaces any earlier one, whose reference is dropped after unlocking; the
        // sender goes on at once.
        OnReceiveFirstSample(sample);
        sample->AddRef();
        IMediaSample* earlier = std::exchange(m_heldSample, sample);
        holdCue(sample);
        guard.unlock();
        releaseSample(earlier);
        return S_OK;
    }
    if (m_State == State_Paused) {
        OnReceiveFirstSample(sample);
        holdCue(sample);
        // Captured under the lock, so a Stop, Run or flush between unlocking and waiting is not
        // missed.
        const uint64_t wake = m_wakeCount;
        const uint64_t seen = m_signals.load(std::memory_order_acquire);
        guard.unlock();
        spinWhileEqual(m_signals, seen, kSpin);
        guard.lock();
        m_stateChanged.wait(guard, [&] { return m_wakeCount != wake; });
        m_holding = false;
        // Dropped by a flush: S_FALSE, so an in-place filter upstream does not keep it as the
        // picture shown. Dropped by Stop: it was the paused picture.
        if (m_flushing)
            return S_FALSE;
        if (m_State != State_Running)
            return S_OK;
    }
    if (m_pClock) {
        REFERENCE_TIME start = 0, end = 0;
        // Samples without a time are rendered at once.
        if (SUCCEEDED(sample->GetTime(&start, &end))) {
            const uint64_t wake = m_wakeCount;
            for (;;) {
                REFERENCE_TIME now = 0;
                if (FAILED(m_pClock->GetTime(&now)) || now >= m_tStart + start)
                    break;
                // Times are in 100 ns units, so /10 gives microseconds, capped at 10 ms per slice:
                // a sample 25 ms early (250,000 units) waits 10, 10, then 5 ms.
                const auto wait = std::chrono::microseconds(std::min<REFERENCE_TIME>((m_tStart + start - now) / 10, 10000));
                if (m_stateChanged.wait_for(guard, wait, [&] { return m_wakeCount != wake; }))
                    return S_OK; // stopped, paused or flushed while waiting
            }
        }
    }
    m_cued = true;
    // Taken under the lock, so a forget between here and noteReached discards this render's
    // position.
    const uint64_t era = m_reachedEra;
    guard.unlock();
    const HRESULT hr = DoRenderSample(sample);
    if (SUCCEEDED(hr))
        noteReached(sample, era);
    return hr;
}

HRESULT CBaseRenderer::EndOfStream()
{
    std::lock_guard guard(m_RendererLock);
    // End of stream is ignored while flushing or stopped.
    if (m_flushing || m_State == State_Stopped)
        return S_OK;
    m_eos = true;
    sendCompleteIfDue();
    signal();
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush()
{
    IMediaSample* held = nullptr;
    {
        std::lock_guard guard(m_RendererLock);
        m_flushing = true;
        m_cued = m_eos = m_completeSent = false;
        forgetReached();
        // A Receive released by this flush sees m_flushing and returns S_FALSE.
        held = endHoldWithoutBlocking();
        ++m_wakeCount;
        signal();
    }
    releaseSample(held);
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush()
{
    std::lock_guard guard(m_RendererLock);
    // No wake here: BeginFlush already released any waiter; this only lets samples in again.
    m_flushing = false;
    signal();
    return S_OK;
}

} // namespace ql::media
