#include "platform/kernel/fileowner.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/kernel/files.h"

namespace ql {

bool isOwnRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<uint32_t> ownerOfNewFiles(const std::string& folder)
{
    TempFile probe;
    struct stat st {};
    if (FAILED(TempFile::create(folder, ".qlowner-", probe)) || ::fstat(probe.fd(), &st) != 0)
        return std::nullopt;
    // The descriptor goes first: some servers refuse to remove an open file.
    probe.discard();
    return uint32_t(st.st_uid);
}

} // namespace ql
