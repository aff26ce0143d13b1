// Folders: making, removing, listing and syncing them.
#include "platform/kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/kernel/files_internal.h"
#include "platform/text/ascii.h"

namespace ql {

using fileio::errnoResult;

// Gives S_OK when mkdir made the folder and S_FALSE when a folder already stands at path. A file
// there still fails with EEXIST. errno is saved across folderExists so that errnoResult reports
// the mkdir failure.
HRESULT createFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return S_OK;
    const int err = errno;
    if (err == EEXIST && folderExists(path))
        return S_FALSE;
    errno = err;
    return errnoResult();
}

HRESULT createUniqueFolder(const std::string& parent, std::string_view prefix, std::string& out)
{
    // A slash in prefix would put the new folder somewhere other than under parent, so it is
    // refused with EINVAL.
    if (prefix.find('/') != std::string_view::npos) {
        errno = EINVAL;
        return errnoResult();
    }
    // An empty parent means the current folder, and a slash is added only when it is missing. For
    // example, parent "/tmp" with prefix "job" gives "/tmp/jobXXXXXX", and mkdtemp replaces the
    // six Xs in place.
    std::string name = parent.empty() ? std::string(".") : parent;
    if (name.back() != '/')
        name += '/';
    name += prefix;
    name += "XXXXXX";
    if (!::mkdtemp(name.data()))
        return errnoResult();
    // out is written only on success.
    out = std::move(name);
    return S_OK;
}

HRESULT removeFolder(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0 ? S_OK : errnoResult();
}

HRESULT listFolderFiles(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    // The unique_ptr closes the DIR on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
    if (!dir)
        return errnoResult();
    // readdir returns null both at the end and on error, so only a cleared errno tells them apart.
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name(e->d_name);
        // An entry whose type the file system leaves as DT_UNKNOWN is not DT_DIR, so it is listed.
        if (e->d_type != DT_DIR && name != "." && name != "..")
            names.emplace_back(name);
    }
    if (errno != 0) {
        const HRESULT hr = errnoResult();
        // A partial listing is dropped, so the caller gets either every name or none.
        names.clear();
        return hr;
    }
    std::sort(names.begin(), names.end());
    return S_OK;
}

HRESULT FolderIndex::load(const std::string& folder)
{
    // The O_PATH descriptor only names the folder; the fd overload reopens it for reading. On
    // failure the index is reset, and errno is kept across that assignment.
    const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        const int err = errno;
        *this = FolderIndex();
        errno = err;
        return errnoResult();
    }
    return load(fd.get());
}

namespace {

// FNV-1a over the bytes, optionally folded to lower case: the same for names equal ignoring case.
uint64_t nameHash(std::string_view name, bool folded)
{
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(folded ? asciiLower(c) : c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Room for twice the names, a power of two.
std::vector<uint32_t> slotsFor(size_t names)
{
    // The result is always a power of two at least twice the count, so a mask replaces the modulo
    // and the table is at most half full. For example, 5 names give 16 slots and 9 names give 32.
    size_t size = 16;
    while (size < 2 * names)
        size *= 2;
    return std::vector<uint32_t>(size, 0);
}

} // namespace

std::string_view FolderIndex::nameAt(uint32_t entry) const
{
    // m_starts holds one offset more than there are entries; entry i spans m_starts[i] up to
    // m_starts[i+1] in m_names.
    return std::string_view(m_names).substr(m_starts[entry], m_starts[entry + 1] - m_starts[entry]);
}

template <class Match>
void FolderIndex::probe(const std::vector<uint32_t>& table, uint64_t hash, Match match) const
{
    if (table.empty())
        return;
    const size_t mask = table.size() - 1;
    // Slots hold entry+1, so 0 marks an empty slot. Linear probing ends at the first empty slot,
    // which must exist because the table is never full, or when match returns true.
    for (size_t slot = hash & mask; table[slot] != 0; slot = (slot + 1) & mask) {
        if (match(table[slot] - 1))
            return;
    }
}

// Enters the last entry read under its name, unless the name is listed already (a listing taken
// while the folder changes may give a name twice): false then.
bool FolderIndex::addName(uint32_t entry)
{
    // The table is sized before m_entries grows, so entry equals the current count. For example,
    // at entry 8, 2*9=18 exceeds 16, so a 32-slot table is built and entries 0..7 are reinserted.
    if (2 * (entry + 1) > m_byName.size()) {
        std::vector<uint32_t> grown = slotsFor(entry + 1);
        const size_t mask = grown.size() - 1;
        for (uint32_t listed = 0; listed < entry; ++listed) {
            size_t slot = nameHash(nameAt(listed), false) & mask;
            while (grown[slot] != 0)
                slot = (slot + 1) & mask;
            grown[slot] = listed + 1;
        }
        m_byName = std::move(grown);
    }
    const std::string_view name = nameAt(entry);
    const size_t mask = m_byName.size() - 1;
    size_t slot = nameHash(name, false) & mask;
    for (; m_byName[slot] != 0; slot = (slot + 1) & mask) {
        if (nameAt(m_byName[slot] - 1) == name)
            return false;
    }
    m_byName[slot] = entry + 1;
    return true;
}

HRESULT FolderIndex::load(int folderFd)
{
    *this = FolderIndex();
    struct stat st {};
    // Opening "." gives a readable descriptor of its own, which also works from an O_PATH
    // folderFd. Closing the DIR closes only this descriptor.
    const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return errnoResult();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), &::closedir);
    if (!dir) {
        ::close(listed);
        return errnoResult();
    }
    if (::fstat(listed, &st) != 0)
        return errnoResult();
    // The leading 0 is the start of the first name.
    m_starts.push_back(0);
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..")
            continue;
        m_names.append(name);
        m_starts.push_back(static_cast<uint32_t>(m_names.size()));
        const auto entry = static_cast<uint32_t>(m_entries.size());
        if (addName(entry)) {
            m_entries.push_back(Entry{static_cast<uint64_t>(e->d_ino), e->d_type == DT_DIR});
        } else {
            // For a duplicate, its end offset is dropped and the name bytes are cut back to the
            // previous end.
            m_starts.pop_back();
            m_names.resize(m_starts.back());
        }
    }
    if (errno != 0) {
        const int err = errno;
        *this = FolderIndex();
        errno = err;
        return errnoResult();
    }
    // The folded table is built once at its final size. Names equal ignoring case, such as "A.jpg"
    // and "a.jpg", each get their own slot.
    m_byFolded = slotsFor(m_entries.size());
    const size_t mask = m_byFolded.size() - 1;
    for (uint32_t entry = 0; entry < m_entries.size(); ++entry) {
        size_t slot = nameHash(nameAt(entry), true) & mask;
        while (m_byFolded[slot] != 0)
            slot = (slot + 1) & mask;
        m_byFolded[slot] = entry + 1;
    }
    m_device = static_cast<uint64_t>(st.st_dev);
    m_loaded = true;
    return S_OK;
}

const FolderIndex::Entry* FolderIndex::find(std::string_view name) const
{
    const Entry* found = nullptr;
    // Exact lookup; the pointer into m_entries stays valid until the next load.
    probe(m_byName, nameHash(name, false), [&](uint32_t entry) {
        if (nameAt(entry) != name)
            return false;
        found = &m_entries[entry];
        return true;
    });
    return found;
}

bool FolderIndex::mayHold(std::string_view name) const
{
    // An index that was never loaded answers true, so the caller must check the disk.
    if (!m_loaded)
        return true;
    bool held = false;
    probe(m_byFolded, nameHash(name, true),
          [&](uint32_t entry) { return held = equalsIgnoringAsciiCase(nameAt(entry), name); });
    return held;
}

std::vector<std::string_view> FolderIndex::files() const
{
    std::vector<std::string_view> names;
    names.reserve(m_entries.size());
    for (uint32_t entry = 0; entry < m_entries.size(); ++entry) {
        // Names come in listing order, not sorted.
        if (!m_entries[entry].folder)
            names.push_back(nameAt(entry));
    }
    return names;
}

std::vector<std::string_view> FolderIndex::filesIgnoringCase(std::string_view name) const
{
    return namesIgnoringCase(name, false);
}

std::vector<std::string_view> FolderIndex::namesIgnoringCase(std::string_view name, bool folders) const
{
    std::vector<std::string_view> names;
    // Returning false walks the whole probe run, collecting every spelling that is equal ignoring
    // ASCII case.
    probe(m_byFolded, nameHash(name, true), [&](uint32_t entry) {
        if ((folders || !m_entries[entry].folder) && equalsIgnoringAsciiCase(nameAt(entry), name))
            names.push_back(nameAt(entry));
        return false;
    });
    std::sort(names.begin(), names.end());
    return names;
}

HRESULT syncFolder(const std::string& folder)
{
    // The fd overload does the sync, and fd is closed on return.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errnoResult();
    return syncFolder(fd.get());
}

} // namespace ql
