/*
 * Holds the table of editing-tool calls the save dialogs go through, filled from the library's
 * exports on first use, and the output check they share; ScopedAviTools swaps a test table in and
 * puts the previous one back when it ends.
 */
#include "movieplaycontrol/export/avi_tools.h"

#include <QWidget>

#include <utility>

#include "avitools/edit_exports.h"
#include "avitools/extractor_exports.h"
#include "avitools/korvel_chunk.h"
#include "avitools/string_table.h"
#include "movieplaycontrol/export/proposals.h"
#include "platform/base/neverdestroyed.h"

namespace ql::exportui {

namespace {

AviTools& current()
{
    static NeverDestroyed<AviTools> tools(realAviTools());
    return *tools;
}

} // namespace

AviTools realAviTools()
{
    AviTools tools;
    tools.checkTrimMovieFile = qlavivb6CheckTrimMovieFile;
    tools.trimMovieFile2 = qlavivb6TrimMovieFile2;
    tools.trimDataFile = qlavivb6TrimDataFile;
    tools.appendKorvelChunkV1 = qlavivb6AppendKorvelChunkV1;
    tools.isSupportedVideoCompressor = qlavivb6IsSupportedVideoCompressor;
    return tools;
}

const AviTools& aviTools()
{
    return current();
}

bool acceptOutput(QWidget* dialog, const std::string& source, const std::string& target)
{
    // The tools get the dialog's native window id as owner, or 0 when there is no dialog.
    const uintptr_t owner = dialog ? uintptr_t(dialog->winId()) : 0;
    // The tools compare only the movie files; the side files would be trimmed over themselves.
    if (sharesSourceSideFiles(source, target)) {
        avitools::ShowErrorMessage(owner, 102);
        return false;
    }
    return aviTools().checkTrimMovieFile(owner, source.c_str(), target.c_str()) != 0;
}

// std::exchange installs the new table and keeps the old one, so nested scopes restore correctly
// only when they end in reverse order of creation.
ScopedAviTools::ScopedAviTools(AviTools tools) : m_previous(std::exchange(current(), std::move(tools))) {}

ScopedAviTools::~ScopedAviTools()
{
    current() = std::move(m_previous);
}

} // namespace ql::exportui
