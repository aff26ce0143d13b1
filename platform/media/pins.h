#pragma once
// Base classes of pins: connection and media type negotiation, allocators, delivery.
//
// A pin is part of its filter: AddRef/Release go to the filter, so a pin reference keeps the
// filter alive and the filter deletes its pins. QueryInterface answers IUnknown, IPin,
// IQualityControl (output pins), IMemInputPin (input pins) and what queryExtra adds.
//
// Connection (graph thread, filter stopped): the output pin's Connect tries a complete type
// as given, else the types the input pin enumerates, then its own, each filtered by the partial
// type: CheckConnect, CheckMediaType (S_OK only accepts), SetMediaType, the input's
// ReceiveConnection, CompleteConnect (output pins decide the allocator there). Any failure undoes
// the attempt with BreakConnect. Connection calls hold the filter lock, output side before
// input side.
//
// Streaming: Receive, EndOfStream, NewSegment and Deliver* run on the upstream streaming thread
// without the filter lock; BeginFlush/EndFlush on the seeking thread.
#include <atomic>
#include <mutex>
#include <string>

#include "platform/media/interfaces.h"
#include "platform/media/sample.h"

// For classes that add interfaces to a filter or pin: the added interfaces' IUnknown members go
// where the base's go. Use inside the class body; add the interface in queryExtra.
#define QL_MEDIA_FORWARD_IUNKNOWN(Base)                                                                 \
    HRESULT QueryInterface(REFIID iid_, void** out_) override { return Base::QueryInterface(iid_, out_); } \
    ULONG AddRef() override { return Base::AddRef(); }                                                 \
    ULONG Release() override { return Base::Release(); }

namespace ql::media {

// The filter lock: recursive, as filters re-enter their own members.
class CCritSec {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    std::recursive_mutex& Mutex() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
    ~CAutoLock() { m_lock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_lock;
};

class CBaseFilter;

class QLP_API CBasePin : public IPin, public IQualityControl {
public:
    // name: the pin's name and id. hr is left alone (kept for the base classes' signature).
    CBasePin(const OLECHAR* name, CBaseFilter* filter, CCritSec* lock, HRESULT* hr, PIN_DIRECTION direction);
    virtual ~CBasePin();
    CBasePin(const CBasePin&) = delete;
    CBasePin& operator=(const CBasePin&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IPin.
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(OLECHAR** id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override = 0;
    HRESULT EndFlush() override = 0;
    // Stores the segment (m_tStart, m_tStop, m_dRate).
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl: E_NOTIMPL unless a derived pin handles notices.
    HRESULT Notify(IBaseFilter* self, Quality q) override;
    HRESULT SetSink(IQualityControl* sink) override;

    // Negotiation hooks.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // Position 0.. of the types this pin proposes: S_OK, VFW_S_NO_MORE_ITEMS past the end,
    // E_INVALIDARG below 0.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);

    // State changes of the filter, for connected pins (filter lock held).
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

    bool IsConnected() const { return bool(m_Connected); }
    // No reference added.
    IPin* GetConnected() const { return m_Connected.get(); }
    bool IsStopped() const;
    const OLECHAR* Name() const { return m_pName.c_str(); }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    CBaseFilter* Filter() const { return m_pFilter; }
    LONG GetMediaTypeVersion() const { return m_TypeVersion.load(); }
    void IncrementTypeVersion() { ++m_TypeVersion; }

    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

protected:
    // Interfaces a derived pin adds (IMediaSeeking...): the pointer, no reference, or null.
    virtual void* queryExtra(REFIID) { return nullptr; }

    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    void DisconnectInternal();

    std::u16string m_pName;
    ComPtr<IPin> m_Connected;
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink = nullptr; // not held
    std::atomic<LONG> m_TypeVersion{1};
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = INT64_MAX;
    double m_dRate = 1.0;
};

class QLP_API CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const OLECHAR* name, CBaseFilter* filter, CCritSec* lock, HRESULT* hr);
    ~CBaseOutputPin() override;

    HRESULT CheckConnect(IPin* pin) override;   // needs IMemInputPin
    HRESULT CompleteConnect(IPin* receivePin) override; // decides the allocator
    HRESULT BreakConnect() override;
    // Commits the allocator (VFW_E_NO_ALLOCATOR without one) / decommits it.
    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    // The input pin's allocator when it offers one, else our own; DecideBufferSize sets it up.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    // Set the allocator's properties; fail (E_FAIL) when it grants less than needed.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    // Streaming thread. A sample with one reference for the caller (blocks for a free one).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                      DWORD flags);
    // VFW_E_NOT_CONNECTED when unconnected; else what the input pin's Receive answers.
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

protected:
    ComPtr<IMemAllocator> m_pAllocator; // while connected
    ComPtr<IMemInputPin> m_pInputPin;   // while connected
};

class QLP_API CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const OLECHAR* name, CBaseFilter* filter, CCritSec* lock, HRESULT* hr);
    ~CBaseInputPin() override;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }

    // IMemInputPin.
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // The checks every derived Receive begins with: CheckStreaming, then a type the sample
    // carries is checked (VFW_E_INVALIDMEDIATYPE) and becomes the connection's type.
    HRESULT Receive(IMediaSample* sample) override;
    // S_OK for a filter without output pins; else S_OK when a downstream pin may block.
    HRESULT ReceiveCanBlock() override;

    HRESULT BeginFlush() override; // sets the flushing flag
    HRESULT EndFlush() override;   // clears it and the end-of-stream flag
    HRESULT EndOfStream() override;
    HRESULT BreakConnect() override;
    // A new run starts clean: end of stream, flushing and run-time error are cleared (here,
    // where nothing streams yet, rather than only at Inactive, which a late notice may follow).
    HRESULT Active() override;
    HRESULT Inactive() override;   // clears the run-time error, decommits the allocator

    // VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE while stopped, S_FALSE while flushing or after end
    // of stream, VFW_E_RUNTIME_ERROR after a run-time error; else S_OK.
    virtual HRESULT CheckStreaming();
    // Sends a quality notice upstream: to the sink when one is set, else to the connected pin.
    HRESULT PassNotify(Quality q);

    bool IsFlushing() const { return m_bFlushing.load(); }
    bool IsReadOnly() const { return m_bReadOnly; }
    bool AtEndOfStream() const { return m_bAtEndOfStream.load(); }
    // No reference added.
    IMemAllocator* Allocator() const { return m_pAllocator.get(); }

protected:
    ComPtr<IMemAllocator> m_pAllocator;
    bool m_bReadOnly = false;
    std::atomic<bool> m_bFlushing{false};
    std::atomic<bool> m_bAtEndOfStream{false};
    std::atomic<bool> m_bRunTimeError{false};
};

// Enumerators over a filter's pins (a snapshot) and a pin's proposed types (asked on demand).
QLP_API HRESULT CreatePinEnumerator(CBaseFilter* filter, IEnumPins** out);
QLP_API HRESULT CreateMediaTypeEnumerator(CBasePin* pin, IEnumMediaTypes** out);
// An enumerator over a fixed list of pins (each held), for filters that are not CBaseFilters.
QLP_API HRESULT CreatePinListEnumerator(IPin* const* pins, size_t count, IEnumPins** out);

// The usual DecideBufferSize: asks for at least minBuffers buffers of at least bufferBytes (alignment
// at least 1) and fails (E_FAIL) when the allocator grants less than neededBytes per buffer or no
// buffer at all.
QLP_API HRESULT requestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG minBuffers,
                               LONG bufferBytes, LONG neededBytes);

// For output pins that pass their input's samples on: they accept and offer exactly the type of
// the connected input (major type, subtype and format type), and nothing while it is unconnected.
QLP_API HRESULT checkTypeOfInput(const CBasePin& input, const CMediaType* type);
QLP_API HRESULT offerTypeOfInput(const CBasePin& input, int position, CMediaType* type);

} // namespace ql::media
