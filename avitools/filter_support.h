#pragma once
// Small helpers shared by the export graphs' own filters (internal to libqlAVITools).
#include <cstdint>
#include <new>

#include "platform/media/mediatype.h"
#include "platform/media/interfaces.h"
#include "platform/media/transform.h"

namespace avitools {

// The error of a sample or a picture file that does not hold what its type or header promises.
constexpr HRESULT kInvalidData = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

inline int64_t absHeight(const BITMAPINFOHEADER& h) { return h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight; }

// A video type with a VIDEOINFOHEADER, as the filters accept them: FORMAT_VideoInfo with a block
// big enough; null otherwise.
const VIDEOINFOHEADER* videoHeader(const AM_MEDIA_TYPE* type);

// Same major type, subtype and format type.
bool sameTypeGuids(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// Asks for exactly one buffer of bytes (alignment 1, no prefix): an allocator error is returned,
// shortfall answers `shortfall`.
HRESULT requestOneBuffer(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props, int64_t bytes,
                         HRESULT shortfall = E_FAIL);

// The one type of a pin that proposes only position 0: E_INVALIDARG below, VFW_S_NO_MORE_ITEMS
// above, E_POINTER without a type; else S_OK.
inline HRESULT onlyPositionZero(int position, const void* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return type ? S_OK : E_POINTER;
}

// For transform filters that propose their input's type, changed: VFW_E_NOT_CONNECTED while the
// input is unconnected, E_INVALIDARG below position 0, VFW_S_NO_MORE_ITEMS above; else a copy of
// the input type in *type and its VIDEOINFOHEADER in *info.
HRESULT proposeInputType(ql::media::CTransformFilter* filter, int position, ql::media::CMediaType* type,
                         VIDEOINFOHEADER** info);

// A fixed-size video type of that subtype with the format block given (FORMAT_VideoInfo).
HRESULT makeVideoType(ql::media::CMediaType* type, const GUID& subtype, const void* format, ULONG formatBytes,
                      ULONG sampleSize);

// A source filter's one pin: made, then set up by init(pin); deleted again (which takes it off the
// filter's list) when init fails, whose result is returned.
template <class Pin, class Filter, class Init>
HRESULT addPin(Filter* filter, Init init)
{
    HRESULT hr = S_OK;
    auto* pin = new (std::nothrow) Pin(filter, &hr);
    if (!pin)
        return E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
        hr = init(*pin);
    if (FAILED(hr))
        delete pin;
    return hr;
}

// trunc(10,000,000 / period x bytes x 8), 0 for a period of 0 or less, capped to 32 bits.
DWORD bitRate(int64_t period, int64_t bytes);

// The input's time stamps and media times on the output (each only when the input has them),
// and its discontinuity, sync-point and preroll flags.
void copySampleTimes(IMediaSample* in, IMediaSample* out, bool mediaTimes);

} // namespace avitools
