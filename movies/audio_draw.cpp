#include "movies/audio_draw.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/qlvideo_support.h"
#include "movies/file_kinds.h"
#include "movies/side_file.h"
#include "platform/media/mediatype.h"

using ql::ComPtr;

namespace {

constexpr LONG kCompletionStepMs = 250;

template <class T>
HRESULT createFilter(REFCLSID clsid, ComPtr<T>& out)
{
    return ql::media::CreateMediaObject(clsid, out.put());
}

} // namespace

long PcmSampleTo16(const BYTE* p, unsigned bytes)
{
    switch (bytes) {
    case 1:
        return (long(p[0]) - 128) * 256;
    case 2:
        return long(int16_t(uint16_t(p[0] | p[1] << 8)));
    case 3:
        return long(int8_t(p[2])) * 256 + p[1];
    default:
        return long(int16_t(uint16_t(p[2] | p[3] << 8)));
    }
}

// ---- callback

HRESULT cAudioDrawCB::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (iid == IUnknown::iid || iid == ISampleGrabberCB::iid) {
        *out = static_cast<ISampleGrabberCB*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG cAudioDrawCB::AddRef() { return ++m_refs; }

ULONG cAudioDrawCB::Release()
{
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

bool cAudioDrawCB::CheckFormat(const WAVEFORMATEX& format)
{
    const unsigned bytes = format.wBitsPerSample / 8u;
    if (format.nChannels == 0 || format.wBitsPerSample % 8 != 0 || bytes < 1 || bytes > 4 ||
        format.nBlockAlign < format.nChannels * bytes || format.nSamplesPerSec == 0)
        return false;
    if (m_formatKnown && std::memcmp(&m_format, &format, 18) == 0)
        return true;
    std::memcpy(&m_format, &format, 18);
    m_formatKnown = true;
    m_channels.clear();
    for (unsigned c = 0; c < format.nChannels; ++c)
        m_channels.push_back(std::make_unique<cDrawWaveForm<long>>());
    return true;
}

void cAudioDrawCB::InitChannels(int64_t start, int64_t end)
{
    m_start = start;
    m_end = end;
    const int64_t total = (end - start) * int64_t(m_format.nSamplesPerSec) / 10'000'000;
    for (auto& channel : m_channels)
        channel->Initialize(total, kWaveformColour, cDrawWaveForm<long>::kDefaultColumns);
}

void cAudioDrawCB::FinishChannels()
{
    for (auto& channel : m_channels)
        channel->Finish();
}

HRESULT cAudioDrawCB::SampleCB(double, IMediaSample* sample)
{
    if (!sample)
        return S_OK;
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
        if (const WAVEFORMATEX* format = ql::media::waveFormat(*type)) {
            if (CheckFormat(*format))
                InitChannels(m_start, m_end);
        }
        DeleteMediaType(type);
    }
    if (!m_formatKnown)
        return S_OK;
    REFERENCE_TIME start = 0, end = 0;
    if (FAILED(sample->GetTime(&start, &end)))
        return S_OK;
    end = std::min<REFERENCE_TIME>(end, m_end);
    if (end <= start)
        return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data)
        return S_OK;
    // The time span gives the bytes; never more than the sample carries.
    int64_t bytes = (end - start) * int64_t(m_format.nAvgBytesPerSec) / 10'000'000;
    bytes = std::min<int64_t>(bytes, sample->GetActualDataLength());
    const unsigned width = m_format.wBitsPerSample / 8u;
    const unsigned block = m_format.nBlockAlign;
    for (int64_t at = 0; at + block <= bytes; at += block)
        for (size_t c = 0; c < m_channels.size(); ++c)
            m_channels[c]->AddSample(PcmSampleTo16(data + at + c * width, width));
    return S_OK;
}

// ---- object

cAudioDraw::cAudioDraw() { m_worker.AttachThreadProc(this, &cAudioDraw::BuildWaveform); }

cAudioDraw::~cAudioDraw()
{
    StopAndWait();
    m_callbacks.clear();
}

std::string cAudioDraw::SoundFileOf(const std::string& moviePath)
{
    namespace fs = std::filesystem;
    const bool mv = MatchesExtension(moviePath, ".mv");
    if (!mv && !MatchesExtension(moviePath, ".qlvideo"))
        return moviePath;
    const std::string own = fs::path(moviePath).replace_extension(".WAV").string();
    if (auto found = FindSideFile(own))
        return *found;
    if (mv)
        return own; // opening it fails
    const std::string shared = (fs::path(moviePath).parent_path() / "Sound.wav").string();
    return FindSideFile(shared).value_or(shared);
}

HRESULT cAudioDraw::Open(const std::string& moviePath)
{
    const std::u16string wide = AnsiToWide(SoundFileOf(moviePath).c_str());
    if (wide.empty() || wide.size() > 260)
        return E_INVALIDARG;
    HRESULT hr = ql::media::CreateFilterGraph(m_graph.put());
    if (SUCCEEDED(hr))
        hr = ql::media::CreateCaptureGraphBuilder(m_builder.put());
    if (SUCCEEDED(hr))
        hr = m_builder->SetFiltergraph(m_graph.get());
    ComPtr<IBaseFilter> source;
    if (SUCCEEDED(hr))
        hr = m_graph->AddSourceFilter(wide.c_str(), wide.c_str(), source.put());
    if (FAILED(hr)) {
        m_builder.reset();
        m_graph.reset();
        return hr;
    }
    ConnectAudioPins(source.get()); // pins connected before a failure stay usable
    ComPtr<IMediaFilter> filter;
    if (SUCCEEDED(m_graph.as(&filter)))
        filter->SetSyncSource(nullptr);
    return S_OK;
}

HRESULT cAudioDraw::ConnectAudioPins(IBaseFilter* filter)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put())))
        return E_FAIL;
    std::vector<ComPtr<IPin>> found;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK || fetched != 1)
            break;
        found.push_back(ComPtr<IPin>::adopt(pin));
    }
    for (const ComPtr<IPin>& pin : found) {
        if (ql::media::PinDirection(pin.get()) != PINDIR_OUTPUT)
            continue;
        const HRESULT hr = ConnectPin(pin.get());
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT cAudioDraw::ConnectPin(IPin* pin)
{
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.put())))
        return S_OK;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &type, &fetched) != S_OK || fetched != 1)
            return S_OK; // no matching type: the pin stays unconnected
        const GUID major = type->majortype, sub = type->subtype;
        DeleteMediaType(type);
        const CLSID* parser = nullptr;
        const char16_t* name = nullptr;
        if (major == MEDIATYPE_Stream && sub == MEDIASUBTYPE_Avi) {
            parser = &CLSID_AviSplitter;
            name = u"AVI Splitter";
        } else if (major == MEDIATYPE_Stream && sub == MEDIASUBTYPE_WAVE) {
            parser = &CLSID_WAVEParser;
            name = u"Wave Parser";
        } else if (major == MEDIATYPE_Interleaved && sub == MEDIASUBTYPE_dvsd) {
            parser = &CLSID_DVSplitter;
            name = u"DV Splitter";
        }
        if (parser) {
            ComPtr<IBaseFilter> splitter;
            HRESULT hr = createFilter(*parser, splitter);
            if (SUCCEEDED(hr))
                hr = m_graph->AddFilter(splitter.get(), name);
            if (SUCCEEDED(hr))
                hr = m_builder->RenderStream(nullptr, nullptr, pin, nullptr, splitter.get());
            return SUCCEEDED(hr) ? ConnectAudioPins(splitter.get()) : hr;
        }
        if (major != MEDIATYPE_Audio)
            continue;
        ComPtr<IBaseFilter> grabberFilter, renderer;
        ComPtr<ISampleGrabber> grabber;
        HRESULT hr = createFilter(CLSID_SampleGrabber, grabberFilter);
        if (SUCCEEDED(hr))
            hr = grabberFilter.as(&grabber);
        if (SUCCEEDED(hr))
            hr = m_graph->AddFilter(grabberFilter.get(), u"Sample Grabber");
        if (FAILED(hr))
            return hr;
        ql::media::CMediaType wanted(&MEDIATYPE_Audio);
        wanted.SetSubtype(&MEDIASUBTYPE_PCM);
        wanted.SetFormatType(&FORMAT_WaveFormatEx);
        grabber->SetMediaType(&wanted);
        grabber->SetBufferSamples(FALSE);
        grabber->SetOneShot(FALSE);
        ComPtr<cAudioDrawCB> callback = ComPtr<cAudioDrawCB>::adopt(new cAudioDrawCB);
        callback->AddRef();
        grabber->SetCallback(callback.get(), 0);
        hr = createFilter(CLSID_NullRenderer, renderer);
        if (SUCCEEDED(hr))
            hr = m_graph->AddFilter(renderer.get(), u"Null Renderer");
        if (SUCCEEDED(hr))
            hr = m_builder->RenderStream(nullptr, nullptr, pin, grabberFilter.get(), renderer.get());
        if (FAILED(hr))
            return hr;
        AM_MEDIA_TYPE connected{};
        if (FAILED(grabber->GetConnectedMediaType(&connected)))
            return E_FAIL;
        const WAVEFORMATEX* format = ql::media::waveFormat(connected);
        const bool usable = format && callback->CheckFormat(*format);
        FreeMediaType(connected);
        if (!usable)
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_callbacks.push_back(callback);
        return S_OK;
    }
}

int cAudioDraw::ChannelCount() const
{
    int count = 0;
    for (const auto& callback : m_callbacks)
        count += callback->ChannelCount();
    return count;
}

void cAudioDraw::StopAndWait()
{
    m_worker.Abort();
    if (m_graph) {
        ComPtr<IMediaControl> control;
        if (SUCCEEDED(m_graph.as(&control)))
            control->Stop();
    }
    m_worker.WaitIdle(INFINITE);
}

void cAudioDraw::Construct(double startMs, double endMs)
{
    // Beyond this the 100-ns count would not fit in 64 bits.
    if (!(std::fabs(startMs) < 9e11 && std::fabs(endMs) < 9e11))
        return;
    const int64_t start = int64_t(startMs * 10000);
    const int64_t end = int64_t(endMs * 10000);
    if (start == m_start && end == m_end)
        return;
    StopAndWait();
    m_start = start;
    m_end = end;
    m_worker.Start();
}

int cAudioDraw::Progress() const
{
    if (!m_graph || m_start == m_end)
        return 0;
    return m_built.IsSet() ? 1000 : 0;
}

cDrawWaveForm<long>* cAudioDraw::Waveform(int channel) const
{
    if (channel < 0 || !m_built.IsSet())
        return nullptr;
    for (const auto& callback : m_callbacks) {
        if (channel < callback->ChannelCount())
            return callback->Channel(channel);
        channel -= callback->ChannelCount();
    }
    return nullptr;
}

bool cAudioDraw::Draw(int channel, HDC dc, const RECT* rect)
{
    if (!rect || channel < 0 || channel >= ChannelCount())
        return false;
    if (!m_built.IsSet())
        return true;
    // Built: the answer is 1 whether or not the device context took the drawing.
    if (cDrawWaveForm<long>* waveform = Waveform(channel))
        waveform->Draw(dc, rect);
    return true;
}

bool cAudioDraw::Abort()
{
    m_worker.Abort();
    m_start = m_end = 0;
    ComPtr<IMediaControl> control;
    if (!m_graph || FAILED(m_graph.as(&control)))
        return false;
    return SUCCEEDED(control->Stop());
}

void cAudioDraw::BuildWaveform(const cSignalHandle& abort)
{
    m_built.Reset();
    for (const auto& callback : m_callbacks)
        callback->InitChannels(m_start, m_end);
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if (FAILED(m_graph.as(&seeking)) || FAILED(m_graph.as(&control)) || FAILED(m_graph.as(&events)))
        return;
    LONGLONG start = m_start, end = m_end;
    seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &end, AM_SEEKING_AbsolutePositioning);
    bool completed = false;
    if (SUCCEEDED(control->Run())) {
        OAFilterState state;
        control->GetState(INFINITE, &state);
        while (abort.Wait(0) != WAIT_OBJECT_0) {
            LONG code = 0;
            const HRESULT hr = events->WaitForCompletion(kCompletionStepMs, &code);
            if (hr == S_OK) {
                completed = code == EC_COMPLETE;
                break;
            }
            if (hr != E_ABORT)
                break; // the graph stopped under us
        }
    }
    for (const auto& callback : m_callbacks)
        callback->FinishChannels();
    if (completed && abort.Wait(0) != WAIT_OBJECT_0)
        m_built.Set();
    else
        m_built.Reset();
}
