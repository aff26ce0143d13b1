#pragma once
// Whether an entry of a shared folder (the temp folder) is this user's own: a record that another
// user could have written must not steer what we remove.
#include <string>

#include "platform/base/export.h"

namespace ql {

// True when path itself (a symbolic link not followed) is a regular file whose owner is this
// process's effective user.
QLP_API bool isOwnRegularFile(const std::string& path);

} // namespace ql
