// The Null Renderer (takes anything, shows nothing) and the InfTee (one input, as many outputs
// as get connected, each receiving every sample).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/corefilters_internal.h"
#include "platform/media/renderer.h"
#include "platform/media/systemfilters.h"

namespace ql::media {

namespace {

class NullRenderer final : public CBaseRenderer {
public:
    // Accepts every media type and discards every sample it is given.
    NullRenderer() : CBaseRenderer(CLSID_NullRenderer, u"Null Renderer", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

class InfTee;

class TeeInput final : public CBaseInputPin {
public:
    TeeInput(InfTee* tee, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    InfTee* m_tee;
};

class TeeOutput final : public CBaseOutputPin {
public:
    TeeOutput(InfTee* tee, CCritSec* lock, const std::u16string& name);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Notify(IBaseFilter*, Quality q) override;

private:
    InfTee* m_tee;
};

// Pin 0 is the single input, and pins 1 to n are the outputs. Construction adds the first output,
// named Output1.
class InfTee final : public CBaseFilter {
public:
    InfTee() : CBaseFilter(u"InfTee", nullptr, &m_lock, CLSID_InfTee), m_input(this, &m_lock) { addOutput(); }

    int GetPinCount() override
    {
        CAutoLock lock(&m_lock);
        return int(1 + m_outputs.size());
    }
    CBasePin* GetPin(int n) override
    {
        CAutoLock lock(&m_lock);
        if (n == 0)
            return &m_input;
        // Indexes past the outputs give null. With one output, n == 2 returns nullptr.
        if (n < 1 || size_t(n) > m_outputs.size())
            return nullptr;
        return m_outputs[size_t(n - 1)].get();
    }

    // Keeps one unconnected output. Pins are never deleted before the filter: a pin reference
    // somebody holds must stay valid.
    void addOutput()
    {
        CAutoLock lock(&m_lock);
        // A new output is added only when every existing output is connected, so there is at most
        // one spare output at a time.
        for (auto& pin : m_outputs)
            if (!pin->IsConnected())
                return;
        std::u16string name = u"Output";
        // The number is one more than the current count of outputs, so the third output added is
        // named Output3.
        for (char c : std::to_string(m_outputs.size() + 1))
            name.push_back(char16_t(c));
        try {
            m_outputs.push_back(std::make_unique<TeeOutput>(this, &m_lock, name));
        } catch (const std::bad_alloc&) {
            return;
        }
        // The pin set has changed, so the value GetPinVersion reports is raised.
        IncrementPinVersion();
    }

    // The connected outputs, held for a delivery outside the lock.
    std::vector<TeeOutput*> connectedOutputs()
    {
        CAutoLock lock(&m_lock);
        std::vector<TeeOutput*> list;
        // The raw pointers stay valid after the lock is released because outputs live as long as
        // the filter.
        for (auto& pin : m_outputs)
            if (pin->IsConnected())
                list.push_back(pin.get());
        return list;
    }

    TeeInput& input() { return m_input; }

private:
    CCritSec m_lock;
    TeeInput m_input;
    std::vector<std::unique_ptr<TeeOutput>> m_outputs;
};

TeeInput::TeeInput(InfTee* tee, CCritSec* lock) : CBaseInputPin(u"Input", tee, lock, nullptr), m_tee(tee) {}

HRESULT TeeInput::CheckMediaType(const CMediaType* type)
{
    // Connected outputs keep their type.
    for (TeeOutput* out : m_tee->connectedOutputs()) {
        const CMediaType& have = out->CurrentMediaType();
        if (!(have.majortype == type->majortype) || !(have.subtype == type->subtype) ||
            !(have.formattype == type->formattype))
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT TeeInput::Receive(IMediaSample* sample)
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    // A sample the base class turns away goes to no output.
    if (hr != S_OK)
        return hr;
    HRESULT result = S_FALSE;
    HRESULT lastFailure = S_FALSE;
    for (TeeOutput* out : m_tee->connectedOutputs()) {
        hr = out->Deliver(sample);
        // S_OK is returned if any output accepts the sample. Otherwise the last failure in pin
        // order is returned, or S_FALSE when nothing is connected. For example, outputs answering
        // S_OK and E_FAIL give S_OK; outputs answering E_FAIL and S_FALSE give S_FALSE.
        if (hr == S_OK)
            result = S_OK;
        else
            lastFailure = hr;
    }
    // Upstream goes on while any branch still takes samples.
    return result == S_OK ? S_OK : lastFailure;
}

HRESULT TeeInput::EndOfStream()
{
    // Nothing is passed on when the pin is not streaming.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    CBaseInputPin::EndOfStream();
    // The outputs' own results are not collected, and the call returns S_OK.
    for (TeeOutput* out : m_tee->connectedOutputs())
        out->DeliverEndOfStream();
    return S_OK;
}

HRESULT TeeInput::BeginFlush()
{
    // This pin enters the flush before the outputs pass it downstream.
    CBaseInputPin::BeginFlush();
    for (TeeOutput* out : m_tee->connectedOutputs())
        out->DeliverBeginFlush();
    return S_OK;
}

HRESULT TeeInput::EndFlush()
{
    // Downstream leaves the flush before this input does, the reverse of BeginFlush.
    for (TeeOutput* out : m_tee->connectedOutputs())
        out->DeliverEndFlush();
    CBaseInputPin::EndFlush();
    return S_OK;
}

HRESULT TeeInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CBasePin::NewSegment(start, stop, rate);
    for (TeeOutput* out : m_tee->connectedOutputs())
        out->DeliverNewSegment(start, stop, rate);
    return S_OK;
}

TeeOutput::TeeOutput(InfTee* tee, CCritSec* lock, const std::u16string& name)
    : CBaseOutputPin(name.c_str(), tee, lock, nullptr), m_tee(tee)
{
}

// An output's types are judged by the tee's input pin, so every output carries the input's type.
HRESULT TeeOutput::CheckMediaType(const CMediaType* type) { return checkTypeOfInput(m_tee->input(), type); }

HRESULT TeeOutput::GetMediaType(int position, CMediaType* type) { return offerTypeOfInput(m_tee->input(), position, type); }

HRESULT TeeOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    // The input's samples are passed on; this allocator only has to exist.
    props->cBuffers = std::max<LONG>(props->cBuffers, 1);
    props->cbBuffer = std::max<LONG>(props->cbBuffer, 1);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(props, &actual);
}

HRESULT TeeOutput::CompleteConnect(IPin* receivePin)
{
    HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
    // Each successful connection adds a new spare output.
    if (SUCCEEDED(hr))
        m_tee->addOutput();
    return hr;
}

// Quality messages from any branch go upstream through the input.
HRESULT TeeOutput::Notify(IBaseFilter*, Quality q) { return m_tee->input().PassNotify(q); }

} // namespace

HRESULT createNullRenderer(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<NullRenderer>(outer, iid, out);
}

HRESULT createInfTee(IUnknown* outer, REFIID iid, void** out) { return createObject<InfTee>(outer, iid, out); }

} // namespace ql::media
