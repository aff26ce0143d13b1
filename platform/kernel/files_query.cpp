// What is at a path: identity, kind, size, and names found ignoring case.
#include "platform/kernel/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/kernel/files_internal.h"
#include "platform/text/ascii.h"

namespace ql {

using fileio::identityOf;

std::optional<FileIdentity> fileIdentity(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<EntryInfo> entryInfo(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return EntryInfo{identityOf(st), S_ISREG(st.st_mode), uint64_t(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                     uint32_t(st.st_uid)};
}

namespace {

std::optional<std::string> resolvedPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// The entry of folder that name reaches, as the folder lists it: name itself when listed so, else
// the one entry equal to it ignoring ASCII case. nullopt when the listing cannot tell.
std::optional<std::string> listedSpelling(const std::string& folder, std::string_view name)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> match;
    bool several = false;
    bool exact = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view listed(entry->d_name);
        if (listed == name) {
            exact = true;
            break;
        }
        if (ql::equalsIgnoringAsciiCase(listed, name)) {
            several = several || match.has_value();
            match = std::string(listed);
        }
    }
    ::closedir(dir);
    if (exact)
        return std::string(name);
    if (several)
        return std::nullopt;
    return match;
}

// Two resolved paths that differ only in the case of some names reach one entry when each such
// name is, in the folder before it, the same listed entry.
bool sameListedPath(const std::string& a, const std::string& b)
{
    std::string folder;
    size_t at = 1;
    while (at <= a.size()) {
        size_t end = a.find('/', at);
        if (end == std::string::npos)
            end = a.size();
        const std::string_view nameA = std::string_view(a).substr(at, end - at);
        const std::string_view nameB = std::string_view(b).substr(at, end - at);
        std::string entry(nameA);
        if (nameA != nameB) {
            const std::string here = folder.empty() ? "/" : folder;
            const auto listedA = listedSpelling(here, nameA);
            const auto listedB = listedSpelling(here, nameB);
            if (!listedA || !listedB || *listedA != *listedB)
                return false;
            entry = *listedA;
        }
        folder += "/" + entry;
        at = end + 1;
    }
    return true;
}

} // namespace

bool isSameFile(const std::string& a, const std::string& b)
{
    // Most questions are about a target that does not exist yet: one look answers them.
    const auto ia = fileIdentity(a);
    if (!ia)
        return false;
    const auto ib = fileIdentity(b);
    if (!ib)
        return false;
    if (*ia == *ib)
        return true;
    // A FUSE mount of a file system or share that ignores case may give each spelling of one name
    // its own inode number: the names as their folders list them decide. Two real folders "DCIM"
    // and "dcim" on a file system that keeps case are both listed, so they stay two.
    const auto ra = resolvedPath(a);
    const auto rb = resolvedPath(b);
    if (!ra || !rb || ra->size() != rb->size() || !ql::equalsIgnoringAsciiCase(*ra, *rb))
        return false;
    return sameListedPath(*ra, *rb);
}

bool fileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool folderExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> fileSize(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

namespace {

bool validEntryName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string folderPrefix(const std::string& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

bool isNonFolder(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace

std::optional<std::string> findFileIgnoringCase(const std::string& folder, std::string_view name)
{
    if (!validEntryName(name)) {
        errno = EINVAL;
        return std::nullopt;
    }
    const std::string prefix = folderPrefix(folder);
    std::string exact = prefix + std::string(name);
    if (isNonFolder(exact))
        return exact;

    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> best;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        if (!ql::equalsIgnoringAsciiCase(entryName, name))
            continue;
        if (best && entryName >= std::string_view(*best))
            continue;
        if (isNonFolder(prefix + std::string(entryName)))
            best = std::string(entryName);
    }
    ::closedir(dir);
    if (!best) {
        errno = ENOENT;
        return std::nullopt;
    }
    return prefix + *best;
}

std::optional<std::string> findFileIgnoringCase(const FolderIndex& listing, const std::string& folder,
                                                std::string_view name)
{
    if (!listing.loaded())
        return findFileIgnoringCase(folder, name);
    if (!validEntryName(name)) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (listing.mayHold(name)) {
        const std::string prefix = folderPrefix(folder);
        // The spelling asked for first, as a file system that ignores case answers it too.
        std::string exact = prefix + std::string(name);
        if (isNonFolder(exact))
            return exact;
        for (std::string_view listed : listing.filesIgnoringCase(name)) {
            std::string path = prefix + std::string(listed);
            if (isNonFolder(path))
                return path;
        }
    }
    errno = ENOENT;
    return std::nullopt;
}

} // namespace ql
