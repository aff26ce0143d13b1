/*
 * Runs a FUSE program as a child process and watches its mount point, then takes the mount down
 * again. FuseDaemon::start spawns the program with its standard streams on /dev/null and polls
 * until the mount point sits on a device of its own. FuseDaemon::stop unmounts with the given
 * fusermount tool and reaps the child, sending signals when it lingers. FuseMount makes the
 * backing folder and mount point inside its temp folder and turns ShareBehaviour into
 * ql_test_fusefs options for FuseDaemon. remount restarts the daemon over the same backing folder
 * with a new inode base.
 */
#include "testsupport/fuse_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace qltest {

namespace {

// A mount shows as a st_dev that differs from the parent folder's. This is false when either stat
// fails, so a mount point that cannot be read counts as not mounted yet.
bool onOtherDevice(const std::string& folder, const std::string& parent)
{
    struct stat a {};
    struct stat b {};
    return ::stat(folder.c_str(), &a) == 0 && ::stat(parent.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

// Waits up to waitMs for pid to end; false when it still runs.
bool reaped(pid_t pid, int waitMs)
{
    // waited counts 1 ms sleeps, so waitMs is roughly milliseconds; with 0 the child is checked
    // once and never waited for.
    for (int waited = 0;; ++waited) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended.
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (waited >= waitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

std::string fuseMissing()
{
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return "/dev/fuse cannot be opened (no FUSE here)";
    ::close(fuse);
    return {};
}

std::string FuseDaemon::start(const std::vector<std::string>& argv, const std::string& mountPoint,
                              const std::string& unmountTool)
{
    // A daemon from an earlier start is unmounted and reaped before a new one runs, so one object
    // never holds two children.
    stop();
    if (std::string why = fuseMissing(); !why.empty())
        return why;
    // The pointers point into argv's strings, which outlive the spawn. posix_spawnp takes char*
    // const[], hence the cast.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return argv[0] + " cannot be started (not installed?)";
    }
    m_mountPoint = mountPoint;
    m_unmountTool = unmountTool;
    const std::string parent = std::filesystem::path(mountPoint).parent_path().string();
    // 5000 polls of about 1 ms each give the 5 s that the message below names. A daemon that exits
    // first is reaped here and its exit status reported.
    for (int i = 0; i < 5000; ++i) {
        if (onOtherDevice(mountPoint, parent))
            return {};
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return argv[0] + " could not mount (exit status " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The daemon may still mount later, so stop unmounts and kills it, leaving nothing running.
    stop();
    return argv[0] + " did not mount within 5 s";
}

void FuseDaemon::stop()
{
    // stop runs from the destructor, from start and from remount, and does nothing once m_pid is
    // cleared.
    if (m_pid <= 0)
        return;
    // A file still open on the mount makes a plain unmount fail: detach it then.
    if (!runTool({m_unmountTool, "-u", m_mountPoint}).ok())
        runTool({m_unmountTool, "-u", "-z", m_mountPoint});
    // Each wait lasts about 2 s: after the unmount, then after SIGTERM, then after SIGKILL. A lazy
    // unmount then drops a mount that the killed daemon left behind.
    if (!reaped(m_pid, 2000)) {
        ::kill(m_pid, SIGTERM);
        if (!reaped(m_pid, 2000)) {
            ::kill(m_pid, SIGKILL);
            reaped(m_pid, 2000);
            runTool({m_unmountTool, "-u", "-z", m_mountPoint});
        }
    }
    m_pid = -1;
}

FuseMount::FuseMount(const ShareBehaviour& behaviour) : m_behaviour(behaviour)
{
    // mkdir fails on an existing entry; m_why then says why and no daemon is started.
    m_backing = m_folder.file("share");
    m_mount = m_folder.file("mnt");
    if (::mkdir(m_backing.c_str(), 0755) != 0 || ::mkdir(m_mount.c_str(), 0755) != 0) {
        m_why = "cannot make the backing folder or the mount point";
        return;
    }
    mount();
}

bool FuseMount::mount()
{
#ifdef QLTEST_FUSEFS
    const std::string program = QLTEST_FUSEFS;
#else
    const std::string program;
#endif
    // QLTEST_FUSEFS names the built program; without it the mount is unavailable rather than
    // failing.
    if (program.empty()) {
        m_why = "the tests' FUSE file system was not built (libfuse3-dev and pkg-config missing at configure time)";
        return false;
    }
    std::vector<std::string> argv{program};
    if (m_behaviour.uid)
        argv.insert(argv.end(), {"--uid", std::to_string(*m_behaviour.uid)});
    if (m_behaviour.gid)
        argv.insert(argv.end(), {"--gid", std::to_string(*m_behaviour.gid)});
    if (m_behaviour.busyOpen)
        argv.push_back("--busy-open");
    if (m_behaviour.hiddenNames)
        argv.push_back("--hidden-names");
    if (m_behaviour.lateReleaseMs > 0)
        argv.insert(argv.end(), {"--late-release", std::to_string(m_behaviour.lateReleaseMs)});
    if (m_behaviour.noLinks)
        argv.push_back("--no-links");
    if (m_behaviour.clientInodes)
        argv.push_back("--client-inodes");
    if (m_behaviour.listingRights)
        argv.push_back("--listing-rights");
    if (m_behaviour.card)
        argv.push_back("--card");
    for (const std::string& part : m_behaviour.lateWriteErrors)
        argv.insert(argv.end(), {"--late-write-errors", part});
    // The backing folder and mount point go last, as the program's two positional arguments. The
    // inode base is passed even when 0.
    argv.insert(argv.end(), {"--inode-base", std::to_string(m_behaviour.inodeBase), m_backing, m_mount});
    m_why = m_daemon.start(argv, m_mount, "fusermount3");
    return m_why.empty();
}

void FuseMount::forgetFiles() const
{
    // The file system answers this lookup by forgetting (and ENOENT), before the stat returns.
    struct stat st {};
    ::stat((m_mount + "/.ql_test_fusefs-forget").c_str(), &st);
}

bool FuseMount::remount(uint64_t inodeBase)
{
    // Only the daemon restarts; the backing folder and its files stay. mount() records any failure
    // in m_why.
    m_daemon.stop();
    m_behaviour.inodeBase = inodeBase;
    return mount();
}

} // namespace qltest
