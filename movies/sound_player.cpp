#include "movies/sound_player.h"

#include <cmath>

#include "common/qlvideo_support.h"
#include "movies/audio_draw.h"
#include "movies/file_kinds.h"
#include "platform/media/mediatype.h"

using ql::ComPtr;

cAVISoundPlayer::~cAVISoundPlayer()
{
    if (m_graph) {
        ComPtr<IMediaControl> control;
        if (SUCCEEDED(m_graph.as(&control)))
            control->Stop();
    }
    m_renderers.clear();
    m_graph.reset();
}

HRESULT cAVISoundPlayer::Open(const char* moviePath)
{
    if (!moviePath)
        return E_POINTER;
    if (m_graph)
        return E_FAIL;
    const bool separateSound = MatchesExtension(moviePath, ".mv") || MatchesExtension(moviePath, ".qlvideo");
    const std::u16string wide = AnsiToWide(cAudioDraw::SoundFileOf(moviePath).c_str());
    if (wide.empty() || wide.size() > 260)
        return E_INVALIDARG;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IBaseFilter> source, parser;
    HRESULT hr = ql::media::CreateFilterGraph(graph.put());
    if (SUCCEEDED(hr))
        hr = ql::media::CreateCaptureGraphBuilder(builder.put());
    if (SUCCEEDED(hr))
        hr = builder->SetFiltergraph(graph.get());
    if (SUCCEEDED(hr))
        hr = graph->AddSourceFilter(wide.c_str(), wide.c_str(), source.put());
    if (SUCCEEDED(hr))
        hr = ql::media::CreateMediaObject(separateSound ? CLSID_WAVEParser : CLSID_AviSplitter, parser.put());
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(parser.get(), separateSound ? u"WaveParser" : u"AVI Splitter");
    if (SUCCEEDED(hr))
        hr = builder->RenderStream(nullptr, nullptr, source.get(), nullptr, parser.get());
    if (FAILED(hr))
        return hr;
    // Each audio output into a renderer of our own (the graph has no default audio device).
    while (int(m_renderers.size()) < kMaxStreams) {
        ComPtr<IPin> pin;
        if (FAILED(builder->FindPin(parser.get(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, TRUE, 0, pin.put())))
            break;
        HRESULT made = S_OK;
        auto renderer = ComPtr<ql::audio::AudioRenderer>::adopt(new ql::audio::AudioRenderer(&made));
        if (FAILED(made) || FAILED(graph->AddFilter(renderer.get(), u"Audio Renderer")))
            break;
        if (FAILED(builder->RenderStream(nullptr, &MEDIATYPE_Audio, pin.get(), nullptr, renderer.get()))) {
            graph->RemoveFilter(renderer.get());
            break;
        }
        m_renderers.push_back(renderer);
    }
    if (m_renderers.empty())
        return E_FAIL;
    m_graph = graph;
    return S_OK;
}

int64_t cAVISoundPlayer::Current()
{
    ComPtr<IMediaSeeking> seeking;
    LONGLONG position = 0;
    if (m_advancing) {
        const uint32_t rate = m_renderers.front()->SampleRate();
        const uint64_t played = m_renderers.front()->PlayedFrames();
        const uint64_t since = played > m_playedAtPlay ? played - m_playedAtPlay : 0;
        return m_origin + (rate ? int64_t(since * 10'000'000 / rate) : 0);
    }
    if (FAILED(m_graph.as(&seeking)) || FAILED(seeking->GetCurrentPosition(&position)))
        return -1;
    return position;
}

bool cAVISoundPlayer::Play()
{
    ComPtr<IMediaControl> control;
    if (!m_graph || FAILED(m_graph.as(&control)))
        return false;
    const int64_t origin = Current();
    if (origin < 0)
        return false;
    if (!m_advancing) {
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
    control->GetState(INFINITE, &state);
    // The next play continues where the sound stopped.
    if (m_advancing) {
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
    if (!m_graph || !(std::fabs(seconds) < 9e11) || FAILED(m_graph.as(&seeking)))
        return false;
    LONGLONG current = LONGLONG(seconds * 1e7);
    const HRESULT hr = seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr))
        return false;
    m_advancing = false;
    return true;
}
