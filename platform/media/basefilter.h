#pragma once
// The base filter: state, pins, graph membership and event notification.
//
// Stop/Pause/Run hold the filter lock and call Inactive/Active/Run on every connected pin:
// Pause from Stopped activates (commits allocators, starts threads), Run from Stopped pauses
// first, Stop deactivates. The state is atomic so streaming threads may read it without the
// lock. The filter keeps no reference on its graph; the graph owns the filter.
//
// The object counts in the module that constructs it (the default argument is evaluated there),
// so a module's DllCanUnloadNow sees its filters.
#include <atomic>
#include <string>

#include "platform/media/pins.h"

namespace ql::media {

class QLP_API CBaseFilter : public ComObject<IBaseFilter> {
public:
    // lock: the filter lock shared with the pins, owned by the derived class.
    CBaseFilter(const OLECHAR* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid,
                ModuleState& module = thisModule());
    ~CBaseFilter() override;

    // IPersist / IMediaFilter / IBaseFilter.
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD ms, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** out) override;
    HRESULT FindPin(const OLECHAR* id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, const OLECHAR* name) override;

    virtual int GetPinCount() = 0;
    // No reference added; null outside 0..count-1.
    virtual CBasePin* GetPin(int n) = 0;
    virtual LONG GetPinVersion() { return m_PinVersion.load(); }
    void IncrementPinVersion() { ++m_PinVersion; }

    bool IsActive() const { return m_State.load() != State_Stopped; }
    bool IsStopped() const { return m_State.load() == State_Stopped; }
    FILTER_STATE State() const { return m_State.load(); }
    // To the graph's event sink; S_FALSE outside a graph. Any thread.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // No reference added; null outside a graph.
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    CCritSec* pStateLock() const { return m_pLock; }
    const std::u16string& Name() const { return m_pName; }

protected:
    CCritSec* m_pLock;
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock* m_pClock = nullptr; // one reference, or null: no clock
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    IFilterGraph* m_pGraph = nullptr;    // not held
    IMediaEventSink* m_pSink = nullptr;  // not held (part of the graph)
    std::u16string m_pName;
    std::atomic<LONG> m_PinVersion{1};
};

} // namespace ql::media
