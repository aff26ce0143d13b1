/*
 * Provides an IqlMovie2 whose pictures are computed rather than read. Seek fills every stream's
 * 32-bit buffer through fill, which stores value() in each byte, truncated to eight bits. The
 * public counters and current let a test see what a decorator asked for. released lets it see the
 * deletion that Release performs. pixelAt reads a pixel back with the same row order that fill
 * uses, so tests can check single pixels without caring whether a buffer is bottom-up.
 */
#pragma once
// A movie in memory for the decorator tests: one or more streams whose pixel (x, y) of frame n
// (y from the top) is {x, y, n, stream}; it counts seeks and buffer locks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "movies/movie.h"

namespace movietest {

class FakeMovie final : public IqlMovie2 {
public:
    // Every stream starts at the same size with all-zero pixels. Nothing is filled until the first
    // Seek succeeds.
    FakeMovie(int width, int height, int streams = 1, int64_t frames = 10)
        : m_frames(frames), m_streams(size_t(streams))
    {
        for (auto& s : m_streams)
            resize(s, width, height);
    }
    // released points at a flag owned by the test; it is set when Release deletes this movie.
    ~FakeMovie() { if (released) *released = true; }

    bool* released = nullptr;
    int seeks = 0;
    int locks = 0;
    int unlocks = 0;
    // It stays -1 until a Seek succeeds, and a failed Seek leaves it unchanged.
    int64_t current = -1;

    static BYTE value(int x, int y, int64_t n, int stream, int channel)
    {
        const int values[4] = {x, y, int(n), stream};
        // The BYTE cast truncates: x = 300 reads back as 44, and frame 256 as 0.
        return BYTE(values[channel]);
    }
    // Changes the picture size of every stream (as a reader might on a new segment).
    void setSize(int width, int height)
    {
        for (auto& s : m_streams)
            resize(s, width, height);
        // Refills the buffers at the new size, so a reader that fetches them after the change sees
        // frame values rather than zeros.
        if (current >= 0)
            fill(current);
    }

    void Release() override { delete this; }
    int GetStreamCount() override { return int(m_streams.size()); }
    bool Seek(int64_t frame) override
    {
        ++seeks;
        // A seek is counted even when out of range, and the buffers then keep the last frame.
        if (frame < 0 || frame >= m_frames)
            return false;
        current = frame;
        fill(frame);
        return true;
    }
    bool GetFrameCount(int64_t* count) override
    {
        if (!count)
            return false;
        *count = m_frames;
        return true;
    }
    bool GetWidth(int stream, int* width) override
    {
        if (!valid(stream) || !width)
            return false;
        *width = m_streams[size_t(stream)].header.biWidth;
        return true;
    }
    bool GetHeight(int stream, int* height) override
    {
        if (!valid(stream) || !height)
            return false;
        *height = m_streams[size_t(stream)].header.biHeight;
        return true;
    }
    bool GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits) override
    {
        if (!valid(stream) || !header || !bits)
            return false;
        *header = &m_streams[size_t(stream)].header;
        *bits = m_streams[size_t(stream)].pixels.data();
        return true;
    }
    bool SaveAsDIB(int, const char*) override { return false; }
    // Locks are only counted; the buffers stay where they are either way.
    void LockBuffer(int stream) override { if (valid(stream)) ++locks; }
    void UnlockBuffer(int stream) override { if (valid(stream)) ++unlocks; }

private:
    struct Stream {
        BITMAPINFOHEADER header{};
        std::vector<BYTE> pixels;
    };
    bool valid(int stream) const { return stream >= 0 && stream < int(m_streams.size()); }
    static void resize(Stream& s, int width, int height)
    {
        s.header = BITMAPINFOHEADER{};
        s.header.biSize = 40;
        s.header.biWidth = width;
        s.header.biHeight = height;
        s.header.biPlanes = 1;
        s.header.biBitCount = 32;
        // abs keeps the size positive for top-down heights: width 4 and height -3 give 48 bytes.
        s.header.biSizeImage = DWORD(width * std::abs(height) * 4);
        s.pixels.assign(s.header.biSizeImage, 0);
    }
    void fill(int64_t n)
    {
        for (size_t i = 0; i < m_streams.size(); ++i) {
            Stream& s = m_streams[i];
            const int w = s.header.biWidth, h = s.header.biHeight, rows = std::abs(h);
            for (int y = 0; y < rows; ++y) {
                // A positive biHeight means bottom-up rows, so top row y is stored as row rows - 1
                // - y. With height 3, y = 0 is stored as row 2.
                BYTE* row = s.pixels.data() + size_t(h > 0 ? rows - 1 - y : y) * size_t(w) * 4;
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c)
                        row[x * 4 + c] = value(x, y, n, int(i), c);
            }
        }
    }

    int64_t m_frames;
    std::vector<Stream> m_streams;
};

// Pixel (x, y from the top) of a 32-bit picture.
inline const BYTE* pixelAt(const BITMAPINFOHEADER* h, const BYTE* bits, int x, int y)
{
    const int rows = std::abs(h->biHeight);
    // Uses the same row choice as fill. No stride padding is needed, because each 32-bit row is
    // already a multiple of four bytes.
    return bits + (size_t(h->biHeight > 0 ? rows - 1 - y : y) * size_t(h->biWidth) + size_t(x)) * 4;
}

} // namespace movietest
