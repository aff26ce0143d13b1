#pragma once
// Seeking for source pins: the one IMediaSeeking of a pin that produces a stream, in media time
// and, when the derived class counts frames, in frames (TIME_FORMAT_FRAME).
//
// Positions are kept in one unit (m_keptFormat: media time or frames) and shown in the pin's
// current time format. By default they live in m_rtStart / m_rtStop / m_rtDuration and changes
// are reported through ChangeStart / ChangeStop, on which the derived class restarts its stream
// (flush, stop the thread, end the flush, start again). A pin whose positions belong to its
// filter overrides KeptRange and ApplyPositions instead.
//
// CSourceSeeking is mixed into a pin (or filter) next to its COM base; it implements the
// IMediaSeeking members but not IUnknown (the host answers IMediaSeeking in queryExtra and
// forwards IUnknown). The members take m_pLock only around its own state; the hooks are called
// outside it (the default hooks take it themselves).
#include "platform/base/intmath.h"
#include "platform/media/interfaces.h"
#include "platform/media/pins.h"

namespace ql::media {

class CBaseFilter;

class QLP_API CSourceSeeking : public IMediaSeeking {
public:
    // m_dwSeekingCaps.
    HRESULT GetCapabilities(DWORD* capabilities) override;
    // Against GetCapabilities: asking for nothing is S_OK; some of the asked ones S_FALSE; none
    // E_FAIL.
    HRESULT CheckCapabilities(DWORD* capabilities) override;
    // Media time always; frames when m_bFramesFormat is set.
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    // E_INVALIDARG for an unsupported format; VFW_E_WRONG_STATE while m_pFormatStateFilter runs.
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    // A null format is the current one; frames to media time through FrameToTime, media time to
    // frames through TimeToFrame. E_INVALIDARG for a format the pin does not support.
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    // Values in the current format. Current: absolute or relative to the start; stop: absolute,
    // relative to the stop, or incremental from the new start. E_INVALIDARG for an incremental
    // current position, E_POINTER for a missing value. A relative value is converted as a length
    // and signed afterwards. ReturnTime writes the new positions back in media time.
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    // A rate other than 1.0 is refused with m_hrOtherRate when that is a failure; else the rate
    // is stored and ChangeRate called. Refused rates leave 1.0.
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

protected:
    CSourceSeeking(CCritSec* lock);
    virtual ~CSourceSeeking() = default;

    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    // Positions in the kept unit.
    struct KeptPositions {
        LONGLONG start = 0;
        LONGLONG stop = 0;
        LONGLONG duration = 0;
        LONGLONG latest = 0;   // GetAvailable's latest
        LONGLONG earliest = 0; // and its earliest
    };
    // Default: the members (latest = duration).
    virtual KeptPositions KeptRange();
    // start / stop in the kept unit, positioned as the flags say (ReturnTime cleared); answers
    // the new absolute positions through them. Default: the range ApplyPositioning gives,
    // E_INVALIDARG for a negative start, stored in the members, then ChangeStop / ChangeStart
    // for what changed (the start's result when both changed).
    virtual HRESULT ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags);
    // Conversions between frames and media time; default linear in m_rtFrameDuration, media time
    // truncated to the frame it falls in, a time beyond the 64-bit range held at its end.
    virtual LONGLONG FrameToTime(LONGLONG frame);
    virtual LONGLONG TimeToFrame(LONGLONG time);

    // The new range of a request in one unit: start absolute or relative to oldStart, stop
    // absolute, relative to oldStop or incremental from the new start (after clamp), each passed
    // through clamp.
    template <class Clamp>
    static void ApplyPositioning(LONGLONG oldStart, LONGLONG oldStop, LONGLONG* start, DWORD startFlags,
                                 LONGLONG* stop, DWORD stopFlags, Clamp clamp);

    REFERENCE_TIME m_rtDuration = 0; // in the kept unit, as are start and stop
    REFERENCE_TIME m_rtStart = 0;
    REFERENCE_TIME m_rtStop = 0;
    double m_dRateSeeking = 1.0;
    DWORD m_dwSeekingCaps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                            AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    GUID m_keptFormat = TIME_FORMAT_MEDIA_TIME;
    GUID m_preferredFormat = TIME_FORMAT_MEDIA_TIME;
    GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
    bool m_bFramesFormat = false;
    REFERENCE_TIME m_rtFrameDuration = 0;
    // When set, the time format changes only while this filter is stopped.
    CBaseFilter* m_pFormatStateFilter = nullptr;
    HRESULT m_hrOtherRate = S_OK;
    CCritSec* m_pLock;

private:
    GUID CurrentFormat();
    // value (in format) in the kept unit and back; relative values convert as signed lengths.
    LONGLONG ToKept(LONGLONG value, const GUID& format, bool relative);
    LONGLONG FromKept(LONGLONG value, const GUID& format);
};

// value after positioning flags: absolute sets, relative adds to base; other flags leave it.
constexpr LONGLONG applyPositioning(LONGLONG value, DWORD flags, LONGLONG base)
{
    switch (flags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_AbsolutePositioning:
        return value;
    case AM_SEEKING_RelativePositioning:
    case AM_SEEKING_IncrementalPositioning:
        return saturatingAdd(base, value);
    default:
        return base;
    }
}

template <class Clamp>
void CSourceSeeking::ApplyPositioning(LONGLONG oldStart, LONGLONG oldStop, LONGLONG* start, DWORD startFlags,
                                      LONGLONG* stop, DWORD stopFlags, Clamp clamp)
{
    const DWORD startPos = startFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopPos = stopFlags & AM_SEEKING_PositioningBitsMask;
    *start = startPos ? clamp(applyPositioning(*start, startPos, oldStart)) : oldStart;
    const LONGLONG base = stopPos == AM_SEEKING_IncrementalPositioning ? *start : oldStop;
    *stop = stopPos ? clamp(applyPositioning(*stop, stopPos, base)) : oldStop;
}

} // namespace ql::media
