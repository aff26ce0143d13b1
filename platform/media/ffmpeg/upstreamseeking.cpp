#include "platform/media/ffmpeg/upstreamseeking.h"

#include "platform/media/graph_internal.h"

namespace ql::media::ff {

namespace {

// Converts value between one seeker's format and media time.
HRESULT toSeeker(IMediaSeeking* s, LONGLONG media, LONGLONG* out)
{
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

HRESULT UpstreamSeeking::CheckCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    DWORD mine = 0;
    GetCapabilities(&mine);
    const DWORD asked = *capabilities;
    *capabilities &= mine;
    if (*capabilities == 0)
        return E_FAIL;
    return *capabilities == asked ? S_OK : S_FALSE;
}

HRESULT UpstreamSeeking::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return sameGuid(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

HRESULT UpstreamSeeking::QueryPreferredFormat(GUID* format)
{
    return GetTimeFormat(format);
}

HRESULT UpstreamSeeking::GetTimeFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT UpstreamSeeking::IsUsingTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return sameGuid(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

HRESULT UpstreamSeeking::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return sameGuid(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

HRESULT UpstreamSeeking::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    const auto list = seekers();
    if (list.empty())
        return E_NOTIMPL;
    LONGLONG value = 0;
    HRESULT hr = list.front()->GetDuration(&value);
    return FAILED(hr) ? hr : fromSeeker(list.front().get(), value, duration);
}

HRESULT UpstreamSeeking::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    const auto list = seekers();
    if (list.empty())
        return E_NOTIMPL;
    LONGLONG value = 0;
    HRESULT hr = list.front()->GetStopPosition(&value);
    return FAILED(hr) ? hr : fromSeeker(list.front().get(), value, stop);
}

HRESULT UpstreamSeeking::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    *current = currentPosition();
    return S_OK;
}

HRESULT UpstreamSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                           LONGLONG source, const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    const bool targetOk = !targetFormat || sameGuid(*targetFormat, TIME_FORMAT_MEDIA_TIME);
    const bool sourceOk = !sourceFormat || sameGuid(*sourceFormat, TIME_FORMAT_MEDIA_TIME);
    if (!targetOk || !sourceOk)
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

HRESULT UpstreamSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                      DWORD stopFlags)
{
    const auto list = seekers();
    if (list.empty())
        return E_NOTIMPL;
    const bool setCurrent = (currentFlags & AM_SEEKING_PositioningBitsMask) != 0;
    const bool setStop = (stopFlags & AM_SEEKING_PositioningBitsMask) != 0;
    if ((setCurrent && !current) || (setStop && !stop))
        return E_POINTER;
    HRESULT result = S_OK;
    for (const auto& s : list) {
        LONGLONG cur = 0, end = 0;
        HRESULT hr = S_OK;
        if (setCurrent)
            hr = toSeeker(s.get(), *current, &cur);
        if (SUCCEEDED(hr) && setStop)
            hr = toSeeker(s.get(), *stop, &end);
        if (SUCCEEDED(hr))
            hr = s->SetPositions(&cur, currentFlags & ~AM_SEEKING_ReturnTime, &end,
                                 stopFlags & ~AM_SEEKING_ReturnTime);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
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
    if (list.empty()) {
        *rate = 1.0;
        return S_OK;
    }
    return list.front()->GetRate(rate);
}

HRESULT UpstreamSeeking::GetPreroll(LONGLONG* preroll)
{
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

}  // namespace ql::media::ff
