#pragma once
// The AVI crop exporter: the AVI exporter (avi_exporter.h) whose video streams are each cut to a
// rectangle on their way into the file. Add gives video stream i (in call order) its rectangle,
// the range and the frame period of its movie; a custom video rate only changes the rate the
// cropped streams declare (the pictures keep their time stamps), and the progress is scaled to
// match. An enabled video stream without a rectangle is exported whole.
//
// All members are called from one owner thread. Paths are UTF-16; frames are inclusive.
#include <cstdint>
#include <memory>

#include "avitools/export.h"
#include "common/events.h"
#include "movies/movie.h"

class cAVICropExporterImpl;

class QLAVITOOLS_API cAVICropExporter {
public:
    enum Status : int32_t { kCreated = 0, kInitialized = 1, kRunning = 2, kFinished = 3, kAborted = 4, kFailed = 5 };

    cAVICropExporter();
    ~cAVICropExporter();
    cAVICropExporter(const cAVICropExporter&) = delete;
    cAVICropExporter& operator=(const cAVICropExporter&) = delete;

    long Initialize(const char16_t* source, const char16_t* target, int64_t first, int64_t last);
    // The next video stream's rectangle: x and y below 0 count as 0, the rectangle is clipped to
    // the stream's picture, and the range becomes first..last. E_UNEXPECTED before Initialize and
    // after Start; E_POINTER without a movie; E_INVALIDARG for a movie without the stream,
    // last < first, or a clipped rectangle narrower or lower than 4.
    // movie stays the caller's; keepAlive, when given, is held until the exporter goes.
    long Add(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width, int32_t height, int64_t first,
             int64_t last, int64_t period, std::shared_ptr<IqlMovie2> keepAlive = nullptr);
    Status GetStatus() const;
    long GetErrorResult() const;
    uint32_t GetVideoStreamCount() const;
    uint32_t GetAudioStreamCount() const;
    int GetProgress();
    void SetVideoStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t quality);
    void SetAudioStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t value);
    void SetCustomVideoRate(int64_t period);
    int64_t GetEstimatedFileSize() const;
    void Start();
    void Abort();

    // For tests: the rectangle the crop filter of stream i gets ({x, y, width, height}, width and
    // height made multiples of 4), false without one; the progress factor of the run.
    bool CropRect(uint32_t index, int32_t rect[4]) const;
    double ProgressFactor() const;

private:
    cAVICropExporterImpl* m_impl;

public:
    const cPulseSignal& StatusEvent;
};

extern "C" {
QLAVITOOLS_API int32_t qlavb6CreateAVICropExporter(const char* source, const char* target, int32_t first,
                                                   int32_t last);
QLAVITOOLS_API int32_t qlavb6DeleteAVICropExporter(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVICropExporterStatus(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVICropExporterProgress(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVICropExporterErrorResult(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVICropExporterVideoStreamCount(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVICropExporterAudioStreamCount(int32_t h);
QLAVITOOLS_API int32_t qlavb6SetAVICropExporterVideoStreamOptions(int32_t h, int32_t index, int32_t enabled,
                                                                  int32_t compressor, int32_t quality);
QLAVITOOLS_API int32_t qlavb6SetAVICropExporterAudioStreamOptions(int32_t h, int32_t index, int32_t enabled,
                                                                  int32_t compressor, int32_t value);
QLAVITOOLS_API int32_t qlavb6SetAVICropExporterCustomVideoRate(int32_t h, int32_t period);
QLAVITOOLS_API int32_t qlavb6StartAVICropExporter(int32_t h);
QLAVITOOLS_API int32_t qlavb6AbortAVICropExporter(int32_t h);
// movie: a version-2 movie handle of the movie library (a pane's crop wrapper). 1 when added.
QLAVITOOLS_API int32_t qlavb6AddAVICropExporter(int32_t h, int32_t movie, int32_t stream, int32_t x, int32_t y,
                                                int32_t width, int32_t height, int32_t first, int32_t last,
                                                int32_t period);
}
