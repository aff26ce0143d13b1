#pragma once
// Whether an entry of a shared folder (the temp folder) is this user's own: a record that another
// user could have written must not steer what we remove.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/export.h"

namespace ql {

// True when path itself (a symbolic link not followed) is a regular file whose owner is this
// process's effective user.
QLP_API bool isOwnRegularFile(const std::string& path);

// The owner folder gives the files this process makes there: the effective user on local file
// systems, but the one user a share maps every file to (CIFS "uid=", sshfs without idmap, root
// squash). Found by making and removing a small hidden file; nullopt (errno set) when none can be
// made.
QLP_API std::optional<uint32_t> ownerOfNewFiles(const std::string& folder);

} // namespace ql
