#include "movies/side_file.h"

#include "platform/kernel/files.h"

std::optional<std::string> FindSideFile(const std::string& path)
{
    if (ql::fileExists(path))
        return path;
    // Only '/' separates folders on disk.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ql::findFileIgnoringCase(".", path);
    return ql::findFileIgnoringCase(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
}
