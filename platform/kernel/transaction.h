#pragma once
// The one way to change files in a user's folder: new files are written into a private staging
// folder ".qlsave-XXXXXX" inside the target folder under their final names, and a journal there
// says what the change is; the commit renames them over their final names, removes the old names
// that no new file replaced and then the staging folder. A file that only changes its name within
// the folder is not staged at all: the journal lists the move and the commit renames it in one
// step (a whole set renamed costs one rename a file). Until the commit nothing in the user's
// part of the folder changes, so a failure or a kill before it leaves every file as it was; a kill
// during it is finished by the next transaction in that folder (roll forward).
//
// Recovery: begin() first looks at the staging folders that other transactions left in the folder.
// Only this user's are candidates (a real folder and a journal file owned by the user the folder
// gives this process's files, checked on their descriptors: the effective user, or on a mount
// that maps every owner to one, that one): another user's are left alone and reported, as anyone
// may plant names in a shared folder. One that is provably abandoned (this host, and its process
// is gone or the machine has started again since) is rolled back when it was staging and rolled
// forward when it was committing; another host's is never taken for gone (on a share, locks bind
// the processes of one client only). One without a journal (a removal that a file held open on a
// share stopped, in an earlier version) never began a commit, and is removed once no transaction
// can be starting in it: its lock free where locks bind, or no journal for minutes. A committing journal whose files cannot be checked as it
// recorded them (a staged file short or missing, a moved file no longer the one recorded, by
// inode and, on a disk numbered otherwise since, size and time) changes nothing and is kept.
// Anything else is left alone and reported (leftAlone()). Nothing outside a staging folder is ever
// removed except the old names that a committing journal lists, and those only while they are
// still the files it recorded.
//
// Typical use:
//   FolderTransaction tx;
//   if (FAILED(hr = tx.begin(folder))) ...          // recovery + a new staging folder
//   tx.addOldFile(folder + "/t.avi");                // the old set that the new one replaces
//   write tx.stagedPath("t.avi"), tx.stagedPath("t.kvd") ...
//   hr = tx.commit();                                // S_OK only when every file is in place
// A transaction that goes without commit() is rolled back (its staging folder removed).
//
// Paths are UTF-8. An object is used by one thread at a time; transactions in other threads or
// processes may run in the same folder at once. Staged paths are longer than their final paths
// by exactly the staging folder's name and a '/' (kStagingNameLength + 1 bytes).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/hresult.h"
#include "platform/kernel/filelock.h"
#include "platform/kernel/files.h"

namespace ql {
namespace txn {
struct Journal;
}

// Longest path, in characters (not bytes), of the suite's fixed path fields and buffers; checked
// where a format or an interface has such a field, never as a byte count.
inline constexpr size_t kMaxPathCharacters = 259;

// Checks a final path before any work: its file name must fit the file system of its folder
// (NAME_MAX bytes there) and the whole path PATH_MAX. S_OK, or
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) (errno ENAMETOOLONG) when refused. Staged
// names are the final names, so a name that passes here never fails later for its length.
QLP_API HRESULT checkFinalPath(const std::string& path);

// A staging folder that begin()'s recovery found and did not touch, with the reason.
struct LeftTransaction {
    std::string stagingFolder;
    std::string reason; // e.g. "owned by a process on another host", "journal unreadable"
};

class QLP_API FolderTransaction {
public:
    static constexpr std::string_view kStagingPrefix = ".qlsave-";
    static constexpr size_t kStagingNameLength = 14; // ".qlsave-XXXXXX"

    FolderTransaction() = default;
    // Rolls back unless committed.
    ~FolderTransaction();
    FolderTransaction(const FolderTransaction&) = delete;
    FolderTransaction& operator=(const FolderTransaction&) = delete;

    // Recovers what abandoned transactions left in folder, then creates this one's staging folder
    // (exclusively) with its journal in state "staging", holding the journal's lock. Fails (nothing
    // made) when the folder is missing (ERROR_PATH_NOT_FOUND) or not writable (E_ACCESSDENIED),
    // or with the system's error. A file system without working locks does not fail it.
    HRESULT begin(const std::string& folder);
    bool active() const { return !m_staging.empty(); }
    const std::string& folder() const { return m_folder; }
    const std::string& stagingFolder() const { return m_staging; }
    // The owner the folder gave this transaction's staging folder: the owner of what this
    // process makes there (the effective user, except on mounts that map every owner to one).
    uint32_t ownerUid() const { return m_ownerUid; }
    // What recovery found in the folder and left alone (also written to the debug output).
    const std::vector<LeftTransaction>& leftAlone() const { return m_leftAlone; }

    // Where the new file that will be named folder()/name is written. Writers create it there
    // directly (no further temporary names: the whole staging folder is discarded on failure).
    // name is a bare file name; names starting with kStagingPrefix belong to the transactions.
    std::string stagedPath(std::string_view name) const;
    // Stages an existing file (any folder) as the new file name: a hard link, or a copy where the
    // file system has no hard links or from is on another one. Used by renames of sets.
    HRESULT stageExisting(const std::string& from, std::string_view name);
    // Stages the existing file from, in this transaction's folder, as the new file name by moving
    // it: the commit renames it to name in one step, so its old name goes with it (a set renamed
    // within its folder costs one rename a file). Nothing changes before the commit. Its identity is
    // recorded now: when from is another file at the commit, the commit refuses. A from in
    // another folder is staged as stageExisting plus addOldFile.
    HRESULT stageMove(const std::string& from, std::string_view name);
    // Writes bytes as the new file name (synced).
    HRESULT stageBytes(std::string_view name, std::string_view bytes);

    // An existing file (any folder; a relative path is taken as given) that this transaction
    // replaces or removes: a staged file whose final name reaches its entry replaces it (the same
    // name, or on a mount that ignores case another spelling of it; never another link of the same
    // file); at the commit every old file that no staged file replaced is removed. A path whose
    // folder is this one spelt otherwise (a card ignores case, a link) is one of its names. Its identity is recorded now: a file
    // that is another one at the commit is neither replaced nor removed (the commit refuses).
    // S_FALSE when nothing is at path (nothing to do).
    HRESULT addOldFile(const std::string& path);
    // Single-file rewrites that own their name (settings, a side file rewritten in place): a
    // staged file may replace whatever is at its final name at the commit. Off by default: a
    // staged file may then only take a free name or one of the old files.
    void setReplaceAnything(bool replace) { m_replaceAnything = replace; }

    // Checks every final name (free, or one of the old files as recorded; on a FUSE mount a free
    // name that only a rename gives is made once in the staging folder, as such a file system may
    // drop a rename's source when it cannot store the new name), flushes the staged files to disk
    // (each of a few, or one flush of the file system for many), writes the journal "committing"
    // (synced; it records each staged file's size, so that recovery moves in only whole ones),
    // renames each staged file over its final name, the replaced file never deleted first: a
    // swap where the file system has one and keeps its inode numbers, else the replaced file is
    // set aside in the staging folder (under a name no staged file can take) before its name is
    // given; the same for a file of the folder renamed over another. Its mode and group go to the
    // new one, best effort, or where its group cannot be given the new one has no group and other
    // bits. Then it sets the old files of the folder that no new file replaced aside in the
    // staging folder, flushes the folder, removes the old files in other folders (a move's
    // sources go only once their copies are in for good; should one be refused, those gone are
    // put back, from their copies or from a link or copy kept in the staging folder before each
    // went, and the commit is undone), then the staging folder.
    // S_OK only after all of that. HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) when a final name is
    // taken by a file this transaction does not replace, E_ACCESSDENIED when an old file or a
    // replaced one cannot be removed (a sticky folder, no write permission), the file system's
    // error for a name it cannot store (all rolled back, nothing changed). A step the file system
    // refuses during the commit (a server's EBUSY for a file open elsewhere) undoes the steps
    // before it and answers the failure with every file as it was; only where the undo itself is
    // refused does the journal stay committing, so that the next transaction in the folder
    // finishes the commit. A staging folder whose files cannot all be removed keeps its journal
    // for the next transaction to finish removing.
    HRESULT commit();
    // commit()'s E_ACCESSDENIED, looked at now without writing: an old file, a moved one or a
    // file a final name replaces that the rights of its folder would not let the commit remove.
    // For a change of two folders, whose second commit must not be refused after the first.
    HRESULT checkRights() const;
    // Removes the staging folder and nothing else. Nothing happens after commit() or before begin().
    void rollback();

    // The names of the staged files (sorted; moved files included), for callers that rename what
    // their writers made.
    std::vector<std::string> stagedNames() const;
    // Renames a staged file (both bare names); EEXIST when to is staged already.
    HRESULT renameStaged(std::string_view from, std::string_view to);

    // Whether path lies in a staging folder (its folder's name has the staging form): a writer
    // asked to write there works for that transaction and writes the file directly.
    static bool isStagedPath(const std::string& path);
    // The folder a file written at path ends up in: path's folder, or the one above it when that
    // is a staging folder. Editors compare it, not the staging folder, with a source's folder.
    static std::string finalFolderOf(const std::string& path);

    // Recovery alone, for readers that want a folder tidy without writing to it. Returns what was
    // left alone.
    static std::vector<LeftTransaction> recover(const std::string& folder);

private:
    std::string stagingName() const;
    // The name in this folder of an absolute path (its folder spelt as given or otherwise), or "".
    std::string ownName(const std::string& path) const;
    std::vector<std::string> stagedFiles() const;
    HRESULT linkMoves();
    struct OldFile;
    // An old file once, by path and identity.
    void recordOld(OldFile old);
    // Refuses a final name that the file system cannot store, before anything changed.
    HRESULT checkStorable(const txn::Journal& journal) const;
    // Flushes every staged file to disk and records each in the journal (inode and size).
    HRESULT flushStaged(txn::Journal& journal);

    std::string m_folder;
    std::string m_folderPath; // m_folder made absolute: old files in it are reached through m_folderFd
    std::optional<FolderEntries> m_entries; // of m_folderPath: which paths name its entries
    std::string m_staging;
    std::vector<LeftTransaction> m_leftAlone;
    // The folder and the staging folder as opened at begin(): the commit renames through them.
    UniqueFd m_folderFd;
    UniqueFd m_stagingFd;
    // Size and modification time recognise a file after its device is numbered otherwise.
    struct OldFile {
        std::string path;
        FileIdentity identity;
        std::string name; // when in the transaction's folder
        int64_t size = -1;
        int64_t mtimeNs = -1;
    };
    std::vector<OldFile> m_old;
    struct PlannedMove {
        std::string from; // a name in the folder
        std::string name;
        FileIdentity identity;
        int64_t size = -1;
        int64_t mtimeNs = -1;
    };
    std::vector<PlannedMove> m_moves;
    std::unordered_set<std::string> m_moveNames;
    // Files staged by stageExisting: absolute path -> staged name. A commit refused after some of
    // them went from their folders puts them back from their copies.
    std::unordered_map<std::string, std::string> m_copies;
    std::unordered_set<std::string> m_oldKeys; // path and identity of each old file, once
    FileLock m_lock; // on the journal while the transaction runs
    uint32_t m_ownerUid = 0;
    bool m_replaceAnything = false;
    bool m_committing = false; // the journal says committing: never rolled back
};

// One transaction that replaces (or creates) the single file path with the given content: for
// rewrites of one side file or settings file. A symbolic link at path is followed (its target is
// replaced) only when this user owns it; another user's link is replaced itself, as an entry, or
// the save refused where the folder keeps it (sticky). The replaced file's mode and group are kept
// (group and other bits cleared where its group cannot be), best effort.
QLP_API HRESULT writeFileTransacted(const std::string& path, std::span<const std::string_view> pieces);
QLP_API HRESULT writeFileTransacted(const std::string& path, std::string_view bytes);
// The same; release runs once the new content is written and flushed, before it replaces path (see
// replaceFileContents).
QLP_API HRESULT writeFileTransacted(const std::string& path, std::span<const std::string_view> pieces,
                                    const std::function<void()>& release);

} // namespace ql
