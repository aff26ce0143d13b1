/*
 * Implements the transform filter's two pins as thin forwarders: each pin method calls the
 * matching hook on the owning CTransformFilter, and for most of them also the base pin's own
 * method. Samples enter through the input pin under the receive lock and go to the filter's
 * Receive, which gets an output buffer, copies the input's times and flags, calls Transform and
 * delivers. The pins depend on each other: the output connects and offers types only once the
 * input is connected, and a reconnected input must still transform to the output's current type.
 * Stop and Pause change state under the filter lock and use the receive lock so that a running
 * Receive never overlaps StartStreaming or StopStreaming.
 */
#include "platform/media/transform.h"

namespace ql::media {

// The first argument is ignored; the pin shares the filter's filter lock, so pin and filter state
// change under one lock.
CTransformInputPin::CTransformInputPin(const OLECHAR*, CTransformFilter* filter, HRESULT* hr, const OLECHAR* name)
    : CBaseInputPin(name, filter, &filter->m_csFilter, hr), m_pTransformFilter(filter)
{
}

HRESULT CTransformInputPin::CheckConnect(IPin* pin)
{
    // The derived filter may refuse a peer before the base pin's own checks run.
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin)
{
    // A derived failure ends the connection before the base pin completes it.
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type)
{
    // An S_FALSE from CheckInputType becomes VFW_E_TYPE_NOT_ACCEPTED, so callers that test with
    // FAILED see a refusal; other failures pass through unchanged.
    HRESULT hr = m_pTransformFilter->CheckInputType(type);
    if (hr != S_OK)
        return hr == S_FALSE ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    // A reconnection must still suit a connected output.
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
    // With the output already connected, as when upstream reconnects with a new format,
    // CheckTransform against the output's current type decides.
    if (out && out->IsConnected())
        return m_pTransformFilter->CheckTransform(type, &out->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type)
{
    // The derived hook is reached only when the base pin accepted the type.
    HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample)
{
    // The receive lock is held for the whole sample, and this is the lock Stop waits on. Any
    // answer other than S_OK from the base checks goes back upstream without a transform.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return m_pTransformFilter->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream()
{
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    // End of stream is refused like a sample when the pin is not streaming, and it takes the
    // receive lock so that it comes after any sample still in progress.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    CBaseInputPin::EndOfStream();
    return m_pTransformFilter->EndOfStream();
}

HRESULT CTransformInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props)
{
    // The derived hook's default of E_NOTIMPL means the input asks nothing of the upstream
    // allocator.
    if (!props)
        return E_POINTER;
    return m_pTransformFilter->InputAllocatorRequirements(props);
}

HRESULT CTransformInputPin::BeginFlush()
{
    // Flushes take the filter lock, not the receive lock, so a flush can begin while a sample is
    // still inside Receive.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The input starts refusing samples before the flush is passed downstream.
    CBaseInputPin::BeginFlush();
    return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush()
{
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // Downstream first, then accept samples again.
    HRESULT hr = m_pTransformFilter->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

// ---------------------------------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(const OLECHAR*, CTransformFilter* filter, HRESULT* hr, const OLECHAR* name)
    : CBaseOutputPin(name, filter, &filter->m_csFilter, hr), m_pTransformFilter(filter)
{
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin)
{
    // The output's types are worked out from the input type in GetMediaType and CheckTransform, so
    // it can't connect first.
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin)
{
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type)
{
    // Without an input type there is nothing to check against. An S_FALSE from CheckTransform
    // becomes VFW_E_TYPE_NOT_ACCEPTED.
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_INVALIDARG;
    HRESULT hr = m_pTransformFilter->CheckTransform(&m_pTransformFilter->m_pInput->CurrentMediaType(), type);
    return hr == S_FALSE ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type)
{
    HRESULT hr = CBaseOutputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type)
{
    // Until the input connects, enumeration yields nothing. After that, the derived class decides
    // at which position the list ends.
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    return m_pTransformFilter->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    return m_pTransformFilter->DecideBufferSize(allocator, props);
}

HRESULT CTransformOutputPin::Notify(IBaseFilter*, Quality q)
{
    // Any answer but S_FALSE means the derived filter dealt with the notice and is returned as is;
    // S_FALSE forwards the notice to the upstream peer through the input pin.
    HRESULT hr = m_pTransformFilter->AlterQuality(q);
    if (hr != S_FALSE)
        return hr;
    return m_pTransformFilter->m_pInput->PassNotify(q);
}

// ---------------------------------------------------------------------------------------------

CTransformFilter::CTransformFilter(const OLECHAR* name, IUnknown* outer, REFCLSID clsid, ModuleState& module)
    : CBaseFilter(name, outer, &m_csFilter, clsid, module)
{
}

// The filter owns both pins; if GetPin never ran, both pointers are null and deleting them does
// nothing.
CTransformFilter::~CTransformFilter()
{
    delete m_pInput;
    delete m_pOutput;
}

CBasePin* CTransformFilter::GetPin(int n)
{
    // Made on first use, so that a derived class may make its own kinds in an override.
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new (std::nothrow) CTransformInputPin(u"Transform input pin", this, &hr, u"XForm In");
        if (!m_pInput)
            return nullptr;
        // If the output can't be made, the input is freed too, so the filter never holds one pin
        // without the other and a later call tries again.
        m_pOutput = new (std::nothrow) CTransformOutputPin(u"Transform output pin", this, &hr, u"XForm Out");
        if (!m_pOutput) {
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    // Index 0 is the input and 1 the output, matching GetPinCount's 2; any other index yields
    // null.
    if (n == 0)
        return m_pInput;
    if (n == 1)
        return m_pOutput;
    return nullptr;
}

HRESULT CTransformFilter::FindPin(const OLECHAR* id, IPin** pin)
{
    // Makes the pins if they don't exist yet, so the base search by id finds them.
    GetPin(0);
    return CBaseFilter::FindPin(id, pin);
}

HRESULT CTransformFilter::Stop()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // With a pin unconnected, the filter stops without the receive lock or StopStreaming and
    // deactivates only the pins that are connected.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        if (m_pInput && m_pInput->IsConnected())
            m_pInput->Inactive();
        if (m_pOutput && m_pOutput->IsConnected())
            m_pOutput->Inactive();
        m_State = State_Stopped;
        // Clearing this lets a later Pause with an unconnected input send end of stream again.
        m_bEOSDelivered = false;
        return S_OK;
    }
    // Refuse new samples first, then wait for one in progress.
    m_pInput->Inactive();
    m_State = State_Stopped;
    // Taking the receive lock waits for a Receive or EndOfStream already running. The output goes
    // inactive only after that last delivery.
    CAutoLock receive(&m_csReceive);
    m_pOutput->Inactive();
    HRESULT hr = StopStreaming();
    m_bEOSDelivered = false;
    return hr;
}

HRESULT CTransformFilter::Pause()
{
    CAutoLock lock(&m_csFilter);
    // The pins are created here so that a filter paused before anyone asked for its pins still has
    // pins to check.
    GetPin(0);
    if (m_State == State_Paused)
        return S_OK;
    HRESULT hr = S_OK;
    if (!m_pInput || !m_pInput->IsConnected()) {
        // With no input nothing will arrive, so downstream gets its end of stream at once, and
        // only once until the next Stop.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
    } else if (m_State == State_Stopped) {
        // StartStreaming runs with the skip and quality flags cleared. If it fails, Pause returns
        // before the base Pause, so the state stays Stopped.
        CAutoLock receive(&m_csReceive);
        m_bSampleSkipped = false;
        m_bQualityChanged = false;
        hr = StartStreaming();
        if (FAILED(hr))
            return hr;
    }
    return CBaseFilter::Pause();
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out)
{
    HRESULT hr = m_pOutput->GetDeliveryBuffer(out, nullptr, nullptr, m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
    if (FAILED(hr))
        return hr;
    IMediaSample* o = *out;
    REFERENCE_TIME start = 0, end = 0;
    // Times are copied as the input has them: both, start only on VFW_S_NO_STOP_TIME, or none when
    // GetTime answers anything else.
    hr = in->GetTime(&start, &end);
    if (hr == S_OK)
        o->SetTime(&start, &end);
    else if (hr == VFW_S_NO_STOP_TIME)
        o->SetTime(&start, nullptr);
    o->SetSyncPoint(in->IsSyncPoint() == S_OK);
    o->SetPreroll(in->IsPreroll() == S_OK);
    // m_bSampleSkipped stays set until a delivery, so the first sample after a skip is marked as a
    // discontinuity.
    o->SetDiscontinuity(in->IsDiscontinuity() == S_OK || m_bSampleSkipped);
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample)
{
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr))
        return hr;
    hr = Transform(sample, out);
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        // Cleared whatever Deliver answers; Deliver's result is what upstream sees.
        m_bSampleSkipped = false;
    } else if (hr == S_FALSE) {
        // Skipped on purpose: upstream goes on, the next delivered sample marks the gap.
        m_bSampleSkipped = true;
        // m_bQualityChanged is cleared only in Pause from Stopped, so EC_QUALITY_CHANGE is sent at
        // most once between starts.
        if (!m_bQualityChanged) {
            m_bQualityChanged = true;
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
        }
        hr = S_OK;
    } else {
        // Any other answer from Transform is raised as EC_ERRORABORT with that code and also
        // returned to the input pin.
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    // The reference from GetDeliveryBuffer is released on every path after Transform.
    out->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream()
{
    // With no downstream connection, end of stream and new segments are absorbed with S_OK.
    if (!m_pOutput->IsConnected())
        return S_OK;
    return m_pOutput->DeliverEndOfStream();
}

// No connection check here: the input pin has already checked that both pins are connected.
HRESULT CTransformFilter::BeginFlush() { return m_pOutput->DeliverBeginFlush(); }

HRESULT CTransformFilter::EndFlush() { return m_pOutput->DeliverEndFlush(); }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    if (!m_pOutput->IsConnected())
        return S_OK;
    return m_pOutput->DeliverNewSegment(start, stop, rate);
}

} // namespace ql::media
