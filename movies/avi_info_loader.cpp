/*
 * Reads a movie's facts through two short-lived filter graphs on the caller's thread. Load builds
 * a file-source graph with one grabber that takes DV video as stored or asks a decoder for 24-bit
 * RGB. It reads the picture size and, through seeking, the length and frame count, then drops that
 * graph. Only when the grabber took the DV type does it open a cTimeCodeReader, which cues frame 0
 * without a clock and votes a start time code over the grabbed frame.
 */
#include "movies/avi_info_loader.h"

#include <chrono>
#include <cstdio>

#include "common/qlvideo_support.h"
#include "movies/source_graph.h"
#include "platform/kernel/thread.h"
#include "platform/media/mediatype.h"

namespace {

using ql::ComPtr;

constexpr auto kFrameWait = std::chrono::seconds(10);

// The file source into one grabber (DV video as stored, or what the types after it ask a
// decoder for) and a Null Renderer.
SourceGraphPlan grabberPlan(std::vector<ql::media::CMediaType> types)
{
    SourceGraphPlan plan;
    plan.source = GraphSource::FileOnly;
    plan.grabberTypes = std::move(types);
    // Keeping the last sample lets GetCurrentBuffer copy the picture once a cue has finished.
    plan.bufferSamples = true;
    return plan;
}

} // namespace

bool cAVIInfoLoader::Load()
{
    const std::u16string path = AnsiToWide(m_fileName);
    // An empty path, or one longer than 260 characters, is refused before any graph is built.
    if (path.empty() || path.size() > 260)
        return false;
    // DV first; else let a decoder in: the picture size is that of the decoded video.
    const SourceGraphPlan plan = grabberPlan({grabberType(MEDIATYPE_Video, MEDIASUBTYPE_dvsd, FORMAT_VideoInfo),
                                              grabberType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo)});
    SourceGraph built;
    if (FAILED(openSourceGraph(path, plan, built)))
        return false;
    bool dv = false;
    if (!built.streams.empty()) {
        const GraphStream& video = built.streams.front();
        // typeIndex is the place in the plan's list: 0 is DV as stored, 1 means a decoder
        // delivered RGB24.
        dv = video.typeIndex == 0;
        if (const VIDEOINFOHEADER* format = ql::media::videoInfo(video.connected)) {
            m_width = format->bmiHeader.biWidth;
            m_height = format->bmiHeader.biHeight;
        }
    }

    ComPtr<IMediaSeeking> seeking;
    if (SUCCEEDED(built.graph.as(&seeking))) {
        LONGLONG value = 0;
        // The same seeking interface answers twice: in media time (100-ns units) for the length,
        // then in frame format for the count. A failing or negative answer leaves that field as it
        // was.
        if (SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)) && SUCCEEDED(seeking->GetDuration(&value)) && value >= 0)
            m_duration = value;
        if (SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)) && SUCCEEDED(seeking->GetDuration(&value)) && value >= 0)
            m_frameCount = value;
    }
    seeking.reset();
    // The interfaces and the graph are let go before the time-code reader builds its own graph on
    // the same file.
    built = {};
    // A file the graph could make nothing of (no length, no frames) is no movie.
    if (m_duration <= 0 && m_frameCount <= 0)
        return false;

    // Only DV carries the subcode that is voted over; a time code that cannot be read skips
    // SetTimeCode, but Load still succeeds.
    if (dv) {
        cTimeCodeReader reader;
        DVTimeCode tc;
        if (reader.Open(m_fileName) && reader.ReadTimeCode(tc)) {
            char text[kTimeCodeBytes];
            std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", tc.hours, tc.minutes, tc.seconds, tc.frames);
            SetTimeCode(text);
        }
    }
    return true;
}

cTimeCodeReader::cTimeCodeReader() { ql::enterApartment(); }

cTimeCodeReader::~cTimeCodeReader()
{
    // The interfaces are released before the apartment they were made in is left.
    m_grabber.reset();
    m_graph.reset();
    ql::leaveApartment();
}

bool cTimeCodeReader::Open(const char* path)
{
    // Any earlier graph and frame are dropped, so the reader can be opened again.
    m_grabber.reset();
    m_graph.reset();
    m_frame.clear();
    SourceGraph built;
    if (FAILED(openSourceGraph(AnsiToWide(path), grabberPlan({grabberType(MEDIATYPE_Video, MEDIASUBTYPE_dvsd, FORMAT_VideoInfo)}),
                               built)) ||
        built.streams.empty())
        return false;
    ComPtr<IMediaFilter> filter;
    ComPtr<IMediaSeeking> seeking;
    // Without a sync source the cue does not wait on a clock; frame format makes the 0 given to
    // CueGraphAt a frame number.
    if (FAILED(built.graph.as(&filter)) || FAILED(filter->SetSyncSource(nullptr)) || FAILED(built.graph.as(&seeking)) ||
        FAILED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)))
        return false;
    m_graph = std::move(built.graph);
    m_grabber = std::move(built.streams.front().grabber);
    return true;
}

bool cTimeCodeReader::ReadTimeCode(DVTimeCode& out)
{
    out = {};
    if (!m_graph || !CueGraphAt(m_graph.get(), 0, kFrameWait))
        return false;
    LONG size = 0;
    if (FAILED(m_grabber->GetCurrentBuffer(&size, nullptr)) || size <= 0)
        return false;
    // The buffer is sized from the first sample only; copied goes in as its size and comes back as
    // the bytes written.
    if (m_frame.empty())
        m_frame.resize(size_t(size));
    LONG copied = LONG(m_frame.size());
    if (FAILED(m_grabber->GetCurrentBuffer(&copied, m_frame.data())))
        return false;
    return VoteDVTimeCode(m_frame.data(), size_t(copied), out);
}
