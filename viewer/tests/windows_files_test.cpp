// What users bring from Windows, in the viewer: a comment file written there and movies whose
// names are CP932 bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "platform/text/encoding.h"
#include "testsupport/mv_fixture.h"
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

// "クリップ", "表示" (95 5C 8E A6: the byte 0x5C) and "ソフト" (83 5C ...) in CP932, in a folder
// "ソフト" of CP932 name: a recording and an MV set with its pictures.
TEST_F(ViewerTest, AMovieOfCp932NameOpensAndShowsItsNameDecoded)
{
    const std::string folder = m_folder.file("\x83\x5C\x83\x74\x83\x67");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    auto& w = start();
    const auto expectOpens = [&](const std::string& path, const std::string& shown, int frames) {
        ASSERT_TRUE(w.OpenMovie(path)) << shown;
        EXPECT_EQ(w.windowTitle().toStdString(), shown + " - コルベルビューワ");
        int32_t count = 0;
        ASSERT_EQ(w.usrPlayer().Movie()->get_FrameCount(&count), S_OK);
        EXPECT_EQ(count, frames);
    };
    using Named = std::pair<std::string, std::string>; // bytes, as shown
    for (const auto& [name, shown] : {Named{"\x83\x4E\x83\x8A\x83\x62\x83\x76", "クリップ"},
                                      Named{"\x95\x5C\x8E\xA6", "表示"}}) {
        const std::string path = folder + "/" + name + ".qlvideo";
        std::filesystem::rename(movie("made"), path);
        expectOpens(path, shown + ".qlvideo", 30);
    }
    qltest::MvSet set;
    set.frames = 4;
    const std::string base = folder + "/\x83\x5C\x83\x74\x83\x67";
    ASSERT_TRUE(qltest::writeMvSet(base, set));
    std::filesystem::rename(base + ".mv", base + ".MV");
    expectOpens(base + ".MV", "ソフト.MV", 4);

    const std::string missing = folder + "/\x95\x5C\x8E\xA6.avi";
    EXPECT_FALSE(w.OpenMovie(missing));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"'" + m_folder.file("ソフト/表示.avi") + "' を開くことができません。"});
}

} // namespace
