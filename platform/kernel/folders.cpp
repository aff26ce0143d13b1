/*
 * Works out the user's home, XDG config, data and cache folders and the temp folder from the
 * environment, with fixed fallbacks. Every lookup goes through absoluteFromEnvironment, which
 * drops unset, empty or relative values and trims trailing slashes. The XDG folders fall back to a
 * path joined below homeFolder, which itself falls back to the password database and then to "/".
 */
#include "platform/kernel/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/kernel/paths.h"

namespace ql {

namespace {

std::string withoutTrailingSlash(std::string path)
{
    // Stops at one byte so the root stays the root: "/home/u//" becomes "/home/u", and "//"
    // becomes "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The variable's value when it is a usable absolute path.
std::string absoluteFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return withoutTrailingSlash(value);
}

std::string xdgFolder(const char* variable, const char* belowHome)
{
    std::string folder = absoluteFromEnvironment(variable);
    return folder.empty() ? joinPath(homeFolder(), belowHome) : folder;
}

} // namespace

std::string homeFolder()
{
    std::string home = absoluteFromEnvironment("HOME");
    if (!home.empty())
        return home;
    // sysconf answers -1 when the system sets no fixed limit, so 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return withoutTrailingSlash(found->pw_dir);
    return "/";
}

std::string configHomeFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string dataHomeFolder()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string cacheHomeFolder()
{
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

std::string tempFolder()
{
    std::string folder = absoluteFromEnvironment("TMPDIR");
    return folder.empty() ? std::string("/tmp") : folder;
}

} // namespace ql
