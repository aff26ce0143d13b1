// What users bring from Windows, in the viewer: a comment file written there and movies whose
// names are CP932 bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "platform/text/encoding.h"
#include "viewer/tests/viewer_fixture.h"

namespace {

using viewertest::readText;
using viewertest::ViewerTest;

// Half-width katakana only (ﾐｽ = D0 BD, ﾖｼ = D6 BC: valid UTF-8 too), CP932 with CR LF, as the
// writer lays it out for a recording of 30 frames, its trigger frame 0 commented.
const std::string kKatakanaComments =
    "[Format]\r\nVersion=1.2\r\n\r\n[Playback]\r\nPlayback_StartFrame=0\r\nPlayback_EndFrame=29\r\n\r\n"
    "[Flag]\r\nDeinterlace=0\r\n\r\n[Comment]\r\n       0 = \xC3\xBD\r\n       5 = \xD0\xBD\r\n"
    "      12 = \xD6\xBC\\n\xD2\xB0\r\n";

TEST_F(ViewerTest, OpeningAndClosingKeepsAWindowsCommentFileByteForByte)
{
    const std::string path = movie("a");
    const std::string comments = m_folder.file("a.qlcomment");
    ASSERT_TRUE(viewertest::writeText(comments, kKatakanaComments));
    auto& w = start({path});
    ASSERT_TRUE(w.usrPlayer().Movie());
    w.close();
    EXPECT_EQ(readText(comments), kKatakanaComments);
}

// "クリップ" and "表示" (95 5C 8E A6: the byte 0x5C) in CP932, in a folder "ソフト" of CP932 name.
TEST_F(ViewerTest, AMovieOfCp932NameOpensAndShowsItsNameDecoded)
{
    const std::string folder = m_folder.file("\x83\x5C\x83\x74\x83\x67");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const struct {
        std::string name;
        const char* shown;
    } cases[] = {{"\x83\x4E\x83\x8A\x83\x62\x83\x76", "クリップ"}, {"\x95\x5C\x8E\xA6", "表示"}};
    auto& w = start();
    for (const auto& c : cases) {
        const std::string path = folder + "/" + c.name + ".qlvideo";
        std::filesystem::rename(movie("made"), path);
        ASSERT_TRUE(w.OpenMovie(path)) << c.shown;
        EXPECT_EQ(w.windowTitle().toStdString(), std::string(c.shown) + ".qlvideo - コルベルビューワ");
        int32_t frames = 0;
        ASSERT_EQ(w.usrPlayer().Movie()->get_FrameCount(&frames), S_OK);
        EXPECT_EQ(frames, 30);
    }
    const std::string missing = folder + "/\x95\x5C\x8E\xA6.avi";
    EXPECT_FALSE(w.OpenMovie(missing));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"'" + m_folder.file("ソフト/表示.avi") + "' を開くことができません。"});
}

} // namespace
