/*
 * Two DirectShow transform filters. cColorConv converts uncompressed video among RGB8, RGB24,
 * RGB32 and UYVY at the same size, and optional input and output templates narrow the subtypes.
 * During connection, CheckInputType, CheckTransform and GetMediaType agree on a pair;
 * DecideBufferSize then builds a cBufferTrait and the expected byte counts, which Transform
 * applies to each sample. cPaddingFilter places an RGB24 picture centred on a fixed-size RGB24
 * target filled with one colour, cutting off whatever does not fit.
 */
#include "avitools/colour_filters.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "avitools/filter_support.h"
#include "imageconv/rgb_converters.h"

using namespace ql::media;
using avitools::absHeight;
using avitools::videoHeader;

namespace {

// Internal format codes; 0 stands for any other subtype, and kCandidates fixes the order in which
// GetMediaType offers outputs.
constexpr int kRGB8 = 1, kRGB24 = 4, kRGB32 = 5, kUYVY = 7;
constexpr int kCandidates[] = {kRGB8, kRGB24, kRGB32, kUYVY};
constexpr DWORD kUYVYFourcc = MAKEFOURCC('U', 'Y', 'V', 'Y');
// The whole VIDEOINFO, palette included, is passed as the format block, so RGB8 types carry their
// grey palette.
constexpr size_t kVideoInfoBytes = sizeof(VIDEOINFO);

// Any code other than 8, 24 and 32 bits is taken as UYVY, at 16 bits per pixel.
int bitsOf(int code) { return code == kRGB8 ? 8 : code == kRGB24 ? 24 : code == kRGB32 ? 32 : 16; }

int64_t rowBytesOf(int code, int64_t width)
{
    // RGB8 rows are sized as Y8 rows, one byte per pixel.
    switch (code) {
    case kRGB8:
        return imageconv::rowSizeY8(width);
    case kRGB24:
        return imageconv::rowSizeRGB24(width);
    case kRGB32:
        return imageconv::rowSizeRGB32(width);
    default:
        return imageconv::rowSizeUYVY(width);
    }
}

// Which conversions exist (input code -> output code).
bool canConvert(int from, int to)
{
    // The same code always passes, as a plain copy or a flip, except code 0, which is no known
    // format.
    if (from == to)
        return from != 0;
    // RGB8 input converts to nothing but itself and UYVY only to RGB8; RGB24 and RGB32 reach all
    // four codes.
    switch (from) {
    case kRGB24:
    case kRGB32:
        return to == kRGB8 || to == kRGB24 || to == kRGB32 || to == kUYVY;
    case kUYVY:
        return to == kRGB8;
    default:
        return false;
    }
}

// The converter between two different codes, for frames of width x height; null when there is
// none or it could not get its memory.
std::unique_ptr<imageconv::SizedConverter> makeConverter(int from, int to, int32_t width, int32_t height)
{
    std::unique_ptr<imageconv::SizedConverter> c;
    if (from == kRGB24 && to == kRGB8)
        c = std::make_unique<cImageFormatConverter_RGB24toY8>(width, height);
    else if (from == kRGB24 && to == kRGB32)
        c = std::make_unique<cImageFormatConverter_RGB24toRGB32>(width, height);
    else if (from == kRGB24 && to == kUYVY)
        c = std::make_unique<cImageFormatConverter_RGB24toUYVY>(width, height);
    else if (from == kRGB32 && to == kRGB8)
        c = std::make_unique<cImageFormatConverter_RGB32toY8>(width, height);
    else if (from == kRGB32 && to == kRGB24)
        c = std::make_unique<cImageFormatConverter_RGB32toRGB24>(width, height);
    else if (from == kRGB32 && to == kUYVY)
        c = std::make_unique<cImageFormatConverter_RGB32toUYVY>(width, height);
    else if (from == kUYVY && to == kRGB8)
        c = std::make_unique<cImageFormatConverter_UYVYtoY8>(width, height);
    // A converter reporting width 0 is discarded, so the caller sees null just as for a pair with
    // no converter.
    if (c && c->Width() == 0)
        c.reset();
    return c;
}

// A template reset by a null type is zeroed, so a GUID_NULL major type means no template.
bool isTemplateSet(const AM_MEDIA_TYPE& t) { return t.majortype != GUID_NULL; }

} // namespace

// ---- Conversion buffers --------------------------------------------------------------------------

class cColorConv::cBufferTrait {
public:
    // Each trait owns its converter and decides where in the destination the first written row
    // goes.
    explicit cBufferTrait(std::unique_ptr<ciImageFormatConverter> converter) : m_converter(std::move(converter)) {}
    virtual ~cBufferTrait() = default;
    virtual void Convert(const void* source, void* destination) = 0;

protected:
    std::unique_ptr<ciImageFormatConverter> m_converter;
};

class cColorConv::cBufferTraitNull final : public cBufferTrait {
public:
    using cBufferTrait::cBufferTrait;
    void Convert(const void* source, void* destination) override { m_converter->Convert(source, destination); }
};

// Rows come out in reverse order: the converter starts at the last destination row and walks up.
class cColorConv::cBufferTraitFlip final : public cBufferTrait {
public:
    // lastRowOffset is the byte offset of the last destination row; the negative step makes each
    // following row land one row higher.
    cBufferTraitFlip(std::unique_ptr<ciImageFormatConverter> converter, int64_t lastRowOffset, int32_t width)
        : cBufferTrait(std::move(converter)), m_offset(lastRowOffset), m_step(-width)
    {
    }
    void Convert(const void* source, void* destination) override
    {
        m_converter->Convert(source, static_cast<uint8_t*>(destination) + m_offset, m_step);
    }

private:
    int64_t m_offset;
    int32_t m_step;
};

class cColorConv::cBufferTraitFlip_ByNoConverter final : public cBufferTrait {
public:
    // Copies bytes unchanged in rows rowBytes long, starting at the last destination row, (rows -
    // 1) x rowBytes, and stepping back one row each time.
    cBufferTraitFlip_ByNoConverter(int64_t rowBytes, int64_t rows)
        : cBufferTrait(std::make_unique<cImageFormatConverter_NoConvert>(size_t(rowBytes * rows))),
          m_offset((rows - 1) * rowBytes), m_step(int32_t(-rowBytes))
    {
    }
    void Convert(const void* source, void* destination) override
    {
        m_converter->Convert(source, static_cast<uint8_t*>(destination) + m_offset, m_step);
    }

private:
    int64_t m_offset;
    int32_t m_step;
};

// ---- cColorConv ----------------------------------------------------------------------------------

int cColorConv::FormatCode(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_RGB8)
        return kRGB8;
    if (subtype == MEDIASUBTYPE_RGB24)
        return kRGB24;
    if (subtype == MEDIASUBTYPE_RGB32)
        return kRGB32;
    if (subtype == MEDIASUBTYPE_UYVY)
        return kUYVY;
    return 0;
}

cColorConv::cColorConv() : CTransformFilter(u"", nullptr, GUID_NULL) {}

cColorConv::~cColorConv() = default;

HRESULT cColorConv::SetTemplate(AM_MEDIA_TYPE& target, CBasePin* pin, const AM_MEDIA_TYPE* type)
{
    CAutoLock lock(&m_csFilter);
    // A template can only be changed while its pin is unconnected.
    if (pin && pin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    // A null type clears the template, so GetMediaType goes back to offering every reachable
    // format.
    if (!type) {
        target = AM_MEDIA_TYPE{};
        return S_OK;
    }
    // Accepts only video with one of the four known subtypes and a VIDEOINFOHEADER format.
    if (type->majortype != MEDIATYPE_Video || !FormatCode(type->subtype) || type->formattype != FORMAT_VideoInfo)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Only the GUIDs are ever read; the caller's format block is not ours to keep.
    target = *type;
    // pUnk is cleared too, so the copy holds no reference to release.
    target.pUnk = nullptr;
    target.cbFormat = 0;
    target.pbFormat = nullptr;
    return S_OK;
}

HRESULT cColorConv::SetInputMediaType(const AM_MEDIA_TYPE* type) { return SetTemplate(m_inputTemplate, GetPin(0), type); }

HRESULT cColorConv::SetOutputMediaType(const AM_MEDIA_TYPE* type) { return SetTemplate(m_outputTemplate, GetPin(1), type); }

HRESULT cColorConv::CheckInputType(const CMediaType* in)
{
    if (!in || in->majortype != MEDIATYPE_Video || in->formattype != FORMAT_VideoInfo)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // With an input template, only its subtype is accepted.
    if (isTemplateSet(m_inputTemplate) && in->subtype != m_inputTemplate.subtype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const int code = FormatCode(in->subtype);
    if (!code)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // With an output template, the input must be able to reach it. An RGB8 template turns away no
    // known input, but an RGB24 one turns away UYVY, which converts only to RGB8.
    if (isTemplateSet(m_outputTemplate) && !canConvert(code, FormatCode(m_outputTemplate.subtype)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT cColorConv::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    if (!in || !out || in->majortype != out->majortype || in->formattype != out->formattype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (isTemplateSet(m_inputTemplate) && in->subtype != m_inputTemplate.subtype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (isTemplateSet(m_outputTemplate) && out->subtype != m_outputTemplate.subtype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* a = videoHeader(in);
    const VIDEOINFOHEADER* b = videoHeader(out);
    // Width and absolute height must match. The sign of the height may differ, because
    // DecideBufferSize flips rows when the row orders differ.
    if (!a || !b || a->bmiHeader.biWidth != b->bmiHeader.biWidth || absHeight(a->bmiHeader) != absHeight(b->bmiHeader))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return canConvert(FormatCode(in->subtype), FormatCode(out->subtype)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT cColorConv::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    CTransformInputPin* input = InputPin();
    // Output types are derived from the connected input type, so nothing can be offered before the
    // input connects.
    if (!input || !input->IsConnected())
        return E_FAIL;
    if (!type)
        return E_POINTER;
    const CMediaType& inType = input->CurrentMediaType();
    const VIDEOINFOHEADER* in = videoHeader(&inType);
    const int inCode = FormatCode(inType.subtype);
    if (!in || !inCode)
        return E_FAIL;

    int code = 0;
    if (isTemplateSet(m_outputTemplate)) {
        // An output template yields exactly one offer, at position 0.
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        code = FormatCode(m_outputTemplate.subtype);
    } else {
        // position counts only convertible candidates. For UYVY input, position 0 is RGB8, 1 is
        // UYVY and 2 ends the list; RGB24 input gets all four in order.
        int index = 0;
        for (int candidate : kCandidates) {
            if (canConvert(inCode, candidate) && index++ == position) {
                code = candidate;
                break;
            }
        }
        if (!code)
            return VFW_S_NO_MORE_ITEMS;
    }

    VIDEOINFO info{};
    BITMAPINFOHEADER& h = info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = in->bmiHeader.biWidth;
    h.biHeight = LONG(absHeight(in->bmiHeader));
    h.biPlanes = 1;
    h.biBitCount = WORD(bitsOf(code));
    // UYVY rows are laid out as RGB rows of its bit count; 0 above the 2 GiB picture limit.
    h.biCompression = BI_RGB;
    h.biSizeImage = GetBitmapSize(&h);
    h.biCompression = code == kUYVY ? kUYVYFourcc : BI_RGB;
    // The RGB8 palette is a grey ramp: entry i has blue, green and red all equal to i.
    if (code == kRGB8)
        for (int i = 0; i < 256; ++i)
            info.bmiColors[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    // Frame time and bit rate are filled only when the input states a positive frame time;
    // otherwise both stay 0.
    if (in->AvgTimePerFrame > 0) {
        info.AvgTimePerFrame = in->AvgTimePerFrame;
        info.dwBitRate = avitools::bitRate(in->AvgTimePerFrame, h.biSizeImage);
    }
    return avitools::makeVideoType(type, GetBitmapSubtype(&h), &info, ULONG(kVideoInfoBytes), 1);
}

HRESULT cColorConv::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    const CMediaType& inType = InputPin()->CurrentMediaType();
    const CMediaType& outType = OutputPin()->CurrentMediaType();
    const VIDEOINFOHEADER* in = videoHeader(&inType);
    const VIDEOINFOHEADER* out = videoHeader(&outType);
    if (!in || !out)
        return E_FAIL;
    // Asks for one buffer of the output image size.
    HRESULT hr = avitools::requestOneBuffer(allocator, props, out->bmiHeader.biSizeImage, E_OUTOFMEMORY);
    if (FAILED(hr))
        return hr;

    const int from = FormatCode(inType.subtype), to = FormatCode(outType.subtype);
    const int64_t width = out->bmiHeader.biWidth, height = absHeight(out->bmiHeader);
    // Rejects pairs that cannot convert and sizes outside 1..kMaxDimension, which also keeps the
    // int32_t casts below in range.
    if (!canConvert(from, to) || width <= 0 || height <= 0 || width > imageconv::kMaxDimension ||
        height > imageconv::kMaxDimension)
        return E_FAIL;
    const int64_t outRow = rowBytesOf(to, width);
    // RGB rows run bottom-up for a positive height, UYVY rows always top-down; outputs have a
    // positive height.
    const bool inputTopDown = from == kUYVY || in->bmiHeader.biHeight < 0;
    const bool outputTopDown = to == kUYVY;
    // Example: bottom-up RGB24 (positive height) into UYVY flips, as does UYVY into RGB8, and
    // RGB24 with a negative height into RGB32; bottom-up RGB24 into RGB32 does not.
    const bool flip = inputTopDown != outputTopDown;

    std::unique_ptr<cBufferTrait> conversion;
    try {
        // Same format: a whole-image byte copy, or a row-by-row copy in reverse order when the row
        // orders differ.
        if (from == to) {
            if (flip)
                conversion = std::make_unique<cBufferTraitFlip_ByNoConverter>(outRow, height);
            else
                conversion = std::make_unique<cBufferTraitNull>(
                    std::make_unique<cImageFormatConverter_NoConvert>(size_t(outRow * height)));
        } else {
            auto converter = makeConverter(from, to, int32_t(width), int32_t(height));
            if (!converter)
                return E_FAIL;
            if (flip)
                conversion = std::make_unique<cBufferTraitFlip>(std::move(converter), (height - 1) * outRow, int32_t(width));
            else
                conversion = std::make_unique<cBufferTraitNull>(std::move(converter));
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure while building the traits is reported as E_OUTOFMEMORY and leaves
        // the previous conversion in place.
        return E_OUTOFMEMORY;
    }
    // The new conversion and byte counts are swapped in under the receive lock, which the base
    // classes hold while delivering samples to Transform, so a sample never sees a half-updated
    // set.
    CAutoLock lock(&m_csReceive);
    m_conversion = std::move(conversion);
    // CheckTransform makes input and output share width and height, so only the row size differs
    // between the two counts.
    m_inputBytes = rowBytesOf(from, width) * height;
    m_outputBytes = outRow * height;
    return S_OK;
}

HRESULT cColorConv::Transform(IMediaSample* in, IMediaSample* out)
{
    // If DecideBufferSize has not built a conversion yet, Transform fails rather than writing.
    if (!m_conversion)
        return E_UNEXPECTED;
    BYTE *source = nullptr, *target = nullptr;
    if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target)))
        return E_UNEXPECTED;
    // A short input, or an output buffer smaller than one converted picture, is refused with
    // kInvalidData before anything is written.
    if (in->GetActualDataLength() < m_inputBytes || out->GetSize() < m_outputBytes)
        return avitools::kInvalidData;
    avitools::copySampleTimes(in, out, false);
    LONGLONG mediaStart = 0, mediaEnd = 0;
    // When the input carries media times, they are replaced by the filter's own counters, each
    // advanced once per such sample.
    if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) {
        mediaStart = m_mediaStart++;
        mediaEnd = m_mediaEnd++;
        out->SetMediaTime(&mediaStart, &mediaEnd);
    }
    m_conversion->Convert(source, target);
    out->SetActualDataLength(LONG(m_outputBytes));
    return S_OK;
}

// ---- cPaddingFilter ------------------------------------------------------------------------------

cPaddingFilter::cPaddingFilter() : CTransformFilter(u"", nullptr, GUID_NULL) { SetOutputSize(640, 480); }

cPaddingFilter::~cPaddingFilter() = default;

// Rejects non-positive sizes and pictures over 0x7FFFFFFF bytes, the largest that fits both the
// DWORD size field and the LONG data length set in Transform.
HRESULT cPaddingFilter::SetOutputSize(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return E_INVALIDARG;
    const int64_t bytes = imageconv::rowSizeRGB24(width) * height;
    if (bytes > 0x7FFFFFFF)
        return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    m_target = BITMAPINFOHEADER{};
    m_target.biSize = sizeof(BITMAPINFOHEADER);
    m_target.biWidth = width;
    m_target.biHeight = height;
    m_target.biPlanes = 1;
    m_target.biBitCount = 24;
    // The target has a positive height, so its rows are bottom-up, which Transform relies on.
    m_target.biSizeImage = DWORD(bytes);
    return S_OK;
}

HRESULT cPaddingFilter::CheckInputType(const CMediaType* in)
{
    // Only RGB24 with 24 bits per pixel and a positive width is accepted; the height may have
    // either sign.
    if (!in || in->majortype != MEDIATYPE_Video || in->subtype != MEDIASUBTYPE_RGB24)
        return VFW_E_INVALIDMEDIATYPE;
    const VIDEOINFOHEADER* info = videoHeader(in);
    return info && info->bmiHeader.biBitCount == 24 && info->bmiHeader.biWidth > 0 ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

HRESULT cPaddingFilter::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    return in && out && avitools::sameTypeGuids(*in, *out) ? S_OK : VFW_E_INVALIDMEDIATYPE;
}

HRESULT cPaddingFilter::GetMediaType(int position, CMediaType* type)
{
    VIDEOINFOHEADER* info = nullptr;
    // The proposed output keeps what proposeInputType gives from the input type, but replaces the
    // picture header with the target's and clears the rectangles.
    const HRESULT hr = avitools::proposeInputType(this, position, type, &info);
    if (hr != S_OK)
        return hr;
    info->dwBitErrorRate = 0;
    // The bit rate follows from the input's frame time and the target's picture size.
    info->dwBitRate = avitools::bitRate(info->AvgTimePerFrame, m_target.biSizeImage);
    info->rcSource = RECT{};
    info->rcTarget = RECT{};
    info->bmiHeader = m_target;
    // The sample size is the fixed target size, matching the single buffer that DecideBufferSize
    // requests.
    type->SetSampleSize(m_target.biSizeImage);
    return S_OK;
}

HRESULT cPaddingFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    return avitools::requestOneBuffer(allocator, props, m_target.biSizeImage);
}

HRESULT cPaddingFilter::Transform(IMediaSample* in, IMediaSample* out)
{
    // No filter lock here: Stop holds it while it waits for a Transform in progress. The target
    // size changes only before the output connects.
    const VIDEOINFOHEADER* inInfo = videoHeader(&InputPin()->CurrentMediaType());
    if (!inInfo)
        return E_UNEXPECTED;
    const BITMAPINFOHEADER& ih = inInfo->bmiHeader;
    const int64_t iw = ih.biWidth, iHeight = absHeight(ih);
    const int64_t tw = m_target.biWidth, th = m_target.biHeight, targetBytes = m_target.biSizeImage;
    const int64_t inRow = imageconv::rowSizeRGB24(iw), targetRow = imageconv::rowSizeRGB24(tw);
    BYTE *source = nullptr, *target = nullptr;
    if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target)))
        return E_UNEXPECTED;
    if (in->GetActualDataLength() < inRow * iHeight || out->GetSize() < targetBytes)
        return avitools::kInvalidData;

    // The fill colour as B, G, R, over the whole target first.
    const BYTE fill[3] = {BYTE(m_fillColour >> 16), BYTE(m_fillColour >> 8), BYTE(m_fillColour)};
    // A grey fill is a single memset over all targetBytes, row padding included. Other colours are
    // written pixel by pixel, which leaves the row padding untouched.
    if (fill[0] == fill[1] && fill[1] == fill[2]) {
        std::memset(target, fill[0], size_t(targetBytes));
    } else {
        for (int64_t y = 0; y < th; ++y)
            for (int64_t x = 0; x < tw; ++x)
                std::memcpy(target + y * targetRow + x * 3, fill, 3);
    }
    // Placed as SetDIBitsToDevice places it: halving rounds down (>> on a negative value), and
    // whatever falls outside the target is cut off.
    const int64_t left = (tw - iw) >> 1, top = (th - iHeight) >> 1;
    // Example: 800 pixels into 640 gives left = -80, so source columns 80 to 719 are copied. An
    // odd negative difference such as -161 gives -81.
    const int64_t firstColumn = std::max<int64_t>(0, -left), endColumn = std::min(iw, tw - left);
    if (endColumn > firstColumn) {
        // Rows above the target are skipped by starting at -top, and the loop stops at the
        // target's bottom edge.
        for (int64_t r = std::max<int64_t>(0, -top); r < iHeight && top + r < th; ++r) {
            // Row r, counted from the top of the picture, is row r of a top-down input but row
            // iHeight - 1 - r of a bottom-up one.
            const int64_t sourceRow = ih.biHeight < 0 ? r : iHeight - 1 - r;
            const int64_t targetRowIndex = th - 1 - (top + r); // the target is bottom-up
            std::memcpy(target + targetRowIndex * targetRow + (left + firstColumn) * 3,
                        source + sourceRow * inRow + firstColumn * 3, size_t((endColumn - firstColumn) * 3));
        }
    }
    // The output length is always the whole target, whatever the input size.
    out->SetActualDataLength(LONG(targetBytes));
    avitools::copySampleTimes(in, out, true);
    return S_OK;
}
