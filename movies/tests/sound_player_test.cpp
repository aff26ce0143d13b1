// The sound player on the silent sink and on SDL's disk driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "movies/qlmovies_audio.h"
#include "movies/sound_player.h"
#include "movies/tests/movie_test_util.h"
#include "testsupport/wav_writer.h"
#include "testsupport/file_bytes.h"

namespace {

using qltest::WavSpec;

constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrames = kRate * 2;

class SoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        desc.channels = 2;
        desc.sampleRate = kRate;
        samples = qltest::frameSamples(kFrames, 2, 16);
        ASSERT_TRUE(qltest::writeWav(m_dir.file("rec.WAV"), desc, samples));
        movie = m_dir.file("rec.mv");
    }
    WavSpec desc;
    std::vector<int32_t> samples;
    movietest::TempDir m_dir;
    std::string movie;
};

TEST_F(SoundPlayerTest, PositionsAndPlayingOnTheSilentSink)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    const int32_t player = qlmspFromFile(movie.c_str());
    ASSERT_NE(player, 0);
    double seconds = -1;
    ASSERT_EQ(qlmspGetCurrentPosition(player, &seconds), 1);
    EXPECT_DOUBLE_EQ(seconds, 0.0);
    ASSERT_EQ(qlmspSetCurrentPosition(player, 1.5), 1);
    ASSERT_EQ(qlmspGetCurrentPosition(player, &seconds), 1);
    EXPECT_DOUBLE_EQ(seconds, 1.5);
    EXPECT_EQ(qlmspGetCurrentPosition(player, nullptr), 0);

    ASSERT_EQ(qlmspSetCurrentPosition(player, 0.5), 1);
    ASSERT_EQ(qlmspPlay(player), 1);
    bool advanced = false;
    for (int i = 0; i < 500 && !advanced; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        advanced = qlmspGetCurrentPosition(player, &seconds) == 1 && seconds > 0.55;
    }
    EXPECT_TRUE(advanced);
    ASSERT_EQ(qlmspStop(player), 1);
    double stopped = 0;
    ASSERT_EQ(qlmspGetCurrentPosition(player, &stopped), 1);
    EXPECT_GT(stopped, 0.5);
    EXPECT_LE(stopped, 2.0);
    // No thread is left to block once stopped: the graph's threads end at Stop and the silent sink
    // keeps time by the steady clock, so a player that went on would move within this span.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    do {
        ASSERT_EQ(qlmspGetCurrentPosition(player, &seconds), 1);
        ASSERT_NEAR(seconds, stopped, 1e-3) << "a stopped player stays";
    } while (std::chrono::steady_clock::now() < until);
    // The same reading shows a playing player moving, on from where it stopped.
    ASSERT_EQ(qlmspPlay(player), 1);
    ASSERT_EQ(qlmspGetCurrentPosition(player, &seconds), 1);
    EXPECT_GE(seconds, stopped - 1e-3);
    EXPECT_LT(seconds, stopped + 0.25);
    advanced = false;
    for (int i = 0; i < 500 && !advanced; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        advanced = qlmspGetCurrentPosition(player, &seconds) == 1 && seconds > stopped + 0.02;
    }
    EXPECT_TRUE(advanced) << "played on from " << stopped;
    ASSERT_EQ(qlmspStop(player), 1);
    EXPECT_EQ(qlmspDelete(player), 1);
    EXPECT_EQ(qlmspDelete(player), 0);
    EXPECT_EQ(qlmspPlay(player), 0);
    unsetenv("SDL_AUDIODRIVER");
}

TEST_F(SoundPlayerTest, DiskDriverGetsTheSamplesFromThePosition)
{
    const std::string out = m_dir.file("out.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    {
        cAVISoundPlayer player;
        ASSERT_EQ(player.Open(movie.c_str()), S_OK);
        ASSERT_TRUE(player.SetCurrentPosition(1.0));
        ASSERT_TRUE(player.Play());
        double seconds = 0;
        for (int i = 0; i < 500 && !(player.GetCurrentPosition(&seconds) && seconds >= 1.99); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(seconds, 1.99);
        ASSERT_TRUE(player.Stop());
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    const std::string written = qltest::fileBytes(out);
    const std::string wav = qltest::wavBytes(desc, samples);
    qltest::WavContent content;
    ASSERT_TRUE(qltest::parseWav(wav, content));
    const std::string expected = content.data.substr(kRate * 4); // from 1.0 s
    // The device plays silence whenever the queue runs dry (a disk "device" drains faster than
    // real time); apart from those silent frames the output is the file's samples from 1.0 s.
    const auto audible = [](const std::string& bytes) {
        std::string kept;
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4)
            if (bytes.compare(at, 4, std::string(4, '\0')) != 0)
                kept.append(bytes, at, 4);
        return kept;
    };
    EXPECT_EQ(written.size() % 4, 0u) << "whole frames";
    const std::string heard = audible(written);
    const std::string wanted = audible(expected);
    ASSERT_FALSE(wanted.empty());
    EXPECT_TRUE(heard == wanted) << "heard " << heard.size() << " bytes, wanted " << wanted.size();
}

TEST(SoundPlayer, MoviesWithoutSoundDoNotOpen)
{
    movietest::TempDir dir;
    EXPECT_EQ(qlmspFromFile(nullptr), 0);
    EXPECT_EQ(qlmspFromFile(dir.file("none.mv").c_str()), 0) << "its WAV does not exist";
    EXPECT_EQ(qlmspSetCurrentPosition(0, 1.0), 0);
}

} // namespace
