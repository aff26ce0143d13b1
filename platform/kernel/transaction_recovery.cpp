// Recovery of the staging folders that ended transactions left: only this user's, and only what
// is provably abandoned.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/diagnostics.h"
#include "platform/kernel/transaction_internal.h"

namespace ql::txn {

namespace {

bool isStagingName(std::string_view name)
{
    return name.size() == FolderTransaction::kStagingNameLength &&
           name.substr(0, FolderTransaction::kStagingPrefix.size()) == FolderTransaction::kStagingPrefix;
}

// Only the journal's own files are inside: a transaction killed before it staged anything.
bool holdsOnlyJournal(const OpenedFolder& staging)
{
    std::vector<std::string> names;
    if (!listNames(staging.fd.get(), names))
        return false;
    for (const std::string& name : names)
        if (name != kJournalName && name != kJournalNewName)
            return false;
    return true;
}

// Whether the journal's owner is gone for sure; reason says why not otherwise. The journal is
// this user's own, so what it says of its process can be believed. A lock proves nothing of
// another host: on a share, locks bind only the processes of one client.
bool ownerGone(const Journal& journal, const std::string& staging, std::string& reason)
{
    const Owner me = currentProcessMark();
    if (journal.owner.host != me.host) {
        reason = "owned by host " + journal.owner.host + ", whose process cannot be proven gone";
        return false;
    }
    if (journal.owner.boot == me.boot && journal.owner.pid == me.pid && journal.owner.start == me.start)
        return !isLive(staging);
    return processGone(journal.owner);
}

} // namespace

std::vector<LeftTransaction> recoverFolder(const std::string& folder, const std::string& self, bool locksBind,
                                           uint32_t ownUid)
{
    std::vector<LeftTransaction> left;
    auto leave = [&](const std::string& staging, std::string reason) {
        outputDebugString("transaction left alone: " + staging + ": " + reason);
        left.push_back({staging, std::move(reason)});
    };
    // A folder that cannot be listed (mode 0333) is left as it is.
    const OpenedFolder opened = openFolder(folder);
    std::vector<std::string> names;
    if (!opened.valid() || !listNames(opened.fd.get(), names, false, FolderTransaction::kStagingPrefix))
        return left;
    for (const std::string& name : names) {
        if (!isStagingName(name))
            continue;
        const std::string path = join(folder, name);
        if (path == self)
            continue;
        // Another user can plant any name in a shared folder: only a real folder of this user's,
        // examined on its descriptor, is ours to finish or remove.
        const OpenedFolder staging = openSubfolder(opened.fd.get(), name);
        if (const std::string foreign = foreignReason(staging, ownUid); !foreign.empty()) {
            leave(path, foreign);
            continue;
        }
        FileLock lock;
        const bool gotLock = lock.tryLock(path, FileLock::Kind::exclusive);
        if (!gotLock && errno == EWOULDBLOCK)
            continue; // it runs
        if (gotLock && lock.identity() != staging.identity) {
            leave(path, "replaced while examined");
            continue;
        }
        const bool lockFree = gotLock && locksBind;
        std::string why;
        const auto journal = readJournal(staging, why, ownUid);
        if (!journal) {
            // Without a journal there is no owner to ask: only a free lock that binds proves that the
            // transaction which made the folder is not still about to write its journal.
            if (!lockFree)
                leave(path, why + ", and locks cannot prove its owner gone");
            else if (holdsOnlyJournal(staging))
                removeStaging({opened.fd.get(), staging.fd.get(), name});
            else
                leave(path, why);
            continue;
        }
        std::string reason;
        if (!ownerGone(*journal, path, reason)) {
            if (!reason.empty())
                leave(path, reason);
            continue; // it runs
        }
        if (journal->state == Journal::State::staging) {
            removeStaging({opened.fd.get(), staging.fd.get(), name});
            continue;
        }
        // A journal that cannot be finished as it says stays, with its staging folder, for
        // someone to look at: dropping it would leave a half-made change without a trace.
        const CommitLock commitLock(folder);
        std::string unfinished;
        if (FAILED(rollForward(folder, {opened.fd.get(), staging.fd.get(), name}, *journal, unfinished)))
            leave(path, "could not be finished: " + unfinished);
    }
    // A commit lock of ours that a killed commit left and nobody holds.
    const std::string lockPath = join(folder, kCommitLockName);
    FileLock stale;
    struct stat st {};
    if (locksBind && ::lstat(lockPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ownUid &&
        stale.tryLock(lockPath, FileLock::Kind::exclusive)) {
        const auto named = entryInfo(lockPath);
        if (named && named->identity == stale.identity())
            removeHeldLock(lockPath, stale);
    }
    return left;
}

} // namespace ql::txn
