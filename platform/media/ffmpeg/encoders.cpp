// The video encoders of the export graphs, each a transform from uncompressed pictures (any DIB
// layout the colour converter reads) to one compressed subtype, every picture a key frame:
//   "Huffyuv" (HFYU, lossless: RGB32 as RGB32, other RGB as RGB24, YUV as 4:2:2),
//   "DV Video Encoder" (dvsd, 720 x 480 as NTSC 4:1:1 or 720 x 576 as PAL 4:2:0; other sizes
//   are refused, the export graph pads them first),
//   "MJPEG Compressor" (MJPG, full-range 4:2:2).
// IAMVideoCompression on the filter: put_Quality 0..1 (negative: the default) sets the MJPEG
// quantiser from the next start of streaming; the lossless and fixed-rate codecs keep the value
// but have no use for it. Key-frame and window settings are kept and ignored.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/media/ffmpeg/codec.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/ffmpeg/formats.h"
#include "platform/media/ffmpeg/hresults.h"
#include "platform/media/transform.h"

namespace ql::media::ff {

namespace {

// One export codec as the filter sees it: the display name and CLSID it registers under, the
// FFmpeg codec it opens, and the FOURCC written into both the output subtype and biCompression.
struct EncoderKind {
    const OLECHAR* name;
    CLSID clsid;
    AVCodecID codec;
    FOURCC fourcc;
};

const EncoderKind kHuffyuv{u"Huffyuv", CLSID_HuffyuvEncoder, AV_CODEC_ID_HUFFYUV,
                           MAKEFOURCC('H', 'F', 'Y', 'U')};
const EncoderKind kDv{u"DV Video Encoder", CLSID_DVVideoEnc, AV_CODEC_ID_DVVIDEO,
                      MAKEFOURCC('d', 'v', 's', 'd')};
const EncoderKind kMjpeg{u"MJPEG Compressor", CLSID_MJPGEnc, AV_CODEC_ID_MJPEG,
                         MAKEFOURCC('M', 'J', 'P', 'G')};

// Decides whether Huffyuv gets planar 4:2:2 or RGB24. Only the packed 4:2:2 layouts and the 4:2:0
// layouts count as YUV here, so any other layout, Y800 for instance, is encoded as RGB24.
bool isYuv(AVPixelFormat f)
{
    return f == AV_PIX_FMT_UYVY422 || f == AV_PIX_FMT_YUYV422 || f == AV_PIX_FMT_YVYU422 ||
           f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_NV12;
}

// The encoder's input format for a picture layout; NONE when the codec cannot take the size.
AVPixelFormat encoderFormat(const EncoderKind& kind, const DibLayout& in)
{
    // Worked cases: Huffyuv 641 wide is refused for its odd width, BGRA becomes RGB32 and UYVY
    // becomes YUV422P. DV 720 x 480 becomes YUV411P and 720 x 576 becomes YUV420P. MJPEG with NV12
    // input becomes YUVJ420P, and anything else becomes YUVJ422P.
    switch (kind.codec) {
    case AV_CODEC_ID_HUFFYUV:
        if (in.width % 2)
            return AV_PIX_FMT_NONE;
        if (in.format == AV_PIX_FMT_BGRA)
            return AV_PIX_FMT_RGB32;
        return isYuv(in.format) ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_RGB24;
    case AV_CODEC_ID_DVVIDEO:
        if (in.width == 720 && in.height == 480)
            return AV_PIX_FMT_YUV411P;
        if (in.width == 720 && in.height == 576)
            return AV_PIX_FMT_YUV420P;
        return AV_PIX_FMT_NONE;
    case AV_CODEC_ID_MJPEG:
        return in.format == AV_PIX_FMT_YUV420P || in.format == AV_PIX_FMT_NV12
                   ? AV_PIX_FMT_YUVJ420P
                   : AV_PIX_FMT_YUVJ422P;
    default:
        return AV_PIX_FMT_NONE;
    }
}

class EncoderFilter final : public CTransformFilter, public IAMVideoCompression {
public:
    // m_kind keeps a reference to the kind, so the kind must outlive the filter; the factories
    // below pass namespace-scope constants.
    explicit EncoderFilter(const EncoderKind& kind)
        : CTransformFilter(kind.name, nullptr, kind.clsid), m_kind(kind)
    {
    }
    QL_MEDIA_FORWARD_IUNKNOWN(CTransformFilter)

    HRESULT CheckInputType(const CMediaType* in) override
    {
        DibLayout layout;
        // Besides the container format, the type must describe a DIB layout the converter can
        // read. Refusing a size here keeps GetMediaType and StartStreaming from failing later.
        if (!sameGuid(in->formattype, FORMAT_VideoInfo) || !dibLayoutForType(*in, layout))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return encoderFormat(m_kind, layout) == AV_PIX_FMT_NONE ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        const VIDEOINFOHEADER* a = videoInfo(*in);
        const VIDEOINFOHEADER* b = videoInfo(*out);
        // Top-down input has a negative biHeight, but the output height is always positive. For
        // example, an input of 640 x -480 only accepts an output of 640 x 480.
        if (!a || !b || !sameGuid(out->subtype, fourccSubtype(m_kind.fourcc)) ||
            b->bmiHeader.biCompression != m_kind.fourcc ||
            b->bmiHeader.biWidth != a->bmiHeader.biWidth ||
            b->bmiHeader.biHeight != (a->bmiHeader.biHeight < 0 ? -a->bmiHeader.biHeight
                                                                 : a->bmiHeader.biHeight))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        // Only one output type is offered, and it is built from the connected input, so the input
        // must be connected first.
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        const CMediaType& in = m_pInput->CurrentMediaType();
        const VIDEOINFOHEADER* vin = videoInfo(in);
        DibLayout layout;
        if (!vin || !dibLayoutForType(in, layout))
            return VFW_E_NOT_CONNECTED;
        // The codec's private data belongs in the type: ask an encoder with the same settings.
        std::unique_ptr<Encoder> probe;
        // The probe is a real encoder opened with the streaming settings, including the current
        // quality. It is released on return, once its extradata and bits per sample have been
        // copied.
        HRESULT hr = openEncoder(layout, vin->AvgTimePerFrame, probe);
        if (FAILED(hr))
            return hr;
        const AVCodecContext* c = probe->context();
        VIDEOINFOHEADER vih{};
        vih.AvgTimePerFrame = vin->AvgTimePerFrame;
        BITMAPINFOHEADER& h = vih.bmiHeader;
        // Codec private data is appended after the VIDEOINFOHEADER, and biSize counts it, so
        // readers find it right after the BITMAPINFOHEADER.
        const int extra = c->extradata_size > 0 ? c->extradata_size : 0;
        h.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
        h.biWidth = layout.width;
        h.biHeight = layout.height;
        h.biPlanes = 1;
        // When the codec reports no coded bit depth, 24 is written.
        h.biBitCount = static_cast<WORD>(c->bits_per_coded_sample > 0 ? c->bits_per_coded_sample : 24);
        h.biCompression = m_kind.fourcc;
        h.biSizeImage = static_cast<DWORD>(maxPacket(layout));
        // The bit rate is the largest packet per frame period, capped at UINT32_MAX. For example,
        // NTSC DV gives 120000 bytes × 8 × UNITS / 333667 ≈ 28.77 million bits per second. A zero
        // or unknown frame time leaves it at 0.
        const int64_t frameTime = vin->AvgTimePerFrame;
        if (frameTime > 0)
            vih.dwBitRate = static_cast<DWORD>(std::min<int64_t>(
                int64_t(h.biSizeImage) * 8 * UNITS / frameTime, UINT32_MAX));
        *type = CMediaType();
        type->SetType(&MEDIATYPE_Video);
        const GUID subtype = fourccSubtype(m_kind.fourcc);
        type->SetSubtype(&subtype);
        type->SetFormatType(&FORMAT_VideoInfo);
        // Packets vary in size, and each one is a key frame, so neither a fixed sample size nor
        // temporal compression is declared.
        type->SetVariableSize();
        type->SetTemporalCompression(FALSE);
        BYTE* block = type->AllocFormatBuffer(static_cast<ULONG>(sizeof vih + extra));
        if (!block)
            return E_OUTOFMEMORY;
        std::memcpy(block, &vih, sizeof vih);
        if (extra)
            std::memcpy(block + sizeof vih, c->extradata, static_cast<size_t>(extra));
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        DibLayout layout;
        // A single buffer the size of the largest possible packet is requested. A size that does
        // not fit a LONG is refused: 16384 × 16384 × 8 + 65536 exceeds INT32_MAX.
        if (!dibLayoutForType(m_pInput->CurrentMediaType(), layout))
            return E_FAIL;
        const int64_t size = maxPacket(layout);
        if (size > INT32_MAX)
            return E_FAIL;
        return requestBuffers(allocator, request, 1, static_cast<LONG>(size), static_cast<LONG>(size));
    }

    HRESULT StartStreaming() override
    {
        const VIDEOINFOHEADER* vin = videoInfo(m_pInput->CurrentMediaType());
        // m_in is cached here because Transform checks sample sizes and converts pictures against
        // it for the whole run.
        if (!vin || !dibLayoutForType(m_pInput->CurrentMediaType(), m_in))
            return VFW_E_TYPE_NOT_ACCEPTED;
        HRESULT hr = openEncoder(m_in, vin->AvgTimePerFrame, m_encoder);
        if (FAILED(hr))
            return hr;
        m_frame = makeFrame();
        m_packet = makePacket();
        if (!m_frame || !m_packet)
            return E_OUTOFMEMORY;
        const AVCodecContext* c = m_encoder->context();
        // The frame takes the encoder's own pixel format, size and range, so the converter writes
        // straight into what the codec expects.
        m_frame->format = c->pix_fmt;
        m_frame->width = c->width;
        m_frame->height = c->height;
        m_frame->color_range = c->color_range;
        if (av_frame_get_buffer(m_frame.get(), 0) < 0)
            return E_OUTOFMEMORY;
        // Timestamps restart at 0 on every run. Transform numbers pictures in the codec time base
        // rather than using sample times.
        m_count = 0;
        return S_OK;
    }

    HRESULT StopStreaming() override
    {
        m_encoder.reset();
        m_frame.reset();
        m_packet.reset();
        return S_OK;
    }

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        // Without a StartStreaming that succeeded there is no encoder, frame or converter layout.
        if (!m_encoder)
            return VFW_E_WRONG_STATE;
        if (in->GetActualDataLength() < static_cast<LONG>(m_in.imageSize))
            return VFW_E_BUFFER_OVERFLOW;
        BYTE* src = nullptr;
        HRESULT hr = in->GetPointer(&src);
        if (FAILED(hr))
            return hr;
        // The encoder may still hold a reference to the previous picture's buffers. Making the
        // frame writable gives the converter buffers of its own.
        if (av_frame_make_writable(m_frame.get()) < 0)
            return E_OUTOFMEMORY;
        hr = m_converter.dibToFrame(src, m_in, m_frame.get());
        if (FAILED(hr))
            return hr;
        // Each picture is one tick of the time base set in openEncoder.
        m_frame->pts = m_count++;
        hr = m_encoder->send(m_frame.get());
        if (FAILED(hr))
            return hr;
        hr = m_encoder->receive(m_packet.get());
        if (hr != S_OK)
            return hr;  // S_FALSE: nothing out for this picture
        BYTE* dst = nullptr;
        hr = out->GetPointer(&dst);
        // The output buffer was sized by maxPacket. A packet that is still larger is refused
        // rather than cut short.
        if (SUCCEEDED(hr) && m_packet->size > out->GetSize())
            hr = VFW_E_BUFFER_OVERFLOW;
        if (SUCCEEDED(hr)) {
            std::memcpy(dst, m_packet->data, static_cast<size_t>(m_packet->size));
            out->SetActualDataLength(m_packet->size);
            // The sync point comes from the codec's key flag, not from an assumption that every
            // picture is a key frame.
            out->SetSyncPoint((m_packet->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
            LONGLONG a = 0, b = 0;
            // Media times are copied only when the input carries them.
            if (in->GetMediaTime(&a, &b) == S_OK)
                out->SetMediaTime(&a, &b);
        }
        // The packet is emptied on every path after a receive, so the next receive starts clean.
        av_packet_unref(m_packet.get());
        return hr;
    }

    // IAMVideoCompression.
    HRESULT put_KeyFrameRate(LONG rate) override
    {
        m_keyFrameRate = rate;
        return S_OK;
    }
    HRESULT get_KeyFrameRate(LONG* rate) override
    {
        if (!rate)
            return E_POINTER;
        *rate = m_keyFrameRate;
        return S_OK;
    }
    HRESULT put_PFramesPerKeyFrame(LONG frames) override
    {
        m_pFrames = frames;
        return S_OK;
    }
    HRESULT get_PFramesPerKeyFrame(LONG* frames) override
    {
        if (!frames)
            return E_POINTER;
        *frames = m_pFrames;
        return S_OK;
    }
    HRESULT put_Quality(double quality) override
    {
        // Values above 1 are refused, and every negative value is stored as -1.0, the default.
        // m_csFilter guards the value because openEncoder reads it from GetMediaType and
        // StartStreaming.
        if (quality > 1.0)
            return E_INVALIDARG;
        CAutoLock lock(&m_csFilter);
        m_quality = quality < 0 ? -1.0 : quality;
        return S_OK;
    }
    HRESULT get_Quality(double* quality) override
    {
        if (!quality)
            return E_POINTER;
        CAutoLock lock(&m_csFilter);
        *quality = m_quality;
        return S_OK;
    }
    HRESULT put_WindowSize(uint64_t size) override
    {
        m_windowSize = size;
        return S_OK;
    }
    HRESULT get_WindowSize(uint64_t* size) override
    {
        if (!size)
            return E_POINTER;
        *size = m_windowSize;
        return S_OK;
    }

protected:
    // Adds IAMVideoCompression to the interfaces the base filter answers.
    void* queryExtra(REFIID iid) override
    {
        if (sameGuid(iid, IAMVideoCompression::iid))
            return static_cast<IAMVideoCompression*>(this);
        return nullptr;
    }

private:
    HRESULT openEncoder(const DibLayout& layout, int64_t frameTime, std::unique_ptr<Encoder>& out)
    {
        Encoder::Settings s;
        s.codec = m_kind.codec;
        s.format = encoderFormat(m_kind, layout);
        s.width = layout.width;
        s.height = layout.height;
        // The frame time gives the time base. When it yields none, DV falls back to 1/25 for 576
        // lines and 1001/30000 otherwise, and other codecs keep Settings' own default.
        const AVRational period = framePeriodFromTime(frameTime);
        if (period.num > 0)
            s.timeBase = period;
        else if (m_kind.codec == AV_CODEC_ID_DVVIDEO)
            s.timeBase = layout.height == 576 ? AVRational{1, 25} : AVRational{1001, 30000};
        {
            CAutoLock lock(&m_csFilter);
            // Quality is copied under the lock, so a put_Quality during streaming takes effect
            // only at the next open.
            s.quality = m_quality;
        }
        // This check comes after the settings are filled, so a size the codec cannot take is
        // reported as a type refusal rather than a codec error.
        if (s.format == AV_PIX_FMT_NONE)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return Encoder::open(s, out);
    }

    int64_t maxPacket(const DibLayout& layout) const
    {
        // DV frames have a fixed size per system: 144000 bytes for 576 lines and 120000 otherwise.
        // Other codecs get 8 bytes per pixel plus 64 KiB; 640 × 480 gives 2523136 bytes.
        if (m_kind.codec == AV_CODEC_ID_DVVIDEO)
            return layout.height == 576 ? 144000 : 120000;
        // Entropy coders may exceed the raw size on noise.
        return int64_t(layout.width) * layout.height * 8 + 65536;
    }

    const EncoderKind& m_kind;
    std::unique_ptr<Encoder> m_encoder;
    FramePtr m_frame;
    PacketPtr m_packet;
    DibLayout m_in;
    DibConverter m_converter;
    // The presentation time stamp of the next picture.
    int64_t m_count = 0;
    // -1.0 means the codec default.
    double m_quality = -1.0;
    LONG m_keyFrameRate = -1;
    LONG m_pFrames = -1;
    uint64_t m_windowSize = 1;
};

}  // namespace

HRESULT createHuffyuvEncoder(IUnknown* outer, REFIID iid, void** out)
{
    // Each factory binds one of the three kinds to the same filter class.
    return createFilter<EncoderFilter>(outer, iid, out, kHuffyuv);
}

HRESULT createDvEncoder(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<EncoderFilter>(outer, iid, out, kDv);
}

HRESULT createMjpegEncoder(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<EncoderFilter>(outer, iid, out, kMjpeg);
}

}  // namespace ql::media::ff
