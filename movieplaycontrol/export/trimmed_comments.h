#pragma once
// The comment file of a saved play range. The tools' trim copies every side file but the comments
// ("a trimmed copy gets no comment file from these tools"), so the save dialogs write it: the
// source's comments inside first..last moved to start at 0, the play range 0..last-first, and the
// deinterlace flag, taken from the open movie (what the user sees, saved or not).
#include <cstdint>
#include <string>

#include "movieplaycontrol/model/interfaces.h"
#include "platform/base/hresult.h"

namespace ql::exportui {

// Whether the comment file of a copy at target may be written: E_ACCESSDENIED when the save would
// change a file of the source's set (the copy's comment name is this user's symbolic link to one);
// asked before the copy is made, so that a refusal leaves both folders as they were.
HRESULT checkTrimmedComments(_qlMovie* source, const std::string& target);
// Writes the target's comment file: S_OK, or the refusal of checkTrimmedComments or the failure
// of the save, with nothing written.
HRESULT writeTrimmedComments(_qlMovie* source, const std::string& target, int32_t first, int32_t last);

} // namespace ql::exportui
