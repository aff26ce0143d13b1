/*
 * Wraps libavcodec in HRESULT calls that the filters drive one step at a time: open builds and
 * opens a codec context, send pushes one unit in, receive pulls results out until it answers
 * S_FALSE, and drain marks the end so receive can empty what is held. Decoder reuses one packet,
 * pointing it at the caller's bytes only for the length of each send. Encoder sets a fixed MJPEG
 * quantiser on the context at open, and send copies it onto each frame.
 */
#include "platform/media/ffmpeg/codec.h"

#include <cerrno>
#include <cmath>

#include "platform/media/ffmpeg/avio.h"
#include "platform/media/ffmpeg/hresults.h"

namespace ql::media::ff {

HRESULT Decoder::open(const AVCodecParameters* par, std::unique_ptr<Decoder>& out)
{
    installLogging();
    out.reset();
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        return VFW_E_UNSUPPORTED_STREAM;
    std::unique_ptr<Decoder> d(new (std::nothrow) Decoder);
    if (!d)
        return E_OUTOFMEMORY;
    d->m_ctx.reset(avcodec_alloc_context3(codec));
    d->m_pkt = makePacket();
    if (!d->m_ctx || !d->m_pkt)
        return E_OUTOFMEMORY;
    int r = avcodec_parameters_to_context(d->m_ctx.get(), par);
    if (r < 0)
        return hresultFromAv(r);
    // Packet times are read as 100 ns units; send passes them through unchanged, and they come
    // back as the frame's pts.
    d->m_ctx->pkt_timebase = AVRational{1, 10'000'000};
    d->m_ctx->thread_type = FF_THREAD_SLICE;
    // Zero lets libavcodec choose how many slice threads to run.
    d->m_ctx->thread_count = 0;
    r = avcodec_open2(d->m_ctx.get(), codec, nullptr);
    if (r < 0)
        return r == AVERROR(EINVAL) ? VFW_E_UNSUPPORTED_STREAM : hresultFromAv(r);
    out = std::move(d);
    return S_OK;
}

HRESULT Decoder::send(const uint8_t* data, int size, int64_t time, bool keyFrame)
{
    // Clears whatever the previous send left on the packet before its fields are set again.
    av_packet_unref(m_pkt.get());
    // Not reference counted: libavcodec copies it (with the padding its readers need).
    m_pkt->data = const_cast<uint8_t*>(data);
    m_pkt->size = size;
    m_pkt->pts = time;
    m_pkt->dts = AV_NOPTS_VALUE;
    m_pkt->flags = keyFrame ? AV_PKT_FLAG_KEY : 0;
    const int r = avcodec_send_packet(m_ctx.get(), m_pkt.get());
    // Detaches the caller's buffer so the next unref never touches memory this packet does not
    // own.
    m_pkt->data = nullptr;
    m_pkt->size = 0;
    return r < 0 ? hresultFromAv(r) : S_OK;
}

HRESULT Decoder::drain()
{
    const int r = avcodec_send_packet(m_ctx.get(), nullptr);
    // A second drain gets AVERROR_EOF, which is counted as success.
    return r < 0 && r != AVERROR_EOF ? hresultFromAv(r) : S_OK;
}

HRESULT Decoder::receive(AVFrame* frame)
{
    const int r = avcodec_receive_frame(m_ctx.get(), frame);
    // Both "needs more input" and "fully drained" come back as S_FALSE.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
        return S_FALSE;
    return r < 0 ? hresultFromAv(r) : S_OK;
}

void Decoder::flush()
{
    avcodec_flush_buffers(m_ctx.get());
}

HRESULT Encoder::open(const Settings& s, std::unique_ptr<Encoder>& out)
{
    installLogging();
    out.reset();
    const AVCodec* codec = avcodec_find_encoder(s.codec);
    if (!codec)
        return VFW_E_UNSUPPORTED_STREAM;
    std::unique_ptr<Encoder> e(new (std::nothrow) Encoder);
    if (!e)
        return E_OUTOFMEMORY;
    e->m_ctx.reset(avcodec_alloc_context3(codec));
    if (!e->m_ctx)
        return E_OUTOFMEMORY;
    AVCodecContext* c = e->m_ctx.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = s.format;
    c->time_base = s.timeBase;
    c->framerate = av_inv_q(s.timeBase);
    c->gop_size = 0;  // every frame a key frame: the files are cut and seeked frame by frame
    c->thread_count = 1;
    if (s.format == AV_PIX_FMT_YUVJ422P || s.format == AV_PIX_FMT_YUVJ420P)
        c->color_range = AVCOL_RANGE_JPEG;
    if (s.codec == AV_CODEC_ID_MJPEG) {
        // Quality 1 is the finest quantiser (1), 0 the coarsest (31).
        const double quality = s.quality < 0 ? 0.93 : (s.quality > 1 ? 1.0 : s.quality);
        // For example, the default 0.93 gives lround(1 + 0.07 * 30) = lround(3.1) = 3; quality 0
        // gives 31 and quality 1 gives 1.
        const int q = static_cast<int>(std::lround(1 + (1 - quality) * 30));
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->qmin = 1;
        c->qmax = 31;
        // global_quality is on the lambda scale, so the quantiser is multiplied by FF_QP2LAMBDA.
        c->global_quality = FF_QP2LAMBDA * q;
    }
    const int r = avcodec_open2(c, codec, nullptr);
    if (r < 0)
        return r == AVERROR(EINVAL) ? VFW_E_TYPE_NOT_ACCEPTED : hresultFromAv(r);
    out = std::move(e);
    return S_OK;
}

HRESULT Encoder::send(AVFrame* frame)
{
    // A fixed quantiser is read from each picture, not from the context.
    if (frame && (m_ctx->flags & AV_CODEC_FLAG_QSCALE))
        frame->quality = m_ctx->global_quality;
    const int r = avcodec_send_frame(m_ctx.get(), frame);
    return r < 0 ? hresultFromAv(r) : S_OK;
}

HRESULT Encoder::drain()
{
    const int r = avcodec_send_frame(m_ctx.get(), nullptr);
    return r < 0 && r != AVERROR_EOF ? hresultFromAv(r) : S_OK;
}

HRESULT Encoder::receive(AVPacket* pkt)
{
    const int r = avcodec_receive_packet(m_ctx.get(), pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
        return S_FALSE;
    return r < 0 ? hresultFromAv(r) : S_OK;
}

}  // namespace ql::media::ff
