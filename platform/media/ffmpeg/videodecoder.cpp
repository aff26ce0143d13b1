// The video decoder: every compressed video subtype libavcodec decodes, out as RGB32, RGB24 or
// UYVY (proposed in that order; RGB bottom-up, a top-down RGB type is also accepted), converted
// with libswscale. Sample times, media times, sync points and discontinuities of the input
// follow each picture; pictures of preroll samples are decoded but not delivered. A picture
// that fails to decode ends the stream with EC_ERRORABORT rather than showing an older one.
//
// Feeding a stepping renderer, it queues the decoded pictures and converts each on the stepping
// thread: decoding the next picture then overlaps the conversion of the one shown.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>

#include "platform/media/ffmpeg/codec.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/ffmpeg/formats.h"
#include "platform/media/ffmpeg/hresults.h"
#include "platform/media/transformfeeder.h"

namespace ql::media::ff {

namespace {

constexpr AVPixelFormat kOutputs[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR24, AV_PIX_FMT_UYVY422};
// Samples in flight inside the decoder whose properties are remembered; more means the codec
// dropped some, and the oldest are forgotten.
constexpr size_t kMaxPending = 64;

bool decodable(const CMediaType& type, AVCodecParameters* par)
{
    if (!sameGuid(type.majortype, MEDIATYPE_Video) ||
        !sameGuid(type.formattype, FORMAT_VideoInfo))
        return false;
    if (FAILED(codecParamsForVideo(type, par, nullptr, nullptr)))
        return false;
    // Uncompressed pictures are the colour converter's.
    if (par->codec_id == AV_CODEC_ID_NONE || par->codec_id == AV_CODEC_ID_RAWVIDEO)
        return false;
    return avcodec_find_decoder(par->codec_id) != nullptr;
}

struct Params {
    AVCodecParameters* p = avcodec_parameters_alloc();
    ~Params() { avcodec_parameters_free(&p); }
};

// What a picture takes over from the sample it was decoded from.
struct Pending {
    REFERENCE_TIME start = 0, stop = 0;
    LONGLONG mediaStart = 0, mediaStop = 0;
    bool hasTime = false, hasMediaTime = false, preroll = false, discontinuity = false;
};
// A decoded picture waiting for its step; no frame: the end of stream.
struct Picture {
    FramePtr frame;
    Pending pending;
    explicit operator bool() const { return frame != nullptr; }
};

class VideoDecoderFilter final : public CTransformFeeder<Picture> {
public:
    VideoDecoderFilter() : CTransformFeeder(u"Video Decoder", nullptr, CLSID_FFVideoDecoder) {}

    // IStepFeeder.
    HRESULT BeginReadAhead() override
    {
        if (!m_pOutput->IsConnected() || !m_decoder)
            return S_FALSE;
        // Decoded pictures come from the codec's own pool; counted at their largest, RGB32.
        const LONG pictures = readAheadPictures(uint64_t(m_layout.width) * uint64_t(m_layout.height) * 4);
        if (pictures <= 0)
            return S_FALSE;
        m_ahead.begin(size_t(pictures));
        return S_OK;
    }

    HRESULT FeedNext(DWORD ms) override
    {
        return m_ahead.feed(
            ms, [this](const Picture& next) { return deliverPicture(m_stepConverter, next.frame.get(), next.pending); },
            [this] { CTransformFilter::EndOfStream(); });
    }

    HRESULT CheckInputType(const CMediaType* in) override
    {
        Params par;
        if (!par.p)
            return E_OUTOFMEMORY;
        return decodable(*in, par.p) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        const VIDEOINFOHEADER* vin = videoInfo(*in);
        DibLayout layout;
        if (!vin || !sameGuid(out->formattype, FORMAT_VideoInfo) || !dibLayoutForType(*out, layout))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const LONG h = vin->bmiHeader.biHeight < 0 ? -vin->bmiHeader.biHeight : vin->bmiHeader.biHeight;
        if (layout.width != vin->bmiHeader.biWidth || layout.height != h)
            return VFW_E_TYPE_NOT_ACCEPTED;
        for (AVPixelFormat f : kOutputs) {
            if (layout.format == f)
                return S_OK;
        }
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position >= static_cast<int>(std::size(kOutputs)))
            return VFW_S_NO_MORE_ITEMS;
        const VIDEOINFOHEADER* vin = videoInfo(m_pInput->CurrentMediaType());
        if (!vin)
            return VFW_E_NOT_CONNECTED;
        const LONG h = vin->bmiHeader.biHeight < 0 ? -vin->bmiHeader.biHeight : vin->bmiHeader.biHeight;
        DibLayout layout;
        if (!makeDibLayout(kOutputs[position], vin->bmiHeader.biWidth, h, true, layout))
            return VFW_S_NO_MORE_ITEMS;  // UYVY needs an even width
        return mediaTypeForDib(layout, vin->AvgTimePerFrame, *type) ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        DibLayout layout;
        if (!dibLayoutForType(m_pOutput->CurrentMediaType(), layout))
            return E_FAIL;
        const LONG bytes = static_cast<LONG>(layout.imageSize);
        return requestBuffers(allocator, request, 1, bytes, bytes);
    }

    HRESULT StartStreaming() override
    {
        // A decoder outlives a stop: seeking stops and starts the graph for every picture, and
        // opening one (with its picture pool and threads) costs as much as a decode.
        const CMediaType& in = m_pInput->CurrentMediaType();
        if (!m_decoder || !(in == m_decoderType)) {
            Params par;
            if (!par.p)
                return E_OUTOFMEMORY;
            HRESULT hr = codecParamsForVideo(in, par.p, nullptr, nullptr);
            if (FAILED(hr))
                return hr;
            hr = Decoder::open(par.p, m_decoder);
            if (FAILED(hr))
                return hr;
            m_decoderType = in;
        } else {
            m_decoder->flush();
        }
        if (!dibLayoutForType(m_pOutput->CurrentMediaType(), m_layout))
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (!m_frame)
            m_frame = makeFrame();
        if (!m_frame)
            return E_OUTOFMEMORY;
        m_pending.clear();
        m_next = 0;
        return S_OK;
    }

    HRESULT StopStreaming() override
    {
        m_pending.clear();
        return S_OK;
    }

    HRESULT BreakConnect(PIN_DIRECTION) override
    {
        m_decoder.reset();
        return S_OK;
    }

    HRESULT Transform(IMediaSample*, IMediaSample*) override { return E_UNEXPECTED; }

    // One sample in, any number of pictures out.
    HRESULT Receive(IMediaSample* sample) override
    {
        if (!m_decoder || !m_frame)
            return VFW_E_WRONG_STATE;
        BYTE* data = nullptr;
        HRESULT hr = sample->GetPointer(&data);
        if (FAILED(hr))
            return hr;
        Pending p;
        const HRESULT times = sample->GetTime(&p.start, &p.stop);
        p.hasTime = times == S_OK || times == VFW_S_NO_STOP_TIME;
        if (times == VFW_S_NO_STOP_TIME)
            p.stop = p.start + 1;
        p.hasMediaTime = sample->GetMediaTime(&p.mediaStart, &p.mediaStop) == S_OK;
        p.preroll = sample->IsPreroll() == S_OK;
        p.discontinuity = sample->IsDiscontinuity() == S_OK;
        const int64_t id = m_next++;
        m_pending[id] = p;
        while (m_pending.size() > kMaxPending)
            m_pending.erase(m_pending.begin());
        hr = m_decoder->send(data, sample->GetActualDataLength(), id,
                             sample->IsSyncPoint() == S_OK);
        if (SUCCEEDED(hr))
            hr = deliverPictures();
        return fail(hr);
    }

    HRESULT EndOfStream() override
    {
        if (m_decoder && SUCCEEDED(m_decoder->drain()))
            fail(deliverPictures());
        if (m_ahead.pushEndOfStream())
            return S_OK;
        return CTransformFilter::EndOfStream();
    }

    HRESULT EndFlush() override
    {
        {
            CAutoLock lock(&m_csReceive);
            if (m_decoder)
                m_decoder->flush();
            m_pending.clear();
        }
        return CTransformFilter::EndFlush();
    }

private:
    // Failures of our own are reported here, once; downstream's own refusals pass unreported.
    HRESULT fail(HRESULT hr)
    {
        if (FAILED(hr) && hr != m_downstream)
            NotifyEvent(EC_ERRORABORT, hr, 0);
        m_downstream = S_OK;
        return hr;
    }

    HRESULT deliverPictures()
    {
        for (;;) {
            HRESULT hr = m_decoder->receive(m_frame.get());
            if (hr == S_FALSE)
                return S_OK;
            if (FAILED(hr))
                return hr;
            const int64_t id = m_frame->best_effort_timestamp != AV_NOPTS_VALUE
                                   ? m_frame->best_effort_timestamp
                                   : m_frame->pts;
            Pending p;
            auto it = m_pending.find(id);
            if (it != m_pending.end()) {
                p = it->second;
                m_pending.erase(m_pending.begin(), std::next(it));
            }
            if (p.preroll) {
                av_frame_unref(m_frame.get());
                continue;
            }
            if (m_ahead.queueing()) {
                Picture picture{makeFrame(), p};
                if (!picture.frame)
                    return E_OUTOFMEMORY;
                av_frame_move_ref(picture.frame.get(), m_frame.get());
                if (m_ahead.push(std::move(picture), &hr)) {
                    if (hr != S_OK)
                        return hr;
                    continue;
                }
                // Stopped queueing meanwhile.
                av_frame_move_ref(m_frame.get(), picture.frame.get());
            }
            hr = deliverPicture(m_converter, m_frame.get(), p);
            av_frame_unref(m_frame.get());
            if (FAILED(hr))
                m_downstream = hr;
            if (hr != S_OK)
                return hr;
        }
    }

    // Downstream's refusal is returned as it is.
    HRESULT deliverPicture(DibConverter& converter, const AVFrame* frame, const Pending& p)
    {
        IMediaSample* raw = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        ComPtr<IMediaSample> out = ComPtr<IMediaSample>::adopt(raw);
        BYTE* buffer = nullptr;
        hr = out->GetPointer(&buffer);
        if (FAILED(hr))
            return hr;
        if (out->GetSize() < static_cast<LONG>(m_layout.imageSize))
            return VFW_E_BUFFER_OVERFLOW;
        hr = converter.frameToDib(frame, m_layout, buffer);
        if (FAILED(hr))
            return hr;
        out->SetActualDataLength(static_cast<LONG>(m_layout.imageSize));
        if (p.hasTime) {
            REFERENCE_TIME start = p.start, stop = p.stop;
            out->SetTime(&start, &stop);
        }
        if (p.hasMediaTime) {
            LONGLONG a = p.mediaStart, b = p.mediaStop;
            out->SetMediaTime(&a, &b);
        }
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(p.discontinuity ? TRUE : FALSE);
        return m_pOutput->Deliver(out.get());
    }

    std::unique_ptr<Decoder> m_decoder;
    CMediaType m_decoderType;  // the input type m_decoder was opened for
    FramePtr m_frame;
    DibLayout m_layout;
    DibConverter m_converter;
    DibConverter m_stepConverter{false}; // pictures queued for steps, on the stepping thread
    std::map<int64_t, Pending> m_pending;
    int64_t m_next = 0;
    HRESULT m_downstream = S_OK;
};

}  // namespace

HRESULT createVideoDecoder(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<VideoDecoderFilter>(outer, iid, out);
}

}  // namespace ql::media::ff
