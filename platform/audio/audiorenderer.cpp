/*
 * Checks audio media types, picks the format the sink plays, and hands each sample's bytes to an
 * AudioSink, converting 24-bit and float input to 32-bit integers through a Converter.
 * SetMediaType runs the same test as CheckMediaType through inputFormatOf, derives the sink format
 * with sinkFormatOf, builds a Converter only when the sample layout changes, and replaces the
 * sink. DoRenderSample writes, then waits while more than a quarter second is queued. Stop and
 * BeginFlush set the atomic m_release to end that wait on the streaming thread; Pause, Run and
 * EndFlush clear it.
 */
#include "platform/audio/audiorenderer.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/media/ffmpeg/avptr.h"
#include "platform/media/mediatype.h"

namespace ql::audio {

namespace {

// The input as it arrives: integer PCM of 8 to 32 bits or IEEE float of 32 or 64 bits, packed.
struct InputPcm {
    PcmFormat format;
    bool isFloat = false;
};

bool inputFormatOf(const ql::media::CMediaType* type, InputPcm& input)
{
    if (!type || type->majortype != MEDIATYPE_Audio)
        return false;
    input.isFloat = type->subtype == MEDIASUBTYPE_IEEE_FLOAT;
    if (!input.isFloat && type->subtype != MEDIASUBTYPE_PCM)
        return false;
    const WAVEFORMATEX* wave = ql::media::waveFormat(*type);
    if (!wave || wave->nSamplesPerSec == 0 || wave->nChannels == 0)
        return false;
    const uint16_t bits = wave->wBitsPerSample;
    const bool known = input.isFloat ? bits == 32 || bits == 64 : bits == 8 || bits == 16 || bits == 24 || bits == 32;
    input.format = PcmFormat{wave->nSamplesPerSec, wave->nChannels, bits};
    // Packed frames only.
    return known && wave->nBlockAlign == uint32_t(wave->nChannels) * bits / 8;
}

// The sink plays integers of 8, 16 or 32 bits; 24-bit and float input widens to 32.
PcmFormat sinkFormatOf(const InputPcm& input)
{
    PcmFormat out = input.format;
    // For example, 48000 Hz stereo 24-bit gives {48000, 2, 32}; 8-, 16- and 32-bit integer input
    // keeps its format.
    if (input.isFloat || out.bitsPerSample == 24)
        out.bitsPerSample = 32;
    return out;
}

} // namespace

// Turns the input into the sink's 32-bit integers: float by libswresample, 24-bit by hand
// (libswresample has no packed 24-bit format).
struct AudioRenderer::Converter {
    InputPcm input;
    ql::media::ff::SwrPtr swr;
    std::vector<uint8_t> out;

    bool open()
    {
        // Integer input reaches a Converter only when it is 24-bit, which convert widens by hand,
        // so no resampler context is needed.
        if (!input.isFloat)
            return true;
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, input.format.channels);
        SwrContext* made = nullptr;
        const AVSampleFormat from = input.format.bitsPerSample == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
        const int rate = int(input.format.sampleRate);
        // Both sides share one channel layout and one rate, so only the sample format changes and
        // swr_convert answers as many frames as it is given.
        const bool ok = swr_alloc_set_opts2(&made, &layout, AV_SAMPLE_FMT_S32, rate, &layout, from, rate, 0,
                                            nullptr) >= 0 &&
                        swr_init(made) >= 0;
        av_channel_layout_uninit(&layout);
        // The context is handed to swr even when swr_init failed, so the SwrPtr holds it either
        // way.
        swr.reset(made);
        return ok;
    }

    // The converted bytes of count input bytes (whole frames); null when conversion fails.
    const uint8_t* convert(const uint8_t* data, size_t count, size_t& bytes)
    {
        // For example, 600 bytes of 24-bit stereo (6 bytes a frame) are 100 frames, 200 samples
        // and 800 output bytes; a trailing partial frame is ignored.
        const size_t frames = count / input.format.frameBytes();
        const size_t samples = frames * input.format.channels;
        out.resize(samples * 4);
        bytes = out.size();
        if (!input.isFloat) {
            for (size_t i = 0; i < samples; ++i, data += 3) {
                // The three little-endian bytes go into the top 24 bits with the low byte zero, so
                // sign and scale carry over: 00 00 80 becomes 0x80000000.
                const uint32_t v = uint32_t(data[0]) << 8 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 24;
                std::memcpy(out.data() + i * 4, &v, 4);
            }
            return out.data();
        }
        uint8_t* target = out.data();
        const int done = swr_convert(swr.get(), &target, int(frames), &data, int(frames));
        if (done < 0)
            return nullptr;
        // The frames actually produced set the size, which may be less than out.size().
        bytes = size_t(done) * input.format.channels * 4;
        return out.data();
    }
};

AudioRenderer::AudioRenderer(HRESULT* hr) : CBaseRenderer(CLSID_QlAudioRenderer, u"Audio Renderer", nullptr, hr) {}

AudioRenderer::~AudioRenderer() = default;

HRESULT AudioRenderer::CheckMediaType(const ql::media::CMediaType* type)
{
    InputPcm input;
    return inputFormatOf(type, input) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AudioRenderer::SetMediaType(const ql::media::CMediaType* type)
{
    InputPcm input;
    if (!inputFormatOf(type, input))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const PcmFormat played = sinkFormatOf(input);
    // The previous connection's converter is dropped first; one is built only for float or 24-bit
    // input.
    m_convert.reset();
    if (input.isFloat || played.bitsPerSample != input.format.bitsPerSample) {
        auto convert = std::make_unique<Converter>();
        convert->input = input;
        if (!convert->open())
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_convert = std::move(convert);
    }
    m_format = played;
    // The new sink replaces the old one and is not started here: Run starts it.
    m_sink = std::make_unique<AudioSink>(played);
    return S_OK;
}

HRESULT AudioRenderer::DoRenderSample(IMediaSample* sample)
{
    BYTE* data = nullptr;
    // Before a connection there is no sink; a sample without a buffer is dropped with S_OK so
    // streaming carries on.
    if (!m_sink || !sample || FAILED(sample->GetPointer(&data)) || !data)
        return S_OK;
    const LONG length = sample->GetActualDataLength();
    size_t bytes = length > 0 ? size_t(length) : 0;
    // A failed conversion yields null, so nothing is written but the wait below still runs.
    const uint8_t* played = m_convert && bytes ? m_convert->convert(data, bytes, bytes) : data;
    if (played && bytes)
        m_sink->write(played, bytes);
    // A quarter second in frames: 12000 at 48000 Hz. The loop polls every 5 ms and ends on
    // release, on a paused sink or once the queue drains.
    const uint64_t ahead = m_format.sampleRate / 4;
    while (!m_release.load() && m_sink->isRunning() && m_sink->queuedFrames() > ahead)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return S_OK;
}

HRESULT AudioRenderer::Stop()
{
    // Set before the sink stops, so a DoRenderSample waiting on the streaming thread returns.
    m_release = true;
    if (m_sink) {
        m_sink->stop();
        m_sink->flush();
    }
    return CBaseRenderer::Stop();
}

HRESULT AudioRenderer::Pause()
{
    // The paused sink alone ends any wait, since isRunning is then false.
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
    // The wait ends and the queued audio is dropped before the base class flushes.
    m_release = true;
    if (m_sink)
        m_sink->flush();
    return CBaseRenderer::BeginFlush();
}

HRESULT AudioRenderer::EndFlush()
{
    // Later samples are paced again.
    m_release = false;
    return CBaseRenderer::EndFlush();
}

uint64_t AudioRenderer::PlayedFrames() const { return m_sink ? m_sink->playedFrames() : 0; }

} // namespace ql::audio
