#pragma once
// A small ext4, XFS (without reflink) or btrfs file system on a loop device, for tests of what a
// power cut leaves: cutPower() copies the backing image as the device holds it at that moment
// (what the file system has not yet written out is not in the copy), and restartFromCut() unmounts
// the image and mounts the copy at the same place, so that its journal replays as after a reboot.
// Unmounted, its loop device released and its files removed when the object goes, even when the
// test fails. Needs root; without root the test is skipped with the reason. Where loop devices or
// the mkfs tools are missing it is skipped too, except under CI, where that is a broken set-up and
// fails the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/tempfolder.h"

namespace qltest {

enum class LoopFs { ext4, xfs, btrfs };

const char* loopFsName(LoopFs type);

class LoopImage {
public:
    explicit LoopImage(LoopFs type);
    ~LoopImage();
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;

    // Empty when mounted, else why not.
    const std::string& unavailable() const { return m_why; }
    // True when unavailable() is a fault of the set-up (a tool that setup installs is missing, and
    // CI is set), not a reason to skip; missing loop devices or file systems are skipped anyway.
    bool unavailableIsFault() const { return m_fault; }
    LoopFs type() const { return m_type; }
    // The mounted file system's root folder; the same before and after restartFromCut().
    const std::string& path() const { return m_mount; }
    std::string file(const std::string& name) const { return m_mount + "/" + name; }

    // Puts everything written so far on the device (syncfs), so that it survives any cut.
    bool flush();
    // Copies the backing image as the device holds it now. Safe inside a write-point hook: it uses
    // plain system calls, none of the suite's writers, so it reaches no write point itself. A later
    // call replaces the copy. False (errno set) on failure.
    bool cutPower();
    // Unmounts the image and mounts the copy of the last cutPower() in its place. False, with the
    // reason in error(), when there is no copy, the image is busy or the copy does not mount.
    bool restartFromCut();
    const std::string& error() const { return m_error; }

private:
    // Runs a system tool (found in sbin too); false, with the reason in m_error, when it fails.
    bool run(std::vector<std::string> argv);
    bool mountImage(const std::string& image);
    bool unmount();

    LoopFs m_type;
    TempFolder m_folder{"qlloop"};
    std::string m_image;
    std::string m_cut;
    std::string m_mount;
    std::string m_why;
    std::string m_error;
    bool m_fault = false;
    bool m_mounted = false;
    bool m_hasCut = false;
};

} // namespace qltest

// Skips (or where that is a broken set-up, fails) the test when the image could not be mounted.
#define QLTEST_REQUIRE_LOOP_IMAGE(image)                                                           \
    do {                                                                                           \
        if (!(image).unavailable().empty()) {                                                      \
            if ((image).unavailableIsFault())                                                      \
                FAIL() << "no " << ::qltest::loopFsName((image).type())                            \
                       << " image and CI is set: " << (image).unavailable();                       \
            else                                                                                   \
                GTEST_SKIP() << "no " << ::qltest::loopFsName((image).type())                      \
                             << " image: " << (image).unavailable();                               \
        }                                                                                          \
    } while (0)
