#pragma once
// IMediaSeeking for a filter in the middle of a graph that must answer seeking itself (the AVI
// mux, which the graph finds first on the path from the file writer): its own position comes
// from the filter, everything else goes to the seekers the graph's own walk finds upstream of
// its connected inputs (graph_internal.h: the first output pin, or source filter, answering
// IMediaSeeking on each path). This interface uses media
// time only; values are converted to and from each upstream seeker's own time format.
//
// Mixed into the filter next to its COM base: the host answers IMediaSeeking in queryExtra and
// forwards IUnknown. Calls come from the graph's thread.
#include <vector>

#include "platform/media/basefilter.h"

namespace ql::media::ff {

class UpstreamSeeking : public IMediaSeeking {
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
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                         DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

protected:
    explicit UpstreamSeeking(CBaseFilter* owner) : m_owner(owner) {}
    virtual ~UpstreamSeeking() = default;

    // The filter's own current position in media time.
    virtual REFERENCE_TIME currentPosition() = 0;

private:
    // One seeker per connected input path, without repeats; each with one reference.
    std::vector<ComPtr<IMediaSeeking>> seekers();

    CBaseFilter* m_owner;
};

}  // namespace ql::media::ff
