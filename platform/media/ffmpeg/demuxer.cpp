#include "platform/media/ffmpeg/demuxer.h"

#include <algorithm>
#include <string_view>

extern "C" {
#include <libavcodec/dv_profile.h>
}

#include "platform/base/intmath.h"
#include "platform/media/ffmpeg/hresults.h"

namespace ql::media::ff {

namespace {
// Packets read at most to learn what a header leaves open.
constexpr int kProbePackets = 8;
// Packets at most to identify a stream's codec from its data.
constexpr int kProbeStreamPackets = 32;
}  // namespace

HRESULT Demuxer::open(ByteReader& reader, const char* format, std::unique_ptr<Demuxer>& out)
{
    installLogging();
    out.reset();
    std::unique_ptr<Demuxer> d(new (std::nothrow) Demuxer);
    if (!d)
        return E_OUTOFMEMORY;
    d->m_io.reader = &reader;
    d->m_avio = makeReadContext(d->m_io);
    AVFormatContext* raw = avformat_alloc_context();
    if (!d->m_avio || !raw) {
        avformat_free_context(raw);
        return E_OUTOFMEMORY;
    }
    raw->pb = d->m_avio.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A stream whose codec the header leaves open is identified from its first packets, all
    // held until then; by default that reads up to thousands of packets (a whole sound file) in
    // the first read, which a stop or seek then waits for.
    raw->max_probe_packets = kProbeStreamPackets;
    const AVInputFormat* input = format ? av_find_input_format(format) : nullptr;
    // On failure avformat_open_input frees the context itself.
    int r = avformat_open_input(&raw, nullptr, input, nullptr);
    if (r < 0)
        return d->fail(r);
    d->m_ctx.reset(raw);

    // Counted now, from the index as the header left it: reading packets may add entries.
    if (std::string_view(raw->iformat->name) == "avi") {
        const int64_t length = reader.length();
        d->m_heldFrames.assign(raw->nb_streams, AviFrames{});
        for (unsigned i = 0; i < raw->nb_streams; ++i) {
            if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                d->m_heldFrames[i] = aviHeldFrames(raw->streams[i], reader, length);
        }
    }

    // A type-1 DV stream ("iavs") makes its picture size, and its sound streams, known only with
    // its first frame: read a few packets, then start again.
    auto incomplete = [raw] {
        bool dvVideo = false, audio = false, sizeless = false;
        for (unsigned i = 0; i < raw->nb_streams; ++i) {
            const AVCodecParameters* par = raw->streams[i]->codecpar;
            dvVideo |= par->codec_id == AV_CODEC_ID_DVVIDEO;
            audio |= par->codec_type == AVMEDIA_TYPE_AUDIO;
            sizeless |= par->codec_type == AVMEDIA_TYPE_VIDEO && par->width <= 0;
        }
        return sizeless || (dvVideo && !audio);
    };
    if (incomplete()) {
        PacketPtr pkt = makePacket();
        if (!pkt)
            return E_OUTOFMEMORY;
        for (int i = 0; i < kProbePackets && incomplete(); ++i) {
            r = av_read_frame(raw, pkt.get());
            if (r == AVERROR_EOF)
                break;
            if (r < 0)
                return d->fail(r);
            // libavformat leaves a DV picture's size to the decoder; its header tells it.
            AVCodecParameters* par = raw->streams[pkt->stream_index]->codecpar;
            if (par->codec_id == AV_CODEC_ID_DVVIDEO && par->width <= 0) {
                if (const AVDVProfile* p = av_dv_frame_profile(nullptr, pkt->data, static_cast<unsigned>(pkt->size))) {
                    par->width = p->width;
                    par->height = p->height;
                    par->format = p->pix_fmt;
                }
            }
            av_packet_unref(pkt.get());
        }
        const HRESULT hr = d->seekFrame(0, 0);
        if (FAILED(hr))
            return hr;
    }
    out = std::move(d);
    return S_OK;
}

Demuxer::~Demuxer() = default;

HRESULT Demuxer::fail(int averror) const
{
    if (FAILED(m_io.error))
        return m_io.error;
    return hresultFromAv(averror);
}

HRESULT Demuxer::read(AVPacket* pkt)
{
    av_packet_unref(pkt);
    const int r = av_read_frame(m_ctx.get(), pkt);
    if (r == AVERROR_EOF)
        return FAILED(m_io.error) ? m_io.error : S_FALSE;
    if (r < 0)
        return fail(r);
    // The chunk a file cut short ends in is not a frame of it (frameCount counts whole chunks):
    // the file ends before it.
    if (cutByTheEnd(pkt)) {
        av_packet_unref(pkt);
        return S_FALSE;
    }
    return S_OK;
}

bool Demuxer::cutByTheEnd(const AVPacket* pkt) const
{
    if (m_heldFrames.empty() || !m_io.reader || pkt->pos < 8)
        return false;
    // The file's length is asked again only near its known end: reading every frame in order
    // would otherwise ask the system once per frame.
    if (m_knownLength < 0 || pkt->pos + pkt->size >= m_knownLength)
        m_knownLength = m_io.reader->length();
    const int64_t length = m_knownLength;
    if (length < 0 || pkt->pos + pkt->size < length)
        return false;
    uint8_t header[8] = {};
    int32_t got = 0;
    if (FAILED(m_io.reader->readAt(pkt->pos - 8, header, 8, &got)) || got != 8)
        return false;
    const uint32_t size = uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
                          uint32_t(header[7]) << 24;
    return size > uint32_t(pkt->size);
}

AVRational Demuxer::framePeriod(int stream) const
{
    const AVStream* st = m_ctx->streams[stream];
    // An AVI video stream counts one tick of its time base per frame (dwScale / dwRate).
    if (std::string_view(m_ctx->iformat->name) == "avi" &&
        st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        return st->time_base;
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        return av_inv_q(st->avg_frame_rate);
    if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
        return av_inv_q(st->r_frame_rate);
    return st->time_base;
}

int64_t Demuxer::startPts(int stream) const
{
    const AVStream* st = m_ctx->streams[stream];
    return st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
}

int64_t Demuxer::frameStart(int stream, int64_t frame) const
{
    const AVRational p = framePeriod(stream);
    return av_rescale_rnd(frame, kUnitsPerSecond * p.num, p.den, AV_ROUND_NEAR_INF);
}

int64_t Demuxer::frameAt(int stream, int64_t time) const
{
    const AVRational p = framePeriod(stream);
    int64_t n = av_rescale_rnd(time, p.den, kUnitsPerSecond * p.num, AV_ROUND_DOWN);
    // Past the 64-bit range av_rescale answers INT64_MIN: a header's rate can put a time there,
    // no frame of a file.
    if (n == INT64_MIN)
        return time < 0 ? 0 : INT64_MAX;
    // Agree exactly with frameStart's rounding, which is a frame off at most.
    for (int step = 0; step < 2 && n < INT64_MAX && frameStart(stream, n + 1) <= time; ++step)
        ++n;
    for (int step = 0; step < 2 && n > 0 && frameStart(stream, n) > time; ++step)
        --n;
    return n;
}

int64_t Demuxer::frameCount(int stream) const
{
    if (stream >= 0 && size_t(stream) < m_heldFrames.size() && m_heldFrames[size_t(stream)].count >= 0)
        return m_heldFrames[size_t(stream)].count;
    const AVStream* st = m_ctx->streams[stream];
    if (st->nb_frames > 0)
        return st->nb_frames;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return av_rescale_q_rnd(st->duration, st->time_base, framePeriod(stream),
                                AV_ROUND_NEAR_INF);
    if (m_ctx->duration != AV_NOPTS_VALUE && m_ctx->duration > 0)
        return av_rescale_q_rnd(m_ctx->duration, AV_TIME_BASE_Q, framePeriod(stream),
                                AV_ROUND_NEAR_INF);
    return 0;
}

int64_t Demuxer::largestIndexedPacket(int stream) const
{
    AVStream* st = m_ctx->streams[stream];
    int64_t largest = 0;
    const int entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && e->size > largest)
            largest = e->size;
    }
    return largest;
}

int64_t Demuxer::packetFrame(int stream, const AVPacket* pkt) const
{
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE)
        return -1;
    const AVStream* st = m_ctx->streams[stream];
    return av_rescale_q_rnd(ts - startPts(stream), st->time_base, framePeriod(stream),
                            AV_ROUND_NEAR_INF);
}

int64_t Demuxer::packetFrames(int stream, const AVPacket* pkt) const
{
    if (stream < 0 || size_t(stream) >= m_heldFrames.size())
        return 1;
    const std::vector<AviRepeat>& repeats = m_heldFrames[size_t(stream)].repeats;
    const auto it = std::lower_bound(repeats.begin(), repeats.end(), pkt->pos,
                                     [](const AviRepeat& r, int64_t pos) { return r.data < pos; });
    return it != repeats.end() && it->data == pkt->pos ? it->frames : 1;
}

int64_t Demuxer::packetTime(int stream, const AVPacket* pkt) const
{
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    const AVStream* st = m_ctx->streams[stream];
    return av_rescale_q(ts - startPts(stream), st->time_base, AVRational{1, kUnitsPerSecond});
}

bool Demuxer::fromItsChunk(const AVPacket* pkt) const
{
    // An AVI chunk: two digits of the stream's number, two letters of its kind, the size.
    constexpr int64_t kChunkHeader = 8;
    if (std::string_view(m_ctx->iformat->name) != "avi" || pkt->pos < kChunkHeader || pkt->stream_index > 99 ||
        !m_io.reader)
        return true;
    uint8_t header[kChunkHeader] = {};
    int32_t got = 0;
    if (FAILED(m_io.reader->readAt(pkt->pos - kChunkHeader, header, int32_t(kChunkHeader), &got)) ||
        got != kChunkHeader)
        return false;
    const uint32_t size = uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
                          uint32_t(header[7]) << 24;
    return header[0] == '0' + pkt->stream_index / 10 && header[1] == '0' + pkt->stream_index % 10 &&
           size == uint32_t(pkt->size);
}

HRESULT Demuxer::seekFrame(int stream, int64_t frame)
{
    if (stream < 0 || stream >= streamCount() || frame < 0)
        return E_INVALIDARG;
    const AVStream* st = m_ctx->streams[stream];
    const int64_t offset = av_rescale_q(frame, framePeriod(stream), st->time_base);
    const int64_t ts = offset == INT64_MIN ? INT64_MAX : ql::saturatingAdd(startPts(stream), offset);
    int r = avformat_seek_file(m_ctx.get(), stream, INT64_MIN, ts, ts, 0);
    if (r < 0)
        r = av_seek_frame(m_ctx.get(), stream, ts, AVSEEK_FLAG_BACKWARD);
    return r < 0 ? fail(r) : S_OK;
}

}  // namespace ql::media::ff
