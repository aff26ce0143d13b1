#pragma once
// The AVI exporter: copies the chosen streams of a movie file (".avi", ".mv", ".qlvideo") between
// two frames into a new AVI file on a worker thread, so that the caller polls status and progress,
// reads the failure's HRESULT and can abort. The machine is cExportJob (export_job.h): status
// values, threads and the abandoning of unfinished outputs are described there.
//
// All members are called from one owner thread. Paths are UTF-16; frames are inclusive.
#include <cstdint>

#include "avitools/export.h"
#include "common/events.h"

class cAVIExporterImpl;

class QLAVITOOLS_API cAVIExporter {
public:
    enum Status : int32_t { kCreated = 0, kInitialized = 1, kRunning = 2, kFinished = 3, kAborted = 4, kFailed = 5 };

    cAVIExporter();
    // Aborts a running export first and waits for it.
    ~cAVIExporter();
    cAVIExporter(const cAVIExporter&) = delete;
    cAVIExporter& operator=(const cAVIExporter&) = delete;

    long Initialize(const char16_t* source, const char16_t* target, int64_t first, int64_t last);
    Status GetStatus() const;
    long GetErrorResult() const;
    uint32_t GetVideoStreamCount() const;
    uint32_t GetAudioStreamCount() const;
    int GetProgress();
    // std::invalid_argument "index が不正です。" for an index not below the stream count.
    void SetVideoStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t quality);
    void SetAudioStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t value);
    void SetCustomVideoRate(int64_t period);
    int64_t GetEstimatedFileSize() const;
    void Start();
    // Returns when the worker is idle; before Start and after the run at once, changing nothing.
    void Abort();

private:
    cAVIExporterImpl* m_impl;

public:
    // Pulsed on every change of the status; wait on it to learn of one.
    const cPulseSignal& StatusEvent;
};

// Flat exports: handles are ids of the exporter table (0 = none). A null or unknown handle answers
// 0 (Delete 1). An option index out of range answers 0 and changes nothing.
extern "C" {
QLAVITOOLS_API int32_t qlavb6CreateAVIExporter(const char* source, const char* target, int32_t first, int32_t last);
QLAVITOOLS_API int32_t qlavb6DeleteAVIExporter(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVIExporterStatus(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVIExporterProgress(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVIExporterErrorResult(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVIExporterVideoStreamCount(int32_t h);
QLAVITOOLS_API int32_t qlavb6GetAVIExporterAudioStreamCount(int32_t h);
QLAVITOOLS_API int32_t qlavb6SetAVIExporterVideoStreamOptions(int32_t h, int32_t index, int32_t enabled,
                                                              int32_t compressor, int32_t quality);
QLAVITOOLS_API int32_t qlavb6SetAVIExporterAudioStreamOptions(int32_t h, int32_t index, int32_t enabled,
                                                              int32_t compressor, int32_t value);
QLAVITOOLS_API int32_t qlavb6SetAVIExporterCustomVideoRate(int32_t h, int32_t period);
QLAVITOOLS_API int32_t qlavb6StartAVIExporter(int32_t h);
QLAVITOOLS_API int32_t qlavb6AbortAVIExporter(int32_t h);
}
