#pragma once
// libavcodec decoders and encoders as the filters drive them: packets in, frames out (or the
// reverse), sample times carried through in 100 ns units. One thread at a time.
#include <cstdint>
#include <memory>

#include "platform/base/hresult.h"
#include "platform/media/ffmpeg/avptr.h"

namespace ql::media::ff {

class Decoder {
public:
    // A decoder for par (codec id, tag, size, extradata). Slice threads only: frame threads
    // would hold frames back, and a seek wants the first frame at once.
    static HRESULT open(const AVCodecParameters* par, std::unique_ptr<Decoder>& out);

    // One compressed unit; time is the sample's start (any unit; given back on the frame's pts).
    // S_OK, or the decoder's failure. Input refused because output is pending is kept by the
    // caller: receive() first.
    HRESULT send(const uint8_t* data, int size, int64_t time, bool keyFrame);
    // Signals the end of the stream; the remaining frames come out of receive().
    HRESULT drain();
    // The next decoded frame (S_OK), S_FALSE when more input is needed or all is drained.
    HRESULT receive(AVFrame* frame);
    // Forgets everything in flight (seek, flush).
    void flush();

    AVCodecContext* context() const { return m_ctx.get(); }

private:
    CodecContextPtr m_ctx;
    PacketPtr m_pkt;
};

class Encoder {
public:
    struct Settings {
        AVCodecID codec = AV_CODEC_ID_NONE;
        AVPixelFormat format = AV_PIX_FMT_NONE;  // encoder input
        int width = 0;
        int height = 0;
        AVRational timeBase{1, 30};  // seconds per frame
        double quality = -1;         // 0..1, negative = the codec's default
    };
    static HRESULT open(const Settings& s, std::unique_ptr<Encoder>& out);

    // A frame of the encoder's format; pts counts frames.
    HRESULT send(AVFrame* frame);
    HRESULT drain();
    // The next packet (S_OK) or S_FALSE when none is ready.
    HRESULT receive(AVPacket* pkt);

    AVCodecContext* context() const { return m_ctx.get(); }

private:
    CodecContextPtr m_ctx;
};

}  // namespace ql::media::ff
