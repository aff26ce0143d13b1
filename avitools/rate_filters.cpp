/*
 * Implements the transform filters that re-time or crop video frames. cFramePeriodFilter copies
 * each input sample's bytes into the output and restamps it on a gap-free grid of its period.
 * cRateChanger gets that period from a setter and offers an output type with no frame time.
 * cFrameRateGetFilter takes its period from the AvgTimePerFrame of the type it proposes.
 * cROICropFilter copies a rectangle out of each RGB32 picture; it reads the input layout from a
 * copy taken when buffers are decided, so its Transform relies on DecideBufferSize having run
 * after the input connected.
 */
#include "avitools/rate_filters.h"

#include <algorithm>
#include <cstring>

#include "avitools/filter_support.h"

using namespace ql::media;
using avitools::absHeight;
using avitools::videoHeader;

namespace {

constexpr int64_t kDefaultRatePeriod = 333666; // 29.97 frames per second
constexpr DWORD kQLB8 = MAKEFOURCC('Q', 'L', 'B', '8');

// Buffer bytes for one input picture: 8-bit Bayer samples need whole groups of four per row
// and a little slack; everything else takes the header's size. A compressed type that names
// no size gets its picture at 4 bytes a pixel, which no frame of it exceeds.
int64_t periodBufferBytes(const BITMAPINFOHEADER& h)
{
    // Example: a 638 x 480 QLB8 picture rounds its row up to 640 bytes, which gives 640 x 480 + 32
    // = 307,232 bytes.
    if (h.biCompression == kQLB8)
        return ((int64_t(h.biWidth) + 3) & ~int64_t(3)) * absHeight(h) + 32;
    // A biSizeImage of 0 falls back to the size GetBitmapSize derives; if that is not positive
    // either, the 4-bytes-a-pixel bound applies, e.g. 640 x 480 gives 1,228,800 bytes.
    const int64_t named = h.biSizeImage ? int64_t(h.biSizeImage) : int64_t(GetBitmapSize(&h));
    return named > 0 ? named : int64_t(h.biWidth) * absHeight(h) * 4;
}

} // namespace

// ---- cFramePeriodFilter -------------------------------------------------------------------------

cFramePeriodFilter::cFramePeriodFilter(const char16_t* name, int64_t period)
    : CTransformFilter(name, nullptr, GUID_NULL), m_period(period)
{
}

HRESULT cFramePeriodFilter::CheckInputType(const CMediaType* in)
{
    // The subtype is not checked: any video type for which videoHeader yields a header passes, so
    // compressed and Bayer frames go through as they are.
    return in && in->majortype == MEDIATYPE_Video && videoHeader(in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT cFramePeriodFilter::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    // The period filters never change the picture, so the output must carry the same type GUIDs as
    // the input.
    return in && out && avitools::sameTypeGuids(*in, *out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT cFramePeriodFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    // The size comes from the connected input's header, so the input pin must be connected;
    // without a video header no buffer is requested.
    const VIDEOINFOHEADER* in = videoHeader(&InputPin()->CurrentMediaType());
    if (!in)
        return E_FAIL;
    return avitools::requestOneBuffer(allocator, props, periodBufferBytes(in->bmiHeader));
}

HRESULT cFramePeriodFilter::StartStreaming()
{
    // Each run restarts the timeline, so a graph that is stopped and run again stamps from 0
    // again.
    m_counter = 0;
    return S_OK;
}

HRESULT cFramePeriodFilter::Transform(IMediaSample* in, IMediaSample* out)
{
    // SetTime below replaces whatever times this sets.
    avitools::copySampleTimes(in, out, true);
    // Whatever the input was stamped with, the output runs gap-free from 0.
    REFERENCE_TIME start = m_period * m_counter, end = m_period * (m_counter + 1);
    out->SetTime(&start, &end);
    BYTE *source = nullptr, *target = nullptr;
    if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target)))
        return E_UNEXPECTED;
    // What the input holds, never more than the output takes: compressed frames vary in size.
    const LONG bytes = std::clamp<LONG>(in->GetActualDataLength(), 0, out->GetSize());
    std::memcpy(target, source, size_t(bytes));
    out->SetActualDataLength(bytes);
    // The counter advances only for a frame that was copied; a failed pointer lookup leaves the
    // timeline where it was.
    ++m_counter;
    return S_OK;
}

// ---- cRateChanger ------------------------------------------------------------------------------

cRateChanger::cRateChanger() : cFramePeriodFilter(u"Video Frame Rate Changer", kDefaultRatePeriod) {}

void cRateChanger::SetFramePeriod(int64_t period)
{
    // A new period affects only frames stamped from now on and bit rates proposed afterwards.
    if (period > 0)
        m_period = period;
}

HRESULT cRateChanger::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    const HRESULT hr = cFramePeriodFilter::CheckTransform(in, out);
    if (hr != S_OK)
        return hr;
    const VIDEOINFOHEADER* info = videoHeader(out);
    // The output must declare no frame time, the value GetMediaType proposes; a type that carries
    // the input's rate is refused.
    return info && info->AvgTimePerFrame == 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT cRateChanger::GetMediaType(int position, CMediaType* type)
{
    VIDEOINFOHEADER* info = nullptr;
    const HRESULT hr = avitools::proposeInputType(this, position, type, &info);
    if (hr != S_OK)
        return hr;
    info->AvgTimePerFrame = 0;
    info->dwBitErrorRate = 0;
    // The bit rate follows from this filter's period and the picture size, not from the input's
    // rate.
    info->dwBitRate = avitools::bitRate(m_period, info->bmiHeader.biSizeImage);
    return S_OK;
}

// ---- cFrameRateGetFilter -------------------------------------------------------------------------

cFrameRateGetFilter::cFrameRateGetFilter() : cFramePeriodFilter(u"Korvel Frame Rate Get", 0) {}

HRESULT cFrameRateGetFilter::GetMediaType(int position, CMediaType* type)
{
    VIDEOINFOHEADER* info = nullptr;
    const HRESULT hr = avitools::proposeInputType(this, position, type, &info);
    if (hr != S_OK)
        return hr;
    // The period is recorded as a side effect of proposing the type; an input AvgTimePerFrame of 0
    // makes Transform stamp every frame 0 .. 0.
    m_period = info->AvgTimePerFrame;
    return S_OK;
}

// ---- cROICropFilter ------------------------------------------------------------------------------

cROICropFilter::cROICropFilter() : CTransformFilter(u"Korvel ROI Crop", nullptr, GUID_NULL) {}

void cROICropFilter::SetRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // These values are only stored here; CheckInputType tests them against the picture, so they
    // must be set before the input connects.
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
}

HRESULT cROICropFilter::CheckInputType(const CMediaType* in)
{
    if (!in || in->majortype != MEDIATYPE_Video || in->subtype != MEDIASUBTYPE_RGB32)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* info = videoHeader(in);
    if (!info || info->bmiHeader.biBitCount != 32)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The rectangle must lie inside the picture, or Transform would read past the frame.
    const int64_t w = info->bmiHeader.biWidth, h = absHeight(info->bmiHeader);
    // The sums are done in 64 bits so that a large x plus width cannot wrap past the check.
    // Example: a 640-wide picture accepts x 600 with width 40, but not width 41.
    if (m_x < 0 || m_y < 0 || m_width <= 0 || m_height <= 0 || int64_t(m_x) + m_width > w ||
        int64_t(m_y) + m_height > h)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT cROICropFilter::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    return in && out && avitools::sameTypeGuids(*in, *out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT cROICropFilter::GetMediaType(int position, CMediaType* type)
{
    VIDEOINFOHEADER* info = nullptr;
    const HRESULT hr = avitools::proposeInputType(this, position, type, &info);
    if (hr != S_OK)
        return hr;
    BITMAPINFOHEADER& h = info->bmiHeader;
    const int64_t inputPixels = int64_t(h.biWidth) * absHeight(h);
    info->AvgTimePerFrame = m_outputPeriod;
    // Bits per input pixel times the pixels kept: a 640 x 480 input at 9,830,400 bits/s cropped to
    // 320 x 240 gives 32 x 76,800 = 2,457,600.
    info->dwBitRate = inputPixels > 0 ? DWORD(int64_t(info->dwBitRate) / inputPixels * m_width * m_height) : 0;
    // The input's rectangles describe the whole picture, which the output no longer is.
    info->rcSource = RECT{};
    info->rcTarget = RECT{};
    h.biWidth = m_width;
    // A positive height makes the output bottom-up, whatever the input's orientation.
    h.biHeight = m_height;
    // Example: 32 bits x 240 rows x 320 columns / 8 = 307,200 bytes.
    h.biSizeImage = DWORD(int64_t(h.biBitCount) * m_height * m_width / 8);
    type->SetSampleSize(h.biSizeImage);
    return S_OK;
}

HRESULT cROICropFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    const VIDEOINFOHEADER* in = videoHeader(&InputPin()->CurrentMediaType());
    if (!in)
        return E_FAIL;
    // Transform reads the picture's layout from this copy, not from the media type.
    m_input = *in;
    // This matches the biSizeImage that GetMediaType gives the output.
    return avitools::requestOneBuffer(allocator, props, int64_t(m_input.bmiHeader.biBitCount) * m_height * m_width / 8);
}

HRESULT cROICropFilter::Transform(IMediaSample* in, IMediaSample* out)
{
    const BITMAPINFOHEADER& h = m_input.bmiHeader;
    const int64_t width = h.biWidth, height = absHeight(h), pixelBytes = h.biBitCount / 8;
    const int64_t rowBytes = width * pixelBytes;
    const int64_t outRowBytes = int64_t(m_width) * pixelBytes;
    const int64_t outBytes = outRowBytes * m_height;
    BYTE *source = nullptr, *target = nullptr;
    if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target)))
        return E_UNEXPECTED;
    // Both sizes are checked before any row is copied, so neither the read nor the write can run
    // past a buffer.
    if (in->GetActualDataLength() < rowBytes * height || out->GetSize() < outBytes)
        return avitools::kInvalidData;
    // Output row k (bottom first) is picture row m_y + m_height - 1 - k counted from the top.
    for (int64_t k = 0; k < m_height; ++k) {
        const int64_t row = m_y + m_height - 1 - k;
        // Example: picture height 480, crop y 100, height 50. Output row 0 is picture row 149,
        // which in a bottom-up input (positive biHeight) sits at memory row 480 - 1 - 149 = 330.
        const int64_t memoryRow = h.biHeight < 0 ? row : height - 1 - row;
        std::memcpy(target + k * outRowBytes, source + memoryRow * rowBytes + m_x * pixelBytes, size_t(outRowBytes));
    }
    out->SetActualDataLength(LONG(outBytes));
    out->SetSyncPoint(TRUE);
    // Media times number the frames 0..1, 1..2 and so on; the two counters always advance
    // together.
    LONGLONG mediaStart = m_mediaStart++, mediaEnd = m_mediaEnd++;
    out->SetMediaTime(&mediaStart, &mediaEnd);
    REFERENCE_TIME start = 0, end = 0;
    // Only an input with both a start and an end time (S_OK) passes its times on; otherwise this
    // filter sets no stream time.
    if (in->GetTime(&start, &end) == S_OK)
        out->SetTime(&start, &end);
    return S_OK;
}
