#include "movieplaycontrol/model/temp_mv.h"

#include <cerrno>
#include <utility>
#include <vector>

namespace ql::model {

namespace {

// Without following a link: the name itself, which is what deleteFile removes.
std::optional<FileIdentity> entryIdentity(const std::string& path)
{
    const std::optional<EntryInfo> entry = entryInfo(path);
    if (!entry || !entry->regularFile)
        return std::nullopt;
    return entry->identity;
}

// Removes path when it still is the regular file identity.
bool removeIfSame(const std::string& path, const FileIdentity& identity)
{
    return entryIdentity(path) == identity && SUCCEEDED(deleteFile(path));
}

// Far more names than any number of live movies; ends the search in a folder we cannot write.
constexpr int kMaxNumber = 100000;
// A claim lasts as long as writing one small header; a sweep waits that long at most.
constexpr int kFolderWaitMs = 1000;

std::string withSlash(const std::string& folder)
{
    return folder.back() == '/' ? folder : folder + "/";
}

// The folder itself, also when its path is a symbolic link (the lock does not follow the last
// component, which "." never is).
std::string folderEntry(const std::string& folder)
{
    return withSlash(folder) + ".";
}

// "temp" + decimal digits + ".mv", exactly as claim() spells it.
bool isTemporaryName(const std::string& name)
{
    const std::string prefix = "temp";
    const std::string suffix = ".mv";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

} // namespace

TemporaryMvFile::TemporaryMvFile(TemporaryMvFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_identity(std::exchange(other.m_identity, std::nullopt)),
      m_file(std::move(other.m_file)), m_folderClaim(std::move(other.m_folderClaim))
{
}

TemporaryMvFile& TemporaryMvFile::operator=(TemporaryMvFile&& other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
        m_identity = std::exchange(other.m_identity, std::nullopt);
        m_file = std::move(other.m_file);
        m_folderClaim = std::move(other.m_folderClaim);
    }
    return *this;
}

bool TemporaryMvFile::claim(const std::string& folder)
{
    remove();
    if (folder.empty())
        return false;
    // The writer replaces the file, which is unheld until written(): no sweep may run meanwhile.
    // A folder that cannot be locked is still used; only a sweep's safety is lost then.
    m_folderClaim.lock(folderEntry(folder), FileLock::Kind::shared, kFolderWaitMs);
    const std::string prefix = withSlash(folder) + "temp";
    for (int n = 0; n < kMaxNumber; ++n) {
        const std::string path = prefix + std::to_string(n) + ".mv";
        if (!m_file.createHeld(path)) {
            if (errno == EEXIST)
                continue;
            break;
        }
        m_path = path;
        m_identity = m_file.identity();
        return true;
    }
    m_folderClaim.unlock();
    return false;
}

void TemporaryMvFile::written()
{
    if (!m_path.empty())
        m_identity = m_file.tryLock(m_path, FileLock::Kind::shared) ? m_file.identity() : entryIdentity(m_path);
    m_folderClaim.unlock();
}

void TemporaryMvFile::remove()
{
    if (!m_path.empty() && m_identity)
        removeIfSame(m_path, *m_identity);
    m_path.clear();
    m_identity.reset();
    m_file.unlock();
    m_folderClaim.unlock();
}

int removeAbandonedTemporaryMvFiles(const std::string& folder)
{
    FileLock sweep;
    if (folder.empty() || !sweep.lock(folderEntry(folder), FileLock::Kind::exclusive, kFolderWaitMs))
        return 0;
    std::vector<std::string> names;
    if (FAILED(listFolderFiles(folder, names)))
        return 0;
    int removed = 0;
    for (const std::string& name : names) {
        const std::string path = withSlash(folder) + name;
        FileLock probe;
        // Held: its program still runs. Another user's file cannot be opened, or removed.
        if (!isTemporaryName(name) || !probe.tryLock(path, FileLock::Kind::exclusive))
            continue;
        const std::optional<FileIdentity> identity = probe.identity();
        removed += identity && removeIfSame(path, *identity);
    }
    return removed;
}

} // namespace ql::model
