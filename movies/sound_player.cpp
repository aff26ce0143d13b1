/*
 * Implements cAVISoundPlayer. Open builds a private graph whose audio streams end in the player's
 * own renderers, and Play and Stop then drive that graph. Positions are kept in 100-ns units and
 * converted to seconds only at the public methods. While advancing, Current derives the position
 * from the first renderer's played frames since Play rather than asking the graph. Stop seeks the
 * graph to the position reached, so the next Play resumes from there. SetCurrentPosition ends the
 * advancing mode.
 */
#include "movies/sound_player.h"

#include <cmath>

#include "common/qlvideo_support.h"
#include "movies/audio_draw.h"
#include "movies/file_kinds.h"
#include "movies/source_graph.h"
#include "platform/media/mediatype.h"

using ql::ComPtr;

cAVISoundPlayer::~cAVISoundPlayer()
{
    // The graph is stopped before the renderers are dropped and the graph is released, so playback
    // halts while its filters are still held.
    StopGraph(m_graph.get());
    m_renderers.clear();
    m_graph.reset();
}

HRESULT cAVISoundPlayer::Open(const char* moviePath)
{
    if (!moviePath)
        return E_POINTER;
    if (m_graph)
        return E_FAIL;
    const std::string soundFile = cAudioDraw::SoundFileOf(moviePath);
    const std::u16string wide = AnsiToWide(soundFile.c_str());
    // A conversion that came out empty, or a name longer than 260 UTF-16 units, is rejected as an
    // invalid argument.
    if (wide.empty() || wide.size() > 260)
        return E_INVALIDARG;
    // Each audio output into a renderer of our own (the graph has no default audio device).
    SourceGraphPlan plan;
    // The WAV file of an MV set or ".qlvideo" recording; anything else is read as an AVI file, so
    // a ".tif" movie or a WAV file given as the movie has no player.
    const bool ownWave = MatchesExtension(moviePath, ".mv") || MatchesExtension(moviePath, ".qlvideo");
    plan.source = ownWave ? GraphSource::WaveParser : GraphSource::AviSplitter;
    plan.major = MEDIATYPE_Audio;
    plan.maxStreams = kMaxStreams;
    plan.renderer = GraphRenderer::Audio;
    // The walk ends at the first output that fails to connect, instead of skipping it.
    plan.stopAtFailure = true;
    SourceGraph built;
    const HRESULT hr = openSourceGraph(wide, plan, built);
    if (FAILED(hr))
        return hr;
    // A file without sound still opens: its player plays nothing.
    for (GraphStream& stream : built.streams)
        m_renderers.push_back(std::move(stream.audio));
    m_graph = std::move(built.graph);
    return S_OK;
}

int64_t cAVISoundPlayer::Current()
{
    ComPtr<IMediaSeeking> seeking;
    LONGLONG position = 0;
    if (m_advancing) {
        // m_advancing is only set when at least one renderer exists, so front() is valid here.
        const uint32_t rate = m_renderers.front()->SampleRate();
        const uint64_t played = m_renderers.front()->PlayedFrames();
        // If the frame count is below the snapshot, the elapsed count is 0 rather than a wrapped
        // unsigned difference.
        const uint64_t since = played > m_playedAtPlay ? played - m_playedAtPlay : 0;
        // Example: at rate 48000 with 24000 frames played since Play, 24000 * 10,000,000 / 48000 =
        // 5,000,000 units, which adds 0.5 s to m_origin. A rate of 0 adds nothing.
        return m_origin + (rate ? int64_t(since * 10'000'000 / rate) : 0);
    }
    // When not advancing, the position comes from the graph; -1 signals that it could not be read.
    if (FAILED(m_graph.as(&seeking)) || FAILED(seeking->GetCurrentPosition(&position)))
        return -1;
    return position;
}

bool cAVISoundPlayer::Play()
{
    ComPtr<IMediaControl> control;
    if (!m_graph || FAILED(m_graph.as(&control)))
        return false;
    // The snapshot is taken only on the transition into advancing, so a repeated Play keeps the
    // first origin. A file without sound streams keeps asking the graph for its position.
    if (!m_advancing && !m_renderers.empty()) {
        const int64_t origin = Current();
        if (origin < 0)
            return false;
        m_origin = origin;
        m_playedAtPlay = m_renderers.front()->PlayedFrames();
        m_advancing = true;
    }
    return SUCCEEDED(control->Run());
}

bool cAVISoundPlayer::Stop()
{
    ComPtr<IMediaControl> control;
    if (!m_graph || FAILED(m_graph.as(&control)) || FAILED(control->Stop()))
        return false;
    OAFilterState state;
    // The wait is unbounded (INFINITE), so the stop has fully completed before the reached
    // position is read.
    control->GetState(INFINITE, &state);
    // The next play continues where the sound stopped.
    if (m_advancing) {
        // Current is called while m_advancing is still true, so it measures played frames rather
        // than reading the graph's position.
        const int64_t reached = Current();
        m_advancing = false;
        ComPtr<IMediaSeeking> seeking;
        LONGLONG current = reached;
        if (SUCCEEDED(m_graph.as(&seeking)))
            seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    return true;
}

bool cAVISoundPlayer::GetCurrentPosition(double* seconds)
{
    if (!seconds || !m_graph)
        return false;
    const int64_t position = Current();
    if (position < 0)
        return false;
    *seconds = double(position) * 1e-7;
    return true;
}

bool cAVISoundPlayer::SetCurrentPosition(double seconds)
{
    ComPtr<IMediaSeeking> seeking;
    // The negated comparison also rejects NaN. 9e11 s times 1e7 is 9e18, which stays below the
    // LONGLONG maximum of about 9.22e18.
    if (!m_graph || !(std::fabs(seconds) < 9e11) || FAILED(m_graph.as(&seeking)))
        return false;
    LONGLONG current = LONGLONG(seconds * 1e7);
    const HRESULT hr = seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr))
        return false;
    // After a seek the graph's position holds, and the next Play takes a fresh snapshot from it.
    m_advancing = false;
    return true;
}
