#pragma once
// Plays a movie's sound: a private graph renders up to 32 audio streams of the file (or of the
// movie's WAV file) into our audio renderers, in real time paced by the sound output. Positions
// are seconds of media time from the start of the sound file.
// Threads: one caller thread; the graph's own threads play.
#include <string>
#include <vector>

#include "platform/audio/audiorenderer.h"
#include "platform/com/unknown.h"
#include "platform/media/graph.h"

class cAVISoundPlayer {
public:
    static constexpr int kMaxStreams = 32;

    cAVISoundPlayer() = default;
    virtual ~cAVISoundPlayer();
    cAVISoundPlayer(const cAVISoundPlayer&) = delete;
    cAVISoundPlayer& operator=(const cAVISoundPlayer&) = delete;

    // E_POINTER for a null path, E_FAIL when already open. An AVI file without sound opens and
    // plays nothing; a file that is no AVI (".tif", ".wav") does not open.
    HRESULT Open(const char* moviePath);
    int StreamCount() const { return int(m_renderers.size()); }
    bool Play();
    bool Stop();
    bool GetCurrentPosition(double* seconds);
    bool SetCurrentPosition(double seconds);

private:
    int64_t Current();

    ql::ComPtr<IGraphBuilder> m_graph;
    std::vector<ql::ComPtr<ql::audio::AudioRenderer>> m_renderers;
    // While playing (and after a stop until the next positioning): position at Play and the
    // first renderer's played frames then.
    bool m_advancing = false;
    int64_t m_origin = 0;
    uint64_t m_playedAtPlay = 0;
};
