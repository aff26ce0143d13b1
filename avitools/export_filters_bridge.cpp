#include "avitools/export_filters_bridge.h"

// The own filters are not part of this build yet: every id answers E_NOTIMPL, which the graph
// reports for the source and the stream that asked for it.
namespace exportfilters {

HRESULT CreateMvSource(IBaseFilter** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT CreateRateChanger(REFERENCE_TIME, IBaseFilter** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT CreatePaddingFilter(int32_t, int32_t, IBaseFilter** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT CreateColourConverter(const GUID&, IBaseFilter** out)
{
    if (out)
        *out = nullptr;
    return E_NOTIMPL;
}

}  // namespace exportfilters
