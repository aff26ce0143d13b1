// A passthrough FUSE file system over a backing folder that behaves as network shares do, for tests
// that must meet them (testsupport/fuse_mount.h starts it):
//   --uid N --gid N    every entry reads as owned by N (sshfs without idmap, CIFS "uid=", root
//                      squash); chown then fails with EPERM and chmod succeeds doing nothing, as on
//                      a CIFS "uid=" mount
//   --busy-open        rename and unlink of a file that is open (the source, or a replaced target)
//                      fail with EBUSY, as a user-space SMB client answers
//   --late-release MS  with --busy-open: unlink still fails with EBUSY for MS milliseconds after a
//                      file's last release, as on a share whose client lets go of its handle after
//                      close() has returned (renames are not held up)
//   --hidden-names     removing an open file renames it to a hidden ".fuse_hidden..." name in its
//                      folder, removed at its last release (with --late-release, MS after it), as
//                      libfuse's own daemons do when they let go of a file after close() has returned
//   --no-links         hard links fail with EPERM
//   --late-write-errors PART  (repeatable) writes to a file whose name holds PART are lost: each write
//                      answers success and stores nothing, and the next flush of that open (at every
//                      close) answers EIO, as a network client reports a failed write-back late
//   --listing-rights   listing a folder needs the caller's read right by the folder's owner, group
//                      and mode, root's too, as a server checks the user it maps a caller to (root
//                      squashed): another user's 0711 folder can be searched, not listed
//   --inode-base N     inode numbers are the backing ones plus N (a remounted share gives new ones)
//   --client-inodes    inode numbers are the client's own, as sshfs gives them without use_ino: a file
//                      is numbered when the client looks it up and keeps the number while the client
//                      remembers it; once forgotten, its next lookup gives it a new number. A lookup of
//                      ".ql_test_fusefs-forget" at the top makes the client forget every file (as its
//                      cache dropped under memory pressure) and answers ENOENT. The top keeps its own.
//   --card             FAT as a camera card holds it, as far as a writer can tell: names are kept as
//                      made but every path component is looked up ignoring ASCII case (an entry under
//                      another case is the one reached, by create and rename too); names FAT cannot
//                      store fail with EINVAL and names over 255 characters with ENAMETOOLONG (as the
//                      kernel's vfat answers); no hard or symbolic links (EPERM); every entry reads as
//                      mode 0700, owned by the mounting user, and chmod and chown fail with ENOSYS (as
//                      fusefat answers); implies --client-inodes, as FAT keeps no inode numbers
// Always: rename flags (RENAME_NOREPLACE, RENAME_EXCHANGE) fail with EINVAL and O_TMPFILE is not
// offered, as on many FUSE mounts; locks are the kernel's local ones. One thread serves every
// request, so a release the kernel queued at a close is handled before the next rename.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
    std::string backing;
    std::string mountPoint;
    long long uid = -1;
    long long gid = -1;
    bool busyOpen = false;
    long long lateReleaseMs = 0;
    bool hiddenNames = false;
    bool noLinks = false;
    std::vector<std::string> lateWriteErrors;
    unsigned long long inodeBase = 0;
    bool clientInodes = false;
    bool listingRights = false;
    bool card = false;
};

Options g_options;
int g_root = -1;
// Open files of the mount by backing (device, inode), with how many opens each.
std::map<std::pair<dev_t, ino_t>, int> g_open;
// --late-release: files whose last open was released, and until when unlink still refuses them.
std::map<std::pair<dev_t, ino_t>, std::chrono::steady_clock::time_point> g_closing;
// --hidden-names: open files removed, by backing (device, inode), with their hidden name and the
// time from which it goes (none while open).
struct Hidden {
    std::string name;
    std::optional<std::chrono::steady_clock::time_point> from;
};
std::map<std::pair<dev_t, ino_t>, Hidden> g_hidden;
unsigned g_hiddenCount = 0;
// --client-inodes: the numbers the client gave the files it remembers, by backing (device, inode);
// numbers are never given twice in one mount, and are far from the backing ones.
std::map<std::pair<dev_t, ino_t>, ino_t> g_numbers;
ino_t g_nextNumber = ino_t(1) << 40;
// --late-write-errors: the opens (backing descriptors) that lost a write, until their release.
std::map<int, bool> g_lostWrites;
constexpr const char* kForgetName = ".ql_test_fusefs-forget";

bool sameIgnoringCase(const char* a, const char* b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a && lower(*a) == lower(*b); ++a, ++b) {
    }
    return *a == *b;
}

// --card: the entry of folder (backing, relative to g_root) that name reaches; name itself when
// there is none.
std::string entryIgnoringCase(const std::string& folder, const std::string& name)
{
    struct stat st {};
    const std::string exact = folder == "." ? name : folder + "/" + name;
    if (name == "." || name == ".." || ::fstatat(g_root, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    const int fd = ::openat(g_root, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return name;
    }
    std::string found = name;
    while (const dirent* entry = ::readdir(dir)) {
        if (sameIgnoringCase(entry->d_name, name.c_str())) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The backing path of a mount path, relative to g_root.
std::string rel(const char* path)
{
    while (*path == '/')
        ++path;
    if (!*path)
        return ".";
    if (!g_options.card)
        return path;
    std::string out = ".";
    for (const char* at = path; *at;) {
        const char* end = std::strchr(at, '/');
        const std::string name = end ? std::string(at, end) : std::string(at);
        const std::string entry = entryIgnoringCase(out, name);
        out = out == "." ? entry : out + "/" + entry;
        at = end ? end + 1 : at + name.size();
    }
    return out;
}

// --card: 0 when FAT can store the last component of path as a name, else the error it answers.
int cardRefuses(const char* path)
{
    if (!g_options.card)
        return 0;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    size_t characters = 0;
    for (const char* c = name; *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || std::strchr("\\*?:|\"<>", *c))
            return -EINVAL;
        characters += (static_cast<unsigned char>(*c) & 0xC0) != 0x80; // UTF-8 lead bytes
    }
    return characters > 255 ? -ENAMETOOLONG : 0;
}

int fail()
{
    return -errno;
}

std::pair<dev_t, ino_t> keyOf(const struct stat& st);

// top: the mount's own folder, which keeps its number.
void present(struct stat* st, bool top = false)
{
    if (g_options.clientInodes && !top) {
        const auto [at, fresh] = g_numbers.try_emplace(keyOf(*st), 0);
        if (fresh)
            at->second = g_nextNumber++;
        st->st_ino = at->second;
    }
    st->st_ino += g_options.inodeBase;
    if (g_options.card) { // --uid and --gid below still apply
        st->st_mode = (st->st_mode & S_IFMT) | 0700;
        st->st_uid = ::geteuid();
        st->st_gid = ::getegid();
    }
    if (g_options.uid >= 0)
        st->st_uid = static_cast<uid_t>(g_options.uid);
    if (g_options.gid >= 0)
        st->st_gid = static_cast<gid_t>(g_options.gid);
}

std::pair<dev_t, ino_t> keyOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

// Whether the regular file at path is open through the mount.
bool isOpen(const char* path)
{
    struct stat st {};
    return ::fstatat(g_root, rel(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           g_open.count(keyOf(st)) != 0;
}

// --late-release: whether the regular file at path was let go of too lately to be removed.
bool releasingLately(const char* path)
{
    struct stat st {};
    if (::fstatat(g_root, rel(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const auto closing = g_closing.find(keyOf(st));
    if (closing == g_closing.end())
        return false;
    if (std::chrono::steady_clock::now() < closing->second)
        return true;
    g_closing.erase(closing);
    return false;
}

// --hidden-names: the hidden files whose time has come go.
void reapHidden()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = g_hidden.begin(); it != g_hidden.end();) {
        if (it->second.from && *it->second.from <= now) {
            ::unlinkat(g_root, it->second.name.c_str(), 0);
            it = g_hidden.erase(it);
        } else {
            ++it;
        }
    }
}

void noteOpen(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    ++g_open[keyOf(st)];
    g_closing.erase(keyOf(st));
}

void noteClosed(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    const auto at = g_open.find(keyOf(st));
    if (at != g_open.end() && --at->second == 0) {
        g_open.erase(at);
        const auto late = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_options.lateReleaseMs);
        if (const auto hidden = g_hidden.find(keyOf(st)); hidden != g_hidden.end())
            hidden->second.from = late;
        else if (g_options.lateReleaseMs > 0)
            g_closing[keyOf(st)] = late;
        reapHidden();
    }
}

void* fsInit(struct fuse_conn_info*, struct fuse_config* cfg)
{
    cfg->use_ino = 1;
    // The daemon hides removed open files itself, to let go of them late.
    cfg->hard_remove = g_options.hiddenNames ? 1 : 0;
    cfg->readdir_ino = 0;
    // Tests change the backing folder behind the mount's back and remount it: nothing is cached.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

int fsGetattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    reapHidden();
    if (g_options.clientInodes && !fi && rel(path) == kForgetName) {
        g_numbers.clear();
        return -ENOENT;
    }
    const int rc = fi ? ::fstat(static_cast<int>(fi->fh), st) : ::fstatat(g_root, rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW);
    if (rc != 0)
        return fail();
    present(st, rel(path) == ".");
    return 0;
}

int fsAccess(const char* path, int mask)
{
    return ::faccessat(g_root, rel(path).c_str(), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int fsReadlink(const char* path, char* buffer, size_t size)
{
    if (size == 0)
        return -EINVAL;
    const ssize_t n = ::readlinkat(g_root, rel(path).c_str(), buffer, size - 1);
    if (n < 0)
        return fail();
    buffer[n] = '\0';
    return 0;
}

int fsMknod(const char* path, mode_t mode, dev_t device)
{
    if (const int refused = cardRefuses(path))
        return refused;
    return ::mknodat(g_root, rel(path).c_str(), mode, device) == 0 ? 0 : fail();
}

int fsMkdir(const char* path, mode_t mode)
{
    if (const int refused = cardRefuses(path))
        return refused;
    return ::mkdirat(g_root, rel(path).c_str(), mode) == 0 ? 0 : fail();
}

int fsUnlink(const char* path)
{
    reapHidden();
    if (g_options.busyOpen && (isOpen(path) || releasingLately(path)))
        return -EBUSY;
    struct stat st {};
    if (g_options.hiddenNames && isOpen(path) && ::fstatat(g_root, rel(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string name = rel(path);
        const size_t slash = name.rfind('/');
        char hidden[40];
        std::snprintf(hidden, sizeof hidden, ".fuse_hidden%08x", ++g_hiddenCount);
        const std::string to = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + hidden;
        if (::renameat(g_root, name.c_str(), g_root, to.c_str()) != 0)
            return fail();
        g_hidden[keyOf(st)] = {to, std::nullopt};
        return 0;
    }
    return ::unlinkat(g_root, rel(path).c_str(), 0) == 0 ? 0 : fail();
}

int fsRmdir(const char* path)
{
    reapHidden();
    return ::unlinkat(g_root, rel(path).c_str(), AT_REMOVEDIR) == 0 ? 0 : fail();
}

int fsSymlink(const char* target, const char* path)
{
    if (g_options.card)
        return -EPERM;
    return ::symlinkat(target, g_root, rel(path).c_str()) == 0 ? 0 : fail();
}

int fsRename(const char* from, const char* to, unsigned int flags)
{
    if (flags != 0)
        return -EINVAL;
    if (const int refused = cardRefuses(to))
        return refused;
    if (g_options.busyOpen && (isOpen(from) || isOpen(to)))
        return -EBUSY;
    return ::renameat(g_root, rel(from).c_str(), g_root, rel(to).c_str()) == 0 ? 0 : fail();
}

int fsLink(const char* from, const char* to)
{
    if (g_options.noLinks)
        return -EPERM;
    return ::linkat(g_root, rel(from).c_str(), g_root, rel(to).c_str(), 0) == 0 ? 0 : fail();
}

int fsChmod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (g_options.card)
        return -ENOSYS;
    if (g_options.uid >= 0 || g_options.gid >= 0)
        return 0;
    const int rc = fi ? ::fchmod(static_cast<int>(fi->fh), mode) : ::fchmodat(g_root, rel(path).c_str(), mode, 0);
    return rc == 0 ? 0 : fail();
}

int fsChown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi)
{
    if (g_options.card)
        return -ENOSYS;
    if (g_options.uid >= 0 || g_options.gid >= 0)
        return -EPERM;
    const int rc = fi ? ::fchown(static_cast<int>(fi->fh), uid, gid)
                      : ::fchownat(g_root, rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : fail();
}

int fsTruncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    if (fi)
        return ::ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : fail();
    const int fd = ::openat(g_root, rel(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail();
    const int rc = ::ftruncate(fd, size) == 0 ? 0 : fail();
    ::close(fd);
    return rc;
}

// The backing open's flags: the kernel gives write offsets itself and O_DIRECT would demand
// aligned buffers of ours.
int backingFlags(int flags)
{
    return (flags & ~(O_APPEND | O_DIRECT | O_NOFOLLOW)) | O_CLOEXEC;
}

int fsOpen(const char* path, struct fuse_file_info* fi)
{
    const int fd = ::openat(g_root, rel(path).c_str(), backingFlags(fi->flags));
    if (fd < 0)
        return fail();
    fi->fh = static_cast<uint64_t>(fd);
    noteOpen(fd);
    return 0;
}

int fsCreate(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (const int refused = cardRefuses(path))
        return refused;
    const int fd = ::openat(g_root, rel(path).c_str(), backingFlags(fi->flags) | O_CREAT, mode);
    if (fd < 0)
        return fail();
    fi->fh = static_cast<uint64_t>(fd);
    noteOpen(fd);
    return 0;
}

int fsRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}

// --late-write-errors: whether writes to path are lost.
bool losesWrites(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const std::string name = slash ? slash + 1 : path;
    for (const std::string& part : g_options.lateWriteErrors) {
        if (name.find(part) != std::string::npos)
            return true;
    }
    return false;
}

int fsWrite(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    if (path && losesWrites(path)) {
        g_lostWrites[static_cast<int>(fi->fh)] = true;
        return static_cast<int>(size);
    }
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}

int fsStatfs(const char*, struct statvfs* out)
{
    return ::fstatvfs(g_root, out) == 0 ? 0 : fail();
}

int fsFlush(const char*, struct fuse_file_info* fi)
{
    return g_lostWrites.count(static_cast<int>(fi->fh)) ? -EIO : 0;
}

int fsRelease(const char*, struct fuse_file_info* fi)
{
    const int fd = static_cast<int>(fi->fh);
    g_lostWrites.erase(fd);
    noteClosed(fd);
    ::close(fd);
    return 0;
}

int fsFsync(const char*, int dataOnly, struct fuse_file_info* fi)
{
    const int fd = static_cast<int>(fi->fh);
    if (g_lostWrites.count(fd))
        return -EIO;
    return (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : fail();
}

int fsOpendir(const char* path, struct fuse_file_info* fi)
{
    if (g_options.listingRights) {
        struct stat st {};
        if (::fstatat(g_root, rel(path).c_str(), &st, 0) != 0)
            return fail();
        const fuse_context* caller = fuse_get_context();
        const mode_t read = caller->uid == st.st_uid ? S_IRUSR : caller->gid == st.st_gid ? S_IRGRP : S_IROTH;
        if ((st.st_mode & read) == 0)
            return -EACCES;
    }
    const int fd = ::openat(g_root, rel(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    fi->fh = reinterpret_cast<uint64_t>(dir);
    return 0;
}

int fsReaddir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info* fi,
              enum fuse_readdir_flags)
{
    reapHidden();
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    struct stat folder {};
    if (::fstat(::dirfd(dir), &folder) != 0)
        return fail();
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_dev = folder.st_dev;
        st.st_ino = entry->d_ino;
        st.st_mode = DTTOIF(entry->d_type);
        present(&st);
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            return -ENOMEM;
    }
    return errno == 0 ? 0 : fail();
}

int fsReleasedir(const char*, struct fuse_file_info* fi)
{
    ::closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int fsUtimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi)
{
    const int rc = fi ? ::futimens(static_cast<int>(fi->fh), times)
                      : ::utimensat(g_root, rel(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : fail();
}

int fsFallocate(const char*, int mode, off_t offset, off_t length, struct fuse_file_info* fi)
{
    return ::fallocate(static_cast<int>(fi->fh), mode, offset, length) == 0 ? 0 : fail();
}

bool parseNumber(const char* text, long long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out >= 0;
}

int usage()
{
    std::fprintf(stderr, "usage: ql_test_fusefs [--uid N] [--gid N] [--busy-open] [--hidden-names] [--late-release MS] "
                         "[--no-links] [--late-write-errors PART]... "
                         "[--inode-base N] "
                         "[--client-inodes] [--listing-rights] [--card] "
                         "backing-folder mount-point\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> places;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long long number = 0;
        if ((arg == "--uid" || arg == "--gid" || arg == "--inode-base" || arg == "--late-release") && i + 1 < argc) {
            if (!parseNumber(argv[++i], number))
                return usage();
            if (arg == "--uid")
                g_options.uid = number;
            else if (arg == "--gid")
                g_options.gid = number;
            else if (arg == "--late-release")
                g_options.lateReleaseMs = number;
            else
                g_options.inodeBase = static_cast<unsigned long long>(number);
        } else if (arg == "--late-write-errors" && i + 1 < argc) {
            g_options.lateWriteErrors.push_back(argv[++i]);
        } else if (arg == "--hidden-names") {
            g_options.hiddenNames = true;
        } else if (arg == "--busy-open") {
            g_options.busyOpen = true;
        } else if (arg == "--no-links") {
            g_options.noLinks = true;
        } else if (arg == "--client-inodes") {
            g_options.clientInodes = true;
        } else if (arg == "--listing-rights") {
            g_options.listingRights = true;
        } else if (arg == "--card") {
            g_options.card = true;
            g_options.noLinks = true;
            g_options.clientInodes = true;
        } else if (!arg.empty() && arg[0] != '-') {
            places.push_back(arg);
        } else {
            return usage();
        }
    }
    if (places.size() != 2)
        return usage();
    g_options.backing = places[0];
    g_options.mountPoint = places[1];
    g_root = ::open(g_options.backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_root < 0) {
        std::perror(g_options.backing.c_str());
        return 1;
    }
    // The kernel already applied the caller's umask to every mode it passes.
    ::umask(0);
    // A test process that dies leaves no daemon behind; fuse_main unmounts on SIGTERM.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    struct fuse_operations ops {};
    ops.init = fsInit;
    ops.getattr = fsGetattr;
    ops.access = fsAccess;
    ops.readlink = fsReadlink;
    ops.mknod = fsMknod;
    ops.mkdir = fsMkdir;
    ops.unlink = fsUnlink;
    ops.rmdir = fsRmdir;
    ops.symlink = fsSymlink;
    ops.rename = fsRename;
    ops.link = fsLink;
    ops.chmod = fsChmod;
    ops.chown = fsChown;
    ops.truncate = fsTruncate;
    ops.open = fsOpen;
    ops.create = fsCreate;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.statfs = fsStatfs;
    ops.flush = fsFlush;
    ops.release = fsRelease;
    ops.fsync = fsFsync;
    ops.opendir = fsOpendir;
    ops.readdir = fsReaddir;
    ops.releasedir = fsReleasedir;
    ops.utimens = fsUtimens;
    ops.fallocate = fsFallocate;

    // Foreground and single-threaded; other users reach the mount where root made it (tests that
    // act as two users).
    std::vector<std::string> fuseArgs{argv[0], "-f", "-s", "-o", "fsname=ql_test_fusefs,subtype=ql_test_fusefs"};
    if (::geteuid() == 0)
        fuseArgs.insert(fuseArgs.end(), {"-o", "allow_other"});
    fuseArgs.push_back(g_options.mountPoint);
    std::vector<char*> fuseArgv;
    for (std::string& a : fuseArgs)
        fuseArgv.push_back(a.data());
    fuseArgv.push_back(nullptr);
    return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgv.data(), &ops, nullptr);
}
