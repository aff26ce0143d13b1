#include "testsupport/loop_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "testsupport/ffmpeg_tool.h"

namespace qltest {

namespace {

// The smallest images each mkfs accepts, as sparse files: only what the file system writes takes
// space, so copying one is quick.
constexpr long long kExt4Bytes = 64ll << 20;
constexpr long long kXfsBytes = 320ll << 20;
constexpr long long kBtrfsBytes = 128ll << 20;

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

std::vector<std::string> mkfsCommand(LoopFs type, const std::string& tool, const std::string& image)
{
    switch (type) {
    case LoopFs::ext4:
        return {tool, "-q", "-F", image};
    case LoopFs::xfs:
        return {tool, "-q", "-f", "-m", "reflink=0", image};
    case LoopFs::btrfs:
        return {tool, "-q", "-f", image};
    }
    return {};
}

const char* mkfsName(LoopFs type)
{
    switch (type) {
    case LoopFs::ext4:
        return "mkfs.ext4";
    case LoopFs::xfs:
        return "mkfs.xfs";
    case LoopFs::btrfs:
        return "mkfs.btrfs";
    }
    return "";
}

const char* packageOf(LoopFs type)
{
    switch (type) {
    case LoopFs::ext4:
        return "e2fsprogs";
    case LoopFs::xfs:
        return "xfsprogs";
    case LoopFs::btrfs:
        return "btrfs-progs";
    }
    return "";
}

long long imageBytes(LoopFs type)
{
    switch (type) {
    case LoopFs::ext4:
        return kExt4Bytes;
    case LoopFs::xfs:
        return kXfsBytes;
    case LoopFs::btrfs:
        return kBtrfsBytes;
    }
    return 0;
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
    switch (type) {
    case LoopFs::ext4:
        return "ext4";
    case LoopFs::xfs:
        return "xfs";
    case LoopFs::btrfs:
        return "btrfs";
    }
    return "";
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
    m_fault = toolsRequired();
    if (::access("/dev/loop-control", F_OK) != 0) {
        m_why = "no loop devices here (/dev/loop-control is missing)";
        return;
    }
    const std::string mkfs = findTool(mkfsName(type));
    if (mkfs.empty()) {
        m_why = std::string(mkfsName(type)) + " is not installed (" + packageOf(type) + ")";
        return;
    }
    if (::mkdir(m_mount.c_str(), 0700) != 0) {
        m_why = "cannot make the mount point";
        return;
    }
    const int fd = ::open(m_image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, imageBytes(type)) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!sized) {
        m_why = "cannot make the image file";
        return;
    }
    const ToolResult made = runTool(mkfsCommand(type, mkfs, m_image));
    if (!made.ok()) {
        m_why = std::string(mkfsName(type)) + " failed: " + made.err;
        return;
    }
    if (!mountImage(m_image))
        m_why = m_error;
}

bool LoopImage::mountImage(const std::string& image)
{
    const std::string mount = findTool("mount");
    if (mount.empty()) {
        m_error = "mount is not installed";
        return false;
    }
    // A loop device set up by mount is released by the unmount (autoclear).
    const ToolResult done = runTool({mount, "-t", loopFsName(m_type), "-o", "loop", image, m_mount});
    if (!done.ok()) {
        m_error = "mount -o loop failed: " + done.err;
        return false;
    }
    m_mounted = true;
    return true;
}

bool LoopImage::unmount()
{
    if (!m_mounted)
        return true;
    const std::string umount = findTool("umount");
    const ToolResult done = runTool({umount.empty() ? "umount" : umount, m_mount});
    if (!done.ok()) {
        m_error = "umount failed: " + done.err;
        return false;
    }
    m_mounted = false;
    return true;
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
    if (m_mounted && !unmount()) {
        // Busy (a file left open): detached now, released once the last user goes.
        const std::string umount = findTool("umount");
        runTool({umount.empty() ? "umount" : umount, "-l", m_mount});
        m_mounted = false;
    }
}

} // namespace qltest
