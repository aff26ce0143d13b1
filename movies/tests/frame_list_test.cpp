// Frame lists: merges, stepping, files.
#include <gtest/gtest.h>

#include "movies/frame_list.h"
#include "platform/kernel/files.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/tempfolder.h"

namespace {

cFrameList listOf(std::initializer_list<int64_t> frames)
{
    cFrameList list;
    for (int64_t f : frames)
        list.Add(f);
    return list;
}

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
        EXPECT_EQ(cFrameList::MergeOr(a, b).Frames(), c.orResult);
        EXPECT_EQ(cFrameList::MergeAnd(a, b).Frames(), c.andResult);
        EXPECT_EQ(cFrameList::MergeXor(a, b).Frames(), c.xorResult);
        EXPECT_EQ(a.Frames(), c.a) << "inputs stay unchanged";
    }
}

TEST(FrameList, StepsOnlyAfterResetAndRefusesNegativeFrames)
{
    cFrameList list = listOf({3, 1, 3, 2});
    EXPECT_EQ(list.Next(), -1) << "no cursor before the first reset";
    EXPECT_FALSE(list.Add(-1)) << "-1 would read as the end";
    EXPECT_FALSE(list.Add(int64_t(INT32_MAX) + 1));
    list.Remove(3);
    EXPECT_EQ(walk(list), (std::vector<int64_t>{1, 2}));
    list.Reset();
    EXPECT_EQ(list.Next(), 1);
    list.Add(9);
    EXPECT_EQ(list.Next(), -1) << "a change makes the cursor stale";
}

TEST(FrameList, SaveAndLoadRoundTrip)
{
    qltest::TempFolder dir;
    const std::string path = dir.file("list.txt");
    cFrameList list = listOf({7, 0, 12, 2147483647});
    ASSERT_EQ(list.Save(path), S_OK);
    std::string text;
    ASSERT_EQ(ql::readWholeFile(path, 1000, text), S_OK);
    EXPECT_EQ(text, "7\r\n0\r\n12\r\n2147483647\r\n");

    cFrameList loaded;
    ASSERT_TRUE(loaded.Load(path));
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(loaded.Frames(), (std::vector<int64_t>{7, 0, 12, 2147483647, 7, 0, 12, 2147483647}));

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
        EXPECT_TRUE(l.Load(path));
        EXPECT_EQ(l.Frames(), c.frames) << c.text;
    }
    cFrameList untouched = listOf({1});
    EXPECT_FALSE(untouched.Load(dir.file("missing.txt")));
    EXPECT_NE(untouched.Save(dir.file("no/such/folder.txt")), S_OK);
    EXPECT_EQ(untouched.Frames(), (std::vector<int64_t>{1}));
}
