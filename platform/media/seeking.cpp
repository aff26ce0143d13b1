#include "platform/media/seeking.h"

namespace ql::media {

CSourceSeeking::CSourceSeeking(CCritSec* lock) : m_pLock(lock) {}

HRESULT CSourceSeeking::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = m_dwSeekingCaps;
    return S_OK;
}

HRESULT CSourceSeeking::CheckCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    const DWORD asked = *capabilities;
    *capabilities &= m_dwSeekingCaps;
    if (*capabilities == 0)
        return asked == 0 ? S_OK : E_FAIL;
    return *capabilities == asked ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *duration = m_rtDuration;
    return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *stop = m_rtStop;
    return S_OK;
}

HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *current = m_rtStart;
    return S_OK;
}

HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                          const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    const GUID to = targetFormat ? *targetFormat : TIME_FORMAT_MEDIA_TIME;
    const GUID from = sourceFormat ? *sourceFormat : TIME_FORMAT_MEDIA_TIME;
    if (to == from) {
        *target = source;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    const DWORD currentPos = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopPos = stopFlags & AM_SEEKING_PositioningBitsMask;
    if (currentPos == AM_SEEKING_IncrementalPositioning)
        return E_INVALIDARG;
    if ((currentPos && !current) || (stopPos && !stop))
        return E_POINTER;
    bool startChanged = false, stopChanged = false;
    {
        CAutoLock lock(m_pLock);
        if (currentPos) {
            const REFERENCE_TIME start = applyPositioning(*current, currentPos, m_rtStart);
            if (start < 0)
                return E_INVALIDARG;
            startChanged = start != m_rtStart;
            m_rtStart = start;
        }
        if (stopPos) {
            const REFERENCE_TIME base = stopPos == AM_SEEKING_IncrementalPositioning ? m_rtStart : m_rtStop;
            const REFERENCE_TIME newStop = applyPositioning(*stop, stopPos, base);
            stopChanged = newStop != m_rtStop;
            m_rtStop = newStop;
        }
        if ((currentFlags & AM_SEEKING_ReturnTime) && current)
            *current = m_rtStart;
        if ((stopFlags & AM_SEEKING_ReturnTime) && stop)
            *stop = m_rtStop;
    }
    HRESULT result = S_OK;
    if (stopChanged)
        result = ChangeStop();
    if (startChanged)
        result = ChangeStart();
    return result;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    CAutoLock lock(m_pLock);
    if (current)
        *current = m_rtStart;
    if (stop)
        *stop = m_rtStop;
    return S_OK;
}

HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    CAutoLock lock(m_pLock);
    if (earliest)
        *earliest = 0;
    if (latest)
        *latest = m_rtDuration;
    return S_OK;
}

HRESULT CSourceSeeking::SetRate(double rate)
{
    {
        CAutoLock lock(m_pLock);
        m_dRateSeeking = rate;
    }
    return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *rate = m_dRateSeeking;
    return S_OK;
}

HRESULT CSourceSeeking::GetPreroll(LONGLONG* preroll)
{
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

} // namespace ql::media
