/*
 * Pin base classes are implemented here. CBasePin drives negotiation through virtual hooks,
 * CBaseOutputPin chooses an allocator and forwards samples and notices to its peer, and
 * CBaseInputPin hands out allocators and keeps the streaming flags. Connect chooses between a
 * single attempt with a complete type and enumeration through AgreeMediaType and TryMediaTypes.
 * Every candidate ends in AttemptConnection, which either leaves m_Connected and m_mt set or
 * resets both and calls BreakConnect. The free functions at the end serve derived
 * DecideBufferSize, CheckMediaType and GetMediaType implementations.
 */
#include "platform/media/pins.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/media/basefilter.h"

namespace ql::media {

namespace {

// At most units - 1 characters are copied and the result is always terminated; units must be at
// least 1. For example, units 128 and a 200-character name give 127 characters plus the
// terminator.
void copyName(OLECHAR* target, size_t units, const std::u16string& name)
{
    const size_t n = std::min(name.size(), units - 1);
    std::copy_n(name.data(), n, target);
    target[n] = 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------

CBasePin::CBasePin(const OLECHAR* name, CBaseFilter* filter, CCritSec* lock, HRESULT*, PIN_DIRECTION direction)
    : m_pName(name ? name : u""), m_dir(direction), m_pLock(lock), m_pFilter(filter)
{
}

// A filter being destroyed may still be connected when its graph never disconnected it: the
// connection's reference goes with the pin.
CBasePin::~CBasePin() = default;

// *out is cleared first so a failed query leaves null. queryExtra adds no reference, so the AddRef
// below is the only one, and it goes to the filter.
HRESULT CBasePin::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::iid || iid == IPin::iid)
        *out = static_cast<IPin*>(this);
    else if (iid == IQualityControl::iid)
        *out = static_cast<IQualityControl*>(this);
    else
        *out = queryExtra(iid);
    if (!*out)
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG CBasePin::AddRef() { return m_pFilter->AddRef(); }

ULONG CBasePin::Release() { return m_pFilter->Release(); }

bool CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    if (!receivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    // With no type, the major type is GUID_NULL and enumeration is used. A complete type gets
    // exactly one attempt, with no fallback to enumerated types.
    CMediaType partial;
    if (type)
        partial = *type;
    else
        partial.majortype = GUID_NULL;
    if (type && !partial.IsPartiallySpecified())
        return AttemptConnection(receivePin, &partial);
    return AgreeMediaType(receivePin, &partial);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial)
{
    // Pass 0 tries the receiving pin's types, and pass 1 tries this pin's own. last keeps the most
    // recent specific error: if pass 0 ends in VFW_E_TYPE_NOT_ACCEPTED and pass 1 finds nothing,
    // the former is returned.
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        ComPtr<IEnumMediaTypes> types;
        HRESULT hr = pass == 0 ? receivePin->EnumMediaTypes(types.put()) : EnumMediaTypes(types.put());
        if (hr == E_OUTOFMEMORY)
            return hr; // not a reason to try the other side's types
        // An enumerator that fails or comes back null skips that side rather than ending the
        // negotiation.
        if (FAILED(hr) || !types)
            continue;
        hr = TryMediaTypes(receivePin, partial, types.get());
        if (SUCCEEDED(hr) || hr == E_OUTOFMEMORY)
            return hr;
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES)
            last = hr;
    }
    return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types)
{
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    // Reset makes each attempt start at the first type, whatever position the enumerator had.
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* got = nullptr;
        ULONG fetched = 0;
        // Any answer other than exactly one fetched type ends the loop.
        if (types->Next(1, &got, &fetched) != S_OK || fetched != 1)
            break;
        // The type is copied before the enumerator's allocation is freed, and only the copy is
        // used afterwards.
        CMediaType candidate(*got);
        DeleteMediaType(got);
        if (!candidate.MatchesPartial(partial))
            continue;
        HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr) || hr == E_OUTOFMEMORY)
            return hr;
        // If no type matches the partial type, last stays VFW_E_NO_ACCEPTABLE_TYPES. Otherwise it
        // holds the error from the last attempt.
        last = hr;
    }
    return last;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type)
{
    // Hook failures call BreakConnect, so a hook that acquired something (such as CBaseOutputPin's
    // m_pInputPin) gives it up again.
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    if (CheckMediaType(type) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The peer is recorded before the hooks and the peer's ReceiveConnection run, so overrides
    // called from here can already read it.
    m_Connected = ComPtr<IPin>(receivePin);
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr))
                return S_OK;
            // The peer accepted, so it is connected too and has to be disconnected when our
            // CompleteConnect fails.
            receivePin->Disconnect();
        }
    }
    // Each failure path ends here with an error hr from the step that failed.
    m_Connected.reset();
    m_mt.InitMediaType();
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// This is the input side of negotiation. It runs the same hooks as AttemptConnection but calls
// nothing back on the connector.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    if (!connector || !type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt(*type);
    if (CheckMediaType(&mt) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_Connected = ComPtr<IPin>(connector);
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        m_Connected.reset();
        m_mt.InitMediaType();
        BreakConnect();
        return hr;
    }
    return S_OK;
}

void CBasePin::DisconnectInternal()
{
    if (!m_Connected)
        return;
    // BreakConnect runs while m_Connected is still set, so an override can still reach the peer.
    BreakConnect();
    m_Connected.reset();
    m_mt.InitMediaType();
}

HRESULT CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    // An unconnected pin answers S_FALSE, but only once the stopped check has passed.
    if (!m_Connected)
        return S_FALSE;
    DisconnectInternal();
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin)
{
    if (!pin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pin = ComPtr<IPin>(m_Connected).detach();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info)
{
    if (!info)
        return E_POINTER;
    // The caller receives a filter reference to release. The name is cut to MAX_PIN_NAME - 1
    // characters.
    info->pFilter = m_pFilter;
    m_pFilter->AddRef();
    info->dir = m_dir;
    copyName(info->achName, MAX_PIN_NAME, m_pName);
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction)
{
    if (!direction)
        return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryId(OLECHAR** id)
{
    if (!id)
        return E_POINTER;
    // The caller frees this with CoTaskMemFree. Unlike QueryPinInfo, the full name is returned
    // untruncated.
    auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc((m_pName.size() + 1) * sizeof(OLECHAR)));
    if (!text)
        return E_OUTOFMEMORY;
    std::copy(m_pName.begin(), m_pName.end(), text);
    text[m_pName.size()] = 0;
    *id = text;
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    CMediaType mt(*type);
    // Any answer other than S_OK, errors included, becomes S_FALSE.
    return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** out) { return CreateMediaTypeEnumerator(this, out); }

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CBasePin::SetSink(IQualityControl* sink)
{
    m_pQSink = sink;
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int position, CMediaType*)
{
    // By default no types are proposed, so AgreeMediaType relies on the peer's enumeration.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type)
{
    m_mt = *type;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin)
{
    PIN_DIRECTION other;
    HRESULT hr = pin->QueryDirection(&other);
    if (FAILED(hr))
        return hr;
    // Two pins of the same direction are refused, so output to output gives
    // VFW_E_INVALID_DIRECTION.
    return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// ---------------------------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const OLECHAR* name, CBaseFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin(name, filter, lock, hr, PINDIR_OUTPUT)
{
}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::CheckConnect(IPin* pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    // m_pInputPin is acquired here and held until BreakConnect. AttemptConnection calls
    // BreakConnect on every later failure, and on this one too.
    hr = pin->QueryInterface(IMemInputPin::iid, m_pInputPin.putVoid());
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*)
{
    ComPtr<IMemAllocator> allocator;
    // The m_pInputPin acquired in CheckConnect is used. The allocator is stored only if
    // DecideAllocator succeeds.
    HRESULT hr = DecideAllocator(m_pInputPin.get(), allocator.put());
    if (FAILED(hr))
        return hr;
    m_pAllocator = std::move(allocator);
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect()
{
    // The allocator is decommitted before the reference is dropped, because the input pin may
    // still hold the same allocator.
    if (m_pAllocator)
        m_pAllocator->Decommit();
    m_pAllocator.reset();
    m_pInputPin.reset();
    return S_OK;
}

HRESULT CBaseOutputPin::Active()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator)
{
    if (!pin || !allocator)
        return E_POINTER;
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES props{};
    // The answer is ignored; CBaseInputPin answers E_NOTIMPL and leaves every property zero. A
    // zero alignment then becomes 1.
    pin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0)
        props.cbAlign = 1;

    // The peer's allocator is tried first. If GetAllocator, DecideBufferSize or NotifyAllocator
    // fails, it is released and InitAllocator's own allocator is tried.
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr) && *allocator) {
        ALLOCATOR_PROPERTIES request = props;
        hr = DecideBufferSize(*allocator, &request);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    hr = InitAllocator(allocator);
    if (FAILED(hr))
        return hr;
    // The request is copied from props again, so changes made by the first DecideBufferSize do not
    // carry into the second attempt.
    ALLOCATOR_PROPERTIES request = props;
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr))
        hr = pin->NotifyAllocator(*allocator, FALSE);
    if (FAILED(hr)) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator)
{
    auto a = makeObject<CMemAllocator>();
    if (!a)
        return E_OUTOFMEMORY;
    *allocator = a.detach();
    return S_OK;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample)
{
    // Samples go through IMemInputPin, while the notices below go to the connected IPin.
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(start, stop, rate);
}

// ---------------------------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const OLECHAR* name, CBaseFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin(name, filter, lock, hr, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::QueryInterface(REFIID iid, void** out)
{
    // IMemInputPin is answered before the base query; the reference still goes to the filter.
    if (out && iid == IMemInputPin::iid) {
        *out = static_cast<IMemInputPin*>(this);
        AddRef();
        return S_OK;
    }
    return CBasePin::QueryInterface(iid, out);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The allocator is created on the first call and kept. Every call returns a new reference to
    // the same object until NotifyAllocator replaces it.
    if (!m_pAllocator) {
        auto a = makeObject<CMemAllocator>();
        if (!a) {
            *allocator = nullptr;
            return E_OUTOFMEMORY;
        }
        m_pAllocator = ComPtr<IMemAllocator>(a.get());
    }
    *allocator = ComPtr<IMemAllocator>(m_pAllocator).detach();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // This replaces any earlier allocator, including one that GetAllocator created.
    m_pAllocator = ComPtr<IMemAllocator>(allocator);
    m_bReadOnly = readOnly != 0;
    return S_OK;
}

HRESULT CBaseInputPin::CheckStreaming()
{
    // The order of checks decides the answer: a pin that is flushing after a run-time error
    // answers S_FALSE, not VFW_E_RUNTIME_ERROR.
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing || m_bAtEndOfStream)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    AM_MEDIA_TYPE* type = nullptr;
    // Only a sample that carries a type is checked, and an accepted type replaces m_mt.
    if (sample->GetMediaType(&type) == S_OK && type) {
        CMediaType mt(*OwnedMediaType(type));
        if (CheckMediaType(&mt) != S_OK) {
            // From now on CheckStreaming answers VFW_E_RUNTIME_ERROR until Active or Inactive
            // clears the flag.
            m_bRunTimeError = true;
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
        hr = SetMediaType(&mt);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::ReceiveCanBlock()
{
    int outputs = 0;
    std::vector<ComPtr<IPin>> downstream;
    {
        // Connected pins are gathered with references under the filter lock, and downstream is
        // asked after the lock is released, so calls into other filters never hold it.
        CAutoLock lock(m_pLock);
        const int n = m_pFilter->GetPinCount();
        for (int i = 0; i < n; ++i) {
            CBasePin* p = m_pFilter->GetPin(i);
            PIN_DIRECTION d;
            if (!p || FAILED(p->QueryDirection(&d)) || d != PINDIR_OUTPUT)
                continue;
            ++outputs;
            if (IPin* c = p->GetConnected())
                downstream.emplace_back(c);
        }
    }
    // Unconnected outputs count but are never asked. Two outputs, one unconnected and one whose
    // downstream answers S_FALSE, give S_FALSE, and so do outputs that are all unconnected.
    if (outputs == 0)
        return S_OK;
    for (auto& pin : downstream) {
        ComPtr<IMemInputPin> input;
        if (SUCCEEDED(pin.as(&input)) && input->ReceiveCanBlock() == S_OK)
            return S_OK;
    }
    return S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush()
{
    // The flags are atomic and are set without the filter lock.
    m_bFlushing = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush()
{
    m_bFlushing = false;
    m_bAtEndOfStream = false;
    return S_OK;
}

HRESULT CBaseInputPin::EndOfStream()
{
    m_bAtEndOfStream = true;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator)
        m_pAllocator->Decommit();
    m_pAllocator.reset();
    return S_OK;
}

HRESULT CBaseInputPin::Active()
{
    m_bRunTimeError = false;
    m_bAtEndOfStream = false;
    m_bFlushing = false;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = false;
    m_bAtEndOfStream = false;
    m_bFlushing = false;
    // The allocator is decommitted but kept, and Active on an output pin commits it again.
    if (m_pAllocator)
        m_pAllocator->Decommit();
    return S_OK;
}

HRESULT CBaseInputPin::PassNotify(Quality q)
{
    // A set sink takes precedence. Otherwise the connected pin must support IQualityControl, or
    // the answer is VFW_E_NOT_FOUND.
    if (m_pQSink)
        return m_pQSink->Notify(m_pFilter, q);
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    ComPtr<IQualityControl> qc;
    if (FAILED(m_Connected.as(&qc)))
        return VFW_E_NOT_FOUND;
    return qc->Notify(m_pFilter, q);
}

HRESULT requestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG minBuffers,
                       LONG bufferBytes, LONG neededBytes)
{
    // Requests are raised, never lowered. A request of 1 × 0 bytes with minBuffers 2 and
    // bufferBytes 4096 becomes 2 × 4096; if the allocator then grants 1 × 2048 with neededBytes
    // 4096, the result is E_FAIL. Only the granted values are checked.
    request->cBuffers = std::max<LONG>(request->cBuffers, minBuffers);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, bufferBytes);
    if (request->cbAlign <= 0)
        request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < neededBytes || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

HRESULT checkTypeOfInput(const CBasePin& input, const CMediaType* type)
{
    if (!input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    const CMediaType& in = input.CurrentMediaType();
    // Only the three GUIDs are compared, so a type with a different format block under the same
    // format type is accepted.
    if (!(type->majortype == in.majortype) || !(type->subtype == in.subtype) || !(type->formattype == in.formattype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT offerTypeOfInput(const CBasePin& input, int position, CMediaType* type)
{
    // A negative position gives E_INVALIDARG even while unconnected. Position 0 copies the whole
    // input type, format block included.
    if (position < 0)
        return E_INVALIDARG;
    if (!input.IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = input.CurrentMediaType();
    return S_OK;
}

} // namespace ql::media
