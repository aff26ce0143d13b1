#pragma once
// The movie source of the export graphs: frames first..last of one stream of an open movie
// (IqlMovie2), cut to a rectangle, as upright bottom-up RGB32 samples stamped from 0 with a
// fixed period. Created with new (one reference for the creator), never registered.
//
// Ownership: the movie is not owned; the caller keeps it alive (and unchanged in size) until the
// filter is released. Threads: Setup on the graph-building thread before the pin connects;
// the movie is sought and read on the pin's streaming thread, each frame between the stream's
// LockBuffer and UnlockBuffer, so no other thread's seek slips in between.
#include <cstdint>

#include "movies/movie.h"
#include "avitools/export.h"
#include "platform/media/filter.h"

class cMovieSourceFilter;

class QLAVITOOLS_API cMovieSourcePin : public ql::media::CSourceStream {
public:
    cMovieSourcePin(cMovieSourceFilter* filter, HRESULT* hr);

    // Checks in order: movie (E_INVALIDARG), its frame count (E_FAIL), first >= 0, last >= first
    // and last < frame count (E_INVALIDARG), the stream's picture header (E_FAIL), the rectangle
    // inside the picture and period > 0 (E_INVALIDARG). Stores the values only when all pass.
    HRESULT Setup(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width, int32_t height,
                  int64_t first, int64_t last, int64_t period);

    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;
    HRESULT CheckMediaType(const ql::media::CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadStartPlay() override;

private:
    HRESULT CopyFrame(IMediaSample* sample);

    IqlMovie2* m_movie = nullptr;
    int32_t m_stream = -1;
    int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    int64_t m_first = 0, m_last = 0, m_period = 0, m_current = 0;
};

class QLAVITOOLS_API cMovieSourceFilter : public ql::media::CSource {
public:
    cMovieSourceFilter();

    // Creates a new "Output" pin and sets it up, also when the filter has pins already (each
    // earlier one stays); on failure the new pin is deleted and the error returned.
    HRESULT Setup(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width, int32_t height,
                  int64_t first, int64_t last, int64_t period);

    // The newest pin, or null.
    cMovieSourcePin* Pin() const;
};
