/*
 * cAVIExporter is a thin wrapper: every member forwards to a cAVIExporterImpl, which is cExportJob
 * with nothing added, so all behaviour lives in the job. The wrapper owns the impl through a raw
 * pointer that its destructor deletes. QL_EXPORTER_EXPORTS generates the flat exports for this
 * class.
 */
#include "avitools/avi_exporter.h"

#include "avitools/export_job.h"
#include "avitools/exporter_exports.h"

class cAVIExporterImpl : public cExportJob {};

// m_impl is declared before StatusEvent, so it is built first and StatusEvent can bind to the
// impl's signal; swapping the two declarations would read an uninitialised pointer.
cAVIExporter::cAVIExporter() : m_impl(new cAVIExporterImpl), StatusEvent(m_impl->StatusSignal()) {}

cAVIExporter::~cAVIExporter() { delete m_impl; }

long cAVIExporter::Initialize(const char16_t* source, const char16_t* target, int64_t first, int64_t last)
{
    return m_impl->Initialize(source, target, first, last);
}

// The job's status number is cast unchanged, so these enum values have to match those of
// cExportJob.
cAVIExporter::Status cAVIExporter::GetStatus() const { return Status(m_impl->GetStatus()); }
long cAVIExporter::GetErrorResult() const { return m_impl->GetErrorResult(); }
uint32_t cAVIExporter::GetVideoStreamCount() const { return m_impl->GetVideoStreamCount(); }
uint32_t cAVIExporter::GetAudioStreamCount() const { return m_impl->GetAudioStreamCount(); }
int cAVIExporter::GetProgress() { return m_impl->GetProgress(); }

void cAVIExporter::SetVideoStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t quality)
{
    m_impl->SetVideoStreamOptions(index, enabled, compressor, quality);
}

void cAVIExporter::SetAudioStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t value)
{
    m_impl->SetAudioStreamOptions(index, enabled, compressor, value);
}

void cAVIExporter::SetCustomVideoRate(int64_t period) { m_impl->SetCustomVideoRate(period); }
int64_t cAVIExporter::GetEstimatedFileSize() const { return m_impl->GetEstimatedFileSize(); }
void cAVIExporter::Start() { m_impl->Start(); }
void cAVIExporter::Abort() { m_impl->Abort(); }

constexpr uint8_t kExporterFamily = 0x1A;

QL_EXPORTER_EXPORTS(cAVIExporter, AVIExporter, kExporterFamily)
