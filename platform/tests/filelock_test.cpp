// Locks that tell a file in use from one left behind by a program that ended.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/kernel/filelock.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::FileLock;
namespace fs = std::filesystem;

// The owner holds the lock it made and a second shared holder can join, while an exclusive request
// fails, both at once and through a 20-long wait, until both shared holders let go.
TEST(FileLock, SharedHoldersKeepAnExclusiveOneOutUntilTheyAllLetGo)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("held");
    FileLock owner;
    ASSERT_TRUE(owner.createHeld(path));
    EXPECT_EQ(owner.identity(), ql::fileIdentity(path));

    FileLock second;
    EXPECT_TRUE(second.tryLock(path, FileLock::Kind::shared));
    FileLock sweeper;
    EXPECT_FALSE(sweeper.tryLock(path, FileLock::Kind::exclusive));
    EXPECT_FALSE(sweeper.lock(path, FileLock::Kind::exclusive, 20)) << "waits no longer than asked";
    // The owner's release alone is not enough: the second holder's shared lock still keeps the
    // exclusive one out.
    owner.unlock();
    EXPECT_FALSE(sweeper.tryLock(path, FileLock::Kind::exclusive));
    second.unlock();
    EXPECT_TRUE(sweeper.tryLock(path, FileLock::Kind::exclusive));
    // Once exclusive is held, even the former owner cannot take a shared lock.
    EXPECT_FALSE(owner.tryLock(path, FileLock::Kind::shared));
}

TEST(FileLock, FoldersLockAndOtherEntriesAreRefused)
{
    qltest::TempFolder folder;
    FileLock claim;
    // The folder spelt with a trailing "/." and the plain folder path reach one lock, so the
    // shared claim keeps the exclusive sweep out.
    ASSERT_TRUE(claim.tryLock(folder.path() + "/.", FileLock::Kind::shared));
    FileLock sweep;
    EXPECT_FALSE(sweep.tryLock(folder.path(), FileLock::Kind::exclusive));
    claim.unlock();
    EXPECT_TRUE(sweep.tryLock(folder.path(), FileLock::Kind::exclusive));

    const std::string file = folder.file("file");
    FileLock made;
    ASSERT_TRUE(made.createHeld(file));
    fs::create_symlink(file, folder.file("link"));
    FileLock other;
    // createHeld only makes new files: an existing name or a link is refused, and tryLock does not
    // follow a link.
    EXPECT_FALSE(other.createHeld(file)) << "an existing file";
    EXPECT_FALSE(other.createHeld(folder.file("link"))) << "a link";
    EXPECT_FALSE(other.tryLock(folder.file("link"), FileLock::Kind::shared)) << "a link is not followed";
    EXPECT_FALSE(other.tryLock(folder.file("missing"), FileLock::Kind::shared));
    EXPECT_FALSE(other.locked());
    // A file made by createHeld carries no group or other permission bits.
    EXPECT_EQ((fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all)), fs::perms::none);
}

} // namespace
