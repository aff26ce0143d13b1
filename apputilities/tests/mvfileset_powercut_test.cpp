// qlMVFile set operations cut by a power cut on real file systems (ext4, XFS without reflink,
// btrfs on loop devices): the image as the device held it right after the operation answered,
// and at the first rename after its journal said committing, mounted again and recovered. Every
// file that was there before holds its old bytes or the whole new ones, and a moved set is whole
// in one of its two places.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "apputilities/tests/apputil_testutil.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/power_cut.h"

namespace {

using qltest::CutMoment;
using qltest::LoopFs;
namespace fs = std::filesystem;
namespace ts = qltest;

// A version-3 information text of the tests' sets, width x height, from start on.
std::string header(int32_t width, int32_t height, const char* start)
{
    return ts::mvVersion3Text(width, height, ts::kCutSetPictures, "0.6666666666666666", false, 0, 30, start);
}

// The set "run" in root/src, its pictures named as the operations name those they write.
void makeSource(const std::string& root)
{
    const int32_t width = ts::kCutPictureWidth;
    const int32_t height = ts::kCutPictureHeight;
    fs::create_directories(root + "/src");
    ASSERT_TRUE(ts::writeMvPictures(root + "/src/run", 0, ts::kCutSetPictures, ".BMP", width, height));
    ASSERT_TRUE(ts::writeTextFile(root + "/src/run.MV", header(width, height, "00:00:01:05")));
}

// An older set "out" of as many pictures with other bytes in root/dst.
void makeOlderTarget(const std::string& root)
{
    const int32_t width = ts::kCutPictureWidth / 2;
    const int32_t height = ts::kCutPictureHeight / 2;
    const std::string base = root + "/dst/out";
    fs::create_directories(root + "/dst");
    ASSERT_TRUE(ts::writeMvPictures(base, 100, ts::kCutSetPictures, ".BMP", width, height));
    for (int32_t n = 0; n < ts::kCutSetPictures; ++n)
        fs::rename(ts::mvPictureName(base, 100 + n, ".BMP"), ts::mvPictureName(base, n, ".BMP"));
    ASSERT_TRUE(ts::writeTextFile(base + ".MV", header(width, height, "00:10:00:00")));
}

using Call = std::function<HRESULT(ql::_qlMVFile*, BSTR target, VARIANT_BOOL*)>;

struct Operation {
    const char* name;
    bool otherDisk; // the target folder is on a second image
    const char* target;
    Call call;
};

const Operation kOperations[] = {
    {"MoveToOtherDisk", true, "dst/run.MV",
     [](ql::_qlMVFile* mv, BSTR t, VARIANT_BOOL* r) { return mv->RenameMotionFiles(t, r); }},
    {"CopyOverOlderSet", false, "dst/out.MV",
     [](ql::_qlMVFile* mv, BSTR t, VARIANT_BOOL* r) { return mv->CopyAllMotionFiles(t, r); }},
    // 16 of the 20 pictures: four older ones go.
    {"CopyRangeOverOlderSet", false, "dst/out.MV",
     [](ql::_qlMVFile* mv, BSTR t, VARIANT_BOOL* r) { return mv->CopyExtentsMotionFiles(t, 2, 17, r); }},
};

ts::SaveUnderTest saveOf(const Operation& op)
{
    ts::SaveUnderTest test;
    test.otherDisk = op.otherDisk;
    test.sourceFolder = "src";
    test.targetFolder = "dst";
    test.setup = [&op](const std::string& source, const std::string& target) {
        makeSource(source);
        if (op.otherDisk)
            fs::create_directories(target + "/dst");
        else
            makeOlderTarget(target);
    };
    test.save = [&op](const std::string& source, const std::string& target) {
        auto mv = ql::newMVFile();
        VARIANT_BOOL result = VARIANT_FALSE;
        return apptest::open(mv.get(), source + "/src/run.MV") == S_OK &&
               op.call(mv.get(), ql::Bstr(target + "/" + op.target).get(), &result) == S_OK && result == VARIANT_TRUE;
    };
    return test;
}

// The cut itself, so that a failure above is the save's: what was flushed before the cut is in
// the mounted copy, byte for byte, and what was written after it is not.
class LoopImageCut : public ::testing::TestWithParam<LoopFs> {};

TEST_P(LoopImageCut, KeepsWhatWasFlushedAndNothingWrittenLater)
{
    ts::LoopImage image(GetParam());
    QLTEST_REQUIRE_LOOP_IMAGE(image);
    const std::string bytes = ts::mvBitmapBytes({.width = ts::kCutPictureWidth, .height = ts::kCutPictureHeight}, 7);
    ASSERT_TRUE(ts::writeTextFile(image.file("flushed.bmp"), bytes));
    ASSERT_TRUE(image.flush());
    ASSERT_TRUE(image.cutPower());
    ASSERT_TRUE(ts::writeTextFile(image.file("later.bmp"), bytes));
    ASSERT_TRUE(image.flush());
    ASSERT_TRUE(image.restartFromCut()) << image.error();
    EXPECT_EQ(ts::readTextFile(image.file("flushed.bmp")), bytes);
    EXPECT_FALSE(fs::exists(image.file("later.bmp")));
}

INSTANTIATE_TEST_SUITE_P(LoopImages, LoopImageCut, ::testing::Values(LoopFs::ext4, LoopFs::xfs, LoopFs::btrfs),
                         [](const ::testing::TestParamInfo<LoopFs>& info) { return ts::loopFsName(info.param); });

using Case = std::tuple<LoopFs, int, CutMoment>;

class MvSetPowerCut : public ::testing::TestWithParam<Case> {};

TEST_P(MvSetPowerCut, EveryFileHoldsItsOldBytesOrTheWholeNewOnes)
{
    const auto [type, index, moment] = GetParam();
    ts::expectSaveSurvivesPowerCut(type, moment, saveOf(kOperations[index]));
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const auto [type, index, moment] = info.param;
    return std::string(ts::loopFsName(type)) + "_" + kOperations[index].name + "_" + ts::cutMomentName(moment);
}

INSTANTIATE_TEST_SUITE_P(LoopImages, MvSetPowerCut,
                         ::testing::Combine(::testing::Values(LoopFs::ext4, LoopFs::xfs, LoopFs::btrfs),
                                            ::testing::Range(0, int(std::size(kOperations))),
                                            ::testing::Values(CutMoment::afterSuccess,
                                                              CutMoment::firstRenameAfterCommitting)),
                         caseName);

} // namespace
