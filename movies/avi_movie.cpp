/*
 * Implements cAVIMovie2. Open builds the graph through openSourceGraph, whose callback turns each
 * connected output into a Stream holding the grabber, an arrival callback, the header and a frame
 * buffer. It then reads the frame count in frame format and seeks frame 0. Seek clears every
 * arrival flag and cues the graph, then requires a fresh non-preroll picture on each stream before
 * copying each grabber's sample into that stream's buffer under its lock. The getters read one
 * stream's header and buffer; the IqlMovie forms use stream 0.
 */
#include "movies/avi_movie.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "common/qlvideo_support.h"
#include "movies/andor_tiff_source.h"
#include "movies/dib_file.h"
#include "movies/qlmovies.h"
#include "platform/kernel/files.h"
#include "platform/com/object.h"
#include "platform/kernel/directio.h"
#include "platform/media/mediatype.h"

namespace {

using ql::ComPtr;

// How long a seek waits for the graph to settle before it gives up on the frame.
constexpr auto kCueTimeLimit = std::chrono::seconds(30);

// AVI, and any value outside the enum, fall through to the AVI splitter.
GraphSource sourceFor(cAVIMovie2::SourceKind kind)
{
    switch (kind) {
    case cAVIMovie2::SourceKind::qlVideo:
        return GraphSource::qlVideo;
    case cAVIMovie2::SourceKind::AndorTIFF:
        return GraphSource::AndorTIFF;
    case cAVIMovie2::SourceKind::AVI:
        break;
    }
    return GraphSource::AviSplitter;
}

} // namespace

// Notes that a picture reached a grabber. The grabber keeps its last sample across seeks, so
// without this a cue that delivers nothing (no data for the frame) would look like a success
// showing the previous frame.
class cPictureArrival final : public ql::ComObject<ISampleGrabberCB> {
public:
    HRESULT SampleCB(double, IMediaSample* sample) override
    {
        // Runs on a streaming thread; preroll samples, delivered without being meant for display,
        // do not count as an arrival.
        if (sample && sample->IsPreroll() != S_OK)
            m_arrived = true;
        return S_OK;
    }
    // Not needed: SetCallback is called with mode 0, which selects SampleCB.
    HRESULT BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
    void Expect() { m_arrived = false; }
    bool Arrived() const { return m_arrived; }

private:
    // Atomic because SampleCB sets it on a streaming thread while Seek clears and reads it on the
    // graph thread.
    std::atomic<bool> m_arrived{false};
};

cAVIMovie2::cAVIMovie2() = default;

cAVIMovie2::~cAVIMovie2()
{
    // The graph is stopped first, then the streams, the Andor source and last the graph itself are
    // released.
    StopGraph(m_graph.get());
    for (auto& stream : m_streams)
        stream.reset();
    m_andorSource.reset();
    m_graph.reset();
}

void cAVIMovie2::Release() { delete this; }

bool cAVIMovie2::Open(const char* path, SourceKind kind)
{
    if (!path || m_graph)
        return false;
    SourceGraphPlan plan;
    plan.source = sourceFor(kind);
    plan.maxStreams = kMaxStreams; // the tables hold 16 streams; the rest stay unconnected
    plan.grabberTypes = {grabberType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo)};
    plan.bufferSamples = true;
    plan.grabberName = u"SampleGrabber";
    SourceGraph built;
    // Outputs that do not reach 32-bit RGB (audio) do not connect and are left out.
    if (FAILED(openSourceGraph(AnsiToWide(path), plan, built, [this](GraphStream& s) { return AddStream(s); })) ||
        m_streamCount == 0)
        return false;
    // The graph is kept even when the steps below fail, so a later Open is refused and the
    // destructor stops it.
    m_graph = std::move(built.graph);
    m_path = path;

    ComPtr<IMediaSeeking> seeking;
    // In frame format the duration is a frame count, e.g. 250 for ten seconds at 25 fps; fewer
    // than one frame fails Open.
    if (FAILED(m_graph.as(&seeking)) || FAILED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)) ||
        FAILED(seeking->GetDuration(&m_frameCount)) || m_frameCount < 1)
        return false;
    return Seek(0);
}

bool cAVIMovie2::AddStream(const GraphStream& connected)
{
    auto stream = std::make_unique<Stream>();
    stream->grabber = connected.grabber;
    stream->arrival = ql::makeObject<cPictureArrival>();
    if (!stream->arrival || FAILED(stream->grabber->SetCallback(stream->arrival.get(), 0)))
        return false;
    const VIDEOINFOHEADER* format = ql::media::videoInfo(connected.connected);
    if (!format)
        return false;
    stream->header.info = format->bmiHeader;
    // The 4 bytes after the header, where the format block has them.
    if (connected.connected.cbFormat >= sizeof(VIDEOINFOHEADER) + sizeof(DWORD))
        std::memcpy(&stream->header.trailing, connected.connected.pbFormat + sizeof(VIDEOINFOHEADER), sizeof(DWORD));
    const BITMAPINFOHEADER& h = stream->header.info;
    // The height is negated in 64 bits, so even INT32_MIN gives its magnitude without overflow.
    const uint64_t rows = h.biHeight < 0 ? uint64_t(-int64_t(h.biHeight)) : uint64_t(h.biHeight);
    // The division keeps the size test itself from overflowing. For example, width 1920 allows up
    // to 2^31 / 7680 = 279620 rows.
    if (h.biBitCount != 32 || h.biWidth <= 0 || rows == 0 || rows > (uint64_t(1) << 31) / (uint64_t(h.biWidth) * 4))
        return false;
    stream->imageBytes = size_t(rows * uint64_t(h.biWidth) * 4);
    // A size of 0, or one beyond the rows, becomes the computed size, so SaveAsDIB writes no more
    // than the picture: 1920 x 1080 gives 8294400 bytes.
    if (h.biSizeImage == 0 || h.biSizeImage > stream->imageBytes)
        stream->header.info.biSizeImage = DWORD(stream->imageBytes);
    m_streams[size_t(m_streamCount++)] = std::move(stream);
    return true;
}

bool cAVIMovie2::Seek(int64_t frame)
{
    if (!m_graph || frame < 0 || frame >= m_frameCount)
        return false;
    // Flags are cleared before the cue, so only a picture that this cue delivers counts.
    for (int i = 0; i < m_streamCount; ++i)
        m_streams[size_t(i)]->arrival->Expect();
    if (!CueGraphAt(m_graph.get(), frame, kCueTimeLimit))
        return false;
    // No buffer has been touched yet, so a stream without a picture leaves every stream's previous
    // frame in place.
    for (int i = 0; i < m_streamCount; ++i)
        if (!m_streams[size_t(i)]->arrival->Arrived())
            return false;
    for (int i = 0; i < m_streamCount; ++i) {
        Stream& s = *m_streams[size_t(i)];
        LONG size = 0;
        // A sample smaller than width x 4 x rows cannot hold the picture and fails the seek.
        if (FAILED(s.grabber->GetCurrentBuffer(&size, nullptr)) || size <= 0 || size_t(size) < s.imageBytes)
            return false;
        cStreamLockGuard guard(s.lock);
        // The buffer only grows, so pointers handed out stay valid for frames of the same size.
        if (size_t(size) > s.buffer.Size()) {
            if (!s.buffer.TryResize(size_t(size)))
                return false;
            ql::prefaultForWriting(s.buffer.Data(), s.buffer.Size());
        }
        LONG copied = LONG(s.buffer.Size());
        if (FAILED(s.grabber->GetCurrentBuffer(&copied, s.buffer.Bytes())))
            return false;
        // The grabber's sample goes back to its allocator, where the next cue takes it again: the
        // picture is then only ever in that one sample and the stream buffer, not in every buffer
        // of the allocator in turn.
        s.grabber->SetBufferSamples(FALSE);
        s.grabber->SetBufferSamples(TRUE);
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
    // Null until a seek has copied a frame.
    if (!s.buffer.Data())
        return false;
    *header = &s.header.info;
    *bits = s.buffer.Bytes();
    return true;
}

bool cAVIMovie2::SaveAsDIB(int stream, const char* path)
{
    if (!ValidStream(stream) || !path || !*path || MovieReadsFile(this, path))
        return false;
    Stream& s = *m_streams[size_t(stream)];
    cStreamLockGuard guard(s.lock);
    if (!s.buffer.Data())
        return false;
    // Writes biSizeImage bytes, which AddStream capped at the computed picture size, and Seek only
    // copies samples at least that large.
    return WriteDibFile(path, ql::nativeFolderOf(m_path), s.header.info, s.buffer.Data(), s.header.info.biSizeImage);
}

void cAVIMovie2::AddMovieFiles(ql::FileKeys& keys)
{
    if (!m_path.empty())
        keys.add(m_path);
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

ComPtr<IAndorTiffSourceFilter> cAVIMovie2::FindAndorTIFFSource() const
{
    ComPtr<ICaptureGraphBuilder2> builder;
    if (!m_graph || FAILED(ql::media::CreateCaptureGraphBuilder(builder.put())) ||
        FAILED(builder->SetFiltergraph(m_graph.get())))
        return {};
    for (int i = 0; i < m_streamCount; ++i) {
        ComPtr<IBaseFilter> grabber;
        ComPtr<IAndorTiffSourceFilter> source;
        // The search runs upstream from each grabber; the first stream whose path reaches a filter
        // exposing the interface answers.
        if (SUCCEEDED(m_streams[size_t(i)]->grabber.as(&grabber)) &&
            SUCCEEDED(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, grabber.get(), IAndorTiffSourceFilter::iid,
                                             source.putVoid())) &&
            source)
            return source;
    }
    return {};
}

bool cAVIMovie2::IsAndorTIFF()
{
    // A null answer is kept too, so a movie that is not Andor TIFF is searched only once.
    if (!m_andorAsked) {
        m_andorSource = FindAndorTIFFSource();
        m_andorAsked = true;
    }
    return bool(m_andorSource);
}

bool cAVIMovie2::SetLevelMapping(int sourceLow, int sourceHigh, int outputLow, int outputHigh)
{
    // Only S_OK counts; any other success code gives false.
    return IsAndorTIFF() && m_andorSource->SetLevelMapping(sourceLow, sourceHigh, outputLow, outputHigh) == S_OK;
}
