// qlMVFile set operations cut by a power cut on real file systems (ext4, XFS without reflink,
// btrfs on loop devices): the image as the device held it right after the operation answered,
// and at the first rename after its journal said committing, mounted again and recovered. Every
// file that was there before holds its old bytes or the whole new ones, and a moved set is whole
// in one of its two places.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "apputilities/tests/apputil_testutil.h"
#include "platform/kernel/transaction.h"
#include "testsupport/loop_image.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/power_cut.h"

namespace {

using qltest::LoopFs;
using qltest::LoopImage;
namespace fs = std::filesystem;
namespace ts = qltest;

constexpr int32_t kPictures = 20;

// Pictures larger than btrfs keeps inline with its metadata, so that their data has blocks of its
// own that a cut can lose.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

// The set "run" in root/src, named as the operations name the pictures they write.
void makeSource(const std::string& root)
{
    fs::create_directories(root + "/src");
    ASSERT_TRUE(ts::writeMvPictures(root + "/src/run", 0, kPictures, ".BMP", kWidth, kHeight));
    ASSERT_TRUE(ts::writeTextFile(root + "/src/run.MV", ts::mvVersion3Text(kWidth, kHeight, kPictures, "0.6666666666666666",
                                                                           false, 0, 30, "00:00:01:05")));
}

// An older set "out" of as many pictures, other bytes, in root/dst.
void makeOlderTarget(const std::string& root)
{
    fs::create_directories(root + "/dst");
    ASSERT_TRUE(ts::writeMvPictures(root + "/dst/out", 100, kPictures, ".BMP", kWidth / 2, kHeight / 2));
    for (int32_t n = 0; n < kPictures; ++n)
        fs::rename(ts::mvPictureName(root + "/dst/out", 100 + n, ".BMP"), ts::mvPictureName(root + "/dst/out", n, ".BMP"));
    ASSERT_TRUE(ts::writeTextFile(root + "/dst/out.MV", ts::mvVersion3Text(kWidth / 2, kHeight / 2, kPictures,
                                                                           "0.6666666666666666", false, 0, 30,
                                                                           "00:10:00:00")));
}

enum class Moment { afterSuccess, firstRenameAfterCommitting };

struct Operation {
    const char* name;
    bool otherDisk; // the target folder is on a second image
    std::function<HRESULT(ql::_qlMVFile*, const std::string& target, VARIANT_BOOL*)> run;
    const char* target; // in the target image
};

const Operation kOperations[] = {
    {"MoveToOtherDisk", true,
     [](ql::_qlMVFile* mv, const std::string& t, VARIANT_BOOL* r) { return mv->RenameMotionFiles(ql::Bstr(t).get(), r); },
     "dst/run.MV"},
    {"CopyOverOlderSet", false,
     [](ql::_qlMVFile* mv, const std::string& t, VARIANT_BOOL* r) { return mv->CopyAllMotionFiles(ql::Bstr(t).get(), r); },
     "dst/out.MV"},
    // 16 of the 20 pictures: four older ones go.
    {"CopyRangeOverOlderSet", false,
     [](ql::_qlMVFile* mv, const std::string& t, VARIANT_BOOL* r) {
         return mv->CopyExtentsMotionFiles(ql::Bstr(t).get(), 2, 17, r);
     },
     "dst/out.MV"},
};

using Case = std::tuple<LoopFs, int, Moment>;

class MvSetPowerCut : public ::testing::TestWithParam<Case> {};

TEST_P(MvSetPowerCut, EveryFileHoldsItsOldBytesOrTheWholeNewOnes)
{
    const auto [type, index, moment] = GetParam();
    const Operation& op = kOperations[index];
    LoopImage source(type);
    QLTEST_REQUIRE_LOOP_IMAGE(source);
    std::optional<LoopImage> other;
    if (op.otherDisk) {
        other.emplace(type);
        QLTEST_REQUIRE_LOOP_IMAGE(*other);
    }
    LoopImage& target = other ? *other : source;
    // Source first: a move's target is cut no earlier than its source.
    std::vector<LoopImage*> images{&source};
    if (other)
        images.push_back(&*other);

    makeSource(source.path());
    if (op.otherDisk)
        fs::create_directories(target.file("dst"));
    else
        makeOlderTarget(target.path());
    for (LoopImage* image : images)
        ASSERT_TRUE(image->flush());
    auto filesNow = [&] {
        ts::FileTree tree;
        ts::addFiles(tree, "source", source.path());
        if (other)
            ts::addFiles(tree, "target", other->path());
        return tree;
    };
    const ts::FileTree before = filesNow();

    {
        auto mv = ql::newMVFile();
        ASSERT_EQ(apptest::open(mv.get(), source.file("src/run.MV")), S_OK);
        VARIANT_BOOL result = VARIANT_FALSE;
        if (moment == Moment::afterSuccess) {
            ASSERT_EQ(op.run(mv.get(), target.file(op.target), &result), S_OK);
            ASSERT_EQ(result, VARIANT_TRUE);
            for (LoopImage* image : images)
                ASSERT_TRUE(image->cutPower()) << "copying the image failed: " << std::strerror(errno);
        } else {
            ts::CutAtFirstRenameAfterCommitting cutter(target.file("dst"), images);
            // The operation goes on to the end on the running images; what it leaves there is what
            // a whole operation writes, the state the cut one is compared with.
            ASSERT_EQ(op.run(mv.get(), target.file(op.target), &result), S_OK);
            ASSERT_EQ(result, VARIANT_TRUE);
            ASSERT_TRUE(cutter.cut()) << "no rename after the journal said committing";
            ASSERT_FALSE(cutter.failed()) << "copying the image failed";
        }
    }
    const ts::FileTree after = filesNow();
    ASSERT_NE(after, before) << "the operation changed nothing";

    for (LoopImage* image : images)
        ASSERT_TRUE(image->restartFromCut()) << image->error();
    // What the next save in each folder does first; what it leaves alone is reported with it.
    std::string leftAlone;
    for (const std::string& folder : {source.file("src"), target.file("dst")}) {
        for (const ql::LeftTransaction& left : ql::FolderTransaction::recover(folder))
            leftAlone += "\n  left alone: " + left.stagingFolder + ": " + left.reason;
    }

    std::map<std::string, std::string> movedTo;
    if (op.otherDisk) {
        for (const auto& [path, bytes] : before)
            movedTo[path] = "target/dst/" + fs::path(path).filename().string();
    }
    const auto damaged = ts::damagedFiles(before, after, filesNow(), movedTo);
    std::string list;
    for (const std::string& line : damaged)
        list += "\n  " + line;
    EXPECT_TRUE(damaged.empty()) << damaged.size() << " damaged:" << list << leftAlone;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const auto [type, index, moment] = info.param;
    return std::string(ts::loopFsName(type)) + "_" + kOperations[index].name + "_" +
           (moment == Moment::afterSuccess ? "AfterSuccess" : "AtFirstRenameAfterCommitting");
}

INSTANTIATE_TEST_SUITE_P(LoopImages, MvSetPowerCut,
                         ::testing::Combine(::testing::Values(LoopFs::ext4, LoopFs::xfs, LoopFs::btrfs),
                                            ::testing::Range(0, int(std::size(kOperations))),
                                            ::testing::Values(Moment::afterSuccess,
                                                              Moment::firstRenameAfterCommitting)),
                         caseName);

} // namespace
