// The viewer's temporary MV files in the temp folder that every user shares: names another user
// planted there never make it leave its own file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "movieplaycontrol/model/temp_mv.h"
#include "platform/kernel/transaction.h"
#include "testsupport/two_users.h"

namespace {

using qltest::kAttacker;
using qltest::kVictim;
using qltest::runAs;
namespace fs = std::filesystem;

// The attacker's records for the first names, links to nowhere, as the viewer would use them
// after replacing its file's header.
void plantNewRecords(const std::string& temp)
{
    ASSERT_EQ(runAs(kAttacker,
                    [&] {
                        for (int n = 0; n < 3; ++n) {
                            const std::string name = temp + "/.temp" + std::to_string(n) + ".mv.owner-new";
                            if (::symlink("/nonexistent/nowhere", name.c_str()) != 0)
                                return 1;
                        }
                        return 0;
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

TEST(TemporaryMvSharedFolder, PlantedNewRecordsLeaveNoFileOfOursBehind)
{
    QLTEST_REQUIRE_TWO_USERS();
    qltest::Lab lab;
    const std::string temp = lab.sticky();
    plantNewRecords(temp);
    const qltest::TreeState planted = qltest::treeState(temp);

    // A normal close.
    EXPECT_EQ(runAs(kVictim,
                    [&] {
                        ql::model::TemporaryMvFile file;
                        if (!claimAndWrite(file, temp) || file.path() != temp + "/temp0.mv")
                            return 1;
                        file.remove();
                        return fs::exists(fs::symlink_status(temp + "/temp0.mv")) ? 2 : 0;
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
    EXPECT_TRUE(fs::exists(temp + "/temp0.mv"));
    EXPECT_EQ(runAs(kVictim, [&] { return ql::model::removeAbandonedTemporaryMvFiles(temp); }), 1);
    EXPECT_EQ(qltest::treeState(temp), planted);
}

} // namespace
