/*
 * Decodes a movie's sound through a private graph into Sample Grabber callbacks, one cAudioDrawCB
 * per accepted stream, each reducing its PCM to one waveform per channel over a time range. Open
 * builds the graph and the callbacks. Construct turns a millisecond range into 100-ns ticks and
 * starts the worker. On the worker, BuildWaveform sizes the channels, seeks the graph to the range
 * and runs it until completion or abort, then finishes the channels. Waveform and Draw read the
 * channels only while m_built is set, and every new build first goes through StopAndWait so no
 * graph thread or worker still writes.
 */
#include "movies/audio_draw.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>

#include "common/qlvideo_support.h"
#include "movies/file_kinds.h"
#include "movies/side_file.h"
#include "movies/source_graph.h"
#include "platform/media/mediatype.h"

using ql::ComPtr;

namespace {

// Poll interval for WaitForCompletion, so the worker checks the abort signal at least every
// quarter second.
constexpr LONG kCompletionStepMs = 250;

// perSecond units in a span of 100-ns ticks, without the product overflowing for spans of years.
int64_t UnitsIn(int64_t ticks, uint32_t perSecond)
{
    // Splits the span into whole seconds and a remainder. For example, 25,000,000 ticks at 44100/s
    // gives 2 x 44100 + 5,000,000 x 44100 / 10,000,000 = 88200 + 22050 = 110250.
    constexpr int64_t kTicksPerSecond = 10'000'000;
    return ticks / kTicksPerSecond * perSecond + ticks % kTicksPerSecond * perSecond / kTicksPerSecond;
}

} // namespace

// The 8-bit case recentres unsigned 128 to 0 and scales by 256, so 0xFF gives 32512. The 24-bit
// case keeps the top two bytes (bytes 00 34 12 give 0x1234; bytes xx FF FF give -1). Any width
// other than 1 to 3 takes the 32-bit path, which keeps the upper two bytes.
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

bool cAudioDrawCB::CheckFormat(const WAVEFORMATEX& format)
{
    // Together with the range check on bytes, "% 8" admits exactly 8, 16, 24 and 32 bits. A block
    // at least channels x bytes long keeps every channel's sample inside its block.
    const unsigned bytes = format.wBitsPerSample / 8u;
    if (format.nChannels == 0 || format.wBitsPerSample % 8 != 0 || bytes < 1 || bytes > 4 ||
        format.nBlockAlign < format.nChannels * bytes || format.nSamplesPerSec == 0)
        return false;
    // Only the 18 bytes of the base structure are compared and stored; any extension after them is
    // ignored.
    if (m_formatKnown && std::memcmp(&m_format, &format, 18) == 0)
        return true;
    std::memcpy(&m_format, &format, 18);
    m_formatKnown = true;
    // A changed format discards the old waveforms. The new ones stay empty until InitChannels
    // sizes them.
    m_channels.clear();
    for (unsigned c = 0; c < format.nChannels; ++c)
        m_channels.push_back(std::make_unique<cDrawWaveForm<long>>());
    return true;
}

void cAudioDrawCB::InitChannels(int64_t start, int64_t end)
{
    m_start = start;
    m_end = end;
    // Sample frames in the range at the format's rate. For example, a 2 s range (20,000,000 ticks)
    // at 48000/s sizes each channel for 96000 samples.
    const int64_t total = UnitsIn(end - start, m_format.nSamplesPerSec);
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
    // GetMediaType answers S_OK only on a format change. A readable new format rebuilds the
    // channels and sizes them for the current range.
    if (sample->GetMediaType(&type) == S_OK && type) {
        const OwnedMediaType owned(type);
        if (const WAVEFORMATEX* format = ql::media::waveFormat(*type)) {
            if (CheckFormat(*format))
                InitChannels(m_start, m_end);
        }
    }
    if (!m_formatKnown)
        return S_OK;
    REFERENCE_TIME start = 0, end = 0;
    if (FAILED(sample->GetTime(&start, &end)))
        return S_OK;
    // Clips to the range end; a sample starting at or after m_end adds nothing.
    end = std::min<REFERENCE_TIME>(end, m_end);
    if (end <= start)
        return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data)
        return S_OK;
    // The time span gives the bytes; never more than the sample carries.
    int64_t bytes = UnitsIn(end - start, m_format.nAvgBytesPerSec);
    bytes = std::min<int64_t>(bytes, sample->GetActualDataLength());
    const unsigned width = m_format.wBitsPerSample / 8u;
    const unsigned block = m_format.nBlockAlign;
    // Only whole blocks count. Each channel is read at offset c x width in its block, and padding
    // past channels x width is skipped.
    for (int64_t at = 0; at + block <= bytes; at += block)
        for (size_t c = 0; c < m_channels.size(); ++c)
            m_channels[c]->AddSample(PcmSampleTo16(data + at + c * width, width));
    return S_OK;
}

// ---- object

cAudioDraw::cAudioDraw() { m_worker.AttachThreadProc(this, &cAudioDraw::BuildWaveform); }

cAudioDraw::~cAudioDraw()
{
    // Abort, graph stop and worker wait come before the callbacks are released, so nothing still
    // writes into their channels.
    StopAndWait();
    m_callbacks.clear();
}

std::string cAudioDraw::SoundFileOf(const std::string& moviePath)
{
    namespace fs = std::filesystem;
    const bool mv = MatchesExtension(moviePath, ".mv");
    if (!mv && !MatchesExtension(moviePath, ".qlvideo"))
        return moviePath;
    // Used only as the ".mv" answer when no matching side file is found.
    const std::string own = fs::path(moviePath).replace_extension(".WAV").string();
    if (auto found = FindMovieSideFile(moviePath, ".WAV"))
        return *found;
    if (mv)
        return own; // opening it fails
    const std::string shared = (fs::path(moviePath).parent_path() / "Sound.wav").string();
    // FindSideFile gives the existing file's own spelling; otherwise the built name is returned as
    // it is.
    return FindSideFile(shared).value_or(shared);
}

HRESULT cAudioDraw::Open(const std::string& moviePath)
{
    const std::u16string wide = AnsiToWide(SoundFileOf(moviePath).c_str());
    // Empty when the path or its conversion is empty; more than 260 units is refused.
    if (wide.empty() || wide.size() > 260)
        return E_INVALIDARG;
    SourceGraphPlan plan = pcmGrabberPlan(GraphSource::ParserByType, INT32_MAX);
    plan.stopAtFailure = true; // streams connected before a failure stay usable
    // Returning false leaves a stream out. Accepted streams are appended in order, and that order
    // numbers the channels for Waveform and Draw.
    const auto take = [this](GraphStream& stream) {
        auto callback = ql::makeObject<cAudioDrawCB>();
        if (!callback)
            throw std::bad_alloc(); // not a stream to leave out: the waveform would miss it
        const WAVEFORMATEX* format = ql::media::waveFormat(stream.connected);
        if (!format || !callback->CheckFormat(*format))
            return false;
        // Mode 0 delivers whole media samples to SampleCB, which needs their times to clip the
        // range.
        stream.grabber->SetCallback(callback.get(), 0);
        m_callbacks.push_back(std::move(callback));
        return true;
    };
    const HRESULT hr = openSourceGraph(wide, plan, m_graph, take);
    if (FAILED(hr))
        return hr;
    ComPtr<IMediaFilter> filter;
    // Without a reference clock the graph decodes as fast as it can instead of in real time.
    if (SUCCEEDED(m_graph.as(&filter)))
        filter->SetSyncSource(nullptr);
    return S_OK;
}

int cAudioDraw::ChannelCount() const
{
    int count = 0;
    // Sum over streams: the index space that Waveform walks.
    for (const auto& callback : m_callbacks)
        count += callback->ChannelCount();
    return count;
}

void cAudioDraw::StopAndWait()
{
    // The abort ends the worker's wait loop, and stopping the graph ends its decoding; only then
    // can the worker be awaited.
    m_worker.Abort();
    StopGraph(m_graph.get());
    m_worker.WaitIdle(INFINITE);
}

void cAudioDraw::Construct(double startMs, double endMs)
{
    // Beyond this the 100-ns count would not fit in 64 bits.
    if (!(std::fabs(startMs) < 9e11 && std::fabs(endMs) < 9e11))
        return;
    // Truncated toward zero: 1500.5 ms gives 15,005,000 ticks. A NaN fails the check above and is
    // ignored.
    const int64_t start = int64_t(startMs * 10000);
    const int64_t end = int64_t(endMs * 10000);
    // Repeating the range keeps the current build or result. Abort zeroes the range, so afterwards
    // the same range builds again.
    if (start == m_start && end == m_end)
        return;
    StopAndWait();
    m_built.Reset(); // not built from here on, even before the worker has started
    m_start = start;
    m_end = end;
    m_worker.Start();
}

int cAudioDraw::Progress() const
{
    if (!m_graph || m_start == m_end)
        return 0;
    // No intermediate values: 1000 only once a build completed.
    return m_built.IsSet() ? 1000 : 0;
}

cDrawWaveForm<long>* cAudioDraw::Waveform(int channel) const
{
    if (channel < 0 || !m_built.IsSet())
        return nullptr;
    // Subtracts each stream's channel count. With streams of 2 and 1 channels, index 2 becomes
    // channel 0 of the second stream.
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
    // Not built yet: true without drawing.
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
    // A zeroed range makes Progress answer 0 and lets the next Construct rebuild. The aborted
    // worker leaves m_built reset.
    m_start = m_end = 0;
    ComPtr<IMediaControl> control;
    if (!m_graph || FAILED(m_graph.as(&control)))
        return false;
    return SUCCEEDED(control->Stop());
}

void cAudioDraw::BuildWaveform(const cSignalHandle& abort)
{
    // Reset first, so no reader takes the channels that InitChannels is about to resize.
    m_built.Reset();
    for (const auto& callback : m_callbacks)
        callback->InitChannels(m_start, m_end);
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if (FAILED(m_graph.as(&seeking)) || FAILED(m_graph.as(&control)) || FAILED(m_graph.as(&events)))
        return;
    // SetPositions takes non-const pointers, hence the copies.
    LONGLONG start = m_start, end = m_end;
    seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &end, AM_SEEKING_AbsolutePositioning);
    bool completed = false;
    if (SUCCEEDED(control->Run())) {
        OAFilterState state;
        // Waits until the graph has finished moving to running before polling for completion.
        control->GetState(INFINITE, &state);
        while (abort.Wait(0) != WAIT_OBJECT_0) {
            LONG code = 0;
            // E_ABORT means the interval ran out; S_OK means an event code arrived.
            const HRESULT hr = events->WaitForCompletion(kCompletionStepMs, &code);
            if (hr == S_OK) {
                completed = code == EC_COMPLETE;
                break;
            }
            if (hr != E_ABORT)
                break; // the graph stopped under us
        }
    }
    // Stopped before the worker goes idle: a Run that came after StopAndWait's stop would leave the
    // graph writing into the channels that the next build frees.
    control->Stop();
    for (const auto& callback : m_callbacks)
        callback->FinishChannels();
    // Set only for a run that reached EC_COMPLETE and was not aborted meanwhile.
    if (completed && abort.Wait(0) != WAIT_OBJECT_0)
        m_built.Set();
    else
        m_built.Reset();
}
