#include "movieplaycontrol/model/temp_mv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

#include "platform/base/guid.h"
#include "platform/kernel/fileowner.h"
#include "platform/kernel/process.h"

namespace ql::model {

namespace {

// Far more names than any number of live movies; ends the search in a folder we cannot write.
constexpr int kMaxNumber = 100000;
constexpr std::string_view kRecordSuffix = ".owner";
constexpr std::string_view kRecordMagic = "qltempmv 1";
constexpr uint64_t kMaxRecordBytes = 4096;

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
    if (recordName.size() <= 1 + kRecordSuffix.size() || recordName[0] != '.' || !recordName.ends_with(kRecordSuffix))
        return {};
    const std::string_view name = recordName.substr(1, recordName.size() - 1 - kRecordSuffix.size());
    return isTemporaryName(name) ? std::string(name) : std::string();
}

// How the regular file path (itself, a link not followed) looks: its size and times. Whoever
// replaces or rewrites it changes them, and nobody can set a status change time, also on a share
// whose inode numbers change with every mount. Empty when path is no regular file.
std::string lookOf(const std::string& path)
{
    const std::optional<EntryInfo> entry = entryInfo(path);
    if (!entry || !entry->regularFile)
        return {};
    return std::to_string(entry->size) + " " + std::to_string(entry->modifiedNs) + " " +
           std::to_string(entry->changedNs);
}

// The process that made the record, as another process (on this machine or another PC sharing the
// temp folder) can tell whether it still runs. Host names and boot ids hold no blanks.
std::string markText(const ProcessMark& mark)
{
    return mark.host + " " + mark.boot + " " + std::to_string(mark.pid) + " " + std::to_string(mark.start);
}

std::optional<ProcessMark> parseMark(std::string_view text)
{
    ProcessMark mark;
    std::string_view fields[4];
    for (std::string_view& field : fields) {
        const size_t end = std::min(text.find(' '), text.size());
        field = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    const auto number = [](std::string_view from, auto& value) {
        const auto [end, ec] = std::from_chars(from.data(), from.data() + from.size(), value);
        return ec == std::errc() && end == from.data() + from.size();
    };
    if (fields[0].empty() || !text.empty() || !number(fields[2], mark.pid) || !number(fields[3], mark.start))
        return std::nullopt;
    mark.host = fields[0];
    mark.boot = fields[1];
    return mark;
}

std::string recordText(const std::string& token, const std::string& look)
{
    return std::string(kRecordMagic) + "\ntoken " + token + "\nowner " + markText(currentProcessMark()) + "\nfile " +
           look + "\nend\n";
}

struct Record {
    std::string token;
    ProcessMark owner;
    std::string look; // empty when the temporary file was not made yet
};

// A record as recordText writes it; nullopt for anything else.
std::optional<Record> readRecord(const std::string& path)
{
    std::string text;
    if (FAILED(readWholeFile(path, kMaxRecordBytes, text)))
        return std::nullopt;
    std::string_view rest = text;
    auto line = [&rest](std::string_view key) -> std::optional<std::string_view> {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos || !rest.starts_with(key))
            return std::nullopt;
        const std::string_view value = rest.substr(key.size(), end - key.size());
        rest.remove_prefix(end + 1);
        return value;
    };
    const auto magic = line(kRecordMagic);
    const auto token = magic && magic->empty() ? line("token ") : std::nullopt;
    const auto owner = token ? line("owner ") : std::nullopt;
    const auto mark = owner ? parseMark(*owner) : std::nullopt;
    const auto look = mark ? line("file ") : std::nullopt;
    if (!look || rest != "end\n")
        return std::nullopt;
    return Record{std::string(*token), *mark, std::string(*look)};
}

// Removes the record at path when it still holds token; its lock must be let go first (a share may
// refuse to remove an open file).
void removeRecord(const std::string& path, const std::string& token)
{
    const std::optional<Record> record = readRecord(path);
    if (record && record->token == token)
        deleteFile(path);
}

// Removes path when it still looks as look.
bool removeIfLooks(const std::string& path, const std::string& look)
{
    return !look.empty() && lookOf(path) == look && SUCCEEDED(deleteFile(path));
}

} // namespace

TemporaryMvFile::TemporaryMvFile(TemporaryMvFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_recordPath(std::exchange(other.m_recordPath, {})),
      m_token(std::exchange(other.m_token, {})), m_record(std::move(other.m_record)),
      m_look(std::exchange(other.m_look, {}))
{
}

TemporaryMvFile& TemporaryMvFile::operator=(TemporaryMvFile&& other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
        m_recordPath = std::exchange(other.m_recordPath, {});
        m_token = std::exchange(other.m_token, {});
        m_record = std::move(other.m_record);
        m_look = std::exchange(other.m_look, {});
    }
    return *this;
}

bool TemporaryMvFile::writeRecord()
{
    // Through a second open of the held record, checked to be that file. The new text is written
    // over the old before the rest is cut, so a kill leaves a whole record.
    const std::string text = recordText(m_token, m_look);
    File record;
    return SUCCEEDED(record.open(m_recordPath, File::readWrite)) && record.identity() == m_record.identity() &&
           SUCCEEDED(record.writeAt(text.data(), text.size(), 0)) && SUCCEEDED(record.truncate(text.size())) &&
           SUCCEEDED(record.close());
}

void TemporaryMvFile::dropRecord()
{
    m_record.unlock();
    if (!m_recordPath.empty())
        removeRecord(m_recordPath, m_token);
    m_recordPath.clear();
    m_token.clear();
}

bool TemporaryMvFile::claim(const std::string& folder)
{
    remove();
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    for (int n = 0; n < kMaxNumber; ++n) {
        const std::string name = "temp" + std::to_string(n) + ".mv";
        const std::string path = withSlash(folder) + name;
        const std::string recordPath = withSlash(folder) + "." + name + std::string(kRecordSuffix);
        // The record first: a program killed at any point leaves only what a record describes.
        if (!m_record.createHeld(recordPath)) {
            // Taken, or left by a killed program for the next start to clear.
            if (errno == EEXIST)
                continue;
            break;
        }
        m_recordPath = recordPath;
        m_token = guidToPlainString(createGuid());
        m_look.clear();
        if (!writeRecord()) {
            const int error = errno;
            dropRecord();
            errno = error;
            break;
        }
        if (FAILED(createNewFile(path, 0600))) {
            const int error = errno;
            dropRecord();
            errno = error;
            if (error != EEXIST)
                break;
            continue;
        }
        m_path = path;
        m_look = lookOf(path);
        if (m_look.empty() || !writeRecord()) {
            const int error = errno;
            remove();
            errno = error;
            break;
        }
        return true;
    }
    return false;
}

void TemporaryMvFile::written()
{
    if (m_path.empty())
        return;
    const std::string look = lookOf(m_path);
    if (look.empty() || look == m_look)
        return;
    // Kept in memory also when the record cannot be rewritten: this object still removes it, a
    // kill then leaves it.
    m_look = look;
    writeRecord();
}

void TemporaryMvFile::remove()
{
    if (!m_path.empty())
        removeIfLooks(m_path, m_look);
    dropRecord();
    m_path.clear();
    m_look.clear();
}

int removeAbandonedTemporaryMvFiles(const std::string& folder)
{
    std::vector<std::string> names;
    if (folder.empty() || FAILED(listFolderFiles(folder, names)))
        return 0;
    std::optional<uint32_t> ours;
    int removed = 0;
    for (const std::string& recordName : names) {
        const std::string name = recordedName(recordName);
        if (name.empty())
            continue;
        // Only when there is something to look at: the probe makes a file in the folder.
        if (!ours && !(ours = ownerOfNewFiles(folder)))
            return removed;
        const std::string recordPath = withSlash(folder) + recordName;
        const std::optional<EntryInfo> entry = entryInfo(recordPath);
        FileLock probe;
        // Another user's record never steers us; a held one belongs to a program that still runs.
        if (!entry || !entry->regularFile || entry->owner != *ours || !probe.tryLock(recordPath, FileLock::Kind::exclusive))
            continue;
        const std::optional<Record> record = readRecord(recordPath);
        // A free lock proves nothing of another PC's viewer sharing this temp folder: locks on a
        // share bind one client's processes only.
        if (record && !processGone(record->owner))
            continue;
        if (!record) {
            // Killed before its first word (no temporary file was made yet): an empty record goes.
            const std::string empty = entry->size == 0 ? lookOf(recordPath) : std::string();
            probe.unlock();
            removeIfLooks(recordPath, empty);
            continue;
        }
        removed += removeIfLooks(withSlash(folder) + name, record->look);
        probe.unlock();
        removeRecord(recordPath, record->token);
    }
    return removed;
}

} // namespace ql::model
