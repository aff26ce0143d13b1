/*
 * Makes each of the export graph's own filters with a non-throwing new, sets it up and hands it
 * out through out. Every function clears *out first, so a caller sees null on any failure; the
 * reference that new made goes to the caller only after every setter has accepted.
 */
#include "avitools/export_filters_bridge.h"

#include <new>

#include "avitools/colour_filters.h"
#include "avitools/mv_source.h"
#include "avitools/rate_filters.h"

namespace exportfilters {

HRESULT CreateMvSource(IBaseFilter** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* source = new (std::nothrow) cMVSourceFilter();
    if (!source)
        return E_OUTOFMEMORY;
    *out = source; // the reference new made
    return S_OK;
}

HRESULT CreateRateChanger(REFERENCE_TIME period, IBaseFilter** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* changer = new (std::nothrow) cRateChanger();
    if (!changer)
        return E_OUTOFMEMORY;
    changer->SetFramePeriod(period);
    *out = changer;
    return S_OK;
}

HRESULT CreatePaddingFilter(int32_t width, int32_t height, IBaseFilter** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* padding = new (std::nothrow) cPaddingFilter();
    if (!padding)
        return E_OUTOFMEMORY;
    // When the size is refused, the only reference is released before the refusal is returned, so
    // no half-made filter reaches the caller.
    const HRESULT hr = padding->SetOutputSize(width, height);
    if (FAILED(hr)) {
        padding->Release();
        return hr;
    }
    *out = padding;
    return S_OK;
}

HRESULT CreateColourConverter(const GUID& subtype, IBaseFilter** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* converter = new (std::nothrow) cColorConv();
    if (!converter)
        return E_OUTOFMEMORY;
    // Only the major type, the subtype and the format type are set; the rest of the media type
    // stays zero.
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    mt.formattype = FORMAT_VideoInfo;
    const HRESULT hr = converter->SetOutputMediaType(&mt);
    if (FAILED(hr)) {
        converter->Release();
        return hr;
    }
    *out = converter;
    return S_OK;
}

}  // namespace exportfilters
