// qlComment over a movie's comment store and qlResult frame lists.
#include <filesystem>
#include <vector>

#include "movieplaycontrol/model/tests/model_fixture.h"

namespace {

using namespace modeltest;

// Each test starts from a fresh 20-frame MV set, c.mv, in its own temporary folder, so comments
// saved by one test never reach another.
class CommentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qltest::MvSet set;
        set.frames = 20;
        ASSERT_TRUE(qltest::writeMvSet(m_folder.file("c"), set));
        m_path = m_folder.file("c.mv");
    }

    // A new comment object over a new video of the movie (as a fresh open reads the file).
    ql::ComPtr<ql::_qlComment> open()
    {
        // Failures here are expectations, not assertions, because gtest's fatal assertions can
        // only be used in functions that return void.
        ql::ComPtr<ql::_qlVideo> video = ql::newVideo();
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(video->Load(bstr(m_path).get(), &ok), S_OK);
        EXPECT_TRUE(isTrue(ok));
        ql::ComPtr<ql::_qlComment> comment = ql::newComment();
        EXPECT_EQ(comment->putref_Video(video.get()), S_OK);
        return comment;
    }

    // GetComment answers S_OK with an empty string for a frame that has no comment, so "" means no
    // comment.
    static std::string commentOf(ql::_qlComment* comment, int32_t frame)
    {
        ql::Bstr text;
        EXPECT_EQ(comment->GetComment(frame, text.put()), S_OK);
        return text.utf8();
    }

    // Reset rewinds the list's cursor, then GetNext yields frames until it returns something other
    // than S_OK or the -1 end marker; for example, a list of 3, 7 and 12 walks as {3, 7, 12}.
    static std::vector<int32_t> walk(ql::_qlResult* list)
    {
        std::vector<int32_t> frames;
        list->Reset();
        for (int32_t f = 0; list->GetNext(&f) == S_OK && f != -1;)
            frames.push_back(f);
        return frames;
    }

    // An empty list from a search that matches nothing, then the frames added.
    static ql::ComPtr<ql::_qlResult> listOf(ql::_qlComment* comment, std::initializer_list<int32_t> frames)
    {
        ql::ComPtr<ql::_qlResult> list;
        // The frame list class cannot be created by ProgID, so a search that cannot match is the
        // way to get an empty list to fill.
        EXPECT_EQ(comment->FindComment(ql::Bstr("no comment holds this").get(), list.put()), S_OK);
        for (int32_t f : frames)
            list->Add(f);
        return list;
    }

    qltest::TempFolder m_folder;
    std::string m_path;
};

TEST_F(CommentTest, CommentsAreFoundInFrameOrderThenMinusOne)
{
    ql::ComPtr<ql::_qlComment> comment = open();
    // The comments go in out of order, to show that the search returns them by frame number.
    for (int32_t frame : {12, 3, 7})
        comment->SetComment(frame, ql::Bstr("mark " + std::to_string(frame)).get());
    EXPECT_EQ(commentOf(comment.get(), 7), "mark 7");
    EXPECT_EQ(commentOf(comment.get(), 8), "") << "a frame without a comment";

    ASSERT_EQ(comment->ResetCommentFinding(), S_OK);
    std::vector<int32_t> found;
    // Five calls for three comments: after frame 12 the search keeps answering -1 and does not
    // start over. next is seeded with -2 so that an untouched output would show.
    for (int i = 0; i < 5; ++i) {
        int32_t next = -2;
        EXPECT_EQ(comment->FindNextComment(ql::Bstr("").get(), &next), S_OK);
        found.push_back(next);
    }
    EXPECT_EQ(found, (std::vector<int32_t>{3, 7, 12, -1, -1}));

    comment->ResetCommentFinding();
    int32_t next = -2;
    // Of the three comments, only "mark 12" contains "k 1", so the first match is frame 12.
    comment->FindNextComment(ql::Bstr("k 1").get(), &next);
    EXPECT_EQ(next, 12) << "a text matches inside the comment";

    ql::ComPtr<ql::_qlResult> all;
    ASSERT_EQ(comment->FindComment(ql::Bstr("mark").get(), all.put()), S_OK);
    ASSERT_TRUE(all);
    EXPECT_EQ(walk(all.get()), (std::vector<int32_t>{3, 7, 12}));
    ql::ComPtr<ql::_qlResult> none;
    ASSERT_EQ(comment->FindComment(ql::Bstr("zz").get(), none.put()), S_OK);
    // A search with no match gives a list whose Count is 0, not a null pointer.
    ASSERT_TRUE(none) << "an empty list, not Nothing";
    int32_t count = -1;
    none->get_Count(&count);
    EXPECT_EQ(count, 0);

    comment->RemoveComment(7);
    EXPECT_EQ(commentOf(comment.get(), 7), "");
}

TEST_F(CommentTest, FrameListsMergeAddAndRemove)
{
    ql::ComPtr<ql::_qlComment> comment = open();
    // With a = {1, 2}, b = {3} and c = {2, 3, 4}, a Xor c keeps 1 from a and 3 and 4 from c,
    // because 2 is in both.
    ql::ComPtr<ql::_qlResult> a = listOf(comment.get(), {1, 2});
    ql::ComPtr<ql::_qlResult> b = listOf(comment.get(), {3});
    ql::ComPtr<ql::_qlResult> c = listOf(comment.get(), {2, 3, 4});

    const struct {
        const char* what;
        HRESULT (ql::_qlResult::*merge)(ql::_qlResult*, ql::_qlResult**);
        ql::_qlResult* left;
        ql::_qlResult* right;
        std::vector<int32_t> expected;
    } merges[] = {
        {"And without common frames", &ql::_qlResult::MergeAnd, a.get(), b.get(), {}},
        {"And", &ql::_qlResult::MergeAnd, a.get(), c.get(), {2}},
        {"Or", &ql::_qlResult::MergeOr, a.get(), b.get(), {1, 2, 3}},
        {"Xor", &ql::_qlResult::MergeXor, a.get(), c.get(), {1, 3, 4}},
    };
    for (const auto& m : merges) {
        ql::ComPtr<ql::_qlResult> merged;
        // Calls the merge through the member-function pointer on the left list, with the right
        // list as its argument.
        ASSERT_EQ((m.left->*m.merge)(m.right, merged.put()), S_OK) << m.what;
        ASSERT_TRUE(merged) << m.what;
        EXPECT_EQ(walk(merged.get()), m.expected) << m.what;
        // The pointer is seeded with the previous merge result, so a null afterwards cannot come
        // from a pointer that was null from the start.
        ql::ComPtr<ql::_qlResult> withNothing = merged;
        EXPECT_EQ((m.left->*m.merge)(nullptr, withNothing.put()), S_OK);
        EXPECT_FALSE(withNothing) << m.what << " with Nothing";
    }
    // Each merge builds a new list; the left operand a still walks as {1, 2} after all of them.
    EXPECT_EQ(walk(a.get()), (std::vector<int32_t>{1, 2})) << "inputs unchanged";

    ql::ComPtr<ql::_qlResult> twice = listOf(comment.get(), {5, 6, 5});
    // The list holds 5 twice, and a single Remove(5) takes out both entries.
    twice->Remove(5);
    EXPECT_EQ(walk(twice.get()), (std::vector<int32_t>{6})) << "every entry equal to the frame goes";
}

TEST_F(CommentTest, SaveAnswersAFileThatCannotBeWritten)
{
    // A folder at the path c.qlcomment leaves Save no file to write the comments into.
    ASSERT_TRUE(std::filesystem::create_directory(m_folder.file("c.qlcomment"))) << "a folder in the way";
    ql::ComPtr<ql::_qlComment> comment = open();
    comment->SetComment(3, ql::Bstr("lost without a word").get());
    // Save must report that failure through its HRESULT.
    EXPECT_TRUE(FAILED(comment->Save()));
}

TEST_F(CommentTest, LongAndJapaneseCommentsFlagAndPlayRangeSurviveSaveAndReopen)
{
    // Longer than the first read buffer, with multi-byte characters across its end.
    std::string longText(4091, 'a');
    // 4091 one-byte characters plus 303 three-byte UTF-8 characters make 4091 + 909 = 5000 bytes.
    for (int i = 0; i < 303; ++i)
        longText += "長";
    ASSERT_EQ(longText.size(), 5000u);
    const std::string japanese = "ここでボールが跳ねる";
    {
        // This scope releases the comment object and its video before the reopen, so the reopened
        // object can only read what Save wrote.
        ql::ComPtr<ql::_qlComment> comment = open();
        comment->SetComment(2, ql::Bstr(longText).get());
        comment->SetComment(9, ql::Bstr(japanese).get());
        EXPECT_EQ(commentOf(comment.get(), 2), longText) << "whole before saving too";
        comment->put_DeinterlaceFlag(ql::DeinterlaceFlags::BottomTop);
        comment->put_PlaybackStartFrame(4);
        comment->put_PlaybackEndFrame(15);
        ASSERT_EQ(comment->Save(), S_OK);
    }
    ql::ComPtr<ql::_qlComment> reopened = open();
    EXPECT_EQ(commentOf(reopened.get(), 2), longText);
    EXPECT_EQ(commentOf(reopened.get(), 9), japanese);
    ql::DeinterlaceFlags flag = ql::DeinterlaceFlags::None;
    reopened->get_DeinterlaceFlag(&flag);
    EXPECT_EQ(flag, ql::DeinterlaceFlags::BottomTop);
    int32_t start = 0, end = 0;
    reopened->get_PlaybackStartFrame(&start);
    reopened->get_PlaybackEndFrame(&end);
    EXPECT_EQ(start, 4);
    EXPECT_EQ(end, 15);
}

} // namespace
