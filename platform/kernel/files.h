#pragma once
// Files on the local file system: positioned reads and writes, whole-file reads, atomic
// replacement, read-only mappings, exclusive temp files, identity, lookups, copies, moves and
// links. Paths are UTF-8 and reach the system unchanged ('\\' is an ordinary character here; use
// paths.h for stored names).
// Failures answer an HRESULT from ql::hresultFromErrno (or false / nullopt) and leave errno set to
// the cause. The free functions are thread-safe; an object is used by one thread at a time.
// Implemented by job: files.cpp (descriptors, File), files_whole, files_mapped, files_new (temp
// and pending files), files_query, files_folders and files_manage (delete, rename, copy, link).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/hresult.h"

namespace ql {

// Owns one file descriptor and closes it once.
class QLP_API UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();
    // Closes now; false (errno set) when close reports an error, which for written files can be
    // the first sign of a failed write.
    bool close();

private:
    int m_fd = -1;
};

// A second descriptor (close-on-exec) for the same open file as fd, sharing its offset and status
// flags; the caller owns it. -1 (errno set) when none can be made.
QLP_API int duplicateDescriptor(int fd);

// Which file a path names: "the same file" is the same (st_dev, st_ino), never equal text.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One regular file opened for positioned reads and writes, closed when the object goes.
// Opening never blocks: a FIFO or device at the path is refused (EINVAL, EISDIR for folders)
// without waiting for a writer, so a user's file name can be opened safely.
class QLP_API File {
public:
    enum Flags : unsigned {
        readOnly = 0,
        readWrite = 1u << 0,
        create = 1u << 1,    // a missing file is made (mode 0666 less the umask)
        exclusive = 1u << 2, // a new file is made; an existing one is refused with EEXIST
    };
    enum class Advice { normal, sequential, random, dontNeed };

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Closes what was open first. exclusive implies create.
    HRESULT open(const std::string& path, unsigned flags = readOnly);
    // Closes; the result reports a failed close (a late write error on some file systems).
    HRESULT close();
    bool isOpen() const { return m_fd.valid(); }
    // For the few platform helpers that work on descriptors (readSegments); -1 when closed.
    int fd() const { return m_fd.get(); }

    // The whole range or an error: short transfers are continued and EINTR is retried. A read
    // that meets the end of the file answers HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) with errno 0;
    // a write that makes no progress is a full disk.
    HRESULT readAt(void* data, size_t bytes, uint64_t offset) const;
    HRESULT writeAt(const void* data, size_t bytes, uint64_t offset);
    // Up to bytes; got is less only at the end of the file.
    HRESULT readSomeAt(void* data, size_t bytes, uint64_t offset, size_t& got) const;
    // Fills the buffers one after another from offset, in as few system calls as the system allows.
    struct Buffer {
        void* data;
        size_t bytes;
    };
    HRESULT readAt(std::span<const Buffer> buffers, uint64_t offset) const;

    // nullopt (errno set) when the file cannot be examined.
    std::optional<uint64_t> size() const;
    std::optional<FileIdentity> identity() const;
    // A hint for the page cache over [offset, offset + bytes) (0 bytes: to the end); never fails.
    void advise(Advice advice, uint64_t offset = 0, uint64_t bytes = 0) const;
    // On a FUSE mount the file is opened anew after the cut (its daemon may keep the old size with
    // the open): fd() changes, and a write error that the old open reports at its close is kept
    // and answered by the next sync() and by close(), as the old open would have answered it. A
    // lock taken with flock on the old descriptor does not pass to the new open (no caller locks
    // a File's own descriptor; FileLock holds an open of its own).
    HRESULT truncate(uint64_t bytes);
    HRESULT sync();

private:
    UniqueFd m_fd;
    int m_closeError = 0; // errno of a replaced open's close, for sync() and close()
};

// Faults that tests inject into File's transfers, process-wide. Default: none.
struct FileIoFaults {
    size_t maxTransferBytes = 0; // each system call moves at most this many bytes; 0: no cap
    uint32_t interruptions = 0;  // this many system calls answer EINTR before doing anything
    bool noUnnamedFiles = false; // PendingFile acts as on a file system without O_TMPFILE
};
QLP_API void setFileIoFaults(const FileIoFaults& faults);
QLP_API void clearFileIoFaults();

// Regular files opened so far by this process through File and MappedFile, for tests that
// check how often a reader opens its file.
QLP_API uint64_t regularFileOpens();

class ScopedFileIoFaults {
public:
    explicit ScopedFileIoFaults(const FileIoFaults& faults) { setFileIoFaults(faults); }
    ~ScopedFileIoFaults() { clearFileIoFaults(); }
    ScopedFileIoFaults(const ScopedFileIoFaults&) = delete;
    ScopedFileIoFaults& operator=(const ScopedFileIoFaults&) = delete;
};

// Writers of files call reachWritePoint after each write, size change and flush of a file's
// content (File, DirectFile, PendingFile, replaceFileContents), so that a test can stop the
// process at every point a write can be interrupted. nullptr (the default) removes the hook.
QLP_API void setWritePointHook(void (*hook)());
QLP_API void reachWritePoint();

// What a flush made durable: one file's data, one folder's entries, or everything written on a
// file system (identity.inode 0). Every flush of this library goes through one place, which tells
// the hook, so that a test can check what was on disk before a journal said so.
enum class FlushKind { file, folder, fileSystem };
QLP_API void setFlushHook(void (*hook)(FlushKind kind, const FileIdentity& what));

// Flushes the file open at fd (data and the metadata needed to read it back).
QLP_API HRESULT flushFile(int fd);
// Flushes everything written to the file system that holds fd: one flush for a batch of files.
QLP_API HRESULT flushFileSystem(int fd);

// Reads a whole regular file into out (replacing its content). A file larger than maxBytes is
// refused with E_OUTOFMEMORY and errno EFBIG before anything is allocated for it; anything but a
// regular file is refused (EISDIR for folders, EINVAL otherwise).
QLP_API HRESULT readWholeFile(const std::string& path, uint64_t maxBytes, std::string& out);

// The folder that holds a native path, split on '/' only (a '\\' may be part of a Linux file
// name): "a/b" -> "a", "/b" -> "/", "b" -> ".".
QLP_API std::string nativeFolderOf(const std::string& path);

// Replaces path's content with bytes, atomically: the bytes go to a new PendingFile in the same
// folder, which is synced and renamed over path only after every write succeeded; on any failure
// (or a killed process, where the file system can create unnamed files) nothing is left of it
// and path is untouched. A replaced file keeps
// its permission bits (and, where the system allows, its owner); a new one gets 0666 less the
// umask. A symbolic link is followed so that its target is replaced, not the link. A target that
// is read-only (no write permission for us, or no write bit at all) is refused with EACCES, as
// renaming over it would bypass its protection. Missing folders are not created.
QLP_API HRESULT replaceFileContents(const std::string& path, std::string_view bytes);
// The same with the new content given as pieces written one after another, so that a new file
// made mostly of ranges of a mapped old one needs no copy of it in memory.
QLP_API HRESULT replaceFileContents(const std::string& path, std::span<const std::string_view> pieces);
// The same; release runs once the new content is written and flushed, before it replaces path: a
// caller whose pieces lie in a mapping of path lets it go there, as a share may refuse to replace
// a file that is open.
QLP_API HRESULT replaceFileContents(const std::string& path, std::span<const std::string_view> pieces,
                                    const std::function<void()>& release);

// A read-only, shared mapping of a whole regular file. An empty file maps to an empty view.
// The view stays valid until close(), open() or destruction. Shrinking the file from elsewhere
// while it is mapped makes access past the new end fault: map only files this process owns or
// that are not rewritten in place (our writers replace files by rename, which is safe).
class QLP_API MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    HRESULT open(const std::string& path);
    // Maps the file already open in file, so that the view and later reads see the same file.
    HRESULT map(const File& file);
    void close();

    bool isOpen() const { return m_open; }
    const uint8_t* data() const { return static_cast<const uint8_t*>(m_data); }
    size_t size() const { return m_size; }
    std::string_view view() const { return {static_cast<const char*>(m_data), m_size}; }

private:
    HRESULT mapDescriptor(int fd, int64_t size);

    void* m_data = nullptr;
    size_t m_size = 0;
    bool m_open = false;
};

// Creates an empty file at path with the permission bits mode (less the umask) and closes it, only
// when nothing has that name: an existing entry, a symbolic link included, is refused with EEXIST.
QLP_API HRESULT createNewFile(const std::string& path, unsigned mode = 0666);

// A file created exclusively (mkstemp, mode 0600) with a unique name. It is closed and removed
// when the object goes, unless keep() was called.
class QLP_API TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // A new empty file "<folder>/<prefix>XXXXXX". An empty folder or a prefix holding '/' is
    // refused with EINVAL.
    static HRESULT create(const std::string& folder, std::string_view prefix, TempFile& out);
    // The same in the user's temp folder (folders.h).
    static HRESULT createInTempFolder(std::string_view prefix, TempFile& out);

    const std::string& path() const { return m_path; }
    // -1 after close().
    int fd() const { return m_fd.get(); }
    bool isOpen() const { return m_fd.valid(); }
    // Closes the descriptor; false (errno set) when close reports an error. The file stays.
    bool close();
    // The file outlives this object; the descriptor is still closed with it.
    void keep() { m_keep = true; }
    // Closes and removes the file now (errno is preserved).
    void discard();

private:
    UniqueFd m_fd;
    std::string m_path;
    bool m_keep = false;
};

// A new file that gets its name only when it is complete, so that a process killed while writing
// leaves nothing behind. It is created unnamed in its folder (O_TMPFILE); where the file system
// cannot do that it is created under a hidden exclusive name "<folder>/<prefix>XXXXXX", which a
// killed process does leave. Either way it gets mode 0666 less the umask and, until commit(), is
// removed when the object goes.
class QLP_API PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // An empty folder or a prefix holding '/' is refused with EINVAL.
    static HRESULT create(const std::string& folder, std::string_view prefix, PendingFile& out);

    // Open for reading and writing until close() or commit(); -1 otherwise.
    int fd() const { return m_fd.get(); }
    // True when the file has a hidden name until commit().
    bool named() const { return !m_path.empty(); }
    // Writes all bytes at offset, as File::writeAt does.
    HRESULT writeAt(const void* data, size_t bytes, uint64_t offset);

    // Names the file path, replacing what is there in one rename. path must be in the folder the
    // file was created in. The descriptor is closed before the rename (a server may refuse to rename
    // an open file); on failure the file is discarded.
    HRESULT commit(const std::string& path);
    // Closes the descriptor and removes the file (errno is preserved).
    void discard();

private:
    UniqueFd m_fd;
    std::string m_folder;
    std::string m_prefix;
    std::string m_path; // the hidden name, when the file has one
};

// Follows symbolic links; nullopt (errno set) when the path cannot be reached.
QLP_API std::optional<FileIdentity> fileIdentity(const std::string& path);
// The entry named path itself, a symbolic link not followed: what deleteFile would remove.
struct EntryInfo {
    FileIdentity identity;
    bool regularFile = false;
    uint64_t size = 0;
    int64_t modifiedNs = 0; // content change time, nanoseconds since 1970
    int64_t changedNs = 0;  // status change time (no call sets it to a chosen value)
    uint32_t owner = 0;     // the user the file system reports
};
// nullopt (errno set) when nothing has that name; a dangling symbolic link is an entry.
QLP_API std::optional<EntryInfo> entryInfo(const std::string& path);
// True when both paths exist and name the same file (hard links and symbolic links included): the
// answer to "would writing b reach a" for every check that guards a write (a copy over its source,
// a target that is a file read). One (st_dev, st_ino), or, where a FUSE mount that ignores case
// gives each spelling its own inode, one path once every file and folder name is spelt as its
// folder lists it. Cannot tell (a folder that tells two spellings apart cannot be listed, or its
// listing does not show which entry a name reaches, on a FUSE mount): "the same", so that the
// write it guards is refused rather than run over the file it reads. Each call starts afresh and
// may list a folder: a loop over many files (a set's pictures) asks one FileKeys instead.
QLP_API bool isSameFile(const std::string& a, const std::string& b);
// True only when a and b are shown to reach one folder (or file), by the rule of isSameFile: the
// answer to "is a name in b an entry of a", which lets an operation take a path as one of a
// folder's own names. Cannot tell: "another folder", never this one, so that an entry of this
// folder is never taken for a file of another that merely looks alike (a move then treats the
// path as one of another folder, a check of entries finds the name taken).
QLP_API bool isSameFolder(const std::string& a, const std::string& b);

// A set of files to look a path up in, by the rule of isSameFile: "would writing this target
// reach a file the operation reads". Each folder is listed at most once, and only where a path
// reaches a file of the set under another spelling; a set of a hundred thousand pictures costs a
// stat each.
class QLP_API FileKeys {
public:
    FileKeys();
    ~FileKeys();
    FileKeys(FileKeys&&) noexcept;
    FileKeys& operator=(FileKeys&&) noexcept;
    // Adds the file or folder at path; nothing when the path reaches none.
    void add(const std::string& path);
    // path reaches one of the files added. Cannot tell: held, as isSameFile answers, since every
    // caller refuses a write to a path held (skipping it would answer success without the work).
    bool holds(const std::string& path) const;
    bool empty() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

class FolderIndex;

// The entries of one folder that some names reach: the answer to "which names leave, which stay".
// A name reaches the entry listed under exactly that name, else, on a mount that ignores case,
// the one entry listed under another case. The file an entry holds never counts: two hard links,
// or a symbolic link and its target, are two entries (FileKeys answers the other question). The
// folder is listed at most once, and only when names alike but for case are compared.
class QLP_API FolderEntries {
public:
    // listing: the folder's listing when the caller holds one (it outlives this object); one is
    // taken here when needed and that one is not loaded.
    explicit FolderEntries(std::string folder, const FolderIndex* listing = nullptr);
    FolderEntries(FolderEntries&&) noexcept;
    FolderEntries& operator=(FolderEntries&&) noexcept;
    ~FolderEntries();

    // The name in this folder of path, whose folder may be this one spelt otherwise or reached
    // through a link (isSameFolder); nullopt for a path in another folder. Cannot tell: nullopt,
    // another folder: a path taken for one of this folder's names would move, keep or replace an
    // entry of this folder that the path does not name.
    std::optional<std::string> nameOf(const std::string& path) const;
    void add(std::string_view name);
    // Adds path's entry when path is in this folder (any spelling of it).
    void addPath(const std::string& path);
    bool empty() const { return m_names.empty(); }
    // name reaches an entry that a name added reaches; nullopt when the folder's listing cannot
    // tell (unreadable, or names alike but for case that none of them names exactly).
    std::optional<bool> holds(std::string_view name) const;
    // The same for a path; a path in another folder is held by none.
    std::optional<bool> holdsPath(const std::string& path) const;

private:
    const FolderIndex* listing() const;

    std::string m_folder;
    const FolderIndex* m_listing;
    std::unordered_set<std::string> m_names;
    std::unordered_multimap<std::string, std::string> m_byFolded;
    mutable std::unordered_map<std::string, bool> m_sameFolder; // by a path's folder text
    mutable std::unique_ptr<FolderIndex> m_own;
};

// Following symbolic links: a regular file / a folder exists at path.
QLP_API bool fileExists(const std::string& path);
QLP_API bool folderExists(const std::string& path);
// The size of a regular file; nullopt (errno set) otherwise.
QLP_API std::optional<uint64_t> fileSize(const std::string& path);

// The path (folder joined with the entry's name) of the entry of folder named name: the exact name
// when such an entry exists, else the one equal to it ignoring ASCII case (the first in byte order
// when several are). Folders are not matched. name is compared literally, never as a pattern;
// nullopt (errno set) when nothing matches, name is empty or holds '/', or folder cannot be read.
QLP_API std::optional<std::string> findFileIgnoringCase(const std::string& folder, std::string_view name);
// The same answer looked up in a listing of folder: the folder is read only through stats of the
// names the listing may hold (none when it holds no name equal ignoring case). A listing that is
// not loaded answers as findFileIgnoringCase(folder, name).
QLP_API std::optional<std::string> findFileIgnoringCase(const FolderIndex& listing, const std::string& folder,
                                                        std::string_view name);
// The name of the entry of folder that name reaches, as listing (of folder) lists it: name itself
// when listed so, else the one entry listed alike but for ASCII case when name reaches anything (a
// mount that ignores case). "" when name reaches no entry; nullopt when the listing cannot tell
// (several entries alike but for case, none of them name).
QLP_API std::optional<std::string> listedEntry(const FolderIndex& listing, const std::string& folder,
                                               std::string_view name);

// Creates one folder level (mode 0777 less the umask). S_OK when created, S_FALSE when a folder
// is already there, an error otherwise (also when a file of that name is there).
QLP_API HRESULT createFolder(const std::string& path);
// A new empty folder "<parent>/<prefix>XXXXXX" with a unique name (mode 0700); its path in out.
// A prefix holding '/' is refused with EINVAL.
QLP_API HRESULT createUniqueFolder(const std::string& parent, std::string_view prefix, std::string& out);
// Removes an empty folder.
QLP_API HRESULT removeFolder(const std::string& path);
// The names of the entries of folder that are not folders themselves (as the listing reports
// them; a symbolic link counts as a file), in byte order. "." and ".." are never listed.
QLP_API HRESULT listFolderFiles(const std::string& folder, std::vector<std::string>& names);
// One listing of a folder: every entry's name with the inode the listing reports, so that a whole
// set of names is looked up without a system call each. The listing is a moment's view: an entry
// it holds may be gone or replaced since, so it answers "certainly absent" (no listed name equals
// the name ignoring ASCII case, on a file system that may ignore case too) and "probably this
// file" (a listed inode, to be confirmed with a stat where it matters). Never an identity to
// record: some file systems list other inode numbers than stat reports.
class QLP_API FolderIndex {
public:
    struct Entry {
        uint64_t inode = 0;
        bool folder = false; // as the listing reports it
    };
    // S_OK, or an error (errno set) when the folder cannot be read; the index is then empty.
    HRESULT load(const std::string& folder);
    // The same through an open descriptor of the folder (O_PATH will do).
    HRESULT load(int folderFd);
    bool loaded() const { return m_loaded; }
    // The folder's own device: the listed inodes are on it (mount points apart).
    uint64_t device() const { return m_device; }
    size_t size() const { return m_entries.size(); }
    // The entry listed under exactly name.
    const Entry* find(std::string_view name) const;
    // False only when no listed name equals name ignoring ASCII case.
    bool mayHold(std::string_view name) const;
    // The listed names of entries not listed as folders (a symbolic link is a file), in the order
    // listed; they stay valid as long as the index is neither loaded again nor destroyed.
    std::vector<std::string_view> files() const;
    // Those of them equal to name ignoring ASCII case, in byte order.
    std::vector<std::string_view> filesIgnoringCase(std::string_view name) const;
    // The listed names equal to name ignoring ASCII case, folders among them when asked, in byte order.
    std::vector<std::string_view> namesIgnoringCase(std::string_view name, bool folders) const;

private:
    // A folder may list hundreds of thousands of names: they lie in one block, and two tables of
    // entry numbers (open addressing) find a name as spelt and as folded to lower case, with no
    // allocation per name or per look-up.
    std::string_view nameAt(uint32_t entry) const;
    template <class Match>
    void probe(const std::vector<uint32_t>& table, uint64_t hash, Match match) const;
    bool addName(uint32_t entry);

    bool m_loaded = false;
    uint64_t m_device = 0;
    std::string m_names;             // every listed name, one after another
    std::vector<uint32_t> m_starts;  // where each entry's name starts in m_names, and the end
    std::vector<Entry> m_entries;
    std::vector<uint32_t> m_byName;   // entry + 1 at the slot of its name's hash (0: free)
    std::vector<uint32_t> m_byFolded; // the same by the name folded (names alike in case share a chain)
};

// Removes a file (not a folder).
QLP_API HRESULT deleteFile(const std::string& path);
// Gives the owner write permission on path (a symbolic link is followed), keeping the other bits;
// S_OK at once when the owner has it.
QLP_API HRESULT makeWritable(const std::string& path);
// Renames from to to. Without replaceExisting an existing to is refused with EEXIST and kept.
QLP_API HRESULT renameFile(const std::string& from, const std::string& to, bool replaceExisting);

// Copies from's bytes to to (mode 0666 less the umask for a new file). Without replaceExisting an
// existing to is refused with EEXIST; with it, to is truncated and rewritten, unless it is from
// itself by isSameFile (EINVAL, nothing touched). A failed copy removes what it wrote of to, so a
// replaced file's old content is lost with it: a user's file is replaced through a transaction
// (transaction.h), which copies into its staging folder. from must be a regular file. The copy is
// not flushed: whoever makes it authoritative flushes it first (the folder transaction does, with
// one flush of the file system for many copies, which lets the disk take them in large writes).
QLP_API HRESULT copyFile(const std::string& from, const std::string& to, bool replaceExisting);
// renameFile, or a copy and removal of from where the two are on different file systems.
QLP_API HRESULT moveFile(const std::string& from, const std::string& to, bool replaceExisting);
// A second name for the same file (link(2)); an existing to is refused with EEXIST.
QLP_API HRESULT linkFile(const std::string& from, const std::string& to);
// linkFile, or a copy where the file system cannot link from to to (other volume, no hard links).
QLP_API HRESULT linkOrCopyFile(const std::string& from, const std::string& to);
// Makes the entries of a folder durable: call after a rename or a new file that must survive a
// crash.
QLP_API HRESULT syncFolder(const std::string& folder);
// The same for a folder open at fd (not O_PATH).
QLP_API HRESULT syncFolder(int folderFd);

} // namespace ql
