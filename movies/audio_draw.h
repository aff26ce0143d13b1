#pragma once
// The waveform of a movie's sound for a time range: a private graph decodes the sound (AVI
// splitter, WAVE parser or DV splitter, chosen by the pin types) into Sample Grabbers whose
// callbacks reduce each channel to a cDrawWaveForm<long>. The build runs on the object's thread
// field as fast as the graph decodes (no reference clock).
//
// Threads: the owner's thread calls the public members (one thread per object); BuildWaveform
// runs on the worker; SampleCB on the graph's streaming threads. The channel data is read for
// drawing only once the built event is set, after the stream ended.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/threadfield.h"
#include "movies/draw_waveform.h"
#include "platform/com/object.h"
#include "platform/media/graph.h"
#include "platform/media/samplegrabber.h"

constexpr COLORREF kWaveformColour = RGB(0, 170, 0);

// One little-endian PCM sample of bytes (1 to 4; 8 bits unsigned, wider signed) on the 16-bit scale.
long PcmSampleTo16(const BYTE* p, unsigned bytes);

// One audio stream's PCM into per-channel waveforms. Any PCM width (8 to 32 bits) is scaled to
// 16 bits, so 8-bit and 16-bit sound draw on the same scale.
class cAudioDrawCB final : public ql::ComObject<ISampleGrabberCB> {
public:
    cAudioDrawCB() = default;
    HRESULT SampleCB(double time, IMediaSample* sample) override;
    HRESULT BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    // Stores a changed format and makes one empty waveform per channel. False for a format that
    // cannot be read: no channels, a block alignment of 0 or smaller than channels x bytes per
    // sample, or a sample width other than 8, 16, 24 or 32 bits.
    bool CheckFormat(const WAVEFORMATEX& format);
    // Sizes every channel for start..end (100 ns).
    void InitChannels(int64_t start, int64_t end);
    void FinishChannels();
    int ChannelCount() const { return int(m_channels.size()); }
    cDrawWaveForm<long>* Channel(int index) const { return m_channels[size_t(index)].get(); }

private:
    WAVEFORMATEX m_format{};
    bool m_formatKnown = false;
    int64_t m_start = 0, m_end = 0;
    std::vector<std::unique_ptr<cDrawWaveForm<long>>> m_channels;
};

class cAudioDraw {
public:
    cAudioDraw();
    ~cAudioDraw();
    cAudioDraw(const cAudioDraw&) = delete;
    cAudioDraw& operator=(const cAudioDraw&) = delete;

    // The movie's sound file: ".mv" -> ".WAV"; ".qlvideo" -> ".WAV", or "Sound.wav" in its
    // folder when that does not exist; anything else as it is. Both are found ignoring case.
    static std::string SoundFileOf(const std::string& moviePath);
    // Builds the graph for the sound of moviePath; nothing is decoded yet.
    HRESULT Open(const std::string& moviePath);

    int ChannelCount() const;
    // Milliseconds; a new range aborts and awaits a running build, then starts one.
    void Construct(double startMs, double endMs);
    // 0 while building, for an empty range or when no build finished; 1000 when built.
    int Progress() const;
    // False for a bad channel or null rect; otherwise true, drawn or not (not built yet, or a DC
    // that cannot draw).
    bool Draw(int channel, HDC dc, const RECT* rect);
    // Sets the abort, empties the range and stops the graph; false without a graph.
    bool Abort();
    // The waveform of a channel over all streams (the first stream's channels first); null for a
    // bad index or while not built.
    cDrawWaveForm<long>* Waveform(int channel) const;

private:
    void BuildWaveform(const cSignalHandle& abort);
    void StopAndWait();

    ql::ComPtr<IGraphBuilder> m_graph;
    std::vector<ql::ComPtr<cAudioDrawCB>> m_callbacks;
    int64_t m_start = 0, m_end = 0;
    cBistateEvent m_built{false};
    cMessageQueueThreadField m_worker; // last: destroyed (joined) first
};
