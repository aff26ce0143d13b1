#pragma once
// The export graph's own filters, made by id so that the graph core does not depend on their
// classes: the MV bitmap-set source, the frame-rate changer, the padding filter and the colour
// converter. Each answers a new filter with one reference for the caller, or a failure
// (E_OUTOFMEMORY when it cannot be allocated, a setter's refusal).
#include "platform/media/interfaces.h"

namespace exportfilters {

HRESULT CreateMvSource(IBaseFilter** out);
// Re-times every picture to period (100 ns units).
HRESULT CreateRateChanger(REFERENCE_TIME period, IBaseFilter** out);
// Centres each picture on a black one of width x height.
HRESULT CreatePaddingFilter(int32_t width, int32_t height, IBaseFilter** out);
// Converts to subtype (UYVY or RGB8) with FORMAT_VideoInfo.
HRESULT CreateColourConverter(const GUID& subtype, IBaseFilter** out);

}  // namespace exportfilters
