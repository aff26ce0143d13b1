#pragma once
// The comment file of a saved play range. The tools' trim copies every side file but the comments
// ("a trimmed copy gets no comment file from these tools"), so the save dialogs write it: the
// source's comments inside first..last moved to start at 0, the play range 0..last-first, and the
// deinterlace flag, taken from the open movie (what the user sees, saved or not).
#include <cstdint>
#include <string>

#include "movieplaycontrol/model/interfaces.h"

namespace ql::exportui {

// True when the target's comment file was written; false, with nothing written, when it would
// reach a file of the source (a symbolic link to its comments).
bool writeTrimmedComments(_qlMovie* source, const std::string& target, int32_t first, int32_t last);

} // namespace ql::exportui
