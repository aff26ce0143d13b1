#pragma once
// qlAVIStreamExtractor: one stream extractor of the editing tools (a copy of chosen streams of a
// frame range into a new AVI, run by the tools' own threads), as an object with Boolean results.
// It owns its handle and closes it when a new source replaces it and when it ends. Nothing here
// shows a message. The members are virtual so that the progress dialog can be tested against a
// scripted extractor.
#include <cstdint>
#include <string>

#include "movieplaycontrol/model/export.h"

namespace ql::exportui {

// Video format codes of SetVideoOptions.
enum class ExtractorCompressor : int32_t {
    AsIs = 0,
    Huffyuv = 1,
    DV = 2,
    MotionJpeg = 3,
    Rgb24 = 4,
    Yuv422 = 5,
    Mono8 = 6,
};

// Option 0: the output's video timing forced to 29.97 pictures per second.
inline constexpr int32_t kOptionForce2997 = 0;

class QLMPC_API qlAVIStreamExtractor {
public:
    qlAVIStreamExtractor() = default;
    virtual ~qlAVIStreamExtractor();
    qlAVIStreamExtractor(const qlAVIStreamExtractor&) = delete;
    qlAVIStreamExtractor& operator=(const qlAVIStreamExtractor&) = delete;

    virtual int32_t VideoStreamCount() const;
    virtual int32_t AudioStreamCount() const;
    // Percent of the running copy, 0 to 100 (100 once it completed; a failed run stays where it
    // stopped).
    virtual int32_t Position() const;
    // The run has ended without completing the copy.
    virtual bool Failed() const;
    // The run completed the copy, so its file took the output's name (also after Abort).
    virtual bool Completed() const;
    virtual bool Options(int32_t index) const;
    virtual void setOptions(int32_t index, bool value);

    // Opens a ".avi", ".mv" or ".qlvideo" source; False keeps the source held so far.
    virtual bool OpenFile(const std::string& fileName);
    // The output AVI and the first and last frame, both inclusive.
    virtual bool SaveFile(const std::string& fileName, int32_t begin, int32_t end);
    virtual bool SetVideoOptions(int32_t index, bool enabled, ExtractorCompressor compressor, int32_t quality);
    virtual bool SetAudioOptions(int32_t index, bool enabled, ExtractorCompressor compressor, int32_t quality);
    // Builds the copy graph on the first call and starts it.
    virtual bool Run();
    virtual bool Abort();
    // Waits until the copy has ended: True when it completed, False when it failed or was aborted.
    virtual bool WaitForCompletion();

    int32_t handle() const { return m_handle; }

private:
    int32_t m_handle = 0;
};

} // namespace ql::exportui
