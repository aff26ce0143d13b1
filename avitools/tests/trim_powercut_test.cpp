// A trim-copy of an MV set over an older set of the target's name, cut by a power cut on real file
// systems (ext4, XFS without reflink, btrfs on loop devices): right after it answered, and at the
// first rename after its journal said committing. After the next save's recovery every file of
// the older set holds its old bytes or the whole new ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "avitools/edit_exports.h"
#include "avitools/file_ops.h"
#include "avitools/tests/fileset_fixture.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/power_cut.h"

namespace {

using qltest::CutMoment;
using qltest::LoopFs;
namespace fs = std::filesystem;
namespace ts = qltest;

// A set base.mv of 20 pictures from `first` on, at 30 per second, with its sound.
void writeSet(const std::string& base, int32_t first, int32_t width, int32_t height, const char* start)
{
    const int32_t count = ts::kCutSetPictures;
    const std::string header = ts::mvVersion3Text(width, height, count, "0.6666666666666666", false, 0, 30, start, 30);
    ASSERT_TRUE(ts::writeTextFile(base + ".mv", header));
    ASSERT_TRUE(ts::writeMvPictures(base, first, count, ".bmp", width, height));
    ASSERT_TRUE(ts::writeMvSound(base + ".wav", count * 1000 / 30 + 1));
}

ts::SaveUnderTest trimCopyOverOlderSet()
{
    ts::SaveUnderTest test;
    test.sourceFolder = "src";
    test.targetFolder = "dst";
    test.setup = [](const std::string& root, const std::string&) {
        fs::create_directories(root + "/src");
        fs::create_directories(root + "/dst");
        writeSet(root + "/src/A", 0, ts::kCutPictureWidth, ts::kCutPictureHeight, "00:00:01:05");
        // The older set under the target's names, other pictures and another sound.
        writeSet(root + "/dst/B", 100, ts::kCutPictureWidth / 2, ts::kCutPictureHeight / 2, "00:10:00:00");
        for (int32_t n = 0; n < ts::kCutSetPictures; ++n)
            fs::rename(ts::mvPictureName(root + "/dst/B", 100 + n), ts::mvPictureName(root + "/dst/B", n));
    };
    // 16 of the 20 pictures and their sound: four older pictures go.
    test.save = [](const std::string& root, const std::string&) {
        int32_t video[33] = {1};
        int32_t audio[33] = {1};
        ql::ScopedMessageBoxRecorder boxes;
        qltest::DebugRecorder quiet;
        return qlavivb6TrimMovieFile(0, (root + "/src/A.mv").c_str(), (root + "/dst/B.mv").c_str(), 2, 17, video,
                                     audio) == 1;
    };
    return test;
}

using Case = std::tuple<LoopFs, CutMoment>;

class TrimCopyPowerCut : public ::testing::TestWithParam<Case> {};

TEST_P(TrimCopyPowerCut, EveryFileHoldsItsOldBytesOrTheWholeNewOnes)
{
    const auto [type, moment] = GetParam();
    ts::expectSaveSurvivesPowerCut(type, moment, trimCopyOverOlderSet());
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const auto [type, moment] = info.param;
    return std::string(ts::loopFsName(type)) + "_" + ts::cutMomentName(moment);
}

INSTANTIATE_TEST_SUITE_P(LoopImages, TrimCopyPowerCut,
                         ::testing::Combine(::testing::Values(LoopFs::ext4, LoopFs::xfs, LoopFs::btrfs),
                                            ::testing::Values(CutMoment::afterSuccess,
                                                              CutMoment::firstRenameAfterCommitting)),
                         caseName);

} // namespace
