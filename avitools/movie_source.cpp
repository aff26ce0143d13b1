#include "avitools/movie_source.h"

#include <cstring>
#include <new>

#include "avitools/filter_support.h"

using namespace ql::media;

namespace {

// The stream's picture header when the movie gives one of 32-bit frames.
const BITMAPINFOHEADER* pictureHeader(IqlMovie2* movie, int32_t stream, BYTE** bits = nullptr)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* pixels = nullptr;
    if (!movie || !movie->GetDibPtr(stream, &header, &pixels) || !header || !pixels || header->biBitCount != 32 ||
        header->biWidth <= 0 || header->biHeight == 0 || header->biHeight == INT32_MIN)
        return nullptr;
    if (bits)
        *bits = pixels;
    return header;
}

bool rectInside(const BITMAPINFOHEADER& h, int64_t x, int64_t y, int64_t width, int64_t height)
{
    return x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= h.biWidth && y + height <= avitools::absHeight(h);
}

// Unlocks the stream's buffer when it goes, on every path out of a frame copy.
class BufferLock {
public:
    BufferLock(IqlMovie2* movie, int32_t stream) : m_movie(movie), m_stream(stream) { m_movie->LockBuffer(stream); }
    ~BufferLock() { m_movie->UnlockBuffer(m_stream); }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

private:
    IqlMovie2* m_movie;
    int32_t m_stream;
};

} // namespace

cMovieSourcePin::cMovieSourcePin(cMovieSourceFilter* filter, HRESULT* hr)
    : CSourceStream(u"Movie Source Pin", hr, filter, u"Output")
{
}

HRESULT cMovieSourcePin::Setup(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width,
                               int32_t height, int64_t first, int64_t last, int64_t period)
{
    if (!movie)
        return E_INVALIDARG;
    int64_t frames = 0;
    if (!movie->GetFrameCount(&frames))
        return E_FAIL;
    // A last frame past the movie would make every later seek fail in the middle of an export.
    if (first < 0 || last < first || first >= frames || last >= frames)
        return E_INVALIDARG;
    const BITMAPINFOHEADER* header = pictureHeader(movie, stream);
    if (!header)
        return E_FAIL;
    if (!rectInside(*header, x, y, width, height) || period <= 0)
        return E_INVALIDARG;
    m_movie = movie;
    m_stream = stream;
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_first = first;
    m_last = last;
    m_period = period;
    m_current = first;
    return S_OK;
}

HRESULT cMovieSourcePin::GetMediaType(int position, CMediaType* type)
{
    if (const HRESULT hr = avitools::onlyPositionZero(position, type); hr != S_OK)
        return hr;
    if (!m_movie)
        return E_UNEXPECTED;
    const int64_t bytes = int64_t(m_width) * m_height * 4;
    VIDEOINFOHEADER info{};
    const int64_t bitRate = bytes * 8;
    info.dwBitRate = bitRate > 0xFFFFFFFFll ? 0xFFFFFFFFu : DWORD(bitRate);
    info.AvgTimePerFrame = m_period;
    BITMAPINFOHEADER& h = info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = m_width;
    h.biHeight = m_height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(bytes);
    return avitools::makeVideoType(type, MEDIASUBTYPE_RGB32, &info, sizeof info, h.biSizeImage);
}

HRESULT cMovieSourcePin::CheckMediaType(const CMediaType* type)
{
    if (!m_movie)
        return E_UNEXPECTED;
    if (!pictureHeader(m_movie, m_stream))
        return E_FAIL;
    const VIDEOINFOHEADER* info = avitools::videoHeader(type);
    if (!info || type->majortype != MEDIATYPE_Video || type->subtype != MEDIASUBTYPE_RGB32)
        return VFW_E_NO_ACCEPTABLE_TYPES;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    return h.biWidth == m_width && h.biHeight == m_height && h.biBitCount == 32 ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT cMovieSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    return avitools::requestOneBuffer(allocator, request, int64_t(m_width) * m_height * 4);
}

HRESULT cMovieSourcePin::OnThreadStartPlay()
{
    m_current = m_first;
    return S_OK;
}

HRESULT cMovieSourcePin::FillBuffer(IMediaSample* sample)
{
    if (m_current > m_last)
        return S_FALSE;
    REFERENCE_TIME start = (m_current - m_first) * m_period, end = start + m_period;
    sample->SetTime(&start, &end);
    LONGLONG mediaStart = m_current - m_first, mediaEnd = mediaStart + 1;
    sample->SetMediaTime(&mediaStart, &mediaEnd);
    sample->SetPreroll(FALSE);
    sample->SetDiscontinuity(m_current == m_first);
    sample->SetSyncPoint(TRUE);
    const HRESULT hr = CopyFrame(sample);
    if (FAILED(hr))
        return hr;
    ++m_current;
    return S_OK;
}

HRESULT cMovieSourcePin::CopyFrame(IMediaSample* sample)
{
    // Seek and copy under one hold of the buffer lock, so no other thread's seek slips between.
    BufferLock lock(m_movie, m_stream);
    if (!m_movie->Seek(m_current))
        return E_FAIL;
    // A decorator (the crop wrapper) copies its picture when its buffer is locked: a nested lock
    // after the seek makes that copy of this frame, while the outer one keeps other seeks out.
    BufferLock fresh(m_movie, m_stream);
    BYTE* bits = nullptr;
    const BITMAPINFOHEADER* header = pictureHeader(m_movie, m_stream, &bits);
    // The rectangle was checked at Setup; a movie whose picture shrank since is not read past.
    if (!header || !rectInside(*header, m_x, m_y, m_width, m_height))
        return E_FAIL;
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    const int64_t rowBytes = int64_t(m_width) * 4;
    if (!data || sample->GetSize() < rowBytes * m_height)
        return E_UNEXPECTED;
    sample->SetActualDataLength(LONG(rowBytes * m_height));
    const int64_t sourceRowBytes = int64_t(header->biWidth) * 4;
    const int64_t rows = avitools::absHeight(*header);
    // Output row k (bottom first) is picture row m_y + m_height - 1 - k from the top; a top-down
    // picture keeps its top row first in memory.
    for (int64_t k = 0; k < m_height; ++k) {
        const int64_t row = m_y + m_height - 1 - k;
        const int64_t memoryRow = header->biHeight < 0 ? row : rows - 1 - row;
        std::memcpy(data + k * rowBytes, bits + memoryRow * sourceRowBytes + int64_t(m_x) * 4, size_t(rowBytes));
    }
    return S_OK;
}

cMovieSourceFilter::cMovieSourceFilter() : CSource(u"Movie Source", nullptr, GUID_NULL, nullptr) {}

cMovieSourcePin* cMovieSourceFilter::Pin() const
{
    return m_paStreams.empty() ? nullptr : static_cast<cMovieSourcePin*>(m_paStreams.back());
}

HRESULT cMovieSourceFilter::Setup(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width,
                                  int32_t height, int64_t first, int64_t last, int64_t period)
{
    CAutoLock lock(&m_cStateLock);
    return avitools::addPin<cMovieSourcePin>(this, [&](cMovieSourcePin& pin) {
        return pin.Setup(movie, stream, x, y, width, height, first, last, period);
    });
}
