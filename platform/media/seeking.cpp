/*
 * Implements the seeking side of a source: capabilities, time formats (media time always, frames
 * only when m_bFramesFormat is set), positions and rate, with the positions guarded by the lock
 * passed to the constructor. SetPositions turns the caller's values into the kept format with
 * ToKept, and ApplyPositions stores them under the lock and then calls ChangeStop and ChangeStart.
 * The getters take a locked snapshot through KeptRange and convert it back with FromKept. Frame
 * and time conversions both go through m_rtFrameDuration.
 */
#include "platform/media/seeking.h"

#include "platform/base/intmath.h"
#include "platform/media/basefilter.h"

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
    DWORD mine = 0;
    GetCapabilities(&mine);
    // The request is kept so it can be compared after masking. For example, mine 0b101 and asked
    // 0b011 leave 0b001, which differs from asked, so the result is S_FALSE; asking for nothing
    // gives S_OK.
    const DWORD asked = *capabilities;
    *capabilities &= mine;
    if (*capabilities == 0)
        return asked == 0 ? S_OK : E_FAIL;
    return *capabilities == asked ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    if (*format == TIME_FORMAT_MEDIA_TIME)
        return S_OK;
    return m_bFramesFormat && *format == TIME_FORMAT_FRAME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = m_preferredFormat;
    return S_OK;
}

GUID CSourceSeeking::CurrentFormat()
{
    CAutoLock lock(m_pLock);
    return m_timeFormat;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = CurrentFormat();
    return S_OK;
}

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == CurrentFormat() ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    if (IsFormatSupported(format) != S_OK)
        return E_INVALIDARG;
    // The format can change only while the filter is stopped, and only when such a filter was set.
    if (m_pFormatStateFilter && !m_pFormatStateFilter->IsStopped())
        return VFW_E_WRONG_STATE;
    CAutoLock lock(m_pLock);
    m_timeFormat = *format;
    return S_OK;
}

// A caller's frame number may be anything: a time beyond the range is held at its end.
LONGLONG CSourceSeeking::FrameToTime(LONGLONG frame) { return saturatingMul(frame, m_rtFrameDuration); }

// Truncates toward zero: with a frame duration of 400000, a time of 1000000 gives frame 2. A frame
// duration of zero or below gives frame 0.
LONGLONG CSourceSeeking::TimeToFrame(LONGLONG time) { return m_rtFrameDuration > 0 ? time / m_rtFrameDuration : 0; }

// Converts a caller's value into the kept format; the branch assumes the kept format is the other
// of the two supported formats.
LONGLONG CSourceSeeking::ToKept(LONGLONG value, const GUID& format, bool relative)
{
    if (format == m_keptFormat)
        return value;
    // A negative relative value is converted as a magnitude and then negated, so truncation and
    // saturation treat both directions alike. INT64_MIN has no positive counterpart, so INT64_MAX
    // stands in for it. For example, -3 frames at 400000 per frame becomes -1200000.
    if (relative && value < 0)
        return -ToKept(value == INT64_MIN ? INT64_MAX : -value, format, false);
    return format == TIME_FORMAT_FRAME ? FrameToTime(value) : TimeToFrame(value);
}

LONGLONG CSourceSeeking::FromKept(LONGLONG value, const GUID& format)
{
    if (format == m_keptFormat)
        return value;
    return format == TIME_FORMAT_FRAME ? TimeToFrame(value) : FrameToTime(value);
}

HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                          const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    // A null format pointer means the current format, for either side.
    const GUID current = CurrentFormat();
    const GUID to = targetFormat ? *targetFormat : current;
    const GUID from = sourceFormat ? *sourceFormat : current;
    if (IsFormatSupported(&to) != S_OK || IsFormatSupported(&from) != S_OK)
        return E_INVALIDARG;
    if (to == from)
        *target = source;
    else
        *target = to == TIME_FORMAT_FRAME ? TimeToFrame(source) : FrameToTime(source);
    return S_OK;
}

CSourceSeeking::KeptPositions CSourceSeeking::KeptRange()
{
    // One lock covers every position read, so a getter never mixes values from before and after a
    // concurrent seek.
    CAutoLock lock(m_pLock);
    return {m_rtStart, m_rtStop, m_rtDuration, m_rtDuration};
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    *duration = FromKept(KeptRange().duration, CurrentFormat());
    return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    *stop = FromKept(KeptRange().stop, CurrentFormat());
    return S_OK;
}

HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    *current = FromKept(KeptRange().start, CurrentFormat());
    return S_OK;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    const KeptPositions kept = KeptRange();
    const GUID format = CurrentFormat();
    if (current)
        *current = FromKept(kept.start, format);
    if (stop)
        *stop = FromKept(kept.stop, format);
    return S_OK;
}

HRESULT CSourceSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    const KeptPositions kept = KeptRange();
    const GUID format = CurrentFormat();
    // 0 is the start in every format, also where a conversion would not answer exactly 0.
    if (earliest)
        *earliest = kept.earliest ? FromKept(kept.earliest, format) : 0;
    if (latest)
        *latest = FromKept(kept.latest, format);
    return S_OK;
}

HRESULT CSourceSeeking::ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags)
{
    bool startChanged = false, stopChanged = false;
    {
        CAutoLock lock(m_pLock);
        // Working copies are used, so a rejected negative start returns before anything is stored.
        LONGLONG newStart = *start, newStop = *stop;
        ApplyPositioning(m_rtStart, m_rtStop, &newStart, startFlags, &newStop, stopFlags,
                         [](LONGLONG v) { return v; });
        if (newStart < 0)
            return E_INVALIDARG;
        startChanged = newStart != m_rtStart;
        stopChanged = newStop != m_rtStop;
        *start = m_rtStart = newStart;
        *stop = m_rtStop = newStop;
    }
    HRESULT result = S_OK;
    // The hooks run after the lock is released. ChangeStop runs first, and when both positions
    // change, ChangeStart's result replaces ChangeStop's.
    if (stopChanged)
        result = ChangeStop();
    if (startChanged)
        result = ChangeStart();
    return result;
}

HRESULT CSourceSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    const DWORD currentPos = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopPos = stopFlags & AM_SEEKING_PositioningBitsMask;
    // Incremental positioning is refused only for the current position; a stop may be incremental.
    if (currentPos == AM_SEEKING_IncrementalPositioning)
        return E_INVALIDARG;
    // A pointer is required only where positioning bits ask for a value.
    if ((currentPos && !current) || (stopPos && !stop))
        return E_POINTER;
    const GUID format = CurrentFormat();
    LONGLONG start = currentPos ? ToKept(*current, format, currentPos != AM_SEEKING_AbsolutePositioning) : 0;
    LONGLONG end = stopPos ? ToKept(*stop, format, stopPos != AM_SEEKING_AbsolutePositioning) : 0;
    // ReturnTime is stripped here and handled below, where the applied values are reported back in
    // media time rather than in the caller's format.
    const HRESULT hr = ApplyPositions(&start, currentFlags & ~AM_SEEKING_ReturnTime, &end,
                                      stopFlags & ~AM_SEEKING_ReturnTime);
    if (FAILED(hr))
        return hr;
    if (current && (currentFlags & AM_SEEKING_ReturnTime))
        *current = FromKept(start, TIME_FORMAT_MEDIA_TIME);
    if (stop && (stopFlags & AM_SEEKING_ReturnTime))
        *stop = FromKept(end, TIME_FORMAT_MEDIA_TIME);
    return hr;
}

HRESULT CSourceSeeking::SetRate(double rate)
{
    // When other rates are not supported, any rate other than 1.0 resets the stored rate to 1.0
    // and returns that error.
    if (rate != 1.0 && FAILED(m_hrOtherRate)) {
        CAutoLock lock(m_pLock);
        m_dRateSeeking = 1.0;
        return m_hrOtherRate;
    }
    {
        CAutoLock lock(m_pLock);
        // The rate is stored before ChangeRate is called and set back to 1.0 if that call fails,
        // so a refused rate is not left in place.
        m_dRateSeeking = rate;
    }
    const HRESULT hr = ChangeRate();
    if (FAILED(hr)) {
        CAutoLock lock(m_pLock);
        m_dRateSeeking = 1.0;
    }
    return hr;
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
