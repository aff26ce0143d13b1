// The tests' own FUSE file system and its mount helper: a share mount refuses what the share it
// stands for refuses, and a plain one passes every call through to its backing folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/files.h"
#include "testsupport/file_bytes.h"
#include "testsupport/fuse_mount.h"
#include "testsupport/mv_fixture.h"

namespace {

using qltest::FuseMount;
using qltest::ShareBehaviour;

// Owner and group the share reports for every entry; lstat on the backing file shows this process
// instead.
constexpr uid_t kShareUid = 1500;
constexpr gid_t kShareGid = 1600;
// Added to each backing inode number as seen on the share: 2^40.
constexpr uint64_t kInodeBase = uint64_t{1} << 40;

// A share that reports every entry as kShareUid:kShareGid, refuses to rename or remove an open
// file (EBUSY), refuses hard links and chown (EPERM), and offsets inodes by kInodeBase, as the
// cases below check.
ShareBehaviour smbLike()
{
    ShareBehaviour share;
    share.uid = kShareUid;
    share.gid = kShareGid;
    share.busyOpen = true;
    share.noLinks = true;
    share.inodeBase = kInodeBase;
    return share;
}

// 0 when call succeeded, else its errno.
int errorOf(bool succeeded)
{
    // errno is read right after the call, which runs while the argument is evaluated; read any
    // later, other calls could have changed it.
    return succeeded ? 0 : errno;
}

struct Names {
    std::string open;  // held open by the test while the call runs
    std::string other; // closed
    std::string fresh; // no entry
};

struct Case {
    const char* what;
    std::function<int(const Names&)> call;
    int onShare; // errno expected on the share mount, 0 for success
    int onPlain; // and on a plain mount
};

TEST(FuseMountTest, AShareRefusesWhatItsServerRefusesAndAPlainMountPassesItThrough)
{
    FuseMount share(smbLike());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    FuseMount plain;
    QLTEST_REQUIRE_FUSE_MOUNT(plain);
    // Each case runs once on each mount, in its own folder, while open is held open; renameat2
    // flags and unnamed files are refused on both mounts alike.
    const Case cases[] = {
        {"rename an open file", [](const Names& n) { return errorOf(::rename(n.open.c_str(), n.fresh.c_str()) == 0); },
         EBUSY, 0},
        {"rename over an open file",
         [](const Names& n) { return errorOf(::rename(n.other.c_str(), n.open.c_str()) == 0); }, EBUSY, 0},
        {"unlink an open file", [](const Names& n) { return errorOf(::unlink(n.open.c_str()) == 0); }, EBUSY, 0},
        {"rename a closed file", [](const Names& n) { return errorOf(::rename(n.other.c_str(), n.fresh.c_str()) == 0); },
         0, 0},
        {"unlink a closed file", [](const Names& n) { return errorOf(::unlink(n.other.c_str()) == 0); }, 0, 0},
        {"hard link", [](const Names& n) { return errorOf(::link(n.other.c_str(), n.fresh.c_str()) == 0); }, EPERM, 0},
        {"chown to oneself",
         [](const Names& n) { return errorOf(::chown(n.other.c_str(), ::geteuid(), ::getegid()) == 0); }, EPERM, 0},
        {"chmod", [](const Names& n) { return errorOf(::chmod(n.other.c_str(), 0600) == 0); }, 0, 0},
        {"rename without replacing",
         [](const Names& n) {
             return errorOf(::renameat2(AT_FDCWD, n.other.c_str(), AT_FDCWD, n.fresh.c_str(), RENAME_NOREPLACE) == 0);
         },
         EINVAL, EINVAL},
        {"rename exchanging",
         [](const Names& n) {
             return errorOf(::renameat2(AT_FDCWD, n.other.c_str(), AT_FDCWD, n.open.c_str(), RENAME_EXCHANGE) == 0);
         },
         EINVAL, EINVAL},
        {"unnamed file",
         [](const Names& n) {
             // O_TMPFILE opens the folder that would hold fresh, asking for a file with no name in
             // it.
             const int fd = ::open(n.fresh.substr(0, n.fresh.rfind('/')).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
             const int error = errorOf(fd >= 0);
             if (fd >= 0)
                 ::close(fd);
             return error;
         },
         EOPNOTSUPP, EOPNOTSUPP},
    };
    // Counts across both loops, so case0 is the first case on the share, case1 the same case on
    // the plain mount, and so on.
    int row = 0;
    for (const Case& c : cases) {
        for (const FuseMount* mount : {&share, &plain}) {
            const std::string folder = mount->file("case" + std::to_string(row++));
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            const Names names{folder + "/open", folder + "/other", folder + "/fresh"};
            ASSERT_TRUE(qltest::writeTextFile(names.open, "open") && qltest::writeTextFile(names.other, "other"));
            // Held open only while the call runs, so that open is open and other is closed, as
            // Names says.
            const int fd = ::open(names.open.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const bool onShare = mount == &share;
            EXPECT_EQ(c.call(names), onShare ? c.onShare : c.onPlain)
                << c.what << (onShare ? " on the share" : " on the plain mount");
            ::close(fd);
        }
    }
    struct stat st {};
    ASSERT_EQ(::lstat(share.file("case0/other").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "chmod on the share changes nothing";
}

TEST(FuseMountTest, EveryEntryReadsAsTheShareOwnerWithOffsetInodesAlsoInListings)
{
    FuseMount share(smbLike());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    ASSERT_EQ(::mkdir(share.file("folder").c_str(), 0700), 0);
    ASSERT_TRUE(qltest::writeTextFile(share.file("file"), "bytes"));
    ASSERT_EQ(::symlink("file", share.file("link").c_str()), 0);
    // The empty name is the mount's root.
    for (const char* name : {"", "folder", "file", "link"}) {
        struct stat onShare {};
        struct stat behind {};
        ASSERT_EQ(::lstat(share.file(name).c_str(), &onShare), 0) << name;
        ASSERT_EQ(::lstat(share.backingFile(name).c_str(), &behind), 0) << name;
        EXPECT_EQ(onShare.st_uid, kShareUid) << name;
        EXPECT_EQ(onShare.st_gid, kShareGid) << name;
        EXPECT_EQ(behind.st_uid, ::geteuid()) << name << ": made as this process";
        // For example, a backing inode 12 reads as 12 + 2^40 on the share.
        EXPECT_EQ(onShare.st_ino, behind.st_ino + kInodeBase) << name;
    }
    DIR* dir = ::opendir(share.path().c_str());
    ASSERT_NE(dir, nullptr);
    int listed = 0;
    // Listings must give the same offset inode numbers as lstat.
    while (const dirent* entry = ::readdir(dir)) {
        // ".." of the root is outside the mount.
        if (std::string(entry->d_name) == "..")
            continue;
        struct stat st {};
        ASSERT_EQ(::lstat(share.file(entry->d_name).c_str(), &st), 0) << entry->d_name;
        EXPECT_EQ(entry->d_ino, st.st_ino) << entry->d_name;
        ++listed;
    }
    ::closedir(dir);
    // The four entries: ".", folder, file and link.
    EXPECT_EQ(listed, 4);
}

TEST(FuseMountTest, ARemountKeepsTheFilesUnderNewInodeNumbers)
{
    FuseMount share(smbLike());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    ASSERT_TRUE(qltest::writeTextFile(share.file("kept"), "kept bytes"));
    struct stat before {};
    ASSERT_EQ(::stat(share.file("kept").c_str(), &before), 0);
    // The new base 2^41 shows each file as its backing number + 2^41, which is its number before
    // plus 2^40.
    ASSERT_TRUE(share.remount(kInodeBase * 2)) << share.unavailable();
    struct stat after {};
    ASSERT_EQ(::stat(share.file("kept").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino + kInodeBase);
    EXPECT_EQ(qltest::fileBytes(share.file("kept")), "kept bytes");
    EXPECT_EQ(after.st_uid, kShareUid);
}

// Numbered by the client: a file keeps its number while the client remembers it, also through a
// rename and while open; once the client has forgotten it, the next lookup gives a new number, never
// one given before.
TEST(FuseMountTest, AClientsOwnNumbersAreNewOnceItForgot)
{
    // Numbers come from the client rather than from the backing inodes.
    ShareBehaviour client;
    client.clientInodes = true;
    FuseMount share(client);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    auto inode = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    };
    ASSERT_TRUE(qltest::writeTextFile(share.file("a"), "a bytes"));
    ASSERT_TRUE(qltest::writeTextFile(share.file("b"), "b bytes"));
    const ino_t a = inode(share.file("a"));
    const ino_t b = inode(share.file("b"));
    EXPECT_NE(a, b);
    EXPECT_EQ(inode(share.file("a")), a);
    ASSERT_EQ(::rename(share.file("a").c_str(), share.file("c").c_str()), 0);
    EXPECT_EQ(inode(share.file("c")), a);
    struct stat backing {};
    ASSERT_EQ(::stat(share.backingFile("c").c_str(), &backing), 0);
    // Client numbers have nothing to do with the backing inode.
    EXPECT_NE(a, backing.st_ino);

    // Makes the client forget every file, so the next lookup numbers c afresh.
    share.forgetFiles();
    const ino_t c = inode(share.file("c"));
    EXPECT_NE(c, a);
    EXPECT_GT(c, std::max(a, b)) << "numbers are given in order, never twice";
    EXPECT_EQ(qltest::fileBytes(share.file("c")), "a bytes");
}

TEST(FuseMountTest, APlainMountPassesThroughFilesFoldersLinksAndLocks)
{
    FuseMount mount;
    QLTEST_REQUIRE_FUSE_MOUNT(mount);
    const std::string path = mount.file("data");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    // O_EXCL on an existing name fails with EEXIST.
    EXPECT_EQ(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(::pwrite(fd, "0123456789", 10, 0), 10);
    EXPECT_EQ(::ftruncate(fd, 4), 0);
    EXPECT_EQ(::fsync(fd), 0);
    char back[8] = {};
    // Ten bytes were written and cut to four, so asking for eight gives back 4: "0123".
    EXPECT_EQ(::pread(fd, back, sizeof back, 0), 4);
    EXPECT_EQ(std::string(back, 4), "0123");
    // Locks are the kernel's: a second open file of the same file is refused.
    const int second = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(second, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // flock is held per open file, so the second open of the same file cannot take the lock held
    // through fd.
    EXPECT_EQ(::flock(second, LOCK_EX | LOCK_NB), -1);
    ::close(second);
    ::close(fd);
    EXPECT_EQ(qltest::fileBytes(mount.backingFile("data")), "0123");
    EXPECT_EQ(::truncate(path.c_str(), 2), 0);
    EXPECT_EQ(qltest::fileBytes(path), "01");

    // The second timespec is the modification time, so st_mtime becomes 2000.
    const timespec times[2] = {{1000, 0}, {2000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(mount.backingFile("data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 2000);
    // The mode given at creation, 0640, reaches the backing file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    EXPECT_EQ(::mkdir(mount.file("sub").c_str(), 0750), 0);
    EXPECT_EQ(::symlink("../data", mount.file("sub/link").c_str()), 0);
    char target[32] = {};
    // readlink returns 7 bytes with no terminating NUL; the zeroed buffer ends the string.
    EXPECT_EQ(::readlink(mount.file("sub/link").c_str(), target, sizeof target), 7);
    EXPECT_EQ(std::string(target), "../data");
    EXPECT_EQ(qltest::fileBytes(mount.file("sub/link")), "01");
    // A folder still holding the link cannot be removed.
    EXPECT_EQ(::rmdir(mount.file("sub").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(::unlink(mount.file("sub/link").c_str()), 0);
    EXPECT_EQ(::rmdir(mount.file("sub").c_str()), 0);
    struct statvfs fs {};
    EXPECT_EQ(::statvfs(mount.path().c_str(), &fs), 0);
    EXPECT_GT(fs.f_blocks, 0u);
}

// A camera card's FAT: every component of a path reaches an entry spelt in another case, which
// keeps its name; no links, modes or owners; names FAT cannot store are refused. Unlike fusefat, a
// file written out of order holds what was written.
TEST(FuseMountTest, ACardFindsNamesIgnoringCaseAndRefusesWhatFatCannotHold)
{
    ShareBehaviour behaviour;
    behaviour.card = true;
    FuseMount card(behaviour);
    QLTEST_REQUIRE_FUSE_MOUNT(card);
    // The card looks names up in any case: DCIM/Clip.avi and dcim/CLIP.AVI are the same entry.
    ASSERT_EQ(::mkdir(card.file("DCIM").c_str(), 0755), 0);
    ASSERT_TRUE(qltest::writeTextFile(card.file("DCIM/Clip.avi"), "old"));
    struct stat made {};
    struct stat other {};
    ASSERT_EQ(::stat(card.file("DCIM/Clip.avi").c_str(), &made), 0);
    ASSERT_EQ(::stat(card.file("dcim/CLIP.AVI").c_str(), &other), 0);
    EXPECT_EQ(other.st_ino, made.st_ino);
    // The card reports 0700 rather than any mode the file was made with.
    EXPECT_EQ(made.st_mode & 07777, 0700u);

    // Creating a name that differs only in case from an existing one is treated as creating an
    // existing name.
    EXPECT_EQ(errorOf(::mkdir(card.file("dcim").c_str(), 0755) == 0), EEXIST);
    EXPECT_EQ(errorOf(::open(card.file("DCIM/clip.AVI").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) >= 0),
              EEXIST);
    // Writes through other spellings replace the contents of Clip.avi, and a rename onto one keeps
    // the name as first made.
    ASSERT_TRUE(qltest::writeTextFile(card.file("dcim/clip.avi"), "new"));
    ASSERT_TRUE(qltest::writeTextFile(card.file("fresh"), "fresh"));
    ASSERT_EQ(::rename(card.file("fresh").c_str(), card.file("Dcim/CLIP.avi").c_str()), 0);
    std::vector<std::string> names;
    ASSERT_EQ(ql::listFolderFiles(card.backingFile("DCIM"), names), S_OK);
    EXPECT_EQ(names, std::vector<std::string>{"Clip.avi"}) << "the name stays as made";
    EXPECT_EQ(qltest::fileBytes(card.backingFile("DCIM/Clip.avi")), "fresh");

    const std::string clip = card.file("DCIM/Clip.avi");
    EXPECT_EQ(errorOf(::link(clip.c_str(), card.file("DCIM/Hard.avi").c_str()) == 0), EPERM);
    EXPECT_EQ(errorOf(::symlink("Clip.avi", card.file("DCIM/Soft.avi").c_str()) == 0), EPERM);
    // chmod and chown are not supported on the card: ENOSYS.
    EXPECT_EQ(errorOf(::chmod(clip.c_str(), 0600) == 0), ENOSYS);
    EXPECT_EQ(errorOf(::chown(clip.c_str(), ::geteuid() + 1, ::getegid()) == 0), ENOSYS);
    // Characters FAT refuses in a name, the tab among them, are refused by create, mkdir and as a
    // rename target alike.
    for (const char* bad : {"a\\b", "a*b", "a?b", "a:b", "a|b", "a\"b", "a<b", "a>b", "a\tb"}) {
        const std::string path = card.file(std::string("DCIM/") + bad);
        EXPECT_EQ(errorOf(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) >= 0), EINVAL) << bad;
        EXPECT_EQ(errorOf(::mkdir(path.c_str(), 0755) == 0), EINVAL) << bad;
        EXPECT_EQ(errorOf(::rename(clip.c_str(), path.c_str()) == 0), EINVAL) << bad;
    }
    // 255 characters are the longest name; 256 give ENAMETOOLONG.
    EXPECT_TRUE(qltest::writeTextFile(card.file(std::string(255, 'n')), "longest"));
    EXPECT_EQ(errorOf(::mkdir(card.file(std::string(256, 'n')).c_str(), 0755) == 0), ENAMETOOLONG);

    // Out-of-order writes: 100 dots, then HEAD over bytes 48 to 51, then tail at 100, making the
    // file 104 bytes: 48 dots, HEAD, 48 dots, tail.
    const int fd = ::open(clip.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, std::string(100, '.').data(), 100, 0), 100);
    EXPECT_EQ(::pwrite(fd, "HEAD", 4, 48), 4);
    EXPECT_EQ(::pwrite(fd, "tail", 4, 100), 4);
    ::close(fd);
    EXPECT_EQ(qltest::fileBytes(clip), std::string(48, '.') + "HEAD" + std::string(48, '.') + "tail");
}

TEST(FuseMountTest, AFileClosedOnTheShareCanBeRenamedAtOnce)
{
    // The kernel hands the close to the file system after close() returns; the next rename must
    // still find the file closed.
    FuseMount share(smbLike());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    // Fifty tries, since a close that reaches the file system late shows only now and then.
    for (int i = 0; i < 50; ++i) {
        const std::string from = share.file("new" + std::to_string(i));
        ASSERT_TRUE(qltest::writeTextFile(from, "x"));
        // Each rename replaces final, which the previous try made.
        ASSERT_EQ(::rename(from.c_str(), share.file("final").c_str()), 0) << "try " << i << ": " << errno;
    }
}

// A share whose client lets go of a file after close() has returned still counts it open for a
// while: it cannot be removed at once, but soon.
TEST(FuseMountTest, AShareThatLetsGoLateHoldsAClosedFileForAWhile)
{
    ShareBehaviour behaviour = smbLike();
    // The share keeps a closed file counted open for 500 ms after close() returns.
    behaviour.lateReleaseMs = 500;
    FuseMount share(behaviour);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string path = share.file("closed");
    ASSERT_TRUE(qltest::writeTextFile(path, "x"));
    // Right after writeTextFile has closed the file, the share still counts it open.
    EXPECT_EQ(errorOf(::unlink(path.c_str()) == 0), EBUSY);
    int waitedMs = 0;
    // Retries every 20 ms for up to 5 s while the share answers EBUSY.
    while (::unlink(path.c_str()) != 0 && errno == EBUSY && waitedMs < 5000) {
        ::usleep(20'000);
        waitedMs += 20;
    }
    EXPECT_EQ(::access(path.c_str(), F_OK), -1) << "removed once let go";
    // At least 200 ms passed, below the 500 ms set, which leaves room for timing.
    EXPECT_GE(waitedMs, 200);
}

// Files named only when complete, on a share that refuses to rename an open file: the new file
// replaces the old one whole and no hidden name stays.
TEST(FilesOnAShareTest, PendingFilesAndReplacedContentsCommit)
{
    FuseMount share(smbLike());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    ASSERT_TRUE(qltest::writeTextFile(share.file("target"), "old"));
    ql::PendingFile file;
    // The pending file is made in the share folder, its name starting with ".pend.".
    ASSERT_EQ(ql::PendingFile::create(share.path(), ".pend.", file), S_OK);
    ASSERT_EQ(file.writeAt("new", 3, 0), S_OK);
    // Commit puts the new contents under target even though the share refuses to rename an open
    // file.
    EXPECT_EQ(file.commit(share.file("target")), S_OK);
    EXPECT_EQ(qltest::fileBytes(share.file("target")), "new");

    EXPECT_EQ(ql::replaceFileContents(share.file("target"), "replaced"), S_OK);
    EXPECT_EQ(qltest::fileBytes(share.file("target")), "replaced");
    std::vector<std::string> names;
    ASSERT_EQ(ql::listFolderFiles(share.path(), names), S_OK);
    // Only target remains: neither the pending file nor anything left by replaceFileContents.
    EXPECT_EQ(names, std::vector<std::string>{"target"});
}

} // namespace
