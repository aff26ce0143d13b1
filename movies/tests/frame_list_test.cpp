// Frame lists: merges, stepping, files.
#include <gtest/gtest.h>

#include <filesystem>

#include "movies/frame_list.h"
#include "platform/kernel/files.h"
#include "testsupport/file_bytes.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/link_at.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/tempfolder.h"

namespace {

// Adds each frame in order and ignores Add's result, so any frame Add refuses is left out without
// notice.
cFrameList listOf(std::initializer_list<int64_t> frames)
{
    cFrameList list;
    for (int64_t f : frames)
        list.Add(f);
    return list;
}

// Resets the cursor and collects what Next yields until it returns -1, the end value; any walk the
// caller had in progress is lost.
std::vector<int64_t> walk(cFrameList& list)
{
    std::vector<int64_t> out;
    list.Reset();
    for (int64_t f; (f = list.Next()) != -1;)
        out.push_back(f);
    return out;
}

} // namespace

TEST(FrameList, MergesWalkBothListsOnce)
{
    using V = std::vector<int64_t>;
    // Each case gives both inputs and the expected result of each merge. The merges act as one
    // two-cursor walk: in {5, 1} with {3}, 3 is below 5 so it comes first, then b is used up and
    // 5, 1 follow as they stand. In {2, 2} with {2}, the one pair of equal frames matches once, so
    // And keeps one 2 and Xor keeps a's unmatched second 2.
    struct Case {
        V a, b, orResult, andResult, xorResult;
    } cases[] = {
        {{1, 3, 5}, {3, 4}, {1, 3, 4, 5}, {3}, {1, 4, 5}},
        {{2, 2}, {2}, {2, 2}, {2}, {2}},
        {{}, {7, 8}, {7, 8}, {}, {7, 8}},
        {{5, 1}, {3}, {3, 5, 1}, {}, {3, 5, 1}}, // not ascending: the same steps as they stand
    };
    for (const Case& c : cases) {
        cFrameList a, b;
        for (int64_t f : c.a)
            a.Add(f);
        for (int64_t f : c.b)
            b.Add(f);
        // The merges are static and return a new list.
        EXPECT_EQ(cFrameList::MergeOr(a, b).Frames(), c.orResult);
        EXPECT_EQ(cFrameList::MergeAnd(a, b).Frames(), c.andResult);
        EXPECT_EQ(cFrameList::MergeXor(a, b).Frames(), c.xorResult);
        EXPECT_EQ(a.Frames(), c.a) << "inputs stay unchanged";
    }
}

TEST(FrameList, StepsOnlyAfterResetAndRefusesNegativeFrames)
{
    cFrameList list = listOf({3, 1, 3, 2});
    // The list holds frames, yet Next still returns -1 because Reset has not yet been called.
    EXPECT_EQ(list.Next(), -1) << "no cursor before the first reset";
    EXPECT_FALSE(list.Add(-1)) << "-1 would read as the end";
    // Frames above INT32_MAX are refused as well, so stored frames lie in 0..INT32_MAX.
    EXPECT_FALSE(list.Add(int64_t(INT32_MAX) + 1));
    // Both copies of 3 go, leaving 1 and 2.
    list.Remove(3);
    EXPECT_EQ(walk(list), (std::vector<int64_t>{1, 2}));
    list.Reset();
    EXPECT_EQ(list.Next(), 1);
    list.Add(9);
    // After Add the cursor is stale and Next gives -1 until the next Reset.
    EXPECT_EQ(list.Next(), -1) << "a change makes the cursor stale";
}

TEST(FrameList, SaveAndLoadRoundTrip)
{
    qltest::TempFolder dir;
    const std::string path = dir.file("list.txt");
    cFrameList list = listOf({7, 0, 12, 2147483647});
    // Save writes each frame in decimal followed by CRLF, in list order.
    ASSERT_EQ(list.Save(path), S_OK);
    std::string text;
    ASSERT_EQ(ql::readWholeFile(path, 1000, text), S_OK);
    EXPECT_EQ(text, "7\r\n0\r\n12\r\n2147483647\r\n");

    cFrameList loaded;
    ASSERT_TRUE(loaded.Load(path));
    // Load appends to what the list already holds, so loading the same file twice gives each frame
    // twice.
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(loaded.Frames(), (std::vector<int64_t>{7, 0, 12, 2147483647, 7, 0, 12, 2147483647}));

    // Load skips whitespace, refused frames and out-of-range numbers, and stops at the first token
    // that is not a number.
    struct Case {
        const char* text;
        std::vector<int64_t> frames;
    } cases[] = {
        {"", {}},
        {"\r\n\n \t", {}},
        {"  4\t5\n-1\n6", {4, 5, 6}},           // a stored -1 is refused, not taken as the end
        {"1 2 x 3", {1, 2}},                   // reading ends at text
        {"99999999999999999999 8", {8}},       // out of range: skipped
        {"\xEF\xBB\xBF" "3\r\n4\r\n", {3, 4}},    // a UTF-8 mark from a Windows editor
        {"\xEF\xBB\xBF", {}},
        {"5 \xEF\xBB\xBF" "6", {5}},              // only at the start is it a mark
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(qltest::writeTextFile(path, c.text));
        cFrameList l;
        // Load reports success even for an empty file or one whose reading stops early.
        EXPECT_TRUE(l.Load(path));
        EXPECT_EQ(l.Frames(), c.frames) << c.text;
    }
    // A failed Load or Save leaves the list's frames as they were.
    cFrameList untouched = listOf({1});
    EXPECT_FALSE(untouched.Load(dir.file("missing.txt")));
    EXPECT_NE(untouched.Save(dir.file("no/such/folder.txt")), S_OK);
    EXPECT_EQ(untouched.Frames(), (std::vector<int64_t>{1}));
}

// The list's name may be this user's symbolic link, followed to a user's file; never into a file
// of a movie of that folder, where the save is refused with every file as it was. A hard link of a
// picture, or another user's link to it, is only replaced.
TEST(FrameList, ASaveNeverReachesAMoviesFileThroughALink)
{
    using Kind = qltest::LinkKind;
    using Outcome = qltest::LinkOutcome;
    // to: from the movie's folder
    const qltest::LinkCase cases[] = {
        {"our link to the header", Kind::ownLink, "run.mv", Outcome::refused},
        {"our link to a picture", Kind::ownLink, "run00000.bmp", Outcome::refused},
        {"our link to a free picture name", Kind::ownLink, "run00009.bmp", Outcome::refused},
        {"our link to a user's file", Kind::ownLink, "notes/list.txt", Outcome::followed},
        {"our link to a free name elsewhere", Kind::ownLink, "notes/new.txt", Outcome::followed},
        {"a hard link of a picture", Kind::hardLink, "run00000.bmp", Outcome::replaced},
        {"another user's link to a picture", Kind::othersLink, "run00000.bmp", Outcome::replaced},
    };
    // Each case uses a fresh folder with a two-frame movie set named run, a user file under notes,
    // and list.txt made as the case's kind of link. The snapshot taken before the save shows
    // whether a refused save changed any file.
    for (const qltest::LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        qltest::TempFolder dir;
        qltest::MvSet set;
        set.frames = 2;
        ASSERT_TRUE(qltest::writeMvSet(dir.file("run"), set));
        std::filesystem::create_directory(dir.file("notes"));
        qltest::putFile(dir.file("notes/list.txt"), "7\r\n");
        const std::string name = dir.file("list.txt");
        ASSERT_TRUE(qltest::makeLinkAt(name, c.to, c.kind));
        const qltest::FolderSnapshot before = qltest::folderSnapshot(dir.path());
        const HRESULT hr = listOf({1, 2}).Save(name);
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(hr, E_ACCESSDENIED);
            EXPECT_EQ(qltest::folderSnapshot(dir.path()), before);
            continue;
        }
        EXPECT_EQ(hr, S_OK);
        // A followed link stays a symbolic link; a replaced hard link or another user's link
        // becomes a plain file.
        EXPECT_EQ(std::filesystem::is_symlink(name), c.outcome == Outcome::followed);
        EXPECT_EQ(qltest::fileBytes(name), "1\r\n2\r\n");
        // A replaced link's target keeps its earlier bytes, read from the snapshot by its
        // folder-relative name; a followed link's target now holds the list.
        EXPECT_EQ(qltest::fileBytes(dir.file(c.to)), c.outcome == Outcome::replaced ? before.at(c.to) : "1\r\n2\r\n");
    }
}
