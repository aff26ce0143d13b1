#include "platform/kernel/transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <exception>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/kernel/fileowner.h"
#include "platform/kernel/files_internal.h"
#include "platform/kernel/transaction_internal.h"
#include "platform/kernel/write_target.h"

namespace ql {

using fileio::identityOf;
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

// The replaced regular file's mode and group (and owner, where we may) go to its successor. A
// new file in a setgid folder has the folder's group: where the old group cannot be given back,
// nobody but the owner may read it. File systems without modes (FAT) refuse: the new file keeps
// what it has.
void keepModeAndGroup(int stagingFd, const std::string& name, const struct stat& old)
{
    struct stat made {};
    if (!S_ISREG(old.st_mode) || ::fstatat(stagingFd, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(made.st_mode))
        return;
    mode_t mode = old.st_mode & 07777;
    const bool otherOwner = old.st_uid != made.st_uid && ::geteuid() == 0;
    if (otherOwner || old.st_gid != made.st_gid) {
        const uid_t uid = otherOwner ? old.st_uid : static_cast<uid_t>(-1);
        if (::fchownat(stagingFd, name.c_str(), uid, old.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
            (!otherOwner || ::fchownat(stagingFd, name.c_str(), static_cast<uid_t>(-1), old.st_gid, AT_SYMLINK_NOFOLLOW) != 0) &&
            old.st_gid != made.st_gid)
            mode &= ~mode_t(077);
    }
    [[maybe_unused]] const int modeIgnored = ::fchmodat(stagingFd, name.c_str(), mode, 0);
}

// A file put back as a copy of one that went: its mode, group and times, and its data flushed.
bool keepStatus(const std::string& path, const struct stat& was)
{
    keepModeAndGroup(AT_FDCWD, path, was);
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    [[maybe_unused]] const int timesIgnored = ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && SUCCEEDED(flushFile(fd.get()));
}

// Whether this process may remove entries of a folder: it is writable and, when it is sticky,
// the entry or the folder is ours (root may anyway). Looked up once per folder of a commit.
class RemovalRights {
public:
    explicit RemovalRights(uid_t me) : m_me(me) {}

    // known: the entry's status when read already; otherwise it is read only where the folder's
    // rights depend on the entry's owner.
    bool allow(const std::string& path, const struct stat* known)
    {
        const std::string folder = nativeFolderOf(path);
        auto [it, fresh] = m_folders.try_emplace(folder);
        Folder& rights = it->second;
        if (fresh) {
            struct stat dir {};
            rights.writable = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
                              ::stat(folder.c_str(), &dir) == 0;
            rights.anyEntry = (dir.st_mode & S_ISVTX) == 0 || ::geteuid() == 0 || dir.st_uid == m_me;
        }
        if (!rights.writable)
            return false;
        if (rights.anyEntry)
            return true;
        struct stat entry {};
        if (!known) {
            if (::lstat(path.c_str(), &entry) != 0)
                return false;
            known = &entry;
        }
        return known->st_uid == m_me;
    }

private:
    struct Folder {
        bool writable = false;
        bool anyEntry = false;
    };
    const uid_t m_me;
    std::unordered_map<std::string, Folder> m_folders;
};

// Sets this large are looked up in one listing of the folder instead of a stat a name.
constexpr size_t kListAbove = 64;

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
    txn::OpenedFolder opened = txn::openFolder(folder);
    if (!opened.valid())
        return lastError();
    // A recovery elsewhere may remove a staging folder that has no journal yet: make another.
    std::string staging;
    txn::OpenedFolder stagingFolder;
    // Out of memory between making the folder and owning it: the folder goes again with the
    // exception (nothing here allocates), instead of staying behind empty.
    struct UnownedStaging {
        const txn::OpenedFolder& parent;
        const std::string& path;
        const txn::OpenedFolder& opened;
        FileLock& lock;
        const int exceptions = std::uncaught_exceptions();
        ~UnownedStaging()
        {
            if (std::uncaught_exceptions() == exceptions || path.empty())
                return;
            lock.unlock();
            if (opened.valid()) {
                ::unlinkat(opened.fd.get(), txn::kJournalNewName.data(), 0);
                ::unlinkat(opened.fd.get(), txn::kJournalName.data(), 0);
            }
            ::unlinkat(parent.fd.get(), path.c_str() + path.rfind('/') + 1, AT_REMOVEDIR);
        }
    } unowned{opened, staging, stagingFolder, m_lock};
    HRESULT hr = E_FAIL;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (FAILED(hr = createUniqueFolder(folder, kStagingPrefix, staging)))
            return hr;
        // ENOENT: a recovery elsewhere removed it; EWOULDBLOCK: one is about to.
        if (!m_lock.tryLock(staging, FileLock::Kind::exclusive) && (errno == ENOENT || errno == EWOULDBLOCK)) {
            hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
            continue;
        }
        stagingFolder = txn::openSubfolder(opened.fd.get(), staging.substr(staging.rfind('/') + 1));
        if (!stagingFolder.valid() || (m_lock.locked() && stagingFolder.identity != m_lock.identity())) {
            hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
            m_lock.unlock();
            continue;
        }
        txn::Journal journal;
        journal.owner = currentProcessMark();
        hr = txn::writeJournal(staging, journal);
        if (SUCCEEDED(hr))
            break;
        const int err = errno;
        m_lock.unlock();
        txn::removeStaging({opened.fd.get(), stagingFolder.fd.get(), staging.substr(staging.rfind('/') + 1)});
        if (err != ENOENT) {
            errno = err;
            return hr;
        }
    }
    if (FAILED(hr))
        return hr;
    m_folder = std::move(folder);
    m_folderPath = txn::absolutePath(m_folder);
    m_entries.emplace(m_folderPath);
    m_staging = std::move(staging);
    staging.clear(); // owned from here: rollback removes it
    m_folderFd = std::move(opened.fd);
    m_stagingFd = std::move(stagingFolder.fd);
    m_old.clear();
    m_oldKeys.clear();
    m_moves.clear();
    m_moveNames.clear();
    m_copies.clear();
    m_committing = false;
    m_ownerUid = stagingFolder.owner;
    txn::registerLive(m_staging);
    m_leftAlone = txn::recoverFolder(m_folder, m_staging, m_lock.locked() && m_lock.binds(), m_ownerUid);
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
    if (SUCCEEDED(hr)) {
        m_copies[txn::absolutePath(from)] = name;
        reachWritePoint();
    }
    return hr;
}

HRESULT FolderTransaction::stageMove(const std::string& from, std::string_view name)
{
    if (!active())
        return E_UNEXPECTED;
    if (!validName(name))
        return refuseName();
    const std::string own = ownName(txn::absolutePath(from));
    if (own.empty()) {
        if (HRESULT hr = stageExisting(from, name); FAILED(hr))
            return hr;
        return addOldFile(from);
    }
    struct stat st {};
    if (::fstatat(m_folderFd.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return lastError();
    }
    if (!m_moveNames.emplace(name).second) {
        errno = EEXIST;
        return lastError();
    }
    const txn::RecordedFile recorded = txn::recordedFile(st);
    m_moves.push_back({own, std::string(name), recorded.identity, recorded.size, recorded.mtimeNs});
    return S_OK;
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
    std::string full = txn::absolutePath(path);
    std::string name = ownName(full);
    if (!name.empty())
        full = join(m_folderPath, name);
    struct stat st {};
    const bool found = name.empty() ? ::lstat(full.c_str(), &st) == 0
                                    : ::fstatat(m_folderFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found)
        return errno == ENOENT || errno == ENOTDIR ? S_FALSE : lastError();
    const txn::RecordedFile recorded = txn::recordedFile(st);
    recordOld({full, recorded.identity, std::move(name), recorded.size, recorded.mtimeNs});
    return S_OK;
}

void FolderTransaction::recordOld(OldFile old)
{
    std::string key = old.path;
    key += '\0';
    key += std::to_string(old.identity.device) + ':' + std::to_string(old.identity.inode);
    if (m_oldKeys.insert(std::move(key)).second)
        m_old.push_back(std::move(old));
}

std::vector<std::string> FolderTransaction::stagedFiles() const
{
    std::vector<std::string> names;
    if (!active() || !txn::listNames(m_stagingFd.get(), names, true))
        return {};
    std::erase_if(names, [](const std::string& name) { return name.starts_with(kStagingPrefix); });
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FolderTransaction::stagedNames() const
{
    std::vector<std::string> names = stagedFiles();
    if (m_moves.empty())
        return names;
    for (const PlannedMove& move : m_moves)
        names.push_back(move.name);
    std::sort(names.begin(), names.end());
    return names;
}

HRESULT FolderTransaction::renameStaged(std::string_view from, std::string_view to)
{
    if (!active())
        return E_UNEXPECTED;
    if (!validName(from) || !validName(to))
        return refuseName();
    const auto planned = m_moveNames.find(std::string(from));
    if (planned == m_moveNames.end()) {
        const HRESULT hr = renameFile(stagedPath(from), stagedPath(to), false);
        for (auto& [path, name] : m_copies) {
            if (SUCCEEDED(hr) && name == from)
                name = std::string(to);
        }
        return hr;
    }
    struct stat st {};
    if (m_moveNames.contains(std::string(to)) || ::fstatat(m_stagingFd.get(), std::string(to).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return lastError();
    }
    m_moveNames.erase(planned);
    m_moveNames.emplace(to);
    for (PlannedMove& move : m_moves) {
        if (move.name == from)
            move.name = std::string(to);
    }
    return S_OK;
}

// Moves that cannot each be one rename (a file moved onto a name that another move leaves or
// takes, one file moved twice) are staged as links instead, with their files as old files.
HRESULT FolderTransaction::linkMoves()
{
    std::vector<PlannedMove> moves;
    moves.swap(m_moves);
    m_moveNames.clear();
    for (const PlannedMove& move : moves) {
        const std::string from = join(m_folderPath, move.from);
        if (HRESULT hr = linkOrCopyFile(from, stagedPath(move.name)); FAILED(hr))
            return hr;
        recordOld({from, move.identity, move.from, move.size, move.mtimeNs});
    }
    return S_OK;
}

HRESULT FolderTransaction::checkRights() const
{
    if (!active() || m_committing) {
        errno = EINVAL;
        return E_UNEXPECTED;
    }
    RemovalRights rights(m_ownerUid);
    // A name with nothing at it is no question of rights: the commit itself decides about it.
    auto allowed = [&](const std::string& path, const std::string& name) {
        struct stat st {};
        const bool found = name.empty() ? ::lstat(path.c_str(), &st) == 0
                                        : ::fstatat(m_folderFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        return !found || rights.allow(path, &st);
    };
    bool ok = true;
    for (const OldFile& old : m_old)
        ok = ok && allowed(old.path, old.name);
    for (const PlannedMove& move : m_moves)
        ok = ok && allowed(join(m_folder, move.from), move.from) && allowed(join(m_folder, move.name), move.name);
    for (const std::string& name : stagedFiles())
        ok = ok && allowed(join(m_folder, name), name);
    if (ok)
        return S_OK;
    errno = EACCES;
    return E_ACCESSDENIED;
}

HRESULT FolderTransaction::commit()
{
    if (!active() || m_committing) {
        errno = EINVAL;
        return E_UNEXPECTED;
    }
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

    std::vector<std::string> names = stagedFiles();
    if (!m_moves.empty()) {
        // Entries, not strings: on a mount that ignores case a final name in another case reaches
        // a move's source. Where the listing cannot tell, the moves are staged as links (always
        // right, only slower).
        FolderEntries targets(m_folderPath);
        for (const std::string& name : names)
            targets.add(name);
        for (const PlannedMove& move : m_moves) {
            if (targets.holds(move.name).value_or(false)) {
                errno = EEXIST;
                return refuse(E_UNEXPECTED); // staged twice
            }
            targets.add(move.name);
        }
        FolderEntries froms(m_folderPath);
        bool linked = false;
        for (const PlannedMove& move : m_moves) {
            linked = linked || targets.holds(move.from).value_or(true) || froms.holds(move.from).value_or(true);
            froms.add(move.from);
        }
        if (linked) {
            if (HRESULT hr = linkMoves(); FAILED(hr))
                return refuse(hr);
            names = stagedFiles();
        }
    }

    // Every final name is free or one of ours to replace; every old file and every moved file is
    // still the one recorded. Everything that can refuse is checked here, before the journal says
    // committing. A large set is looked up in one listing of the folder: a name it certainly
    // lacks is free (a file that comes meanwhile is never replaced: the renames onto free names
    // refuse to), a listed inode confirms a recorded file; anything else is looked at itself.
    FolderIndex index;
    if (names.size() + m_moves.size() + m_old.size() > kListAbove)
        index.load(m_folderFd.get());
    auto confirmed = [&index](const std::string& name, const FileIdentity& identity) {
        const FolderIndex::Entry* entry = name.empty() || !index.loaded() ? nullptr : index.find(name);
        return entry && !entry->folder && entry->inode == identity.inode && index.device() == identity.device;
    };
    RemovalRights rights(m_ownerUid);
    txn::Journal journal;
    journal.state = txn::Journal::State::committing;
    journal.owner = currentProcessMark();
    // Which entries a final name may replace, and which old ones it replaces, are questions of
    // names: an old name that is another link of a replaced file is still removed. The files
    // replaced are known by identity only to check that a swap took out the file checked.
    FolderEntries olds(m_folderPath, &index), replacedEntries(m_folderPath, &index);
    for (const OldFile& old : m_old) {
        if (!old.name.empty())
            olds.add(old.name);
    }
    for (const PlannedMove& move : m_moves)
        olds.add(move.from);
    std::unordered_set<FileIdentity, txn::FileIdentityHash> replaced;

    // A final name: free, or the file there replaced (a staged one gets its mode and group).
    journal.moves.reserve(names.size() + m_moves.size());
    auto checkFinal = [&](const std::string& name, const FileIdentity* moved) -> HRESULT {
        struct stat st {};
        const bool listed = index.mayHold(name);
        if (!listed || ::fstatat(m_folderFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (listed && errno != ENOENT)
                return lastError();
            journal.moves.push_back({name, false, {}, {}});
            return S_OK;
        }
        const FileIdentity identity = identityOf(st);
        // A listing that cannot tell which entry the name reaches: taken.
        if (!olds.holds(name).value_or(false) && !(m_replaceAnything && S_ISREG(st.st_mode))) {
            errno = EEXIST;
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        }
        // A rename over it that the folder refuses (sticky) would leave the commit half done.
        if (!rights.allow(join(m_folder, name), &st)) {
            errno = EACCES;
            return E_ACCESSDENIED;
        }
        journal.moves.push_back({name, true, {}, {}});
        replaced.insert(identity);
        replacedEntries.add(name);
        if (!moved)
            keepModeAndGroup(m_stagingFd.get(), name, st);
        return S_OK;
    };
    // A recorded file in the folder or elsewhere: nullopt when gone, else whether it still is the
    // one recorded, with its status where it was read.
    auto stillThere = [&](const std::string& path, const std::string& name, const FileIdentity& identity,
                          struct stat& st, bool& statted) -> std::optional<bool> {
        statted = false;
        if (confirmed(name, identity))
            return true;
        const bool found = name.empty() ? ::lstat(path.c_str(), &st) == 0
                                        : ::fstatat(m_folderFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!found)
            return std::nullopt;
        statted = true;
        return identityOf(st) == identity;
    };

    for (const std::string& name : names) {
        if (HRESULT hr = checkFinal(name, nullptr); FAILED(hr))
            return refuse(hr);
    }
    for (const PlannedMove& move : m_moves) {
        struct stat st {};
        bool statted = false;
        const std::string from = join(m_folder, move.from);
        const std::optional<bool> same = stillThere(from, move.from, move.identity, st, statted);
        if (!same || !*same)
            return taken();
        if (!rights.allow(from, statted ? &st : nullptr)) {
            errno = EACCES;
            return refuse(E_ACCESSDENIED);
        }
        if (HRESULT hr = checkFinal(move.name, &move.identity); FAILED(hr))
            return refuse(hr);
        journal.moves.back().from = move.from;
        // Recovery may know it by its size and time alone: as it is now.
        journal.moves.back().file = statted ? txn::recordedFile(st) : txn::RecordedFile{move.identity, move.size, move.mtimeNs};
    }
    for (const OldFile& old : m_old) {
        struct stat st {};
        bool statted = false;
        const std::optional<bool> same = stillThere(old.path, old.name, old.identity, st, statted);
        if (!same)
            continue;
        if (!*same)
            return taken();
        // A file in another folder goes as the copy staged of it: rewritten in place since it was
        // recorded, that copy no longer holds its bytes.
        if (old.name.empty() && statted && old.size >= 0 && old.mtimeNs >= 0) {
            const txn::RecordedFile now = txn::recordedFile(st);
            if (now.size != old.size || now.mtimeNs != old.mtimeNs)
                return taken();
        }
        // Replaced, or where the listing cannot tell, kept: set aside, it could take a new file.
        if (!old.name.empty() && replacedEntries.holds(old.name).value_or(true))
            continue;
        // A removal that would fail after the new files are in would leave both sets.
        if (!rights.allow(old.path, statted ? &st : nullptr)) {
            errno = EACCES;
            return refuse(E_ACCESSDENIED);
        }
        journal.removals.push_back({old.path, statted ? txn::recordedFile(st) : txn::RecordedFile{old.identity, old.size, old.mtimeNs}});
    }
    // Free names first: should one be taken after all (locks that bind nobody), only those moved
    // so far go back, and nothing was replaced yet.
    std::stable_partition(journal.moves.begin(), journal.moves.end(),
                          [](const txn::Journal::Move& move) { return !move.replaces; });
    // A rename onto a name that reaches its own entry (another case on a card) replaces nothing.
    std::vector<bool> sameEntries(journal.moves.size());
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        const txn::Journal::Move& move = journal.moves[i];
        if (move.from.empty() || !move.replaces)
            continue;
        FolderEntries own(m_folderPath, &index);
        own.add(move.from);
        sameEntries[i] = own.holds(move.name).value_or(false);
    }
    if (HRESULT hr = checkStorable(journal); FAILED(hr))
        return refuse(hr);
    // Durable before authoritative: the journal names only files that are on disk.
    if (HRESULT hr = flushStaged(journal); FAILED(hr))
        return refuse(hr);

    if (HRESULT hr = txn::writeJournal(m_staging, journal); FAILED(hr))
        return refuse(hr);
    m_committing = true;
    reachWritePoint();

    const int folderFd = m_folderFd.get();
    const int stagingFd = m_stagingFd.get();
    const txn::StagingAt staging{folderFd, stagingFd, stagingName()};
    // Where inode numbers are renewed, recovery knows a staged file by its name in the staging
    // folder: a file swapped out to there could pass for it. There, and wherever a swap is not to
    // be had, the replaced file is set aside in the staging folder under a name no staged file
    // takes before its name is given to the new one.
    const bool swaps = txn::numberingOf(folderFd) == txn::Numbering::kept;
    // What the commit did so far, to be undone in reverse order when the file system refuses a
    // step (a server's EBUSY, EACCES): a refusal is not a crash, and answers with every file as
    // it was.
    enum class Step { movedIn, renamed, swapped, setAside };
    struct Done {
        Step step;
        const std::string* name;           // in the folder
        const std::string* other = nullptr; // a rename's old name; where a file set aside waits
        FileIdentity identity;             // what the step put at name (set aside: at other)
    };
    std::vector<Done> done;
    std::deque<std::string> setAside; // names of files set aside, in the folder and in the staging folder
    done.reserve(2 * journal.moves.size() + journal.removals.size());
    // What is at name in fd now: what a step left there, and later whether it still is.
    auto identityAt = [](int fd, const std::string& name) {
        struct stat st {};
        return ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? identityOf(st) : FileIdentity{};
    };
    auto undo = [&]() {
        while (!done.empty()) {
            const Done& step = done.back();
            const std::string& name = *step.name;
            HRESULT hr = S_OK;
            // A name whose file is no longer the one this commit put there was taken over by
            // another save (where locks bind nobody): that file is the other save's to keep.
            const FileIdentity now = identityAt(step.step == Step::setAside ? stagingFd : folderFd,
                                                step.step == Step::setAside ? *step.other : name);
            const bool ours = now.inode != 0 && now == step.identity;
            switch (step.step) {
            case Step::movedIn:
                hr = ours ? txn::moveIn(folderFd, stagingFd, name, false) : S_OK;
                break;
            case Step::setAside:
                hr = ours ? txn::moveEntry(stagingFd, *step.other, folderFd, name, false) : S_OK;
                break;
            case Step::renamed:
                hr = ours ? txn::moveEntry(folderFd, name, folderFd, *step.other, false) : S_OK;
                break;
            case Step::swapped:
                hr = !ours || txn::exchangeIn(stagingFd, folderFd, name) == S_OK ? S_OK : E_FAIL;
                break;
            }
            if (FAILED(hr))
                return false;
            done.pop_back();
        }
        return true;
    };
    // Answers hr after undoing what was done; where that cannot be done, the journal stays
    // committing and the next transaction in the folder finishes the commit.
    auto refused = [&](HRESULT hr) {
        const int err = errno;
        if (undo()) {
            journal.state = txn::Journal::State::staging;
            txn::writeJournal(m_staging, journal);
            m_committing = false;
            rollback();
        } else {
            m_lock.unlock();
        }
        errno = err;
        return hr;
    };
    // The file a swap or a setting aside took out of its final name must be the one checked (or,
    // for a rewrite that owns its name, a file): another save may have put its own there meanwhile.
    auto takenOutExpected = [&](const std::string& inStaging) {
        struct stat st {};
        return ::fstatat(stagingFd, inStaging.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               (replaced.contains(identityOf(st)) || (m_replaceAnything && S_ISREG(st.st_mode)));
    };
    for (size_t i = 0; i < journal.moves.size(); ++i) {
        const txn::Journal::Move& move = journal.moves[i];
        const bool staged = move.from.empty();
        Step step = staged ? Step::movedIn : Step::renamed;
        bool replaces = move.replaces;
        HRESULT hr = S_FALSE;
        if (replaces && staged && swaps) {
            hr = txn::exchangeIn(stagingFd, folderFd, move.name);
            if (FAILED(hr))
                return refused(hr);
            if (hr == S_OK) {
                step = Step::swapped;
                if (!takenOutExpected(move.name)) {
                    txn::exchangeIn(stagingFd, folderFd, move.name);
                    return refused(taken());
                }
            }
        }
        // A rename that only spells its file's name otherwise (a card ignores case) replaces
        // nothing. Where the listing cannot tell, the entry is set aside: were it the moved file
        // itself, its rename then fails and the commit is undone.
        const bool respelt = replaces && !staged && sameEntries.at(i);
        if (hr == S_FALSE && replaces && !respelt) {
            const std::string& aside = setAside.emplace_back(txn::asideName(i));
            if (HRESULT moved = txn::moveEntry(folderFd, move.name, stagingFd, aside, true); FAILED(moved))
                return refused(moved);
            if (!takenOutExpected(aside)) {
                txn::moveEntry(stagingFd, aside, folderFd, move.name, false);
                return refused(taken());
            }
            done.push_back({Step::setAside, &move.name, &aside, identityAt(stagingFd, aside)});
            reachWritePoint();
            replaces = false;
        }
        if (hr == S_FALSE) {
            hr = staged ? txn::moveIn(stagingFd, folderFd, move.name, replaces)
                        : txn::moveEntry(folderFd, move.from, folderFd, move.name, replaces);
        }
        if (FAILED(hr)) {
            if (errno == EEXIST && !move.replaces) {
                errno = EEXIST;
                return refused(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
            }
            return refused(hr);
        }
        done.push_back({step, &move.name, &move.from, identityAt(folderFd, move.name)});
        reachWritePoint();
    }
    // The old names of the folder are set aside in the staging folder first: a name the file
    // system refuses to give up (open elsewhere, on a share) then undoes the whole commit.
    for (size_t i = 0; i < journal.removals.size(); ++i) {
        const txn::Journal::Removal& removal = journal.removals[i];
        const std::string_view own = txn::nameIn(m_folderPath, removal.path);
        if (own.empty() || own.starts_with(kStagingPrefix))
            continue;
        struct stat st {};
        const std::string& name = setAside.emplace_back(own);
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !txn::isRecordedFile(st, removal.file))
            continue;
        const std::string& aside = setAside.emplace_back(txn::asideName(journal.moves.size() + i));
        if (HRESULT hr = txn::moveEntry(folderFd, name, stagingFd, aside, true); FAILED(hr))
            return refused(hr);
        done.push_back({Step::setAside, &name, &aside, identityAt(stagingFd, aside)});
        reachWritePoint();
    }
    // A file of another folder whose copy this commit moved in (a move's source) comes back from
    // that copy, while it is still the one moved in and as large as the file was.
    auto copyOf = [&](const std::string& path, const struct stat& was) -> std::string {
        const auto copy = m_copies.find(path);
        if (copy == m_copies.end())
            return {};
        for (const Done& step : done) {
            if ((step.step == Step::movedIn || step.step == Step::swapped) && *step.name == copy->second) {
                struct stat st {};
                return ::fstatat(folderFd, step.name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                               identityOf(st) == step.identity && st.st_size == was.st_size
                           ? join(m_folderPath, *step.name)
                           : std::string();
            }
        }
        return {};
    };
    txn::RemovedElsewhere elsewhere;
    elsewhere.needsKeeping = [&](const std::string& path, const struct stat& st) { return copyOf(path, st).empty(); };
    // Puts back what went from other folders before a removal was refused: the same file again
    // where its copy is a link of it, else a copy with its mode, group and times, made durable
    // before the undo takes the copies back out of the folder.
    auto putBack = [&]() {
        std::set<std::string> folders;
        for (const txn::RemovedElsewhere::Removed& removed : elsewhere.removed) {
            const std::string& path = journal.removals[removed.index].path;
            std::string from = copyOf(path, removed.status);
            if (from.empty())
                from = join(m_staging, txn::asideName(journal.moves.size() + removed.index));
            struct stat st {};
            if (::lstat(from.c_str(), &st) != 0)
                return false;
            if (identityOf(st) == identityOf(removed.status)) {
                if (FAILED(linkFile(from, path)))
                    return false;
            } else {
                // Made whole, with its status, and renamed to its name, so that a kill leaves no
                // part of one there: in the staging folder, or across file systems in a folder of
                // its own beside its name, which a kill leaves journal-less for the next
                // transaction there to remove.
                struct stat home {}, stagingStatus {};
                const bool sameDisk = ::stat(nativeFolderOf(path).c_str(), &home) == 0 &&
                                      ::fstat(stagingFd, &stagingStatus) == 0 && home.st_dev == stagingStatus.st_dev;
                std::string near;
                HRESULT hr = sameDisk ? S_OK : createUniqueFolder(nativeFolderOf(path), kStagingPrefix, near);
                const std::string there =
                    near.empty() ? join(m_staging, txn::asideName(journal.moves.size() + journal.removals.size() + removed.index))
                                 : join(near, path.substr(path.rfind('/') + 1));
                if (SUCCEEDED(hr))
                    hr = copyFile(from, there, false);
                if (SUCCEEDED(hr))
                    hr = keepStatus(there, removed.status) ? renameFile(there, path, false) : E_FAIL;
                if (!near.empty()) {
                    const int err = errno;
                    ::unlink(there.c_str());
                    removeFolder(near);
                    errno = err;
                }
                if (FAILED(hr))
                    return false;
            }
            folders.insert(nativeFolderOf(path));
            reachWritePoint();
        }
        for (const std::string& each : folders)
            syncFolder(each);
        return true;
    };
    const HRESULT hr = txn::finishCommit(m_folder, staging, journal, elsewhere);
    if (FAILED(hr)) {
        const int err = errno;
        if (elsewhere.removed.empty() || putBack()) {
            errno = err;
            return refused(hr);
        }
        m_lock.unlock();
        errno = err;
        return hr;
    }
    txn::unregisterLive(m_staging);
    m_lock.unlock();
    m_staging.clear();
    m_stagingFd.close();
    m_folderFd.close();
    m_moves.clear();
    m_moveNames.clear();
    m_copies.clear();
    m_committing = false;
    return S_OK;
}

// A FUSE file system may drop a rename's source when it cannot store the new name (fusefat beyond
// ASCII, or past its length): a free name that only a rename gives is made once in the staging
// folder first. Staged files were made under their names already, and a replaced name was found.
HRESULT FolderTransaction::checkStorable(const txn::Journal& journal) const
{
    if (!fileio::onFuse(m_folderFd.get()))
        return S_OK;
    for (const txn::Journal::Move& move : journal.moves) {
        if (move.from.empty() || move.replaces)
            continue;
        UniqueFd made(::openat(m_stagingFd.get(), move.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made.valid())
            return lastError();
        made.close();
        txn::LetGoWait wait;
        if (!wait.remove(m_stagingFd.get(), move.name.c_str()))
            return lastError();
    }
    return S_OK;
}

HRESULT FolderTransaction::flushStaged(txn::Journal& journal)
{
    size_t staged = 0;
    for (const txn::Journal::Move& move : journal.moves)
        staged += move.from.empty();
    // A single save flushes its few files; a set's many copies are flushed by one flush of their
    // file system.
    constexpr size_t kFlushEachUpTo = 8;
    const bool each = staged <= kFlushEachUpTo;
    bool batch = false;
    for (txn::Journal::Move& move : journal.moves) {
        if (!move.from.empty())
            continue;
        struct stat st {};
        UniqueFd fd;
        if (each) {
            fd = UniqueFd(::openat(m_stagingFd.get(), move.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
                return lastError();
        } else if (::fstatat(m_stagingFd.get(), move.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return lastError();
        }
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return lastError();
        }
        move.file = txn::recordedFile(st);
        // A second name of an existing file adds no data to write.
        if (st.st_nlink > 1)
            continue;
        if (each) {
            if (HRESULT hr = flushFile(fd.get()); FAILED(hr))
                return hr;
        } else {
            batch = true;
        }
    }
    return batch ? flushFileSystem(m_stagingFd.get()) : S_OK;
}

void FolderTransaction::rollback()
{
    if (!active() || m_committing)
        return;
    // Runs in the destructor too: out of memory here leaves the staging folder to the next
    // transaction's recovery rather than ending the process.
    try {
        txn::removeStaging({m_folderFd.get(), m_stagingFd.get(), stagingName()});
    } catch (...) {
    }
    txn::unregisterLive(m_staging);
    m_lock.unlock();
    m_staging.clear();
    m_stagingFd.close();
    m_folderFd.close();
    m_old.clear();
    m_oldKeys.clear();
    m_moves.clear();
    m_moveNames.clear();
    m_copies.clear();
}

std::string FolderTransaction::ownName(const std::string& path) const
{
    if (const std::string_view name = txn::nameIn(m_folderPath, path); !name.empty())
        return std::string(name);
    return m_entries ? m_entries->nameOf(path).value_or(std::string()) : std::string();
}

std::string FolderTransaction::stagingName() const
{
    return m_staging.substr(m_staging.rfind('/') + 1);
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
    return txn::recoverFolder(folder, {}, false, ::geteuid());
}

HRESULT writeFileTransacted(const std::string& path, std::span<const std::string_view> pieces)
{
    return writeFileTransacted(path, pieces, {});
}

HRESULT writeFileTransacted(const std::string& path, std::span<const std::string_view> pieces,
                            const std::function<void()>& release)
{
    // A file already in a staging folder belongs to that transaction: replaced there in one rename,
    // as its writer may still be reading the old one.
    if (FolderTransaction::isStagedPath(path))
        return replaceFileContents(path, pieces, release);
    // This user's symbolic link stays and the file it names is replaced; another user's is never
    // followed (as the kernel's protected symlinks, in every folder): it is replaced itself.
    WriteTarget reached;
    if (HRESULT hr = writeTargetOf(path, Writer::followsOwnLinks, reached); FAILED(hr))
        return hr;
    const std::string& target = reached.path;
    const bool foreignLink = reached.exists && S_ISLNK(reached.mode);
    if (reached.exists && !foreignLink) {
        if (!S_ISREG(reached.mode)) {
            errno = S_ISDIR(reached.mode) ? EISDIR : EINVAL;
            return lastError();
        }
        // Renaming over a read-only file would bypass its protection; root passes access checks,
        // so a file without write bits counts as read-only too.
        if ((reached.mode & 0222) == 0 || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            errno = EACCES;
            return lastError();
        }
    }
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    FolderTransaction tx;
    HRESULT hr = tx.begin(nativeFolderOf(target));
    if (FAILED(hr))
        return hr;
    tx.setReplaceAnything(true);
    if (foreignLink && FAILED(hr = tx.addOldFile(target)))
        return hr;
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
    if (release)
        release();
    return tx.commit();
}

HRESULT writeFileTransacted(const std::string& path, std::string_view bytes)
{
    const std::string_view pieces[] = {bytes};
    return writeFileTransacted(path, pieces);
}

} // namespace ql
