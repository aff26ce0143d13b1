/*
 * Wraps one extractor handle of the editing tools: OpenFile makes it, the setters configure it,
 * Run starts the copy, and Position, Failed and Completed poll it until WaitForCompletion or Abort
 * ends the run. Members pass the current handle straight to the export of the matching name, and
 * most Boolean ones turn a nonzero answer into true.
 */
#include "movieplaycontrol/export/extractor.h"

#include "avitools/extractor_exports.h"

namespace ql::exportui {

qlAVIStreamExtractor::~qlAVIStreamExtractor()
{
    if (m_handle != 0)
        qlavivb6CloseHandle(m_handle);
    m_handle = 0;
}

int32_t qlAVIStreamExtractor::VideoStreamCount() const
{
    return qlavivb6GetVideoStreamCount(m_handle);
}

int32_t qlAVIStreamExtractor::AudioStreamCount() const
{
    return qlavivb6GetAudioStreamCount(m_handle);
}

int32_t qlAVIStreamExtractor::Position() const
{
    return qlavivb6GetPosition(m_handle);
}

bool qlAVIStreamExtractor::Failed() const
{
    constexpr int32_t kStatusFailed = 5;
    // The status codes are the same as AviExportJob's: 5 is a failed job and 3 a finished one.
    return qlavivb6GetStatus(m_handle) == kStatusFailed;
}

bool qlAVIStreamExtractor::Completed() const
{
    constexpr int32_t kStatusFinished = 3;
    return qlavivb6GetStatus(m_handle) == kStatusFinished;
}

bool qlAVIStreamExtractor::Options(int32_t index) const
{
    return qlavivb6IsEnabledOption(m_handle, index) != 0;
}

void qlAVIStreamExtractor::setOptions(int32_t index, bool value)
{
    // The tools have separate calls to switch an option on and off, picked here by value.
    if (value)
        qlavivb6EnableOption(m_handle, index);
    else
        qlavivb6DisableOption(m_handle, index);
}

bool qlAVIStreamExtractor::OpenFile(const std::string& fileName)
{
    // The new handle is made before the old one is closed, so a file the tools refuse leaves the
    // previous source in place.
    const int32_t handle = qlavivb6CreateHandle(fileName.c_str());
    if (handle == 0)
        return false;
    if (m_handle != 0)
        qlavivb6CloseHandle(m_handle);
    m_handle = handle;
    return true;
}

bool qlAVIStreamExtractor::SaveFile(const std::string& fileName, int32_t begin, int32_t end)
{
    return qlavivb6SetOutputFileName(m_handle, fileName.c_str(), begin, end) != 0;
}

bool qlAVIStreamExtractor::SetVideoOptions(int32_t index, bool enabled, ExtractorCompressor compressor,
                                           int32_t quality)
{
    // The tools take -1 for enabled and 0 for disabled.
    return qlavivb6SetVideoStreamOptions(m_handle, index, enabled ? -1 : 0, int32_t(compressor), quality) != 0;
}

bool qlAVIStreamExtractor::SetAudioOptions(int32_t index, bool enabled, ExtractorCompressor compressor,
                                           int32_t quality)
{
    return qlavivb6SetAudioStreamOptions(m_handle, index, enabled ? -1 : 0, int32_t(compressor), quality) != 0;
}

bool qlAVIStreamExtractor::Run()
{
    return qlavivb6Run(m_handle) != 0;
}

bool qlAVIStreamExtractor::Abort()
{
    return qlavivb6Stop(m_handle) != 0;
}

bool qlAVIStreamExtractor::WaitForCompletion()
{
    return qlavivb6WaitForCompletion(m_handle) != 0;
}

} // namespace ql::exportui
