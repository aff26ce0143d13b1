// Recovery of the staging folders that ended transactions left: only this user's, and only what
// is provably abandoned.
#include <fcntl.h>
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

// A transaction writes its journal right after it makes its folder (holding a lock on it): a
// folder without one for this long was left by a removal that stopped part-way (a file a share
// held open), and what it holds are copies or links of files still in place, or leftovers of a
// commit that was finished.
constexpr int64_t kNoJournalForNs = 5LL * 60 * 1000000000;

int64_t modifiedNs(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
}

// Whether a journal or a journal being written is in the staging folder.
bool hasJournal(const OpenedFolder& staging)
{
    struct stat st {};
    return ::fstatat(staging.fd.get(), kJournalName.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           ::fstatat(staging.fd.get(), kJournalNewName.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the staging folder has had no journal for long, by the clock of its file system: a
// folder made there just now (self, whose journal was written a moment ago) is the measure.
bool longWithoutJournal(const OpenedFolder& staging, int selfFd)
{
    if (selfFd < 0)
        return false;
    const int64_t now = modifiedNs(selfFd), then = modifiedNs(staging.fd.get());
    return now >= 0 && then >= 0 && now - then > kNoJournalForNs;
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
    const std::string selfName = self.empty() ? std::string() : self.substr(self.rfind('/') + 1);
    const UniqueFd selfFd(selfName.empty() ? -1
                                           : ::openat(opened.fd.get(), selfName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
            // Without a journal there is no owner to ask: a free lock that binds proves that the
            // transaction which made the folder is not still about to write its journal, and so
            // does a long time without one. Such a folder never began a commit (or finished it).
            if ((lockFree && (!hasJournal(staging) || holdsOnlyJournal(staging.fd.get()))) ||
                (!hasJournal(staging) && longWithoutJournal(staging, selfFd.get()))) {
                if (!removeStaging({opened.fd.get(), staging.fd.get(), name}))
                    leave(path, why + ", and a file in it cannot be removed yet");
            } else {
                leave(path, why + (lockFree ? "" : ", and locks cannot prove its owner gone"));
            }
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
