/*
 * Carries out the filter's state changes, clock, pin lookup and graph membership on behalf of
 * derived filters, which supply the pins through GetPinCount and GetPin. Stop, Pause and Run hold
 * the filter lock while they walk the pins in index order, calling each connected pin, and store
 * the new state only after the walk. Run goes through Pause when the filter is stopped, so pins
 * are activated before they run. JoinFilterGraph sets the event sink that NotifyEvent uses.
 */
#include "platform/media/basefilter.h"

#include <algorithm>

namespace ql::media {

// A null name becomes the empty string, so Name() and QueryFilterInfo always have a string to
// copy.
CBaseFilter::CBaseFilter(const OLECHAR* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, ModuleState& module)
    : ComObject<IBaseFilter>(outer, module), m_pLock(lock), m_clsid(clsid), m_pName(name ? name : u"")
{
}

CBaseFilter::~CBaseFilter()
{
    if (m_pClock)
        m_pClock->Release();
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

HRESULT CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    // Only a filter that has left Stopped calls Inactive on its pins. Every connected pin is
    // deactivated even after one fails, and the first failure is the one returned; the state
    // becomes Stopped either way.
    if (m_State != State_Stopped) {
        const int n = GetPinCount();
        for (int i = 0; i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way out of Stopped. Pausing a running or paused filter calls
    // no pin and just stores Paused; a pin failure returns at once and leaves the state as it was.
    if (m_State == State_Stopped) {
        const int n = GetPinCount();
        for (int i = 0; i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start)
{
    CAutoLock lock(m_pLock);
    // The start time is stored even when the filter is already running, though no pin is told
    // about it then.
    m_tStart = start;
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        const int n = GetPinCount();
        for (int i = 0; i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(start);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock)
{
    CAutoLock lock(m_pLock);
    // The new clock is AddRef'd before the old one is released, so setting the clock that is
    // already held never drops its count to zero in between.
    if (clock)
        clock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** out) { return CreatePinEnumerator(this, out); }

HRESULT CBaseFilter::FindPin(const OLECHAR* id, IPin** pin)
{
    if (!id || !pin)
        return E_POINTER;
    *pin = nullptr;
    CAutoLock lock(m_pLock);
    const std::u16string wanted(id);
    const int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
        CBasePin* p = GetPin(i);
        // The match is an exact comparison of the whole name, and the first pin in index order
        // wins. The caller receives its own reference.
        if (p && wanted == p->Name()) {
            *pin = p;
            p->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info)
{
    if (!info)
        return E_POINTER;
    // The name is cut to MAX_FILTER_NAME - 1 characters so the terminator always fits in achName.
    const size_t n = std::min(m_pName.size(), size_t(MAX_FILTER_NAME - 1));
    std::copy_n(m_pName.data(), n, info->achName);
    info->achName[n] = 0;
    info->pGraph = m_pGraph;
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, const OLECHAR* name)
{
    CAutoLock lock(m_pLock);
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IMediaEventSink::iid, reinterpret_cast<void**>(&sink))) && sink) {
            // Part of the graph, which outlives our membership: no reference kept.
            m_pSink = sink;
            sink->Release();
        }
        // A null name keeps the name the filter already has.
        if (name)
            m_pName = name;
    }
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    IMediaEventSink* sink = m_pSink;
    if (!sink)
        return S_FALSE;
    // A completion event that names no filter is sent with this filter's IBaseFilter pointer as
    // its second parameter.
    if (code == EC_COMPLETE && param2 == 0)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

} // namespace ql::media
