#pragma once
// The first waveform object: reads the whole sound of an AVI or WAV file (through the AVI
// splitter) as soon as it is opened, and reports progress from the graph's position. Up to 8
// audio streams, 32 channels per stream and 128 channels in all; streams beyond are left out.
//
// Threads: the owner's thread calls the public members; Read runs on the worker; BufferCB on the
// streaming threads. Drawing waits for the built event (set when the read ends or is aborted).
#include <array>
#include <memory>
#include <string>

#include "common/events.h"
#include "common/threadfield.h"
#include "movies/draw_waveform.h"
#include "platform/com/unknown.h"
#include "platform/media/graph.h"

class cAVIAudio {
public:
    static constexpr int kMaxStreams = 8;
    static constexpr int kMaxStreamChannels = 32;
    static constexpr int kMaxChannels = 128;

    cAVIAudio();
    virtual ~cAVIAudio();
    cAVIAudio(const cAVIAudio&) = delete;
    cAVIAudio& operator=(const cAVIAudio&) = delete;

    // E_POINTER for a null path, E_FAIL when already open; the failure of the source or the
    // splitter otherwise. Starts reading.
    HRESULT Open(const char* path);
    int ChannelCount() const { return m_channelCount; }
    bool IsBuilt() const { return m_built.IsSet(); }
    // False for a bad channel, a null rect or while not built.
    bool Draw(int channel, HDC dc, const RECT* rect);
    bool DrawEx(int channel, HDC dc, const RECT* rect, double length, double from, double to);
    // Counts as built from then on (what was read so far can be drawn).
    void Abort();
    // 1000 when built; else position x 1000 / duration (0 while the duration is unknown).
    int Progress() const;
    const cDrawWaveForm<long>* Waveform(int channel) const;

private:
    void Read(const cSignalHandle& abort);

    ql::ComPtr<IGraphBuilder> m_graph;
    int m_channelCount = 0;
    std::array<std::unique_ptr<cDrawWaveForm<long>>, kMaxChannels> m_channels;
    std::array<int32_t, kMaxChannels> m_sampleRates{};
    cBistateEvent m_built{false};
    cBistateEvent m_aborted{false};
    cMessageQueueThreadField m_worker; // last: joined first
};
