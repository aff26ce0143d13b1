// Staging folders through their descriptors: examined, listed and emptied without resolving
// their names again, so that another user who swaps a name for a link meanwhile steers nothing.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/kernel/clock.h"
#include "platform/kernel/files_internal.h"
#include "platform/kernel/transaction_internal.h"

namespace ql::txn {

namespace {

OpenedFolder opened(int fd)
{
    OpenedFolder folder;
    folder.fd = UniqueFd(fd);
    struct stat st {};
    if (!folder.fd.valid() || ::fstat(fd, &st) != 0) {
        folder.fd = UniqueFd();
        return folder;
    }
    folder.identity = fileio::identityOf(st);
    folder.owner = st.st_uid;
    return folder;
}

// Empties a folder of ours, subfolders included; the journal's files stay for the caller.
void removeContents(int folderFd, int depth, LetGoWait& wait)
{
    std::vector<std::string> names;
    if (depth > 16 || !listNames(folderFd, names))
        return;
    for (const std::string& name : names) {
        if (depth == 0 && (name == kJournalName || name == kJournalNewName))
            continue;
        if (wait.remove(folderFd, name.c_str()) || (errno != EISDIR && errno != EPERM))
            continue;
        const OpenedFolder sub = openSubfolder(folderFd, name);
        if (!sub.valid())
            continue;
        removeContents(sub.fd.get(), depth + 1, wait);
        wait.remove(folderFd, name.c_str(), AT_REMOVEDIR);
    }
}

// What a share answers while it still counts an entry in use: a file open, or a folder listing
// a file whose removal waits for its last close.
bool stillInUse(int err, int flags)
{
    return err == EBUSY || err == ETXTBSY || err == EACCES || ((flags & AT_REMOVEDIR) && err == ENOTEMPTY);
}

} // namespace

OpenedFolder openFolder(const std::string& path)
{
    return opened(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

OpenedFolder openSubfolder(int parentFd, const std::string& name)
{
    return opened(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

std::string foreignReason(const OpenedFolder& staging, uint32_t ownUid)
{
    if (!staging.valid())
        return std::string("cannot be opened as a folder: ") + std::strerror(errno);
    if (staging.owner != ownUid)
        return "made by another user (uid " + std::to_string(staging.owner) + ")";
    return {};
}

bool listNames(int folderFd, std::vector<std::string>& names, bool filesOnly, std::string_view prefix)
{
    names.clear();
    const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), &::closedir);
    if (!dir) {
        ::close(listed);
        return false;
    }
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || !name.starts_with(prefix))
            continue;
        if (filesOnly) {
            struct stat st {};
            const bool folder = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && ::fstatat(listed, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                                        S_ISDIR(st.st_mode));
            if (folder)
                continue;
        }
        names.emplace_back(name);
    }
    return true;
}

std::optional<Journal> readJournal(const OpenedFolder& staging, std::string& reason, uint32_t ownUid)
{
    UniqueFd fd(::openat(staging.fd.get(), std::string(kJournalName).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        reason = errno == ENOENT ? "no journal yet" : "journal cannot be opened";
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ownUid || static_cast<uint64_t>(st.st_size) > kMaxJournalBytes) {
        reason = "journal is not a file of this user's";
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    auto journal = got == text.size() ? decodeJournal(text) : std::nullopt;
    if (!journal)
        reason = "journal unreadable";
    return journal;
}

LetGoWait::LetGoWait() : m_start(monotonicMs()) {}

bool LetGoWait::remove(int dirFd, const char* name, int flags)
{
    for (;;) {
        if (::unlinkat(dirFd, name, flags) == 0 || errno == ENOENT)
            return true;
        const int err = errno;
        if (!stillInUse(err, flags) || !pause()) {
            errno = err;
            return false;
        }
    }
}

bool LetGoWait::pause()
{
    // A client lets go within milliseconds; a file that someone really holds open is not waited
    // for longer than this.
    constexpr uint64_t kPatienceMs = 3000;
    constexpr uint32_t kLongestPauseMs = 100;
    if (monotonicMs() - m_start >= kPatienceMs)
        return false;
    sleepMs(m_pauseMs);
    m_pauseMs = std::min(m_pauseMs * 2, kLongestPauseMs);
    return true;
}

bool removeStaging(const StagingAt& staging)
{
    // Its files were closed a moment ago: a share may hold them a while longer.
    LetGoWait wait;
    // The journal goes last, and only from an empty folder: a removal stopped part-way (a file that
    // a share holds open) must still show whose folder this is, so that a later one finishes it.
    removeContents(staging.stagingFd, 0, wait);
    if (!holdsOnlyJournal(staging.stagingFd))
        return false;
    wait.remove(staging.stagingFd, std::string(kJournalNewName).c_str());
    wait.remove(staging.stagingFd, std::string(kJournalName).c_str());
    struct stat self {}, named {};
    if (::fstat(staging.stagingFd, &self) == 0 &&
        ::fstatat(staging.folderFd, staging.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        self.st_dev == named.st_dev && self.st_ino == named.st_ino)
        wait.remove(staging.folderFd, staging.name.c_str(), AT_REMOVEDIR);
    return true;
}

bool holdsOnlyJournal(int stagingFd)
{
    std::vector<std::string> names;
    if (!listNames(stagingFd, names))
        return false;
    return std::all_of(names.begin(), names.end(),
                       [](const std::string& name) { return name == kJournalName || name == kJournalNewName; });
}

HRESULT moveIn(int stagingFd, int folderFd, const std::string& name, bool replaces)
{
    return moveEntry(stagingFd, name, folderFd, name, replaces);
}

HRESULT moveEntry(int fromFd, const std::string& from, int toFd, const std::string& to, bool replaces)
{
    if (!replaces) {
        if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0)
            return S_OK;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return hresultFromErrno(errno);
        // File systems without the flag (FUSE and network mounts): the name is looked at, then
        // renamed (the folder's commit lock keeps our own saves out in between). A new link and
        // the old name's removal would refuse a taken name in one step, but a share that refuses
        // to remove a file held open would leave both names to it.
        struct stat st {};
        if (fileio::freshEntryStatus(toFd, to.c_str(), st) == 0)
            errno = EEXIST;
        if (errno != ENOENT)
            return hresultFromErrno(errno);
    }
    if (::renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0)
        return S_OK;
    return hresultFromErrno(errno);
}

HRESULT exchangeIn(int stagingFd, int folderFd, const std::string& name)
{
    if (::renameat2(stagingFd, name.c_str(), folderFd, name.c_str(), RENAME_EXCHANGE) == 0)
        return S_OK;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP)
        return S_FALSE; // a file system without swaps (FUSE and network mounts)
    return hresultFromErrno(errno);
}

std::string asideName(size_t index)
{
    return std::string(FolderTransaction::kStagingPrefix) + "old-" + std::to_string(index);
}

std::string absolutePath(const std::string& path)
{
    std::string out = path.empty() ? std::string(".") : path;
    if (!out.starts_with('/')) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            out = join(cwd, out);
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (out.ends_with("/.")) {
        out.resize(out.size() - 2);
        if (out.empty())
            out = "/";
    }
    return out;
}

std::string_view nameIn(std::string_view folder, std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size())
        return {};
    const std::string_view own = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    const std::string_view name = path.substr(slash + 1);
    return own == folder && name != "." && name != ".." ? name : std::string_view();
}

} // namespace ql::txn
