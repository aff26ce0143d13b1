/*
 * Test graph pieces built around one snapshot routine: copyOf turns a sample into a Frame holding
 * its bytes, media times, discontinuity flag and any attached type. FrameCollector (a Sample
 * Grabber callback) and SwitchingRenderer both append such Frames under their own mutex, so a test
 * thread can read a copy while the streaming thread keeps appending. SwitchingRenderer's pin
 * offers a TypeAllocator, which wraps a CMemAllocator and stamps a new media type on one buffer.
 * buildDecoderGraph wires source, decoder and grabber, and runToEnd runs a graph, waits, collects
 * any abort result and stops it.
 */
#include "testsupport/graph_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using ql::media::CMediaType;

namespace graphtest {

namespace {

// Class id handed to CBaseRenderer for SwitchingRenderer.
const CLSID kRendererClsid{0x0BADF00D, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};

Frame copyOf(IMediaSample* sample)
{
    Frame f;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const LONG n = sample->GetActualDataLength();
    // A negative actual length is clamped to 0, which leaves bytes empty, e.g. -1 gives assign(p,
    // p).
    f.bytes.assign(p, p + std::max<LONG>(n, 0));
    // Any answer but S_OK, including success codes other than S_OK, marks both times -1, the same
    // as Frame's defaults.
    if (sample->GetMediaTime(&f.mediaStart, &f.mediaEnd) != S_OK)
        f.mediaStart = f.mediaEnd = -1;
    f.discontinuity = sample->IsDiscontinuity() == S_OK;
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
        f.subtype = type->subtype;
        // The caller owns the type GetMediaType hands out, so it is freed here once its subtype is
        // copied.
        DeleteMediaType(type);
    }
    return f;
}

// Start times i x 10 ms, media times i and i + 1, sync points.
std::vector<qltest::ScriptedSample> pushed(std::vector<std::vector<uint8_t>> samples)
{
    // 100000 units of 100 ns is 10 ms per sample; the loop then gives sample i media times i to i
    // + 1, e.g. the third sample 2 to 3.
    std::vector<qltest::ScriptedSample> out = qltest::timedSamples(std::move(samples), 100000);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].hasMediaTime = true;
        out[i].mediaStart = LONGLONG(i);
        out[i].mediaEnd = LONGLONG(i) + 1;
    }
    return out;
}

} // namespace

PushSource::PushSource(const CMediaType& type, std::vector<std::vector<uint8_t>> samples)
    : ScriptedSource(type, pushed(std::move(samples)))
{
}

HRESULT FrameCollector::SampleCB(double, IMediaSample* sample)
{
    // The copy is made before locking, so the lock covers only the append.
    Frame f = copyOf(sample);
    std::lock_guard guard(m_lock);
    m_frames.push_back(std::move(f));
    return S_OK;
}

// Returns a copy under the lock, so the caller can iterate it while samples still arrive.
std::vector<Frame> FrameCollector::frames() const
{
    std::lock_guard guard(m_lock);
    return m_frames;
}

// ---- SwitchingRenderer -----------------------------------------------------------------------

class SwitchingRenderer::TypeAllocator final : public ql::ComObject<IMemAllocator> {
public:
    // Every call but GetBuffer goes straight to the inner allocator; m_count counts only
    // successful GetBuffer calls.
    TypeAllocator(int switchAt, const CMediaType& type)
        : m_inner(ql::makeObject<ql::media::CMemAllocator>()), m_switchAt(switchAt), m_type(type)
    {
    }
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override
    {
        return m_inner->SetProperties(request, actual);
    }
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override { return m_inner->GetProperties(props); }
    HRESULT Commit() override { return m_inner->Commit(); }
    HRESULT Decommit() override { return m_inner->Decommit(); }
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override
    {
        HRESULT hr = m_inner->GetBuffer(sample, start, end, flags);
        // Post-increment compares before counting: with switchAt 2, buffers 0 and 1 pass
        // unchanged, buffer 2 gets m_type, and later ones do not.
        if (SUCCEEDED(hr) && m_count++ == m_switchAt)
            (*sample)->SetMediaType(&m_type);
        return hr;
    }
    HRESULT ReleaseBuffer(IMediaSample* sample) override { return m_inner->ReleaseBuffer(sample); }

private:
    ql::ComPtr<ql::media::CMemAllocator> m_inner;
    int m_switchAt;
    int m_count = 0;
    CMediaType m_type;
};

class SwitchingRenderer::Pin final : public ql::media::CRendererInputPin {
public:
    Pin(SwitchingRenderer* renderer, HRESULT* hr, int switchAt, const CMediaType& type)
        : CRendererInputPin(renderer, hr, u"In"), m_allocator(ql::makeObject<TypeAllocator>(switchAt, type))
    {
    }
    // Hands out the pin's own allocator with one added reference for the caller; the type switch
    // only happens if the upstream pin adopts this allocator.
    HRESULT GetAllocator(IMemAllocator** allocator) override
    {
        *allocator = m_allocator.get();
        (*allocator)->AddRef();
        return S_OK;
    }

private:
    ql::ComPtr<TypeAllocator> m_allocator;
};

SwitchingRenderer::SwitchingRenderer(int switchAt, const CMediaType& switchTo)
    : CBaseRenderer(kRendererClsid, u"Switching renderer", nullptr, nullptr)
{
    HRESULT hr = S_OK;
    // The pin is built with the switch settings and stored in the base class's input pin member.
    m_pInputPin = new Pin(this, &hr, switchAt, switchTo);
}

HRESULT SwitchingRenderer::CheckMediaType(const CMediaType* type)
{
    // Only video with one of these three subtypes is accepted; any other major type or subtype is
    // refused.
    if (type->majortype == MEDIATYPE_Video &&
        (type->subtype == MEDIASUBTYPE_RGB32 || type->subtype == MEDIASUBTYPE_RGB24 ||
         type->subtype == MEDIASUBTYPE_UYVY))
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SwitchingRenderer::DoRenderSample(IMediaSample* sample)
{
    Frame f = copyOf(sample);
    std::lock_guard guard(m_lock);
    m_frames.push_back(std::move(f));
    return S_OK;
}

std::vector<Frame> SwitchingRenderer::frames() const
{
    std::lock_guard guard(m_lock);
    return m_frames;
}

// ---- Running graphs --------------------------------------------------------------------------

LONG runToEnd(IGraphBuilder* graph, HRESULT* abortResult)
{
    // Control and events are both queried from the graph; without either, the test fails and 0 is
    // returned.
    ql::ComPtr<IMediaControl> control;
    ql::ComPtr<IMediaEvent> events;
    ql::ComPtr<IGraphBuilder>(graph).as(&control);
    ql::ComPtr<IGraphBuilder>(graph).as(&events);
    if (!control || !events) {
        ADD_FAILURE() << "graph without control or events";
        return 0;
    }
    if (FAILED(control->Run())) {
        ADD_FAILURE() << "Run failed";
        return 0;
    }
    LONG code = 0;
    // Waits at most 10 s; the HRESULT is not checked, so the answer is whatever code the call
    // wrote.
    events->WaitForCompletion(10000, &code);
    if (abortResult) {
        *abortResult = S_OK;
        LONG c = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Drains the queued events without waiting; each one's parameters are freed, and the last
        // EC_ERRORABORT decides *abortResult, which stays S_OK when none came.
        while (events->GetEvent(&c, &p1, &p2, 0) == S_OK) {
            if (c == EC_ERRORABORT)
                *abortResult = HRESULT(p1);
            events->FreeEventParams(c, p1, p2);
        }
    }
    // Stopped before returning, so the next test finds the graph idle.
    control->Stop();
    return code;
}

ql::ComPtr<IPin> findPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    ql::ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put())))
        return nullptr;
    ql::ComPtr<IPin> pin;
    // The first pin of the wanted direction wins; the loop ends when Next stops answering S_OK.
    while (pins->Next(1, pin.put(), nullptr) == S_OK) {
        PIN_DIRECTION d{};
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            return pin;
    }
    return nullptr;
}

DecoderGraph buildDecoderGraph(IBaseFilter* source, IPin* sourcePin, IBaseFilter* decoder, const GUID& outputSubtype)
{
    DecoderGraph g;
    // Each early return leaves the remaining members null and connectResult at its E_FAIL default.
    if (FAILED(ql::media::CreateFilterGraph(g.graph.put()))) {
        ADD_FAILURE() << "no graph";
        return g;
    }
    ql::ComPtr<IBaseFilter> grabberFilter;
    if (FAILED(ql::media::CreateMediaObject(CLSID_SampleGrabber, grabberFilter.put())) ||
        FAILED(grabberFilter.as(&g.grabber))) {
        ADD_FAILURE() << "no sample grabber";
        return g;
    }
    // Only the major type and subtype are set, so the grabber takes any format of that subtype.
    CMediaType partial;
    partial.SetType(&MEDIATYPE_Video);
    partial.SetSubtype(&outputSubtype);
    g.grabber->SetMediaType(&partial);
    g.collector = ql::makeObject<FrameCollector>();
    // Mode 0 selects SampleCB, which receives the whole sample.
    g.grabber->SetCallback(g.collector.get(), 0);

    EXPECT_TRUE(SUCCEEDED(g.graph->AddFilter(source, u"source")));
    EXPECT_TRUE(SUCCEEDED(g.graph->AddFilter(decoder, u"decoder")));
    EXPECT_TRUE(SUCCEEDED(g.graph->AddFilter(grabberFilter.get(), u"grabber")));
    // A null type lets the pins negotiate; the second link is tried only if the first succeeded,
    // so connectResult holds the first failure or the last success.
    g.connectResult = g.graph->ConnectDirect(sourcePin, findPin(decoder, PINDIR_INPUT).get(), nullptr);
    if (SUCCEEDED(g.connectResult))
        g.connectResult = g.graph->ConnectDirect(findPin(decoder, PINDIR_OUTPUT).get(),
                                                 findPin(grabberFilter.get(), PINDIR_INPUT).get(), nullptr);
    return g;
}

} // namespace graphtest
