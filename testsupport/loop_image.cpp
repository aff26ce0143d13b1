#include "testsupport/loop_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "testsupport/ffmpeg_tool.h"

namespace qltest {

namespace {

// How each file system is made. Small sparse images (XFS and btrfs near the least their mkfs
// accepts): only what the file system writes takes space, so copying one is quick.
struct Facts {
    const char* name;
    const char* mkfs;
    const char* package;
    long long bytes;
    std::vector<std::string> options;
};

const Facts& factsOf(LoopFs type)
{
    static const Facts table[] = {
        {"ext4", "mkfs.ext4", "e2fsprogs", 64ll << 20, {"-q", "-F"}},
        {"xfs", "mkfs.xfs", "xfsprogs", 320ll << 20, {"-q", "-f", "-m", "reflink=0"}},
        {"btrfs", "mkfs.btrfs", "btrfs-progs", 128ll << 20, {"-q", "-f"}},
    };
    return table[static_cast<int>(type)];
}

// mkfs and mount live in sbin, which a test's PATH may lack.
std::string findTool(const std::string& name)
{
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string path = dir + "/" + name;
            if (::access(path.c_str(), X_OK) == 0)
                return path;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// Copies the data regions of from into to, leaving the holes as holes.
bool copySparse(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        errno = err;
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(in, &st) == 0 && ::ftruncate(out, st.st_size) == 0;
    static std::vector<char> buffer(1 << 20);
    off_t data = 0;
    while (ok && (data = ::lseek(in, data, SEEK_DATA)) >= 0) {
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) {
            ok = false;
            break;
        }
        for (off_t at = data; ok && at < hole;) {
            const size_t want = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
            const ssize_t got = ::pread(in, buffer.data(), want, at);
            ok = got > 0 && ::pwrite(out, buffer.data(), static_cast<size_t>(got), at) == got;
            at += got > 0 ? got : 0;
        }
        data = hole;
    }
    if (ok && errno != ENXIO && data < 0)
        ok = false; // SEEK_DATA past the last data answers ENXIO; anything else is a failure
    const int err = errno;
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    errno = err;
    return ok;
}

} // namespace

const char* loopFsName(LoopFs type)
{
    return factsOf(type).name;
}

LoopImage::LoopImage(LoopFs type) : m_type(type)
{
    m_image = m_folder.file("disk.img");
    m_cut = m_folder.file("cut.img");
    m_mount = m_folder.file("mnt");
    if (::geteuid() != 0) {
        m_why = "loop devices need root";
        return;
    }
    // Loop devices and the kernel's file systems are the machine's: where they are missing the
    // test skips, also under CI. The tools are ours to install: missing there, CI fails.
    if (::access("/dev/loop-control", F_OK) != 0) {
        m_why = "no loop devices here (/dev/loop-control is missing)";
        return;
    }
    const Facts& facts = factsOf(type);
    if (findTool(facts.mkfs).empty()) {
        m_fault = toolsRequired();
        m_why = std::string(facts.mkfs) + " is not installed (" + facts.package + ")";
        return;
    }
    if (::mkdir(m_mount.c_str(), 0700) != 0) {
        m_why = "cannot make the mount point";
        return;
    }
    const int fd = ::open(m_image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, facts.bytes) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!sized) {
        m_why = "cannot make the image file";
        return;
    }
    std::vector<std::string> command{facts.mkfs};
    command.insert(command.end(), facts.options.begin(), facts.options.end());
    command.push_back(m_image);
    if (!run(command) || !mountImage(m_image))
        m_why = m_error;
}

bool LoopImage::run(std::vector<std::string> argv)
{
    const std::string tool = findTool(argv.front());
    if (tool.empty()) {
        m_error = argv.front() + " is not installed";
        return false;
    }
    const std::string name = argv.front();
    argv.front() = tool;
    const ToolResult done = runTool(argv);
    if (!done.ok())
        m_error = name + " failed: " + done.err;
    return done.ok();
}

bool LoopImage::mountImage(const std::string& image)
{
    // A loop device set up by mount is released by the unmount (autoclear).
    m_mounted = run({"mount", "-t", loopFsName(m_type), "-o", "loop", image, m_mount});
    return m_mounted;
}

bool LoopImage::unmount()
{
    if (m_mounted && run({"umount", m_mount}))
        m_mounted = false;
    return !m_mounted;
}

bool LoopImage::flush()
{
    const int fd = ::open(m_mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

bool LoopImage::cutPower()
{
    if (!m_mounted) {
        errno = ENODEV;
        return false;
    }
    m_hasCut = copySparse(m_image, m_cut);
    return m_hasCut;
}

bool LoopImage::restartFromCut()
{
    if (!m_hasCut) {
        m_error = "no power cut was made";
        return false;
    }
    // btrfs refuses a second mount of one file system id, so the original goes first.
    if (!unmount())
        return false;
    return mountImage(m_cut);
}

LoopImage::~LoopImage()
{
    // Busy (a file left open): detached now, released once the last user goes.
    if (!unmount())
        run({"umount", "-l", m_mount});
}

} // namespace qltest
