#include "movies/avi_info_loader.h"
#include "movies/avi_movie.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/qlvideo_support.h"
#include "platform/kernel/thread.h"
#include "platform/media/mediatype.h"

namespace {

using ql::ComPtr;

constexpr auto kFrameWait = std::chrono::seconds(10);

ql::media::CMediaType videoType(const GUID& subtype)
{
    ql::media::CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    return type;
}

// A grabber restricted to type, buffering, added to the graph under name.
bool addGrabber(IGraphBuilder* graph, const GUID& subtype, const char16_t* name, ComPtr<IBaseFilter>& filter,
                ComPtr<ISampleGrabber>& grabber)
{
    if (FAILED(ql::media::CreateMediaObject(CLSID_SampleGrabber, filter.put())) || FAILED(filter.as(&grabber)))
        return false;
    const ql::media::CMediaType type = videoType(subtype);
    grabber->SetMediaType(&type);
    grabber->SetOneShot(FALSE);
    grabber->SetBufferSamples(TRUE);
    return SUCCEEDED(graph->AddFilter(filter.get(), name));
}

bool addNullRenderer(IGraphBuilder* graph, ICaptureGraphBuilder2* builder, IBaseFilter* from, const char16_t* name)
{
    ComPtr<IBaseFilter> renderer;
    return SUCCEEDED(ql::media::CreateMediaObject(CLSID_NullRenderer, renderer.put())) &&
           SUCCEEDED(graph->AddFilter(renderer.get(), name)) &&
           SUCCEEDED(builder->RenderStream(nullptr, nullptr, from, nullptr, renderer.get()));
}


} // namespace

bool cAVIInfoLoader::Load()
{
    const std::u16string path = AnsiToWide(m_fileName);
    if (path.empty() || path.size() > 260)
        return false;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IBaseFilter> source;
    if (FAILED(ql::media::CreateFilterGraph(graph.put())) || FAILED(ql::media::CreateCaptureGraphBuilder(builder.put())) ||
        FAILED(builder->SetFiltergraph(graph.get())) ||
        FAILED(graph->AddSourceFilter(path.c_str(), path.c_str(), source.put())))
        return false;

    ComPtr<IBaseFilter> grabberFilter;
    ComPtr<ISampleGrabber> grabber;
    if (!addGrabber(graph.get(), MEDIASUBTYPE_dvsd, u"Sample Grabber", grabberFilter, grabber))
        return false;
    bool dv = SUCCEEDED(builder->RenderStream(nullptr, nullptr, source.get(), nullptr, grabberFilter.get()));
    if (!dv) {
        // Let a decoder in: the picture size is that of the decoded video.
        const ql::media::CMediaType rgb = videoType(MEDIASUBTYPE_RGB24);
        grabber->SetMediaType(&rgb);
        builder->RenderStream(nullptr, nullptr, source.get(), nullptr, grabberFilter.get());
    }
    AM_MEDIA_TYPE connected{};
    if (SUCCEEDED(grabber->GetConnectedMediaType(&connected))) {
        if (const VIDEOINFOHEADER* format = ql::media::videoInfo(connected)) {
            m_width = format->bmiHeader.biWidth;
            m_height = format->bmiHeader.biHeight;
        }
        FreeMediaType(connected);
    }
    addNullRenderer(graph.get(), builder.get(), grabberFilter.get(), u"Null Renderer");

    ComPtr<IMediaSeeking> seeking;
    if (SUCCEEDED(graph.as(&seeking))) {
        LONGLONG value = 0;
        if (SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)) && SUCCEEDED(seeking->GetDuration(&value)) && value >= 0)
            m_duration = value;
        if (SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)) && SUCCEEDED(seeking->GetDuration(&value)) && value >= 0)
            m_frameCount = value;
    }
    graph.reset();
    // A file the graph could make nothing of (no length, no frames) is no movie.
    if (m_duration <= 0 && m_frameCount <= 0)
        return false;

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
    m_grabber.reset();
    m_graph.reset();
    ql::leaveApartment();
}

bool cTimeCodeReader::Open(const char* path)
{
    m_grabber.reset();
    m_graph.reset();
    m_frame.clear();
    const std::u16string wide = AnsiToWide(path);
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IBaseFilter> source, grabberFilter;
    ComPtr<ISampleGrabber> grabber;
    if (wide.empty() || FAILED(ql::media::CreateFilterGraph(graph.put())) ||
        FAILED(ql::media::CreateCaptureGraphBuilder(builder.put())) || FAILED(builder->SetFiltergraph(graph.get())) ||
        FAILED(graph->AddSourceFilter(wide.c_str(), wide.c_str(), source.put())) ||
        !addGrabber(graph.get(), MEDIASUBTYPE_dvsd, u"SampleGrabber", grabberFilter, grabber) ||
        FAILED(builder->RenderStream(nullptr, nullptr, source.get(), nullptr, grabberFilter.get())) ||
        !addNullRenderer(graph.get(), builder.get(), grabberFilter.get(), u"NullRenderer"))
        return false;
    ComPtr<IMediaFilter> filter;
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(graph.as(&filter)) || FAILED(filter->SetSyncSource(nullptr)) || FAILED(graph.as(&seeking)) ||
        FAILED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)))
        return false;
    m_graph = std::move(graph);
    m_grabber = std::move(grabber);
    return true;
}

bool cTimeCodeReader::ReadTimeCode(DVTimeCode& out)
{
    out = {};
    if (!m_graph)
        return false;
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(m_graph.as(&seeking)))
        return false;
    LONGLONG first = 0;
    if (FAILED(seeking->SetPositions(&first, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)) ||
        !CueGraph(m_graph.get(), kFrameWait))
        return false;
    LONG size = 0;
    if (FAILED(m_grabber->GetCurrentBuffer(&size, nullptr)) || size <= 0)
        return false;
    if (m_frame.empty())
        m_frame.resize(size_t(size));
    LONG copied = LONG(m_frame.size());
    if (FAILED(m_grabber->GetCurrentBuffer(&copied, m_frame.data())))
        return false;
    return VoteDVTimeCode(m_frame.data(), size_t(copied), out);
}
