#include "platform/audio/audiorenderer.h"

#include <chrono>
#include <thread>

#include "platform/media/mediatype.h"

namespace ql::audio {

namespace {

bool pcmFormatOf(const ql::media::CMediaType* type, PcmFormat& format)
{
    if (!type || type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM)
        return false;
    const WAVEFORMATEX* wave = ql::media::waveFormat(*type);
    if (!wave)
        return false;
    format = PcmFormat{wave->nSamplesPerSec, wave->nChannels, wave->wBitsPerSample};
    // The sink reads packed frames.
    return format.valid() && wave->nBlockAlign == format.frameBytes();
}

} // namespace

AudioRenderer::AudioRenderer(HRESULT* hr) : CBaseRenderer(CLSID_QlAudioRenderer, u"Audio Renderer", nullptr, hr) {}

AudioRenderer::~AudioRenderer() = default;

HRESULT AudioRenderer::CheckMediaType(const ql::media::CMediaType* type)
{
    PcmFormat format;
    return pcmFormatOf(type, format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AudioRenderer::SetMediaType(const ql::media::CMediaType* type)
{
    PcmFormat format;
    if (!pcmFormatOf(type, format))
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_format = format;
    m_sink = std::make_unique<AudioSink>(format);
    return S_OK;
}

HRESULT AudioRenderer::DoRenderSample(IMediaSample* sample)
{
    BYTE* data = nullptr;
    if (!m_sink || !sample || FAILED(sample->GetPointer(&data)) || !data)
        return S_OK;
    const LONG length = sample->GetActualDataLength();
    if (length > 0)
        m_sink->write(data, size_t(length));
    const uint64_t ahead = m_format.sampleRate / 4;
    while (!m_release.load() && m_sink->isRunning() && m_sink->queuedFrames() > ahead)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return S_OK;
}

HRESULT AudioRenderer::Stop()
{
    m_release = true;
    if (m_sink) {
        m_sink->stop();
        m_sink->flush();
    }
    return CBaseRenderer::Stop();
}

HRESULT AudioRenderer::Pause()
{
    m_release = false;
    if (m_sink)
        m_sink->stop();
    return CBaseRenderer::Pause();
}

HRESULT AudioRenderer::Run(REFERENCE_TIME start)
{
    m_release = false;
    if (m_sink)
        m_sink->start();
    return CBaseRenderer::Run(start);
}

HRESULT AudioRenderer::BeginFlush()
{
    m_release = true;
    if (m_sink)
        m_sink->flush();
    return CBaseRenderer::BeginFlush();
}

HRESULT AudioRenderer::EndFlush()
{
    m_release = false;
    return CBaseRenderer::EndFlush();
}

uint64_t AudioRenderer::PlayedFrames() const { return m_sink ? m_sink->playedFrames() : 0; }

} // namespace ql::audio
