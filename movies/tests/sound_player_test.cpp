// The sound player on the silent sink and on SDL's disk driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "movies/qlmovies_audio.h"
#include "movies/sound_player.h"
#include "movies/tests/movie_test_util.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/require_tool.h"
#include "testsupport/sound_driver.h"
#include "testsupport/tiff_writer.h"
#include "testsupport/wav_writer.h"
#include "testsupport/file_bytes.h"

namespace {

using qltest::WavSpec;

constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrames = kRate * 2;

// The frames of frameBytes bytes that are not all zero: the disk device adds silence whenever the
// queue runs dry, and a sine crosses zero as well.
std::string audibleFrames(const std::string& bytes, size_t frameBytes)
{
    std::string kept;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        if (bytes.compare(at, frameBytes, std::string(frameBytes, '\0')) != 0)
            kept.append(bytes, at, frameBytes);
    return kept;
}

// Plays movie's sound from `from` until the player stands at `until` seconds on SDL's disk
// driver, which writes what it plays to the file out; written receives that file.
void playToDisk(const std::string& movie, const std::string& out, double from, double until, std::string& written)
{
    qltest::ScopedSoundDriver driver("disk");
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    {
        cAVISoundPlayer player;
        ASSERT_EQ(player.Open(movie.c_str()), S_OK);
        ASSERT_TRUE(player.SetCurrentPosition(from));
        ASSERT_TRUE(player.Play());
        double seconds = 0;
        for (int i = 0; i < 500 && !(player.GetCurrentPosition(&seconds) && seconds >= until); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(seconds, until);
        ASSERT_TRUE(player.Stop());
    }
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    written = qltest::fileBytes(out);
}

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
    qltest::ScopedSoundDriver driver("no-such-driver");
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
}

TEST_F(SoundPlayerTest, DiskDriverGetsTheSamplesFromThePosition)
{
    std::string written;
    ASSERT_NO_FATAL_FAILURE(playToDisk(movie, m_dir.file("out.raw"), 1.0, 1.99, written));
    const std::string wav = qltest::wavBytes(desc, samples);
    qltest::WavContent content;
    ASSERT_TRUE(qltest::parseWav(wav, content));
    const std::string expected = content.data.substr(kRate * 4); // from 1.0 s
    // The device plays silence whenever the queue runs dry (a disk "device" drains faster than
    // real time); apart from those silent frames the output is the file's samples from 1.0 s.
    EXPECT_EQ(written.size() % 4, 0u) << "whole frames";
    const std::string heard = audibleFrames(written, 4);
    const std::string wanted = audibleFrames(expected, 4);
    ASSERT_FALSE(wanted.empty());
    EXPECT_TRUE(heard == wanted) << "heard " << heard.size() << " bytes, wanted " << wanted.size();
}

// Sound of 24 bits and of 32-bit float in an AVI plays as 32-bit integers, the same values the
// ffmpeg tool decodes it to.
class WideSoundTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WideSoundTest, PlaysAsTheToolDecodesIt)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    movietest::TempDir dir;
    const std::string avi = dir.file("sound.avi");
    qltest::FixtureSpec fixture;
    fixture.codec = "rawvideo";
    fixture.pixFmt = "bgr24";
    fixture.frames = 15;
    fixture.withPcm = true;
    fixture.pcmCodec = GetParam();
    const qltest::ToolResult made = qltest::writeFixtureAvi(avi, fixture);
    ASSERT_TRUE(made.ok()) << made.err;
    const qltest::ToolResult wanted =
        qltest::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", avi, "-map", "0:a", "-f", "s32le", "pipe:1"});
    ASSERT_TRUE(wanted.ok()) << wanted.err;

    std::string written;
    ASSERT_NO_FATAL_FAILURE(playToDisk(avi, dir.file("out.raw"), 0.0, fixture.frames * 1001 / 30000.0 - 0.01, written));
    const std::string expected = audibleFrames(wanted.out, 8);
    ASSERT_FALSE(expected.empty());
    const std::string heard = audibleFrames(written, 8);
    // The last device buffer may still be on its way when the player stops.
    ASSERT_LE(heard.size(), expected.size());
    ASSERT_GE(heard.size(), expected.size() * 9 / 10);
    // Float rounds to 32 bits within its 24-bit mantissa, whichever way a converter takes.
    int64_t worst = 0;
    for (size_t at = 0; at < heard.size(); at += 4) {
        int32_t a = 0, b = 0;
        std::memcpy(&a, heard.data() + at, 4);
        std::memcpy(&b, expected.data() + at, 4);
        worst = std::max<int64_t>(worst, std::abs(int64_t(a) - int64_t(b)));
    }
    EXPECT_LE(worst, 256);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WideSoundTest, ::testing::Values("pcm_s24le", "pcm_f32le", "pcm_f64le"));

TEST(SoundPlayer, MoviesWithoutSoundDoNotOpen)
{
    movietest::TempDir dir;
    EXPECT_EQ(qlmspFromFile(nullptr), 0);
    EXPECT_EQ(qlmspFromFile(dir.file("none.mv").c_str()), 0) << "its WAV does not exist";
    EXPECT_EQ(qlmspSetCurrentPosition(0, 1.0), 0);

    // Files that are no AVI and have no WAV of their own: an Andor TIFF recording, and a sound
    // file given as the movie (which still plays as the sound of an MV set).
    qltest::TiffSpec tiff;
    tiff.description = "[Frame Rate]\nAverage=25\n";
    ASSERT_TRUE(qltest::writeTiff(dir.file("rec.tif"), qltest::tiffBytes(tiff)));
    EXPECT_EQ(qlmspFromFile(dir.file("rec.tif").c_str()), 0);
    ASSERT_TRUE(qltest::writeWav(dir.file("take.wav"), WavSpec{}, qltest::frameSamples(800, 1, 16)));
    EXPECT_EQ(qlmspFromFile(dir.file("take.wav").c_str()), 0);
    const int32_t player = qlmspFromFile(dir.file("take.mv").c_str());
    EXPECT_NE(player, 0) << "take.mv's sound";
    EXPECT_EQ(qlmspDelete(player), 1);
}

// A file that opens but carries no sound gives a player that plays nothing.
TEST(SoundPlayer, AviWithoutSoundOpensAPlayerOfNothing)
{
    if (!qltest::toolAvailable("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    movietest::TempDir dir;
    qltest::FixtureSpec desc;
    desc.codec = "rawvideo";
    desc.pixFmt = "bgr24";
    const std::string movie = dir.file("silent.avi");
    const qltest::ToolResult made = qltest::writeFixtureAvi(movie, desc);
    ASSERT_TRUE(made.ok()) << made.err;

    const int32_t player = qlmspFromFile(movie.c_str());
    ASSERT_NE(player, 0);
    EXPECT_EQ(qlmspPlay(player), 1);
    EXPECT_EQ(qlmspStop(player), 1);
    EXPECT_EQ(qlmspDelete(player), 1);
}

} // namespace
