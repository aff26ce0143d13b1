#pragma once
// Results of the FFmpeg filters that the graph layer does not define itself.
#include "platform/media/mediatype.h"

// The file is damaged or not of the format its reader expects.
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);
