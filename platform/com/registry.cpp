/*
 * Keeps a class registry as text files, one "<CLSID>.class" file of key=value lines per class,
 * spread over an ordered list of folders. Writes and removals touch only the first folder, and
 * lookups search the folders in order, so an earlier folder shadows a later one. A process-wide
 * FolderCache keeps an immutable snapshot per folder. It reads a folder again when the stat stamp
 * of the folder or of any entry file changes, when the last read came too soon after a change, or
 * after this process wrote or removed an entry. Damaged files are reported to debug output and
 * skipped.
 */
#include "platform/com/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/base/diagnostics.h"
#include "platform/base/neverdestroyed.h"
#include "platform/kernel/files.h"
#include "platform/kernel/folders.h"
#include "platform/kernel/library.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace ql {

namespace {

namespace fs = std::filesystem;

// readFolder compares the last six characters of a name with this suffix.
constexpr const char* kSuffix = ".class";
// A registration is a dozen short lines; anything near this is not ours.
constexpr uint64_t kMaxEntryBytes = 64 * 1024;

// These keys fill ClassRecord fields and may appear once each. Any other key becomes an extra,
// kept in file order, and may repeat.
constexpr const char* kFixedKeys[] = {"CLSID", "Name", "ProgID", "VersionIndependentProgID",
                                      "CurVer", "Module", "Factory", "ThreadingModel"};

bool isFixedKey(std::string_view key)
{
    return std::find(std::begin(kFixedKeys), std::end(kFixedKeys), key) != std::end(kFixedKeys);
}

bool hasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// parseRecord demands that a file's name equal this, so remove() deletes exactly the file that
// find() read.
std::string fileNameFor(const CLSID& clsid)
{
    return guidToString(clsid) + kSuffix;
}

void reportDamaged(const std::string& path, std::string_view why)
{
    outputDebugString("class registry: skipped damaged entry " + path + ": " + std::string(why));
}

// The record in text, or an empty optional with the reason in *why.
std::optional<ClassRecord> parseRecord(std::string_view text, const std::string& path, std::string* why)
{
    // The UTF-8 check runs over the whole text before any line is looked at.
    if (!isValidUtf8(text)) {
        *why = "not UTF-8 text";
        return std::nullopt;
    }
    ClassRecord r;
    std::set<std::string, std::less<>> seen;
    bool haveClsid = false;
    // Lines are split on LF, and one trailing CR is dropped, so CRLF files parse the same. Blank
    // lines and lines starting with '#' are skipped.
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        size_t eq = line.find('=');
        // eq == 0 rejects an empty key such as "=x", while "Name=" is accepted with an empty
        // value.
        if (eq == std::string_view::npos || eq == 0) {
            *why = "line without key=value";
            return std::nullopt;
        }
        std::string_view key = line.substr(0, eq);
        std::string value(line.substr(eq + 1));
        if (!isFixedKey(key)) {
            r.extras.emplace_back(std::string(key), std::move(value));
            continue;
        }
        // A repeated fixed key rejects the whole file rather than letting one value win.
        if (!seen.emplace(key).second) {
            *why = "key " + std::string(key) + " given twice";
            return std::nullopt;
        }
        if (key == "CLSID") {
            auto g = guidFromString(value);
            if (!g) {
                *why = "bad CLSID";
                return std::nullopt;
            }
            r.clsid = *g;
            haveClsid = true;
        } else if (key == "Name") {
            r.name = std::move(value);
        } else if (key == "ProgID") {
            r.progId = std::move(value);
        } else if (key == "VersionIndependentProgID") {
            r.versionIndependentProgId = std::move(value);
        } else if (key == "CurVer") {
            r.curVer = std::move(value);
        } else if (key == "Module") {
            r.modulePath = std::move(value);
        } else if (key == "Factory") {
            r.factorySymbol = std::move(value);
        } else {
            // ThreadingModel is the only fixed key left once the others have been tested.
            r.threadingModel = std::move(value);
        }
    }
    // A CLSID of GUID_NULL counts as missing.
    if (!haveClsid || sameGuid(r.clsid, GUID_NULL)) {
        *why = "no CLSID";
        return std::nullopt;
    }
    if (fs::path(path).filename().string() != fileNameFor(r.clsid)) {
        *why = "CLSID does not match the file name";
        return std::nullopt;
    }
    // The module path must start with '/'. Otherwise it would depend on the loader's working
    // directory.
    if (r.modulePath.empty() || r.modulePath.front() != '/') {
        *why = "module path is not absolute";
        return std::nullopt;
    }
    // A file without a Factory line gets the default symbol.
    if (r.factorySymbol.empty())
        r.factorySymbol = kDefaultFactorySymbol;
    r.file = path;
    return r;
}

// nullopt when the file is missing (silently) or damaged (reported).
std::optional<ClassRecord> readRecord(const std::string& path)
{
    std::string text;
    HRESULT hr = readWholeFile(path, kMaxEntryBytes, text);
    if (FAILED(hr)) {
        // A file that is missing stays silent, because it can vanish between the folder listing
        // and this read. Other read errors are reported.
        if (hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && hr != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            reportDamaged(path, "cannot be read");
        return std::nullopt;
    }
    std::string why;
    auto r = parseRecord(text, path, &why);
    if (!r)
        reportDamaged(path, why);
    return r;
}

// Writes only lines that parseRecord reads back to the same record. Empty optional fields are left
// out, and CurVer falls back to the ProgID.
std::string formatRecord(const ClassRecord& r)
{
    std::string out = "# Class registration, written when the module registered itself.\n";
    auto line = [&out](std::string_view key, std::string_view value) {
        out.append(key).append("=").append(value).append("\n");
    };
    line("CLSID", guidToString(r.clsid));
    if (!r.name.empty())
        line("Name", r.name);
    if (!r.progId.empty())
        line("ProgID", r.progId);
    if (!r.versionIndependentProgId.empty()) {
        line("VersionIndependentProgID", r.versionIndependentProgId);
        line("CurVer", r.curVer.empty() ? r.progId : r.curVer);
    }
    line("Module", r.modulePath);
    line("Factory", r.factorySymbol.empty() ? kDefaultFactorySymbol : r.factorySymbol);
    if (!r.threadingModel.empty())
        line("ThreadingModel", r.threadingModel);
    for (const auto& [key, value] : r.extras)
        line(key, value);
    return out;
}

// Refuses any record whose file would not parse back. An extra key starting with '#' would read as
// a comment, one with '=' would split elsewhere, and a fixed key would be taken as a field.
bool validRecord(const ClassRecord& r)
{
    if (sameGuid(r.clsid, GUID_NULL) || r.modulePath.empty() || r.modulePath.front() != '/')
        return false;
    if (r.progId.size() > kMaxProgIdLength || r.versionIndependentProgId.size() > kMaxProgIdLength)
        return false;
    for (const std::string* s : {&r.name, &r.progId, &r.versionIndependentProgId, &r.curVer,
                                 &r.modulePath, &r.factorySymbol, &r.threadingModel}) {
        // A CR or LF inside any field would start a new line in the file.
        if (hasLineBreak(*s))
            return false;
    }
    for (const auto& [key, value] : r.extras) {
        if (key.empty() || key.front() == '#' || key.find('=') != std::string::npos ||
            hasLineBreak(key) || hasLineBreak(value) || isFixedKey(key))
            return false;
    }
    return true;
}

// What a file or folder looked like when it was read: any write, replacement or removal changes
// one of these.
struct Stamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedNs = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Gives nullopt when stat fails. Two nullopt stamps compare equal, so a file that stays missing
// does not force a new read.
std::optional<Stamp> stampOf(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Modification time in nanoseconds: 3 s and 5 ns give 3'000'000'005.
    return Stamp{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                 int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Uses the realtime clock because file modification times are compared against it.
int64_t wallClockNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// File times advance in ticks of up to a few milliseconds (seconds on some file systems): a change
// in the same tick as our read leaves every stamp as it was. A folder read that recent is used
// once and read again next time.
constexpr int64_t kTimeGranularityNs = 2'000'000'000;

// The entries of one folder as last read, with the stamps that tell whether they still hold.
struct FolderSnapshot {
    std::optional<Stamp> folder; // nullopt: the folder could not be reached
    std::vector<std::pair<std::string, std::optional<Stamp>>> files; // every entry file, name order
    std::vector<ClassRecord> records; // the valid entries, name order
    bool settled = false; // nothing in it changed within kTimeGranularityNs of the read

    bool stillHolds(const std::string& path) const
    {
        // Adding or removing a folder entry changes the folder's own stamp. An edited file changes
        // its own stamp, so both checks are needed.
        if (!settled || stampOf(path) != folder)
            return false;
        for (const auto& [name, stamp] : files)
            if (stampOf(path + "/" + name) != stamp)
                return false;
        return true;
    }
};

std::shared_ptr<const FolderSnapshot> readFolder(const std::string& path)
{
    auto snapshot = std::make_shared<FolderSnapshot>();
    // The clock is read before anything else, so a change during the read falls inside the window
    // that leaves the snapshot unsettled.
    const int64_t readAt = wallClockNs();
    snapshot->folder = stampOf(path);
    // When the folder is missing, only the entry files' times count.
    int64_t newest = snapshot->folder ? snapshot->folder->modifiedNs : 0;
    std::error_code ec;
    std::vector<std::string> names;
    // An error ends the listing quietly, and a missing folder gives an empty snapshot.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Requiring more than six characters leaves out a bare ".class".
        if (name.size() > 6 && name.compare(name.size() - 6, 6, kSuffix) == 0)
            names.push_back(std::move(name));
    }
    // Sorting fixes the order in which find() meets records within one folder.
    std::sort(names.begin(), names.end());
    for (std::string& name : names) {
        const std::string file = path + "/" + name;
        const std::optional<Stamp> stamp = stampOf(file);
        if (stamp)
            newest = std::max(newest, stamp->modifiedNs);
        if (auto r = readRecord(file))
            snapshot->records.push_back(std::move(*r));
        // Damaged files are stamped too, so fixing one makes the next lookup read the folder
        // again.
        snapshot->files.emplace_back(std::move(name), stamp);
    }
    // For example, with the newest time at 10.0 s and the read at 11.5 s, 12.0 < 11.5 is false, so
    // the next lookup reads again. A read at 12.5 s would be settled.
    snapshot->settled = newest + kTimeGranularityNs < readAt;
    return snapshot;
}

// The registry is read once per process and again only when a folder changed: opening one movie
// looks classes up well over a hundred times.
class FolderCache {
public:
    static FolderCache& instance()
    {
        static NeverDestroyed<FolderCache> cache;
        return *cache;
    }

    // The lock covers only map access, so two threads may read the same folder at once, and the
    // later store wins. operator[] creates the entry on first use.
    std::shared_ptr<const FolderSnapshot> snapshot(const std::string& path)
    {
        std::shared_ptr<const FolderSnapshot> known;
        {
            std::lock_guard lock(m_lock);
            known = m_folders[path].snapshot;
        }
        if (known && known->stillHolds(path))
            return known;
        std::shared_ptr<const FolderSnapshot> fresh = readFolder(path);
        std::lock_guard lock(m_lock);
        Entry& entry = m_folders[path];
        entry.snapshot = fresh;
        // Counts full folder reads, as reported by folderReads.
        ++entry.reads;
        return fresh;
    }

    // Our own writes are seen whatever the file times say.
    void forget(const std::string& path)
    {
        // Dropping the snapshot makes the next lookup read the folder whatever the file times say.
        std::lock_guard lock(m_lock);
        m_folders[path].snapshot.reset();
    }

    uint64_t reads(const std::string& path)
    {
        std::lock_guard lock(m_lock);
        const auto it = m_folders.find(path);
        return it == m_folders.end() ? 0 : it->second.reads;
    }

private:
    struct Entry {
        std::shared_ptr<const FolderSnapshot> snapshot;
        uint64_t reads = 0;
    };
    std::mutex m_lock;
    std::map<std::string, Entry> m_folders;
};

std::string installFolder()
{
    // Two levels above the library file: /opt/app/lib/libq.so gives /opt/app/share/…/classes.
    const std::string lib = modulePath(reinterpret_cast<const void*>(&installFolder));
    if (lib.empty())
        return {};
    return (fs::path(lib).parent_path().parent_path() / "share" / "Quasarline" / "classes").string();
}

} // namespace

ClassRegistry::ClassRegistry(std::vector<std::string> folders) : m_folders(std::move(folders)) {}

ClassRegistry ClassRegistry::fromEnvironment()
{
    // A non-empty, absolute variable replaces both default folders. A relative one is ignored with
    // a debug note, and the defaults apply.
    if (const char* env = std::getenv(kRegistryFolderVariable); env && *env) {
        if (env[0] == '/')
            return ClassRegistry({env});
        outputDebugString(std::string("class registry: ignored relative ") + kRegistryFolderVariable);
    }
    // The user's config folder comes first, so writes go there and its entries shadow the install
    // folder's.
    std::vector<std::string> folders{configHomeFolder() + "/Quasarline/classes"};
    if (std::string install = installFolder(); !install.empty())
        folders.push_back(std::move(install));
    return ClassRegistry(std::move(folders));
}

HRESULT ClassRegistry::write(const ClassRecord& record) const
{
    if (m_folders.empty())
        return E_UNEXPECTED;
    if (!validRecord(record))
        return E_INVALIDARG;
    std::error_code ec;
    // The first folder is created on demand.
    fs::create_directories(m_folders.front(), ec);
    if (ec)
        return hresultFromErrno(ec.value());
    const HRESULT hr = replaceFileContents(m_folders.front() + "/" + fileNameFor(record.clsid), formatRecord(record));
    // The cache is forgotten whatever hr says, so the next lookup reads the folder again.
    FolderCache::instance().forget(m_folders.front());
    return hr;
}

HRESULT ClassRegistry::remove(const CLSID& clsid) const
{
    if (m_folders.empty())
        return E_UNEXPECTED;
    std::error_code ec;
    bool removed = fs::remove(m_folders.front() + "/" + fileNameFor(clsid), ec);
    FolderCache::instance().forget(m_folders.front());
    if (ec)
        return hresultFromErrno(ec.value());
    // fs::remove returns false for an absent file, which gives S_FALSE.
    return removed ? S_OK : S_FALSE;
}

std::optional<ClassRecord> ClassRegistry::find(const CLSID& clsid) const
{
    for (const std::string& folder : m_folders) {
        // Searches the folders in order, so the first folder holding the CLSID wins.
        const auto snapshot = FolderCache::instance().snapshot(folder);
        for (const ClassRecord& r : snapshot->records)
            if (sameGuid(r.clsid, clsid))
                return r;
    }
    return std::nullopt;
}

std::vector<ClassRecord> ClassRegistry::all() const
{
    std::vector<ClassRecord> records;
    std::set<CLSID> seen;
    for (const std::string& folder : m_folders) {
        const auto snapshot = FolderCache::instance().snapshot(folder);
        for (const ClassRecord& r : snapshot->records)
            if (seen.insert(r.clsid).second)
                records.push_back(r);
    }
    return records;
}

uint64_t ClassRegistry::folderReads(const std::string& folder) { return FolderCache::instance().reads(folder); }

// Matching ignores ASCII case. An exact ProgID wins first. Next, a version-independent ProgID is
// resolved through its CurVer, or its ProgID when CurVer is empty, to the record with that ProgID.
// So "Vendor.Class" with CurVer "Vendor.Class.2" gives the record registered as "Vendor.Class.2".
std::optional<ClassRecord> ClassRegistry::findProgId(std::string_view progId) const
{
    if (progId.empty())
        return std::nullopt;
    std::vector<ClassRecord> records = all();
    for (ClassRecord& r : records) {
        if (equalsIgnoringAsciiCase(r.progId, progId))
            return std::move(r);
    }
    const ClassRecord* candidate = nullptr;
    for (const ClassRecord& r : records) {
        if (!equalsIgnoringAsciiCase(r.versionIndependentProgId, progId))
            continue;
        const std::string& current = r.curVer.empty() ? r.progId : r.curVer;
        for (const ClassRecord& target : records) {
            if (!current.empty() && equalsIgnoringAsciiCase(target.progId, current))
                return target;
        }
        // When no target exists, the first version-independent match itself is returned.
        if (!candidate)
            candidate = &r;
    }
    if (candidate)
        return *candidate;
    return std::nullopt;
}

} // namespace ql
