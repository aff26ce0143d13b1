/*
 * Presents one rectangle of one source stream as a movie with a single stream. Initialize binds a
 * source and stream, then resets the rectangle to the whole picture through SetCropArea, which
 * sizes the buffer and the header. LockBuffer takes the source stream's lock and copies the
 * rectangle's rows into that buffer. GetDibPtr hands out the buffer together with the decorator's
 * own bottom-up header. UnlockBuffer releases the source lock, so each LockBuffer needs a matching
 * UnlockBuffer, even when the copy was skipped.
 */
#include "movies/crop_movie.h"

#include <cstdlib>
#include <cstring>

#include "movies/qlmovies.h"
#include "platform/kernel/directio.h"

namespace {

// Row r (from the top) of a 32-bit picture.
BYTE* pictureRow(BYTE* pixels, int32_t width, int32_t height, int r)
{
    // A positive height means a bottom-up picture, so row r from the top lies rows-1-r strides in:
    // with height 480, row 0 is at 479 strides. A negative height is top-down, and row r is r
    // strides in.
    const size_t stride = size_t(width) * 4;
    const int rows = std::abs(height);
    return pixels + size_t(height > 0 ? rows - 1 - r : r) * stride;
}

} // namespace

cVideoProcessingMovie2::cVideoProcessingMovie2()
{
    // 40 is the size of BITMAPINFOHEADER; every picture here has four bytes per pixel.
    m_header.biSize = 40;
    m_header.biPlanes = 1;
    m_header.biBitCount = 32;
}

bool cVideoProcessingMovie2::Initialize(IqlMovie2* source, int stream, std::shared_ptr<IqlMovie2> keepAlive)
{
    // Detaching also drops the keep-alive and zeroes the size, so the stream count becomes 0 and
    // the getters fail.
    if (!source) {
        m_source = nullptr;
        m_keepAlive.reset();
        m_stream = -1;
        m_left = m_top = 0;
        m_header.biWidth = m_header.biHeight = 0;
        m_header.biSizeImage = 0;
        return true;
    }
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (stream < 0 || stream >= source->GetStreamCount() || !source->GetDibPtr(stream, &header, &bits) || !header)
        return false;
    IqlMovie2* oldSource = m_source;
    const int oldStream = m_stream;
    // The new source is put in place before SetCropArea, because SetCropArea checks against
    // m_source. On failure the previous source and stream are restored, and the rectangle stays as
    // it was.
    m_source = source;
    m_stream = stream;
    if (!SetCropArea(0, 0, header->biWidth, std::abs(header->biHeight))) {
        m_source = oldSource;
        m_stream = oldStream;
        return false;
    }
    // keepAlive is taken only on success, and the previous keep-alive is released here.
    m_keepAlive = std::move(keepAlive);
    return true;
}

bool cVideoProcessingMovie2::SetCropArea(int x, int y, int width, int height)
{
    if (y < 0 || width < 0 || height < 0 || x < 0 || !m_source)
        return false;
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (!m_source->GetDibPtr(m_stream, &header, &bits) || !header)
        return false;
    // The check is done in 64 bits so that x + width cannot overflow; the sign of the source
    // height only gives the row order.
    if (int64_t(x) + width > header->biWidth || int64_t(y) + height > std::abs(int64_t(header->biHeight)))
        return false;
    // Four bytes per pixel: a 100 by 50 rectangle needs 20000 bytes.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    if (bytes > m_buffer.Size()) {
        if (!m_buffer.TryResize(bytes))
            return false;
        // Every paint writes it whole.
        ql::prefaultForWriting(m_buffer.Data(), m_buffer.Size());
    }
    // The decorator's header has a positive height, so its picture is bottom-up whatever the
    // source's row order.
    m_header.biSizeImage = DWORD(bytes);
    m_top = y;
    m_header.biHeight = height;
    m_left = x;
    m_header.biWidth = width;
    return true;
}

bool cVideoProcessingMovie2::GetCropArea(int* x, int* y, int* width, int* height) const
{
    if (!m_source)
        return false;
    *x = m_left;
    *y = m_top;
    *width = m_header.biWidth;
    *height = m_header.biHeight;
    return true;
}

void cVideoProcessingMovie2::AddMovieFiles(ql::FileKeys& keys) { ::AddMovieFiles(m_source, keys); }

bool cVideoProcessingMovie2::GetWidth(int stream, int* width)
{
    if (stream != 0 || !m_source || !width)
        return false;
    *width = m_header.biWidth;
    return true;
}

bool cVideoProcessingMovie2::GetHeight(int stream, int* height)
{
    if (stream != 0 || !m_source || !height)
        return false;
    *height = m_header.biHeight;
    return true;
}

bool cVideoProcessingMovie2::GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits)
{
    if (stream != 0 || !m_source || !header || !bits)
        return false;
    *header = &m_header;
    *bits = m_buffer.Bytes();
    return true;
}

void cVideoProcessingMovie2::LockBuffer(int stream)
{
    if (stream != 0 || !m_source)
        return;
    // Lock first: a seek on another thread may refill (and resize) the source buffer.
    m_source->LockBuffer(m_stream);
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    const int width = m_header.biWidth;
    const int height = m_header.biHeight;
    if (!m_source->GetDibPtr(m_stream, &header, &bits) || !header || !bits ||
        int64_t(m_left) + width > header->biWidth || int64_t(m_top) + height > std::abs(int64_t(header->biHeight))) {
        // The source picture shrank below the rectangle: show nothing rather than read past it.
        if (m_header.biSizeImage)
            std::memset(m_buffer.Data(), 0, m_header.biSizeImage);
        return;
    }
    // With a zero width there is nothing to copy; the source lock taken above stays held until
    // UnlockBuffer.
    if (width == 0)
        return;
    for (int i = 0; i < height; ++i) {
        // Rows are counted from the top on both sides, and each pictureRow call applies its own
        // picture's row order. The rectangle's left edge lies m_left pixels into the source row.
        const BYTE* from = pictureRow(bits, header->biWidth, header->biHeight, m_top + i) + size_t(m_left) * 4;
        std::memcpy(pictureRow(m_buffer.Bytes(), width, height, i), from, size_t(width) * 4);
    }
}

void cVideoProcessingMovie2::UnlockBuffer(int stream)
{
    if (stream == 0 && m_source)
        m_source->UnlockBuffer(m_stream);
}
