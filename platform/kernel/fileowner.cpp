#include "platform/kernel/fileowner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ql {

bool isOwnRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace ql
