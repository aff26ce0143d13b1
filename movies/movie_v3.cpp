/*
 * Adapts an opened version-2 movie to the version-3 interfaces. Initialize takes the movie,
 * derives a per-frame time from the metadata's duration and frame count, makes one track per
 * stream and seeks to time 0. SetPosition then turns times into frame indexes for the movie's
 * Seek. A track wraps its stream's current picture from GetDibPtr in a DIB frame that maps
 * top-down rows onto the bitmap's storage order. QLMCreateFromFile3 chains the version-2 opening
 * and Initialize, and releases the movie itself only while the file has not taken it.
 */
#include "movies/movie_v3.h"

#include <algorithm>
#include <cstring>
#include <new>

// ---- file

cQLMovie2MovieFile3::~cQLMovie2MovieFile3()
{
    // Null only when Initialize failed before taking the movie.
    if (m_movie)
        m_movie->Release();
}

HRESULT cQLMovie2MovieFile3::Initialize(IqlMovie2* movie)
{
    if (!movie)
        return E_POINTER;
    auto* metadata = dynamic_cast<iMovieMetadataReader2*>(movie);
    // Without this face the movie is not taken, so QLMCreateFromFile3 releases it itself.
    if (!metadata)
        return E_NOINTERFACE;
    const int64_t duration = metadata->GetDuration();
    const int64_t frames = metadata->GetFrameCount();
    // Times map to frames by duration / count: a movie without frames, or one shorter than one
    // unit per frame, would divide by zero.
    if (frames <= 0 || duration < frames)
        return E_FAIL;
    // The movie is taken before the tracks and the first seek, so a later failure leaves it with
    // the file, which releases it on destruction.
    m_movie = movie;
    m_duration = duration;
    m_frameCount = frames;
    // Integer division: a duration of 10,000,000 (one second) over 25 frames gives 400,000 per
    // frame, and any remainder is dropped.
    m_frameDuration = duration / frames;
    // -1 differs from every start, so the SetPosition(0) below really seeks instead of returning
    // S_FALSE.
    m_position = -1;
    const int streams = std::max(movie->GetStreamCount(), 0);
    try {
        m_tracks.reserve(size_t(streams));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (int i = 0; i < streams; ++i) {
        auto track = std::unique_ptr<cQLMovie2VideoTrack3>(new (std::nothrow) cQLMovie2VideoTrack3(this, i));
        if (!track)
            return E_OUTOFMEMORY;
        m_tracks.push_back(std::move(track));
    }
    // Initialize's result is the first seek's: E_FAIL when the movie cannot seek to frame 0.
    return SetPosition(0);
}

HRESULT cQLMovie2MovieFile3::GetDuration(int64_t* duration)
{
    if (!duration)
        return E_POINTER;
    *duration = m_duration;
    return S_OK;
}

HRESULT cQLMovie2MovieFile3::GetPosition(int64_t* position)
{
    if (!position)
        return E_POINTER;
    *position = m_position;
    return S_OK;
}

HRESULT cQLMovie2MovieFile3::SetPosition(int64_t position)
{
    if (position == m_position)
        return S_FALSE;
    // Time becomes a frame index by whole frame periods: with 400,000 per frame, position
    // 1,000,000 seeks frame 2. On failure m_position keeps its old value.
    if (!m_movie || m_frameDuration <= 0 || !m_movie->Seek(position / m_frameDuration))
        return E_FAIL;
    m_position = position;
    return S_OK;
}

HRESULT cQLMovie2MovieFile3::GetOtherTrackCount(int* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT cQLMovie2MovieFile3::GetVideoTrackCount(int* count)
{
    if (!count)
        return E_POINTER;
    *count = int(m_tracks.size());
    return S_OK;
}

HRESULT cQLMovie2MovieFile3::GetOtherTrack(int, void** track)
{
    if (!track)
        return E_POINTER;
    *track = nullptr;
    return E_INVALIDARG;
}

HRESULT cQLMovie2MovieFile3::GetVideoTrack(int index, IQLVideoTrack3** track)
{
    if (!track)
        return E_POINTER;
    // The unsigned cast turns negative indexes into huge ones, so one comparison rejects both
    // ends.
    if (unsigned(index) >= m_tracks.size())
        return E_INVALIDARG;
    *track = m_tracks[size_t(index)].get();
    (*track)->AddRef();
    return S_OK;
}

// ---- track

cQLMovie2VideoTrack3::cQLMovie2VideoTrack3(cQLMovie2MovieFile3* file, int stream) : m_file(file), m_stream(stream) {}
cQLMovie2VideoTrack3::~cQLMovie2VideoTrack3() = default;

HRESULT cQLMovie2VideoTrack3::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!ql::sameGuid(iid, IQLVideoTrack3::iid) && !ql::sameGuid(iid, IUnknown::iid))
        return E_NOINTERFACE;
    *out = static_cast<IQLVideoTrack3*>(this);
    AddRef();
    return S_OK;
}

// A track has no count of its own: a reference to a track is one to its file, so the file and its
// tracks are destroyed together.
ULONG cQLMovie2VideoTrack3::AddRef() { return m_file->AddRef(); }

ULONG cQLMovie2VideoTrack3::Release() { return m_file->Release(); }

HRESULT cQLMovie2VideoTrack3::GetFrameDuration(int64_t* duration)
{
    if (!duration)
        return E_POINTER;
    *duration = m_file->m_frameDuration;
    return S_OK;
}

HRESULT cQLMovie2VideoTrack3::GetFrameCount(int64_t* count)
{
    if (!count)
        return E_POINTER;
    *count = m_file->m_frameCount;
    return S_OK;
}

HRESULT cQLMovie2VideoTrack3::GetFrame(IQLVideoFrame3** frame)
{
    if (!frame)
        return E_POINTER;
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    // The header and bits are the movie's current buffer for this stream; the frame keeps these
    // pointers rather than a copy.
    if (!m_file->m_movie->GetDibPtr(m_stream, &header, &bits) || !header || !bits)
        return E_FAIL;
    auto made = ql::makeObject<cQLDIBVideoFrame3>();
    if (!made)
        return E_OUTOFMEMORY;
    const HRESULT hr = made->Setup(header, bits);
    if (FAILED(hr))
        return hr;
    *frame = made.detach();
    return S_OK;
}

// ---- frame

HRESULT cQLDIBVideoFrame3::Setup(const BITMAPINFOHEADER* header, BYTE* pixels)
{
    // INT32_MIN is refused because GetSize negates top-down heights.
    if (header->biBitCount != 32 || header->biCompression != BI_RGB || header->biWidth <= 0 || header->biHeight == 0 ||
        header->biHeight == INT32_MIN)
        return E_INVALIDARG;
    const int64_t rowBytes = int64_t(header->biWidth) * 4;
    m_header = header;
    // A positive height is a bottom-up bitmap whose top row is stored last, so rows are walked
    // backwards: width 10 and height 4 give rows of 40 bytes, m_top at pixels + 120 and a step of
    // -40.
    if (header->biHeight > 0) {
        m_top = pixels + (int64_t(header->biHeight) - 1) * rowBytes;
        m_step = -rowBytes;
    } else {
        m_top = pixels;
        m_step = rowBytes;
    }
    return S_OK;
}

HRESULT cQLDIBVideoFrame3::GetSize(int* width, int* height)
{
    if (!m_header)
        return E_FAIL;
    if (width)
        *width = m_header->biWidth;
    if (height)
        *height = m_header->biHeight < 0 ? -m_header->biHeight : m_header->biHeight;
    return S_OK;
}

HRESULT cQLDIBVideoFrame3::CopyRect(const QLRect3* rect, int stride, BYTE* buffer)
{
    if (!buffer || !rect)
        return E_POINTER;
    int width = 0, height = 0;
    int32_t right = 0, bottom = 0;
    // The overflow builtins keep x + width and y + height from wrapping before they are compared
    // with the frame size.
    if (FAILED(GetSize(&width, &height)) || rect->x < 0 || rect->y < 0 || rect->width < 0 || rect->height < 0 ||
        __builtin_add_overflow(rect->x, rect->width, &right) || __builtin_add_overflow(rect->y, rect->height, &bottom) ||
        right > width || bottom > height)
        return E_INVALIDARG;
    // Row i of the rectangle lands at buffer + i × stride; x 2, y 1 and width 3 copy 12 bytes per
    // row starting at m_top + m_step + 8. Zero height or width copies nothing.
    for (int32_t i = 0; i < rect->height; ++i)
        std::memcpy(buffer + int64_t(i) * stride, m_top + (int64_t(rect->y) + i) * m_step + int64_t(rect->x) * 4,
                    size_t(rect->width) * 4);
    return S_OK;
}

// ---- export

HRESULT QLMCreateFromFile3(const char16_t* path, IQLMovieFile3** file)
{
    if (!file)
        return E_POINTER;
    auto made = ql::makeObject<cQLMovie2MovieFile3>();
    if (!made)
        return E_OUTOFMEMORY;
    IqlMovie2* movie = nullptr;
    HRESULT hr = QLMCreateMovieFromFile2(path, &movie);
    if (FAILED(hr))
        return hr;
    hr = made->Initialize(movie);
    // Initialize may have taken the movie before failing; only a movie it did not take is released
    // here, so it is released exactly once.
    if (FAILED(hr)) {
        if (!made->HoldsMovie())
            movie->Release();
        return hr;
    }
    *file = made.detach();
    return S_OK;
}
