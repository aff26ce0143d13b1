// Recovery of the staging folders that ended transactions left: only what is provably abandoned.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/base/diagnostics.h"
#include "platform/kernel/transaction_internal.h"

namespace ql::txn {

namespace {

bool isStagingName(std::string_view name)
{
    return name.size() == FolderTransaction::kStagingNameLength &&
           name.substr(0, FolderTransaction::kStagingPrefix.size()) == FolderTransaction::kStagingPrefix;
}

// The staging folders of folder as listed; none when the folder cannot be listed (mode 0333),
// which is then left as it is.
std::vector<std::string> stagingFolders(const std::string& folder)
{
    std::vector<std::string> found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir)
        return found;
    while (const dirent* e = ::readdir(dir.get())) {
        if (!isStagingName(e->d_name))
            continue;
        const std::string path = join(folder, e->d_name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            found.push_back(path);
    }
    return found;
}

// Only the journal's own files are inside: a transaction killed before it staged anything.
bool holdsOnlyJournal(const std::string& staging)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(staging.c_str()), &::closedir);
    if (!dir)
        return false;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name != "." && name != ".." && name != kJournalName && name != kJournalNewName)
            return false;
    }
    return true;
}

void removeJournalOnly(const std::string& staging)
{
    ::unlink(join(staging, kJournalNewName).c_str());
    ::unlink(join(staging, kJournalName).c_str());
    ::rmdir(staging.c_str());
}

// Whether the journal's owner is gone for sure; reason says why not otherwise.
bool ownerGone(const Journal& journal, bool lockFree, const std::string& staging, std::string& reason)
{
    const Owner me = currentOwner();
    if (journal.owner.host != me.host) {
        if (lockFree)
            return true;
        reason = "owned by host " + journal.owner.host + ", whose process cannot be proven gone";
        return false;
    }
    if (journal.owner.boot != me.boot)
        return true; // the machine has started again since
    if (journal.owner.pid == me.pid && journal.owner.start == me.start)
        return !isLive(staging);
    const auto start = processStartTime(journal.owner.pid);
    return !start || *start != journal.owner.start;
}

} // namespace

std::vector<LeftTransaction> recoverFolder(const std::string& folder, const std::string& self, bool locksBind)
{
    std::vector<LeftTransaction> left;
    auto leave = [&](const std::string& staging, std::string reason) {
        outputDebugString("transaction left alone: " + staging + ": " + reason);
        left.push_back({staging, std::move(reason)});
    };
    for (const std::string& staging : stagingFolders(folder)) {
        if (staging == self)
            continue;
        FileLock lock;
        const bool gotLock = lock.tryLock(staging, FileLock::Kind::exclusive);
        if (!gotLock && errno == EWOULDBLOCK)
            continue; // it runs
        const bool lockFree = gotLock && locksBind;
        const auto journal = readJournal(staging);
        if (!journal) {
            // Without a journal there is no owner to ask: only a free lock that binds proves that the
            // transaction which made the folder is not still about to write its journal.
            if (!lockFree)
                leave(staging, "no journal yet, and locks cannot prove its owner gone");
            else if (holdsOnlyJournal(staging))
                removeJournalOnly(staging);
            else
                leave(staging, "no readable journal");
            continue;
        }
        std::string reason;
        if (!ownerGone(*journal, lockFree, staging, reason)) {
            if (!reason.empty())
                leave(staging, reason);
            continue; // it runs
        }
        if (journal->state == Journal::State::staging) {
            removeStaging(staging);
            continue;
        }
        const CommitLock commitLock(folder);
        if (FAILED(rollForward(folder, staging, *journal)))
            leave(staging, "could not be finished: " + std::string(std::strerror(errno)));
    }
    // A commit lock that a killed commit left and nobody holds.
    const std::string lockPath = join(folder, kCommitLockName);
    FileLock stale;
    if (locksBind && stale.tryLock(lockPath, FileLock::Kind::exclusive)) {
        const auto named = entryInfo(lockPath);
        if (named && named->identity == stale.identity())
            ::unlink(lockPath.c_str());
    }
    return left;
}

} // namespace ql::txn
