#pragma once
// The folder picker of the export dialogs, on the forms library's file-dialog service (Qt's own
// dialog, with its new-folder button; a scripted service in tests).
#include <cstdint>
#include <string>

#include "movieplaycontrol/model/export.h"

class QWidget;

namespace ql::exportui {

// The prompt both export dialogs give the picker, and the option flags they pass (a picker with a
// new-folder button, which Qt's own dialog always has).
inline constexpr const char* kFolderBrowserTitle = "出力先のフォルダを指定してください。";
inline constexpr int32_t kFolderBrowserNewStyle = 64;

// Shows the picker owned by `owner` with `initialFolder` selected ("/d/" and "/d" select /d, ""
// selects "/"). Answers the chosen folder ending in '/', or "" when the user cancelled.
QLMPC_API std::string ShowFolderBrowser(QWidget* owner, const std::string& title, const std::string& initialFolder,
                                        int32_t flags);

} // namespace ql::exportui
