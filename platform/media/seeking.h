#pragma once
// Seeking for source pins: positions kept in one member set, changes reported to the derived
// class, which restarts its stream (flush, stop the thread, end the flush, start again).
//
// CSourceSeeking is mixed into a pin (or filter) next to its COM base; it implements the
// IMediaSeeking members but not IUnknown (the host answers IMediaSeeking in queryExtra and
// forwards IUnknown). Positions are in TIME_FORMAT_MEDIA_TIME unless a derived class adds
// formats by overriding the format members. Every member takes m_pLock.
#include "platform/media/interfaces.h"
#include "platform/media/pins.h"

namespace ql::media {

class QLP_API CSourceSeeking : public IMediaSeeking {
public:
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT CheckCapabilities(DWORD* capabilities) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    // Current: absolute or relative to the start; stop: absolute, relative to the stop, or
    // incremental from the new start. E_INVALIDARG for other flags, E_POINTER for a missing
    // value. Calls ChangeStart / ChangeStop (outside no lock of ours) for what changed and
    // answers that result (the start's when both changed).
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

protected:
    CSourceSeeking(CCritSec* lock);
    virtual ~CSourceSeeking() = default;

    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    REFERENCE_TIME m_rtDuration = 0;
    REFERENCE_TIME m_rtStart = 0;
    REFERENCE_TIME m_rtStop = 0;
    double m_dRateSeeking = 1.0;
    DWORD m_dwSeekingCaps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                            AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    CCritSec* m_pLock;
};

// value after positioning flags: absolute sets, relative adds to base; other flags leave it.
constexpr LONGLONG applyPositioning(LONGLONG value, DWORD flags, LONGLONG base)
{
    switch (flags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_AbsolutePositioning:
        return value;
    case AM_SEEKING_RelativePositioning:
    case AM_SEEKING_IncrementalPositioning:
        return base + value;
    default:
        return base;
    }
}

} // namespace ql::media
