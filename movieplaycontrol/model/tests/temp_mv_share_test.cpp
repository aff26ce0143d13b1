// The viewer's temporary MV files with the temp folder on a network share: a movie opens there,
// leaves nothing when it closes, and what a killed viewer left goes at the next start, also after
// the share was mounted again with new inode numbers.
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "movieplaycontrol/model/temp_mv.h"
#include "movieplaycontrol/model/tests/model_fixture.h"
#include "testsupport/child_process.h"
#include "testsupport/fuse_mount.h"

namespace {

using namespace modeltest;
namespace fs = std::filesystem;

struct Share {
    const char* name;
    qltest::ShareBehaviour behaviour;
};

qltest::ShareBehaviour shareWith(bool busyOpen, bool noLinks)
{
    qltest::ShareBehaviour share;
    share.uid = 1500;
    share.gid = 1600;
    share.busyOpen = busyOpen;
    share.noLinks = noLinks;
    share.inodeBase = 1000000;
    return share;
}

// A user-space SMB client (no rename or unlink of an open file, no hard links), and a mount that
// maps every file to one user (CIFS "uid=", sshfs without idmap, root squash).
const Share kShares[] = {
    {"smb_client", shareWith(true, true)},
    {"uid_mapped", shareWith(false, false)},
};

void PrintTo(const Share& share, std::ostream* os)
{
    *os << share.name;
}

// The names the temporary files use: their own and the owner probe's. The folder transaction that
// writes the header has tests of its own for what it leaves.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("temp") || name.starts_with(".temp") || name.starts_with(".qlowner"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TemporaryMvOnAShare : public ::testing::TestWithParam<Share> {
protected:
    qltest::FuseMount m_share{GetParam().behaviour};
    qltest::TempFolder m_movies{"qlmovies"};
};

TEST_P(TemporaryMvOnAShare, AMovieOpensThereAndLeavesNothingWhenItCloses)
{
    QLTEST_REQUIRE_FUSE_MOUNT(m_share);
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const std::string path = writeMovie(m_movies, Kind::Raw);
    ASSERT_FALSE(path.empty());
    qltest::ScopedTempDir tmpdir(m_share.path());
    for (int round = 0; round < 2; ++round) {
        ql::ComPtr<ql::_qlMovie> movie = ql::newMovie();
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(movie->Load(bstr(path).get(), &ok), S_OK);
        ASSERT_TRUE(isTrue(ok)) << "round " << round;
        int32_t frames = 0;
        EXPECT_EQ(movie->get_FrameCount(&frames), S_OK);
        EXPECT_EQ(frames, kFrames);
        EXPECT_EQ(entriesOf(m_share.path()), (std::vector<std::string>{".temp0.mv.owner", "temp0.mv"}));
        movie.reset();
        EXPECT_TRUE(entriesOf(m_share.path()).empty()) << "round " << round;
    }
}

TEST_P(TemporaryMvOnAShare, WhatAKilledViewerLeftGoesAtTheNextStart)
{
    QLTEST_REQUIRE_FUSE_MOUNT(m_share);
    // Killed while it holds a temporary file, after writing its header.
    qltest::runInChild([&] {
        ql::model::TemporaryMvFile file;
        if (file.claim(m_share.path()) && qltest::writeTextFile(file.path(), "[Header]\r\n")) {
            file.written();
            ::raise(SIGKILL);
        }
        return 1;
    });
    ASSERT_EQ(entriesOf(m_share.path()), (std::vector<std::string>{".temp0.mv.owner", "temp0.mv"}));
    ASSERT_TRUE(m_share.remount(m_share.behaviour().inodeBase + 5000000)) << m_share.unavailable();
    // A user's own file of such a name, made by this user, stays.
    ASSERT_TRUE(qltest::writeTextFile(m_share.file("temp1.mv"), "the user's\r\n"));

    EXPECT_EQ(ql::model::removeAbandonedTemporaryMvFiles(m_share.path()), 1);
    EXPECT_EQ(entriesOf(m_share.path()), (std::vector<std::string>{"temp1.mv"}));
    EXPECT_EQ(qltest::readTextFile(m_share.file("temp1.mv")), "the user's\r\n");
}

INSTANTIATE_TEST_SUITE_P(Shares, TemporaryMvOnAShare, ::testing::ValuesIn(kShares),
                         [](const ::testing::TestParamInfo<Share>& info) { return std::string(info.param.name); });

} // namespace
