// Frames the movie cannot read: the movie object answers the failed seek, and the pane that shows
// the player's movie says the frame could not be read instead of showing an older picture under
// the new number. A recording cut before it is opened counts only the frames it holds.
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "movieplaycontrol/model/tests/model_fixture.h"
#include "movieplaycontrol/player/tests/player_fixture.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/videoview.h"
#include "testsupport/avi_surgery.h"
#include "testsupport/file_bytes.h"
#include "testsupport/qlvideo_fixture.h"

namespace {

using ql::ComPtr;

class PlayerUnreadFrames : public playertest::PlayerTest {
protected:
    // The player's movie in a pane that redraws on every frame change, as the viewer wires it.
    void showMovie(const std::string& path)
    {
        ASSERT_TRUE(m_player->OpenFile(path));
        m_movie = m_player->Movie();
        ASSERT_TRUE(m_movie);
        ComPtr<ql::_qlVideo> video;
        ASSERT_EQ(m_movie->get_InternalVideo(video.put()), S_OK);
        m_pane = std::make_unique<ql::views::qlVideoStream>();
        m_pane->resize(640, 480);
        m_pane->show();
        m_pane->setVideo(video.get());
        QObject::connect(m_player.get(), &ql::qlPlayer::ChangeFrameNumber, m_pane.get(), [this] { m_pane->Update(); });
    }

    // The number of the picture the pane's view draws from, -1 when it hands out none.
    int paneFrame()
    {
        QImage image = modeltest::blankImage();
        HRESULT drawn = S_OK;
        modeltest::drawInto(image, [&](HDC dc) { drawn = m_pane->ViewVideo()->Draw(0, dc); });
        return drawn == S_OK ? modeltest::frameIn(image) : -1;
    }
    bool paneSaysUnread() const { return m_pane->view()->FrameUnread(); }
    // The view's picture holds nothing but its back colour and the text in its middle row.
    bool viewShowsOnlyTheNotice() const
    {
        const QImage image = m_pane->view()->image().convertToFormat(QImage::Format_RGB32);
        const QRgb back = m_pane->view()->backColor().rgb();
        const int mid = image.height() / 2;
        bool text = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) == back)
                    continue;
                if (std::abs(y - mid) > 20)
                    return false;
                text = true;
            }
        }
        return text;
    }

    ComPtr<ql::_qlMovie> m_movie;
    std::unique_ptr<ql::views::qlVideoStream> m_pane; // made once the application exists
};

TEST_F(PlayerUnreadFrames, AFrameLostWhileOpenIsShownAsUnreadNeverAsTheOlderPicture)
{
    PLAYERTEST_MOVIE(path, false);
    showMovie(path);
    m_player->setFrameNumber(10);
    EXPECT_EQ(paneFrame(), 10);
    EXPECT_FALSE(paneSaysUnread());

    // The recording loses its second half while it is open (a copy still being written, a
    // pulled cable): the frames past the cut can no longer be read.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    m_player->setFrameNumber(100);
    EXPECT_EQ(m_player->FrameNumber(), 100);
    EXPECT_TRUE(paneSaysUnread());
    EXPECT_TRUE(viewShowsOnlyTheNotice());
    EXPECT_EQ(paneFrame(), -1) << "frame 10's picture presented as frame 100";
    EXPECT_EQ(m_movie->SeekTo(100), ql::kFrameNotRead);
    BITMAPINFOHEADER* info = nullptr;
    BYTE* bits = nullptr;
    EXPECT_EQ(m_movie->GetDibPtr(&info, &bits), ql::kFrameNotRead);
    EXPECT_EQ(bits, nullptr);

    // A frame that is still there shows again.
    m_player->setFrameNumber(5);
    EXPECT_FALSE(paneSaysUnread());
    EXPECT_EQ(paneFrame(), 5);
}

TEST_F(PlayerUnreadFrames, ARecordingCutShortOpensWithTheFramesItHoldsAndSeeksNoFurther)
{
    PLAYERTEST_MOVIE(whole, false);
    std::vector<uint8_t> bytes = qltest::fileByteVector(whole);
    bytes.resize(bytes.size() * 37 / 100);
    const std::string path = m_folder.file("cut.avi");
    ASSERT_TRUE(qltest::writeBytes(path, bytes));
    const qltest::ToolResult probe = qltest::runTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                                      "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1",
                                                      path});
    ASSERT_TRUE(probe.ok()) << probe.err;
    const int held = std::stoi(probe.out);
    ASSERT_LT(held, playertest::kFrames);

    showMovie(path);
    int32_t count = 0;
    ASSERT_EQ(m_movie->get_FrameCount(&count), S_OK);
    EXPECT_EQ(count, held);
    m_player->setFrameNumber(playertest::kFrames - 1);
    EXPECT_EQ(m_player->FrameNumber(), held - 1) << "the frame bar ends at the last frame held";
    EXPECT_EQ(paneFrame(), held - 1);

    EXPECT_EQ(m_movie->SeekTo(held), ql::kFrameNotRead);
    EXPECT_EQ(m_movie->SeekTo(playertest::kFrames - 1), ql::kFrameNotRead);
    m_pane->Update();
    EXPECT_TRUE(paneSaysUnread());
    EXPECT_EQ(paneFrame(), -1);
    EXPECT_EQ(m_movie->SeekTo(held - 1), S_OK);
    m_pane->Update();
    EXPECT_EQ(paneFrame(), held - 1);
}

} // namespace
