// The journal of a folder transaction, its owner, the commit lock and the roll forward.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "platform/base/neverdestroyed.h"
#include "platform/kernel/files_internal.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/transaction_internal.h"

namespace ql::txn {

namespace {

constexpr std::string_view kMagic = "qlsave-journal 3";

HRESULT lastError()
{
    const int err = errno;
    return err == 0 ? E_FAIL : hresultFromErrno(err);
}

// Names may hold any byte but '/' and NUL: line ends and the escape itself are escaped.
std::string escape(std::string_view text)
{
    if (text.find_first_of("%\n\r") == std::string_view::npos)
        return std::string(text);
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3)
            return std::nullopt;
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (ec != std::errc() || end != text.data() + i + 3)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

template <typename T>
bool parseNumber(std::string_view text, T& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::mutex g_liveMutex;
std::set<std::string>& liveSet()
{
    static NeverDestroyed<std::set<std::string>> live;
    return *live;
}

} // namespace

std::string join(const std::string& folder, std::string_view name)
{
    std::string out = folder.empty() ? std::string(".") : folder;
    if (out.back() != '/')
        out += '/';
    out += name;
    return out;
}


RecordedFile recordedFile(const struct stat& st)
{
    return {fileio::identityOf(st), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {

// Local disk file systems, whose inode numbers are stored with the files.
bool keepsNumbers(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // XFS
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0x858458F6: // ramfs
    case 0xF2F52010: // F2FS
    case 0x2FC12FC1: // ZFS
    case 0x3153464A: // JFS
    case 0x52654973: // ReiserFS
    case 0x3434:     // NILFS
    case 0xCA451A4E: // bcachefs
        return true;
    default:
        return false;
    }
}

} // namespace

Numbering numberingOf(int folderFd)
{
    struct statfs fs {};
    return ::fstatfs(folderFd, &fs) == 0 && keepsNumbers(fs) ? Numbering::kept : Numbering::renewed;
}

Numbering numberingAt(const std::string& path)
{
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && keepsNumbers(fs) ? Numbering::kept : Numbering::renewed;
}

bool isRecordedFile(const struct stat& st, const RecordedFile& recorded, Numbering numbering)
{
    const RecordedFile now = recordedFile(st);
    if (numbering == Numbering::renewed)
        return recorded.size >= 0 && recorded.mtimeNs >= 0 && now.size == recorded.size && now.mtimeNs == recorded.mtimeNs;
    if (now.identity.inode != recorded.identity.inode)
        return false;
    if (now.identity.device == recorded.identity.device)
        return true;
    return recorded.size >= 0 && now.size == recorded.size && now.mtimeNs == recorded.mtimeNs;
}

bool isRenamedRecordedFile(const struct stat& st, const RecordedFile& recorded, Numbering numbering)
{
    if (isRecordedFile(st, recorded, numbering))
        return true;
    const RecordedFile now = recordedFile(st);
    return numbering == Numbering::renewed && recorded.size >= 0 && recorded.mtimeNs >= 0 &&
           now.size == recorded.size && now.mtimeNs >= recorded.mtimeNs;
}

namespace {

// Version 1 journals recorded files by (device, inode) alone, version 2 a staged file by its inode
// and size; both are still read.
constexpr std::string_view kMagic1 = "qlsave-journal 1";
constexpr std::string_view kMagic2 = "qlsave-journal 2";

std::string numbers(std::initializer_list<int64_t> values)
{
    std::string out;
    for (int64_t value : values) {
        out += std::to_string(value);
        out += ' ';
    }
    return out;
}

// Takes a number followed by a blank off the front of text.
template <typename T>
bool takeNumber(std::string_view& text, T& value)
{
    const size_t space = text.find(' ');
    if (space == std::string_view::npos || !parseNumber(text.substr(0, space), value))
        return false;
    text.remove_prefix(space + 1);
    return true;
}

bool takeIdentity(std::string_view& text, RecordedFile& file, bool full)
{
    return takeNumber(text, file.identity.device) && takeNumber(text, file.identity.inode) &&
           (!full || (takeNumber(text, file.size) && takeNumber(text, file.mtimeNs)));
}

std::string identityText(const RecordedFile& file)
{
    return std::to_string(file.identity.device) + ' ' + std::to_string(file.identity.inode) + ' ' +
           numbers({file.size, file.mtimeNs});
}

} // namespace

std::string encodeJournal(const Journal& journal)
{
    std::string out(kMagic);
    out += journal.state == Journal::State::staging ? "\nstate staging" : "\nstate committing";
    out += "\nhost " + escape(journal.owner.host);
    out += "\nboot " + escape(journal.owner.boot);
    out += "\npid " + std::to_string(journal.owner.pid);
    out += "\nstart " + std::to_string(journal.owner.start);
    for (const Journal::Move& move : journal.moves) {
        if (move.from.empty()) {
            // move new|replace <inode> <size> <mtime> <name>: the staged file, whole when it has
            // that size
            out += (move.replaces ? "\nmove replace " : "\nmove new ") + std::to_string(move.file.identity.inode) + ' ' +
                   numbers({move.file.size, move.file.mtimeNs}) + escape(move.name);
            continue;
        }
        // rename new|replace <device> <inode> <size> <mtime> <from>/<name>; names hold no '/'
        out += (move.replaces ? "\nrename replace " : "\nrename new ") + identityText(move.file) + escape(move.from) +
               "/" + escape(move.name);
    }
    for (const Journal::Removal& removal : journal.removals)
        out += "\nremove " + identityText(removal.file) + escape(removal.path);
    out += "\nend\n";
    return out;
}

std::optional<Journal> decodeJournal(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // every line ends, "end" included
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 7 || (lines.front() != kMagic && lines.front() != kMagic2 && lines.front() != kMagic1) ||
        lines.back() != "end")
        return std::nullopt;
    const bool full = lines.front() != kMagic1;
    const bool stagedTimed = lines.front() == kMagic;
    Journal journal;
    auto value = [](std::string_view line, std::string_view key) -> std::optional<std::string_view> {
        if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ')
            return std::nullopt;
        return line.substr(key.size() + 1);
    };
    const auto state = value(lines[1], "state");
    const auto host = value(lines[2], "host");
    const auto boot = value(lines[3], "boot");
    const auto pid = value(lines[4], "pid");
    const auto start = value(lines[5], "start");
    if (!state || !host || !boot || !pid || !start || !parseNumber(*pid, journal.owner.pid) ||
        !parseNumber(*start, journal.owner.start))
        return std::nullopt;
    if (*state == "staging")
        journal.state = Journal::State::staging;
    else if (*state == "committing")
        journal.state = Journal::State::committing;
    else
        return std::nullopt;
    const auto hostText = unescape(*host);
    const auto bootText = unescape(*boot);
    if (!hostText || !bootText)
        return std::nullopt;
    journal.owner.host = *hostText;
    journal.owner.boot = *bootText;
    // "new " or "replace " before the rest of a move or rename line.
    auto replacing = [](std::string_view& rest, bool& replaces) {
        replaces = rest.starts_with("replace ");
        if (!replaces && !rest.starts_with("new "))
            return false;
        rest.remove_prefix(replaces ? 8 : 4);
        return true;
    };
    for (size_t i = 6; i + 1 < lines.size(); ++i) {
        if (auto move = value(lines[i], "move")) {
            Journal::Move made;
            if (!replacing(*move, made.replaces) ||
                (full && !(takeNumber(*move, made.file.identity.inode) && takeNumber(*move, made.file.size))) ||
                (stagedTimed && !takeNumber(*move, made.file.mtimeNs)))
                return std::nullopt;
            const auto name = unescape(*move);
            if (!name || name->empty() || name->find('/') != std::string::npos)
                return std::nullopt;
            made.name = *name;
            journal.moves.push_back(std::move(made));
        } else if (auto rename = value(lines[i], "rename")) {
            Journal::Move made;
            if (!replacing(*rename, made.replaces) || !takeIdentity(*rename, made.file, full))
                return std::nullopt;
            const size_t slash = rename->find('/');
            if (slash == std::string_view::npos)
                return std::nullopt;
            const auto from = unescape(rename->substr(0, slash));
            const auto name = unescape(rename->substr(slash + 1));
            if (!from || !name || from->empty() || name->empty() || name->find('/') != std::string::npos)
                return std::nullopt;
            made.from = *from;
            made.name = *name;
            journal.moves.push_back(std::move(made));
        } else if (auto removal = value(lines[i], "remove")) {
            Journal::Removal made;
            if (!takeIdentity(*removal, made.file, full))
                return std::nullopt;
            const auto path = unescape(*removal);
            if (!path || path->empty())
                return std::nullopt;
            made.path = *path;
            journal.removals.push_back(std::move(made));
        } else {
            return std::nullopt;
        }
    }
    return journal;
}

HRESULT writeJournal(const std::string& staging, const Journal& journal)
{
    const std::string text = encodeJournal(journal);
    const std::string fresh = join(staging, kJournalNewName);
    ::unlink(fresh.c_str());
    File file;
    HRESULT hr = file.open(fresh, File::readWrite | File::exclusive);
    if (SUCCEEDED(hr))
        hr = file.writeAt(text.data(), text.size(), 0);
    if (SUCCEEDED(hr))
        hr = file.sync();
    if (SUCCEEDED(hr))
        hr = file.close();
    if (SUCCEEDED(hr))
        hr = renameFile(fresh, join(staging, kJournalName), true);
    if (FAILED(hr)) {
        const int err = errno;
        ::unlink(fresh.c_str());
        errno = err;
        return hr;
    }
    syncFolder(staging);
    return S_OK;
}

CommitLock::CommitLock(const std::string& folder) : m_path(join(folder, kCommitLockName))
{
    // Commits are a few renames; a holder that keeps it longer is stuck, and the commit's own
    // checks still keep others' files safe without it.
    constexpr int kWaitMs = 30000;
    if (!m_lock.lockCreating(m_path, kWaitMs) && errno != ENOLCK)
        m_path.clear();
}

CommitLock::~CommitLock()
{
    // Where locks are missing, the file is removed as well.
    if (!m_path.empty())
        removeHeldLock(m_path, m_lock);
    m_lock.unlock();
}

namespace {

std::string folderOf(const std::string& path)
{
    const std::string_view folder = parentFolder(path);
    return folder.empty() ? std::string(".") : std::string(folder);
}

// Whether the folder still lists the lock file that was ours: a new one that a waiter made since
// is not (where identities cannot be had, whatever is listed counts).
bool lockStillListed(const std::string& path, const std::optional<FileIdentity>& ours)
{
    const OpenedFolder opened = openFolder(folderOf(path));
    const std::string name(fileNamePart(path));
    std::vector<std::string> names;
    if (!opened.valid() || !listNames(opened.fd.get(), names, true, name) ||
        std::find(names.begin(), names.end(), name) == names.end())
        return false;
    const auto named = entryInfo(path);
    return !named || !ours || named->identity == *ours;
}

// A FUSE daemon keeps a file removed while open under a hidden name of its own (".fuse_hidden..."
// on libfuse's mounts), as an NFS client does (".nfs..."), and removes that once the file is let
// go, which a daemon does after close() has returned.
bool hidesRemovedOpenFiles(const std::string& folder)
{
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0)
        return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == fileio::kFuseMagic || type == 0x6969 /* NFS */;
}

// Waited for until the folder lists no dotted name of that file.
void waitForHiddenName(const std::string& path, const std::optional<FileIdentity>& ours)
{
    if (!ours)
        return;
    const OpenedFolder opened = openFolder(folderOf(path));
    if (!opened.valid())
        return;
    const auto listed = [&] {
        std::vector<std::string> names;
        if (!listNames(opened.fd.get(), names, true, "."))
            return false;
        for (const std::string& name : names) {
            struct stat st {};
            if (::fstatat(opened.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                fileio::identityOf(st) == *ours)
                return true;
        }
        return false;
    };
    LetGoWait wait;
    while (listed() && wait.pause()) {
    }
}

} // namespace

void removeHeldLock(const std::string& path, FileLock& lock)
{
    const std::optional<FileIdentity> ours = lock.identity();
    // Removed while held, so that nothing of ours stays; a waiter then finds the file gone and
    // makes a new one.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        lock.unlock();
        try {
            if (hidesRemovedOpenFiles(folderOf(path)))
                waitForHiddenName(path, ours);
        } catch (const std::bad_alloc&) {
            // Called from destructors: the daemon still removes the file, only later.
        }
        return;
    }
    // A file system that refuses to remove an open file (a user-space SMB client) has it removed
    // once let go, which its client does after close() has returned: tried until the folder lists
    // it no more. A waiter that opened the file meanwhile keeps it, as the share refuses to remove
    // it while open.
    lock.unlock();
    LetGoWait wait;
    try {
        while (wait.remove(AT_FDCWD, path.c_str()) && lockStillListed(path, ours) && wait.pause()) {
        }
    } catch (const std::bad_alloc&) {
        // Called from destructors: without memory the file stays for the next save's recovery.
    }
}

namespace {

// Where one move of a committing journal stands, as recovery finds the folder.
enum class Progress { pending, done, unknown };

Progress progressOf(const StagingAt& staging, const Journal::Move& move, Numbering numbering, std::string& why)
{
    struct stat st {};
    const bool atName = fileio::freshEntryStatus(staging.folderFd, move.name.c_str(), st) == 0;
    if (!move.from.empty()) {
        // The folder's own file, renamed only while it is still the one recorded.
        struct stat from {};
        if (fileio::freshEntryStatus(staging.folderFd, move.from.c_str(), from) == 0 &&
            isRecordedFile(from, move.file, numbering))
            return Progress::pending;
        if (atName && isRenamedRecordedFile(st, move.file, numbering))
            return Progress::done;
        why = move.from + " is no longer the file recorded to become " + move.name;
        return Progress::unknown;
    }
    if (numbering == Numbering::renewed && move.file.mtimeNs >= 0) {
        // Numbers prove nothing here: the staged file is known by its name in the staging folder,
        // size and time. Still there, it was not moved in (these folders are never swapped into);
        // gone from the private folder, only the commit took it, and its name holds it.
        struct stat staged {};
        const bool inStaging = fileio::freshEntryStatus(staging.stagingFd, move.name.c_str(), staged) == 0;
        if (inStaging && S_ISREG(staged.st_mode) && isRecordedFile(staged, move.file, numbering))
            return Progress::pending;
        if (!inStaging && atName && S_ISREG(st.st_mode) && isRenamedRecordedFile(st, move.file, numbering))
            return Progress::done;
        if (!inStaging)
            why = "the staged " + move.name + " is missing";
        else if (!S_ISREG(staged.st_mode))
            why = "the staged " + move.name + " is not a file";
        else if (staged.st_size != move.file.size)
            why = "the staged " + move.name + " holds " + std::to_string(staged.st_size) + " of " +
                  std::to_string(move.file.size) + " bytes";
        else
            why = "the staged " + move.name + " was changed since it was recorded";
        return Progress::unknown;
    }
    const bool known = move.file.size >= 0; // journals of old recorded no inode and size
    // The staged file's inode at its final name: moved in (in a swap, the file it replaced is
    // what the staging folder holds now).
    if (known && atName && st.st_ino == move.file.identity.inode && st.st_size == move.file.size)
        return Progress::done;
    struct stat staged {};
    if (fileio::freshEntryStatus(staging.stagingFd, move.name.c_str(), staged) != 0) {
        if (!known)
            return Progress::done; // moved in before the stop
        why = "the staged " + move.name + " is missing";
        return Progress::unknown;
    }
    // Writers stage files only: anything else was not put there by a transaction.
    if (!S_ISREG(staged.st_mode)) {
        why = "the staged " + move.name + " is not a file";
        return Progress::unknown;
    }
    // A power cut can leave a renamed file without its data: only a whole one goes in.
    if (known && staged.st_size != move.file.size) {
        why = "the staged " + move.name + " holds " + std::to_string(staged.st_size) + " of " +
              std::to_string(move.file.size) + " bytes";
        return Progress::unknown;
    }
    if (!known && atName && st.st_dev == staged.st_dev && st.st_ino == staged.st_ino)
        return Progress::done;
    return Progress::pending;
}

// A rename onto a name that is another hard link of the renamed file (two entries, not one spelt
// twice).
bool isLinkOfItself(const std::string& folder, int folderFd, const Journal::Move& move)
{
    struct stat from {}, to {};
    if (move.from.empty() || !move.replaces || ::fstatat(folderFd, move.from.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(folderFd, move.name.c_str(), &to, AT_SYMLINK_NOFOLLOW) != 0 || from.st_nlink < 2 ||
        from.st_dev != to.st_dev || from.st_ino != to.st_ino)
        return false;
    FolderEntries entries(absolutePath(folder));
    entries.add(move.from);
    return !entries.holds(move.name).value_or(true);
}

} // namespace

HRESULT rollForward(const std::string& folder, const StagingAt& staging, const Journal& journal, std::string& why)
{
    // Every move is checked before any is made: a journal that cannot be finished as it says
    // changes nothing and is kept.
    std::vector<bool> pending(journal.moves.size());
    const Numbering numbering = numberingOf(staging.folderFd);
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        const Progress progress = progressOf(staging, journal.moves[i], numbering, why);
        if (progress == Progress::unknown) {
            errno = ESTALE;
            return lastError();
        }
        pending[i] = progress == Progress::pending;
    }
    const int from = staging.stagingFd;
    const int to = staging.folderFd;
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        if (!pending[i])
            continue;
        const Journal::Move& move = journal.moves[i];
        if (isLinkOfItself(folder, to, move)) {
            // rename(2) of a file onto another link of it does nothing: its old name goes.
            if (::unlinkat(to, move.from.c_str(), 0) != 0 && errno != ENOENT) {
                why = move.from + ": " + std::strerror(errno);
                return lastError();
            }
            reachWritePoint();
            continue;
        }
        const HRESULT hr = move.from.empty() ? moveIn(from, to, move.name, move.replaces)
                                             : moveEntry(to, move.from, to, move.name, move.replaces);
        // A free name that another writer has taken since keeps that writer's file.
        if (FAILED(hr) && errno != EEXIST) {
            why = move.name + ": " + std::strerror(errno);
            return hr;
        }
        reachWritePoint();
    }
    RemovedElsewhere elsewhere;
    const HRESULT hr = finishCommit(folder, staging, journal, elsewhere, true);
    if (FAILED(hr))
        why = std::strerror(errno);
    return hr;
}

HRESULT finishCommit(const std::string& folder, const StagingAt& staging, const Journal& journal, RemovedElsewhere& elsewhere,
                     bool recovered)
{
    const std::string base = absolutePath(folder);
    const Numbering numbering = recovered ? numberingOf(staging.folderFd) : Numbering::kept;
    // The old names in the folder itself go first, through its descriptor; the new names and
    // these removals are made durable together.
    std::vector<size_t> others;
    for (size_t i = 0; i < journal.removals.size(); ++i) {
        const Journal::Removal& removal = journal.removals[i];
        const std::string_view name = nameIn(base, removal.path);
        if (name.empty()) {
            others.push_back(i);
            continue;
        }
        const std::string entry(name);
        struct stat st {};
        if (fileio::freshEntryStatus(staging.folderFd, entry.c_str(), st) != 0 ||
            !isRecordedFile(st, removal.file, numbering))
            continue; // gone, or another file by now
        if (::unlinkat(staging.folderFd, entry.c_str(), 0) != 0 && errno != ENOENT)
            return lastError();
        reachWritePoint();
    }
    const UniqueFd listed(::openat(staging.folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: a folder that cannot be opened (no read permission) cannot be flushed.
    if (listed.valid())
        syncFolder(listed.get());
    // A move's sources in another folder go only once their copies are in for good: a power cut
    // then leaves both, never neither.
    // A running commit puts them back when one is refused (a share's EBUSY for a file open
    // there): a file without a copy among the new ones is kept in the staging folder first.
    std::set<std::string> otherFolders;
    elsewhere.removed.clear();
    for (const size_t index : others) {
        const Journal::Removal& removal = journal.removals[index];
        struct stat st {};
        if (fileio::freshEntryStatus(AT_FDCWD, removal.path.c_str(), st) != 0 ||
            !isRecordedFile(st, removal.file, recovered ? numberingAt(nativeFolderOf(removal.path)) : Numbering::kept))
            continue;
        if (elsewhere.needsKeeping && elsewhere.needsKeeping(removal.path, st)) {
            const std::string kept = join(join(folder, staging.name), asideName(journal.moves.size() + index));
            if (HRESULT hr = linkOrCopyFile(removal.path, kept); FAILED(hr))
                return hr;
            reachWritePoint();
        }
        if (::unlink(removal.path.c_str()) != 0 && errno != ENOENT)
            return lastError();
        elsewhere.removed.push_back({index, st});
        otherFolders.insert(nativeFolderOf(removal.path));
        reachWritePoint();
    }
    for (const std::string& each : otherFolders)
        syncFolder(each);
    if (!removeStaging(staging)) {
        // What stays (a file set aside that a share holds open) is no part of the change any more:
        // the next transaction removes it without finishing anything again.
        Journal done;
        done.owner = currentProcessMark();
        writeJournal(join(folder, staging.name), done);
    }
    if (listed.valid())
        syncFolder(listed.get());
    reachWritePoint();
    return S_OK;
}

void registerLive(const std::string& staging)
{
    const std::lock_guard lock(g_liveMutex);
    liveSet().insert(staging);
}

void unregisterLive(const std::string& staging)
{
    const std::lock_guard lock(g_liveMutex);
    liveSet().erase(staging);
}

bool isLive(const std::string& staging)
{
    const std::lock_guard lock(g_liveMutex);
    return liveSet().count(staging) != 0;
}

} // namespace ql::txn
