// The first waveform object: the whole sound read at once, drawn whole or in part.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <thread>

#include "movies/avi_audio.h"
#include "movies/qlmovies_audio.h"
#include "movies/tests/movie_test_util.h"
#include "platform/gdi/devicecontext.h"
#include "testsupport/require_tool.h"
#include "testsupport/wav_writer.h"

namespace {

// Rows that hold the waveform's colour in image column x: (top, bottom), -1 when none.
std::pair<int, int> greenRows(const QImage& image, int x)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) == qRgb(0, 170, 0)) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    return {top, bottom};
}

class AviAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        // First half of the sound +-4000, second half +-16000; a second, mono track of +-1000.
        const uint32_t frames = 16000;
        std::vector<int32_t> stereo, mono;
        for (uint32_t f = 0; f < frames; ++f) {
            const int32_t sign = f % 2 ? -1 : 1;
            const int32_t a = f < frames / 2 ? 4000 : 16000;
            stereo.push_back(sign * a);
            stereo.push_back(sign * a / 2);
            mono.push_back(sign * 1000);
        }
        qltest::WavSpec two, one;
        two.channels = 2;
        ASSERT_TRUE(qltest::writeWav(m_dir.file("a.wav"), two, stereo));
        ASSERT_TRUE(qltest::writeWav(m_dir.file("b.wav"), one, mono));
        m_avi = m_dir.file("sound.avi");
        const qltest::ToolResult made = qltest::runTool(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=25:duration=2", "-i",
             m_dir.file("a.wav"), "-i", m_dir.file("b.wav"), "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v",
             "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le", m_avi});
        ASSERT_TRUE(made.ok()) << made.err;
    }

    static bool waitBuilt(int32_t handle)
    {
        for (int i = 0; i < 1000; ++i) {
            if (qlmaGetProgress(handle) == 1000)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    movietest::TempDir m_dir;
    std::string m_avi;
};

TEST_F(AviAudioTest, ReadsEveryTrackAndDrawsAPartAcrossTheRectangle)
{
    const int32_t handle = qlmaFromFile(m_avi.c_str());
    ASSERT_NE(handle, 0);
    EXPECT_EQ(qlmaGetChannelCount(handle), 3);
    ASSERT_TRUE(waitBuilt(handle));

    QImage whole(200, 101, QImage::Format_RGB32), half(200, 101, QImage::Format_RGB32);
    whole.fill(Qt::white);
    half.fill(Qt::white);
    RECT rect{0, 0, 199, 100};
    {
        ql::gdi::DeviceContext dc(whole);
        ASSERT_EQ(qlmaDrawEx(handle, 0, dc.handle(), &rect, 99, 0, 100), 1);
        EXPECT_EQ(qlmaDraw(handle, 3, dc.handle(), &rect), 0);
        EXPECT_EQ(qlmaDraw(handle, 0, dc.handle(), nullptr), 0);
    }
    {
        ql::gdi::DeviceContext dc(half);
        ASSERT_EQ(qlmaDrawEx(handle, 0, dc.handle(), &rect, 99, 50, 100), 1);
    }
    const auto rowOf = [](double v) { return (v + 32768) * 101 / 65536; };
    // Whole: the quiet half on the left, the loud half on the right.
    EXPECT_NEAR(greenRows(whole, 50).first, rowOf(-4000), 1.5);
    EXPECT_NEAR(greenRows(whole, 150).first, rowOf(-16000), 1.5);
    // Second half only: loud across the rectangle.
    EXPECT_NEAR(greenRows(half, 20).first, rowOf(-16000), 1.5);
    EXPECT_NEAR(greenRows(half, 180).second, rowOf(16000), 1.5);

    EXPECT_EQ(qlmaDelete(handle), 1);
    EXPECT_EQ(qlmaDelete(handle), 0);
}

TEST_F(AviAudioTest, AbortCountsAsBuilt)
{
    cAVIAudio audio;
    ASSERT_EQ(audio.Open(m_avi.c_str()), S_OK);
    EXPECT_EQ(audio.Open(m_avi.c_str()), E_FAIL) << "already open";
    audio.Abort();
    EXPECT_EQ(audio.Progress(), 1000);
    EXPECT_TRUE(audio.IsBuilt());
}

TEST(AviAudio, FilesThatAreNoAviDoNotOpen)
{
    movietest::TempDir dir;
    EXPECT_EQ(qlmaFromFile(nullptr), 0);
    EXPECT_EQ(qlmaFromFile(dir.file("none.avi").c_str()), 0);
    EXPECT_EQ(qlmaGetProgress(0), 0);
    EXPECT_EQ(qlmaAbort(0), 0);
}

} // namespace
