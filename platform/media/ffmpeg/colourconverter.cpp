// The colour-space converter (CLSID_Colour): uncompressed pictures (RGB8 with its palette,
// RGB555, RGB24, RGB32, UYVY, YUY2, YVYU, I420, YV12, NV12, Y800; either row order) into RGB32,
// RGB24 or UYVY, proposed in that order, and also into RGB555, YUY2 or 8-bit grey (RGB8 with the
// grey ramp) when downstream asks. RGB output is bottom-up unless the output type says
// otherwise. One picture per sample; times, media times and flags pass through.
//
// Feeding a stepping renderer, it queues small pictures as they arrive and converts each on the
// stepping thread: a converted picture handed between cores costs more than its conversion (the
// picture grows up to four times), so only the source's smaller one crosses. Larger pictures
// convert on the streaming thread and a feeder downstream queues them.
#include <algorithm>
#include <iterator>

#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/ffmpeg/formats.h"
#include "platform/media/transformfeeder.h"

namespace ql::media::ff {

namespace {

constexpr AVPixelFormat kProposed[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR24, AV_PIX_FMT_UYVY422};
// Pictures whose RGB32 form fits in this many bytes convert on the stepping thread.
constexpr uint64_t kConvertOnStepBytes = 256 << 10;

constexpr AVPixelFormat kAccepted[] = {AV_PIX_FMT_BGRA,     AV_PIX_FMT_BGR24,   AV_PIX_FMT_UYVY422,
                                       AV_PIX_FMT_RGB555LE, AV_PIX_FMT_YUYV422, AV_PIX_FMT_PAL8};

// Small enough to convert on the stepping thread.
bool convertsOnStep(const CMediaType& in)
{
    const VIDEOINFOHEADER* v = videoInfo(in);
    if (!v)
        return false;
    const int64_t height = v->bmiHeader.biHeight;
    const uint64_t pixels = uint64_t(std::max<int64_t>(v->bmiHeader.biWidth, 0)) * uint64_t(height < 0 ? -height : height);
    return pixels > 0 && pixels * 4 <= kConvertOnStepBytes;
}

class ColourConverter final : public CTransformFeeder<ComPtr<IMediaSample>> {
public:
    ColourConverter() : CTransformFeeder(u"Color Space Converter", nullptr, CLSID_Colour) {}

    // IStepFeeder.
    HRESULT BeginReadAhead() override
    {
        IMemAllocator* upstream = m_pInput->Allocator();
        ALLOCATOR_PROPERTIES props{};
        if (!m_pOutput->IsConnected() || !upstream || FAILED(upstream->GetProperties(&props)) ||
            props.cBuffers <= kBuffersBesidesQueue || !convertsOnStep(m_pInput->CurrentMediaType()))
            return S_FALSE;
        m_ahead.begin(size_t(props.cBuffers - kBuffersBesidesQueue));
        return S_OK;
    }

    HRESULT FeedNext(DWORD ms) override
    {
        return m_ahead.feed(
            ms, [this](const ComPtr<IMediaSample>& next) { return CTransformFilter::Receive(next.get()); },
            [this] { CTransformFilter::EndOfStream(); });
    }

    HRESULT Receive(IMediaSample* sample) override
    {
        HRESULT hr;
        if (m_ahead.push(ComPtr<IMediaSample>(sample), &hr))
            return hr;
        return CTransformFilter::Receive(sample);
    }

    HRESULT EndOfStream() override
    {
        if (m_ahead.pushEndOfStream())
            return S_OK;
        return CTransformFilter::EndOfStream();
    }

    HRESULT InputAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override
    {
        *props = ALLOCATOR_PROPERTIES{};
        const CMediaType& in = m_pInput->CurrentMediaType();
        if (!convertsOnStep(in))
            return E_NOTIMPL;
        props->cBuffers = readAheadBuffers(in);
        return S_OK;
    }

    HRESULT CheckInputType(const CMediaType* in) override
    {
        DibLayout layout;
        return sameGuid(in->formattype, FORMAT_VideoInfo) && dibLayoutForType(*in, layout)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        DibLayout from, to;
        if (!dibLayoutForType(*in, from) || !sameGuid(out->formattype, FORMAT_VideoInfo) ||
            !dibLayoutForType(*out, to))
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (from.width != to.width || from.height != to.height)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (std::find(std::begin(kAccepted), std::end(kAccepted), to.format) == std::end(kAccepted))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position >= static_cast<int>(std::size(kProposed)))
            return VFW_S_NO_MORE_ITEMS;
        DibLayout in;
        if (!dibLayoutForType(m_pInput->CurrentMediaType(), in))
            return VFW_E_NOT_CONNECTED;
        const VIDEOINFOHEADER* vih = videoInfo(m_pInput->CurrentMediaType());
        DibLayout out;
        if (!makeDibLayout(kProposed[position], in.width, in.height, true, out))
            return VFW_S_NO_MORE_ITEMS;
        return mediaTypeForDib(out, vih ? vih->AvgTimePerFrame : 0, *type) ? S_OK : E_OUTOFMEMORY;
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
        if (!dibLayoutForType(m_pInput->CurrentMediaType(), m_in) ||
            !dibLayoutForType(m_pOutput->CurrentMediaType(), m_out))
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_inVersion = m_pInput->GetMediaTypeVersion();
        return S_OK;
    }

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        // A sample may have changed the input type (a new palette, say).
        if (m_pInput->GetMediaTypeVersion() != m_inVersion) {
            if (!dibLayoutForType(m_pInput->CurrentMediaType(), m_in))
                return VFW_E_INVALIDMEDIATYPE;
            m_inVersion = m_pInput->GetMediaTypeVersion();
        }
        if (in->GetActualDataLength() < static_cast<LONG>(m_in.imageSize))
            return VFW_E_BUFFER_OVERFLOW;
        if (out->GetSize() < static_cast<LONG>(m_out.imageSize))
            return VFW_E_BUFFER_OVERFLOW;
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        HRESULT hr = in->GetPointer(&src);
        if (SUCCEEDED(hr))
            hr = out->GetPointer(&dst);
        if (SUCCEEDED(hr))
            hr = m_converter.dibToDib(src, m_in, m_out, dst);
        if (FAILED(hr))
            return hr;
        out->SetActualDataLength(static_cast<LONG>(m_out.imageSize));
        LONGLONG a = 0, b = 0;
        if (in->GetMediaTime(&a, &b) == S_OK)
            out->SetMediaTime(&a, &b);
        return S_OK;
    }

private:
    DibLayout m_in, m_out;
    LONG m_inVersion = 0;
    DibConverter m_converter;
};

}  // namespace

HRESULT createColourConverter(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<ColourConverter>(outer, iid, out);
}

}  // namespace ql::media::ff
