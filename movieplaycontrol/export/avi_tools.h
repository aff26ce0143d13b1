#pragma once
// The editing tools' file-set calls the save dialogs make, behind a table a test may replace (to
// see the records and lists that reach the tools, or to answer as another machine would). Each
// entry has the signature and the answers of the export of the same name (avitools/).
#include <cstdint>
#include <functional>
#include <string>

#include "movieplaycontrol/model/export.h"

class QWidget;

namespace ql::exportui {

struct AviTools {
    std::function<int32_t(uintptr_t owner, const char* source, const char* target)> checkTrimMovieFile;
    std::function<int32_t(uintptr_t owner, const char* source, const char* target, const int32_t* rects,
                          int32_t first, int32_t last, const int32_t* video, const int32_t* audio)>
        trimMovieFile2;
    std::function<int32_t(uintptr_t owner, const char* source, const char* target, int32_t first, int32_t last)>
        trimDataFile;
    std::function<int32_t(const char* path, double value)> appendKorvelChunkV1;
    std::function<int32_t(int32_t compressor)> isSupportedVideoCompressor;
};

// The library's own exports.
QLMPC_API AviTools realAviTools();
// The table in force: the real exports unless a test installed another.
QLMPC_API const AviTools& aviTools();

// Installs a table for the object's lifetime; the previous one comes back after.
// The check every save dialog makes on a chosen output, owned by `dialog`: refused with message
// 102 when the output would take over the source's side files (same folder, same base name),
// else the tools' own check with its messages. True when the output may be written.
QLMPC_API bool acceptOutput(QWidget* dialog, const std::string& source, const std::string& target);

class QLMPC_API ScopedAviTools {
public:
    explicit ScopedAviTools(AviTools tools);
    ~ScopedAviTools();
    ScopedAviTools(const ScopedAviTools&) = delete;
    ScopedAviTools& operator=(const ScopedAviTools&) = delete;

private:
    AviTools m_previous;
};

} // namespace ql::exportui
