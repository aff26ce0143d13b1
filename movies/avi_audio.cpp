/*
 * Reads all PCM sound of an AVI file once into per-channel waveforms for drawing. Open builds a
 * graph through the AVI splitter with a Sample Grabber per accepted stream, giving consecutive
 * channel indices across streams, and starts the worker. Each grabber's cGrabWavCB appends samples
 * straight into the waveforms it points at. Read sizes each channel from the stream duration and
 * its own rate, runs the graph without a reference clock until completion or abort, finishes the
 * channels and sets m_built. Draw, DrawEx and Waveform answer only once m_built is set.
 */
#include "movies/avi_audio.h"

#include <cmath>

#include "common/qlvideo_support.h"
#include "movies/audio_draw.h"
#include "movies/source_graph.h"
#include "platform/base/intmath.h"
#include "platform/com/object.h"
#include "platform/media/mediatype.h"

using ql::ComPtr;

namespace {

// One stream's PCM frames into its channels' waveforms (borrowed from cAVIAudio).
class cGrabWavCB final : public ql::ComObject<ISampleGrabberCB> {
public:
    explicit cGrabWavCB(const cBistateEvent& aborted) : m_aborted(aborted) {}
    HRESULT SampleCB(double, IMediaSample*) override { return E_NOTIMPL; }
    // Frames are taken as packed channels x bytes, with no block alignment. For 16-bit stereo,
    // 1026 bytes give 256 frames and 2 trailing bytes are dropped.
    HRESULT BufferCB(double, BYTE* buffer, LONG length) override
    {
        const unsigned bytes = bitsPerSample / 8u;
        const unsigned frame = channelCount * bytes;
        if (buffer && frame > 0)
            for (LONG at = 0; at + LONG(frame) <= length; at += LONG(frame))
                for (unsigned c = 0; c < channelCount; ++c)
                    channels[c]->AddSample(PcmSampleTo16(buffer + at + c * bytes, bytes));
        return m_aborted.IsSet() ? E_ABORT : S_OK;
    }

    // Points into the owner's channel array; entries past channelCount stay null.
    cDrawWaveForm<long>* channels[cAVIAudio::kMaxStreamChannels] = {};
    unsigned channelCount = 0;
    unsigned bitsPerSample = 0;

private:
    const cBistateEvent& m_aborted;
};

} // namespace

cAVIAudio::cAVIAudio() { m_worker.AttachThreadProc(this, &cAVIAudio::Read); }

cAVIAudio::~cAVIAudio()
{
    // Read uses m_graph until the graph completes or is aborted, so the graph is released only
    // after the worker is idle.
    m_worker.WaitIdle(INFINITE);
    m_graph.reset();
}

HRESULT cAVIAudio::Open(const char* path)
{
    if (!path)
        return E_POINTER;
    // One graph per object: a second Open fails.
    if (m_graph)
        return E_FAIL;
    const std::u16string wide = AnsiToWide(path);
    if (wide.empty() || wide.size() > 260)
        return E_INVALIDARG;
    SourceGraphPlan plan = pcmGrabberPlan(GraphSource::AviSplitter, kMaxStreams);
    // Streams whose frames have no whole byte size, or whose channels do not fit, are left out.
    const auto take = [this](GraphStream& stream) {
        const WAVEFORMATEX* format = ql::media::waveFormat(stream.connected);
        if (!format || format->nChannels == 0 || format->nChannels > kMaxStreamChannels ||
            m_channelCount + format->nChannels > kMaxChannels || format->wBitsPerSample % 8 != 0 ||
            format->wBitsPerSample < 8 || format->wBitsPerSample > 32)
            return false;
        auto callback = ql::makeObject<cGrabWavCB>(m_aborted);
        if (!callback)
            return false;
        callback->channelCount = format->nChannels;
        callback->bitsPerSample = format->wBitsPerSample;
        for (unsigned c = 0; c < format->nChannels; ++c) {
            // Indices continue across streams, so a stereo stream then a mono stream take channels
            // 0, 1 and 2. Each channel keeps its stream's rate for sizing in Read.
            m_channels[size_t(m_channelCount)] = std::make_unique<cDrawWaveForm<long>>();
            m_sampleRates[size_t(m_channelCount)] = int32_t(format->nSamplesPerSec);
            callback->channels[c] = m_channels[size_t(m_channelCount)].get();
            ++m_channelCount;
        }
        // Mode 1 routes copied buffers to BufferCB; SampleCB answers E_NOTIMPL.
        stream.grabber->SetCallback(callback.get(), 1); // the grabber holds it
        return true;
    };
    const HRESULT hr = openSourceGraph(wide, plan, m_graph, take);
    if (FAILED(hr))
        return hr;
    m_worker.Start();
    return S_OK;
}

void cAVIAudio::Read(const cSignalHandle&)
{
    ComPtr<IMediaFilter> filter;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if (SUCCEEDED(m_graph.as(&filter)))
        filter->SetSyncSource(nullptr);
    LONGLONG duration = 0;
    if (FAILED(m_graph.as(&seeking)) || FAILED(seeking->GetDuration(&duration)))
        duration = 0;
    for (int c = 0; c < m_channelCount; ++c)
        m_channels[size_t(c)]->Initialize(ql::saturatingInt64(double(m_sampleRates[size_t(c)]) * double(duration) * 1e-7),
                                          kWaveformColour, cDrawWaveForm<long>::kDefaultColumns);
    // Without a sound stream nothing would ever render, so the graph would never complete.
    if (m_channelCount > 0 && SUCCEEDED(m_graph.as(&control)) && SUCCEEDED(m_graph.as(&events)) &&
        SUCCEEDED(control->Run())) {
        // Ends at completion, or when an abort stopped the graph.
        while (!m_aborted.IsSet()) {
            LONG code = 0;
            // E_ABORT means the interval ran out; completion or any failure ends the wait.
            const HRESULT hr = events->WaitForCompletion(250, &code);
            if (hr != E_ABORT)
                break;
        }
        control->Stop();
        OAFilterState state;
        // Waits until the graph has stopped before the channels are finished.
        control->GetState(INFINITE, &state);
    }
    for (int c = 0; c < m_channelCount; ++c)
        m_channels[size_t(c)]->Finish();
    // Set even without channels or after a failed run, so Progress reaches 1000.
    m_built.Set();
}

bool cAVIAudio::Draw(int channel, HDC dc, const RECT* rect)
{
    // Unlike cAudioDraw::Draw, false until built.
    if (channel < 0 || channel >= m_channelCount || !rect || !IsBuilt())
        return false;
    return m_channels[size_t(channel)]->Draw(dc, rect);
}

bool cAVIAudio::DrawEx(int channel, HDC dc, const RECT* rect, double length, double from, double to)
{
    if (channel < 0 || channel >= m_channelCount || !rect || !IsBuilt())
        return false;
    return m_channels[size_t(channel)]->DrawRange(dc, rect, length, 0, from, to);
}

void cAVIAudio::Abort()
{
    // The event ends Read's wait loop and makes every BufferCB answer E_ABORT. Setting m_built
    // makes Progress answer 1000 at once.
    m_aborted.Set();
    m_built.Set();
    ComPtr<IMediaControl> control;
    if (m_graph && SUCCEEDED(m_graph.as(&control)))
        control->Stop();
}

int cAVIAudio::Progress() const
{
    if (IsBuilt())
        return 1000;
    ComPtr<IMediaSeeking> seeking;
    LONGLONG position = 0, duration = 0;
    if (!m_graph || FAILED(m_graph.as(&seeking)) || FAILED(seeking->GetDuration(&duration)) || duration <= 0 ||
        FAILED(seeking->GetCurrentPosition(&position)))
        return 0;
    // In double: a stream's duration from its header may be anywhere in the 64-bit range.
    return int(std::clamp(double(position) / double(duration) * 1000, 0.0, 999.0));
}

const cDrawWaveForm<long>* cAVIAudio::Waveform(int channel) const
{
    return channel >= 0 && channel < m_channelCount && IsBuilt() ? m_channels[size_t(channel)].get() : nullptr;
}
