/*
 * Builds and drives the crop export job's graph: Open makes a fresh clockless AVI output graph,
 * AddMovie and AddMovieRegion each put a movie source behind a colour converter or an RGB24 sample
 * grabber and render it into the mux, and a run then goes through RunExport, GetPercent and
 * PollEnd or WaitEnd, StopExport and Release. AddSourceFilter keeps the totals (frames, bytes,
 * longest duration, fewest pictures of one source) that the limits and the progress read. m_end
 * holds the first end event seen and is cleared by Open and RunExport.
 */
#include "avitools/crop_export.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "avitools/export_filters_bridge.h"
#include "avitools/movie_source.h"
#include "platform/media/mediatype.h"
#include "platform/media/samplegrabber.h"
#include "platform/media/systemfilters.h"

using ql::ComPtr;

namespace {

// Maps the export format codes 0, 1 and 2 to RGB8, RGB24 and UYVY; any other code gives null,
// which AddMovie refuses with E_INVALIDARG.
const GUID* formatSubtype(int32_t format)
{
    switch (format) {
    case 0:
        return &MEDIASUBTYPE_RGB8;
    case 1:
        return &MEDIASUBTYPE_RGB24;
    case 2:
        return &MEDIASUBTYPE_UYVY;
    default:
        return nullptr;
    }
}

} // namespace

cCropVideoAndExportAVI::~cCropVideoAndExportAVI() { Release(); }

void cCropVideoAndExportAVI::Release()
{
    if (m_graph) {
        ComPtr<IMediaControl> control;
        if (SUCCEEDED(m_graph.as(&control)))
            control->Stop();
    }
    Reset();
}

int64_t cCropVideoAndExportAVI::PictureBytes(int32_t bits, int32_t width, int32_t height, int64_t frames)
{
    // Rows are rounded up to whole 32-bit words, e.g. 24 bits x 5 pixels: (120 + 31) / 32 = 4
    // words = 16 bytes a row, times |height| and frames, so a negative height counts like a
    // positive one.
    return (int64_t(bits) * width + 31) / 32 * 4 * std::abs(int64_t(height)) * frames;
}

int32_t cCropVideoAndExportAVI::FormatBits(int32_t format)
{
    static constexpr int32_t kBits[] = {8, 24, 16};
    // Same index order as formatSubtype: UYVY is 16 bits per pixel.
    return format >= 0 && format < 3 ? kBits[format] : 0;
}

int32_t cCropVideoAndExportAVI::CheckLimits(int64_t frames, int64_t bytes)
{
    // Frames are tested first, so a plan over both limits answers kTooManyFrames.
    if (frames > kMaxFrames)
        return kTooManyFrames;
    if (bytes > kMaxBytes)
        return kTooLarge;
    return 0;
}

HRESULT cCropVideoAndExportAVI::Open(const char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    // The new graph is built in a local, so a failure in any step returns with the current graph
    // untouched.
    cAviOutputGraph made;
    HRESULT hr = made.Create();
    if (SUCCEEDED(hr))
        hr = made.SetOutput(path);
    if (SUCCEEDED(hr))
        hr = made.RemoveClock();
    if (FAILED(hr))
        return hr;
    // Only after every step succeeded is the old graph stopped and released and the new one moved
    // in.
    Release();
    static_cast<cAviOutputGraph&>(*this) = std::move(made);
    m_shortest = 0;
    m_end = 0;
    return S_OK;
}

HRESULT cCropVideoAndExportAVI::AddSource(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width,
                                          int32_t height, int64_t first, int64_t last, int64_t period,
                                          IBaseFilter* middle, int32_t bits)
{
    auto* raw = new (std::nothrow) cMovieSourceFilter();
    if (!raw)
        return E_OUTOFMEMORY;
    // adopt takes over the creator's reference, so the early return below frees the filter.
    ComPtr<IBaseFilter> source = ComPtr<IBaseFilter>::adopt(static_cast<IBaseFilter*>(raw));
    const HRESULT hr = raw->Setup(movie, stream, x, y, width, height, first, last, period);
    if (FAILED(hr))
        return hr;
    // The range is inclusive: first 10, last 19 gives 10 frames.
    const int64_t frames = last - first + 1;
    return AddSourceFilter(source.get(), middle, frames, PictureBytes(bits, width, height, frames), period);
}

HRESULT cCropVideoAndExportAVI::AddSourceFilter(IBaseFilter* source, IBaseFilter* middle, int64_t frames,
                                                int64_t bytes, int64_t period)
{
    if (!m_graph)
        return E_UNEXPECTED;
    HRESULT hr = m_graph->AddFilter(source, u"Source");
    if (FAILED(hr))
        return hr;
    hr = m_builder->RenderStream(nullptr, nullptr, source, middle, m_mux.get());
    if (FAILED(hr)) {
        // On a failed render the source is taken out again, so it is not left unconnected in the
        // graph.
        m_graph->RemoveFilter(source);
        return hr;
    }
    // A source that ends before its range (a read that fails) gives no file.
    m_shortest = m_shortest > 0 ? std::min(m_shortest, frames) : frames;
    hr = RequirePictures(m_shortest);
    if (FAILED(hr))
        return hr;
    m_frames += frames;
    m_bytes += bytes;
    // The longest source decides the duration that GetPercent divides by.
    m_duration = std::max(m_duration, frames * period);
    return S_OK;
}

HRESULT cCropVideoAndExportAVI::AddMovie(IqlMovie2* movie, int32_t format, int64_t first, int64_t last,
                                         int64_t period)
{
    if (!m_graph)
        return E_UNEXPECTED;
    int width = 0, height = 0;
    if (!movie || !movie->GetWidth(0, &width) || !movie->GetHeight(0, &height))
        return E_INVALIDARG;
    const GUID* subtype = formatSubtype(format);
    // UYVY stores pixels in pairs, so an odd width cannot be packed and is refused.
    if (!subtype || (format == 2 && width % 2 != 0))
        return E_INVALIDARG;
    ComPtr<IBaseFilter> converter;
    HRESULT hr = exportfilters::CreateColourConverter(*subtype, converter.put());
    if (SUCCEEDED(hr))
        hr = m_graph->AddFilter(converter.get(), u"Color Converter");
    if (FAILED(hr))
        return hr;
    // The whole picture from the origin; the height's sign is dropped.
    return AddSource(movie, 0, 0, 0, width, std::abs(height), first, last, period, converter.get(),
                     FormatBits(format));
}

HRESULT cCropVideoAndExportAVI::AddMovieRegion(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width,
                                               int32_t height, int64_t first, int64_t last, int64_t period)
{
    if (!m_graph)
        return E_UNEXPECTED;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = ql::media::CreateMediaObject(CLSID_SampleGrabber, filter.put());
    ComPtr<ISampleGrabber> grabber;
    if (SUCCEEDED(hr))
        hr = filter.as(&grabber);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    const int64_t size = PictureBytes(24, width, height, 1);
    // At least 1, so an empty or negative rectangle still gives a non-zero sample size.
    mt.lSampleSize = ULONG(size > 0 ? size : 1);
    if (SUCCEEDED(hr))
        hr = grabber->SetMediaType(&mt);
    if (SUCCEEDED(hr))
        hr = m_graph->AddFilter(filter.get(), u"RGB32 to RGB24");
    if (FAILED(hr))
        return hr;
    return AddSource(movie, stream, x, y, width, height, first, last, period, filter.get(), 24);
}

int32_t cCropVideoAndExportAVI::GetPercent()
{
    ComPtr<IMediaSeeking> seeking;
    LONGLONG position = 0;
    // Any missing piece or failed query reads as 0 percent.
    if (m_duration <= 0 || !m_mux || FAILED(m_mux.as(&seeking)) || FAILED(seeking->GetCurrentPosition(&position)))
        return 0;
    // E.g. position 50 of a duration of 200 gives 25; the clamp keeps positions past the end at
    // 100.
    return int32_t(std::clamp<int64_t>(position * 100 / m_duration, 0, 100));
}

HRESULT cCropVideoAndExportAVI::RunExport()
{
    // Cleared so that a new run is judged by its own events, not a previous end.
    m_end = 0;
    ComPtr<IMediaControl> control;
    HRESULT hr = m_graph ? m_graph.as(&control) : E_UNEXPECTED;
    return SUCCEEDED(hr) ? control->Run() : hr;
}

HRESULT cCropVideoAndExportAVI::StopExport()
{
    ComPtr<IMediaControl> control;
    HRESULT hr = m_graph ? m_graph.as(&control) : E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = control->Stop();
    OAFilterState state = 0;
    // A timeout of -1 makes GetState wait until the stop has finished.
    return SUCCEEDED(hr) ? control->GetState(-1, &state) : hr;
}

int32_t cCropVideoAndExportAVI::PollEnd()
{
    // The events are read rather than the running graph's completion, so that the end is still
    // known once the graph is stopped: the writer's completion comes only after its file took
    // the target's name, and a stop that came first abandons the file. The first end decides.
    ComPtr<IMediaEvent> events;
    // Once an end is known, it is returned without reading further events.
    if (m_end != 0 || !m_graph || FAILED(m_graph->QueryInterface(IMediaEvent::iid, events.putVoid())))
        return m_end;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // A timeout of 0 drains only the queued events; each one is freed, also those after the end
    // was decided.
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        if (m_end == 0 && code == EC_COMPLETE)
            m_end = 1;
        else if (m_end == 0 && (code == EC_ERRORABORT || code == EC_USERABORT))
            m_end = -1;
        events->FreeEventParams(code, param1, param2);
    }
    return m_end;
}

int32_t cCropVideoAndExportAVI::WaitEnd()
{
    ComPtr<IMediaEvent> events;
    LONG code = 0;
    if (m_end == 0 && m_graph && SUCCEEDED(m_graph->QueryInterface(IMediaEvent::iid, events.putVoid())))
        events->WaitForCompletion(-1, &code);
    return PollEnd();
}
