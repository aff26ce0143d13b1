// The parsers' output pins: packets into samples, and IMediaSeeking over the filter's positions.
#include <algorithm>
#include <cstring>

#include "platform/kernel/parallel.h"
#include "platform/media/ffmpeg/formats.h"
#include "platform/media/ffmpeg/parser_internal.h"

namespace ql::media::ff::parser {

namespace {

// Packets larger than this lend their memory to the sample instead of being copied.
constexpr int kLendFrom = 256 << 10;

} // namespace

ParserOutputPin::ParserOutputPin(ParserFilter* filter, CCritSec* lock, HRESULT* hr,
                                 const OLECHAR* name, int stream, const CMediaType& type,
                                 bool frames, int64_t bufferSize, bool intraOnly)
    : QueuedOutputPin(name, filter, lock, hr),
      CSourceSeeking(lock),
      m_parser(filter),
      m_stream(stream),
      m_type(type),
      m_bufferSize(bufferSize),
      m_intraOnly(intraOnly)
{
    m_dwSeekingCaps |= AM_SEEKING_CanGetCurrentPos;
    m_bFramesFormat = frames;
    m_hrOtherRate = E_INVALIDARG; // the file is read as fast as downstream takes it
}

void* ParserOutputPin::queryExtra(REFIID iid)
{
    if (sameGuid(iid, IMediaSeeking::iid))
        return static_cast<IMediaSeeking*>(this);
    return nullptr;
}

HRESULT ParserOutputPin::CheckMediaType(const CMediaType* type)
{
    return *type == m_type ? S_OK : S_FALSE;
}

HRESULT ParserOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = m_type;
    return S_OK;
}

HRESULT ParserOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (m_bufferSize <= 0 || m_bufferSize > INT32_MAX)
        return E_FAIL;
    const LONG bytes = static_cast<LONG>(m_bufferSize);
    return requestBuffers(allocator, request, isVideo() ? 2 : 4, bytes, bytes);
}

void ParserOutputPin::decommit()
{
    if (m_pAllocator)
        m_pAllocator->Decommit();
}

void ParserOutputPin::commit()
{
    if (m_pAllocator)
        m_pAllocator->Commit();
}

void ParserOutputPin::beginSegment(REFERENCE_TIME start, REFERENCE_TIME stop)
{
    m_ended = false;
    m_first = true;
    m_shown = false;
    DeliverNewSegment(start, stop, 1.0);
}

void ParserOutputPin::endSegment()
{
    if (!m_ended) {
        m_ended = true;
        DeliverEndOfStream();
    }
}

HRESULT ParserOutputPin::deliverBytes(const AVPacket* pkt, int offset, int size,
                                      REFERENCE_TIME t0, REFERENCE_TIME t1, const LONGLONG* frames,
                                      bool sync, bool preroll)
{
    IMediaSample* raw = nullptr;
    HRESULT hr = GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    ComPtr<IMediaSample> sample = ComPtr<IMediaSample>::adopt(raw);
    if (size > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    const uint8_t* data = pkt->data + offset;
    // A large packet's own memory travels in our samples (it is never written again). A small
    // one is copied: its memory would be freed on the thread that lets the sample go, and the
    // next packet would not reuse it while it is still in this thread's cache. A sample of
    // another allocator gets a copy too.
    auto* ours = size > kLendFrom ? dynamic_cast<CMediaSample*>(sample.get()) : nullptr;
    AVBufferRef* owner = pkt->buf && ours ? av_buffer_ref(pkt->buf) : nullptr;
    if (owner) {
        ours->LendBuffer(const_cast<BYTE*>(data), size, [owner]() mutable { av_buffer_unref(&owner); });
    } else {
        BYTE* buffer = nullptr;
        hr = sample->GetPointer(&buffer);
        if (FAILED(hr))
            return hr;
        if (size > 0)
            copyMemory(buffer, data, static_cast<size_t>(size));
    }
    sample->SetActualDataLength(size);
    sample->SetTime(&t0, &t1);
    if (frames) {
        LONGLONG m0 = frames[0], m1 = frames[1];
        sample->SetMediaTime(&m0, &m1);
    }
    sample->SetSyncPoint(sync ? TRUE : FALSE);
    sample->SetPreroll(preroll ? TRUE : FALSE);
    sample->SetDiscontinuity(m_first ? TRUE : FALSE);
    m_first = false;
    hr = Deliver(sample.get());
    m_refused = FAILED(hr);
    return hr;
}

HRESULT ParserOutputPin::deliverPacket(const Demuxer& demux, const AVPacket* pkt,
                                       REFERENCE_TIME start, REFERENCE_TIME stop)
{
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    if (isVideo()) {
        const LONGLONG frame = demux.packetFrame(m_stream, pkt);
        if (frame < 0)
            return S_OK;
        // A picture followed by dropped frames is shown until the next one.
        const LONGLONG frames[2] = {frame, frame + demux.packetFrames(m_stream, pkt)};
        const REFERENCE_TIME t0 = demux.frameStart(m_stream, frames[0]);
        const REFERENCE_TIME t1 = demux.frameStart(m_stream, frames[1]);
        if (t0 >= stop)
            return S_FALSE;
        const bool preroll = t1 <= start;
        const HRESULT hr = deliverBytes(pkt, 0, pkt->size, t0 - start, t1 - start, frames,
                                        key, preroll);
        if (hr == S_OK && !preroll)
            m_shown = true;
        return hr;
    }

    const REFERENCE_TIME t0 = demux.packetTime(m_stream, pkt);
    if (t0 == AV_NOPTS_VALUE)
        return S_OK;
    const WAVEFORMATEX* wf = waveFormat(m_type);
    const int64_t bytesPerSecond = wf && wf->nAvgBytesPerSec ? wf->nAvgBytesPerSec : 0;
    REFERENCE_TIME length = 0;
    if (pkt->duration > 0)
        length = av_rescale_q(pkt->duration, demux.stream(m_stream)->time_base,
                              AVRational{1, kUnitsPerSecond});
    else if (bytesPerSecond)
        length = int64_t(pkt->size) * kUnitsPerSecond / bytesPerSecond;
    if (t0 >= stop)
        return S_FALSE;
    if (t0 + length <= start && length > 0)
        return S_OK;
    // Packets bigger than a buffer are cut at whole blocks, each piece timed by its bytes.
    const int align = wf && wf->nBlockAlign ? wf->nBlockAlign : 1;
    const int piece = static_cast<int>(std::max<int64_t>(m_bufferSize / align * align, align));
    for (int done = 0; done < pkt->size;) {
        const int n = std::min(piece, pkt->size - done);
        const REFERENCE_TIME a = t0 + (pkt->size ? length * done / pkt->size : 0);
        const REFERENCE_TIME b = t0 + (pkt->size ? length * (done + n) / pkt->size : 0);
        const HRESULT hr = deliverBytes(pkt, done, n, a - start, b - start, nullptr,
                                        key || done == 0, false);
        if (hr != S_OK)
            return hr;
        if (b > start)
            m_shown = true;
        done += n;
    }
    return S_OK;
}

LONGLONG ParserOutputPin::FrameToTime(LONGLONG frame)
{
    return m_parser->frameToTime(m_stream, frame);
}

LONGLONG ParserOutputPin::TimeToFrame(LONGLONG time)
{
    return m_parser->timeToFrame(m_stream, time);
}

CSourceSeeking::KeptPositions ParserOutputPin::KeptRange()
{
    LONGLONG start = 0, stop = 0;
    m_parser->positions(&start, &stop);
    const LONGLONG duration = m_parser->duration(m_stream);
    return {start, stop == kNoStop ? duration : stop, duration, duration};
}

HRESULT ParserOutputPin::ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags)
{
    // The filter clamps: a start past the end shows the last picture.
    return m_parser->setPositions(start, startFlags, stop, stopFlags);
}

}  // namespace ql::media::ff::parser
