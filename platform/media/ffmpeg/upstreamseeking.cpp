/*
 * Answers seeking for a filter in the middle of a graph by combining the seekers found upstream of
 * it. Capabilities are intersected; duration, stop and rate are read from the first seeker;
 * positions and rate are pushed to every seeker. Values pass through toSeeker and fromSeeker,
 * which skip conversion for a seeker already in media time. The current position never goes
 * upstream: it comes from the host's currentPosition. Seekers are looked up again on each call, so
 * a graph rewired between calls is followed.
 */
#include "platform/media/ffmpeg/upstreamseeking.h"

#include "platform/media/graph_internal.h"

namespace ql::media::ff {

namespace {

// Converts value between one seeker's format and media time.
HRESULT toSeeker(IMediaSeeking* s, LONGLONG media, LONGLONG* out)
{
    // The GetTimeFormat result is ignored: if it fails, format stays media time and the value
    // passes through unchanged.
    GUID format = TIME_FORMAT_MEDIA_TIME;
    s->GetTimeFormat(&format);
    if (sameGuid(format, TIME_FORMAT_MEDIA_TIME)) {
        *out = media;
        return S_OK;
    }
    return s->ConvertTimeFormat(out, &format, media, &TIME_FORMAT_MEDIA_TIME);
}

HRESULT fromSeeker(IMediaSeeking* s, LONGLONG value, LONGLONG* media)
{
    GUID format = TIME_FORMAT_MEDIA_TIME;
    s->GetTimeFormat(&format);
    if (sameGuid(format, TIME_FORMAT_MEDIA_TIME)) {
        *media = value;
        return S_OK;
    }
    return s->ConvertTimeFormat(media, &TIME_FORMAT_MEDIA_TIME, value, &format);
}

}  // namespace

std::vector<ComPtr<IMediaSeeking>> UpstreamSeeking::seekers()
{
    std::vector<ComPtr<IMediaSeeking>> found;
    for (auto& s : seekersUpstreamOf(m_owner))
        found.push_back(std::move(s.seeking));
    return found;
}

HRESULT UpstreamSeeking::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    const auto list = seekers();
    // Starting from all bits set makes the loop an intersection, and no seekers gives zero. A
    // seeker whose GetCapabilities fails counts as able to do nothing, which clears every bit
    // except CanGetCurrentPos, added after the loop.
    DWORD caps = list.empty() ? 0 : ~DWORD(0);
    for (const auto& s : list) {
        DWORD c = 0;
        if (FAILED(s->GetCapabilities(&c)))
            c = 0;
        caps &= c;
    }
    *capabilities = caps | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}

HRESULT UpstreamSeeking::askFirst(HRESULT (IMediaSeeking::*get)(LONGLONG*), LONGLONG* out)
{
    if (!out)
        return E_POINTER;
    const auto list = seekers();
    if (list.empty())
        return E_NOTIMPL;
    LONGLONG value = 0;
    // The member pointer picks which getter runs on the first seeker. The value is converted only
    // when that call succeeded.
    HRESULT hr = (list.front().get()->*get)(&value);
    return FAILED(hr) ? hr : fromSeeker(list.front().get(), value, out);
}

HRESULT UpstreamSeeking::GetDuration(LONGLONG* duration)
{
    return askFirst(&IMediaSeeking::GetDuration, duration);
}

HRESULT UpstreamSeeking::GetStopPosition(LONGLONG* stop)
{
    return askFirst(&IMediaSeeking::GetStopPosition, stop);
}

HRESULT UpstreamSeeking::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    *current = currentPosition();
    return S_OK;
}

HRESULT UpstreamSeeking::ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags)
{
    const auto list = seekers();
    if (list.empty())
        return E_NOTIMPL;
    const bool setCurrent = (startFlags & AM_SEEKING_PositioningBitsMask) != 0;
    const bool setStop = (stopFlags & AM_SEEKING_PositioningBitsMask) != 0;
    HRESULT result = S_OK;
    for (const auto& s : list) {
        // Without positioning bits a time is never read, so cur or end stays 0; its flags then
        // tell the seeker to ignore it.
        LONGLONG cur = 0, end = 0;
        HRESULT hr = S_OK;
        if (setCurrent)
            hr = toSeeker(s.get(), *start, &cur);
        if (SUCCEEDED(hr) && setStop)
            hr = toSeeker(s.get(), *stop, &end);
        if (SUCCEEDED(hr))
            hr = s->SetPositions(&cur, startFlags, &end, stopFlags);
        // Keeps the first failure but goes on, so one refusing seeker does not leave the others
        // unmoved.
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    // Where the first seeker now stands, for a caller that asked for the times back.
    LONGLONG cur = 0, end = 0;
    // The result stays the loop's. If this read fails, start and stop keep the values the caller
    // passed in.
    if (SUCCEEDED(list.front()->GetPositions(&cur, &end))) {
        fromSeeker(list.front().get(), cur, start);
        fromSeeker(list.front().get(), end, stop);
    }
    return result;
}

HRESULT UpstreamSeeking::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    if (current)
        *current = currentPosition();
    return stop ? GetStopPosition(stop) : S_OK;
}

HRESULT UpstreamSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    if (earliest)
        *earliest = 0;
    // The earliest position is always 0, and the latest is the first seeker's duration.
    return latest ? GetDuration(latest) : S_OK;
}

HRESULT UpstreamSeeking::SetRate(double rate)
{
    HRESULT result = S_OK;
    for (const auto& s : seekers()) {
        const HRESULT hr = s->SetRate(rate);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT UpstreamSeeking::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    const auto list = seekers();
    // With no seekers this reports normal speed as success, unlike the duration getters, which
    // answer E_NOTIMPL.
    if (list.empty()) {
        *rate = 1.0;
        return S_OK;
    }
    return list.front()->GetRate(rate);
}

}  // namespace ql::media::ff
