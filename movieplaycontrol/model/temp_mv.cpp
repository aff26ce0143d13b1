#include "movieplaycontrol/model/temp_mv.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/kernel/fileowner.h"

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
bool removeIfSame(const std::string& path, const std::optional<FileIdentity>& identity)
{
    return identity && entryIdentity(path) == identity && SUCCEEDED(deleteFile(path));
}

// Far more names than any number of live movies; ends the search in a folder we cannot write.
constexpr int kMaxNumber = 100000;
constexpr std::string_view kRecordSuffix = ".owner";
// A record being replaced after the header write gave the file a new inode; another user may have
// planted the name, so the next ones are ".owner-new1", ".owner-new2", ...
constexpr std::string_view kNewRecordSuffix = ".owner-new";
constexpr int kMaxNewRecords = 100;

std::string withSlash(const std::string& folder)
{
    return folder.back() == '/' ? folder : folder + "/";
}

// "temp" + decimal digits + ".mv", exactly as claim() spells it.
bool isTemporaryName(std::string_view name)
{
    constexpr std::string_view prefix = "temp";
    constexpr std::string_view suffix = ".mv";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// The temporary file's name a record name stands for; empty when it is no record name.
std::string recordedName(std::string_view recordName)
{
    if (recordName.empty() || recordName[0] != '.')
        return {};
    size_t end = recordName.size();
    while (end > 0 && recordName[end - 1] >= '0' && recordName[end - 1] <= '9')
        --end;
    const std::string_view stem = recordName.substr(0, end);
    for (std::string_view suffix : {kRecordSuffix, kNewRecordSuffix}) {
        if (suffix == kRecordSuffix && end != recordName.size())
            continue;
        if (stem.size() > 1 + suffix.size() && stem.ends_with(suffix)) {
            const std::string_view name = stem.substr(1, stem.size() - 1 - suffix.size());
            return isTemporaryName(name) ? std::string(name) : std::string();
        }
    }
    return {};
}

} // namespace

TemporaryMvFile::TemporaryMvFile(TemporaryMvFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_recordPath(std::exchange(other.m_recordPath, {})),
      m_record(std::move(other.m_record)), m_written(std::exchange(other.m_written, std::nullopt))
{
}

TemporaryMvFile& TemporaryMvFile::operator=(TemporaryMvFile&& other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
        m_recordPath = std::exchange(other.m_recordPath, {});
        m_record = std::move(other.m_record);
        m_written = std::exchange(other.m_written, std::nullopt);
    }
    return *this;
}

bool TemporaryMvFile::claim(const std::string& folder)
{
    remove();
    if (folder.empty())
        return false;
    for (int n = 0; n < kMaxNumber; ++n) {
        const std::string name = "temp" + std::to_string(n) + ".mv";
        const std::string path = withSlash(folder) + name;
        const std::string recordPath = withSlash(folder) + "." + name + std::string(kRecordSuffix);
        // The record first: a program killed at any point leaves only what a record links.
        if (!m_record.createHeld(recordPath)) {
            // Taken, or left by a killed program for the next start to clear.
            if (errno == EEXIST)
                continue;
            break;
        }
        const bool named = SUCCEEDED(linkFile(recordPath, path));
        const int error = errno;
        if (named) {
            m_path = path;
            m_recordPath = recordPath;
            return true;
        }
        removeIfSame(recordPath, m_record.identity());
        m_record.unlock();
        if (error != EEXIST)
            break;
    }
    return false;
}

void TemporaryMvFile::written()
{
    // The header write replaced the file: the record must link, and the lock hold, the new one.
    FileLock held;
    if (m_path.empty() || !held.tryLock(m_path, FileLock::Kind::shared) || held.identity() == m_record.identity())
        return;
    m_written = held.identity();
    const std::string base =
        m_recordPath.substr(0, m_recordPath.size() - kRecordSuffix.size()) + std::string(kNewRecordSuffix);
    for (int n = 0; n < kMaxNewRecords; ++n) {
        const std::string next = n == 0 ? base : base + std::to_string(n);
        if (FAILED(linkFile(m_path, next))) {
            if (errno == EEXIST)
                continue; // planted, or left by a killed program of ours for the next start
            return;
        }
        if (entryIdentity(next) != held.identity() || FAILED(renameFile(next, m_recordPath, true))) {
            removeIfSame(next, entryIdentity(next));
            return;
        }
        m_record = std::move(held);
        return;
    }
}

void TemporaryMvFile::remove()
{
    if (!m_path.empty()) {
        const std::optional<FileIdentity> identity = m_record.identity();
        // What the header write made, also when its record could not be renewed.
        if (!removeIfSame(m_path, identity) && m_written)
            removeIfSame(m_path, m_written);
        removeIfSame(m_recordPath, identity);
    }
    m_written.reset();
    m_path.clear();
    m_recordPath.clear();
    m_record.unlock();
}

int removeAbandonedTemporaryMvFiles(const std::string& folder)
{
    std::vector<std::string> names;
    if (folder.empty() || FAILED(listFolderFiles(folder, names)))
        return 0;
    int removed = 0;
    for (const std::string& recordName : names) {
        const std::string name = recordedName(recordName);
        const std::string recordPath = withSlash(folder) + recordName;
        FileLock probe;
        // Another user's record never steers us; a held one belongs to a program that still runs.
        if (name.empty() || !isOwnRegularFile(recordPath) || !probe.tryLock(recordPath, FileLock::Kind::exclusive))
            continue;
        removed += removeIfSame(withSlash(folder) + name, probe.identity());
        removeIfSame(recordPath, probe.identity());
    }
    return removed;
}

} // namespace ql::model
