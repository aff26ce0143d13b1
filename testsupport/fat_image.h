#pragma once
// A small FAT file system for tests, as on a camera card: an image made with mkfs.vfat and mounted
// with fusefat (no modes, no hard links, no O_TMPFILE, no locks that mean anything). Unmounted and
// removed when the object goes. Where FUSE or the tools are missing the test is skipped with the
// reason, except under CI, where that is a broken set-up and fails the test.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/ffmpeg_tool.h"
#include "testsupport/fuse_mount.h"
#include "testsupport/tempfolder.h"

namespace qltest {

class FatImage {
public:
    explicit FatImage(int megabytes = 32);
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    // Empty when mounted, else why not.
    const std::string& unavailable() const { return m_why; }
    // The mounted file system's root folder.
    const std::string& path() const { return m_mount; }
    std::string file(const std::string& name) const { return m_mount + "/" + name; }

private:
    TempFolder m_folder{"qlfat"};
    std::string m_mount;
    std::string m_why;
    FuseDaemon m_daemon; // last: unmounted before the folder goes
};

} // namespace qltest

// Skips (or under CI fails) the test when the image could not be mounted.
#define QLTEST_REQUIRE_FAT_IMAGE(image) QLTEST_REQUIRE_MOUNTED(image, "FAT image")
