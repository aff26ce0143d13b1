#include "movies/avi_movie.h"

#include <chrono>
#include <cstring>
#include <vector>
#include <thread>

#include "common/qlvideo_support.h"
#include "movies/andor_tiff_source.h"
#include "movies/dib_file.h"
#include "common/qlvideo_source.h"
#include "platform/media/mediatype.h"

namespace {

using ql::ComPtr;

// How long a seek waits for the graph to settle before it gives up on the frame.
constexpr auto kCueTimeLimit = std::chrono::seconds(30);

template <class T>
HRESULT createFilter(REFCLSID clsid, ComPtr<T>& out)
{
    return ql::media::CreateMediaObject(clsid, out.put());
}

} // namespace

cAVIMovie2::cAVIMovie2() = default;

cAVIMovie2::~cAVIMovie2()
{
    if (m_graph) {
        ComPtr<IMediaControl> control;
        if (SUCCEEDED(m_graph.as(&control)))
            control->Stop();
    }
    for (auto& stream : m_streams)
        stream.reset();
    m_graph.reset();
}

void cAVIMovie2::Release() { delete this; }

bool cAVIMovie2::Open(const char* path, SourceKind kind)
{
    if (!path)
        return false;
    const std::u16string widePath = AnsiToWide(path);
    if (widePath.empty())
        return false;
    if (!m_graph && FAILED(ql::media::CreateFilterGraph(m_graph.put())))
        return false;
    ComPtr<ICaptureGraphBuilder2> builder;
    if (FAILED(ql::media::CreateCaptureGraphBuilder(builder.put())) || FAILED(builder->SetFiltergraph(m_graph.get())))
        return false;

    ComPtr<IEnumPins> pins;
    if (kind == SourceKind::AVI) {
        ComPtr<IBaseFilter> source, splitter;
        if (FAILED(m_graph->AddSourceFilter(widePath.c_str(), widePath.c_str(), source.put())))
            return false;
        if (FAILED(createFilter(CLSID_AviSplitter, splitter)) || FAILED(m_graph->AddFilter(splitter.get(), u"AVI Splitter")))
            return false;
        if (FAILED(builder->RenderStream(nullptr, nullptr, source.get(), nullptr, splitter.get())))
            return false;
        if (FAILED(splitter->EnumPins(pins.put())))
            return false;
    } else if (kind == SourceKind::AndorTIFF) {
        pins = ComPtr<IEnumPins>::adopt(AddAndorTIFFSource(widePath.c_str(), m_graph.get()));
        if (!pins)
            return false;
    } else {
        pins = ComPtr<IEnumPins>::adopt(AddqlVideoSource(widePath.c_str(), m_graph.get()));
        if (!pins)
            return false;
    }

    // Collect the pins first: rendering a pin adds filters, which must not disturb the walk.
    std::vector<ComPtr<IPin>> candidates;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK || fetched != 1)
            break;
        candidates.push_back(ComPtr<IPin>::adopt(pin));
    }
    for (const ComPtr<IPin>& pin : candidates) {
        if (m_streamCount == kMaxStreams)
            break; // the tables hold 16 streams; the rest stay unconnected
        if (ql::media::PinDirection(pin.get()) == PINDIR_OUTPUT)
            AddStream(pin.get(), builder.get());
    }
    if (m_streamCount == 0)
        return false;

    ComPtr<IMediaSeeking> seeking;
    if (FAILED(m_graph.as(&seeking)) || FAILED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)) ||
        FAILED(seeking->GetDuration(&m_frameCount)) || m_frameCount < 1)
        return false;
    return Seek(0);
}

bool cAVIMovie2::AddStream(IPin* pin, ICaptureGraphBuilder2* builder)
{
    auto stream = std::make_unique<Stream>();
    ComPtr<IBaseFilter> grabberFilter, nullRenderer;
    if (FAILED(createFilter(CLSID_SampleGrabber, grabberFilter)) || FAILED(grabberFilter.as(&stream->grabber)))
        return false;
    if (FAILED(m_graph->AddFilter(grabberFilter.get(), u"SampleGrabber")))
        return false;
    ql::media::CMediaType wanted(&MEDIATYPE_Video);
    wanted.SetSubtype(&MEDIASUBTYPE_RGB32);
    wanted.SetFormatType(&FORMAT_VideoInfo);
    wanted.bFixedSizeSamples = TRUE;
    stream->grabber->SetOneShot(FALSE);
    stream->grabber->SetBufferSamples(TRUE);
    stream->grabber->SetMediaType(&wanted);

    const auto drop = [&] {
        m_graph->RemoveFilter(grabberFilter.get());
        if (nullRenderer)
            m_graph->RemoveFilter(nullRenderer.get());
        return false;
    };
    // Inserts whatever decoder and colour converter the system offers; fails for audio pins.
    if (FAILED(builder->RenderStream(nullptr, nullptr, pin, nullptr, grabberFilter.get())))
        return drop();
    if (FAILED(createFilter(CLSID_NullRenderer, nullRenderer)) || FAILED(m_graph->AddFilter(nullRenderer.get(), u"Null Renderer")) ||
        FAILED(builder->RenderStream(nullptr, nullptr, grabberFilter.get(), nullptr, nullRenderer.get())))
        return drop();

    AM_MEDIA_TYPE connected{};
    if (FAILED(stream->grabber->GetConnectedMediaType(&connected)))
        return drop();
    const VIDEOINFOHEADER* format = ql::media::videoInfo(connected);
    bool usable = false;
    if (format) {
        stream->header.info = format->bmiHeader;
        // The 4 bytes after the header, where the format block has them.
        if (connected.cbFormat >= sizeof(VIDEOINFOHEADER) + sizeof(DWORD))
            std::memcpy(&stream->header.trailing, connected.pbFormat + sizeof(VIDEOINFOHEADER), sizeof(DWORD));
        const BITMAPINFOHEADER& h = stream->header.info;
        const uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
        usable = h.biBitCount == 32 && h.biWidth > 0 && rows > 0 && rows <= (uint64_t(1) << 31) / (uint64_t(h.biWidth) * 4);
        if (usable) {
            stream->imageBytes = size_t(rows * uint64_t(h.biWidth) * 4);
            if (h.biSizeImage == 0 || h.biSizeImage > stream->imageBytes)
                stream->header.info.biSizeImage = DWORD(stream->imageBytes);
        }
    }
    FreeMediaType(connected);
    if (!usable)
        return drop();
    m_streams[size_t(m_streamCount++)] = std::move(stream);
    return true;
}

bool cAVIMovie2::CueFrame(int64_t frame)
{
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(m_graph.as(&seeking)))
        return false;
    LONGLONG position = frame;
    if (FAILED(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
        return false;
    return CueGraph(m_graph.get(), kCueTimeLimit);
}

bool CueGraph(IGraphBuilder* graph, std::chrono::milliseconds limit)
{
    ComPtr<IMediaControl> control;
    if (!graph || FAILED(ComPtr<IGraphBuilder>(graph).as(&control)) || FAILED(control->StopWhenReady()))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    OAFilterState state = State_Running;
    for (;;) {
        const HRESULT hr = control->GetState(100, &state);
        if (hr != VFW_S_STATE_INTERMEDIATE)
            return SUCCEEDED(hr);
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool cAVIMovie2::Seek(int64_t frame)
{
    if (!m_graph || frame < 0 || frame >= m_frameCount)
        return false;
    if (!CueFrame(frame))
        return false;
    for (int i = 0; i < m_streamCount; ++i) {
        Stream& s = *m_streams[size_t(i)];
        LONG size = 0;
        if (FAILED(s.grabber->GetCurrentBuffer(&size, nullptr)) || size <= 0 || size_t(size) < s.imageBytes)
            return false;
        cStreamLockGuard guard(s.lock);
        // The buffer only grows, so pointers handed out stay valid for frames of the same size.
        if (size_t(size) > s.buffer.Size() && !s.buffer.TryResize(size_t(size)))
            return false;
        LONG copied = LONG(s.buffer.Size());
        if (FAILED(s.grabber->GetCurrentBuffer(&copied, s.buffer.Bytes())))
            return false;
    }
    return true;
}

int cAVIMovie2::GetWidth()
{
    int w = 0;
    return GetWidth(0, &w) ? w : 0;
}

int cAVIMovie2::GetHeight()
{
    int h = 0;
    return GetHeight(0, &h) ? h : 0;
}

int64_t cAVIMovie2::GetFrameCount()
{
    int64_t count = 0;
    return GetFrameCount(&count) ? count : 0;
}

bool cAVIMovie2::GetDibPtr(BITMAPINFOHEADER** header, BYTE** bits) { return GetDibPtr(0, header, bits); }

bool cAVIMovie2::SaveAsDIB(const char* path) { return SaveAsDIB(0, path); }

bool cAVIMovie2::GetFrameCount(int64_t* count)
{
    if (!count)
        return false;
    *count = m_frameCount;
    return true;
}

bool cAVIMovie2::GetWidth(int stream, int* width)
{
    if (!ValidStream(stream) || !width)
        return false;
    *width = m_streams[size_t(stream)]->header.info.biWidth;
    return true;
}

bool cAVIMovie2::GetHeight(int stream, int* height)
{
    if (!ValidStream(stream) || !height)
        return false;
    *height = m_streams[size_t(stream)]->header.info.biHeight;
    return true;
}

bool cAVIMovie2::GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits)
{
    if (!ValidStream(stream) || !header || !bits)
        return false;
    Stream& s = *m_streams[size_t(stream)];
    if (!s.buffer.Data())
        return false;
    *header = &s.header.info;
    *bits = s.buffer.Bytes();
    return true;
}

bool cAVIMovie2::SaveAsDIB(int stream, const char* path)
{
    if (!ValidStream(stream) || !path || !*path)
        return false;
    Stream& s = *m_streams[size_t(stream)];
    cStreamLockGuard guard(s.lock);
    if (!s.buffer.Data())
        return false;
    return WriteDibFile(path, s.header.info, s.buffer.Data(), s.header.info.biSizeImage);
}

void cAVIMovie2::LockBuffer(int stream)
{
    if (ValidStream(stream))
        m_streams[size_t(stream)]->lock.Lock();
}

void cAVIMovie2::UnlockBuffer(int stream)
{
    if (ValidStream(stream))
        m_streams[size_t(stream)]->lock.Unlock();
}
