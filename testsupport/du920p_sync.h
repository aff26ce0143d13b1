#pragma once
// "DU920P_SYNC" fixtures: the 16-byte frame range, then 16-bit samples of the video frame line
// (bit 2) and the exposure line (bit 0), made from the video counts at which the exposure line
// changes.
#include <cstdint>
#include <span>
#include <string>

namespace qltest {

// The file starts with an idle sample; before each exposure change the frame line changes until
// the video count reaches the given value (counts never decrease). framesAfter more frame-line
// changes follow the last exposure change.
std::string du920pSyncFile(int64_t firstFrame, int64_t lastFrame, std::span<const uint32_t> exposureChangesAt,
                           uint32_t framesAfter = 0);

// Rewrites the frame range of an existing sync file in place.
bool rewriteDu920pSyncRange(const std::string& path, int64_t firstFrame, int64_t lastFrame);

} // namespace qltest
