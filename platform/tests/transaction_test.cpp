// The folder transaction: commit by rename, nothing changed before it, recovery of what a killed
// one left, and only of that.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/filelock.h"
#include "platform/kernel/transaction.h"
#include "testsupport/child_process.h"
#include "testsupport/file_bytes.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/kill_points.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::FolderTransaction;
using qltest::folderSnapshot;
using qltest::FolderSnapshot;
using qltest::transactionLeftovers;
namespace fs = std::filesystem;

using qltest::putFile;

class ScopedLockFault {
public:
    explicit ScopedLockFault(ql::LockFault fault) { ql::setLockFault(fault); }
    ~ScopedLockFault() { ql::setLockFault(ql::LockFault::none); }
};

// The old set t.* and a user's file; the new set replaces t.avi and t.kvd, adds t.mv and drops
// t.qlcomment.
const FolderSnapshot kOld = {{"t.avi", "old avi"}, {"t.kvd", "old kvd"}, {"t.qlcomment", "old comment"},
                             {"report.txt", "the user's"}};
const FolderSnapshot kNew = {{"t.avi", "new avi"}, {"t.kvd", "new kvd"}, {"t.mv", "new mv"},
                             {"report.txt", "the user's"}};

void makeOld(const std::string& folder)
{
    fs::remove_all(folder);
    fs::create_directory(folder);
    for (const auto& [name, bytes] : kOld)
        putFile(folder + "/" + name, bytes);
}

bool saveNewSet(const std::string& folder)
{
    FolderTransaction tx;
    if (FAILED(tx.begin(folder)))
        return false;
    for (const char* old : {"t.avi", "t.kvd", "t.qlcomment"})
        tx.addOldFile(folder + "/" + old);
    for (const char* name : {"t.avi", "t.kvd", "t.mv"}) {
        if (FAILED(tx.stageBytes(name, kNew.at(name))))
            return false;
    }
    return SUCCEEDED(tx.commit());
}

TEST(FolderTransaction, CommitReplacesAddsAndRemovesAndNothingChangesBefore)
{
    qltest::TempFolder dir;
    const std::string folder = dir.file("f");
    makeOld(folder);
    ASSERT_EQ(::chmod((folder + "/t.avi").c_str(), 0640), 0);

    FolderTransaction tx;
    ASSERT_EQ(tx.begin(folder), S_OK);
    EXPECT_EQ(tx.stagingFolder().size(), folder.size() + 1 + FolderTransaction::kStagingNameLength);
    EXPECT_EQ(tx.stagedPath("t.avi").size(), (folder + "/t.avi").size() + FolderTransaction::kStagingNameLength + 1);
    for (const char* old : {"t.avi", "t.kvd", "t.qlcomment"})
        EXPECT_EQ(tx.addOldFile(folder + "/" + old), S_OK);
    EXPECT_EQ(tx.addOldFile(folder + "/missing"), S_FALSE);
    ASSERT_EQ(tx.stageBytes("t.avi", "new avi"), S_OK);
    ASSERT_EQ(tx.stageBytes("t.kvd", "new kvd"), S_OK);
    putFile(folder + "/other.avi", "new mv");
    ASSERT_EQ(tx.stageExisting(folder + "/other.avi", "t.mv"), S_OK);
    ASSERT_EQ(::unlink((folder + "/other.avi").c_str()), 0);
    EXPECT_EQ(tx.stageBytes(".qlsave-x", "ours"), E_INVALIDARG);
    EXPECT_EQ(tx.stagedNames(), (std::vector<std::string>{"t.avi", "t.kvd", "t.mv"}));

    FolderSnapshot before = folderSnapshot(folder);
    std::erase_if(before, [](const auto& entry) { return entry.first.starts_with(".qlsave-"); });
    EXPECT_EQ(before, kOld) << "nothing in the user's part changes before the commit";

    ASSERT_EQ(tx.commit(), S_OK);
    EXPECT_FALSE(tx.active());
    EXPECT_EQ(folderSnapshot(folder), kNew);
    EXPECT_EQ(fs::status(folder + "/t.avi").permissions(), fs::perms(0640)) << "the replaced file's mode";
}

// Each row changes the folder after staging in a way that makes the commit refuse; the folder
// then holds exactly what it held after that change.
struct RefusalRow {
    const char* name;
    void (*change)(const std::string& folder);
};

const RefusalRow kRefusals[] = {
    {"a free name is taken by another writer", [](const std::string& f) { putFile(f + "/t.mv", "someone else's"); }},
    {"an old file is another one", [](const std::string& f) {
         putFile(f + "/new", "a new comment");
         fs::rename(f + "/new", f + "/t.qlcomment");
     }},
    {"a folder stands at a new name", [](const std::string& f) { fs::create_directory(f + "/t.mv"); }},
};

TEST(FolderTransaction, CommitRefusesNamesItDoesNotOwnAndChangesNothing)
{
    qltest::TempFolder dir;
    const std::string folder = dir.file("f");
    for (const RefusalRow& row : kRefusals) {
        SCOPED_TRACE(row.name);
        makeOld(folder);
        FolderTransaction tx;
        ASSERT_EQ(tx.begin(folder), S_OK);
        for (const char* old : {"t.avi", "t.kvd", "t.qlcomment"})
            tx.addOldFile(folder + "/" + old);
        for (const char* name : {"t.avi", "t.kvd", "t.mv"})
            ASSERT_EQ(tx.stageBytes(name, kNew.at(name)), S_OK);
        row.change(folder);
        FolderSnapshot expected = folderSnapshot(folder);
        std::erase_if(expected, [](const auto& entry) { return entry.first.starts_with(".qlsave-"); });
        EXPECT_EQ(tx.commit(), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(folderSnapshot(folder), expected);
    }
}

TEST(FolderTransaction, RollbackAndAnUncommittedEndLeaveTheFolderAsItWas)
{
    qltest::TempFolder dir;
    const std::string folder = dir.file("f");
    makeOld(folder);
    {
        FolderTransaction tx;
        ASSERT_EQ(tx.begin(folder), S_OK);
        tx.addOldFile(folder + "/t.avi");
        ASSERT_EQ(tx.stageBytes("t.avi", "new"), S_OK);
    }
    EXPECT_EQ(folderSnapshot(folder), kOld);
    FolderTransaction tx;
    EXPECT_EQ(tx.begin(dir.file("missing")), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    ASSERT_EQ(tx.begin(folder), S_OK);
    ASSERT_EQ(tx.stageBytes("x", "new"), S_OK);
    tx.rollback();
    EXPECT_EQ(folderSnapshot(folder), kOld);
}

TEST(FolderTransaction, SingleFileRewritesKeepModeAndFollowLinks)
{
    qltest::TempFolder dir;
    putFile(dir.file("settings.ini"), "old");
    ASSERT_EQ(::chmod(dir.file("settings.ini").c_str(), 0600), 0);
    fs::create_symlink("settings.ini", dir.file("link.ini"));
    ASSERT_EQ(ql::writeFileTransacted(dir.file("link.ini"), "new"), S_OK);
    EXPECT_TRUE(fs::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(qltest::fileBytes(dir.file("settings.ini")), "new");
    EXPECT_EQ(fs::status(dir.file("settings.ini")).permissions(), fs::perms(0600));
    ASSERT_EQ(ql::writeFileTransacted(dir.file("fresh.ini"), "made"), S_OK);
    EXPECT_EQ(qltest::fileBytes(dir.file("fresh.ini")), "made");
    ASSERT_EQ(::chmod(dir.file("settings.ini").c_str(), 0400), 0);
    EXPECT_EQ(ql::writeFileTransacted(dir.file("settings.ini"), "refused"), E_ACCESSDENIED);
    EXPECT_EQ(transactionLeftovers(dir.path()), "");
}

TEST(FolderTransaction, FinalNamesAreCheckedAgainstTheFileSystemsLimit)
{
    qltest::TempFolder dir;
    EXPECT_EQ(ql::checkFinalPath(dir.file(std::string(251, 'n') + ".avi")), S_OK);
    EXPECT_EQ(ql::checkFinalPath(dir.file(std::string(252, 'n') + ".avi")), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    std::string japanese;
    for (int i = 0; i < 85; ++i)
        japanese += "あ";
    EXPECT_EQ(ql::checkFinalPath(dir.file(japanese)), S_OK) << "255 bytes";
    EXPECT_EQ(ql::checkFinalPath(dir.file(japanese + "a")), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));

    // A name of 250 bytes goes through a transaction: staged names never grow.
    const std::string name = std::string(246, 'n') + ".avi";
    FolderTransaction tx;
    ASSERT_EQ(tx.begin(dir.path()), S_OK);
    ASSERT_EQ(tx.stageBytes(name, "long"), S_OK);
    ASSERT_EQ(tx.commit(), S_OK);
    EXPECT_EQ(qltest::fileBytes(dir.file(name)), "long");
}

// A kill at every write point of a save that replaces a set, then the next transaction in the
// folder: the set is whole, old or new, and nothing of ours is left.
TEST(FolderTransaction, AKillAtEveryWritePointLeavesTheOldSetOrTheNewOne)
{
    qltest::TempFolder dir;
    const std::string folder = dir.file("f");
    int oldSeen = 0, newSeen = 0;
    killtest::atEveryWritePoint([&] { makeOld(folder); }, [&] { return saveNewSet(folder); },
                                [&](bool) {
                                    FolderTransaction next;
                                    ASSERT_EQ(next.begin(folder), S_OK);
                                    next.rollback();
                                    const FolderSnapshot now = folderSnapshot(folder);
                                    EXPECT_TRUE(now == kOld || now == kNew) << ::testing::PrintToString(now);
                                    (now == kOld ? oldSeen : newSeen)++;
                                });
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 1) << "kills during the commit are rolled forward";
}

// Names, not files: an old name that is another link of a replaced file is removed with the old
// set, a link that is no old name stays, and an old file named through a link to the folder is
// the entry that its new file replaces. Killed anywhere, the next transaction finishes as much.
TEST(FolderTransaction, AnOldNameGoesEvenWhenItSharesTheFileOfAReplacedOne)
{
    qltest::TempFolder dir;
    const std::string folder = dir.file("f");
    const FolderSnapshot before = {{"t.avi", "old avi"},  {"t.kvd", "old kvd"}, {"t.qlcomment", "old avi"},
                                   {"u.avi", "old avi"},  {"report.txt", "the user's"}};
    FolderSnapshot after = kNew;
    after["u.avi"] = "old avi";
    const auto makeLinked = [&] {
        makeOld(folder);
        fs::remove(folder + "/t.qlcomment");
        fs::create_hard_link(folder + "/t.avi", folder + "/t.qlcomment");
        fs::create_hard_link(folder + "/t.avi", folder + "/u.avi");
        fs::remove(dir.file("link"));
        fs::create_directory_symlink(folder, dir.file("link"));
    };
    const auto save = [&] {
        FolderTransaction tx;
        if (FAILED(tx.begin(folder)))
            return false;
        for (const char* old : {"t.avi", "t.qlcomment"})
            tx.addOldFile(folder + "/" + old);
        tx.addOldFile(dir.file("link/t.kvd"));
        for (const char* name : {"t.avi", "t.kvd", "t.mv"}) {
            if (FAILED(tx.stageBytes(name, kNew.at(name))))
                return false;
        }
        return SUCCEEDED(tx.commit());
    };
    makeLinked();
    ASSERT_TRUE(save());
    EXPECT_EQ(folderSnapshot(folder), after);

    int oldSeen = 0, newSeen = 0;
    killtest::atEveryWritePoint(makeLinked, save, [&](bool) {
        FolderTransaction next;
        ASSERT_EQ(next.begin(folder), S_OK);
        next.rollback();
        const FolderSnapshot now = folderSnapshot(folder);
        EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now);
        (now == before ? oldSeen : newSeen)++;
    });
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 1);
}

// A set renamed into another folder: staged as links there, old names removed at the commit.
TEST(FolderTransaction, AKillDuringARenameIntoAnotherFolderLeavesOneWholeSet)
{
    qltest::TempFolder dir;
    const std::string from = dir.file("from"), to = dir.file("to");
    auto prepare = [&] {
        makeOld(from);
        fs::remove_all(to);
        fs::create_directory(to);
    };
    auto rename = [&] {
        FolderTransaction tx;
        if (FAILED(tx.begin(to)))
            return false;
        for (const char* name : {"t.avi", "t.kvd", "t.qlcomment"}) {
            tx.addOldFile(from + "/" + name);
            if (FAILED(tx.stageExisting(from + "/" + name, std::string("u") + (name + 1))))
                return false;
        }
        return SUCCEEDED(tx.commit());
    };
    const FolderSnapshot renamed = {{"u.avi", "old avi"}, {"u.kvd", "old kvd"}, {"u.qlcomment", "old comment"}};
    killtest::atEveryWritePoint(prepare, rename, [&](bool) {
        FolderTransaction::recover(to);
        const FolderSnapshot source = folderSnapshot(from), target = folderSnapshot(to);
        const bool before = source == kOld && target.empty();
        const bool after = source == FolderSnapshot{{"report.txt", "the user's"}} && target == renamed;
        EXPECT_TRUE(before || after) << ::testing::PrintToString(source) << ::testing::PrintToString(target);
    });
}

// Sets renamed within their folder move by one rename a file at the commit. Small and listed sets,
// names that need escaping in the journal, moves onto names that other moves leave (a swap, a
// chain: staged as links instead), and a move onto another hard link of its file that is an old
// file (rename(2) of a file onto a link of itself does nothing: the old name must go) all end as
// the old set or the renamed one at every kill.
TEST(FolderTransaction, AKillDuringARenameInItsFolderLeavesOneWholeSet)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> moves; // from, to
        std::vector<std::pair<std::string, std::string>> links = {}; // an old file, a hard link of
    };
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 70; ++i)
        many.emplace_back("a" + std::to_string(i) + ".bmp", "b" + std::to_string(i) + ".bmp");
    const Case cases[] = {
        {"a few, odd names", {{"t.avi", "u.avi"}, {"t 100%.kvd", "u 100%.kvd"}, {"t.qlcomment", "u\nx.qlcomment"}}},
        {"more than one listing's worth", many},
        {"a swap and a chain", {{"t.avi", "t.kvd"}, {"t.kvd", "t.avi"}, {"t 100%.kvd", "t.qlcomment"}, {"t.qlcomment", "z"}}},
        {"onto another link of its file", {{"t.avi", "u.avi"}}, {{"u.avi", "t.avi"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qltest::TempFolder dir;
        const std::string folder = dir.file("f");
        FolderSnapshot before = {{"report.txt", "the user's"}}, after = before;
        for (const auto& [from, to] : c.moves)
            before[from] = "bytes of " + from;
        for (const auto& [old, of] : c.links)
            before[old] = before.at(of);
        for (const auto& [from, to] : c.moves)
            after[to] = before.at(from);
        auto prepare = [&] {
            fs::remove_all(folder);
            fs::create_directory(folder);
            for (const auto& [name, bytes] : before)
                putFile(folder + "/" + name, bytes);
            for (const auto& [old, of] : c.links) {
                fs::remove(folder + "/" + old);
                fs::create_hard_link(folder + "/" + of, folder + "/" + old);
            }
        };
        auto rename = [&] {
            FolderTransaction tx;
            if (FAILED(tx.begin(folder)))
                return false;
            for (const auto& [old, of] : c.links)
                tx.addOldFile(folder + "/" + old);
            for (const auto& [from, to] : c.moves) {
                if (tx.stageMove(folder + "/" + from, to) != S_OK)
                    return false;
            }
            return SUCCEEDED(tx.commit());
        };
        prepare();
        ASSERT_TRUE(rename());
        ASSERT_EQ(folderSnapshot(folder), after);
        int seen[2] = {};
        killtest::atEveryWritePoint(prepare, rename, [&](bool) {
            FolderTransaction::recover(folder);
            const FolderSnapshot now = folderSnapshot(folder);
            EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now);
            seen[now == after]++;
        });
        EXPECT_GT(seen[0], 0);
        EXPECT_GT(seen[1], 1) << "kills during the commit are rolled forward";
    }
}

// What changed between staging a move and the commit refuses the commit and changes nothing: the
// moved file replaced by another, or its new name taken meanwhile (looked at singly and in one
// listing of a large set).
TEST(FolderTransaction, AMoveWhoseFileOrNameChangedBeforeTheCommitIsRefused)
{
    struct Case {
        const char* what;
        int files;
        bool replaceSource;
    };
    for (const Case& c : {Case{"source replaced", 3, true}, Case{"name taken", 3, false},
                          Case{"source replaced, listed", 80, true}, Case{"name taken, listed", 80, false}}) {
        SCOPED_TRACE(c.what);
        qltest::TempFolder dir;
        const std::string folder = dir.file("f");
        fs::create_directory(folder);
        for (int i = 0; i < c.files; ++i)
            putFile(folder + "/a" + std::to_string(i), "old " + std::to_string(i));
        FolderTransaction tx;
        ASSERT_EQ(tx.begin(folder), S_OK);
        for (int i = 0; i < c.files; ++i)
            ASSERT_EQ(tx.stageMove(folder + "/a" + std::to_string(i), "b" + std::to_string(i)), S_OK);
        const std::string last = std::to_string(c.files - 1);
        if (c.replaceSource) {
            putFile(folder + "/a.new", "another");
            fs::rename(folder + "/a.new", folder + "/a" + last);
        } else {
            putFile(folder + "/b" + last, "a user's");
        }
        FolderSnapshot expected = folderSnapshot(folder);
        std::erase_if(expected, [](const auto& entry) { return entry.first.starts_with(".qlsave-"); });
        EXPECT_EQ(tx.commit(), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(folderSnapshot(folder), expected);
        EXPECT_TRUE(transactionLeftovers(folder).empty());
    }
}

// Another process's transaction that runs is never touched: not by a recovery, whatever the locks
// do, and its commit still lands afterwards.
TEST(FolderTransaction, RecoveryLeavesARunningTransactionAloneWhateverTheLocks)
{
    for (ql::LockFault fault : {ql::LockFault::none, ql::LockFault::bindsNothing, ql::LockFault::unavailable}) {
        SCOPED_TRACE(static_cast<int>(fault));
        const ScopedLockFault injected(fault);
        qltest::TempFolder dir;
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FolderTransaction tx;
            bool ok = SUCCEEDED(tx.begin(dir.path())) && SUCCEEDED(tx.stageBytes("child.avi", "child"));
            char byte = 1;
            ok = ::write(ready[1], &byte, 1) == 1 && ok;
            ok = ::read(go[0], &byte, 1) == 1 && ok;
            ::_exit(ok && SUCCEEDED(tx.commit()) ? 0 : 1);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        FolderTransaction mine;
        ASSERT_EQ(mine.begin(dir.path()), S_OK);
        EXPECT_TRUE(mine.leftAlone().empty()) << "a running process is not reported either";
        ASSERT_EQ(mine.stageBytes("parent.avi", "parent"), S_OK);
        ASSERT_EQ(mine.commit(), S_OK);
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(folderSnapshot(dir.path()), (FolderSnapshot{{"child.avi", "child"}, {"parent.avi", "parent"}}));
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            ::close(fd);
    }
}

// A journal written by a process on another host: a lock proves nothing of another machine (on a
// share, locks bind one client's processes only), so it is left alone whatever the locks do.
TEST(FolderTransaction, AnotherHostsTransactionIsLeftAlone)
{
    for (ql::LockFault fault : {ql::LockFault::none, ql::LockFault::bindsNothing, ql::LockFault::unavailable}) {
        SCOPED_TRACE(static_cast<int>(fault));
        const ScopedLockFault injected(fault);
        qltest::TempFolder dir;
        putFile(dir.file("t.avi"), "old");
        const std::string staging = dir.file(".qlsave-abcdef");
        fs::create_directory(staging);
        putFile(staging + "/t.avi", "new");
        putFile(staging + "/.qlsave-journal",
            "qlsave-journal 1\nstate committing\nhost elsewhere\nboot b\npid 1\nstart 1\nmove replace t.avi\nend\n");
        FolderTransaction tx;
        ASSERT_EQ(tx.begin(dir.path()), S_OK);
        tx.rollback();
        ASSERT_EQ(tx.leftAlone().size(), 1u);
        EXPECT_EQ(tx.leftAlone()[0].stagingFolder, staging);
        EXPECT_NE(tx.leftAlone()[0].reason.find("elsewhere"), std::string::npos) << tx.leftAlone()[0].reason;
        EXPECT_EQ(qltest::fileBytes(dir.file("t.avi")), "old");
        EXPECT_EQ(qltest::fileBytes(staging + "/t.avi"), "new");
    }
}

std::string hostName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// A committing journal of this host before a reboot (another boot id): its owner is gone.
std::string journalBefore(const std::string& version, const std::string& entries)
{
    return "qlsave-journal " + version + "\nstate committing\nhost " + hostName() + "\nboot before-the-power-cut\npid 1\nstart 1\n" +
           entries + "end\n";
}

// "<device> <inode> <size> <mtime>" of a file, its device given as another number as after a
// reboot that numbered the disk otherwise; version 1 journals recorded device and inode only.
std::string recorded(const std::string& path, bool full)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    std::string out = std::to_string(st.st_dev + 7) + " " + std::to_string(st.st_ino) + " ";
    if (full)
        out += std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) + " ";
    return out;
}

// A set renamed within its folder (one rename a file) cut by a power cut after 2 of 5 renames;
// the disk came back under another device number. A journal that recorded size and time is
// finished; one that recorded (device, inode) alone cannot be checked, and is kept and reported
// with every file left where it was.
TEST(FolderTransaction, AHalfRenamedSetOnADiskNumberedOtherwiseIsFinishedOrKept)
{
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "size and time recorded" : "device and inode only");
        qltest::TempFolder dir;
        std::string entries;
        for (int i = 0; i < 5; ++i) {
            const std::string from = "run" + std::to_string(i) + ".bmp";
            putFile(dir.file(from), "picture " + std::to_string(i));
            entries += "rename new " + recorded(dir.file(from), full) + from + "/moved" + std::to_string(i) + ".bmp\n";
        }
        for (int i = 0; i < 2; ++i)
            fs::rename(dir.file("run" + std::to_string(i) + ".bmp"), dir.file("moved" + std::to_string(i) + ".bmp"));
        const std::string staging = dir.file(".qlsave-cutcut");
        fs::create_directory(staging);
        putFile(staging + "/.qlsave-journal", journalBefore(full ? "2" : "1", entries));
        const FolderSnapshot before = folderSnapshot(dir.path());

        const std::vector<ql::LeftTransaction> left = FolderTransaction::recover(dir.path());
        if (full) {
            EXPECT_TRUE(left.empty());
            FolderSnapshot expected;
            for (int i = 0; i < 5; ++i)
                expected["moved" + std::to_string(i) + ".bmp"] = "picture " + std::to_string(i);
            EXPECT_EQ(folderSnapshot(dir.path()), expected);
        } else {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].stagingFolder, staging);
            EXPECT_NE(left[0].reason.find("could not be finished"), std::string::npos) << left[0].reason;
            EXPECT_EQ(folderSnapshot(dir.path()), before) << "nothing touched, the journal kept";
        }
    }
}

// A power cut after the journal said committing can leave a staged copy renamed without its data
// (or lose it): recovery never moves a staged file that is not whole over a user's file. The
// journal is kept and reported; every file stays as it was.
TEST(FolderTransaction, AStagedFileShortOrMissingIsNeverMovedIn)
{
    struct Case {
        const char* name;
        const char* staged; // nullptr: missing
    };
    for (const Case& c : {Case{"short", ""}, Case{"short", "new pic"}, Case{"missing", nullptr}}) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        putFile(dir.file("t.avi"), "old movie");
        putFile(dir.file("t.kvd"), "old tracking");
        const std::string staging = dir.file(".qlsave-cutcut");
        fs::create_directory(staging);
        putFile(staging + "/t.kvd", "new tracking");
        if (c.staged)
            putFile(staging + "/t.avi", c.staged);
        struct stat kvd {};
        ASSERT_EQ(::stat((staging + "/t.kvd").c_str(), &kvd), 0);
        // t.avi was written with 9 bytes; its inode is one the folder does not hold.
        const std::string entries = "move replace " + std::to_string(kvd.st_ino) + " 12 t.kvd\nmove replace 1 9 t.avi\n";
        putFile(staging + "/.qlsave-journal", journalBefore("2", entries));
        const FolderSnapshot before = folderSnapshot(dir.path());

        const std::vector<ql::LeftTransaction> left = FolderTransaction::recover(dir.path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_NE(left[0].reason.find("t.avi"), std::string::npos) << left[0].reason;
        EXPECT_EQ(folderSnapshot(dir.path()), before);
    }
}

// Two processes save a set under one new name at once, under every lock behaviour: exactly one
// succeeds, the set is wholly its, and nothing of ours is left.
TEST(FolderTransaction, TwoSavesToOneNameOneWinsWholly)
{
    for (ql::LockFault fault : {ql::LockFault::none, ql::LockFault::bindsNothing, ql::LockFault::unavailable}) {
        SCOPED_TRACE(static_cast<int>(fault));
        const ScopedLockFault injected(fault);
        for (int round = 0; round < 10; ++round) {
            qltest::TempFolder dir;
            int go[2];
            ASSERT_EQ(::pipe(go), 0);
            pid_t children[2];
            for (int i = 0; i < 2; ++i) {
                children[i] = ::fork();
                ASSERT_GE(children[i], 0);
                if (children[i] == 0) {
                    ::close(go[1]);
                    const std::string who = std::to_string(i);
                    FolderTransaction tx;
                    if (FAILED(tx.begin(dir.path())) || FAILED(tx.stageBytes("x.avi", who)) ||
                        FAILED(tx.stageBytes("x.kvd", who)))
                        ::_exit(2);
                    char byte;
                    [[maybe_unused]] const ssize_t got = ::read(go[0], &byte, 1);
                    ::_exit(SUCCEEDED(tx.commit()) ? 0 : 1);
                }
            }
            ::close(go[0]);
            ::close(go[1]); // both start at once
            int successes = 0;
            for (pid_t child : children) {
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2);
                successes += WEXITSTATUS(status) == 0;
            }
            EXPECT_EQ(successes, 1);
            const FolderSnapshot now = folderSnapshot(dir.path());
            ASSERT_EQ(now.size(), 2u) << ::testing::PrintToString(now);
            EXPECT_EQ(now.at("x.avi"), now.at("x.kvd"));
        }
    }
}

// A staging folder without a journal never began a commit: a transaction starting makes its
// folder and writes its journal holding a lock on it. Where that lock is free and binds, or where
// locks bind nobody and the folder has had no journal for long, the next transaction removes it,
// whatever it holds; a fresh one where locks bind nobody may be a transaction starting, and stays.
TEST(FolderTransaction, AStagingFolderWithoutItsJournalGoesOnceNoTransactionCanBeStartingIt)
{
    struct Case {
        const char* what;
        ql::LockFault fault;
        int minutesOld;
        bool removed;
    };
    for (const Case& c : {Case{"locks bind", ql::LockFault::none, 0, true}, Case{"locks bind nobody, old", ql::LockFault::bindsNothing, 10, true},
                          Case{"locks bind nobody, fresh", ql::LockFault::bindsNothing, 0, false}}) {
        SCOPED_TRACE(c.what);
        const ScopedLockFault injected(c.fault);
        qltest::TempFolder dir;
        putFile(dir.file("t.avi"), "movie");
        const std::string left = dir.file(".qlsave-abcdef");
        fs::create_directory(left);
        putFile(left + "/t.avi", "movie"); // a copy the rollback could not remove
        struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60 * c.minutesOld, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), times, 0), 0);
        FolderTransaction tx;
        ASSERT_EQ(tx.begin(dir.path()), S_OK);
        tx.rollback();
        EXPECT_EQ(fs::exists(left), !c.removed);
        EXPECT_EQ(tx.leftAlone().size(), c.removed ? 0u : 1u);
        EXPECT_EQ(qltest::fileBytes(dir.file("t.avi")), "movie");
    }
}

// Writable but not listable (0333), as a user whom permissions stop: saves work and leave nothing.
TEST(FolderTransaction, WorksInAFolderThatCannotBeListed)
{
    qltest::TempFolder dir(qltest::TempFolder::Reach::everyone);
    const std::string folder = dir.file("f");
    makeOld(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    for (const auto& [name, bytes] : kOld)
        ASSERT_EQ(::chown((folder + "/" + name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0333), 0);
    EXPECT_EQ(qltest::runUnprivileged([&] { return saveNewSet(folder) ? 0 : 1; }), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(folderSnapshot(folder), kNew);
}

// A full disk (file size limit) fails the save beside a user's write; nothing is lost or left.
TEST(FolderTransaction, AFailingSaveTouchesNothingButItsOwn)
{
    qltest::TempFolder dir;
    const std::string folder = dir.file("f");
    makeOld(folder);
    const int result = qltest::runWithFileSizeLimit(4, [&] {
        putFile(folder + "/late.txt", "ok"); // a user's write while the save runs, under the limit
        return saveNewSet(folder) ? 1 : 0;
    });
    EXPECT_EQ(result, 0);
    FolderSnapshot expected = kOld;
    expected["late.txt"] = "ok";
    EXPECT_EQ(folderSnapshot(folder), expected);
}

} // namespace
