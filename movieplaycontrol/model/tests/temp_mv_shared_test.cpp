// The viewer's temporary MV files in the temp folder that every user shares: names another user
// planted there never make it leave its own file behind, and another user's record never makes it
// remove a file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "movieplaycontrol/model/temp_mv.h"
#include "platform/kernel/transaction.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/two_users.h"

namespace {

using qltest::kAttacker;
using qltest::kVictim;
using qltest::runAs;
namespace fs = std::filesystem;

// The attacker's records for the first names: links to nowhere, and a regular record that
// describes the victim's own "temp3.mv" as the viewer would describe its temporary file.
void plantRecords(const std::string& temp)
{
    ASSERT_EQ(runAs(kVictim, [&] { return qltest::writeTextFile(temp + "/temp3.mv", "the victim's\r\n") ? 0 : 1; }), 0);
    ASSERT_EQ(runAs(kAttacker,
                    [&] {
                        for (int n = 0; n < 3; ++n) {
                            const std::string name = temp + "/.temp" + std::to_string(n) + ".mv.owner";
                            if (::symlink("/nonexistent/nowhere", name.c_str()) != 0)
                                return 1;
                        }
                        struct stat st {};
                        if (::lstat((temp + "/temp3.mv").c_str(), &st) != 0)
                            return 2;
                        auto ns = [](const timespec& t) { return std::to_string(t.tv_sec * 1000000000LL + t.tv_nsec); };
                        const std::string look = std::to_string(st.st_size) + " " + ns(st.st_mtim) + " " + ns(st.st_ctim);
                        return qltest::writeTextFile(temp + "/.temp3.mv.owner",
                                                     "qltempmv 1\ntoken planted\nfile " + look + "\nend\n")
                                   ? 0
                                   : 3;
                    }),
              0);
}

// Claims a temporary file as the viewer does and writes its header, which replaces the file.
bool claimAndWrite(ql::model::TemporaryMvFile& file, const std::string& temp)
{
    if (!file.claim(temp) || FAILED(ql::writeFileTransacted(file.path(), "[Header]\r\n")))
        return false;
    file.written();
    return true;
}

TEST(TemporaryMvSharedFolder, PlantedRecordsLeaveNoFileOfOursBehindAndSteerNothing)
{
    QLTEST_REQUIRE_TWO_USERS();
    qltest::Lab lab;
    const std::string temp = lab.sticky();
    plantRecords(temp);
    const qltest::TreeState planted = qltest::treeState(temp);

    // A normal close.
    EXPECT_EQ(runAs(kVictim,
                    [&] {
                        ql::model::TemporaryMvFile file;
                        if (!claimAndWrite(file, temp) || file.path() != temp + "/temp4.mv")
                            return 1;
                        file.remove();
                        return fs::exists(fs::symlink_status(temp + "/temp4.mv")) ? 2 : 0;
                    }),
              0);
    EXPECT_EQ(qltest::treeState(temp), planted);

    // A kill after the header, then the next start's clean-up.
    EXPECT_EQ(runAs(kVictim,
                    [&] {
                        ql::model::TemporaryMvFile file;
                        if (claimAndWrite(file, temp))
                            ::raise(SIGKILL);
                        return 1;
                    }),
              -1);
    EXPECT_TRUE(fs::exists(temp + "/temp4.mv"));
    EXPECT_EQ(runAs(kVictim, [&] { return ql::model::removeAbandonedTemporaryMvFiles(temp); }), 1);
    EXPECT_EQ(qltest::treeState(temp), planted);
}

} // namespace
