/*
 * Checks the export dialogs' name proposals against a real temporary folder. proposeTargetFile
 * numbers a "編集済N" copy separately for each file kind, and proposeTargetFolder numbers a sibling
 * folder that shownFolderOf gives back. sharesSourceSideFiles decides whether an output would sit
 * beside the source under the same base name. Each test writes the names that are to count as
 * taken before it asks, because the proposals read the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "movieplaycontrol/export/proposals.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::exportui::proposeTargetFile;
using ql::exportui::proposeTargetFolder;
using ql::exportui::sharesSourceSideFiles;
using ql::exportui::shownFolderOf;

TEST(ExportProposals, FileNumbersSkipTakenNamesPerKind)
{
    const qltest::TempFolder folder;
    const std::string d = folder.path();
    ASSERT_TRUE(qltest::writeTextFile(d + "/run 編集済1.avi", "x"));
    // Another kind's name does not take the number.
    ASSERT_TRUE(qltest::writeTextFile(d + "/clip 編集済1.avi", "x"));
    // Each row is a source and its expected proposal. Because "run 編集済1.avi" exists, run.avi and
    // run.AVI both get 2, with the extension lowered. "clip 編集済1.avi" does not block number 1 for
    // .mv, .cm8 or .qlvideo. A .bin source gets a plain .qlvideo name, and a source in the root
    // folder still gets 1.
    struct Case {
        std::string source, expected;
    } cases[] = {
        {d + "/run.avi", d + "/run 編集済2.avi"},
        {d + "/run.AVI", d + "/run 編集済2.avi"},
        {d + "/clip.mv", d + "/clip 編集済1.mv"},
        {d + "/clip.CM8", d + "/clip 編集済1.cm8"},
        {d + "/clip.qlvideo", d + "/clip 編集済1.qlvideo"},
        {d + "/clip.bin", d + "/clip.qlvideo"},
        {"/run.qlvideo", "/run 編集済1.qlvideo"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proposeTargetFile(c.source), c.expected) << c.source;
}

TEST(ExportProposals, FolderKeepsCaseAndSkipsTakenFolders)
{
    const qltest::TempFolder folder;
    const std::string movies = folder.file("Movies");
    // Numbers 1 and 2 are taken by folders, so the first free proposal is 3.
    std::filesystem::create_directories(movies + " 編集済1");
    std::filesystem::create_directories(movies + " 編集済2");
    const std::string target = proposeTargetFolder(movies + "/run.avi");
    EXPECT_EQ(target, movies + " 編集済3/run.avi");
    EXPECT_EQ(shownFolderOf(target), movies + " 編集済3");
    EXPECT_FALSE(std::filesystem::exists(movies + " 編集済3")) << "a proposal makes nothing";
    // A file of the folder's name takes the number too: the folder could not be made there.
    ASSERT_TRUE(qltest::writeTextFile(movies + " 編集済3", "x"));
    // Number 3 is now held by a plain file, so the proposal moves on to 4.
    EXPECT_EQ(proposeTargetFolder(movies + "/run.avi"), movies + " 編集済4/run.avi");
    // In the root folder the folder part is empty, so the numbered folder is just the suffix under
    // "/".
    EXPECT_EQ(proposeTargetFolder("/run.avi"), "/ 編集済1/run.avi");
}

TEST(ExportProposals, OutputSharingTheSourcesSideFilesIsDetectedByFolderIdentity)
{
    const qltest::TempFolder folder;
    std::filesystem::create_directories(folder.file("rec/sub"));
    // The symbolic link gives the source's folder a second spelling, so a match must come from the
    // folder itself, not from its path text.
    std::filesystem::create_directory_symlink(folder.file("rec"), folder.file("alias"));
    const std::string source = folder.file("rec/run1.mv");
    ASSERT_TRUE(qltest::writeTextFile(source, "x"));
    EXPECT_TRUE(sharesSourceSideFiles(source, folder.file("rec/run1.avi")));
    // Reached through the link and with the base name in another case, it is still the source's
    // side-file set.
    EXPECT_TRUE(sharesSourceSideFiles(source, folder.file("alias/RUN1.avi")));
    // A path that leaves the folder and comes back by ".." resolves to the source's folder.
    EXPECT_TRUE(sharesSourceSideFiles(source, folder.file("rec/sub/../run1.qlvideo")));
    EXPECT_FALSE(sharesSourceSideFiles(source, folder.file("rec/run2.avi")));
    // A subfolder is another folder, even with the same base name.
    EXPECT_FALSE(sharesSourceSideFiles(source, folder.file("rec/sub/run1.avi")));
    // A folder that does not exist never matches.
    EXPECT_FALSE(sharesSourceSideFiles(source, folder.file("missing/run1.avi")));
}

} // namespace
