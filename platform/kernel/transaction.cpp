#include "platform/kernel/transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/kernel/transaction_internal.h"

namespace ql {

using txn::join;

namespace {

HRESULT lastError()
{
    const int err = errno;
    return err == 0 ? E_FAIL : hresultFromErrno(err);
}

HRESULT refuseName()
{
    errno = EINVAL;
    return E_INVALIDARG;
}

bool validName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           !name.starts_with(FolderTransaction::kStagingPrefix);
}

std::string absolute(const std::string& path)
{
    if (path.starts_with('/'))
        return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return join(cwd, path);
}

// The replaced file's permission bits (and owner, where we may) go to its successor. File
// systems without modes (FAT) refuse: the new file keeps what it has.
void copyModeBestEffort(const std::string& from, const std::string& to)
{
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0)
        return;
    [[maybe_unused]] const int modeIgnored = ::chmod(to.c_str(), st.st_mode & 07777);
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        [[maybe_unused]] const int ownerIgnored = ::lchown(to.c_str(), st.st_uid, st.st_gid);
}

// Whether this process may remove the entry at path: its folder is writable and, when the folder
// is sticky, the entry or the folder is ours (root may anyway).
bool removable(const std::string& path)
{
    const std::string folder = nativeFolderOf(path);
    struct stat dir {}, entry {};
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 || ::stat(folder.c_str(), &dir) != 0 ||
        ::lstat(path.c_str(), &entry) != 0)
        return false;
    const uid_t me = ::geteuid();
    return (dir.st_mode & S_ISVTX) == 0 || me == 0 || entry.st_uid == me || dir.st_uid == me;
}

} // namespace

HRESULT checkFinalPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    long nameMax = ::pathconf(nativeFolderOf(path).c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = 255;
    if (name.size() > static_cast<size_t>(nameMax) || path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    return S_OK;
}

FolderTransaction::~FolderTransaction()
{
    rollback();
    if (!m_staging.empty()) {
        // A commit that failed part-way: the next transaction in the folder finishes it.
        txn::unregisterLive(m_staging);
    }
}

HRESULT FolderTransaction::begin(const std::string& folderPath)
{
    if (active()) {
        errno = EBUSY;
        return E_UNEXPECTED;
    }
    std::string folder = folderPath.empty() ? std::string(".") : folderPath;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (errno == 0 || S_ISREG(st.st_mode))
            errno = ENOTDIR;
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    // A recovery elsewhere may remove a staging folder that has no journal yet: make another.
    std::string staging;
    HRESULT hr = E_FAIL;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (FAILED(hr = createUniqueFolder(folder, kStagingPrefix, staging)))
            return hr;
        // ENOENT: a recovery elsewhere removed it; EWOULDBLOCK: one is about to.
        if (!m_lock.tryLock(staging, FileLock::Kind::exclusive) && (errno == ENOENT || errno == EWOULDBLOCK)) {
            hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
            continue;
        }
        txn::Journal journal;
        journal.owner = txn::currentOwner();
        hr = txn::writeJournal(staging, journal);
        if (SUCCEEDED(hr))
            break;
        const int err = errno;
        m_lock.unlock();
        txn::removeStaging(staging);
        if (err != ENOENT) {
            errno = err;
            return hr;
        }
    }
    if (FAILED(hr))
        return hr;
    m_folder = std::move(folder);
    m_staging = std::move(staging);
    m_old.clear();
    m_committing = false;
    txn::registerLive(m_staging);
    m_leftAlone = txn::recoverFolder(m_folder, m_staging, m_lock.locked() && m_lock.binds());
    reachWritePoint();
    return S_OK;
}

std::string FolderTransaction::stagedPath(std::string_view name) const
{
    return join(m_staging, name);
}

HRESULT FolderTransaction::stageExisting(const std::string& from, std::string_view name)
{
    if (!active())
        return E_UNEXPECTED;
    if (!validName(name))
        return refuseName();
    const HRESULT hr = linkOrCopyFile(from, stagedPath(name));
    if (SUCCEEDED(hr))
        reachWritePoint();
    return hr;
}

HRESULT FolderTransaction::stageBytes(std::string_view name, std::string_view bytes)
{
    if (!active())
        return E_UNEXPECTED;
    if (!validName(name))
        return refuseName();
    File file;
    HRESULT hr = file.open(stagedPath(name), File::readWrite | File::exclusive);
    if (SUCCEEDED(hr))
        hr = file.writeAt(bytes.data(), bytes.size(), 0);
    if (SUCCEEDED(hr))
        hr = file.sync();
    if (SUCCEEDED(hr))
        hr = file.close();
    return hr;
}

HRESULT FolderTransaction::addOldFile(const std::string& path)
{
    if (!active())
        return E_UNEXPECTED;
    const std::string full = absolute(path);
    const auto info = entryInfo(full);
    if (!info)
        return errno == ENOENT || errno == ENOTDIR ? S_FALSE : lastError();
    const bool known = std::any_of(m_old.begin(), m_old.end(),
                                   [&](const OldFile& old) { return old.identity == info->identity && old.path == full; });
    if (!known)
        m_old.push_back({full, info->identity});
    return S_OK;
}

std::vector<std::string> FolderTransaction::stagedNames() const
{
    std::vector<std::string> names;
    if (!active() || FAILED(listFolderFiles(m_staging, names)))
        return {};
    std::erase_if(names, [](const std::string& name) { return name.starts_with(kStagingPrefix); });
    return names;
}

HRESULT FolderTransaction::renameStaged(std::string_view from, std::string_view to)
{
    if (!active())
        return E_UNEXPECTED;
    if (!validName(from) || !validName(to))
        return refuseName();
    return renameFile(stagedPath(from), stagedPath(to), false);
}

HRESULT FolderTransaction::commit()
{
    if (!active() || m_committing) {
        errno = EINVAL;
        return E_UNEXPECTED;
    }
    const std::vector<std::string> names = stagedNames();
    const txn::CommitLock commitLock(m_folder);

    auto refuse = [this](HRESULT hr) {
        const int err = errno;
        rollback();
        errno = err;
        return hr;
    };
    auto taken = [&refuse]() {
        errno = EEXIST;
        return refuse(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    };

    // Every final name is free or one of ours to replace; every old file is still the one recorded.
    txn::Journal journal;
    journal.state = txn::Journal::State::committing;
    journal.owner = txn::currentOwner();
    std::vector<FileIdentity> replaced;
    for (const std::string& name : names) {
        const std::string final = join(m_folder, name);
        const auto info = entryInfo(final);
        if (!info) {
            if (errno != ENOENT)
                return refuse(lastError());
            journal.moves.push_back({name, false});
            continue;
        }
        const bool old = std::any_of(m_old.begin(), m_old.end(),
                                     [&](const OldFile& each) { return each.identity == info->identity; });
        if (!old && !(m_replaceAnything && info->regularFile))
            return taken();
        journal.moves.push_back({name, true});
        replaced.push_back(info->identity);
        copyModeBestEffort(final, stagedPath(name));
    }
    for (const OldFile& old : m_old) {
        const auto info = entryInfo(old.path);
        if (!info)
            continue;
        if (info->identity != old.identity)
            return taken();
        if (std::find(replaced.begin(), replaced.end(), old.identity) != replaced.end())
            continue;
        // A removal that would fail after the new files are in would leave both sets.
        if (!removable(old.path)) {
            errno = EACCES;
            return refuse(E_ACCESSDENIED);
        }
        journal.removals.push_back({old.path, old.identity});
    }
    // Free names first: should one be taken after all (locks that bind nobody), only those moved
    // so far go back, and nothing was replaced yet.
    std::stable_partition(journal.moves.begin(), journal.moves.end(),
                          [](const txn::Journal::Move& move) { return !move.replaces; });

    if (HRESULT hr = txn::writeJournal(m_staging, journal); FAILED(hr))
        return refuse(hr);
    m_committing = true;
    reachWritePoint();

    for (size_t i = 0; i < journal.moves.size(); ++i) {
        const txn::Journal::Move& move = journal.moves[i];
        const HRESULT hr = txn::moveIn(stagedPath(move.name), join(m_folder, move.name), move.replaces);
        if (FAILED(hr)) {
            const int err = errno;
            if (err == EEXIST && !move.replaces) {
                for (size_t back = 0; back < i; ++back)
                    renameFile(join(m_folder, journal.moves[back].name), stagedPath(journal.moves[back].name), false);
                m_committing = false;
                return taken();
            }
            m_lock.unlock();
            errno = err;
            return hr; // the journal says committing: the next transaction here finishes it
        }
        reachWritePoint();
    }
    const HRESULT hr = txn::finishCommit(m_folder, m_staging, journal);
    if (FAILED(hr)) {
        m_lock.unlock();
        return hr;
    }
    txn::unregisterLive(m_staging);
    m_lock.unlock();
    m_staging.clear();
    m_committing = false;
    return S_OK;
}

void FolderTransaction::rollback()
{
    if (!active() || m_committing)
        return;
    txn::removeStaging(m_staging);
    txn::unregisterLive(m_staging);
    m_lock.unlock();
    m_staging.clear();
    m_old.clear();
}

bool FolderTransaction::isStagedPath(const std::string& path)
{
    const std::string folder = nativeFolderOf(path);
    const size_t slash = folder.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(folder) : std::string_view(folder).substr(slash + 1);
    return name.size() == kStagingNameLength && name.starts_with(kStagingPrefix);
}

std::string FolderTransaction::finalFolderOf(const std::string& path)
{
    const std::string folder = nativeFolderOf(path);
    return isStagedPath(path) ? nativeFolderOf(folder) : folder;
}

std::vector<LeftTransaction> FolderTransaction::recover(const std::string& folder)
{
    FolderTransaction probe;
    if (SUCCEEDED(probe.begin(folder)))
        return probe.leftAlone();
    // No staging folder of our own to test the locks with: a free lock proves nothing.
    return txn::recoverFolder(folder, {}, false);
}

HRESULT writeFileTransacted(const std::string& path, std::span<const std::string_view> pieces)
{
    // A file already in a staging folder belongs to that transaction: replaced there in one rename,
    // as its writer may still be reading the old one.
    if (FolderTransaction::isStagedPath(path))
        return replaceFileContents(path, pieces);
    // A symbolic link stays; the file it names is replaced.
    std::string target = path;
    for (int depth = 0; depth < 40; ++depth) {
        char link[4096];
        const ssize_t got = ::readlink(target.c_str(), link, sizeof link - 1);
        if (got < 0)
            break;
        const std::string text(link, static_cast<size_t>(got));
        target = text.starts_with('/') ? text : join(nativeFolderOf(target), text);
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return lastError();
        }
        // Renaming over a read-only file would bypass its protection; root passes access checks,
        // so a file without write bits counts as read-only too.
        if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            errno = EACCES;
            return lastError();
        }
    } else if (errno != ENOENT) {
        return lastError();
    }
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    FolderTransaction tx;
    HRESULT hr = tx.begin(nativeFolderOf(target));
    if (FAILED(hr))
        return hr;
    tx.setReplaceAnything(true);
    File file;
    if (FAILED(hr = file.open(tx.stagedPath(name), File::readWrite | File::exclusive)))
        return hr;
    uint64_t written = 0;
    for (std::string_view piece : pieces) {
        if (FAILED(hr = file.writeAt(piece.data(), piece.size(), written)))
            return hr;
        written += piece.size();
    }
    if (FAILED(hr = file.sync()) || FAILED(hr = file.close()))
        return hr;
    return tx.commit();
}

HRESULT writeFileTransacted(const std::string& path, std::string_view bytes)
{
    const std::string_view pieces[] = {bytes};
    return writeFileTransacted(path, pieces);
}

} // namespace ql
