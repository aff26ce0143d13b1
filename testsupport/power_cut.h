#pragma once
// Power-cut states of a save on loop images (loop_image.h), and the check of what they leave: the
// files under some folders before, after and now, and which files are neither their old bytes nor
// the whole new ones.
#include <map>
#include <string>
#include <vector>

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
    size_t m_stagedAtCommit = 0;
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

} // namespace qltest
