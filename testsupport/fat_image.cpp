#include "testsupport/fat_image.h"

#include <sys/stat.h>

namespace qltest {

FatImage::FatImage(int megabytes)
{
    m_mount = m_folder.file("mnt");
    const std::string image = m_folder.file("card.img");
    if (m_why = fuseMissing(); !m_why.empty())
        return;
    if (::mkdir(m_mount.c_str(), 0700) != 0) {
        m_why = "cannot make the mount point";
        return;
    }
    const ToolResult made = runTool({"mkfs.vfat", "-C", image, std::to_string(megabytes * 1024)});
    if (!made.ok()) {
        m_why = "mkfs.vfat failed or is not installed (dosfstools): " + made.err;
        return;
    }
    // In the foreground, so that this object owns the daemon and can wait for it at the end.
    m_why = m_daemon.start({"fusefat", "-f", "-o", "rw+", image, m_mount}, m_mount, "fusermount");
}

} // namespace qltest
