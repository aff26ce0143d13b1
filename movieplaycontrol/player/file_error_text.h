#pragma once
// The reason a file could not be written or made, as the player's and the viewer's boxes say it.
#include <string>

#include "movieplaycontrol/model/export.h"
#include "platform/base/hresult.h"

namespace ql {

// One line for the box: read-only or another user's folder, full disk, missing folder, else the code.
QLMPC_API std::string fileErrorText(HRESULT failure);

} // namespace ql
