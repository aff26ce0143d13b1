#pragma once
// A renderer of PCM audio (MEDIATYPE_Audio: MEDIASUBTYPE_PCM of 8, 16, 24 or 32 bits,
// MEDIASUBTYPE_IEEE_FLOAT of 32 or 64 bits) into an AudioSink; 24-bit and float samples are
// converted to 32-bit integers on the way. It paces its input by the sink: a sample is handed on
// once less than a quarter second is queued, so playback runs in real time without a graph
// clock (a silent sink keeps the same pace). Stop and flushes release a waiting sample and drop
// what is queued.
//
// Threads: graph calls on the owner's thread; DoRenderSample on the upstream streaming thread.
#include <atomic>
#include <memory>

#include "platform/audio/audiosink.h"
#include "platform/media/renderer.h"

namespace ql::audio {

// {6E0B2C51-9A3D-4F58-8D0A-3C61B7A4E215}
constexpr CLSID CLSID_QlAudioRenderer{0x6E0B2C51, 0x9A3D, 0x4F58, {0x8D, 0x0A, 0x3C, 0x61, 0xB7, 0xA4, 0xE2, 0x15}};

class QLP_API AudioRenderer : public ql::media::CBaseRenderer {
public:
    explicit AudioRenderer(HRESULT* hr);
    ~AudioRenderer() override;

    HRESULT CheckMediaType(const ql::media::CMediaType* type) override;
    HRESULT SetMediaType(const ql::media::CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    // Frames the sink has played since the connection; 0 before one.
    uint64_t PlayedFrames() const;
    // Of the connected format; 0 before a connection.
    uint32_t SampleRate() const { return m_format.sampleRate; }

private:
    struct Converter;
    PcmFormat m_format;  // what the sink plays
    std::unique_ptr<Converter> m_convert;  // null when the input is played as it is
    std::unique_ptr<AudioSink> m_sink;
    std::atomic<bool> m_release{false};
};

} // namespace ql::audio
