#pragma once
// What transaction.cpp and transaction_recovery.cpp share: the journal, its owner and the lock
// that serialises commits in one folder. Not exported.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/filelock.h"
#include "platform/kernel/files.h"
#include "platform/kernel/process.h"
#include "platform/kernel/transaction.h"

namespace ql::txn {

inline constexpr std::string_view kJournalName = ".qlsave-journal";
inline constexpr std::string_view kJournalNewName = ".qlsave-journal-new";
inline constexpr std::string_view kCommitLockName = ".qlsave-lock";

// The process that runs a transaction.
using Owner = ProcessMark;

// A file as a journal records it: its identity then, and what recovery checks it by after a
// reboot or a remount has given its file system another device number (size and modification
// time; unknown, -1, in journals written before they were recorded).
struct RecordedFile {
    FileIdentity identity;
    int64_t size = -1;
    int64_t mtimeNs = -1;
};
RecordedFile recordedFile(const struct stat& st);

// How a file system numbers its files. Local disks keep a file's inode number for its life;
// FUSE clients (sshfs without use_ino), network and FAT file systems number files as they are
// looked up, and anew once the client has forgotten them: a number recorded before a kill may
// later name nothing, or another file.
enum class Numbering { kept, renewed };
// The numbering of the file system holding the folder open as folderFd, or at path.
Numbering numberingOf(int folderFd);
Numbering numberingAt(const std::string& path);

// Whether st, found under the recorded file's name, is the recorded file. Where numbers are kept:
// the same (device, inode), or, on a device numbered otherwise since, the same inode with the
// recorded size and modification time. Where they are renewed: the recorded size and modification
// time (the inode proves nothing there); entries recorded without them are never recognised. Only
// for entries of a folder opened by path again, never as "the same file" of a running
// transaction.
bool isRecordedFile(const struct stat& st, const RecordedFile& recorded, Numbering numbering = Numbering::kept);
// The same for st found under the name the recorded file was renamed to, once it has left its old
// name: where numbers are renewed, also the recorded size with a time not before the recorded
// one, as some of those file systems stamp the entry a rename makes with the time of the rename
// (FAT through fusefat), and a recovery would otherwise never know a moved file again.
bool isRenamedRecordedFile(const struct stat& st, const RecordedFile& recorded, Numbering numbering);

struct Journal {
    enum class State { staging, committing };
    struct Move {
        std::string name;
        bool replaces = false; // false: the final name was free at the check
        // Empty: the staged file name moves in. Otherwise the folder's own file from (as
        // recorded) is renamed to name.
        std::string from;
        // The staged file (its inode and size: recovery moves in only a whole one) or the moved one.
        RecordedFile file;
    };
    struct Removal {
        std::string path;
        RecordedFile file;
    };
    State state = State::staging;
    Owner owner;
    std::vector<Move> moves;
    std::vector<Removal> removals;
};

std::string encodeJournal(const Journal& journal);
// nullopt for anything but a complete journal.
std::optional<Journal> decodeJournal(std::string_view text);

// Writes the journal into the staging folder, replacing the one there in one rename, synced.
HRESULT writeJournal(const std::string& staging, const Journal& journal);

// Journals list every file of a set; far beyond that is no journal of ours.
inline constexpr uint64_t kMaxJournalBytes = 64u << 20;

// A folder opened as itself: the staging folders are examined, listed, emptied and renamed from
// through descriptors, so that a name swapped for a link after a check is never followed.
struct OpenedFolder {
    UniqueFd fd;
    FileIdentity identity;
    uint32_t owner = 0;
    bool valid() const { return fd.valid(); }
};
// The folder at path (a link to it followed: the user's folder), opened only to name entries in
// it (O_PATH): also one that cannot be listed. Invalid (errno set) when it cannot be opened.
OpenedFolder openFolder(const std::string& path);
// The entry name of parent opened as a real directory that can be listed, a final link never
// followed. Invalid (errno set: ELOOP / ENOTDIR for a link or a file) otherwise.
OpenedFolder openSubfolder(int parentFd, const std::string& name);
// Why an opened staging folder is not this user's to touch; empty when it is: a real directory
// owned by ownUid, the owner that its folder gives what this process makes there (the effective
// user, but on a mount that maps every owner to one, that one).
std::string foreignReason(const OpenedFolder& staging, uint32_t ownUid);
// The names in a listable folder, "." and ".." left out (filesOnly: folders too); false (errno
// set) when it cannot be listed.
// prefix: only the names that start with it (a folder of a whole set lists many others).
bool listNames(int folderFd, std::vector<std::string>& names, bool filesOnly = false, std::string_view prefix = {});

// The journal of an opened staging folder: a regular file owned by ownUid, of a sane size, read
// through the folder's descriptor. nullopt with the reason otherwise.
std::optional<Journal> readJournal(const OpenedFolder& staging, std::string& reason, uint32_t ownUid);

std::string join(const std::string& folder, std::string_view name);

// Holds the folder's commit lock (a file that exists only while held). Where locks do not work
// the lock is given without binding anyone; the commit's own checks still hold.
class CommitLock {
public:
    explicit CommitLock(const std::string& folder);
    ~CommitLock();
    CommitLock(const CommitLock&) = delete;
    CommitLock& operator=(const CommitLock&) = delete;

private:
    std::string m_path;
    FileLock m_lock;
};

// Removes the lock file at path that lock holds, and lets go. Where the file cannot be removed
// while open, it is removed once let go, and is gone when this returns.
void removeHeldLock(const std::string& path, FileLock& lock);

// Removing what this process closed a moment ago. A share whose client lets go of a file only
// after close() has returned (a user-space SMB client) still refuses to remove it as open, or
// still lists it, for a moment: removals are tried again with growing pauses until a few seconds
// have passed since the object was made. Elsewhere the first try answers.
class LetGoWait {
public:
    LetGoWait();
    // unlinkat(dirFd, name, flags), tried again while the file system answers that the entry is
    // still in use; true when removed or gone, else false with errno set.
    bool remove(int dirFd, const char* name, int flags = 0);
    // Waits a little longer each time; false, without waiting, once the time is up.
    bool pause();

private:
    uint64_t m_start;
    uint32_t m_pauseMs = 1;
};

// Renames the staged entry name over the same name in the folder. replaces false: only onto a
// free name (EEXIST otherwise).
HRESULT moveIn(int stagingFd, int folderFd, const std::string& name, bool replaces);
// The same for any two entries: fromFd's from becomes toFd's to.
HRESULT moveEntry(int fromFd, const std::string& from, int toFd, const std::string& to, bool replaces);

// Swaps the staged entry name with the same name in the folder in one step: the replaced file then
// waits in the staging folder, so that the swap can be undone by another. S_FALSE, nothing done,
// where the file system cannot swap (FUSE and network mounts).
HRESULT exchangeIn(int stagingFd, int folderFd, const std::string& name);

// The name in the staging folder of the file that the index-th move of a journal replaces, set
// aside there until the commit is decided where the file system cannot swap: staged files never
// take a name with the staging prefix, so it is never taken for one.
std::string asideName(size_t index);

// path made absolute against the current folder (no link resolved), without a trailing '/'.
std::string absolutePath(const std::string& path);
// The bare name of path when its folder is folder (both absolute, as absolutePath makes them);
// empty otherwise.
std::string_view nameIn(std::string_view folder, std::string_view path);

// A staging folder as the folder holding it and itself, both opened; name is its entry there.
struct StagingAt {
    int folderFd;
    int stagingFd;
    std::string name;
};

// Finishes a committing journal: the staged files still there are moved in, the old names still
// holding their recorded files are removed, then the staging folder. Every move is checked first
// (a staged file whole, a moved file still the one recorded, or each already done): when one
// cannot be, nothing is touched and why says what (errno ESTALE). Files are recognised as the
// folder's file system numbers them.
HRESULT rollForward(const std::string& folder, const StagingAt& staging, const Journal& journal, std::string& why);
// The removals in other folders that a running commit made, for it to put them back when a later
// one is refused.
struct RemovedElsewhere {
    // Whether the file at path (status st) needs a link or copy kept in the staging folder, as
    // asideName(moves + its index in the journal's removals), before it goes: one that has no copy
    // among the new files. Unset (recovery, which only rolls forward): none is kept.
    std::function<bool(const std::string& path, const struct stat& st)> needsKeeping;
    struct Removed {
        size_t index; // in the journal's removals
        struct stat status; // as it was just before it went
    };
    std::vector<Removed> removed;
};
// The part of a commit after the renames: the removals in the folder (through its descriptor),
// the folder flushed, then the removals in other folders (listed in elsewhere) and their
// flushes, the staging folder. recovered: finishing a journal of an ended process, whose recorded
// files are recognised as their file systems number them; a running commit knows its files by
// their numbers, which a client keeps while it uses them.
HRESULT finishCommit(const std::string& folder, const StagingAt& staging, const Journal& journal, RemovedElsewhere& elsewhere,
                     bool recovered = false);
// Removes a staging folder whole, through its descriptor; its name goes only while it still is
// that folder. false when a file inside could not be removed: the journal then stays too.
bool removeStaging(const StagingAt& staging);
// Only the journal's own files are inside (false when it cannot be listed).
bool holdsOnlyJournal(int stagingFd);

struct FileIdentityHash {
    size_t operator()(const FileIdentity& id) const noexcept { return std::hash<uint64_t>()(id.inode * 31 + id.device); }
};

// Staging folders of this process that are live: recovery leaves them alone although their pid is
// running; one whose object is gone (a commit that failed part-way) is this process's to finish.
void registerLive(const std::string& staging);
void unregisterLive(const std::string& staging);
bool isLive(const std::string& staging);

// Recovery of the abandoned staging folders of folder (self excluded). locksBind: a free lock
// proves that its owner is gone (on this host). ownUid: the owner the folder gave self.
std::vector<LeftTransaction> recoverFolder(const std::string& folder, const std::string& self, bool locksBind,
                                           uint32_t ownUid);

} // namespace ql::txn
