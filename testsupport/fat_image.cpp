#include "testsupport/fat_image.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "testsupport/ffmpeg_tool.h"

extern char** environ;

namespace qltest {

namespace {

bool onOtherDevice(const std::string& folder, const std::string& parent)
{
    struct stat a {};
    struct stat b {};
    return ::stat(folder.c_str(), &a) == 0 && ::stat(parent.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

} // namespace

FatImage::FatImage(int megabytes)
{
    m_mount = m_folder.file("mnt");
    const std::string image = m_folder.file("card.img");
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        m_why = "/dev/fuse cannot be opened (no FUSE here)";
        return;
    }
    ::close(fuse);
    if (::mkdir(m_mount.c_str(), 0700) != 0) {
        m_why = "cannot make the mount point";
        return;
    }
    const ToolResult made = runTool({"mkfs.vfat", "-C", image, std::to_string(megabytes * 1024)});
    if (!made.ok()) {
        m_why = "mkfs.vfat failed or is not installed (dosfstools): " + made.err;
        return;
    }
    if (!mount())
        return;
}

bool FatImage::mount()
{
    // In the foreground, so that this object owns the daemon and can wait for it at the end.
    const std::string image = m_folder.file("card.img");
    std::vector<std::string> argv{"fusefat", "-f", "-o", "rw+", image, m_mount};
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&m_daemon, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_daemon = -1;
        m_why = "fusefat is not installed";
        return false;
    }
    for (int i = 0; i < 500; ++i) {
        if (onOtherDevice(m_mount, m_folder.path()))
            return true;
        int status = 0;
        if (::waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
            m_daemon = -1;
            m_why = "fusefat could not mount the image";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_why = "fusefat did not mount the image within 5 s";
    unmount();
    return false;
}

void FatImage::unmount()
{
    if (m_daemon < 0)
        return;
    if (!runTool({"fusermount", "-u", m_mount}).ok())
        ::kill(m_daemon, SIGTERM);
    int status = 0;
    ::waitpid(m_daemon, &status, 0);
    m_daemon = -1;
}

FatImage::~FatImage()
{
    unmount();
}

} // namespace qltest
