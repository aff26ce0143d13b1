#pragma once
// The modal crop export: frames of one movie object written into a new uncompressed AVI file
// while a progress dialog is shown. cCropVideoAndExportAVI is the job (graph: movie source ->
// colour converter or RGB24 grabber -> AVI mux, no clock); the exports check the limits before any
// graph exists, run the job and show the dialog (crop_export_dialog.h), or without a
// QApplication wait for the job's end.
//
// The target is replaced only by a complete file: the writer writes a temporary file that takes
// the target's name at the end, and a cancelled or failed run is abandoned.
// Threads: the caller's thread; the graph's streaming thread does the copying.
#include <cstdint>

#include "avitools/export.h"
#include "avitools/export_graph.h"
#include "movies/movie.h"
#include "platform/media/interfaces.h"

class QLAVITOOLS_API cCropVideoAndExportAVI : private cAviOutputGraph {
public:
    // The result of the export functions (besides 0 done and 1 cancelled).
    enum Result : int32_t { kTooManyFrames = -1, kTooLarge = -2, kFailed = -3, kOddWidth = -4 };
    static constexpr int64_t kMaxFrames = 8000000;
    static constexpr int64_t kMaxBytes = 510LL << 30;

    cCropVideoAndExportAVI() = default;
    virtual ~cCropVideoAndExportAVI();
    cCropVideoAndExportAVI(const cCropVideoAndExportAVI&) = delete;
    cCropVideoAndExportAVI& operator=(const cCropVideoAndExportAVI&) = delete;

    // The graph and the AVI output for a UTF-16 path (nothing is written before RunExport).
    virtual HRESULT Open(const char16_t* path);
    // Stream 0 of the movie, whole pictures, in format 0 (8-bit), 1 (RGB24) or 2 (UYVY, even
    // width). E_UNEXPECTED before Open; the movie source's and converter's refusals.
    virtual HRESULT AddMovie(IqlMovie2* movie, int32_t format, int64_t first, int64_t last, int64_t period);
    // A rectangle of one stream as RGB24.
    virtual HRESULT AddMovieRegion(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width,
                                   int32_t height, int64_t first, int64_t last, int64_t period);
    virtual int64_t GetFrameTotal() { return m_frames; }
    virtual int64_t GetByteTotal() { return m_bytes; }
    virtual int64_t GetLongestDuration() { return m_duration; }
    virtual int32_t GetPercent();
    virtual HRESULT RunExport();
    // Stops the graph and waits for the stopped state; an unfinished output is abandoned.
    virtual HRESULT StopExport();
    // 1 once the graph completed, which it does only after the file took its name; -1 once it
    // failed; else 0. Asks without waiting; after StopExport the answer is final.
    int32_t PollEnd();
    // Blocks until the graph completed (1) or failed (-1); 0 when it is not running.
    int32_t WaitEnd();
    // Releases the mux, the builder and the graph.
    void Release();

    // Picture bytes of frames pictures of width x height in bits per pixel, rows padded to 4 bytes.
    static int64_t PictureBytes(int32_t bits, int32_t width, int32_t height, int64_t frames);
    // Bits per pixel of a format, 0 for an unknown one.
    static int32_t FormatBits(int32_t format);
    // 0 within the limits, kTooManyFrames or kTooLarge.
    static int32_t CheckLimits(int64_t frames, int64_t bytes);

protected:
    // Renders source (through middle, when given) into the AVI and counts what it brings: frames
    // pictures, each period long, of bytes in all. On failure the source leaves the graph.
    HRESULT AddSourceFilter(IBaseFilter* source, IBaseFilter* middle, int64_t frames, int64_t bytes,
                            int64_t period);

private:
    HRESULT AddSource(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width, int32_t height,
                      int64_t first, int64_t last, int64_t period, IBaseFilter* middle, int32_t bits);

    int32_t m_end = 0; // PollEnd's answer, kept once the graph has told it
    int64_t m_bytes = 0;
    int64_t m_frames = 0;
    int64_t m_shortest = 0; // the fewest pictures of one source: each must write them all
    int64_t m_duration = 0;
};

extern "C" {
// owner: the native id of a widget of this process (0 none); movie: a version-2 movie handle.
// 0 done, 1 cancelled, -1 too many frames, -2 larger than 510 GiB, -3 failed (set-up or run, or
// a path that names a file the movie reads), -4 odd width with format 2.
QLAVITOOLS_API int32_t qlavivb6CropVideoAndExportAVI2(uintptr_t owner, int32_t movie, const char* path,
                                                      int32_t format, int32_t first, int32_t last, int32_t period);
QLAVITOOLS_API int32_t qlavivb6CropVideoAndExportAVI(uintptr_t owner, int32_t movie, int32_t stream,
                                                     const char* path, int32_t x, int32_t y, int32_t width,
                                                     int32_t height, int32_t first, int32_t last, int32_t period);
}
