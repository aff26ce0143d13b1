// What is at a path: identity, kind, size, and names found ignoring case.
#include "platform/kernel/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "platform/kernel/files_internal.h"
#include "platform/kernel/paths.h"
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

// Files looked up by identity and, where a mount may number each spelling of a name apart, by
// their names as their folders list them.
class SpellingKeys {
public:
    // Adds the file or folder at path; nothing when the path reaches none.
    void add(const std::string& path)
    {
        struct stat entry{};
        struct stat st{};
        if (::lstat(path.c_str(), &entry) != 0 || ::stat(path.c_str(), &st) != 0)
            return;
        if (!m_ids.emplace(st.st_dev, st.st_ino).second)
            return;
        if (auto resolved = resolve(path, entry))
            m_byFolded.emplace(asciiLowercased(*resolved), std::move(*resolved));
    }

    bool empty() const { return m_ids.empty(); }

    enum class Reach { yes, no, unknown };

    // Whether path reaches a file added; unknown only where a FUSE mount's listing cannot tell.
    Reach reaches(const std::string& path)
    {
        struct stat entry{};
        struct stat st{};
        if (::lstat(path.c_str(), &entry) != 0 || ::stat(path.c_str(), &st) != 0)
            return Reach::no;
        if (m_ids.count({st.st_dev, st.st_ino}) != 0)
            return Reach::yes;
        // A FUSE mount of a file system or share that ignores case may give each spelling of one
        // name its own inode number: the names as their folders list them decide. Two real folders
        // "DCIM" and "dcim" on a file system that keeps case are both listed, so they stay two.
        const auto resolved = resolve(path, entry);
        if (!resolved)
            return Reach::no;
        bool unknown = false;
        const auto [first, last] = m_byFolded.equal_range(asciiLowercased(*resolved));
        for (auto it = first; it != last; ++it) {
            if (it->second == *resolved)
                return Reach::yes;
            switch (sameListedPath(it->second, *resolved)) {
            case Reach::yes:
                return Reach::yes;
            case Reach::no:
                break;
            case Reach::unknown:
                unknown = true;
                break;
            }
        }
        // Elsewhere one inode number is one file: other numbers are other files.
        return unknown && fileio::onFuse(*resolved) ? Reach::unknown : Reach::no;
    }

private:
    // Resolved without a realpath per file: the folder is resolved once, a final name only when
    // it is a link (or "." / "..").
    std::optional<std::string> resolve(const std::string& path, const struct stat& entry)
    {
        const std::string_view name = fileNamePart(path);
        if (S_ISLNK(entry.st_mode) || name.empty() || name == "." || name == "..")
            return resolvedPath(path);
        std::string folder(parentFolder(path));
        if (folder.empty())
            folder = ".";
        auto at = m_resolvedFolders.find(folder);
        if (at == m_resolvedFolders.end()) {
            auto resolved = resolvedPath(folder);
            if (!resolved)
                return std::nullopt;
            at = m_resolvedFolders.emplace(folder, std::move(*resolved)).first;
        }
        return at->second == "/" ? "/" + std::string(name) : at->second + "/" + std::string(name);
    }

    // The entry of folder that name reaches, as the folder lists it: name itself when listed so,
    // else the one entry equal to it ignoring ASCII case. nullopt when the listing cannot tell.
    std::optional<std::string> listedSpelling(const std::string& folder, std::string_view name)
    {
        auto at = m_listings.find(folder);
        if (at == m_listings.end()) {
            FolderIndex index;
            if (FAILED(index.load(folder)))
                return std::nullopt;
            at = m_listings.emplace(folder, std::move(index)).first;
        }
        std::optional<std::string> entry = listedEntry(at->second, folder, name);
        if (entry && entry->empty())
            return std::nullopt;
        return entry;
    }

    // Two resolved paths that differ only in the case of some names reach one entry when each
    // such name is, in the folder before it, the same listed entry; unknown when a folder cannot
    // be listed or its listing does not show which entry a name reaches.
    Reach sameListedPath(const std::string& a, const std::string& b)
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
                if (!listedA || !listedB)
                    return Reach::unknown;
                if (*listedA != *listedB)
                    return Reach::no;
                entry = *listedA;
            }
            folder += "/" + entry;
            at = end + 1;
        }
        return Reach::yes;
    }

    std::set<std::pair<uint64_t, uint64_t>> m_ids;
    // Resolved paths by their text folded to lower case: only spellings alike but for case can
    // name one file under another inode.
    std::unordered_multimap<std::string, std::string> m_byFolded;
    std::unordered_map<std::string, std::string> m_resolvedFolders;
    std::unordered_map<std::string, FolderIndex> m_listings;
};

SpellingKeys::Reach reachOf(const std::string& a, const std::string& b)
{
    // Most questions are about a target that does not exist yet: one look answers them.
    if (!fileIdentity(b))
        return SpellingKeys::Reach::no;
    SpellingKeys keys;
    keys.add(a);
    return keys.reaches(b);
}

} // namespace

struct FileKeys::State : SpellingKeys {};

FileKeys::FileKeys() : m(std::make_unique<State>()) {}
FileKeys::~FileKeys() = default;
FileKeys::FileKeys(FileKeys&&) noexcept = default;
FileKeys& FileKeys::operator=(FileKeys&&) noexcept = default;

bool FileKeys::empty() const
{
    return m->empty();
}

void FileKeys::add(const std::string& path)
{
    m->add(path);
}

bool FileKeys::holds(const std::string& path) const
{
    return m->reaches(path) != SpellingKeys::Reach::no;
}

bool isSameFile(const std::string& a, const std::string& b)
{
    return reachOf(a, b) != SpellingKeys::Reach::no;
}

bool isSameFolder(const std::string& a, const std::string& b)
{
    return reachOf(a, b) == SpellingKeys::Reach::yes;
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


std::optional<std::string> listedEntry(const FolderIndex& listing, const std::string& folder, std::string_view name)
{
    if (listing.find(name))
        return std::string(name);
    const std::vector<std::string_view> alike = listing.namesIgnoringCase(name, true);
    if (alike.empty() || !entryInfo(folderPrefix(folder) + std::string(name)))
        return std::string();
    if (alike.size() != 1)
        return std::nullopt;
    return std::string(alike.front());
}

FolderEntries::FolderEntries(std::string folder, const FolderIndex* listing)
    : m_folder(folder.empty() ? std::string(".") : std::move(folder)), m_listing(listing)
{
}

FolderEntries::FolderEntries(FolderEntries&&) noexcept = default;
FolderEntries& FolderEntries::operator=(FolderEntries&&) noexcept = default;
FolderEntries::~FolderEntries() = default;

std::optional<std::string> FolderEntries::nameOf(const std::string& path) const
{
    const std::string_view name = fileNamePart(path);
    if (!validEntryName(name))
        return std::nullopt;
    const std::string folder = nativeFolderOf(path);
    if (folder != m_folder) {
        // A folder has one entry: any path that reaches it is this folder.
        auto at = m_sameFolder.find(folder);
        if (at == m_sameFolder.end())
            at = m_sameFolder.emplace(folder, isSameFolder(m_folder, folder)).first;
        if (!at->second)
            return std::nullopt;
    }
    return std::string(name);
}

void FolderEntries::add(std::string_view name)
{
    if (m_names.emplace(name).second)
        m_byFolded.emplace(asciiLowercased(std::string(name)), std::string(name));
}

void FolderEntries::addPath(const std::string& path)
{
    if (const std::optional<std::string> name = nameOf(path))
        add(*name);
}

const FolderIndex* FolderEntries::listing() const
{
    if (m_listing && m_listing->loaded())
        return m_listing;
    if (!m_own) {
        m_own = std::make_unique<FolderIndex>();
        m_own->load(m_folder);
    }
    return m_own->loaded() ? m_own.get() : nullptr;
}

std::optional<bool> FolderEntries::holds(std::string_view name) const
{
    if (m_names.contains(std::string(name)))
        return true;
    const auto [first, last] = m_byFolded.equal_range(asciiLowercased(std::string(name)));
    if (first == last)
        return false;
    const FolderIndex* index = listing();
    if (!index)
        return std::nullopt;
    const std::optional<std::string> entry = listedEntry(*index, m_folder, name);
    if (!entry)
        return std::nullopt;
    if (entry->empty())
        return false;
    bool unknown = false;
    for (auto it = first; it != last; ++it) {
        const std::optional<std::string> other = listedEntry(*index, m_folder, it->second);
        if (other == entry)
            return true;
        unknown = unknown || !other;
    }
    return unknown ? std::nullopt : std::optional<bool>(false);
}

std::optional<bool> FolderEntries::holdsPath(const std::string& path) const
{
    const std::optional<std::string> name = nameOf(path);
    return name ? holds(*name) : std::optional<bool>(false);
}

} // namespace ql
