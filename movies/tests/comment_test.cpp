// The comment file and the comment decorator in the opening chain.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "movies/movie_comment.h"
#include "movies/qlmovies.h"
#include "testsupport/qlvideo_recording.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/text/encoding.h"
#include "testsupport/fat_image.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/kill_points.h"
#include "testsupport/link_at.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/tempfolder.h"

namespace {

// Tests the per-movie comment store: ParseCommentText and FormatCommentText on their own, then the
// comment decorator that MovieFromFile2 puts around a movie, reached through iMovieComment2 and
// the data of cMovieComment2. Opened owns one opened movie for a scope, releases it on
// destruction, and gives comment reads, searches and the raw data. mvMovie writes a small MV set
// into a temporary folder, and readFile reads a saved file back whole. The decorator tests cover
// defaults, saving and reopening, moving a legacy name, CP932 text, links, case twins, merging
// with another writer, kills during a save and a FAT card.
std::string readFile(const std::string& path)
{
    std::string bytes;
    EXPECT_EQ(ql::readWholeFile(path, 1 << 20, bytes), S_OK) << path;
    return bytes;
}

// An MV movie of frames frames in dir; answers its path.
std::string mvMovie(const qltest::TempFolder& dir, const char* name = "run1", int frames = 100)
{
    // 2 by 2 pictures keep the set small; the frame count sets the default play range, 0 to 99 for
    // 100 frames.
    qltest::MvSet set;
    set.frames = frames;
    set.picture.width = 2;
    set.picture.height = 2;
    const std::string base = dir.file(name);
    // EXPECT rather than ASSERT, because the helper has to return a value.
    EXPECT_TRUE(qltest::writeMvSet(base, set));
    // The path of the header; the pictures share the base name.
    return base + ".mv";
}

// Opens one movie for a scope. movie is null when the open fails, and the destructor releases only
// a movie that opened.
struct Opened {
    IqlMovie2* movie;
    explicit Opened(const std::string& path) : movie(MovieFromFile2(path.c_str())) {}
    ~Opened()
    {
        if (movie)
            movie->Release();
    }
    // Dereferences the cast, so it may only be called when the comment decorator is present.
    iMovieComment2& comments() { return *dynamic_cast<iMovieComment2*>(movie); }
    // The decorator's parsed state, read and written directly by the tests: play range, flag,
    // comments and encoding.
    cMovieCommentData& data() { return dynamic_cast<cMovieComment2*>(movie)->Data(); }
    std::string comment(int64_t frame)
    {
        char buffer[4096] = {};
        return comments().GetComment(frame, buffer, sizeof buffer) ? buffer : "<none>";
    }
    std::vector<int64_t> find(const char* text)
    {
        std::vector<int64_t> out;
        // The search is reset first, so each call lists every match from the first comment on; -1
        // ends the list.
        comments().ResetCommentFinding();
        for (int64_t f; (f = comments().FindNextComment(text)) != -1;)
            out.push_back(f);
        return out;
    }
};

} // namespace

TEST(CommentFile, GrammarOfTheReader)
{
    struct Case {
        const char* name;
        const char* text;
        int64_t start, end;
        int32_t flag;
        std::map<int64_t, std::string> comments;
    } cases[] = {
        {"keys", "[Playback]\nPlayback_StartFrame=4\n Playback_EndFrame = 9\n\n[Flag]\nDeinterlace=2\n", 4, -1, 2, {}},
        {"flag header consumed", "[Playback]\r\nPlayback_StartFrame=3\r\n[Flag]\r\nDeinterlace=1\r\n", 3, -1, 0, {}},
        {"values", "[Playback]\nPlayback_StartFrame=  -12abc\nPlayback_EndFrame=99999999999\n", -12, INT32_MAX, 0, {}},
        {"comments", "[Comment]\n   12 = a\\nb  \nx=y\nnoequals\n5 =\n[Flag]=3\n", 0, -1, 0,
         {{12, "a\r\nb"}, {0, "3"}, {5, ""}}}, // any line with "=" is a comment
        {"later wins", "[Comment]\n1=a\n1=b\n", 0, -1, 0, {{1, "b"}}},
        {"case-sensitive headers", "[playback]\nPlayback_StartFrame=4\n", 0, -1, 0, {}},
    };
    // Nothing in the text sets the defaults: start 0, end -1, flag 0, no comments.
    for (const Case& c : cases) {
        cMovieCommentData data;
        ParseCommentText(c.text, data);
        // "keys": a key line with a leading blank is not read, so the end stays -1. "values": "
        // -12abc" reads as -12, and an end beyond 32 bits gives INT32_MAX.
        EXPECT_EQ(data.playStart, c.start) << c.name;
        EXPECT_EQ(data.playEnd, c.end) << c.name;
        EXPECT_EQ(data.deinterlace, c.flag) << c.name;
        // "comments": the number is trimmed, "\n" becomes CR LF, trailing blanks go, and a key
        // that is no number, as in "[Flag]=3", counts as frame 0; the later line for a frame wins.
        EXPECT_EQ(data.comments, c.comments) << c.name;
    }
}

TEST(CommentFile, WriterFormat)
{
    cMovieCommentData data;
    data.playStart = 2;
    data.playEnd = 41;
    data.deinterlace = -7;
    data.comments = {{5, ""}, {12, "a\r\nb"}, {123456789, "x\ny"}};
    // Frame numbers are right-aligned to 8 characters, and 123456789 is written in full. Both CR
    // LF and a lone LF are written as "\n", and the empty comment keeps its "= ".
    EXPECT_EQ(FormatCommentText(data),
              "[Format]\r\nVersion=1.2\r\n\r\n[Playback]\r\nPlayback_StartFrame=2\r\nPlayback_EndFrame=41\r\n\r\n"
              "[Flag]\r\nDeinterlace=-7\r\n\r\n[Comment]\r\n       5 = \r\n      12 = a\\nb\r\n123456789 = x\\ny\r\n");
    // The extension is replaced; the legacy name appends "qlcomment" to the name without its
    // extension.
    EXPECT_EQ(CommentFileName("/d/rec/run1.avi"), "/d/rec/run1.qlcomment");
    EXPECT_EQ(LegacyCommentFileName("/d/rec/run1.avi"), "/d/rec/run1qlcomment");
    // A dot in a folder name is not an extension, so ".qlcomment" is appended.
    EXPECT_EQ(CommentFileName("/d/re.c/run1"), "/d/re.c/run1.qlcomment");
}

TEST(CommentDecorator, NewMovieHasDefaults)
{
    qltest::TempFolder dir;
    Opened m(mvMovie(dir));
    ASSERT_NE(m.movie, nullptr);
    // A movie without a comment file has flag 0, plays from 0 to the last frame, and has no
    // comments.
    EXPECT_EQ(m.comments().GetDeinterlaceFlag(), 0);
    EXPECT_EQ(m.data().playStart, 0);
    EXPECT_EQ(m.data().playEnd, 99);
    EXPECT_TRUE(m.find(nullptr).empty());
}

TEST(CommentDecorator, SaveAndReopenKeepEverything)
{
    qltest::TempFolder dir;
    const std::string path = mvMovie(dir);
    std::string written;
    {
        Opened m(path);
        m.comments().SetComment(12, "a\r\nb");
        m.comments().SetComment(5, "");
        // The second byte of 表 in CP932 is 0x5C, the backslash byte, which the escaping must not
        // touch.
        m.comments().SetComment(7, "表n");
        m.comments().SetComment(8, " \tpad ");
        m.comments().SetComment(30, "lf\nonly");
        // Negative frames are stored and saved, but searches skip them.
        m.comments().SetComment(-4, "negative");
        m.comments().SetDeinterlaceFlag(2);
        m.data().playStart = 10;
        m.data().playEnd = 20;
        m.comments().ResetCommentFinding();
        // The search starts at the lowest frame that is not negative.
        ASSERT_EQ(m.comments().FindNextComment(nullptr), 5);
        ASSERT_EQ(m.comments().SaveComments(), S_OK);
        EXPECT_EQ(m.comments().FindNextComment(nullptr), -1) << "the save leaves the search behind the last comment";
        written = readFile(dir.file("run1.qlcomment"));
        EXPECT_EQ(m.find(nullptr), (std::vector<int64_t>{5, 7, 8, 12, 30})) << "negative frames are never found";
        EXPECT_EQ(m.find(""), m.find(nullptr));
        EXPECT_EQ(m.find("\\"), std::vector<int64_t>{}) << "表 holds the byte 0x5C in CP932, not a backslash";
        EXPECT_EQ(m.find("表"), std::vector<int64_t>{7});
    }
    // The file holds CP932 bytes, while the interface speaks UTF-8.
    EXPECT_NE(written.find(ql::utf8ToCp932("       7 = 表n\r\n")), std::string::npos) << "written as CP932";
    Opened m(path);
    EXPECT_EQ(m.comment(12), "a\r\nb");
    EXPECT_EQ(m.comment(5), "");
    EXPECT_EQ(m.comment(7), "表n") << "the text is not unescaped byte-wise";
    EXPECT_EQ(m.comment(8), "pad") << "blanks and tabs at the ends are lost";
    // Restores the padded text that the reread trimmed, so the second save has the same data to
    // write as the first.
    m.comments().SetComment(8, " \tpad ");
    // A lone LF was saved as "\n" and comes back as CR LF.
    EXPECT_EQ(m.comment(30), "lf\r\nonly");
    EXPECT_EQ(m.comment(-4), "negative") << "kept and saved again";
    EXPECT_EQ(m.comments().GetDeinterlaceFlag(), 2);
    EXPECT_EQ(m.data().playStart, 10);
    EXPECT_EQ(m.data().playEnd, 20);
    ASSERT_EQ(m.comments().SaveComments(), S_OK);
    // Nothing changed since the first save, so the bytes must match exactly.
    EXPECT_EQ(readFile(dir.file("run1.qlcomment")), written) << "a second save is byte-identical";
}

TEST(CommentDecorator, StoredRangesAreCorrected)
{
    struct Case {
        const char* text;
        int64_t start, end;
    } cases[] = {
        {"[Playback]\nPlayback_StartFrame=-3\nPlayback_EndFrame=99999\n", 0, 99},
        {"[Playback]\nPlayback_StartFrame=50\nPlayback_EndFrame=40\n", 0, 99},
        {"[Playback]\nPlayback_StartFrame=5\nPlayback_EndFrame=-2\n", 0, 99},
        {"[Playback]\nPlayback_StartFrame=5\nPlayback_EndFrame=60\n", 5, 60},
    };
    // A start below 0, an end beyond the last frame, a start after the end, or a negative end all
    // reset the range to the whole movie, 0 to 99; the range 5 to 60 is kept.
    for (const Case& c : cases) {
        qltest::TempFolder dir;
        const std::string path = mvMovie(dir);
        // The comment file is in place before the movie opens, so it is read during the open.
        ASSERT_TRUE(qltest::writeTextFile(dir.file("run1.qlcomment"), c.text));
        Opened m(path);
        EXPECT_EQ(m.data().playStart, c.start) << c.text;
        EXPECT_EQ(m.data().playEnd, c.end) << c.text;
    }
}

TEST(CommentDecorator, ReadsCp932WrittenElsewhereAndMigratesTheLegacyName)
{
    qltest::TempFolder dir;
    const std::string path = mvMovie(dir);
    // Written in CP932 under the legacy name, as another program would write it.
    const std::string text = ql::utf8ToCp932("[Comment]\r\n       3 = 表示テスト\\n二行目\r\n");
    ASSERT_TRUE(qltest::writeTextFile(dir.file("run1qlcomment"), text));
    {
        Opened m(path);
        // The text comes back in UTF-8, with "\n" turned into CR LF.
        EXPECT_EQ(m.comment(3), "表示テスト\r\n二行目");
        EXPECT_EQ(m.find("テスト"), std::vector<int64_t>{3});
        ASSERT_EQ(m.comments().SaveComments(), S_OK);
    }
    // After a successful save only the new name is left.
    EXPECT_FALSE(ql::fileExists(dir.file("run1qlcomment")));
    EXPECT_NE(readFile(dir.file("run1.qlcomment")).find(ql::utf8ToCp932("表示テスト\\n二行目")), std::string::npos);
}

// One comment name a symbolic link to the other: the save writes through the link, and the file it
// wrote stays, with the comments read and the new one; a link left beside it names it still.
TEST(CommentDecorator, ASaveThroughALinkKeepsTheFileItWrote)
{
    const struct {
        const char* name;
        const char* file; // the real file
        const char* link; // a symbolic link to it
    } cases[] = {
        {"the new name links to the old", "run1qlcomment", "run1.qlcomment"},
        {"the old name links to the new", "run1.qlcomment", "run1qlcomment"},
    };
    // Each case runs in a fresh folder so that links from one case do not reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        const std::string path = mvMovie(dir);
        ASSERT_TRUE(qltest::writeTextFile(dir.file(c.file), "[Comment]\r\n1=legacytext\r\n"));
        // A relative link target, resolved within the movie's folder.
        std::filesystem::create_symlink(c.file, dir.file(c.link));
        {
            Opened m(path);
            EXPECT_EQ(m.comment(1), "legacytext");
            m.comments().SetComment(2, "newtext");
            ASSERT_EQ(m.comments().SaveComments(), S_OK);
        }
        Opened again(path);
        EXPECT_EQ(again.comment(1), "legacytext");
        EXPECT_EQ(again.comment(2), "newtext");
        // The real file, not just the link, holds the new comment.
        EXPECT_NE(readFile(dir.file(c.file)).find("newtext"), std::string::npos);
    }
}

// The save replaces the comment name and follows this user's symbolic link, but never into a
// file of a movie of that folder or of those its movies share: refused with every file as it was.
// A hard link, or another user's link, is only replaced: the file it shares keeps its bytes.
TEST(CommentDecorator, ASaveReachesOnlyACommentFileThroughALink)
{
    namespace fs = std::filesystem;
    using Kind = qltest::LinkKind;
    using Outcome = qltest::LinkOutcome;
    // to: from the movie's folder
    const qltest::LinkCase cases[] = {
        {"our link to a picture", Kind::ownLink, "run100000.bmp", Outcome::refused},
        {"our link to the header", Kind::ownLink, "run1.mv", Outcome::refused},
        {"our link to a free picture name", Kind::ownLink, "run100100.bmp", Outcome::refused},
        {"our link to another movie's tracking data", Kind::ownLink, "take1.kvd", Outcome::refused},
        {"our link to the spectra's sync file", Kind::ownLink, "DU920P_SYNC", Outcome::refused},
        {"our link to a FITS frame", Kind::ownLink, "f1.fits", Outcome::refused},
        {"our link to a user's file", Kind::ownLink, "elsewhere/notes.txt", Outcome::followed},
        {"our link to a free name elsewhere", Kind::ownLink, "elsewhere/new.txt", Outcome::followed},
        {"a hard link of a picture", Kind::hardLink, "run100000.bmp", Outcome::replaced},
        {"a hard link of a user's file", Kind::hardLink, "elsewhere/notes.txt", Outcome::replaced},
        {"another user's link to a picture", Kind::othersLink, "run100000.bmp", Outcome::replaced},
    };
    for (const qltest::LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        qltest::TempFolder dir;
        // Three frames, so the pictures are run100000.bmp to run100002.bmp and run100100.bmp is a
        // free picture name.
        const std::string path = mvMovie(dir, "run1", 3);
        // Files that belong to other movies and data sets in the same folder, as link targets.
        for (const char* name : {"take1.avi", "take1.kvd", "DU920P_SYNC", "f1.fits"})
            ASSERT_TRUE(qltest::writeTextFile(dir.file(name), std::string("bytes of ") + name));
        ASSERT_EQ(::mkdir(dir.file("elsewhere").c_str(), 0777), 0);
        ASSERT_TRUE(qltest::writeTextFile(dir.file("elsewhere/notes.txt"), "my notes"));
        const std::string name = dir.file("run1.qlcomment");
        const std::string linked = dir.file(c.to);
        // The comment name is made as a link of the kind under test, pointing at c.to.
        ASSERT_TRUE(qltest::makeLinkAt(name, c.to, c.kind));
        // Snapshots taken before the save are what the refused and replaced cases must still show.
        const qltest::FolderSnapshot movieFolder = qltest::folderSnapshot(dir.path());
        const qltest::FolderSnapshot others = qltest::folderSnapshot(dir.file("elsewhere"));
        // Starts as a failure, so a save that never ran cannot pass as S_OK.
        HRESULT hr = E_FAIL;
        {
            // The scope releases the movie before the files are checked.
            Opened m(path);
            ASSERT_NE(m.movie, nullptr);
            m.comments().SetComment(2, "newtext");
            hr = m.comments().SaveComments();
        }
        switch (c.outcome) {
        case Outcome::refused:
            // A refused save leaves the link in place and the whole movie folder byte for byte as
            // it was.
            EXPECT_EQ(hr, E_ACCESSDENIED);
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_EQ(qltest::folderSnapshot(dir.path()), movieFolder);
            break;
        case Outcome::followed:
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_NE(readFile(linked).find("newtext"), std::string::npos);
            break;
        case Outcome::replaced:
            EXPECT_EQ(hr, S_OK);
            // The name becomes a plain file of its own, while the target keeps its earlier bytes.
            EXPECT_FALSE(fs::is_symlink(name));
            EXPECT_NE(readFile(name).find("newtext"), std::string::npos);
            // The earlier bytes come from whichever snapshot holds the target.
            EXPECT_EQ(qltest::fileBytes(linked), std::string_view(c.to).starts_with("elsewhere/") ? others.at("notes.txt") : movieFolder.at(c.to));
            break;
        }
        // Only a followed link may change a file in the other folder.
        if (c.outcome != Outcome::followed) {
            EXPECT_EQ(qltest::folderSnapshot(dir.file("elsewhere")), others);
        }
        EXPECT_NE(Opened(path).movie, nullptr) << "the set still opens";
    }
}

// Two movies whose names differ only in case: each reads and writes its own comment file.
TEST(CommentDecorator, ACaseTwinNeverTakesTheOthersComments)
{
    qltest::TempFolder dir;
    const std::string lower = mvMovie(dir, "run1");
    const std::string upper = mvMovie(dir, "Run1");
    const std::string theirs = "[Comment]\r\n3=Run1's\r\n";
    // Only the upper-case twin has a comment file.
    ASSERT_TRUE(qltest::writeTextFile(dir.file("Run1.qlcomment"), theirs));
    {
        Opened m(lower);
        // The lower-case movie must not read Run1.qlcomment.
        EXPECT_EQ(m.comment(3), "<none>");
        m.comments().SetComment(4, "run1's");
        ASSERT_EQ(m.comments().SaveComments(), S_OK);
    }
    // The twin's file is untouched by the other movie's save.
    EXPECT_EQ(readFile(dir.file("Run1.qlcomment")), theirs);
    EXPECT_EQ(Opened(lower).comment(4), "run1's");
    EXPECT_EQ(Opened(upper).comment(3), "Run1's");
}

TEST(CommentDecorator, FailedSaveReportsAndKeepsTheLegacyFile)
{
    qltest::TempFolder dir;
    const std::string path = mvMovie(dir);
    ASSERT_TRUE(qltest::writeTextFile(dir.file("run1qlcomment"), "[Comment]\n1=kept\n"));
    // A folder named like the new comment file makes the save fail.
    ASSERT_EQ(::mkdir(dir.file("run1.qlcomment").c_str(), 0777), 0) << "a folder in the way of the file";
    Opened m(path);
    EXPECT_EQ(m.comment(1), "kept");
    EXPECT_TRUE(FAILED(m.comments().SaveComments()));
    // The legacy file is removed only after a successful save, so a failure loses nothing.
    EXPECT_TRUE(ql::fileExists(dir.file("run1qlcomment")));
}

// Two viewers on one movie: "mine" opens, "theirs" opens, changes and saves, then mine changes and
// saves. What the other writer did to frames mine left alone stays; a frame both changed keeps
// mine and the save says so; the range is mine where mine moved it. Without another writer the
// file is what mine holds, byte for byte.
TEST(CommentDecorator, ASaveMergesWhatAnotherWriterSavedSinceTheRead)
{
    using Step = std::function<void(Opened&)>;
    // The helpers build steps that run on a given viewer, so each case lists the actions of its
    // two writers as data.
    const auto set = [](int64_t frame, const char* text) { return [=](Opened& m) { m.comments().SetComment(frame, text); }; };
    const auto remove = [](int64_t frame) { return [=](Opened& m) { m.comments().RemoveComment(frame); }; };
    const auto range = [](int64_t start, int64_t end) {
        return [=](Opened& m) {
            m.data().playStart = start;
            m.data().playEnd = end;
        };
    };
    struct Case {
        const char* name;
        Step theirs; // empty: no other writer
        Step mine;
        std::map<int64_t, std::string> comments;
        HRESULT answer;
        int64_t playStart, playEnd;
    } cases[] = {
        {"file unchanged", {}, set(7, "mine"), {{1, "a"}, {2, "b"}, {7, "mine"}}, S_OK, 0, 99},
        {"other added", set(5, "theirs"), set(7, "mine"), {{1, "a"}, {2, "b"}, {5, "theirs"}, {7, "mine"}}, S_OK, 0, 99},
        {"other removed", remove(2), set(7, "mine"), {{1, "a"}, {7, "mine"}}, S_OK, 0, 99},
        {"other changed", set(1, "theirs"), set(2, "mine"), {{1, "theirs"}, {2, "mine"}}, S_OK, 0, 99},
        {"both changed one frame", set(1, "theirs"), set(1, "mine"), {{1, "mine"}, {2, "b"}},
         QL_S_COMMENTS_MERGED_OVER, 0, 99},
        {"mine removed what they changed", set(1, "theirs"), remove(1), {{2, "b"}}, QL_S_COMMENTS_MERGED_OVER, 0, 99},
        {"both wrote the same", set(1, "same"), set(1, "same"), {{1, "same"}, {2, "b"}}, S_OK, 0, 99},
        {"their range", range(10, 20), set(7, "mine"), {{1, "a"}, {2, "b"}, {7, "mine"}}, S_OK, 10, 20},
        {"my range", range(10, 20), range(30, 40), {{1, "a"}, {2, "b"}}, S_OK, 30, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::TempFolder dir;
        const std::string path = mvMovie(dir);
        const std::string file = dir.file("run1.qlcomment");
        // Both viewers start from frames 1 and 2 holding "a" and "b".
        ASSERT_TRUE(qltest::writeTextFile(file, "[Comment]\r\n1 = a\r\n2 = b\r\n"));
        // "mine" reads the file before the other writer changes it.
        Opened mine(path);
        if (c.theirs) {
            Opened theirs(path);
            // The other viewer changes, saves and closes before "mine" makes its own change.
            c.theirs(theirs);
            ASSERT_EQ(theirs.comments().SaveComments(), S_OK);
        }
        c.mine(mine);
        // QL_S_COMMENTS_MERGED_OVER reports that a frame the other writer changed was overwritten
        // by this save; it is a success code, and the next save gives S_OK.
        EXPECT_EQ(mine.comments().SaveComments(), c.answer);
        const std::string bytes = readFile(file);
        // After the save the in-memory data is the merged result, so the file equals that data
        // formatted and encoded.
        EXPECT_EQ(bytes, ql::encodeLegacyText(FormatCommentText(mine.data()), mine.data().encoding));
        cMovieCommentData saved;
        ParseCommentText(bytes, saved);
        EXPECT_EQ(saved.comments, c.comments);
        EXPECT_EQ(saved.playStart, c.playStart);
        EXPECT_EQ(saved.playEnd, c.playEnd);
        // Saved again with nothing new, the merged comments stay (they are mine now).
        EXPECT_EQ(mine.comments().SaveComments(), S_OK);
        EXPECT_EQ(readFile(file), bytes);
    }
}

// A save killed anywhere: after the next transaction in the folder the comments are the older or
// the newer ones, the legacy file goes only once the new file is in place, and nothing else is
// there. On a camera card (FAT: no modes, no hard links) the save works as well.
TEST(CommentDecorator, KilledOrOnACardASaveLosesNothing)
{
    qltest::TempFolder dir;
    const std::string path = mvMovie(dir, "run1", 4);
    const std::string older = "[Comment]\r\n1=older\r\n";
    const std::string legacy = "[Comment]\r\n2=legacy\r\n";
    // Each attempt opens the movie anew and adds "newer" to frame 3.
    auto save = [&] {
        Opened m(path);
        m.comments().SetComment(3, "newer");
        return SUCCEEDED(m.comments().SaveComments());
    };
    // Each attempt starts from both the current and the legacy file.
    auto prepare = [&] {
        ASSERT_TRUE(qltest::writeTextFile(dir.file("run1.qlcomment"), older));
        ASSERT_TRUE(qltest::writeTextFile(dir.file("run1qlcomment"), legacy));
    };
    // The names allowed afterwards: the set's files now in the folder plus run1.qlcomment, with
    // the legacy file left out since it may go.
    std::set<std::string> movieFiles{"run1.qlcomment"};
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        movieFiles.insert(e.path().filename().string());
    killtest::atEveryWritePoint(prepare, save, [&](bool finished) {
        // The folder's transaction recovery runs first and must answer an empty list.
        EXPECT_TRUE(ql::FolderTransaction::recover(dir.path()).empty());
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.insert(e.path().filename().string());
        const std::string now = readFile(dir.file("run1.qlcomment"));
        // Any content other than the older file counts as saved, and then it must hold the new
        // comment.
        const bool saved = now != older;
        if (saved) {
            EXPECT_NE(now.find("newer"), std::string::npos);
        }
        // A save that reported finishing must have left the newer file.
        EXPECT_TRUE(!finished || saved);
        EXPECT_TRUE(saved || names.count("run1qlcomment")) << "the legacy file went before the new one came";
        names.erase("run1qlcomment");
        // No temporary or stray file may stay behind.
        EXPECT_EQ(names, movieFiles);
    });

    qltest::FatImage card;
    // Both a FAT image with its files and the copy below are needed for the card part.
    QLTEST_REQUIRE_FAT_IMAGE(card);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        ASSERT_TRUE(qltest::writeTextFile(card.file(e.path().filename().string()), readFile(e.path().string())));
    ASSERT_TRUE(qltest::writeTextFile(card.file("run1qlcomment"), legacy));
    {
        Opened m(card.file("run1.mv"));
        m.comments().SetComment(3, "on the card");
        ASSERT_EQ(m.comments().SaveComments(), S_OK);
    }
    EXPECT_NE(readFile(card.file("run1.qlcomment")).find("on the card"), std::string::npos);
    // The legacy file is also removed on the card.
    EXPECT_FALSE(ql::fileExists(card.file("run1qlcomment")));
}

TEST(CommentDecorator, GetCommentBuffers)
{
    qltest::TempFolder dir;
    Opened m(mvMovie(dir));
    // "abc" is 3 bytes and 表 is 3 more in UTF-8, so the text needs 7 bytes with its NUL.
    m.comments().SetComment(1, "abc表");
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    // A frame without a comment answers false and leaves the buffer alone.
    EXPECT_FALSE(m.comments().GetComment(2, buffer, 8));
    EXPECT_EQ(buffer[0], 'z') << "no comment: untouched";
    EXPECT_FALSE(m.comments().GetComment(1, buffer, 0));
    EXPECT_EQ(buffer[0], 'z');
    // Five bytes hold "abc" and the NUL; 表 needs three more, so it is left out whole and the call
    // answers false.
    EXPECT_FALSE(m.comments().GetComment(1, buffer, 5));
    EXPECT_STREQ(buffer, "abc") << "cut before the character that does not fit";
    // Seven bytes fit the whole text and its NUL exactly.
    EXPECT_TRUE(m.comments().GetComment(1, buffer, 7));
    EXPECT_STREQ(buffer, "abc表");
    // A null text removes the comment, so the removal that follows finds nothing and answers 0.
    m.comments().SetComment(1, nullptr);
    EXPECT_EQ(m.comments().RemoveComment(1), 0);
}

TEST(CommentDecorator, DetachWritesTheFileAndGivesBackTheChain)
{
    qltest::TempFolder dir;
    const std::string path = mvMovie(dir);
    IqlMovie2* movie = MovieFromFile2(path.c_str());
    ASSERT_NE(movie, nullptr);
    dynamic_cast<iMovieComment2*>(movie)->SetComment(4, "four");
    // Detach hands back the wrapped movie and writes the comment file.
    IqlMovie2* inner = dynamic_cast<iMovieAdapter2*>(movie)->Detach();
    ASSERT_NE(inner, nullptr);
    // The movie handed back has no comment interface of its own.
    EXPECT_EQ(dynamic_cast<iMovieComment2*>(inner), nullptr);
    movie->Release();
    // Releasing the decorator after Detach leaves the wrapped movie usable.
    EXPECT_TRUE(inner->Seek(1)) << "the inner movie lives on";
    inner->Release();
    Opened again(path);
    // The comment set before Detach was saved to the file.
    EXPECT_EQ(again.comment(4), "four");
}

TEST(CommentDecorator, TriggeredRecordingShowsItsTriggerComment)
{
    qltest::TempFolder dir;
    movietest::Recording r;
    r.tracks = {movietest::RecordingTrack{8, 8, 4}};
    r.ring = 10;
    r.capacity = 5;
    r.before = 6; // fewer than the ring holds: the trigger frame is 6, its slot 10
    r.after = 3;
    const std::string path = dir.file("trig.qlvideo");
    ASSERT_TRUE(movietest::writeRecording(path, r));
    {
        Opened m(path);
        ASSERT_NE(m.movie, nullptr);
        // The trigger comment is the only comment of a recording without a comment file.
        EXPECT_EQ(m.find(nullptr), std::vector<int64_t>{6});
        EXPECT_EQ(m.comment(6), cMovieComment2::kTriggerComment);
        // A comment the user sets on the trigger frame replaces the trigger comment.
        m.comments().SetComment(6, "mine");
        ASSERT_EQ(m.comments().SaveComments(), S_OK);
    }
    Opened m(path);
    EXPECT_EQ(m.comment(6), "mine") << "a stored comment stays";
}
