/*
 * Pulls a file through an IAsyncReader, has a Demuxer split it, and pushes each described video or
 * audio stream out of its own ParserOutputPin. Connecting the input pin opens the file and builds
 * the output pins, and disconnecting retires them once no output is connected. Pause from Stopped
 * starts one streaming thread that seeks by the master stream, reads packets in file order and
 * hands each one to its pin. A seek that moves the current position while not stopped replaces
 * that thread, and Stop ends it. m_control serialises state changes and seeks, m_lock guards the
 * file, pins and positions, and m_gateLock with m_gateChanged holds a paused thread once every pin
 * has cued.
 */
#include "platform/media/ffmpeg/parser.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/ffmpeg/asyncsource.h"
#include "platform/media/ffmpeg/demuxer.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/ffmpeg/formats.h"
#include "platform/media/ffmpeg/hresults.h"
#include "platform/media/ffmpeg/parser_internal.h"
#include "platform/media/seeking.h"

namespace ql::media::ff {

namespace parser {

namespace {

// numberedPins is true only for AVI, where each described stream gets a "Stream NN" pin; the WAVE
// parser makes its first described stream the single "output" pin.
const ParserKind kAviSplitter{u"AVI Splitter", CLSID_AviSplitter, MEDIASUBTYPE_Avi, "avi", true};
const ParserKind kWaveParser{u"Wave Parser", CLSID_WAVEParser, MEDIASUBTYPE_WAVE, "wav", false};

// A compressed picture is given the buffer of a raw 32-bit one and this much more.
constexpr int64_t kCompressedSlack = 64 * 1024;
// Bounds on an audio pin's buffer of a quarter second: 44100 Hz 16-bit stereo gives 176400 / 4 =
// 44100 bytes, which is raised to 65536.
constexpr int64_t kMinSoundBuffer = 64 * 1024;
constexpr int64_t kMaxSoundBuffer = 4 * 1024 * 1024;

}  // namespace

// The async reader as libavformat's byte source.
class ReaderAdapter final : public ByteReader {
public:
    explicit ReaderAdapter(IAsyncReader* reader) : m_reader(reader) {}
    // got reports the bytes SyncRead actually read, even when hr is S_FALSE for a short read at
    // the end of the file.
    HRESULT readAt(int64_t pos, uint8_t* buffer, int32_t len, int32_t* got) override
    {
        LONG read = 0;
        const HRESULT hr = m_reader->SyncRead(pos, len, buffer, &read);
        *got = read;
        return hr;
    }
    int64_t length() override
    {
        LONGLONG total = 0, available = 0;
        // An unknown length comes back as -1, and openFile then leaves the buffer sizes uncapped.
        return SUCCEEDED(m_reader->Length(&total, &available)) ? total : -1;
    }

private:
    ComPtr<IAsyncReader> m_reader;
};

// ---------------------------------------------------------------------------------------------

ParserInputPin::ParserInputPin(ParserFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin(u"input pin", filter, lock, hr, PINDIR_INPUT), m_parser(filter)
{
}

HRESULT ParserInputPin::CheckMediaType(const CMediaType* type)
{
    // Accepts a stream whose subtype is unset or is the one this parser kind reads.
    if (!sameGuid(type->majortype, MEDIATYPE_Stream))
        return S_FALSE;
    if (!sameGuid(type->subtype, GUID_NULL) &&
        !sameGuid(type->subtype, m_parser->kind().inputSubtype))
        return S_FALSE;
    return S_OK;
}

// The file is opened before the base connection completes, so a file that libavformat cannot open,
// or that has no describable stream, refuses the connection.
HRESULT ParserInputPin::CompleteConnect(IPin* receivePin)
{
    ComPtr<IAsyncReader> reader;
    if (!receivePin || FAILED(receivePin->QueryInterface(IAsyncReader::iid, reader.putVoid())))
        return E_NOINTERFACE;
    const HRESULT hr = m_parser->openFile(reader.get());
    if (FAILED(hr))
        return hr;
    return CBasePin::CompleteConnect(receivePin);
}

HRESULT ParserInputPin::BreakConnect()
{
    // closeFile keeps the file while any output pin is still connected.
    m_parser->closeFile();
    return CBasePin::BreakConnect();
}

// ---------------------------------------------------------------------------------------------

ParserFilter::ParserFilter(const ParserKind& kind)
    : CBaseFilter(kind.name, nullptr, &m_lock, kind.clsid), m_kind(kind)
{
    HRESULT hr = S_OK;
    m_input.reset(new ParserInputPin(this, &m_lock, &hr));
}

ParserFilter::~ParserFilter()
{
    // The thread must be joined before the members it uses are destroyed; requestStop also wakes
    // it if it waits in holdWhileCued.
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

int ParserFilter::GetPinCount()
{
    CAutoLock lock(&m_lock);
    return 1 + static_cast<int>(m_outputs.size());
}

CBasePin* ParserFilter::GetPin(int n)
{
    CAutoLock lock(&m_lock);
    // Pin 0 is the input and the outputs follow in stream order, so GetPin(n) maps to m_outputs[n
    // - 1].
    if (n == 0)
        return m_input.get();
    if (n < 1 || n > static_cast<int>(m_outputs.size()))
        return nullptr;
    return m_outputs[static_cast<size_t>(n - 1)].get();
}

HRESULT ParserFilter::openFile(IAsyncReader* reader)
{
    // Everything is built in locals and swapped in under m_lock only at the end, so a failure at
    // any stream leaves the current file, pins and positions as they were.
    auto adapter = std::make_unique<ReaderAdapter>(reader);
    std::unique_ptr<Demuxer> demux;
    HRESULT hr = Demuxer::open(*adapter, m_kind.format, demux);
    if (FAILED(hr))
        return hr;

    const int64_t fileLength = adapter->length();
    std::vector<std::unique_ptr<ParserOutputPin>> pins;
    // master becomes the first video stream, or failing that the first described stream, and
    // positions are counted in its frames; firstVideo marks the one pin that also seeks in frames.
    int master = -1;
    int firstVideo = -1;
    for (int i = 0; i < demux->streamCount(); ++i) {
        const AVCodecParameters* par = demux->stream(i)->codecpar;
        const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO;
        if (!video && par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        // Video passes the start of frame 1, which is one frame's length, to the media-type
        // builder; audio passes 0.
        const int64_t frameTime = video ? demux->frameStart(i, 1) : 0;
        CMediaType mt;
        if (!mediaTypeForStream(par, frameTime, mt, video ? demux->largestIndexedPacket(i) : 0))
            continue;  // a stream we cannot describe gets no pin
        int64_t bufferSize = 0;
        if (video) {
            const VIDEOINFOHEADER* vih = videoInfo(mt);
            // A 640 x 480 stream of variable size reserves 640 * 480 * 4 + 65536 = 1294336 bytes.
            const int64_t raw = int64_t(par->width) * par->height * 4 + kCompressedSlack;
            bufferSize = mt.IsFixedSize() && vih ? int64_t(vih->bmiHeader.biSizeImage) : raw;
        } else {
            // A quarter second, within bounds; longer packets are cut into whole blocks.
            const WAVEFORMATEX* wf = waveFormat(mt);
            const int64_t second = wf ? wf->nAvgBytesPerSec : 0;
            bufferSize = std::clamp<int64_t>(second / 4, kMinSoundBuffer, kMaxSoundBuffer);
            // Rounded up to a whole block: a 65536-byte buffer with nBlockAlign 6 becomes 65538.
            if (wf && wf->nBlockAlign > 1)
                bufferSize = (bufferSize + wf->nBlockAlign - 1) / wf->nBlockAlign * wf->nBlockAlign;
        }
        // No packet is larger than the file: sizes from a damaged header reserve no more.
        if (fileLength > 0)
            bufferSize = std::min(bufferSize, std::max<int64_t>(fileLength, kMinSoundBuffer));
        const bool frames = video && firstVideo < 0;
        if (frames)
            firstVideo = i;
        if (master < 0 || frames)
            master = i;
        // The name stays terminated by its zeros, because "Stream " plus an int of at most 11
        // characters fits in 24.
        OLECHAR name[24] = {};
        if (m_kind.numberedPins) {
            char text[24];
            std::snprintf(text, sizeof text, "Stream %02d", i);
            for (int k = 0; text[k]; ++k)
                name[k] = static_cast<OLECHAR>(text[k]);
        } else {
            if (!pins.empty())
                continue;  // one output
            std::memcpy(name, u"output", sizeof(u"output"));
        }
        HRESULT pinHr = S_OK;
        const AVCodecDescriptor* codec = avcodec_descriptor_get(par->codec_id);
        // For a codec whose every picture is intra, pictures before the start can be skipped, and
        // the pin counts as cued after one shown picture.
        const bool intraOnly = codec && (codec->props & AV_CODEC_PROP_INTRA_ONLY);
        std::unique_ptr<ParserOutputPin> pin(
            new (std::nothrow) ParserOutputPin(this, &m_lock, &pinHr, name, i, mt, frames, bufferSize, intraOnly));
        if (!pin)
            return E_OUTOFMEMORY;
        pins.push_back(std::move(pin));
    }
    // A file with no video or audio stream that formats.h can describe fails the connection.
    if (pins.empty())
        return VFW_E_UNSUPPORTED_STREAM;

    CAutoLock lock(&m_lock);
    // Room first: the old pins move over whole or not at all.
    m_retired.reserve(m_retired.size() + m_outputs.size());
    for (auto& old : m_outputs)
        m_retired.push_back(std::move(old));
    m_outputs = std::move(pins);
    m_reader = std::move(adapter);
    m_demux = std::move(demux);
    m_master = master;
    // A new file starts at 0 with no stop, so every stream plays to its end.
    m_start = 0;
    m_stop = kNoStop;
    // Tells pin enumerators that the set changed; the replaced pins stay alive in m_retired.
    IncrementPinVersion();
    return S_OK;
}

void ParserFilter::closeFile()
{
    CAutoLock lock(&m_lock);
    // Connected outputs keep the file until they are disconnected.
    for (const auto& pin : m_outputs) {
        if (pin->IsConnected())
            return;
    }
    // A disconnection cannot fail (a graph's teardown disconnects): without memory to retire the
    // pins the file stays open until the filter goes.
    try {
        m_retired.reserve(m_retired.size() + m_outputs.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    for (auto& old : m_outputs)
        m_retired.push_back(std::move(old));
    m_outputs.clear();
    // The demuxer goes before the reader it reads through.
    m_demux.reset();
    m_reader.reset();
    m_master = -1;
    IncrementPinVersion();
}

LONGLONG ParserFilter::frameCount(int stream)
{
    CAutoLock lock(&m_lock);
    return m_demux ? m_demux->frameCount(stream) : 0;
}

// Video ends at the end of its last frame. Other streams use the stream duration, then the frame
// count, then the container duration, each rescaled to 100 ns units, and give 0 when none is
// known.
LONGLONG ParserFilter::duration(int stream)
{
    CAutoLock lock(&m_lock);
    if (!m_demux || stream < 0)
        return 0;
    const AVStream* st = m_demux->stream(stream);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        return m_demux->frameStart(stream, m_demux->frameCount(stream));
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return av_rescale_q(st->duration, st->time_base, AVRational{1, kUnitsPerSecond});
    // AVI sound: the header's length counts units of the stream's time base.
    if (st->nb_frames > 0)
        return av_rescale_q(st->nb_frames, st->time_base, AVRational{1, kUnitsPerSecond});
    const AVFormatContext* ctx = m_demux->context();
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
        return av_rescale_q(ctx->duration, AV_TIME_BASE_Q, AVRational{1, kUnitsPerSecond});
    return 0;
}

LONGLONG ParserFilter::frameToTime(int stream, LONGLONG frame)
{
    CAutoLock lock(&m_lock);
    return m_demux ? m_demux->frameStart(stream, frame) : 0;
}

LONGLONG ParserFilter::timeToFrame(int stream, LONGLONG time)
{
    CAutoLock lock(&m_lock);
    return m_demux ? m_demux->frameAt(stream, time) : 0;
}

void ParserFilter::positions(LONGLONG* current, LONGLONG* stop)
{
    CAutoLock lock(&m_lock);
    *current = m_start;
    *stop = m_stop;
}

HRESULT ParserFilter::setPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                   DWORD stopFlags)
{
    // m_control is taken before m_lock and held through the restart, so no state change can start
    // or join the thread midway.
    std::lock_guard control(m_control);
    {
        CAutoLock lock(&m_lock);
        if (!m_demux)
            return VFW_E_NOT_CONNECTED;
        const DWORD cur = currentFlags & AM_SEEKING_PositioningBitsMask;
        const DWORD end = stopFlags & AM_SEEKING_PositioningBitsMask;
        // Only the stop may be incremental, and it counts from the new start.
        if (cur == AM_SEEKING_IncrementalPositioning)
            return E_INVALIDARG;
        const LONGLONG total = duration(m_master);
        LONGLONG start = applyPositioning(*current, cur, m_start);
        // The last picture stays reachable: a start at or past the end shows the last frame.
        if (total > 0 && start >= total) {
            const bool video =
                m_demux->stream(m_master)->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            // With 250 frames at 25 per second, a start of 12 s becomes the start of frame 249,
            // which is 9.96 s.
            start = video ? m_demux->frameStart(m_master, m_demux->frameCount(m_master) - 1)
                          : total;
        }
        if (start < 0)
            start = 0;
        const LONGLONG oldStop = m_stop == kNoStop ? total : m_stop;
        // A start of 2 s with an incremental *stop of 3 s gives 5 s. Other positionings take the
        // old stop as their reference, with kNoStop read as the duration.
        LONGLONG newStop = end == AM_SEEKING_IncrementalPositioning ? start + *stop
                         : end == AM_SEEKING_NoPositioning         ? m_stop
                                                                   : applyPositioning(*stop, end, oldStop);
        m_start = start;
        m_stop = newStop;
        *current = m_start;
        *stop = m_stop == kNoStop ? total : m_stop;
    }
    // m_lock is released before restart, which flushes downstream and joins the thread. A change
    // to the stop alone does not restart, so a running thread keeps the stop it was started with.
    if (!IsStopped() && (currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning)
        restart();
    return S_OK;
}

ParserOutputPin* ParserFilter::pinForStream(int stream)
{
    for (const auto& pin : m_outputs) {
        if (pin->stream() == stream)
            return pin.get();
    }
    // Null for a stream that got no pin.
    return nullptr;
}

HRESULT ParserFilter::Pause()
{
    std::lock_guard control(m_control);
    {
        std::lock_guard gate(m_gateLock);
        // Clearing m_running before the base Pause makes a running thread hold once its pins have
        // cued; the thread is started only when coming from Stopped and after the base Pause
        // succeeds.
        m_running = false;
    }
    const bool wasStopped = IsStopped();
    const HRESULT hr = CBaseFilter::Pause();
    // Downstream input pins start clean at their own Active: no flush is needed before the run.
    if (SUCCEEDED(hr) && wasStopped)
        startThread();
    return hr;
}

HRESULT ParserFilter::Run(REFERENCE_TIME start)
{
    std::lock_guard control(m_control);
    // From Stopped, Pause starts the streaming thread first; m_control is recursive, so the nested
    // Pause can take it again.
    if (IsStopped()) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    const HRESULT hr = CBaseFilter::Run(start);
    if (SUCCEEDED(hr)) {
        std::lock_guard gate(m_gateLock);
        m_running = true;
        // Wakes a thread held in holdWhileCued.
        m_gateChanged.notify_all();
    }
    return hr;
}

HRESULT ParserFilter::Stop()
{
    std::lock_guard control(m_control);
    // The stop is requested first so the thread leaves its loop or its gate wait, and it is joined
    // only after the base Stop.
    requestStop();
    {
        std::lock_guard gate(m_gateLock);
        m_running = false;
    }
    // Decommitting the allocators releases a thread waiting for a buffer.
    const HRESULT hr = CBaseFilter::Stop();
    if (m_thread.joinable())
        m_thread.join();
    return hr;
}

void ParserFilter::startThread()
{
    REFERENCE_TIME start = 0, stop = 0;
    {
        CAutoLock lock(&m_lock);
        if (!m_demux)
            return;
        start = m_start;
        stop = m_stop;
    }
    // The flag is cleared before the thread exists, so an earlier stop request cannot end the new
    // thread; start and stop are passed by value, so later seeks do not change what it plays.
    m_stopRequested = false;
    m_thread = std::thread([this, start, stop] { streamMain(start, stop); });
}

void ParserFilter::requestStop()
{
    std::lock_guard gate(m_gateLock);
    // Set under m_gateLock so that a thread between checking its predicate and waiting cannot miss
    // the wake-up.
    m_stopRequested = true;
    m_gateChanged.notify_all();
}

void ParserFilter::holdWhileCued()
{
    for (const auto& pin : m_outputs) {
        // Holds only when every connected pin has ended or is intra-only with a shown picture; any
        // other connected pin keeps the thread reading even while paused.
        if (pin->IsConnected() && !pin->ended() && (!pin->intraOnly() || !pin->shown()))
            return;
    }
    std::unique_lock gate(m_gateLock);
    m_gateChanged.wait(gate, [this] { return m_running || m_stopRequested; });
}

void ParserFilter::stopThread()
{
    requestStop();
    // Decommitting fails a pending GetDeliveryBuffer so the join can finish, and the allocators
    // are committed again for the next thread.
    for (const auto& pin : m_outputs)
        pin->decommit();
    if (m_thread.joinable())
        m_thread.join();
    for (const auto& pin : m_outputs)
        pin->commit();
}

void ParserFilter::restart()
{
    // Stop first, so that samples refused during the flush do not look like a finished stream.
    requestStop();
    for (const auto& pin : m_outputs) {
        if (pin->IsConnected())
            pin->DeliverBeginFlush();
    }
    // EndFlush comes only after the old thread is gone, so none of its samples arrives after the
    // flush; the new thread then sends a new segment from the stored positions.
    stopThread();
    for (const auto& pin : m_outputs) {
        if (pin->IsConnected())
            pin->DeliverEndFlush();
    }
    startThread();
}

void ParserFilter::streamMain(REFERENCE_TIME start, REFERENCE_TIME stop)
{
    bool downstream = false;
    const HRESULT hr = runStream(start, stop, &downstream);
    // For a downstream failure, the filter that failed has already reported it, and a requested
    // stop sends nothing.
    if (m_stopRequested || downstream)
        return;
    // A failed stream is not an ended one: an end of stream would let a writer downstream keep
    // what came so far as if it were complete.
    if (FAILED(hr)) {
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return;
    }
    // endSegment sends end of stream once, so pins already ended at their stop are not ended
    // again.
    for (const auto& pin : m_outputs) {
        if (pin->IsConnected())
            pin->endSegment();
    }
}

bool ParserFilter::beforeStart(const AVPacket* pkt, REFERENCE_TIME start) const
{
    // A packet with no known frame is never before the start. At 25 frames per second and a start
    // of 1 s, frame 24 ends at 1 s and is skipped, while frame 25 is kept.
    const int64_t frame = m_demux->packetFrame(pkt->stream_index, pkt);
    return frame >= 0 &&
           m_demux->frameStart(pkt->stream_index, frame + m_demux->packetFrames(pkt->stream_index, pkt)) <= start;
}

HRESULT ParserFilter::runStream(REFERENCE_TIME start, REFERENCE_TIME stop, bool* downstream)
{
    // Packets from the key frame before start on come through as preroll, which deliverPacket
    // marks.
    HRESULT hr = m_demux->seekFrame(m_master, m_demux->frameAt(m_master, start));
    if (FAILED(hr))
        return hr;
    // live counts connected pins still in their segment, and the loop ends once each has reached
    // its stop.
    int live = 0;
    for (const auto& pin : m_outputs) {
        if (pin->IsConnected()) {
            pin->beginSegment(start, stop);
            ++live;
        }
    }
    PacketPtr pkt = makePacket();
    if (!pkt)
        return E_OUTOFMEMORY;
    ParserOutputPin* master = pinForStream(m_master);
    // Only a connected video master with a non-empty range must show a picture before the file
    // ends.
    const bool mustShow = master && master->IsConnected() && master->isVideo() && start < stop;
    while (live > 0 && !m_stopRequested) {
        hr = m_demux->read(pkt.get());
        // A file that ends before the picture asked for is damaged (its header promised more):
        // saying so beats leaving an older picture downstream.
        if (hr == S_FALSE)
            return mustShow && !master->shown() && !master->ended() ? VFW_E_INVALID_FILE_FORMAT : S_OK;
        if (FAILED(hr))
            return hr;
        // Packets of a stream with no pin, an unconnected pin or a pin past its stop are dropped.
        ParserOutputPin* pin = pinForStream(pkt->stream_index);
        if (!pin || !pin->IsConnected() || pin->ended())
            continue;
        // Without an index the demuxer starts at the last picture it has seen, possibly far
        // before the start. A picture that decodes on its own is not needed before the start,
        // and downstream filters that do not honour the preroll flag would show it instead.
        if (pin->isVideo() && pin->intraOnly() && beforeStart(pkt.get(), start))
            continue;
        // A picture from somewhere else must not pass for this frame's.
        if (pin->isVideo() && !m_demux->fromItsChunk(pkt.get()))
            return VFW_E_INVALID_FILE_FORMAT;
        // S_FALSE here means the packet starts at or after stop, or downstream wants no more.
        hr = pin->deliverPacket(*m_demux, pkt.get(), start, stop);
        // A stop during delivery is not a failure, so a refusal it causes must not abort the
        // graph.
        if (m_stopRequested)
            return S_OK;
        if (hr == S_FALSE) {
            // Past the stop, or downstream wants no more of this stream.
            pin->endSegment();
            --live;
        } else if (FAILED(hr)) {
            *downstream = pin->refused();
            return hr;
        }
        // Runs after every packet, so a paused graph stops reading once all its pins have cued.
        holdWhileCued();
    }
    return S_OK;
}

}  // namespace parser

HRESULT createAviSplitter(IUnknown* outer, REFIID iid, void** out)
{
    // The AVI kind gives one numbered pin per described stream.
    return createFilter<parser::ParserFilter>(outer, iid, out, parser::kAviSplitter);
}

HRESULT createWaveParser(IUnknown* outer, REFIID iid, void** out)
{
    // The WAVE kind gives a single "output" pin.
    return createFilter<parser::ParserFilter>(outer, iid, out, parser::kWaveParser);
}

}  // namespace ql::media::ff
