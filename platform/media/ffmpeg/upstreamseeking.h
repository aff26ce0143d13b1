#pragma once
// IMediaSeeking for a filter in the middle of a graph that must answer seeking itself (the AVI
// mux, which the graph finds first on the path from the file writer): its own position comes
// from the filter, everything else goes to the seekers the graph's own walk finds upstream of
// its connected inputs (graph_internal.h: the first output pin, or source filter, answering
// IMediaSeeking on each path). This interface uses media
// time only (CSourceSeeking's format and flag handling); values are converted to and from each
// upstream seeker's own time format.
//
// Mixed into the filter next to its COM base: the host answers IMediaSeeking in queryExtra and
// forwards IUnknown. Calls come from the graph's thread.
#include <vector>

#include "platform/media/basefilter.h"
#include "platform/media/seeking.h"

namespace ql::media::ff {

class UpstreamSeeking : public CSourceSeeking {
public:
    // What every upstream seeker can do, and always the current position.
    HRESULT GetCapabilities(DWORD* capabilities) override;
    // The first seeker's; E_NOTIMPL without one.
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    // The filter's own.
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    // To every seeker; the first failure is answered.
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;

protected:
    explicit UpstreamSeeking(CBaseFilter* owner) : CSourceSeeking(&m_seekLock), m_owner(owner) {}

    // The filter's own current position in media time.
    virtual REFERENCE_TIME currentPosition() = 0;
    // To every seeker, in its own format; E_NOTIMPL without one.
    HRESULT ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT ChangeStart() override { return S_OK; }
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

private:
    // One seeker per connected input path, without repeats; each with one reference.
    std::vector<ComPtr<IMediaSeeking>> seekers();
    // One value of the first seeker, in media time.
    HRESULT askFirst(HRESULT (IMediaSeeking::*get)(LONGLONG*), LONGLONG* out);

    CCritSec m_seekLock;
    CBaseFilter* m_owner;
};

}  // namespace ql::media::ff
