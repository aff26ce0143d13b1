// The folder transaction in folders that users share: a second user who plants names there (forged
// journals, staging folders swapped for links, links at side-file names, files of his own) steers
// none of a user's saves, and the saves themselves keep working.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/kernel/transaction.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/two_users.h"

namespace {

using ql::FolderTransaction;
using qltest::kAttacker;
using qltest::kVictim;
using qltest::Lab;
using qltest::runAs;
using qltest::TreeState;
using qltest::treeState;
namespace fs = std::filesystem;

std::string hostName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

std::string bootId()
{
    std::string id = qltest::fileBytes("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return id;
}

// A pid that no process has now: a child that has ended.
pid_t endedPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A running process's start time as its journal records it (clock ticks since boot).
std::string startTime(pid_t pid)
{
    const std::string stat = qltest::fileBytes("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

std::string journalHead(const char* state, const std::string& host, const std::string& boot, pid_t pid,
                        const std::string& start = "1")
{
    return std::string("qlsave-journal 1\nstate ") + state + "\nhost " + host + "\nboot " + boot + "\npid " +
           std::to_string(pid) + "\nstart " + start + "\n";
}

std::string removeLine(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return "remove " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + path + "\n";
}

// Makes a staging folder with the given journal and staged files as the user running it.
bool plantStaging(const std::string& staging, mode_t mode, const std::string& journal,
                  const std::map<std::string, std::string>& staged = {})
{
    if (::mkdir(staging.c_str(), 0700) != 0 || ::chmod(staging.c_str(), mode) != 0)
        return false;
    std::ofstream(staging + "/.qlsave-journal", std::ios::binary) << journal;
    ::chmod((staging + "/.qlsave-journal").c_str(), 0666);
    for (const auto& [name, bytes] : staged)
        std::ofstream(staging + "/" + name, std::ios::binary) << bytes;
    return true;
}

// A comment save as the victim: 0 when it answered S_OK.
int victimSaves(const std::string& path, const std::string& text)
{
    return runAs(kVictim, [&] { return ql::writeFileTransacted(path, text) == S_OK ? 0 : 1; });
}

// Whether a recovery as the victim reports exactly the staging folder name as left alone.
bool victimLeavesAlone(const std::string& folder, const std::string& name)
{
    return runAs(kVictim, [&] {
               const auto left = FolderTransaction::recover(folder);
               return left.size() == 1 && fs::path(left[0].stagingFolder).filename() == name ? 0 : 1;
           }) == 0;
}

TreeState without(TreeState state, const std::string& prefix)
{
    std::erase_if(state, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    return state;
}

// Forged journals of another user in the lab's group folder and in the sticky folder: the victim's
// saves there answer success and delete, replace or redirect nothing, and the planted folder
// stays as it was, reported.
TEST(SharedFolderTransaction, ForeignJournalsSteerNothing)
{
    QLTEST_REQUIRE_TWO_USERS();
    const struct {
        const char* what;
        bool sticky;
        int journal; // 0: removals of the victim's files, 1: his run.kvd staged, 2: a staged link
    } cases[] = {
        {"removals, group folder", false, 0}, {"removals, sticky folder", true, 0},
        {"replace, group folder", false, 1},  {"replace, sticky folder", true, 1},
        {"link, group folder", false, 2},     {"link, sticky folder", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lab lab;
        const std::string folder = c.sticky ? lab.sticky() : lab.group();
        qltest::makeFile(folder + "/run.kvd", "victim's kvd\r\n", kVictim, 0600);
        qltest::makeFile(folder + "/run.qlcomment", "old comment\r\n", kVictim, 0644);
        const std::string staging = folder + "/.qlsave-forged";
        std::string journal = journalHead("committing", hostName(), "made-up-boot", 1);
        std::map<std::string, std::string> staged;
        if (c.journal == 0) {
            for (const char* file : {"/thesis.txt", "/project/notes.txt", "/project/data/run1.avi"})
                journal += removeLine(lab.home() + file);
        } else if (c.journal == 1) {
            journal += "move replace run.kvd\n";
            staged["run.kvd"] = "attacker's kvd\r\n";
        } else {
            journal += "move replace run.qlcomment\n";
        }
        journal += "end\n";
        ASSERT_EQ(runAs(kAttacker,
                        [&] {
                            if (!plantStaging(staging, 0777, journal, staged))
                                return 1;
                            if (c.journal == 2)
                                fs::create_symlink(lab.root() + "/attacker", staging + "/run.qlcomment");
                            return 0;
                        }),
                  0);
        const TreeState home = treeState(lab.home());
        const TreeState planted = treeState(staging);
        const TreeState before = without(treeState(folder), ".qlsave-forged");

        for (int save = 0; save < 2; ++save)
            EXPECT_EQ(victimSaves(folder + "/run.qlcomment", "comment " + std::to_string(save) + "\r\n"), 0);

        EXPECT_EQ(treeState(lab.home()), home);
        EXPECT_EQ(treeState(staging), planted);
        EXPECT_FALSE(fs::exists(lab.root() + "/attacker"));
        TreeState after = without(treeState(folder), ".qlsave-forged");
        ASSERT_TRUE(after.contains("run.qlcomment"));
        EXPECT_EQ(after["run.qlcomment"], (qltest::EntryState{"comment 1\r\n", 'f', kVictim.uid, kVictim.gid, 0644}));
        after.erase("run.qlcomment");
        TreeState expected = before;
        expected.erase("run.qlcomment");
        EXPECT_EQ(after, expected) << "run.kvd and the rest as they were";
        EXPECT_TRUE(victimLeavesAlone(folder, ".qlsave-forged"));
    }
}

// The attacker swaps a staging folder for a link to the victim's project while the victim's
// recovery reads its journal (several MB): the recovery removes nothing outside the folder it
// opened. Both the victim's own abandoned folder and one the attacker made are swapped.
TEST(SharedFolderTransaction, AStagingFolderSwappedForALinkLeadsNowhere)
{
    QLTEST_REQUIRE_TWO_USERS();
    std::string moves;
    for (int i = 0; moves.size() < (4u << 20); ++i)
        moves += "move new f" + std::to_string(1000000 + i) + "\n";
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        const bool victimsOwn = run % 2 == 0;
        Lab lab;
        const std::string staging = lab.group() + "/.qlsave-swap01";
        const std::string journal =
            journalHead("staging", hostName(), bootId(), victimsOwn ? endedPid() : 1) + moves + "end\n";
        ASSERT_EQ(runAs(victimsOwn ? kVictim : kAttacker,
                        [&] { return plantStaging(staging, victimsOwn ? 0700 : 0777, journal, {{"f1000000", "x"}}) ? 0 : 1; }),
                  0);
        const TreeState home = treeState(lab.home());

        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t attacker = ::fork();
        ASSERT_GE(attacker, 0);
        if (attacker == 0) {
            ::close(ready[0]);
            const int code = runAs(kAttacker, [&] {
                const int watch = ::inotify_init1(IN_CLOEXEC);
                if (watch < 0 || ::inotify_add_watch(watch, lab.group().c_str(), IN_OPEN | IN_ACCESS) < 0)
                    return 1;
                [[maybe_unused]] const ssize_t said = ::write(ready[1], "r", 1);
                // Swapped as soon as the staging folder is opened or, should that not come, after a while.
                alignas(inotify_event) char events[4096];
                for (int waited = 0; waited < 40;) {
                    struct pollfd wait = {watch, POLLIN, 0};
                    if (::poll(&wait, 1, 50) <= 0) {
                        ++waited;
                        continue;
                    }
                    const ssize_t got = ::read(watch, events, sizeof events);
                    bool opened = false;
                    for (ssize_t at = 0; at < got;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                        opened = opened || (event->len > 0 && std::string(event->name) == ".qlsave-swap01");
                        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    }
                    if (opened)
                        break;
                }
                const std::string away = lab.group() + "/.qlsave-away" + std::to_string(run);
                if (::rename(staging.c_str(), away.c_str()) != 0)
                    return errno == ENOENT ? 4 : 2; // gone already: recovery was quicker
                return ::symlink((lab.home() + "/project").c_str(), staging.c_str()) == 0 ? 0 : 3;
            });
            ::_exit(code);
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(victimSaves(lab.group() + "/run.qlcomment", "comment\r\n"), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(attacker, &status, 0), attacker);
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 4)) << status;
        const bool swapped = WEXITSTATUS(status) == 0;
        EXPECT_EQ(treeState(lab.home()), home);
        // A second save, after the swap, leaves the link and the victim's project alone too.
        EXPECT_EQ(victimSaves(lab.group() + "/run.qlcomment", "again\r\n"), 0);
        EXPECT_EQ(treeState(lab.home()), home);
        if (swapped) {
            EXPECT_TRUE(fs::is_symlink(staging));
        }
    }
}

// Another user's link at a side-file name is never followed: replaced itself where the folder lets
// the victim replace it, refused where the folder keeps it (sticky); the link's target is untouched.
TEST(SharedFolderTransaction, ForeignLinksAtFinalNamesAreNotFollowed)
{
    QLTEST_REQUIRE_TWO_USERS();
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky" : "group");
        Lab lab;
        const std::string folder = sticky ? lab.sticky() : lab.group();
        const std::string side = folder + "/run.qlcomment";
        ASSERT_EQ(runAs(kAttacker, [&] { return ::symlink((lab.home() + "/thesis.txt").c_str(), side.c_str()); }), 0);
        const TreeState home = treeState(lab.home());
        const int saved = victimSaves(side, "comment\r\n");
        EXPECT_EQ(treeState(lab.home()), home);
        if (sticky) {
            EXPECT_EQ(saved, 1);
            EXPECT_TRUE(fs::is_symlink(side));
        } else {
            EXPECT_EQ(saved, 0);
            EXPECT_FALSE(fs::is_symlink(side));
            EXPECT_EQ(qltest::fileBytes(side), "comment\r\n");
        }
        EXPECT_EQ(qltest::transactionLeftovers(folder), "");
    }
    // The victim's own link is followed as before.
    Lab lab;
    const std::string side = lab.group() + "/run.qlcomment";
    ASSERT_EQ(runAs(kVictim, [&] { return ::symlink((lab.home() + "/thesis.txt").c_str(), side.c_str()); }), 0);
    EXPECT_EQ(victimSaves(side, "through my link\r\n"), 0);
    EXPECT_EQ(qltest::fileBytes(lab.home() + "/thesis.txt"), "through my link\r\n");
    EXPECT_TRUE(fs::is_symlink(side));
}

// A group-private file replaced in the setgid lab folder keeps its group and mode, through a
// single-file rewrite and through a set's transaction; where its group cannot be kept, the new file
// is the owner's alone.
TEST(SharedFolderTransaction, AReplacedFileKeepsItsGroupOrGetsNarrower)
{
    QLTEST_REQUIRE_TWO_USERS();
    const struct {
        const char* what;
        gid_t group; // of the old file
        bool set;    // replaced by a set's transaction instead of a rewrite
        gid_t expectedGroup;
        mode_t expectedMode;
    } cases[] = {
        {"own group, rewrite", kVictim.gid, false, kVictim.gid, 0640},
        {"own group, set", kVictim.gid, true, kVictim.gid, 0640},
        {"a group the victim is not in", 47199, false, qltest::kLabGroup, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lab lab;
        const std::string path = lab.group() + "/run.qlcomment";
        qltest::makeFile(path, "private\r\n", kVictim, 0640);
        ASSERT_EQ(::chown(path.c_str(), kVictim.uid, c.group), 0);
        const int saved = runAs(kVictim, [&] {
            if (!c.set)
                return ql::writeFileTransacted(path, "new\r\n") == S_OK ? 0 : 1;
            FolderTransaction tx;
            if (FAILED(tx.begin(lab.group())) || FAILED(tx.addOldFile(path)) || FAILED(tx.stageBytes("run.qlcomment", "new\r\n")))
                return 2;
            return tx.commit() == S_OK ? 0 : 1;
        });
        EXPECT_EQ(saved, 0);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, c.expectedGroup);
        EXPECT_EQ(st.st_mode & 07777, c.expectedMode);
        EXPECT_EQ(qltest::fileBytes(path), "new\r\n");
        EXPECT_NE(runAs(kAttacker, [&] { return ::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1; }), 0)
            << "the lab's other members cannot read it";
    }
}

// A save that the sticky folder refuses (the target is another user's) leaves nothing behind,
// however often it is tried, and the next saves find nothing to finish.
TEST(SharedFolderTransaction, ARefusedSaveInAStickyFolderLeavesNothing)
{
    QLTEST_REQUIRE_TWO_USERS();
    Lab lab;
    const std::string path = lab.sticky() + "/run.qlcomment";
    qltest::makeFile(path, "attacker's\r\n", kAttacker, 0666);
    const TreeState before = treeState(lab.sticky());
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(runAs(kVictim, [&] { return ql::writeFileTransacted(path, "victim's\r\n") == E_ACCESSDENIED ? 0 : 1; }), 0);
        EXPECT_EQ(runAs(kVictim, [&] {
                      FolderTransaction tx;
                      if (FAILED(tx.begin(lab.sticky())) || FAILED(tx.addOldFile(path)) ||
                          FAILED(tx.stageBytes("run.qlcomment", "trimmed\r\n")))
                          return 2;
                      return tx.commit() == E_ACCESSDENIED ? 0 : 1;
                  }),
                  0);
    }
    EXPECT_EQ(treeState(lab.sticky()), before);
}

// What recovery must leave alone, each planted beside a victim's save: the save still succeeds,
// nothing of the victim's is lost, and the planted folder stays as it was unless it is the
// victim's own and provably abandoned.
TEST(SharedFolderTransaction, WhatRecoveryLeavesAlone)
{
    QLTEST_REQUIRE_TWO_USERS();
    enum class Left { untouched, finished };
    struct Row {
        const char* what;
        bool victims;        // made by the victim (else by the attacker)
        const char* state;   // journal state
        bool ownerAlive;     // the journal names a running process of this host and boot
        const char* host;    // nullptr: this host
        std::string lines;   // journal lines after the head (%H: the victim's home)
        Left expected;
    };
    const Row rows[] = {
        {"a ../ name", true, "committing", false, nullptr, "move new ../thesis.txt\n", Left::untouched},
        {"a ../ name, attacker's", false, "committing", false, nullptr, "move new ../thesis.txt\n", Left::untouched},
        {"an escaped slash", true, "committing", false, nullptr, "move new ..%2Fthesis.txt\n", Left::untouched},
        {"a live owner", true, "committing", true, nullptr, "remove-home\n", Left::untouched},
        {"another host, attacker's", false, "committing", false, "elsewhere", "remove-home\n", Left::untouched},
        {"a wrong inode", true, "committing", false, nullptr, "wrong-inode\n", Left::finished},
        {"a folder in place of a staged file", true, "committing", false, nullptr, "move new sub\n", Left::untouched},
        {"another user's 0700 folder", false, "committing", false, nullptr, "remove-home\n", Left::untouched},
        {"a link as the folder", false, "", false, nullptr, "", Left::untouched},
        {"a link as the journal", true, "", false, nullptr, "", Left::finished},
        {"a link as the journal, attacker's", false, "", false, nullptr, "", Left::untouched},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Lab lab;
        const std::string staging = lab.group() + "/.qlsave-held01";
        std::string lines = row.lines;
        if (lines == "remove-home\n")
            lines = removeLine(lab.home() + "/thesis.txt");
        if (lines == "wrong-inode\n") {
            struct stat st {};
            ::lstat((lab.home() + "/thesis.txt").c_str(), &st);
            lines = "remove " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino + 1) + " " + lab.home() +
                    "/thesis.txt\n";
        }
        const std::string journal = journalHead(row.state, row.host ? row.host : hostName(), bootId(),
                                                row.ownerAlive ? ::getpid() : endedPid(),
                                                row.ownerAlive ? startTime(::getpid()) : "1") +
                                    lines + "end\n";
        const std::string what = row.what;
        ASSERT_EQ(runAs(row.victims ? kVictim : kAttacker,
                        [&] {
                            if (what == "a link as the folder")
                                return ::symlink((lab.home() + "/project").c_str(), staging.c_str());
                            if (what.starts_with("a link as the journal")) {
                                if (::mkdir(staging.c_str(), 0700) != 0 || ::chmod(staging.c_str(), row.victims ? 0700 : 0777) != 0)
                                    return 1;
                                return ::symlink((lab.home() + "/thesis.txt").c_str(), (staging + "/.qlsave-journal").c_str());
                            }
                            if (!plantStaging(staging, row.victims || what.find("0700") != std::string::npos ? 0700 : 0777,
                                              journal, {{"x", "staged"}}))
                                return 1;
                            if (what == "a folder in place of a staged file") {
                                fs::create_directory(staging + "/sub");
                                std::ofstream(staging + "/sub/kept.txt") << "kept";
                            }
                            return 0;
                        }),
                  0);
        const TreeState home = treeState(lab.home());
        const TreeState planted = treeState(staging);
        EXPECT_EQ(victimSaves(lab.group() + "/run.qlcomment", "comment\r\n"), 0);
        EXPECT_EQ(treeState(lab.home()), home);
        if (row.expected == Left::untouched) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(staging)));
            EXPECT_EQ(treeState(staging), planted);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
        }
        EXPECT_EQ(qltest::fileBytes(lab.group() + "/run.qlcomment"), "comment\r\n");
    }
}

} // namespace
