#pragma once
// Power-cut states of a save on loop images (loop_image.h), and the check of what they leave: the
// files under some folders before, after and now, and which files are neither their old bytes nor
// the whole new ones. expectSaveSurvivesPowerCut runs one save through all of it.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kernel/transaction.h"

#include "testsupport/loop_image.h"

namespace qltest {

// Cuts the power of images (in their order) once, at the first write point after a staging
// folder of `folder` says "state committing" in its journal and one staged file has been renamed
// out of it, while the hook is installed (the object's life; one at a time per process).
class CutAtFirstRenameAfterCommitting {
public:
    CutAtFirstRenameAfterCommitting(std::string folder, std::vector<LoopImage*> images);
    ~CutAtFirstRenameAfterCommitting();
    CutAtFirstRenameAfterCommitting(const CutAtFirstRenameAfterCommitting&) = delete;
    CutAtFirstRenameAfterCommitting& operator=(const CutAtFirstRenameAfterCommitting&) = delete;

    bool cut() const { return m_cut; }
    // Set when copying an image failed.
    bool failed() const { return m_failed; }

private:
    static void onWritePoint();
    void look();

    std::string m_folder;
    std::vector<LoopImage*> m_images;
    std::string m_staging;   // the staging folder seen committing
    std::map<std::string, ino_t> m_stagedAtCommit; // name -> inode when the journal said committing
    bool m_cut = false;
    bool m_failed = false;
};

// Regular files under each root by "label/relative path", with their bytes; the suite's hidden
// staging entries and lost+found are left out.
using FileTree = std::map<std::string, std::string>;
void addFiles(FileTree& tree, const std::string& label, const std::string& root);

// Each file of before or after that now is neither as before nor as after (a missing file counts
// as a state of its own), and each file of before that after moved (movedTo: before's path to
// after's) whose bytes are in neither place; one line each, saying what it holds.
std::vector<std::string> damagedFiles(const FileTree& before, const FileTree& after, const FileTree& now,
                                      const std::map<std::string, std::string>& movedTo = {});

// The sets the tests save: as many pictures as a short recording, each larger than btrfs keeps
// inline with its metadata, so that its data has blocks of its own that a cut can lose.
inline constexpr int kCutSetPictures = 20;
inline constexpr int kCutPictureWidth = 64;
inline constexpr int kCutPictureHeight = 48;

enum class CutMoment {
    afterSuccess,               // the save has answered success
    firstRenameAfterCommitting, // its journal says committing and one staged file is in place
};
inline const char* cutMomentName(CutMoment moment)
{
    return moment == CutMoment::afterSuccess ? "AfterSuccess" : "AtFirstRenameAfterCommitting";
}
inline void PrintTo(CutMoment moment, std::ostream* os) { *os << cutMomentName(moment); }
inline void PrintTo(LoopFs type, std::ostream* os) { *os << loopFsName(type); }

// One save on fresh images: the files it starts from, the save, and where it writes.
struct SaveUnderTest {
    // The target folder is on a second image of the same kind (a move to another disk); each file
    // of the source image then goes to the target folder under its own name.
    bool otherDisk = false;
    std::string sourceFolder; // relative to the source image's root
    std::string targetFolder; // relative to the target image's root; the save's staging is here
    // Both roots are the same image's without otherDisk. The setup is made durable before the save.
    std::function<void(const std::string& sourceRoot, const std::string& targetRoot)> setup;
    // True when the save answers success.
    std::function<bool(const std::string& sourceRoot, const std::string& targetRoot)> save;
};

// Makes the images, runs the save, cuts the power at the moment, mounts the cut images again,
// recovers both folders as the next save there would, and expects every file that was there before
// or that the whole save leaves to be as before or as after, and a moved file in one of its places.
// Skips (or fails, see loop_image.h) where loop images cannot be made.
inline void expectSaveSurvivesPowerCut(LoopFs type, CutMoment moment, const SaveUnderTest& test)
{
    LoopImage source(type);
    QLTEST_REQUIRE_LOOP_IMAGE(source);
    std::optional<LoopImage> other;
    if (test.otherDisk) {
        other.emplace(type);
        QLTEST_REQUIRE_LOOP_IMAGE(*other);
    }
    LoopImage& target = other ? *other : source;
    // Source first: a move's target is cut no earlier than its source.
    std::vector<LoopImage*> images{&source};
    if (other)
        images.push_back(&*other);

    test.setup(source.path(), target.path());
    if (::testing::Test::HasFatalFailure())
        return;
    for (LoopImage* image : images)
        ASSERT_TRUE(image->flush());
    auto filesNow = [&] {
        FileTree tree;
        addFiles(tree, "source", source.path());
        if (other)
            addFiles(tree, "target", other->path());
        return tree;
    };
    const FileTree before = filesNow();

    if (moment == CutMoment::afterSuccess) {
        ASSERT_TRUE(test.save(source.path(), target.path()));
        for (LoopImage* image : images)
            ASSERT_TRUE(image->cutPower()) << "copying the image failed: " << std::strerror(errno);
    } else {
        CutAtFirstRenameAfterCommitting cutter(target.file(test.targetFolder), images);
        // The save goes on to the end on the running images; what it leaves there is what a whole
        // save writes, the state the cut one is compared with.
        ASSERT_TRUE(test.save(source.path(), target.path()));
        ASSERT_TRUE(cutter.cut()) << "no rename after the journal said committing";
        ASSERT_FALSE(cutter.failed()) << "copying the image failed";
    }
    const FileTree after = filesNow();
    ASSERT_NE(after, before) << "the save changed nothing";

    for (LoopImage* image : images)
        ASSERT_TRUE(image->restartFromCut()) << image->error();
    // What the next save in each folder does first; what it leaves alone is reported with it.
    std::string leftAlone;
    for (const std::string& folder : {source.file(test.sourceFolder), target.file(test.targetFolder)}) {
        for (const ql::LeftTransaction& left : ql::FolderTransaction::recover(folder))
            leftAlone += "\n  left alone: " + left.stagingFolder + ": " + left.reason;
    }

    std::map<std::string, std::string> movedTo;
    if (test.otherDisk) {
        for (const auto& [path, bytes] : before)
            if (path.starts_with("source/"))
                movedTo[path] = "target/" + test.targetFolder + path.substr(path.rfind('/'));
    }
    const std::vector<std::string> damaged = damagedFiles(before, after, filesNow(), movedTo);
    std::string list;
    for (const std::string& line : damaged)
        list += "\n  " + line;
    EXPECT_TRUE(damaged.empty()) << damaged.size() << " damaged:" << list << leftAlone;
}

} // namespace qltest
