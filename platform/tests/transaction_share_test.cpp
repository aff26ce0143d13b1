// The folder transaction on mounts that behave as network shares do (the tests' own FUSE file
// system): every owner mapped to one, files that cannot be renamed or removed while open, inode
// numbers that change when the share is mounted again or the client looks a file up anew, a
// second machine's save in the folder, and a camera card reached through two spellings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/kernel/transaction.h"
#include "testsupport/fat_image.h"
#include "testsupport/file_bytes.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/fuse_mount.h"
#include "testsupport/kill_points.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::FolderTransaction;
using qltest::folderSnapshot;
using qltest::FolderSnapshot;
using qltest::transactionLeftovers;
namespace fs = std::filesystem;

using qltest::putFile;

// A share mapping every file to one user that is not this process's.
qltest::ShareBehaviour ownersMapped()
{
    qltest::ShareBehaviour share;
    share.uid = ::geteuid() == 1500 ? 1501 : 1500;
    return share;
}

// A share that refuses to rename or remove an open file and has no hard links, as a user-space
// SMB client.
qltest::ShareBehaviour openFilesKept()
{
    qltest::ShareBehaviour share;
    share.busyOpen = true;
    share.noLinks = true;
    return share;
}

// A set of pictures and its information file, renamed run -> shot within its folder.
FolderSnapshot setNamed(const std::string& base, int pictures = 30)
{
    FolderSnapshot set = {{"report.txt", "the user's"}};
    for (int i = 0; i < pictures; ++i)
        set[base + std::to_string(100 + i) + ".bmp"] = "picture " + std::to_string(i);
    set[base + ".mv"] = "information";
    return set;
}

void makeFolder(const std::string& folder, const FolderSnapshot& files)
{
    fs::remove_all(folder);
    fs::create_directory(folder);
    for (const auto& [name, bytes] : files)
        putFile(folder + "/" + name, bytes);
}

bool renameSet(const std::string& folder, const FolderSnapshot& from)
{
    FolderTransaction tx;
    if (FAILED(tx.begin(folder)))
        return false;
    for (const auto& [name, bytes] : from) {
        if (name.starts_with("run") && tx.stageMove(folder + "/" + name, "shot" + name.substr(3)) != S_OK)
            return false;
    }
    return SUCCEEDED(tx.commit());
}

// The next save in the folder: a comment beside the set, which recovers what was left first.
bool nextSave(const std::string& folder)
{
    return SUCCEEDED(ql::writeFileTransacted(folder + "/next.qlcomment", "next save"));
}

// A set rename killed at every write point on a mount where every file reads as another user's
// (the transaction's own staging folder included): the next save finishes or undoes it, and
// nothing of ours stays.
TEST(TransactionOnShares, AKilledSetRenameIsFinishedWhereEveryFileHasAnotherOwner)
{
    qltest::FuseMount share(ownersMapped());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string folder = share.file("f");
    const FolderSnapshot before = setNamed("run", 10);
    const FolderSnapshot after = setNamed("shot", 10);
    int seen[2] = {};
    killtest::atEveryWritePoint([&] { makeFolder(folder, before); }, [&] { return renameSet(folder, before); },
                                [&](bool) {
                                    ASSERT_TRUE(nextSave(folder));
                                    FolderSnapshot now = folderSnapshot(folder);
                                    EXPECT_EQ(now.erase("next.qlcomment"), 1u);
                                    EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now);
                                    seen[now == after]++;
                                });
    EXPECT_GT(seen[1], 1) << "kills during the commit are rolled forward";
}

// This user's link on such a mount reads as the mapped owner's: it is followed, not replaced.
TEST(TransactionOnShares, AnOwnLinkIsFollowedWhereEveryFileHasAnotherOwner)
{
    qltest::FuseMount share(ownersMapped());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    putFile(share.file("real.qlcomment"), "old");
    ASSERT_EQ(::symlink("real.qlcomment", share.file("run.qlcomment").c_str()), 0);
    ASSERT_EQ(ql::writeFileTransacted(share.file("run.qlcomment"), "new"), S_OK);
    EXPECT_TRUE(fs::is_symlink(share.file("run.qlcomment")));
    EXPECT_EQ(qltest::fileBytes(share.file("real.qlcomment")), "new");
}

// A share that refuses to rename or remove a file open elsewhere (a user-space SMB client): a
// rename or delete of a set with one file open answers failure with every file as it was, and
// works once the file is closed; saves there leave nothing of ours.
TEST(TransactionOnShares, AFileOpenElsewhereFailsTheChangeWithNothingChanged)
{
    qltest::FuseMount share(openFilesKept());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string folder = share.file("f");
    const FolderSnapshot set = {{"rec.avi", "movie"}, {"rec.kvd", "tracking"}, {"rec.qlcomment", "comment"},
                                {"report.txt", "the user's"}};
    auto renameRec = [&] {
        FolderTransaction tx;
        if (FAILED(tx.begin(folder)))
            return E_FAIL;
        for (const char* ext : {".avi", ".kvd", ".qlcomment"}) {
            if (HRESULT hr = tx.stageMove(folder + "/rec" + ext, std::string("rec2") + ext); FAILED(hr))
                return hr;
        }
        return tx.commit();
    };
    auto deleteRec = [&] {
        FolderTransaction tx;
        if (FAILED(tx.begin(folder)))
            return E_FAIL;
        for (const char* ext : {".avi", ".kvd", ".qlcomment"})
            tx.addOldFile(folder + "/rec" + ext);
        return tx.commit();
    };
    for (const std::function<HRESULT()>& change : {std::function<HRESULT()>(renameRec), std::function<HRESULT()>(deleteRec)}) {
        makeFolder(folder, set);
        {
            const int open = ::open((folder + "/rec.kvd").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(open, 0);
            EXPECT_TRUE(FAILED(change()));
            EXPECT_EQ(folderSnapshot(folder), set) << "every file as it was, nothing of ours left";
            // Saves beside the open file work and leave nothing.
            ASSERT_EQ(ql::writeFileTransacted(folder + "/rec.qlcomment", "new comment"), S_OK);
            EXPECT_EQ(transactionLeftovers(folder), "");
            ::close(open);
        }
        EXPECT_EQ(change(), S_OK);
        EXPECT_EQ(transactionLeftovers(folder), "");
        EXPECT_FALSE(fs::exists(folder + "/rec.kvd"));
    }
}

// Where the share's client lets go of a closed file only after close() has returned, so that the
// share refuses its removal a while longer: each save, a new file, a replaced one or a set rename,
// leaves nothing of ours when it returns, the commit lock included.
// A mount that lets go of a closed file late: a share that refuses to remove it until then, and a
// daemon that keeps a file removed while open under a hidden name until then.
class LateRelease : public ::testing::TestWithParam<qltest::ShareBehaviour> {};

qltest::ShareBehaviour hiddenUntilLetGo()
{
    qltest::ShareBehaviour share;
    share.hiddenNames = true;
    return share;
}

INSTANTIATE_TEST_SUITE_P(TransactionOnShares, LateRelease, ::testing::Values(openFilesKept(), hiddenUntilLetGo()),
                         [](const auto& info) { return info.param.busyOpen ? "Refused" : "Hidden"; });

TEST_P(LateRelease, NothingOfOursStaysWhereTheShareLetsGoOfClosedFilesLate)
{
    qltest::ShareBehaviour behaviour = GetParam();
    behaviour.lateReleaseMs = 100;
    qltest::FuseMount share(behaviour);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string folder = share.file("f");
    const FolderSnapshot set = setNamed("run", 3);
    makeFolder(folder, set);
    const std::function<bool()> saves[] = {
        [&] { return SUCCEEDED(ql::writeFileTransacted(folder + "/rec.kvd", "tracking")); },
        [&] { return SUCCEEDED(ql::writeFileTransacted(folder + "/rec.kvd", "tracking again")); },
        [&] { return renameSet(folder, set); },
    };
    int step = 0;
    for (const std::function<bool()>& save : saves) {
        ASSERT_TRUE(save()) << "save " << step;
        EXPECT_EQ(transactionLeftovers(folder), "") << "save " << step;
        ++step;
    }
    FolderSnapshot expected = setNamed("shot", 3);
    expected["rec.kvd"] = "tracking again";
    EXPECT_EQ(folderSnapshot(folder), expected);
}

// Where a commit replaces files without a swap: shares that refuse to rename or remove a file held
// open (with hard links and without), a share whose client reports failed writes late, and the
// camera card (FAT through fusefat: ignores case, no links).
struct Medium {
    const char* name;
    bool card = false;
    qltest::ShareBehaviour share;
};

void PrintTo(const Medium& medium, std::ostream* out)
{
    *out << medium.name;
}

qltest::ShareBehaviour busyWithLinks()
{
    qltest::ShareBehaviour share;
    share.busyOpen = true;
    return share;
}

qltest::ShareBehaviour lateErrorsOn(const char* name)
{
    qltest::ShareBehaviour share;
    share.lateWriteErrors = {name};
    return share;
}

class OnMedium : public ::testing::TestWithParam<Medium> {
protected:
    void SetUp() override
    {
        if (GetParam().card) {
            m_card.emplace();
            QLTEST_REQUIRE_FAT_IMAGE(*m_card);
            m_folder = m_card->file("DCIM");
        } else {
            m_share.emplace(GetParam().share);
            QLTEST_REQUIRE_FUSE_MOUNT(*m_share);
            m_folder = m_share->file("f");
        }
    }
    const std::string& folder() const { return m_folder; }
    // Another folder beside it.
    std::string otherFolder() const { return m_share ? m_share->file("g") : m_card->file("OTHER"); }
    // The folder as a test lays it out: behind the share, so that its faults meet only the
    // transaction.
    std::string setUpFolder() const { return m_share ? m_share->backingFile("f") : m_folder; }

private:
    std::optional<qltest::FatImage> m_card;
    std::optional<qltest::FuseMount> m_share;
    std::string m_folder;
};

const Medium kBusyShare{"BusyShare", false, busyWithLinks()};
const Medium kBusyShareNoLinks{"BusyShareNoLinks", false, openFilesKept()};
const Medium kCard{"Card", true, {}};

std::string mediumName(const ::testing::TestParamInfo<Medium>& info)
{
    return info.param.name;
}

// A transaction that replaces a set: three staged files over old ones, a file of the folder
// renamed over an old one, and an old file removed.
const FolderSnapshot kOldSet = {{"a.mv", "old mv"},       {"a1.bmp", "old 1"},       {"a2.bmp", "old 2"},
                                {"a.kvd", "old kvd"},     {"b.kvd", "renamed kvd"},  {"a.qlcomment", "old comment"},
                                {"report.txt", "the user's"}};
const FolderSnapshot kNewSet = {{"a.mv", "new mv"}, {"a1.bmp", "new 1"}, {"a2.bmp", "new 2"},
                                {"a.kvd", "renamed kvd"}, {"report.txt", "the user's"}};

HRESULT replaceSet(const std::string& folder)
{
    FolderTransaction tx;
    HRESULT hr = tx.begin(folder);
    for (const char* old : {"a.mv", "a1.bmp", "a2.bmp", "a.kvd", "a.qlcomment"}) {
        if (SUCCEEDED(hr))
            hr = tx.addOldFile(folder + "/" + old);
    }
    for (const char* name : {"a.mv", "a1.bmp", "a2.bmp"}) {
        if (SUCCEEDED(hr))
            hr = tx.stageBytes(name, kNewSet.at(name));
    }
    if (SUCCEEDED(hr))
        hr = tx.stageMove(folder + "/b.kvd", "a.kvd");
    return FAILED(hr) ? hr : tx.commit();
}

// Crossed moves spelt in another case than the final names they meet (on the card, one entry).
struct Crossed {
    const char* what;
    FolderSnapshot before, after;
    std::function<HRESULT(FolderTransaction&, const std::string&)> stage;
};

const Crossed kCrossed[] = {
    {"a move onto an old file while a new file takes its source",
     {{"X.AVI", "x"}, {"Y.AVI", "oldy"}},
     {{"X.AVI", "newx"}, {"Y.AVI", "x"}},
     [](FolderTransaction& tx, const std::string& folder) {
         HRESULT hr = tx.addOldFile(folder + "/Y.AVI");
         if (SUCCEEDED(hr))
             hr = tx.stageMove(folder + "/x.avi", "Y.AVI");
         return FAILED(hr) ? hr : tx.stageBytes("X.AVI", "newx");
     }},
    {"two moves that swap names",
     {{"X.AVI", "x"}, {"Y.AVI", "y"}},
     {{"X.AVI", "y"}, {"Y.AVI", "x"}},
     [](FolderTransaction& tx, const std::string& folder) {
         HRESULT hr = tx.stageMove(folder + "/x.avi", "Y.AVI");
         return FAILED(hr) ? hr : tx.stageMove(folder + "/y.avi", "X.AVI");
     }},
};

HRESULT commitCrossed(const Crossed& row, const std::string& folder)
{
    FolderTransaction tx;
    HRESULT hr = tx.begin(folder);
    if (SUCCEEDED(hr))
        hr = row.stage(tx, folder);
    return FAILED(hr) ? hr : tx.commit();
}

// The commit refused at each of its steps in turn (the file that step renames or removes held
// open), or by a write the share fails late: the old set stays whole and nothing of ours is left;
// with nothing held, the new set goes in.
class ARefusedReplace : public OnMedium {};

INSTANTIATE_TEST_SUITE_P(TransactionOnShares, ARefusedReplace,
                         ::testing::Values(kBusyShare, kBusyShareNoLinks, Medium{"LateErrors", false, lateErrorsOn("a2.bmp")}),
                         mediumName);

TEST_P(ARefusedReplace, LeavesTheOldSetWhole)
{
    std::vector<std::string> held;
    if (GetParam().share.busyOpen)
        held = {"a.mv", "a1.bmp", "a2.bmp", "a.kvd", "b.kvd", "a.qlcomment"};
    else
        held = {""}; // nothing held: the late write refuses
    for (const std::string& name : held) {
        SCOPED_TRACE("held open: " + name);
        makeFolder(setUpFolder(), kOldSet);
        const int open = name.empty() ? -1 : ::open((folder() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(name.empty() || open >= 0);
        EXPECT_TRUE(FAILED(replaceSet(folder())));
        EXPECT_EQ(folderSnapshot(folder()), kOldSet) << "every old file as it was, nothing of ours left";
        if (open >= 0)
            ::close(open);
    }
    if (GetParam().share.busyOpen) {
        EXPECT_EQ(replaceSet(folder()), S_OK);
        EXPECT_EQ(folderSnapshot(folder()), kNewSet);
    }
}

// Moves that cross (two files swap names, a third moved onto a name a move leaves, a new file over
// a moved file's old name) on shares that refuse to rename or remove a file held open: with each
// file held in turn the change is refused and every file is as it was; with none, it is made.
// Crossed moves are staged as links where the share has them: a link of the held file stays in a
// staging folder that says staging until the next save in the folder removes it.
TEST_P(ARefusedReplace, CrossedMovesLeaveTheFolderWhole)
{
    if (!GetParam().share.busyOpen)
        GTEST_SKIP() << "nothing to hold open";
    const FolderSnapshot before = {{"x.avi", "x"}, {"y.avi", "y"}, {"z.avi", "z"}, {"w.avi", "w"}, {"report.txt", "the user's"}};
    const FolderSnapshot after = {{"x.avi", "y"}, {"y.avi", "x"}, {"z.avi", "new z"}, {"v.avi", "z"}, {"report.txt", "the user's"}};
    auto change = [&] {
        FolderTransaction tx;
        HRESULT hr = tx.begin(folder());
        if (SUCCEEDED(hr))
            hr = tx.stageMove(folder() + "/x.avi", "y.avi");
        if (SUCCEEDED(hr))
            hr = tx.stageMove(folder() + "/y.avi", "x.avi");
        if (SUCCEEDED(hr))
            hr = tx.stageMove(folder() + "/z.avi", "v.avi");
        if (SUCCEEDED(hr))
            hr = tx.addOldFile(folder() + "/w.avi");
        if (SUCCEEDED(hr))
            hr = tx.stageBytes("z.avi", "new z");
        return FAILED(hr) ? hr : tx.commit();
    };
    for (const char* name : {"x.avi", "y.avi", "z.avi", "w.avi"}) {
        SCOPED_TRACE(std::string("held open: ") + name);
        makeFolder(setUpFolder(), before);
        const int open = ::open((folder() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(open, 0);
        const HRESULT hr = change();
        ::close(open);
        EXPECT_TRUE(FAILED(hr));
        FolderSnapshot now = folderSnapshot(folder());
        std::erase_if(now, [](const auto& entry) {
            return entry.first.starts_with(".qlsave-") && (!entry.first.ends_with("/.qlsave-journal") ||
                                                           entry.second.find("\nstate staging\n") != std::string::npos);
        });
        EXPECT_EQ(now, before) << "every file as it was, only a staging folder that never committed left";
        ASSERT_TRUE(nextSave(folder()));
        now = folderSnapshot(folder());
        EXPECT_EQ(now.erase("next.qlcomment"), 1u);
        EXPECT_EQ(now, before) << "the next save leaves nothing of ours";
    }
    makeFolder(setUpFolder(), before);
    EXPECT_EQ(change(), S_OK);
    EXPECT_EQ(folderSnapshot(folder()), after);
}

// A move into another folder whose source was rewritten in place (same size) after it was staged as
// a copy: the rewrite is never lost. With its last source held open the refused commit answers
// with the source folder as it was just before the commit; with none held the moved file carries
// the rewrite (or the commit is refused with the source kept).
TEST_P(ARefusedReplace, ASourceRewrittenAfterStagingKeepsItsLatestBytes)
{
    if (!GetParam().share.busyOpen)
        GTEST_SKIP() << "nothing to hold open";
    const FolderSnapshot source = {{"t.avi", "movie one"}, {"t.qlcomment", "comment"}};
    const FolderSnapshot rewritten = {{"t.avi", "MOVIE one"}, {"t.qlcomment", "comment"}};
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "last source held open" : "nothing held");
        makeFolder(otherFolder(), source);
        makeFolder(folder(), {});
        FolderTransaction tx;
        ASSERT_EQ(tx.begin(folder()), S_OK);
        ASSERT_EQ(tx.stageMove(otherFolder() + "/t.avi", "u.avi"), S_OK);
        ASSERT_EQ(tx.stageMove(otherFolder() + "/t.qlcomment", "u.qlcomment"), S_OK);
        {
            const int fd = ::open((otherFolder() + "/t.avi").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "MOVIE", 5, 0), 5);
            ::close(fd);
        }
        const int hold = held ? ::open((otherFolder() + "/t.qlcomment").c_str(), O_RDONLY | O_CLOEXEC) : -1;
        const HRESULT hr = tx.commit();
        if (hold >= 0)
            ::close(hold);
        if (held || FAILED(hr)) {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(folderSnapshot(otherFolder()), rewritten);
        } else {
            EXPECT_EQ(folderSnapshot(folder()), (FolderSnapshot{{"u.avi", "MOVIE one"}, {"u.qlcomment", "comment"}}));
        }
        ASSERT_TRUE(nextSave(folder()));
    }
}

// A set moved from a share that refuses to remove a file held open into a folder of another file
// system, its last source held open: the refused commit puts back each source whole, with its
// mode and times, and leaves the target folder as it was.
// A share that refuses to remove a file held open, its folder g the move's source, and a folder f
// of a local file system its target.
class MoveAcrossFileSystems : public ::testing::Test {
protected:
    static qltest::ShareBehaviour busy()
    {
        qltest::ShareBehaviour behaviour;
        behaviour.busyOpen = true;
        return behaviour;
    }
    // Stages the set's move into to under the name u.
    static HRESULT stageTheMove(FolderTransaction& tx, const std::string& from)
    {
        HRESULT hr = S_OK;
        for (const char* name : {"t.avi", "t.kvd", "t.qlcomment"}) {
            if (SUCCEEDED(hr))
                hr = tx.stageMove(from + "/" + name, std::string("u") + (name + 1));
        }
        return hr;
    }

    qltest::FuseMount share{busy()};
    qltest::TempFolder local;
    const std::string from = share.file("g");
    const std::string to = local.file("f");
    const FolderSnapshot source = {{"t.avi", std::string(300000, 'm')}, {"t.kvd", "data"}, {"t.qlcomment", "comment"}};
};

TEST_F(MoveAcrossFileSystems, ARefusedRemovalPutsEverySourceBackWhole)
{
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    makeFolder(from, source);
    makeFolder(to, {{"report.txt", "the user's"}});
    ASSERT_EQ(::chmod((from + "/t.avi").c_str(), 0640), 0);
    struct stat was {};
    ASSERT_EQ(::stat((from + "/t.avi").c_str(), &was), 0);
    FolderTransaction tx;
    ASSERT_EQ(tx.begin(to), S_OK);
    ASSERT_EQ(stageTheMove(tx, from), S_OK);
    const int hold = ::open((from + "/t.qlcomment").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    EXPECT_TRUE(FAILED(tx.commit()));
    ::close(hold);
    EXPECT_EQ(folderSnapshot(from), source);
    struct stat now {};
    ASSERT_EQ(::stat((from + "/t.avi").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    ASSERT_TRUE(nextSave(to));
    FolderSnapshot target = folderSnapshot(to);
    EXPECT_EQ(target.erase("next.qlcomment"), 1u);
    EXPECT_EQ(target, (FolderSnapshot{{"report.txt", "the user's"}}));
}

// The same move killed at every write point, then the next save in the target folder: the set
// whole in one folder, never split, never in both.
TEST_F(MoveAcrossFileSystems, AKilledRefusedMoveLeavesTheSetInOneFolder)
{
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const FolderSnapshot moved = {{"u.avi", std::string(300000, 'm')}, {"u.kvd", "data"}, {"u.qlcomment", "comment"}};
    int hold = -1;
    killtest::atEveryWritePoint(
        [&] {
            makeFolder(from, source);
            makeFolder(to, {});
            hold = ::open((from + "/t.qlcomment").c_str(), O_RDONLY | O_CLOEXEC);
        },
        [&] {
            FolderTransaction tx;
            HRESULT hr = tx.begin(to);
            if (SUCCEEDED(hr))
                hr = stageTheMove(tx, from);
            return SUCCEEDED(hr) && FAILED(tx.commit());
        },
        [&](bool) {
            ::close(hold);
            ASSERT_TRUE(nextSave(to));
            FolderSnapshot target = folderSnapshot(to);
            EXPECT_EQ(target.erase("next.qlcomment"), 1u);
            // A put-back across file systems killed mid-copy leaves its copy in a journal-less
            // folder of its own, never at the source's name: the next save there removes it.
            FolderSnapshot left = folderSnapshot(from);
            std::erase_if(left, [](const auto& entry) { return entry.first.starts_with(".qlsave-"); });
            auto sizes = [](const FolderSnapshot& files) {
                std::string text;
                for (const auto& [name, bytes] : files)
                    text += name + ":" + std::to_string(bytes.size()) + " ";
                return text;
            };
            EXPECT_TRUE((left == source && target.empty()) || (left.empty() && target == moved))
                << "source folder: " << sizes(left) << "target folder: " << sizes(target);
        });
}

// Killed at every write point, then the next save in the folder: the old set or the new one, never
// a mix, and nothing of ours left; on the card, crossed moves in other cases as well.
class AKilledReplace : public OnMedium {};

INSTANTIATE_TEST_SUITE_P(TransactionOnShares, AKilledReplace, ::testing::Values(kBusyShare, kBusyShareNoLinks, kCard),
                         mediumName);

TEST_P(AKilledReplace, LeavesTheOldSetOrTheNewOne)
{
    struct Row {
        std::string what;
        FolderSnapshot before, after;
        std::function<bool()> work;
    };
    std::vector<Row> rows = {{"a replaced set", kOldSet, kNewSet, [&] { return replaceSet(folder()) == S_OK; }}};
    if (GetParam().card) {
        for (const Crossed& row : kCrossed)
            rows.push_back({row.what, row.before, row.after, [&] { return commitCrossed(row, folder()) == S_OK; }});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int seen[2] = {};
        killtest::atEveryWritePoint([&] { makeFolder(folder(), row.before); }, row.work, [&](bool) {
            ASSERT_TRUE(nextSave(folder()));
            FolderSnapshot now = folderSnapshot(folder());
            EXPECT_EQ(now.erase("next.qlcomment"), 1u);
            EXPECT_TRUE(now == row.before || now == row.after) << ::testing::PrintToString(now);
            seen[now == row.after]++;
        });
        EXPECT_GT(seen[0], 0);
        EXPECT_GT(seen[1], 1) << "kills during the commit are rolled forward";
    }
}

// A set moved into another folder (t.idx only removed, not moved), its last source held open
// where the share then refuses to remove it (what went already is put back and the commit
// undone), killed at every write point and then the next save in the target folder: the set whole
// in one folder, never split.
TEST_P(AKilledReplace, AMoveIntoAnotherFolderLeavesTheSetInOneFolder)
{
    const FolderSnapshot source = {{"t.avi", "movie"},       {"t.kvd", "data"},           {"t.idx", "index"},
                                   {"t.qlcomment", "comment"}, {"report.txt", "the user's"}};
    const FolderSnapshot moved = {{"u.avi", "movie"}, {"u.kvd", "data"}, {"u.qlcomment", "comment"}};
    const bool held = GetParam().share.busyOpen;
    int hold = -1;
    int seen[2] = {};
    killtest::atEveryWritePoint(
        [&] {
            makeFolder(otherFolder(), source);
            makeFolder(folder(), {});
            if (held)
                hold = ::open((otherFolder() + "/t.qlcomment").c_str(), O_RDONLY | O_CLOEXEC);
        },
        [&] {
            FolderTransaction tx;
            HRESULT hr = tx.begin(folder());
            for (const char* name : {"t.avi", "t.kvd", "t.idx", "t.qlcomment"}) {
                const std::string path = otherFolder() + "/" + name;
                if (SUCCEEDED(hr))
                    hr = name == std::string_view("t.idx") ? tx.addOldFile(path) : tx.stageMove(path, std::string("u") + (name + 1));
            }
            if (SUCCEEDED(hr))
                hr = tx.commit();
            return held ? FAILED(hr) : hr == S_OK;
        },
        [&](bool finished) {
            if (hold >= 0)
                ::close(hold);
            hold = -1;
            ASSERT_TRUE(nextSave(folder()));
            FolderSnapshot target = folderSnapshot(folder());
            EXPECT_EQ(target.erase("next.qlcomment"), 1u);
            const FolderSnapshot from = folderSnapshot(otherFolder());
            const bool before = from == source && target.empty();
            const bool after = from == FolderSnapshot{{"report.txt", "the user's"}} && target == moved;
            EXPECT_TRUE(before || after) << ::testing::PrintToString(from) << ::testing::PrintToString(target);
            EXPECT_TRUE(!finished || (held ? before : after)) << "a refused move answers with both folders as they were";
            seen[after]++;
        });
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0) << "kills during the commit are rolled forward";
}

// A name the card cannot store (beyond ASCII, a character FAT forbids, or past its length while
// the movie's own name fits) refuses the rename of the set before anything moves.
class AnUnstorableName : public OnMedium {};

INSTANTIATE_TEST_SUITE_P(TransactionOnShares, AnUnstorableName, ::testing::Values(kCard), mediumName);

TEST_P(AnUnstorableName, RefusesTheRenameWithEveryFileKept)
{
    const std::string longest(251, 'n'); // with ".avi" 255 bytes: ".qlcomment" is past the limit
    for (const std::string& base : {std::string("表示"), std::string("a:b"), std::string("tab\there"), longest}) {
        SCOPED_TRACE(base);
        const FolderSnapshot set = {{"a.avi", "movie"}, {"a.kvd", "tracking"}, {"a.qlcomment", "comment"}};
        makeFolder(folder(), set);
        FolderTransaction tx;
        ASSERT_EQ(tx.begin(folder()), S_OK);
        for (const char* ext : {".avi", ".kvd", ".qlcomment"})
            ASSERT_EQ(tx.stageMove(folder() + "/a" + ext, base + ext), S_OK);
        EXPECT_TRUE(FAILED(tx.commit()));
        EXPECT_EQ(folderSnapshot(folder()), set);
    }
}

// A staged link of a file that the share holds open cannot be removed by the rollback: its staging
// folder keeps its journal, and the next save once the file is let go removes it.
TEST(TransactionOnShares, AStagingFolderThatHeldAnOpenFileGoesWithTheNextSave)
{
    qltest::FuseMount share(busyWithLinks());
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string folder = share.file("f");
    const FolderSnapshot set = {{"a.avi", "movie"}, {"a.kvd", "tracking"}};
    makeFolder(folder, set);
    const int open = ::open((folder + "/a.kvd").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    {
        FolderTransaction tx;
        ASSERT_EQ(tx.begin(folder), S_OK);
        ASSERT_EQ(tx.stageExisting(folder + "/a.kvd", "b.kvd"), S_OK);
    }
    EXPECT_NE(transactionLeftovers(folder).find("/.qlsave-journal"), std::string::npos)
        << "the link stays while the file is held, and the journal with it";
    ::close(open);
    ASSERT_TRUE(nextSave(folder));
    EXPECT_EQ(transactionLeftovers(folder), "");
    EXPECT_EQ(folderSnapshot(folder).size(), set.size() + 1);
}

// Kills a set rename at the third write point after its journal says committing (some files
// renamed, others not); true when killed there.
bool killMidCommit(const std::string& folder, const FolderSnapshot& set)
{
    const pid_t child = ::fork();
    if (child == 0) {
        static std::string watched;
        watched = folder;
        ql::setWritePointHook([] {
            static int after = 0;
            for (const auto& entry : fs::directory_iterator(watched)) {
                if (entry.path().filename().string().starts_with(".qlsave-") &&
                    qltest::fileBytes(entry.path().string() + "/.qlsave-journal").find("state committing") != std::string::npos &&
                    ++after == 3)
                    ::raise(SIGKILL);
            }
        });
        ::_exit(renameSet(folder, set) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

ino_t inodeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Mounted again, the share gives every file another device and inode number: a set rename killed
// half-way is finished all the same, its files known by name, size and time.
TEST(TransactionOnShares, AJournalLeftBeforeARemountIsFinished)
{
    qltest::FuseMount share;
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string folder = share.file("f");
    const FolderSnapshot before = setNamed("run");
    makeFolder(folder, before);
    ASSERT_TRUE(killMidCommit(folder, before));
    const ino_t was = inodeOf(folder + "/report.txt");
    ASSERT_TRUE(share.remount(1000000)) << share.unavailable();
    ASSERT_NE(inodeOf(folder + "/report.txt"), was);
    EXPECT_EQ(FolderTransaction::recover(folder).size(), 0u);
    EXPECT_EQ(folderSnapshot(folder), setNamed("shot"));
}

// A share whose client numbers files anew once it has forgotten them (sshfs without use_ino): a set
// rename and a rewrite killed at every write point, the client then forgetting every file, are
// finished or undone by the next save, and nothing of ours stays.
TEST(TransactionOnShares, AKilledSetRenameIsFinishedWhereTheClientNumbersFilesAnew)
{
    qltest::ShareBehaviour client;
    client.clientInodes = true;
    qltest::FuseMount share(client);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string folder = share.file("f");
    const FolderSnapshot before = setNamed("run", 10);
    FolderSnapshot rewritten = before;
    rewritten["report.txt"] = "rewritten by the save";
    struct Writer {
        const char* what;
        std::function<bool()> work;
        FolderSnapshot after;
    };
    const Writer writers[] = {
        {"set rename", [&] { return renameSet(folder, before); }, setNamed("shot", 10)},
        {"rewrite", [&] { return ql::writeFileTransacted(folder + "/report.txt", "rewritten by the save") == S_OK; },
         rewritten},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.what);
        int seen[2] = {};
        killtest::atEveryWritePoint([&] { makeFolder(folder, before); }, writer.work, [&](bool) {
            // The folder itself: a file replaced without a swap waits in the staging folder.
            const ino_t was = inodeOf(folder);
            share.forgetFiles();
            ASSERT_NE(inodeOf(folder), was) << "the client numbers a file anew";
            ASSERT_TRUE(nextSave(folder));
            FolderSnapshot now = folderSnapshot(folder);
            EXPECT_EQ(now.erase("next.qlcomment"), 1u);
            EXPECT_TRUE(now == before || now == writer.after) << ::testing::PrintToString(now);
            seen[now == writer.after]++;
        });
        EXPECT_GT(seen[1], 1) << "kills during the commit are rolled forward";
    }
}

// There, a file of the half-renamed set that changed after the kill (other size or time) is not
// the recorded one: the journal is kept and reported with every file as it is. Given back its
// recorded size and time, the same file is recognised and the rename finished.
TEST(TransactionOnShares, AChangedFileIsLeftAloneWhereTheClientNumbersFilesAnew)
{
    qltest::ShareBehaviour client;
    client.clientInodes = true;
    qltest::FuseMount share(client);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string folder = share.file("f");
    const FolderSnapshot before = setNamed("run");
    enum class Change { size, time };
    for (Change change : {Change::size, Change::time}) {
        SCOPED_TRACE(change == Change::size ? "other size" : "other time");
        makeFolder(folder, before);
        ASSERT_TRUE(killMidCommit(folder, before));
        std::string pending; // a picture not renamed yet
        for (const auto& [name, bytes] : folderSnapshot(folder)) {
            if (name.starts_with("run1"))
                pending = name;
        }
        ASSERT_FALSE(pending.empty());
        const std::string path = folder + "/" + pending;
        struct stat recorded {};
        ASSERT_EQ(::stat(path.c_str(), &recorded), 0);
        if (change == Change::size) {
            putFile(path, "a longer picture the user put there");
        } else {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {recorded.st_mtim.tv_sec - 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        FolderSnapshot cut = folderSnapshot(folder);
        cut.erase(".qlsave-lock"); // the killed commit's lock, which nobody holds
        share.forgetFiles();
        const std::vector<ql::LeftTransaction> left = FolderTransaction::recover(folder);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_NE(left[0].reason.find(pending + " is no longer the file recorded"), std::string::npos) << left[0].reason;
        EXPECT_EQ(folderSnapshot(folder), cut) << "nothing touched, the journal kept";

        putFile(path, before.at(pending));
        const struct timespec times[2] = {{0, UTIME_OMIT}, recorded.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        share.forgetFiles();
        EXPECT_EQ(FolderTransaction::recover(folder).size(), 0u);
        EXPECT_EQ(folderSnapshot(folder), setNamed("shot"));
    }
}

// A journal an earlier version left there (version 2: renames recorded with device, inode, size
// and time) is finished as well once the client has numbered the files anew.
TEST(TransactionOnShares, AnEarlierVersionsJournalIsFinishedWhereTheClientNumbersFilesAnew)
{
    qltest::ShareBehaviour client;
    client.clientInodes = true;
    qltest::FuseMount share(client);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    const std::string folder = share.file("f");
    FolderSnapshot expected;
    std::string entries;
    makeFolder(folder, {});
    for (int i = 0; i < 4; ++i) {
        const std::string from = "run" + std::to_string(i) + ".bmp", to = "shot" + std::to_string(i) + ".bmp";
        putFile(folder + "/" + from, "picture " + std::to_string(i));
        struct stat st {};
        ASSERT_EQ(::stat((folder + "/" + from).c_str(), &st), 0);
        entries += "rename new " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) +
                   " " + std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) + " " + from + "/" + to + "\n";
        expected[to] = "picture " + std::to_string(i);
    }
    fs::rename(folder + "/run0.bmp", folder + "/shot0.bmp");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    fs::create_directory(folder + "/.qlsave-cutcut");
    putFile(folder + "/.qlsave-cutcut/.qlsave-journal", std::string("qlsave-journal 2\nstate committing\nhost ") + host +
                                                             "\nboot an-earlier-boot\npid 1\nstart 1\n" + entries + "end\n");
    share.forgetFiles();
    EXPECT_EQ(FolderTransaction::recover(folder).size(), 0u);
    EXPECT_EQ(folderSnapshot(folder), expected);
}

// A set of RUN.MV and pictures as a camera writes it (each picture of one size, old or new), and
// the user's note.
FolderSnapshot cardSet(const char* which)
{
    FolderSnapshot set = {{"RUN.MV", std::string(which) + " information"}, {"NOTE.TXT", "the user's"}};
    for (int i = 0; i < 3; ++i)
        set["RUN0000" + std::to_string(i) + ".BMP"] = std::string(which) + " picture " + std::to_string(i);
    return set;
}

// On the card, a transaction begun at dcim that renames a take written a while ago over RUN.MV
// and replaces the pictures, killed at every write point, then the next one begun at DCIM at once.
// The card stamps what a rename moves with the time of the rename, and the kernel still keeps
// DCIM's view of the files from before the kill: the next transaction finishes or undoes the
// change, never keeps a mix, and nothing of ours stays.
TEST(TransactionOnACard, AKillIsRecoveredThroughAnotherSpellingOfTheFolder)
{
    qltest::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    const std::string written = card.file("dcim"), other = card.file("DCIM");
    const FolderSnapshot before = cardSet("old"), after = cardSet("new");
    // A take for each run; renamed, each gets a later time than the one it was written with.
    ASSERT_TRUE(fs::create_directory(other));
    constexpr int kTakes = 40; // beyond the write points of the change
    auto takeName = [](int n) { return "TAKE" + std::to_string(n) + ".MV"; };
    for (int n = 0; n < kTakes; ++n)
        putFile(other + "/" + takeName(n), after.at("RUN.MV"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100)); // FAT keeps times in 2 s steps
    int take = -1;
    auto prepare = [&] {
        ++take;
        for (const auto& [name, bytes] : folderSnapshot(other)) {
            if (!name.starts_with("TAKE"))
                fs::remove_all(other + "/" + name);
        }
        for (const auto& [name, bytes] : before)
            putFile(other + "/" + name, bytes);
        (void)folderSnapshot(other); // every file looked at through DCIM before the change
    };
    auto replace = [&] {
        FolderTransaction tx;
        if (FAILED(tx.begin(written)) || tx.stageMove(written + "/" + takeName(take), "RUN.MV") != S_OK)
            return false;
        for (const auto& [name, bytes] : after) {
            if (name.ends_with(".BMP") && (FAILED(tx.addOldFile(written + "/" + name)) || FAILED(tx.stageBytes(name, bytes))))
                return false;
        }
        return SUCCEEDED(tx.addOldFile(written + "/RUN.MV")) && SUCCEEDED(tx.commit());
    };
    int seen[2] = {};
    killtest::atEveryWritePoint(prepare, replace, [&](bool) {
        FolderTransaction next;
        ASSERT_EQ(next.begin(other), S_OK);
        for (const ql::LeftTransaction& left : next.leftAlone())
            ADD_FAILURE() << "left alone: " << left.reason;
        next.rollback();
        FolderSnapshot now = folderSnapshot(other);
        const bool undone = now.count(takeName(take)) == 1;
        std::erase_if(now, [](const auto& entry) { return entry.first.starts_with("TAKE"); });
        EXPECT_TRUE(undone ? now == before : now == after) << ::testing::PrintToString(now);
        EXPECT_EQ(transactionLeftovers(other), "");
        seen[!undone]++;
    }, kTakes);
    EXPECT_GT(seen[1], 1) << "kills during the commit are rolled forward";
}

// Two machines on one share: a save of this machine never takes the other's running save for
// abandoned, whatever its lock looks like from here (locks bind the processes of one client only).
// The other machine is a process with another host name writing to the share's folder directly.
TEST(TransactionOnShares, AnotherMachinesRunningSaveIsLeftAlone)
{
    qltest::FuseMount share;
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    fs::create_directory(share.backingFile("f"));
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        char byte = 0;
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("pc-a", 4) != 0) {
            byte = 2;
            [[maybe_unused]] const ssize_t put = ::write(ready[1], &byte, 1);
            ::_exit(2);
        }
        FolderTransaction tx;
        const bool staged = SUCCEEDED(tx.begin(share.backingFile("f"))) && SUCCEEDED(tx.stageBytes("a.avi", "exported"));
        byte = staged ? 1 : 0;
        [[maybe_unused]] const ssize_t put = ::write(ready[1], &byte, 1);
        [[maybe_unused]] const ssize_t got = ::read(go[0], &byte, 1);
        ::_exit(staged && SUCCEEDED(tx.commit()) ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    if (byte == 2) {
        ::waitpid(other, nullptr, 0);
        GTEST_SKIP() << "a second host name needs a UTS namespace (root)";
    }
    ASSERT_EQ(byte, 1);
    FolderTransaction mine;
    ASSERT_EQ(mine.begin(share.file("f")), S_OK);
    ASSERT_EQ(mine.leftAlone().size(), 1u);
    EXPECT_NE(mine.leftAlone()[0].reason.find("pc-a"), std::string::npos) << mine.leftAlone()[0].reason;
    ASSERT_EQ(mine.stageBytes("t.qlcomment", "comment"), S_OK);
    EXPECT_EQ(mine.commit(), S_OK);
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other machine's save went through";
    EXPECT_EQ(folderSnapshot(share.file("f")), (FolderSnapshot{{"a.avi", "exported"}, {"t.qlcomment", "comment"}}));
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

} // namespace
