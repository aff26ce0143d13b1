/*
 * Turns each frame of a movie into two field frames. cDeinterlacedMovie holds the inner movie and
 * one cDeinterlacedVideo per stream. Seek maps output frame f to inner frame f/2 and seeks the
 * inner movie only when that changes. It then has every builder rebuild its picture from the field
 * chosen by f's parity and the field order. A builder copies the kept field's rows and fills the
 * rows between them with the mean of their neighbours. Comment and metadata calls go to the inner
 * movie's interfaces, with frame numbers halved or doubled.
 */
#include "movies/deinterlaced_movie.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "movies/qlmovies.h"

namespace {

// The largest picture adopt accepts: 2 GiB.
constexpr int64_t kMaxPictureBytes = int64_t(1) << 31;

BYTE* pictureRow(BYTE* pixels, int32_t width, int32_t height, int r)
{
    const int rows = std::abs(height);
    return pixels + size_t(height > 0 ? rows - 1 - r : r) * size_t(width) * 4;
}

// Keeps the stream's lock for as long as it lives.
class StreamLock {
public:
    // The lock is taken in the constructor and released in the destructor, so every return from
    // build releases it.
    StreamLock(IqlMovie2* movie, int stream) : m_movie(movie), m_stream(stream) { m_movie->LockBuffer(m_stream); }
    ~StreamLock() { m_movie->UnlockBuffer(m_stream); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    IqlMovie2* m_movie;
    int m_stream;
};

} // namespace

// ---- cDeinterlacedVideo

bool cDeinterlacedVideo::adopt(const BITMAPINFOHEADER& header)
{
    // The size is computed in 64 bits before the sign check; a negative width is refused.
    const int64_t bytes = int64_t(header.biWidth) * std::abs(int64_t(header.biHeight)) * 4;
    if (header.biWidth < 0 || bytes > kMaxPictureBytes)
        return false;
    // The new zeroed buffer is built first and then swapped in, so on failure the old buffer and
    // header remain.
    try {
        std::vector<BYTE> buffer(size_t(bytes), 0);
        m_buffer.swap(buffer);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_header = header;
    return true;
}

HRESULT cDeinterlacedVideo::Attach(IqlMovie2* source, int stream)
{
    if (!source)
        return E_POINTER;
    if (stream < 0 || stream >= source->GetStreamCount())
        return E_INVALIDARG;
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (!source->GetDibPtr(stream, &header, &bits) || !header)
        return E_FAIL;
    if (!adopt(*header))
        return E_OUTOFMEMORY;
    m_source = source;
    m_stream = stream;
    return S_OK;
}

HRESULT cDeinterlacedVideo::build(int parity)
{
    if (!m_source)
        return E_UNEXPECTED;
    StreamLock lock(m_source, m_stream);
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (!m_source->GetDibPtr(m_stream, &header, &bits) || !header || !bits)
        return E_FAIL;
    // A source whose size changed since Attach is adopted again under the lock, and the fresh
    // buffer starts zeroed.
    if ((header->biWidth != m_header.biWidth || header->biHeight != m_header.biHeight) && !adopt(*header))
        return E_OUTOFMEMORY;
    const int32_t width = m_header.biWidth;
    const int32_t height = m_header.biHeight;
    const int rows = std::abs(height);
    const size_t rowBytes = size_t(width) * 4;
    if (rowBytes == 0)
        return S_OK;
    // Rows of the kept field (parity, parity + 2, and so on) are copied as they are.
    for (int r = parity; r < rows; r += 2)
        std::memcpy(pictureRow(m_buffer.data(), width, height, r), pictureRow(bits, width, height, r), rowBytes);
    // Each other row becomes the byte-wise mean of the rows above and below it. An edge row
    // lacking one of those neighbours is left as the buffer held it. With 4 rows and parity 0,
    // rows 0 and 2 are copied, row 1 is the mean of rows 0 and 2, and row 3 is skipped.
    for (int r = 1 - parity; r < rows; r += 2) {
        if (r - 1 < 0 || r + 1 >= rows)
            continue;
        const BYTE* above = pictureRow(bits, width, height, r - 1);
        const BYTE* below = pictureRow(bits, width, height, r + 1);
        BYTE* out = pictureRow(m_buffer.data(), width, height, r);
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = BYTE((unsigned(above[i]) + unsigned(below[i])) / 2);
    }
    return S_OK;
}

HRESULT cDeinterlacedVideo::GetBuffer(BITMAPINFOHEADER** header, BYTE** pixels)
{
    if (!header || !pixels)
        return E_POINTER;
    *header = &m_header;
    *pixels = m_buffer.data();
    return S_OK;
}

// ---- cDeinterlacedMovie

cDeinterlacedMovie::~cDeinterlacedMovie()
{
    // The builders go first; the inner movie is then released, since the decorator holds it from
    // Attach until Detach.
    m_builders.clear();
    if (m_inner)
        m_inner->Release();
}

HRESULT cDeinterlacedMovie::Attach(IqlMovie2* movie, int flags)
{
    if (!movie)
        return E_POINTER;
    if (flags == 0)
        return E_INVALIDARG;
    // All builders are made before the lock is taken, so a failure returns with the decorator as
    // it was.
    std::vector<std::unique_ptr<cDeinterlacedVideo>> builders;
    for (int i = 0; i < movie->GetStreamCount(); ++i) {
        auto builder = std::unique_ptr<cDeinterlacedVideo>(new (std::nothrow) cDeinterlacedVideo);
        if (!builder)
            return E_OUTOFMEMORY;
        const HRESULT hr = builder->Attach(movie, i);
        if (FAILED(hr))
            return hr;
        builders.push_back(std::move(builder));
    }
    std::lock_guard guard(m_lock);
    // Attaching the same movie again keeps it without a second release.
    if (m_inner && m_inner != movie)
        m_inner->Release();
    m_inner = movie;
    m_metadata = dynamic_cast<iMovieMetadataReader2*>(movie);
    m_comments = dynamic_cast<iMovieComment2*>(movie);
    m_fieldOrder = _QLM_DEINTERLACE_FLAGS(flags);
    m_builders = std::move(builders);
    // -1 means no frame is built, so the next Seek seeks the inner movie and rebuilds.
    m_currentFrame = m_currentInnerFrame = -1;
    return S_OK;
}

bool cDeinterlacedMovie::Seek(int64_t frame)
{
    std::lock_guard guard(m_lock);
    if (!m_inner)
        return false;
    // A repeated frame keeps the pictures already built.
    if (frame == m_currentFrame)
        return true;
    // Output frame 5 gives inner frame 2 and p 1. With m_fieldOrder 1, an even p builds from the
    // even rows and an odd p from the odd rows; any other order swaps them.
    const int64_t k = frame / 2;
    const int64_t p = frame - 2 * k;
    if (k != m_currentInnerFrame) {
        if (!m_inner->Seek(k))
            return false;
        m_currentInnerFrame = k;
    }
    const bool evenFirst = m_fieldOrder == 1;
    for (auto& builder : m_builders) {
        if ((p == 0) == evenFirst)
            builder->BuildEvenRows();
        else
            builder->BuildOddRows();
    }
    m_currentFrame = frame;
    return true;
}

bool cDeinterlacedMovie::GetFrameCount(int64_t* count)
{
    if (!count || !m_inner)
        return false;
    // Two fields per inner frame: 100 inner frames count as 200.
    int64_t inner = 0;
    if (!m_inner->GetFrameCount(&inner))
        return false;
    *count = 2 * inner;
    return true;
}

bool cDeinterlacedMovie::GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits)
{
    if (stream < 0 || stream >= int(m_builders.size()))
        return false;
    // This is the builder's buffer, not the inner movie's.
    return SUCCEEDED(m_builders[size_t(stream)]->GetBuffer(header, bits));
}

void cDeinterlacedMovie::LockBuffer(int stream)
{
    if (m_inner)
        m_inner->LockBuffer(stream);
}

void cDeinterlacedMovie::UnlockBuffer(int stream)
{
    if (m_inner)
        m_inner->UnlockBuffer(stream);
}

void cDeinterlacedMovie::AddMovieFiles(ql::FileKeys& keys) { ::AddMovieFiles(m_inner, keys); }

IqlMovie2* cDeinterlacedMovie::Detach()
{
    std::lock_guard guard(m_lock);
    // The inner movie goes back to the caller without a release. The builders are dropped, so
    // GetDibPtr fails afterwards.
    IqlMovie2* inner = m_inner;
    m_inner = nullptr;
    m_metadata = nullptr;
    m_comments = nullptr;
    m_builders.clear();
    return inner;
}

void cDeinterlacedMovie::GetFilename(char16_t* buffer)
{
    if (!buffer)
        return;
    if (m_metadata)
        m_metadata->GetFilename(buffer);
    else
        buffer[0] = 0;
}

int64_t cDeinterlacedMovie::GetFrameCount()
{
    int64_t count = 0;
    return GetFrameCount(&count) ? count : 0;
}

void cDeinterlacedMovie::GetTimecode(char16_t* buffer)
{
    if (!buffer)
        return;
    if (m_metadata)
        m_metadata->GetTimecode(buffer);
    else
        buffer[0] = 0;
}

void cDeinterlacedMovie::SetDeinterlaceFlag(int32_t flag)
{
    if (m_comments)
        m_comments->SetDeinterlaceFlag(flag);
}

bool cDeinterlacedMovie::GetComment(int64_t frame, char* buffer, int32_t size)
{
    // Both fields of an inner frame share its comment: frames 6 and 7 both use inner frame 3.
    return m_comments && m_comments->GetComment(frame / 2, buffer, size);
}

void cDeinterlacedMovie::SetComment(int64_t frame, const char* text)
{
    if (m_comments)
        m_comments->SetComment(frame / 2, text);
}

int32_t cDeinterlacedMovie::RemoveComment(int64_t frame) { return m_comments ? m_comments->RemoveComment(frame / 2) : 0; }

void cDeinterlacedMovie::ResetCommentFinding()
{
    if (m_comments)
        m_comments->ResetCommentFinding();
}

int64_t cDeinterlacedMovie::FindNextComment(const char* text)
{
    if (!m_comments)
        return -1;
    const int64_t inner = m_comments->FindNextComment(text);
    // A found inner frame maps to its first field: inner frame 3 gives 6.
    return inner < 0 ? -1 : 2 * inner;
}

HRESULT QLMCreateDeinterlacedMovie2(IqlMovie2* movie, _QLM_DEINTERLACE_FLAGS flags, IqlMovie2** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    // If Attach fails, the decorator is deleted here. It has not taken the movie, so the caller
    // still holds it.
    auto decorator = std::unique_ptr<cDeinterlacedMovie>(new (std::nothrow) cDeinterlacedMovie);
    if (!decorator)
        return E_OUTOFMEMORY;
    const HRESULT hr = decorator->Attach(movie, flags);
    if (FAILED(hr))
        return hr;
    *result = decorator.release();
    return S_OK;
}
