#pragma once
// FUSE mounts made in a test. FuseDaemon runs one FUSE program in the foreground until it is
// unmounted; FuseMount mounts the tests' own file system (testsupport/fusefs) over a fresh backing
// folder, behaving as a network share does, at a fresh mount point, both under a temp folder that
// goes with the object. Where FUSE or the file system is missing the test is skipped with the
// reason, except under CI, where that is a broken set-up and fails the test.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/ffmpeg_tool.h"
#include "testsupport/tempfolder.h"

namespace qltest {

// Empty when /dev/fuse can be opened, else why not.
std::string fuseMissing();

class FuseDaemon {
public:
    FuseDaemon() = default;
    ~FuseDaemon() { stop(); }
    FuseDaemon(const FuseDaemon&) = delete;
    FuseDaemon& operator=(const FuseDaemon&) = delete;

    // Starts argv (argv[0] searched on PATH; it must stay in the foreground) and waits until
    // mountPoint is a mount of its own. Empty when mounted, else why not (nothing left running).
    // unmountTool is the fusermount of the program's FUSE version.
    std::string start(const std::vector<std::string>& argv, const std::string& mountPoint,
                      const std::string& unmountTool);
    // Unmounts (lazily where files are still open) and waits for the program to end.
    void stop();
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    std::string m_mountPoint;
    std::string m_unmountTool;
};

// How the mount differs from a local folder (ql_test_fusefs's options).
struct ShareBehaviour {
    std::optional<uid_t> uid; // every entry reads as owned by this user; chown fails, chmod does nothing
    std::optional<gid_t> gid; // ... and this group
    bool busyOpen = false;    // rename and unlink of an open file (source or replaced target) fail: EBUSY
    int lateReleaseMs = 0;    // ... and unlink still fails this long after a file's last close
    // An open file removed is renamed to a hidden name, which goes lateReleaseMs after its last
    // close (libfuse's daemons, fusefat among them).
    bool hiddenNames = false;
    bool noLinks = false;     // hard links fail: EPERM
    // Writes to a file whose name holds one of these are lost, though each answers success; every
    // flush of that open (each close) then answers EIO, as a network client reports a failed
    // write-back late.
    std::vector<std::string> lateWriteErrors;
    uint64_t inodeBase = 0;   // inode numbers are the backing ones plus this
    // Inode numbers are the client's own, as sshfs gives them without use_ino: kept while the
    // client remembers a file, new at its next lookup once forgotten (FuseMount::forgetFiles).
    bool clientInodes = false;
    // Listing a folder needs read permission by its owner, group and mode, for root too (a server
    // that squashes root): another user's 0711 folder can be searched, not listed.
    bool listingRights = false;
    // A camera card's FAT over a folder that holds data at any offset: names looked up ignoring
    // ASCII case and kept as made, names FAT cannot store refused (EINVAL, ENAMETOOLONG over 255),
    // no hard or symbolic links (EPERM), no modes or owners (every entry 0700 and the mounting
    // user's; chmod and chown fail: ENOSYS), clientInodes numbering. fusefat (fat_image.h) is the
    // real driver, but it cannot hold a file written out of order: a small write at an earlier
    // offset lands further on, and the next write fails.
    bool card = false;
};

class FuseMount {
public:
    explicit FuseMount(const ShareBehaviour& behaviour = {});
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Empty when mounted, else why not.
    const std::string& unavailable() const { return m_why; }
    // The mounted folder, and the folder it passes through to (for looking behind the share).
    const std::string& path() const { return m_mount; }
    const std::string& backing() const { return m_backing; }
    std::string file(const std::string& name) const { return m_mount + "/" + name; }
    std::string backingFile(const std::string& name) const { return m_backing + "/" + name; }
    const ShareBehaviour& behaviour() const { return m_behaviour; }

    // Unmounts and mounts the same backing folder again with inode numbers offset by inodeBase, as
    // a share mounted anew; false (unavailable() says why) when it cannot.
    bool remount(uint64_t inodeBase);
    // With clientInodes: the client forgets every file, so that each gets a new inode number at
    // its next lookup (a client's cache dropped under memory pressure, or after a while).
    void forgetFiles() const;

private:
    bool mount();

    TempFolder m_folder{"qlfuse"};
    std::string m_backing;
    std::string m_mount;
    ShareBehaviour m_behaviour;
    std::string m_why;
    FuseDaemon m_daemon; // last: unmounted before the folders go
};

} // namespace qltest

// Skips (or under CI fails) the test when mount (an object with unavailable()) could not be made;
// what names it in the message.
#define QLTEST_REQUIRE_MOUNTED(mount, what)                                                        \
    do {                                                                                           \
        if (!(mount).unavailable().empty()) {                                                      \
            if (::qltest::toolsRequired())                                                         \
                FAIL() << "no " << (what) << " and CI is set: " << (mount).unavailable();          \
            else                                                                                   \
                GTEST_SKIP() << "no " << (what) << ": " << (mount).unavailable();                  \
        }                                                                                          \
    } while (0)

#define QLTEST_REQUIRE_FUSE_MOUNT(mount) QLTEST_REQUIRE_MOUNTED(mount, "FUSE mount")
