// What users bring from Windows: comment files written there (CP932, CR LF; also UTF-8 from an
// editor) and movies whose names are CP932 bytes, some holding the byte 0x5C.
#include <gtest/gtest.h>

#include <filesystem>

#include "movies/movie_comment.h"
#include "movies/qlmovies.h"
#include "movies/tests/movie_test_util.h"
#include "platform/kernel/files.h"
#include "platform/text/encoding.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/require_tool.h"

namespace {

using movietest::exportOf;

// Names in CP932: "クリップ", "ソフト" and "表示" (the last two with the trail byte 0x5C).
const std::string kClip = "\x83\x4E\x83\x8A\x83\x62\x83\x76";
const std::string kSoft = "\x83\x5C\x83\x74\x83\x67";
const std::string kShow = "\x95\x5C\x8E\xA6";

std::string readFile(const std::string& path)
{
    std::string bytes;
    EXPECT_EQ(ql::readWholeFile(path, 1 << 20, bytes), S_OK) << path;
    return bytes;
}

// A comment file as the writer lays it out, CR LF, with the comments given as file bytes.
std::string commentFileBytes(const std::vector<std::pair<int, std::string>>& comments, std::string_view mark = "")
{
    std::string out(mark);
    out += "[Format]\r\nVersion=1.2\r\n\r\n[Playback]\r\nPlayback_StartFrame=1\r\nPlayback_EndFrame=8\r\n\r\n"
           "[Flag]\r\nDeinterlace=1\r\n\r\n[Comment]\r\n";
    for (const auto& [frame, text] : comments) {
        std::string number = std::to_string(frame);
        out += std::string(8 - number.size(), ' ') + number + " = " + text + "\r\n";
    }
    return out;
}

// The MV set "run.mv" of 10 frames, which the comment files' play range fits; answers its path.
std::string tenFrameMovie(const movietest::TempDir& dir)
{
    qltest::MvSet set;
    set.frames = 10;
    EXPECT_TRUE(qltest::writeMvSet(dir.file("run"), set));
    return dir.file("run.mv");
}

struct CommentFileCase {
    const char* name;
    std::string bytes;
    std::map<int64_t, std::string> comments; // as read, UTF-8
};

void PrintTo(const CommentFileCase& c, std::ostream* os) { *os << c.name; }

std::vector<CommentFileCase> commentFileCases()
{
    return {
        // Every pair is also valid UTF-8 (D0 BD reads "н" there): the file is CP932.
        {"cp932_halfwidth_kana_only",
         commentFileBytes({{2, "\xD0\xBD"}, {3, "\xD6\xBC"}, {4, "\xC3\xBD\\n\xD2\xB0"}}),
         {{2, "ﾐｽ"}, {3, "ﾖｼ"}, {4, "ﾃｽ\r\nﾒｰ"}}},
        {"cp932_kanji", commentFileBytes({{2, ql::utf8ToCp932("表示テスト\\n二行目")}, {5, "\xD0\xBD"}}),
         {{2, "表示テスト\r\n二行目"}, {5, "ﾐｽ"}}},
        {"utf8_kanji", commentFileBytes({{2, "表示テスト\\n二行目"}, {6, "漢字ｱ"}}),
         {{2, "表示テスト\r\n二行目"}, {6, "漢字ｱ"}}},
        {"utf8_with_mark", commentFileBytes({{2, "表示"}, {7, "н"}}, "\xEF\xBB\xBF"), {{2, "表示"}, {7, "н"}}},
    };
}

class WindowsCommentFile : public ::testing::TestWithParam<CommentFileCase> {};

// Read right, and written back unchanged byte for byte: by a save, and by the detach that the
// control library's close does.
TEST_P(WindowsCommentFile, ReadsRightAndAnUnchangedRewriteKeepsEveryByte)
{
    const CommentFileCase& c = GetParam();
    movietest::TempDir dir;
    const std::string movie = tenFrameMovie(dir);
    const std::string file = dir.file("run.qlcomment");
    ASSERT_TRUE(qltest::writeTextFile(file, c.bytes));
    for (bool detach : {false, true}) {
        IqlMovie2* opened = MovieFromFile2(movie.c_str());
        ASSERT_NE(opened, nullptr);
        auto* decorator = dynamic_cast<cMovieComment2*>(opened);
        EXPECT_EQ(decorator->Data().comments, c.comments);
        EXPECT_EQ(decorator->Data().playStart, 1);
        EXPECT_EQ(decorator->Data().playEnd, 8);
        EXPECT_EQ(decorator->GetDeinterlaceFlag(), 1);
        if (detach) {
            dynamic_cast<iMovieAdapter2*>(opened)->Detach()->Release();
        } else {
            EXPECT_EQ(decorator->SaveComments(), S_OK);
        }
        opened->Release();
        EXPECT_EQ(readFile(file), c.bytes) << (detach ? "detached" : "saved");
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WindowsCommentFile, ::testing::ValuesIn(commentFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A change is written in the encoding the file was read in: CP932 stays CP932, UTF-8 keeps its
// mark and the characters CP932 lacks.
TEST(WindowsCommentFileChange, KeepsTheEncodingItWasReadIn)
{
    movietest::TempDir dir;
    const std::string movie = tenFrameMovie(dir);
    const std::string file = dir.file("run.qlcomment");
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {commentFileBytes({{1, "\xD0\xBD"}}), commentFileBytes({{1, "\xD0\xBD"}, {2, ql::utf8ToCp932("表")}})},
        {commentFileBytes({{1, "漢"}}), commentFileBytes({{1, "漢"}, {2, "表"}})},
        {commentFileBytes({{1, "😀"}}, "\xEF\xBB\xBF"), commentFileBytes({{1, "😀"}, {2, "表"}}, "\xEF\xBB\xBF")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(qltest::writeTextFile(file, c.before));
        IqlMovie2* opened = MovieFromFile2(movie.c_str());
        ASSERT_NE(opened, nullptr);
        auto* comments = dynamic_cast<iMovieComment2*>(opened);
        comments->SetComment(2, "表");
        auto* decorator = dynamic_cast<cMovieComment2*>(opened);
        decorator->Data().playStart = 1;
        decorator->Data().playEnd = 8;
        comments->SetDeinterlaceFlag(1);
        EXPECT_EQ(comments->SaveComments(), S_OK);
        opened->Release();
        EXPECT_EQ(readFile(file), c.after);
    }
}

using PathFn = int32_t (*)(const char*);
using HandleFn = int32_t (*)(int32_t);
using AviInfoFn = int32_t (*)(const char*, double*, double*, int32_t*, int32_t*, char*);

// Opened through every factory with its frame count; the path comes back byte for byte and the
// comment file beside it is the movie's own.
void expectOpens(const std::string& path, int frames)
{
    SCOPED_TRACE(ql::displayPath(path));
    const int32_t movie2 = exportOf<PathFn>("qlmMovieFromFile2")(path.c_str());
    ASSERT_NE(movie2, 0);
    EXPECT_EQ(exportOf<HandleFn>("qlmGetFrameCount2")(movie2), frames);
    EXPECT_EQ(exportOf<HandleFn>("qlmRelease2")(movie2), 1);

    const int32_t movie1 = exportOf<PathFn>("qlmMovieFromFile")(path.c_str());
    ASSERT_NE(movie1, 0);
    EXPECT_EQ(exportOf<HandleFn>("qlmGetFrameCount")(movie1), frames);
    EXPECT_EQ(exportOf<HandleFn>("qlmRelease")(movie1), 1);

    double seconds = 0, count = 0;
    EXPECT_EQ(exportOf<AviInfoFn>("qlmGetAVIInfo")(path.c_str(), &seconds, &count, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(count, frames);

    IqlMovie2* chain = MovieFromFile2(path.c_str());
    ASSERT_NE(chain, nullptr);
    char16_t name[260] = {};
    dynamic_cast<iMovieMetadataReader2*>(chain)->GetFilename(name);
    EXPECT_EQ(ql::utf16ToUtf8(name), path);
    dynamic_cast<iMovieComment2*>(chain)->SetComment(1, "表");
    EXPECT_EQ(dynamic_cast<iMovieComment2*>(chain)->SaveComments(), S_OK);
    chain->Release();
    const std::string base = path.substr(0, path.rfind('.'));
    EXPECT_NE(readFile(base + ".qlcomment").find(ql::utf8ToCp932("       1 = 表")), std::string::npos);
}

TEST(Cp932Names, AnMvSetWithItsPicturesAndSoundOpens)
{
    movietest::TempDir dir;
    for (const std::string& name : {kSoft, kShow, kClip}) {
        qltest::MvSet set;
        set.frames = 4;
        const std::string base = dir.file(name);
        ASSERT_TRUE(qltest::writeMvSet(base, set));
        ASSERT_TRUE(qltest::writeMvSound(base + ".wav", 4));
        std::filesystem::rename(base + ".mv", base + ".MV");
        expectOpens(base + ".MV", 4);
    }
}

TEST(Cp932Names, AnAviOpens)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    movietest::TempDir dir;
    qltest::FixtureSpec fixture;
    fixture.codec = "rawvideo";
    fixture.pixFmt = "bgr24";
    fixture.frames = 7;
    const std::string made = dir.file("made.avi");
    ASSERT_TRUE(qltest::writeFixtureAvi(made, fixture).ok());
    // A folder of CP932 name too: neither its 0x5C nor the name's splits the path.
    const std::string folder = dir.file(kSoft);
    ASSERT_EQ(ql::createFolder(folder), S_OK);
    for (const std::string& name : {kClip, kShow}) {
        const std::string path = folder + "/" + name + ".avi";
        std::filesystem::copy_file(made, path);
        expectOpens(path, 7);
    }
}

} // namespace
