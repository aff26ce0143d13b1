#pragma once
// The interface of libSpectrumStore: two exported classes, and flat functions for clients that
// bind by name. Flat handles are ids (0 = none); a foreign or stale id gets the answer of handle
// 0. Paths and texts are UTF-8. Nothing throws out of a flat function; the class members pass the
// objects' exceptions on.
#include <cstdint>

#define SPECTRUM_API __attribute__((visibility("default")))

namespace ql {
class Event;
}
class cQLSPEFileReader;
class cDU920PSyncFileCreator;

class SPECTRUM_API cI_QLSPEFileReader {
public:
    cI_QLSPEFileReader();
    ~cI_QLSPEFileReader();
    cI_QLSPEFileReader(const cI_QLSPEFileReader&) = delete;
    cI_QLSPEFileReader& operator=(const cI_QLSPEFileReader&) = delete;

    bool Open(const char* path);
    void Close();
    uint64_t GetSamplesPerFrame() const;
    uint64_t GetFrameCount() const;
    uint64_t GetLength() const;
    void CopyTo(const uint64_t& start, const uint64_t& count, double* out) const;
    // 64-byte buffers.
    void GetXCalibrationLabel(const uint64_t& index, char* out) const;
    void GetYCalibrationLabel(const double& value, char* out) const;
    const char* GetTitle() const;
    double GetYViewMinimum() const;
    double GetYViewMaximum() const;

private:
    cQLSPEFileReader* m_reader;
};

class SPECTRUM_API cI_DU920PSyncFileCreator {
public:
    enum Status { created = 0, initialised = 1, running = 2, finished = 3, aborted = 4, failed = 5 };

    cI_DU920PSyncFileCreator();
    // Aborts a running job and waits for it.
    ~cI_DU920PSyncFileCreator();
    cI_DU920PSyncFileCreator(const cI_DU920PSyncFileCreator&) = delete;
    cI_DU920PSyncFileCreator& operator=(const cI_DU920PSyncFileCreator&) = delete;

    void Initialize(const char* fitsPath);
    void Start();
    void Abort();
    Status GetStatus();
    int GetProgress() const;

private:
    cDU920PSyncFileCreator* m_creator;

public:
    // Valid for the object's lifetime: status and progress are pulsed by the job; idle is set
    // while no job runs.
    ql::Event* const* const StatusEvent;
    ql::Event* const* const ProgressEvent;
    ql::Event* const* const IdleEvent;
};

extern "C" {
// Reader handles.
SPECTRUM_API int32_t qlspevb6Create(const char* path);
SPECTRUM_API void qlspevb6Delete(int32_t handle);
// One whole frame into out (samples-per-frame doubles); nothing for a frame outside the file.
SPECTRUM_API void qlspevb6CopyTo(int32_t handle, int32_t frame, double* out);
SPECTRUM_API void qlspevb6GetFilename(int32_t handle, char* out);   // 260 bytes
SPECTRUM_API int32_t qlspevb6GetFrameCount(int32_t handle);
SPECTRUM_API int32_t qlspevb6GetSamplesPerFrame(int32_t handle);
SPECTRUM_API void qlspevb6GetTitleLabel(int32_t handle, char* out); // 80 bytes
SPECTRUM_API void qlspevb6GetXLabel(int32_t handle, int32_t index, char* out); // 64 bytes; "" for index < 0
SPECTRUM_API void qlspevb6GetXUnit(int32_t handle, char* out);      // 80 bytes
SPECTRUM_API void qlspevb6GetYViewRange(int32_t handle, double* minimum, double* maximum);
// The range remembered in "<path>.OPT", else the view range.
SPECTRUM_API void qlspevb6GetGraphViewRange(int32_t handle, double* minimum, double* maximum);
// Non-zero when both values were saved.
SPECTRUM_API int32_t qlspevb6SetGraphViewRange(int32_t handle, const double* minimum, const double* maximum);
// X-axis ticks: *count holds the capacity in and the number of ticks out.
SPECTRUM_API void qlspevb6GetXGoodPlace(int32_t handle, int32_t* positions, double* values, int32_t* count);

// Creator handles: Create initialises and starts the job.
SPECTRUM_API int32_t du920pvb6Create(const char* fitsPath);
SPECTRUM_API void du920pvb6Delete(int32_t handle);
SPECTRUM_API int32_t du920pvb6GetProgress(int32_t handle);
SPECTRUM_API int32_t du920pvb6GetStatus(int32_t handle);
}
