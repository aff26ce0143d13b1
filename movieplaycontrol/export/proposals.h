#pragma once
// The targets the save dialogs propose for a source movie, and the guard that keeps an output from
// taking over the source's side files. Proposals only test names for existence; nothing is made.
#include <string>

#include "movieplaycontrol/model/export.h"

namespace ql::exportui {

// "<folder>/<base> 編集済<n>.<ext>" with the smallest n from 1 whose name is free, for ".avi",
// ".qlvideo", ".mv" and ".cm8" sources (extension matched ignoring case, written in lower case);
// "<folder>/<base>.qlvideo" for any other kind.
QLMPC_API std::string proposeTargetFile(const std::string& source);

// "<parent> 編集済<n>/<file name>": the smallest n whose folder name is free; the parent keeps its
// own case ("/d/Movies/run.avi" -> "/d/Movies 編集済1/run.avi", "/run.avi" -> "/ 編集済1/run.avi").
QLMPC_API std::string proposeTargetFolder(const std::string& source);

// The folder the folder dialog shows for a target: its parent, without a trailing '/' (but "/").
QLMPC_API std::string shownFolderOf(const std::string& target);

// True when the output would share the source's side files: it lies in the source's folder (the
// same folder by identity, however it is spelled) and has the source's base name (ignoring case,
// as side files are found). Such an output is refused before anything is written.
QLMPC_API bool sharesSourceSideFiles(const std::string& source, const std::string& output);

} // namespace ql::exportui
