/*
 * Helpers shared by the export filters for building and checking FORMAT_VideoInfo video types,
 * re-proposing a transform's input type, sizing an allocator to one buffer, deriving a bit rate,
 * and copying time stamps and flags from an input sample to an output sample. The functions keep
 * no state and work only on their arguments.
 */
#include "avitools/filter_support.h"

#include <cmath>

namespace avitools {

const VIDEOINFOHEADER* videoHeader(const AM_MEDIA_TYPE* type)
{
    // Only the format type GUID is checked here; reading the header out of the format block is
    // left to ql::media::videoInfo.
    if (!type || type->formattype != FORMAT_VideoInfo)
        return nullptr;
    return ql::media::videoInfo(*type);
}

bool sameTypeGuids(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b)
{
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype;
}

HRESULT requestOneBuffer(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props, int64_t bytes, HRESULT shortfall)
{
    if (!allocator || !props)
        return E_POINTER;
    // cbBuffer is a LONG, so sizes beyond its positive range are refused rather than allowed to
    // wrap.
    if (bytes <= 0 || bytes > 0x7FFFFFFF)
        return E_FAIL;
    props->cBuffers = 1;
    props->cbBuffer = LONG(bytes);
    props->cbAlign = 1;
    props->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(props, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties may grant less than was asked. A granted count or size below the request gives
    // the caller's shortfall code, and the granted values are not written back into props.
    return actual.cBuffers < 1 || actual.cbBuffer < bytes ? shortfall : S_OK;
}

HRESULT proposeInputType(ql::media::CTransformFilter* filter, int position, ql::media::CMediaType* type,
                         VIDEOINFOHEADER** info)
{
    ql::media::CTransformInputPin* input = filter->InputPin();
    // Connection is checked before position, so an unconnected input answers VFW_E_NOT_CONNECTED
    // for every position.
    if (!input || !input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (const HRESULT hr = onlyPositionZero(position, type); hr != S_OK)
        return hr;
    if (!info)
        return E_POINTER;
    *type = input->CurrentMediaType();
    if (!videoHeader(type))
        return E_UNEXPECTED;
    *info = reinterpret_cast<VIDEOINFOHEADER*>(type->Format());
    return S_OK;
}

HRESULT makeVideoType(ql::media::CMediaType* type, const GUID& subtype, const void* format, ULONG formatBytes,
                      ULONG sampleSize)
{
    *type = ql::media::CMediaType();
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(&subtype);
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetSampleSize(sampleSize);
    return type->SetFormat(static_cast<const BYTE*>(format), formatBytes) ? S_OK : E_OUTOFMEMORY;
}

DWORD bitRate(int64_t period, int64_t bytes)
{
    if (period <= 0)
        return 0;
    // Period is in 100-ns units: a period of 400,000 (25 frames per second) with 100 bytes per
    // frame gives 25 x 100 x 8 = 20,000 bits per second.
    const double rate = std::trunc(10000000.0 / double(period) * double(bytes) * 8.0);
    return rate >= 4294967295.0 ? 0xFFFFFFFFu : DWORD(rate);
}

void copySampleTimes(IMediaSample* in, IMediaSample* out, bool mediaTimes)
{
    REFERENCE_TIME start = 0, end = 0;
    const HRESULT times = in->GetTime(&start, &end);
    // Any other GetTime result leaves the output's times as they were.
    if (times == S_OK)
        out->SetTime(&start, &end);
    else if (times == VFW_S_NO_STOP_TIME)
        out->SetTime(&start, nullptr);
    if (mediaTimes) {
        LONGLONG mediaStart = 0, mediaEnd = 0;
        if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
            out->SetMediaTime(&mediaStart, &mediaEnd);
    }
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetPreroll(in->IsPreroll() == S_OK);
}

} // namespace avitools
