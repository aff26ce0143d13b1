/*
 * Writes AVI files through libavformat's AVI writer onto a caller's ByteWriter. The calls go in
 * order: create, addStream for each stream, begin, write for each packet, then end. addStream is
 * refused after begin, and write is refused outside begin..end. Video time bases finer than 1/1000
 * are coarsened by an integer factor before the header is written, while packets keep their tick
 * counts; end then overwrites the period fields of the captured header with the true rates. Errors
 * are sticky: the first failure, or an I/O error from the writer, is kept in m_error and returned
 * by later write and end calls.
 */
#include "platform/media/ffmpeg/muxer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/media/ffmpeg/hresults.h"

namespace ql::media::ff {

namespace {
// The raw-RGB marker that libavformat's AVI writer reads as "stored bottom-up" (it writes a
// positive biHeight and drops the marker from the file).
constexpr char kBottomUp[9] = "BottomUp";
// Interleaving window: bounds the memory held when one stream lags or has ended.
constexpr int64_t kInterleaveMicroseconds = 500'000;
}  // namespace

// Builds the AVI output context and the reusable packet. out stays empty on any failure, and the
// half-built Muxer is freed by its unique_ptr.
HRESULT Muxer::create(std::unique_ptr<Muxer>& out)
{
    installLogging();
    out.reset();
    std::unique_ptr<Muxer> m(new (std::nothrow) Muxer);
    if (!m)
        return E_OUTOFMEMORY;
    AVFormatContext* ctx = nullptr;
    const int r = avformat_alloc_output_context2(&ctx, nullptr, "avi", nullptr);
    if (r < 0 || !ctx)
        return r == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_UNSUPPORTED_STREAM;
    // Interpreted in microseconds: libavformat stops waiting for a lagging stream once its
    // buffered packets span more than this.
    ctx->max_interleave_delta = kInterleaveMicroseconds;
    m->m_ctx.reset(ctx);
    m->m_pkt = makePacket();
    if (!m->m_pkt)
        return E_OUTOFMEMORY;
    out = std::move(m);
    return S_OK;
}

Muxer::~Muxer()
{
    // An unfinished file keeps what was written; the context goes before the I/O it uses.
    m_ctx.reset();
}

// An I/O error reported by the writer takes precedence over the libavformat code. Otherwise only
// the first failure is recorded, so later errors do not mask it.
HRESULT Muxer::fail(int averror)
{
    if (FAILED(m_io.error))
        m_error = m_io.error;
    else if (m_error == S_OK)
        m_error = hresultFromAv(averror);
    return m_error;
}

HRESULT Muxer::addStream(const AVCodecParameters* par, AVRational timeBase, bool bottomUp,
                         int* index)
{
    if (m_begun)
        return VFW_E_WRONG_STATE;
    AVStream* st = avformat_new_stream(m_ctx.get(), nullptr);
    if (!st)
        return E_OUTOFMEMORY;
    int r = avcodec_parameters_copy(st->codecpar, par);
    if (r < 0)
        return hresultFromAv(r);
    // Raw video stored bottom-up gets the marker appended to its extradata.
    if (bottomUp && par->codec_id == AV_CODEC_ID_RAWVIDEO) {
        const int old = st->codecpar->extradata_size;
        // With the marker present the writer reserves no colour table of its own, yet it later
        // writes the palette behind the header: the table's room goes before the marker.
        const bool paletted = old == 0 && par->format == AV_PIX_FMT_PAL8 && par->bits_per_coded_sample > 0 &&
                              par->bits_per_coded_sample <= 8;
        // Room for 2^bits four-byte entries. For example, 8 bits give 1024 zero bytes, so the
        // extradata becomes 1024 + 9 bytes with the marker last.
        const int table = paletted ? (1 << par->bits_per_coded_sample) * 4 : 0;
        auto* extra = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(old + table) + sizeof kBottomUp +
                                                       AV_INPUT_BUFFER_PADDING_SIZE));
        if (!extra)
            return E_OUTOFMEMORY;
        if (old > 0)
            std::memcpy(extra, st->codecpar->extradata, static_cast<size_t>(old));
        std::memcpy(extra + old + table, kBottomUp, sizeof kBottomUp);
        // The copied extradata is replaced; the new buffer is zero-filled and padded like any
        // libavcodec extradata.
        av_free(st->codecpar->extradata);
        st->codecpar->extradata = extra;
        st->codecpar->extradata_size = old + table + static_cast<int>(sizeof kBottomUp);
    }
    st->time_base = timeBase;
    // m_trueBases keeps the declared base. m_timeBases is the base that packet timestamps are read
    // in, which slowDown may coarsen.
    m_timeBases.push_back(timeBase);
    m_trueBases.push_back(timeBase);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // One tick of a video time base is one frame, so the frame rate is its inverse.
        st->avg_frame_rate = av_inv_q(timeBase);
        st->r_frame_rate = st->avg_frame_rate;
    }
    *index = st->index;
    return S_OK;
}

HRESULT Muxer::begin(ByteWriter& writer)
{
    if (m_begun)
        return VFW_E_WRONG_STATE;
    // The tap sits between libavformat's I/O and the caller's writer, so the header bytes can be
    // inspected.
    m_tap.inner = &writer;
    m_io.writer = &m_tap;
    m_avio = makeWriteContext(m_io);
    if (!m_avio)
        return E_OUTOFMEMORY;
    m_ctx->pb = m_avio.get();
    m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_begun = true;
    // The time bases must be final before avformat_write_header writes them. Header bytes are
    // captured only when they will need patching.
    slowDown();
    m_tap.capturing = m_slowdown > 1;
    const int r = avformat_write_header(m_ctx.get(), nullptr);
    if (r < 0)
        return fail(r);
    // Flushing pushes the whole header through the tap before capture stops.
    avio_flush(m_ctx->pb);
    m_tap.capturing = false;
    if (FAILED(m_io.error))
        return fail(AVERROR(EIO));
    // Patch positions are worked out while the header bytes are at hand; the captured copy is then
    // dropped.
    findPatches();
    m_tap.bytes = {};
    return S_OK;
}

HRESULT Muxer::HeaderTap::writeAt(int64_t pos, const uint8_t* data, int32_t len)
{
    // Bytes are recorded at their file position, with the buffer growing to fit. Every write is
    // forwarded whether or not it is captured, and the writer's result is returned.
    if (capturing && pos >= 0 && len > 0) {
        const auto end = static_cast<size_t>(pos) + static_cast<size_t>(len);
        if (bytes.size() < end)
            bytes.resize(end);
        std::memcpy(bytes.data() + pos, data, static_cast<size_t>(len));
    }
    return inner->writeAt(pos, data, len);
}

void Muxer::slowDown()
{
    // The writer keeps a video rate of at most 1000 per second of its time base.
    int64_t factor = 1;
    // The factor is the largest rounded-up quotient den / (1000 × num) over the video streams. For
    // example, 1/2400 gives 3, so the base becomes 3/2400 = 1/800.
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
        const AVRational tb = m_trueBases[i];
        if (m_ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && tb.num > 0 &&
            tb.den > 1000LL * tb.num)
            factor = std::max<int64_t>(factor, (tb.den + 1000LL * tb.num - 1) / (1000LL * tb.num));
    }
    m_slowdown = static_cast<int>(std::min<int64_t>(factor, INT_MAX));
    if (m_slowdown == 1)
        return;
    // All streams, audio included, take the same factor. Both m_timeBases and the stream's base
    // change, so write leaves tick counts as the caller gave them.
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
        const AVRational tb = m_trueBases[i];
        AVRational slow{0, 1};
        av_reduce(&slow.num, &slow.den, int64_t(tb.num) * m_slowdown, tb.den, INT_MAX);
        m_timeBases[i] = slow;
        m_ctx->streams[i]->time_base = slow;
    }
}

void Muxer::findPatches()
{
    m_patches.clear();
    if (m_slowdown == 1)
        return;
    const std::vector<uint8_t>& b = m_tap.bytes;
    // Little-endian 32-bit reads from the captured header.
    const auto u32 = [&b](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    const auto is = [&b](size_t at, const char* tag) { return std::memcmp(b.data() + at, tag, 4) == 0; };
    // Only a header with RIFF at 0 and a LIST of type hdrl at 12 is parsed; anything else leaves
    // the patch list empty.
    if (b.size() < 24 || !is(0, "RIFF") || !is(12, "LIST") || !is(20, "hdrl"))
        return;
    int64_t avih = -1;
    std::vector<int64_t> strh;  // one per stream, in stream order
    // hdrl ends at its list size past offset 20, clipped to the captured bytes. Its chunks are
    // walked from 24: each 8-byte chunk header is followed by its data, padded to even length.
    const size_t hdrlEnd = std::min<size_t>(b.size(), 20 + size_t(u32(16)));
    for (size_t at = 24; at + 8 <= hdrlEnd;) {
        const size_t size = u32(at + 4);
        if (is(at, "avih"))
            avih = int64_t(at + 8);
        else if (is(at, "LIST") && at + 16 <= hdrlEnd && is(at + 8, "strl") && is(at + 12, "strh"))
            strh.push_back(int64_t(at + 20));
        // A chunk running past hdrl stops the walk instead of being read out of range.
        if (size > hdrlEnd - at - 8)
            break;
        at += 8 + size + (size & 1);
    }
    // Exactly one strh per stream is required, so that index i maps to stream i.
    if (strh.size() != m_ctx->nb_streams)
        return;
    int64_t microseconds = -1;
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
        if (m_ctx->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        // strh: fccType, fccHandler, dwFlags, wPriority, wLanguage, dwInitialFrames, dwScale, dwRate.
        AVRational tb = m_trueBases[i];
        av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
        // dwScale and dwRate sit 20 and 24 bytes into strh. They get the reduced true base; for
        // example, 1/2400 gives scale 1 and rate 2400.
        m_patches.push_back({strh[i] + 20, uint32_t(tb.num)});
        m_patches.push_back({strh[i] + 24, uint32_t(tb.den)});
        // The main header takes the last video stream's period, as the writer itself does.
        microseconds = int64_t(1000000) * tb.num / tb.den;
    }
    // dwMicroSecPerFrame is the first avih field, so its patch goes at the start of the avih data;
    // for example, 1/2400 gives 416.
    if (avih >= 0 && microseconds >= 0)
        m_patches.push_back({avih, uint32_t(microseconds)});
}

HRESULT Muxer::write(int stream, const uint8_t* data, int size, int64_t pts, bool keyFrame,
                     const uint32_t* palette)
{
    if (!m_begun || m_ended)
        return VFW_E_WRONG_STATE;
    if (FAILED(m_error))
        return m_error;
    if (stream < 0 || stream >= static_cast<int>(m_ctx->nb_streams) || size < 0)
        return E_INVALIDARG;
    AVPacket* pkt = m_pkt.get();
    // The packet is reused: its previous payload is released before a fresh buffer of size bytes
    // is allocated.
    av_packet_unref(pkt);
    int r = av_new_packet(pkt, size);
    if (r < 0)
        return E_OUTOFMEMORY;
    if (size > 0)
        std::memcpy(pkt->data, data, static_cast<size_t>(size));
    if (palette) {
        // A palette travels as side data of AVPALETTE_SIZE bytes, copied from the caller's table.
        uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
        if (!side)
            return E_OUTOFMEMORY;
        std::memcpy(side, palette, AVPALETTE_SIZE);
    }
    const AVStream* st = m_ctx->streams[stream];
    pkt->stream_index = stream;
    // pts doubles as dts: packets are written in the order and at the times given.
    pkt->pts = pkt->dts = pts;
    // Audio duration is the number of whole blocks; for example, 4096 bytes at block_align 4 give
    // 1024. Everything else spans one tick, one frame of a video base.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->block_align > 0)
        pkt->duration = size / st->codecpar->block_align;
    else
        pkt->duration = 1;
    // The header may have settled on another time base than the one declared.
    av_packet_rescale_ts(pkt, m_timeBases[static_cast<size_t>(stream)], st->time_base);
    // The rescale above starts from m_timeBases, which holds the coarsened base after slowDown. A
    // caller's tick count therefore keeps its value, and only the end patches restore the true
    // rate.
    pkt->time_base = st->time_base;
    if (keyFrame)
        pkt->flags |= AV_PKT_FLAG_KEY;
    r = av_interleaved_write_frame(m_ctx.get(), pkt);
    // An I/O error reported by the writer counts as a failure even when libavformat returned
    // success.
    if (r < 0 || FAILED(m_io.error))
        return fail(r < 0 ? r : AVERROR(EIO));
    return S_OK;
}

HRESULT Muxer::end()
{
    // A second end, or one without begin, does nothing. m_ended is set before the work, so a
    // failing end is not retried and write is refused afterwards.
    if (!m_begun || m_ended)
        return S_FALSE;
    m_ended = true;
    if (FAILED(m_error))
        return m_error;
    const int r = av_write_trailer(m_ctx.get());
    if (r < 0 || FAILED(m_io.error))
        return fail(r < 0 ? r : AVERROR(EIO));
    // Everything libavformat buffered must reach the writer before the patches overwrite header
    // bytes.
    avio_flush(m_ctx->pb);
    if (FAILED(m_io.error))
        return fail(AVERROR(EIO));
    // Patches go straight to the caller's writer as little-endian 32-bit values, bypassing
    // libavformat. A failed write is stored as the I/O error, so fail reports the writer's
    // HRESULT.
    for (const Patch& p : m_patches) {
        const uint8_t le[4] = {uint8_t(p.value), uint8_t(p.value >> 8), uint8_t(p.value >> 16), uint8_t(p.value >> 24)};
        const HRESULT hr = m_tap.inner->writeAt(p.pos, le, 4);
        if (FAILED(hr)) {
            m_io.error = hr;
            return fail(AVERROR(EIO));
        }
    }
    return S_OK;
}

}  // namespace ql::media::ff
