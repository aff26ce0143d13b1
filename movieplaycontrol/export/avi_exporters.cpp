/*
 * Drives an exporter library that works on integer job handles, through ExporterObject. A constant
 * table of function pointers picks either the plain AVI or the cropping AVI entry points, so one
 * class serves both. Initialize creates a job and keeps its handle, Terminate deletes it, and the
 * destructor terminates. The status, option, Start and Abort members pass the stored handle
 * straight to the matching function, including 0 when no job exists. AVICropExporter adds its
 * sources with Add, using a video object's Handle.
 */
#include "movieplaycontrol/export/avi_exporters.h"

#include "avitools/avi_exporter.h"
#include "avitools/crop_exporter.h"
#include "movieplaycontrol/model/interfaces.h"

namespace ql::exportui {

// One pointer per library entry point. Both tables below fill these fields in declaration order,
// so that order must stay in step with them.
struct ExporterExports {
    int32_t (*create)(const char*, const char*, int32_t, int32_t);
    int32_t (*remove)(int32_t);
    int32_t (*status)(int32_t);
    int32_t (*progress)(int32_t);
    int32_t (*errorResult)(int32_t);
    int32_t (*videoCount)(int32_t);
    int32_t (*audioCount)(int32_t);
    int32_t (*videoOptions)(int32_t, int32_t, int32_t, int32_t, int32_t);
    int32_t (*audioOptions)(int32_t, int32_t, int32_t, int32_t, int32_t);
    int32_t (*customRate)(int32_t, int32_t);
    int32_t (*start)(int32_t);
    int32_t (*abort)(int32_t);
};

namespace {

constexpr ExporterExports kAviExports{
    qlavb6CreateAVIExporter,          qlavb6DeleteAVIExporter,           qlavb6GetAVIExporterStatus,
    qlavb6GetAVIExporterProgress,     qlavb6GetAVIExporterErrorResult,   qlavb6GetAVIExporterVideoStreamCount,
    qlavb6GetAVIExporterAudioStreamCount, qlavb6SetAVIExporterVideoStreamOptions,
    qlavb6SetAVIExporterAudioStreamOptions, qlavb6SetAVIExporterCustomVideoRate, qlavb6StartAVIExporter,
    qlavb6AbortAVIExporter};

constexpr ExporterExports kCropExports{
    qlavb6CreateAVICropExporter,          qlavb6DeleteAVICropExporter,
    qlavb6GetAVICropExporterStatus,       qlavb6GetAVICropExporterProgress,
    qlavb6GetAVICropExporterErrorResult,  qlavb6GetAVICropExporterVideoStreamCount,
    qlavb6GetAVICropExporterAudioStreamCount, qlavb6SetAVICropExporterVideoStreamOptions,
    qlavb6SetAVICropExporterAudioStreamOptions, qlavb6SetAVICropExporterCustomVideoRate,
    qlavb6StartAVICropExporter,           qlavb6AbortAVICropExporter};

} // namespace

ExporterObject::~ExporterObject()
{
    Terminate();
}

bool ExporterObject::Initialize(const std::string& source, const std::string& target, int32_t first, int32_t last)
{
    // An existing job is removed before a new one is created. A returned handle of 0 means
    // creation failed.
    Terminate();
    m_handle = m_exports.create(source.c_str(), target.c_str(), first, last);
    return m_handle != 0;
}

void ExporterObject::Terminate()
{
    // The tools abort a running job and wait for it before the handle goes.
    if (m_handle)
        m_exports.remove(m_handle);
    // Cleared so that a second Terminate, or the destructor after one, does not remove the same
    // handle twice.
    m_handle = 0;
}

int32_t ExporterObject::Status() const { return m_exports.status(m_handle); }
int32_t ExporterObject::Progress() const { return m_exports.progress(m_handle); }
int32_t ExporterObject::ErrorResult() const { return m_exports.errorResult(m_handle); }
int32_t ExporterObject::VideoStreamCount() const { return m_exports.videoCount(m_handle); }
int32_t ExporterObject::AudioStreamCount() const { return m_exports.audioCount(m_handle); }

void ExporterObject::SetVideoStreamOptions(int32_t index, bool enabled, int32_t codec, int32_t quality)
{
    // The library receives the enabled flag as an integer, 1 or 0.
    m_exports.videoOptions(m_handle, index, enabled ? 1 : 0, codec, quality);
}

void ExporterObject::SetAudioStreamOptions(int32_t index, bool enabled, int32_t codec, int32_t value)
{
    m_exports.audioOptions(m_handle, index, enabled ? 1 : 0, codec, value);
}

void ExporterObject::SetCustomVideoRate(int32_t timesPerFrame)
{
    m_exports.customRate(m_handle, timesPerFrame);
}

void ExporterObject::Start() { m_exports.start(m_handle); }
void ExporterObject::Abort() { m_exports.abort(m_handle); }

AVIExporter::AVIExporter() : ExporterObject(kAviExports) {}

AVICropExporter::AVICropExporter() : ExporterObject(kCropExports) {}

bool AVICropExporter::Add(_qlVideo* video, int32_t index, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t first, int32_t last, int32_t timesPerFrame)
{
    int32_t movie = 0;
    if (!video || FAILED(video->get_Handle(&movie)))
        return false;
    // Returns false for a null video or a failing get_Handle; otherwise succeeds only when the
    // library returns exactly 1.
    return qlavb6AddAVICropExporter(handle(), movie, index, x, y, width, height, first, last, timesPerFrame) == 1;
}

} // namespace ql::exportui
