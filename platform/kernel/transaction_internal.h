#pragma once
// What transaction.cpp and transaction_recovery.cpp share: the journal, its owner and the lock
// that serialises commits in one folder. Not exported.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/filelock.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"

namespace ql::txn {

inline constexpr std::string_view kJournalName = ".qlsave-journal";
inline constexpr std::string_view kJournalNewName = ".qlsave-journal-new";
inline constexpr std::string_view kCommitLockName = ".qlsave-lock";

// The process that runs a transaction. Start time is in clock ticks since boot (/proc stat).
struct Owner {
    std::string host;
    std::string boot;
    int64_t pid = 0;
    uint64_t start = 0;
};
Owner currentOwner();
// nullopt when the process is gone (a zombie counts as gone).
std::optional<uint64_t> processStartTime(int64_t pid);

struct Journal {
    enum class State { staging, committing };
    struct Move {
        std::string name;
        bool replaces = false; // false: the final name was free at the check
    };
    struct Removal {
        std::string path;
        FileIdentity identity;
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
std::optional<Journal> readJournal(const std::string& staging);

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

// Renames staged over final. replaces false: only onto a free name (EEXIST otherwise).
HRESULT moveIn(const std::string& staged, const std::string& final, bool replaces);

// Finishes a committing journal: the staged files still there are moved in, the old names still
// holding their recorded files are removed, then the staging folder.
HRESULT rollForward(const std::string& folder, const std::string& staging, const Journal& journal);
// The part of a commit after the renames: removals, syncs, the staging folder.
HRESULT finishCommit(const std::string& folder, const std::string& staging, const Journal& journal);
// Removes a staging folder whole.
void removeStaging(const std::string& staging);

// Staging folders of this process that are live: recovery leaves them alone although their pid is
// running; one whose object is gone (a commit that failed part-way) is this process's to finish.
void registerLive(const std::string& staging);
void unregisterLive(const std::string& staging);
bool isLive(const std::string& staging);

// Recovery of the abandoned staging folders of folder (self excluded). locksBind: a free lock
// proves that its owner is gone.
std::vector<LeftTransaction> recoverFolder(const std::string& folder, const std::string& self, bool locksBind);

} // namespace ql::txn
