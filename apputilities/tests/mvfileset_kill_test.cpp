// qlMVFile set operations killed at every point they write, on a camera card's FAT, and with
// names at the length limits: the folders hold the old set or the new one whole, nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "apputilities/tests/apputil_testutil.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/text/ascii.h"
#include "testsupport/fat_image.h"
#include "testsupport/kill_points.h"
#include "testsupport/mv_fixture.h"

namespace {

using apptest::open;
using apptest::snapshot;
namespace fs = std::filesystem;
namespace ts = qltest;

bool ok(VARIANT_BOOL b)
{
    return b == VARIANT_TRUE;
}

// Every entry under the folders, by path relative to root, with its bytes ("<folder>" for folders).
using Tree = std::map<std::string, std::string>;

Tree treeOf(const std::string& root)
{
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        tree[name] = e.is_directory() ? "<folder>" : ts::readTextFile(e.path().string());
    }
    return tree;
}

// A set "run" of count pictures with a sound in root/src, and an older set "out" in root/dst that
// the copies and the rename replace, beside a user's file.
constexpr uint32_t kSoundMs = 200;
constexpr int32_t kSmall = 5;

void makeSets(const std::string& root, int32_t count)
{
    fs::remove_all(root + "/src");
    fs::remove_all(root + "/dst");
    fs::create_directories(root + "/src");
    fs::create_directories(root + "/dst");
    const std::string duration = std::to_string(count / 30.0);
    ASSERT_TRUE(ts::writeMvPictures(root + "/src/run", 0, count));
    ASSERT_TRUE(ts::writeMvSound(root + "/src/run.WAV", kSoundMs));
    ASSERT_TRUE(ts::writeTextFile(root + "/src/run.MV",
                                  ts::mvVersion3Text(8, 4, count, duration, false, 0, 30, "00:00:01:05")));
    ASSERT_TRUE(ts::writeMvPictures(root + "/dst/out", 0, 2, ".BMP"));
    ASSERT_TRUE(ts::writeMvSound(root + "/dst/out.WAV", 100));
    ASSERT_TRUE(ts::writeTextFile(root + "/dst/out.MV", "older set"));
    ASSERT_TRUE(ts::writeTextFile(root + "/dst/report.txt", "the user's"));
    ASSERT_TRUE(ts::writeTextFile(root + "/src/notes.txt", "the user's"));
}

using Operation = std::function<HRESULT(ql::_qlMVFile*, const std::string& root, VARIANT_BOOL*)>;

struct Row {
    const char* what;
    Operation run;
};

const Row kOperations[] = {
    {"extract", [](ql::_qlMVFile* mv, const std::string&, VARIANT_BOOL* r) { return mv->ExtractMotionFiles(1, 3, r); }},
    {"extract from the first picture",
     [](ql::_qlMVFile* mv, const std::string&, VARIANT_BOOL* r) { return mv->ExtractMotionFiles(0, 2, r); }},
    {"rename in its folder",
     [](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
         return mv->RenameMotionFiles(ql::Bstr(root + "/src/moved.MV").get(), r);
     }},
    {"rename over a set in another folder",
     [](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
         return mv->RenameMotionFiles(ql::Bstr(root + "/dst/out.MV").get(), r);
     }},
    {"copy of the set",
     [](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
         return mv->CopyAllMotionFiles(ql::Bstr(root + "/dst/out.MV").get(), r);
     }},
    {"copy of a range",
     [](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
         return mv->CopyExtentsMotionFiles(ql::Bstr(root + "/dst/out.MV").get(), 1, 3, r);
     }},
};

bool runOperation(const Row& row, const std::string& root)
{
    auto mv = ql::newMVFile();
    if (FAILED(open(mv.get(), root + "/src/run.MV")))
        return false;
    VARIANT_BOOL result = VARIANT_FALSE;
    return row.run(mv.get(), root, &result) == S_OK && ok(result);
}

// What the next operation into each folder does first: finish or undo what a killed one left.
void nextOperation(const std::string& root)
{
    for (const char* folder : {"/src", "/dst"})
        EXPECT_TRUE(ql::FolderTransaction::recover(root + folder).empty());
}

bool nothingOfOurs(const Tree& tree)
{
    for (const auto& [name, bytes] : tree) {
        if (name.find(".qlsave-") != std::string::npos || name.find(".qlmv-") != std::string::npos)
            return false;
    }
    return true;
}

struct Outcome {
    Tree before;
    Tree after;
};

// Fresh sets, and the operation run on them to the end.
Outcome runOnFreshSets(const Row& row, const std::string& root)
{
    Outcome o;
    makeSets(root, kSmall);
    o.before = treeOf(root);
    EXPECT_TRUE(runOperation(row, root));
    o.after = treeOf(root);
    EXPECT_NE(o.before, o.after);
    EXPECT_TRUE(nothingOfOurs(o.after));
    return o;
}

TEST(MvSetKill, EveryWritePointLeavesTheOldSetOrTheNewOne)
{
    apptest::TempFolder folder;
    const std::string root = folder.path();
    // Each path through the staging once: pictures renumbered in place, linked into another
    // folder over an older set, copied with a cut sound and a new header.
    for (const Row& row : {kOperations[0], kOperations[2], kOperations[3], kOperations[5]}) {
        SCOPED_TRACE(row.what);
        const auto trees = runOnFreshSets(row, root);
        const Tree& before = trees.before;
        const Tree& after = trees.after;
        killtest::atEveryWritePoint([&] { makeSets(root, kSmall); }, [&] { return runOperation(row, root); },
                                    [&](bool finished) {
                                        nextOperation(root);
                                        const Tree now = treeOf(root);
                                        if (finished)
                                            EXPECT_EQ(now, after);
                                        else
                                            EXPECT_TRUE(now == before || now == after) << "a mix of old and new";
                                    });
    }
}

// Counts the write points of one run, so that kills can land in its middle.
int g_writePoints = 0;
void countWritePoint()
{
    ++g_writePoints;
}

int writePointsOf(const std::function<bool()>& work)
{
    g_writePoints = 0;
    ql::setWritePointHook(&countWritePoint);
    const bool done = work();
    ql::setWritePointHook(nullptr);
    EXPECT_TRUE(done);
    return g_writePoints;
}

// Kills a child running work at its n-th write point; true when it was killed there.
bool killedAt(int n, const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        killtest::g_killAt = n;
        ql::setWritePointHook(&killtest::killAtWritePoint);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A set of 3,000 pictures, where a kill in the middle of the staging and of the commit finds
// thousands of files on either side.
TEST(MvSetKill, ABigSetKilledPartWayIsWholeAfterTheNextOperation)
{
    constexpr int32_t kBig = 3000;
    apptest::TempFolder folder;
    const std::string root = folder.path();
    const Row rows[] = {
        {"extract of all but the first picture",
         [](ql::_qlMVFile* mv, const std::string&, VARIANT_BOOL* r) { return mv->ExtractMotionFiles(1, kBig - 1, r); }},
        kOperations[3],
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        makeSets(root, kBig);
        const Tree before = treeOf(root);
        const int points = writePointsOf([&] { return runOperation(row, root); });
        const Tree after = treeOf(root);
        ASSERT_TRUE(nothingOfOurs(after)) << "a finished run leaves nothing hidden";
        ASSERT_GT(points, 2 * kBig) << "each picture is staged and then moved in";
        for (int n : {points / 4, points / 2, points - points / 4}) {
            SCOPED_TRACE("killed at write point " + std::to_string(n) + " of " + std::to_string(points));
            makeSets(root, kBig);
            ASSERT_TRUE(killedAt(n, [&] { return runOperation(row, root); }));
            nextOperation(root);
            const Tree now = treeOf(root);
            EXPECT_TRUE(now == before || now == after) << "a mix of old and new";
        }
    }
}

// A camera card: no modes, no hard links, no O_TMPFILE, no locks.
TEST(MvSetFat, CopiesRenamesAndExtractsOnACard)
{
    ts::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    const std::string root = card.path();
    for (const Row& row : kOperations) {
        SCOPED_TRACE(row.what);
        runOnFreshSets(row, root);
    }
    // The play range saved as a new set opens with its pictures and sound.
    makeSets(root, kSmall);
    ASSERT_TRUE(runOperation(kOperations[5], root));
    auto copy = ql::newMVFile();
    ASSERT_EQ(open(copy.get(), root + "/dst/out.MV"), S_OK);
    EXPECT_EQ(snapshot(copy.get()).count, 3);
    for (int32_t j = 0; j < 3; ++j)
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(root + "/dst/out", j, ".BMP")), 1 + j);
    EXPECT_FALSE(ts::mvSoundFrames(root + "/dst/out.WAV").empty());
}

// A card's file system ignores case: a set the camera named in capitals, opened under another
// spelling, finds its own header in the listing under the camera's name, which is no case twin.
TEST(MvSetFat, ASetInCapitalsOpenedInAnotherCaseKeepsItsFiles)
{
    ts::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    const std::string dir = card.path();
    ASSERT_TRUE(ts::writeMvPictures(dir + "/RUN", 0, 5, ".BMP"));
    ASSERT_TRUE(ts::writeMvSound(dir + "/RUN.WAV", 167));
    ASSERT_TRUE(ts::writeTextFile(dir + "/RUN.MV", ts::mvVersion3Text(8, 4, 5, "0.16666666666666666", false, 0, 30,
                                                                       "00:00:01:05")));
    if (!ql::fileExists(dir + "/run.MV"))
        GTEST_SKIP() << "this FAT driver looks names up by their case";
    auto mv = ql::newMVFile();
    ASSERT_EQ(open(mv.get(), dir + "/run.MV"), S_OK);
    ASSERT_EQ(mv->DeleteMotionFiles(), S_OK);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// A card through FUSE: each spelling of a name has its own inode, as on other mounts of file
// systems that ignore case. A target that names the set through its folder in another case is the
// set itself, refused with nothing changed; a camera's set (".bmp", ".wav") keeps every picture when
// a range is extracted in place or when it replaces an older set spelt so.
struct CardRow {
    const char* what;
    const char* opened; // relative to the row's folder, which run is given as root
    Operation run;
    // The sets the folders then hold ("REC/run"), by the number each picture carries; empty:
    // refused, and the folders as before.
    std::map<std::string, std::vector<int32_t>> after;
};

// The names of a folder in lower case, sorted.
std::set<std::string> lowerNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(ql::asciiLowercased(e.path().filename().string()));
    return names;
}

Operation onCard(HRESULT (ql::_qlMVFile::*op)(BSTR, VARIANT_BOOL*), const char* target)
{
    return [op, target](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
        return (mv->*op)(ql::Bstr(root + "/" + target).get(), r);
    };
}

Operation rangeOnCard(const char* target, int32_t from, int32_t to)
{
    return [=](ql::_qlMVFile* mv, const std::string& root, VARIANT_BOOL* r) {
        return mv->CopyExtentsMotionFiles(ql::Bstr(root + "/" + target).get(), from, to, r);
    };
}

Operation extract(int32_t from, int32_t to)
{
    return [=](ql::_qlMVFile* mv, const std::string&, VARIANT_BOOL* r) { return mv->ExtractMotionFiles(from, to, r); };
}

TEST(MvSetFat, AnotherSpellingReachesTheSameFiles)
{
    ts::FatImage card;
    QLTEST_REQUIRE_FAT_IMAGE(card);
    using ql::_qlMVFile;
    const CardRow rows[] = {
        {"copy of the set onto itself", "REC/run.MV", onCard(&_qlMVFile::CopyAllMotionFiles, "rec/run.MV"), {}},
        {"copy of a range onto itself", "REC/run.MV", rangeOnCard("rec/run.MV", 1, 3), {}},
        {"rename onto itself", "REC/run.MV", onCard(&_qlMVFile::RenameMotionFiles, "rec/run.MV"), {}},
        {"opened through the other spelling, copied onto itself", "rec/run.MV",
         onCard(&_qlMVFile::CopyAllMotionFiles, "REC/RUN.MV"), {}},
        {"range onto itself, opened through the other spelling", "Rec/run.MV", rangeOnCard("REC/run.MV", 0, 4), {}},
        {"extract of a range", "rec/run.MV", extract(1, 3), {{"REC/run", {1, 2, 3}}, {"OUT/out", {0, 1}}}},
        {"extract from the first picture", "REC/run.MV", extract(0, 2),
         {{"REC/run", {0, 1, 2}}, {"OUT/out", {0, 1}}}},
        {"copy over an older set", "REC/run.MV", onCard(&_qlMVFile::CopyAllMotionFiles, "out/out.MV"),
         {{"REC/run", {0, 1, 2, 3, 4}}, {"OUT/out", {0, 1, 2, 3, 4}}}},
        {"copy of a range over an older set", "rec/run.MV", rangeOnCard("OUT/out.MV", 2, 4),
         {{"REC/run", {0, 1, 2, 3, 4}}, {"OUT/out", {2, 3, 4}}}},
        {"rename over an older set", "rec/run.MV", onCard(&_qlMVFile::RenameMotionFiles, "out/out.MV"),
         {{"OUT/out", {0, 1, 2, 3, 4}}}},
        {"rename in its folder spelt otherwise", "REC/run.MV", onCard(&_qlMVFile::RenameMotionFiles, "rec/go.MV"),
         {{"REC/go", {0, 1, 2, 3, 4}}, {"OUT/out", {0, 1}}}},
    };
    int n = 0;
    for (const CardRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh folders each: the kernel caches each spelling's inode on its own.
        const std::string root = card.path() + "/" + std::to_string(++n);
        fs::create_directories(root + "/REC");
        fs::create_directories(root + "/OUT");
        // As a camera writes them.
        ASSERT_TRUE(ts::writeMvPictures(root + "/REC/run", 0, 5));
        ASSERT_TRUE(ts::writeMvSound(root + "/REC/run.wav", 167));
        ASSERT_TRUE(ts::writeTextFile(root + "/REC/run.MV", ts::mvVersion3Text(8, 4, 5, "0.16666666666666666", false,
                                                                               0, 30, "00:00:01:05")));
        ASSERT_TRUE(ts::writeMvPictures(root + "/OUT/out", 0, 2));
        ASSERT_TRUE(ts::writeMvSound(root + "/OUT/out.wav", 100));
        ASSERT_TRUE(ts::writeTextFile(root + "/OUT/out.mv", "older set"));
        ASSERT_TRUE(ts::writeTextFile(root + "/OUT/report.txt", "the user's"));
        const Tree before = treeOf(root);

        auto mv = ql::newMVFile();
        ASSERT_EQ(open(mv.get(), root + "/" + row.opened), S_OK);
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(row.run(mv.get(), root, &result), S_OK);
        EXPECT_EQ(ok(result), !row.after.empty());
        if (row.after.empty()) {
            EXPECT_EQ(treeOf(root), before);
            continue;
        }
        std::map<std::string, std::set<std::string>> names = {{"REC", {}}, {"OUT", {"report.txt"}}};
        for (const auto& [set, numbers] : row.after) {
            const std::string folder = set.substr(0, set.find('/'));
            const std::string name = set.substr(set.find('/') + 1);
            names[folder].insert({name + ".mv", name + ".wav"});
            for (size_t j = 0; j < numbers.size(); ++j) {
                names[folder].insert(ts::mvPictureName(name, int32_t(j)));
                EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(root + "/" + set, int32_t(j))), numbers[j]) << set << j;
            }
        }
        for (const auto& [folder, expected] : names)
            EXPECT_EQ(lowerNames(root + "/" + folder), expected) << folder;
        EXPECT_TRUE(nothingOfOurs(treeOf(root)));
    }
}

// A rename in the set's folder spelt otherwise renames each file: on a card with less free space
// than the set, copies would not fit.
TEST(MvSetFat, ARenameInItsFolderSpeltOtherwiseNeedsNoSpace)
{
    ts::FatImage card(4);
    QLTEST_REQUIRE_FAT_IMAGE(card);
    const std::string root = card.path();
    fs::create_directories(root + "/REC");
    // Four pictures of about 720 KB each: the card has room for about one more.
    ASSERT_TRUE(ts::writeMvPictures(root + "/REC/run", 0, 4, ".bmp", 600, 400));
    ASSERT_TRUE(ts::writeTextFile(root + "/REC/run.MV",
                                  ts::mvVersion3Text(600, 400, 4, "0.13333333333333333", false, 0, 30, "00:00:01:05")));
    ASSERT_LT(fs::space(root).available, 4u * 720'000u);
    auto mv = ql::newMVFile();
    ASSERT_EQ(open(mv.get(), root + "/REC/run.MV"), S_OK);
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(mv->RenameMotionFiles(ql::Bstr(root + "/rec/go.MV").get(), &result), S_OK);
    EXPECT_TRUE(ok(result));
    std::set<std::string> expected = {"go.mv"};
    for (int32_t j = 0; j < 4; ++j) {
        expected.insert(ts::mvPictureName("go", j));
        EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(root + "/REC/go", j)), j) << j;
    }
    EXPECT_EQ(lowerNames(root + "/REC"), expected);
}

// Picture names are six bytes longer than the header's: a target whose pictures would pass the
// file system's 255 bytes is refused before anything is written; one at the limit works. The names
// are Japanese, three bytes a character, so that the paths stay within 259 characters.
std::string japanese(int characters)
{
    std::string text;
    for (int i = 0; i < characters; ++i)
        text += "動";
    return text;
}

TEST(MvSetNames, TargetsAtTheNameLimit)
{
    apptest::TempFolder folder;
    const std::string root = folder.path();
    makeSets(root, kSmall);
    auto mv = ql::newMVFile();
    ASSERT_EQ(open(mv.get(), root + "/src/run.MV"), S_OK);
    const Tree before = treeOf(root);

    const std::string tooLong = root + "/dst/" + japanese(83) + ".MV"; // pictures: 258 bytes
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_TRUE(FAILED(mv->CopyExtentsMotionFiles(ql::Bstr(tooLong).get(), 0, 2, &result)));
    EXPECT_FALSE(ok(result));
    EXPECT_EQ(treeOf(root), before);

    const std::string longest = root + "/dst/" + japanese(82) + ".MV"; // pictures: 255 bytes
    ASSERT_EQ(mv->CopyExtentsMotionFiles(ql::Bstr(longest).get(), 0, 2, &result), S_OK);
    EXPECT_TRUE(ok(result));
    EXPECT_EQ(ts::mvPictureNumber(ts::mvPictureName(root + "/dst/" + japanese(82), 2, ".BMP")), 2);
    EXPECT_TRUE(nothingOfOurs(treeOf(root)));
}

} // namespace
