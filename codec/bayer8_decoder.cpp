/*
 * Implements a transform filter that turns 8-bit QLB8 mosaic samples into RGB32, RGB24 or UYVY
 * frames. Type negotiation runs through CheckInputType, CheckTransform, GetMediaType and
 * DecideBufferSize, which share the kOutputs table and frameBytes so that proposals, checks and
 * buffer sizes agree. Transform picks a stream handler from each sample's tag and gives it the
 * pins' current types before it processes the sample. SetMediaType drops the handler, so a
 * reconnection forces a new handler on the next sample. StartStreaming resets the short-sample
 * report so that it is printed once per run.
 */
#include "codec/bayer8_decoder.h"

#include <climits>
#include <new>

#include "platform/base/diagnostics.h"

using ql::media::CMediaType;
using namespace qlcodec;

namespace {

// Widens before negating, so LONG_MIN gives 2^31 instead of overflowing a 32-bit negation.
int64_t absolute(LONG v) { return v < 0 ? -int64_t(v) : int64_t(v); }

constexpr int64_t kMaxPixels = int64_t(1) << 29; // 2 GiB of RGB32

struct OutputKind {
    const GUID* subtype;
    WORD bitCount;
    DWORD compression;
};
// The proposals of GetMediaType, in their order.
const OutputKind kOutputs[] = {
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB},
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB},
    {&MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
};

// Linear search of kOutputs. The pointer refers to the static table entry; any other subtype gives
// null, which CheckTransform treats as a refusal.
const OutputKind* outputKind(const GUID& subtype)
{
    for (const OutputKind& k : kOutputs) {
        if (*k.subtype == subtype)
            return &k;
    }
    return nullptr;
}

// Bytes of one output frame for a video-info header of one of our subtypes.
int64_t frameBytes(const BITMAPINFOHEADER& h)
{
    // Rows are padded to whole 32-bit words: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
    // bytes, not 9. The height's sign (orientation) does not change the size.
    const int64_t row = (int64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    return row * absolute(h.biHeight);
}

} // namespace

cBayer8Decorder::cBayer8Decorder(IUnknown* outer)
    : CTransformFilter(u"Korvel qlBayer8 Decorder", outer, CLSID_qlBayer8Decorder)
{
}

cBayer8Decorder::~cBayer8Decorder() = default;

cBayer8Decorder* cBayer8Decorder::CreateInstance(IUnknown* outer, HRESULT* hr)
{
    auto* decoder = new (std::nothrow) cBayer8Decorder(outer);
    if (!decoder && hr)
        *hr = E_OUTOFMEMORY;
    return decoder;
}

HRESULT cBayer8Decorder::CheckInputType(const CMediaType* in)
{
    if (!in || !(in->majortype == MEDIATYPE_Video) || !(in->subtype == MEDIASUBTYPE_QLB8))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* vih = ql::media::videoInfo(*in);
    if (!vih || vih->bmiHeader.biBitCount != 8)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The development reads a 2 x 2 window per pixel: smaller pictures have none. An RGB32 frame
    // must fit a sample buffer (and biSizeImage).
    const int64_t w = absolute(vih->bmiHeader.biWidth), h = absolute(vih->bmiHeader.biHeight);
    // Width and height are compared as magnitudes, so top-down inputs (negative height) are
    // accepted on the same terms.
    if (w < 2 || h < 2 || w > imageconv::kMaxDimension || h > imageconv::kMaxDimension || w * h > kMaxPixels)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT cBayer8Decorder::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    // CheckInputType runs first, so videoInfo(*in) is known to be non-null where its bitmap header
    // is read below.
    if (!in || !out || CheckInputType(in) != S_OK || !(out->majortype == MEDIATYPE_Video))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const OutputKind* kind = outputKind(out->subtype);
    // Another format block (VIDEOINFOHEADER2...) would put the bitmap header elsewhere.
    const VIDEOINFOHEADER* vout = ql::media::videoInfo(*out);
    if (!kind || !vout)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& i = ql::media::videoInfo(*in)->bmiHeader;
    const BITMAPINFOHEADER& o = vout->bmiHeader;
    // The output width must be positive even when the input's is negative; only the height may
    // carry either orientation.
    if (o.biBitCount != kind->bitCount || o.biWidth <= 0 || o.biWidth != absolute(i.biWidth) ||
        absolute(o.biHeight) != absolute(i.biHeight))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Matches the UYVY converters' minimum width of 4 and keeps whole two-pixel UYVY pairs.
    if (kind->bitCount == 16 && (o.biWidth < 4 || o.biWidth % 2 != 0))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT cBayer8Decorder::GetMediaType(int position, CMediaType* type)
{
    // Proposals are derived from the connected input type, so nothing can be offered before the
    // input pin connects.
    if (!InputPin() || !InputPin()->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // Order matters: a negative position is an error, while one past the table ends the
    // enumeration before type is looked at.
    if (position < 0)
        return E_INVALIDARG;
    if (position >= int(std::size(kOutputs)))
        return VFW_S_NO_MORE_ITEMS;
    if (!type)
        return E_POINTER;
    const VIDEOINFOHEADER* vin = ql::media::videoInfo(InputPin()->CurrentMediaType());
    if (!vin)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const OutputKind& kind = kOutputs[position];

    VIDEOINFOHEADER vih{};
    BITMAPINFOHEADER& b = vih.bmiHeader;
    b.biSize = sizeof(BITMAPINFOHEADER);
    b.biWidth = LONG(absolute(vin->bmiHeader.biWidth));
    b.biHeight = LONG(absolute(vin->bmiHeader.biHeight)); // RGB proposed bottom-up
    b.biPlanes = 1;
    b.biBitCount = kind.bitCount;
    b.biCompression = kind.compression;
    // For 640 x 480 RGB32 this is 2560 x 480 = 1,228,800 bytes.
    b.biSizeImage = DWORD(frameBytes(b));
    if (vin->AvgTimePerFrame > 0) {
        vih.AvgTimePerFrame = vin->AvgTimePerFrame;
        // Frames per second x bits per frame; a high-speed stream may pass 2^32, so it saturates.
        const uint64_t bits = uint64_t(UNITS / vin->AvgTimePerFrame) * b.biSizeImage * 8;
        vih.dwBitRate = bits > UINT32_MAX ? UINT32_MAX : DWORD(bits);
    }

    type->InitMediaType();
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(kind.subtype);
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(b.biSizeImage);
    if (!type->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT cBayer8Decorder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    if (!allocator || !props)
        return E_POINTER;
    const VIDEOINFOHEADER* vout = ql::media::videoInfo(OutputPin()->CurrentMediaType());
    if (!vout)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A type may leave biSizeImage 0 for RGB; the frame still needs its bytes.
    const int64_t need = std::max<int64_t>(vout->bmiHeader.biSizeImage, frameBytes(vout->bmiHeader));
    // cbBuffer is a LONG, so a frame above INT32_MAX bytes cannot be requested.
    if (need <= 0 || need > INT32_MAX)
        return E_FAIL;
    props->cBuffers = 1;
    props->cbBuffer = LONG(need);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(props, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may settle on other properties. Fewer buffers, or a smaller one than asked,
    // cannot hold a frame, so this fails even when SetProperties succeeded.
    if (actual.cBuffers < 1 || actual.cbBuffer < props->cbBuffer)
        return E_FAIL;
    return S_OK;
}

HRESULT cBayer8Decorder::SetMediaType(PIN_DIRECTION, const CMediaType*)
{
    m_handler.reset();
    return S_OK;
}

HRESULT cBayer8Decorder::StartStreaming()
{
    // Cleared per run so that the short-sample message appears once after each start.
    m_reportedShortSample = false;
    return S_OK;
}

HRESULT cBayer8Decorder::Transform(IMediaSample* in, IMediaSample* out)
{
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst)))
        return E_UNEXPECTED;
    const LONG length = in->GetActualDataLength();
    // A negative reported length counts as empty, so the tag check and the handler see zero bytes.
    const size_t srcLength = length > 0 ? size_t(length) : 0;
    const uint32_t tag = sampleTag(src, srcLength);

    // The held handler is kept while it still accepts the sample. Otherwise a new one is chosen by
    // tag and receives both pins' current types before it processes anything.
    if (!m_handler || !m_handler->Accepts(src, srcLength)) {
        m_handler.reset();
        if (tag == kTagLayout1)
            m_handler.reset(new (std::nothrow) cBayerStreamHandler1);
        else if (tag == kTagLayout2)
            m_handler.reset(new (std::nothrow) cBayerStreamHandler2);
        else
            return S_FALSE;
        if (!m_handler)
            return E_OUTOFMEMORY;
        const HRESULT hr =
            m_handler->SetMediaTypes(InputPin()->CurrentMediaType(), OutputPin()->CurrentMediaType());
        if (FAILED(hr)) {
            m_handler.reset();
            return hr;
        }
    }

    // A downstream filter asks for another output type: take it when it can be produced, and
    // keep it as the output pin's type so that a later handler starts from it.
    AM_MEDIA_TYPE* changed = nullptr;
    if (out->GetMediaType(&changed) == S_OK && changed) {
        const CMediaType newType(*changed);
        DeleteMediaType(changed);
        // The carried type is checked against the current input like any negotiated output; one
        // the filter cannot produce stops the stream.
        if (CheckTransform(&InputPin()->CurrentMediaType(), &newType) != S_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // Only a type that differs from the pin's current one reconfigures the handler, so
        // repeating the same type in every sample changes nothing.
        if (newType != OutputPin()->CurrentMediaType()) {
            // The pin's own store, not the connection hook (which would drop the handler).
            OutputPin()->CBaseOutputPin::SetMediaType(&newType);
            const HRESULT hr = m_handler->SetMediaTypes(InputPin()->CurrentMediaType(), newType);
            if (FAILED(hr))
                return hr;
        }
    }

    // A negative buffer size is passed as 0. S_FALSE from the handler marks a sample too short for
    // its header and picture.
    const HRESULT hr = m_handler->Process(src, srcLength, dst, size_t(std::max<LONG>(out->GetSize(), 0)));
    if (hr == S_FALSE) {
        if (!m_reportedShortSample)
            ql::outputDebugString("cBayer8Decorder::Transform: a sample is shorter than its header and picture; "
                                  "such samples are skipped");
        m_reportedShortSample = true;
        return S_FALSE;
    }
    if (FAILED(hr))
        return hr;
    // The delivered length is the handler's frame size, not the buffer size, which
    // DecideBufferSize may have made larger.
    out->SetActualDataLength(LONG(m_handler->FrameBytes()));

    LONGLONG mediaStart = 0, mediaEnd = 0;
    // Input without media times yields 0 and 0 on the output.
    if (in->GetMediaTime(&mediaStart, &mediaEnd) != S_OK)
        mediaStart = mediaEnd = 0;
    out->SetMediaTime(&mediaStart, &mediaEnd);
    return S_OK;
}
