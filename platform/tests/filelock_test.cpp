// Locks that tell a file in use from one left behind by a program that ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/filelock.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::FileLock;
namespace fs = std::filesystem;

TEST(FileLock, SharedHoldersKeepAnExclusiveOneOutUntilTheyAllLetGo)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("held");
    FileLock owner;
    ASSERT_TRUE(owner.createHeld(path));
    EXPECT_EQ(owner.identity(), ql::regularEntryIdentity(path));

    FileLock second;
    EXPECT_TRUE(second.tryLock(path, FileLock::Kind::shared));
    FileLock sweeper;
    EXPECT_FALSE(sweeper.tryLock(path, FileLock::Kind::exclusive));
    EXPECT_FALSE(sweeper.lock(path, FileLock::Kind::exclusive, 20)) << "waits no longer than asked";
    owner.unlock();
    EXPECT_FALSE(sweeper.tryLock(path, FileLock::Kind::exclusive));
    second.unlock();
    EXPECT_TRUE(sweeper.tryLock(path, FileLock::Kind::exclusive));
    EXPECT_FALSE(owner.tryLock(path, FileLock::Kind::shared));
}

TEST(FileLock, FoldersLockAndOtherEntriesAreRefused)
{
    qltest::TempFolder folder;
    FileLock claim;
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
    EXPECT_FALSE(other.createHeld(file)) << "an existing file";
    EXPECT_FALSE(other.createHeld(folder.file("link"))) << "a link";
    EXPECT_FALSE(other.tryLock(folder.file("link"), FileLock::Kind::shared)) << "a link is not followed";
    EXPECT_FALSE(other.tryLock(folder.file("missing"), FileLock::Kind::shared));
    EXPECT_FALSE(other.locked());
    EXPECT_FALSE(ql::regularEntryIdentity(folder.file("link")));
    EXPECT_EQ((fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all)), fs::perms::none);
}

TEST(FileLock, RemovesAnEntryOnlyWhileItIsTheSameFile)
{
    qltest::TempFolder folder;
    const std::string path = folder.file("temp0.mv");
    FileLock made;
    ASSERT_TRUE(made.createHeld(path));
    const auto identity = made.identity();
    ASSERT_TRUE(identity);
    fs::rename(path, folder.file("moved"));
    std::ofstream(path) << "another file now\n";
    EXPECT_FALSE(ql::removeEntryIfSame(path, *identity));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(ql::removeEntryIfSame(folder.file("moved"), *identity));
    EXPECT_FALSE(fs::exists(folder.file("moved")));
}

} // namespace
