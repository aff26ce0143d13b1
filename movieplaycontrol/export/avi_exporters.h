#pragma once
// AVIExporter and AVICropExporter: the exporter handles of the editing tools as objects. Each
// object owns at most one handle (made by Initialize, deleted by Terminate or with the object) and
// forwards every member to the tools' flat exports with it; without a handle the members answer 0
// and do nothing. Neither shows a message: results travel as Booleans, status and error result.
//
// UI thread only, like the dialogs that use them. The tools' worker runs the job meanwhile.
#include <cstdint>
#include <string>

#include "movieplaycontrol/model/export.h"

namespace ql {

struct _qlVideo;

namespace exportui {

// What the progress dialog drives: a prepared job, started once and polled.
class QLMPC_API AviExportJob {
public:
    // Status values of the tools' jobs.
    enum : int32_t { kCreated = 0, kInitialized = 1, kRunning = 2, kFinished = 3, kAborted = 4, kFailed = 5 };
    // The error result of a write to a full disk.
    static constexpr int32_t kDiskFull = int32_t(0x80070070u);

    virtual ~AviExportJob() = default;
    virtual int32_t Status() const = 0;
    virtual int32_t Progress() const = 0; // 0..100
    virtual int32_t ErrorResult() const = 0;
    virtual void Start() = 0;
    // Returns once the job has stopped.
    virtual void Abort() = 0;
};

// The flat exports of one exporter kind.
struct ExporterExports;

// The members both kinds share.
class QLMPC_API ExporterObject : public AviExportJob {
public:
    ~ExporterObject() override;
    ExporterObject(const ExporterObject&) = delete;
    ExporterObject& operator=(const ExporterObject&) = delete;

    // Frames first..last inclusive; paths UTF-8. False (nothing held) when the tools refuse. A
    // handle held before is deleted first: each object holds one at a time.
    bool Initialize(const std::string& source, const std::string& target, int32_t first, int32_t last);
    void Terminate();
    int32_t Status() const override;
    int32_t Progress() const override;
    int32_t ErrorResult() const override;
    int32_t VideoStreamCount() const;
    int32_t AudioStreamCount() const;
    void SetVideoStreamOptions(int32_t index, bool enabled, int32_t codec, int32_t quality);
    void SetAudioStreamOptions(int32_t index, bool enabled, int32_t codec, int32_t value);
    // 100-nanosecond units per frame; 0 or less leaves the rate as it is.
    void SetCustomVideoRate(int32_t timesPerFrame);
    void Start() override;
    void Abort() override;

    int32_t handle() const { return m_handle; }

protected:
    explicit ExporterObject(const ExporterExports& exports) : m_exports(exports) {}

private:
    const ExporterExports& m_exports;
    int32_t m_handle = 0;
};

// Copies the chosen streams of a movie file into an AVI; the dialogs use it only for a trial that
// tells whether a source can be exported at all.
class QLMPC_API AVIExporter : public ExporterObject {
public:
    AVIExporter();
};

// The export the dialogs run: one cropped source per video stream, taken through a movie handle.
class QLMPC_API AVICropExporter : public ExporterObject {
public:
    AVICropExporter();
    // Video stream `index` of the video's movie, cut to (x, y, width x height) in picture pixels,
    // frames first..last, timesPerFrame as its frame duration. The video keeps its handle; the
    // caller keeps it open until the job has ended. False when the tools refuse it.
    bool Add(_qlVideo* video, int32_t index, int32_t x, int32_t y, int32_t width, int32_t height, int32_t first,
             int32_t last, int32_t timesPerFrame);
};

} // namespace exportui
} // namespace ql
