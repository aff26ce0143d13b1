// qlAudio over a stereo PCM AVI: loading, waveform builds and their bookkeeping, drawing, playing.
#include <chrono>
#include <thread>

#include "movieplaycontrol/model/tests/model_fixture.h"

namespace {

using namespace modeltest;

// Each test gets its own temporary folder holding a stereo PCM movie that ffmpeg writes, so setup
// needs that tool.
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        m_path = writeMovie(m_folder, Kind::RawWithPcm);
        ASSERT_FALSE(m_path.empty());
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT only works in void functions; on failure
    // the object is still returned and the test goes on.
    ql::ComPtr<ql::_qlAudio> loaded()
    {
        ql::ComPtr<ql::_qlAudio> audio = ql::newAudio();
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(audio->Load(bstr(m_path).get(), &ok), S_OK);
        EXPECT_TRUE(isTrue(ok));
        return audio;
    }

    // Progress once it reaches 1000 or after a generous wait.
    static int32_t progressWhenBuilt(ql::_qlAudio* audio)
    {
        int32_t progress = 0;
        // Polls every 5 ms for up to 20 s; the loop also ends when get_Progress stops answering
        // S_OK, and then returns the last value read.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (audio->get_Progress(&progress) == S_OK && progress != 1000 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return progress;
    }

    // Waits until a build of the same range on another object is done: a build the object under
    // test had started at the same time has moved by then.
    void letABuildRun()
    {
        // The witness is a separate object, so its build does not disturb the build state of the
        // object under test.
        ql::ComPtr<ql::_qlAudio> witness = loaded();
        ASSERT_EQ(witness->Construct(0, 400), S_OK);
        ASSERT_EQ(progressWhenBuilt(witness.get()), 1000);
    }

    static bool constructed(ql::_qlAudio* audio, double begin, double end)
    {
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(audio->IsConstructed(begin, end, &result), S_OK);
        return isTrue(result);
    }

    static bool touched(ql::_qlAudio* audio)
    {
        VARIANT_BOOL result = VARIANT_FALSE;
        EXPECT_EQ(audio->get_Touched(&result), S_OK);
        return isTrue(result);
    }

    qltest::TempFolder m_folder;
    std::string m_path;
};

TEST_F(AudioTest, BuildOfARangeReachesThousandAndTheSameRangeDoesNotRestart)
{
    ql::ComPtr<ql::_qlAudio> audio = loaded();
    int32_t channels = 0;
    audio->get_ChannelCount(&channels);
    EXPECT_EQ(channels, 2);
    EXPECT_FALSE(touched(audio.get()));

    ASSERT_EQ(audio->Construct(0, 400), S_OK);
    EXPECT_TRUE(touched(audio.get()));
    EXPECT_TRUE(constructed(audio.get(), 0, 400));
    // A range that differs by one second is not counted as built.
    EXPECT_FALSE(constructed(audio.get(), 0, 401)) << "only the exact range";
    ASSERT_EQ(progressWhenBuilt(audio.get()), 1000);

    // Building the same range again leaves progress at 1000 instead of starting over from 0.
    ASSERT_EQ(audio->Construct(0, 400), S_OK);
    int32_t progress = 0;
    audio->get_Progress(&progress);
    EXPECT_EQ(progress, 1000) << "the built range is not built again";

    // Abort clears both Touched and the built range, so the next Construct of 0..400 starts a new
    // build.
    ASSERT_EQ(audio->Abort(), S_OK);
    EXPECT_FALSE(touched(audio.get()));
    EXPECT_FALSE(constructed(audio.get(), 0, 400));
    ASSERT_EQ(audio->Construct(0, 400), S_OK);
    EXPECT_TRUE(constructed(audio.get(), 0, 400)) << "built again after Abort";
    EXPECT_EQ(progressWhenBuilt(audio.get()), 1000);
}

TEST_F(AudioTest, DisabledObjectStartsNoBuildAndKeepsTouched)
{
    // Run with Touched both false and true, to show that a disabled Construct leaves the flag as
    // it was instead of setting it.
    for (bool wasTouched : {false, true}) {
        ql::ComPtr<ql::_qlAudio> audio = loaded();
        audio->put_Touched(wasTouched ? VARIANT_TRUE : VARIANT_FALSE);
        ASSERT_EQ(audio->put_Enabled(VARIANT_FALSE), S_OK);
        ASSERT_EQ(audio->Construct(0, 400), S_OK);
        EXPECT_EQ(touched(audio.get()), wasTouched);
        EXPECT_FALSE(constructed(audio.get(), 0, 400));
        // If the disabled object had started a build, its progress would have moved by now, so 0
        // shows that none began.
        letABuildRun();
        int32_t progress = -1;
        audio->get_Progress(&progress);
        EXPECT_EQ(progress, 0) << "no build was started";
    }
}

// An unloaded object reports 0..0 as built only after Touched is set.
TEST_F(AudioTest, TouchedOnANewObjectCountsTheEmptyRangeAsConstructed)
{
    ql::ComPtr<ql::_qlAudio> audio = ql::newAudio();
    EXPECT_FALSE(constructed(audio.get(), 0, 0));
    audio->put_Touched(VARIANT_TRUE);
    EXPECT_TRUE(constructed(audio.get(), 0, 0));

    // Loaded, the same: a Construct of 0..0 then starts nothing.
    ql::ComPtr<ql::_qlAudio> withSound = loaded();
    withSound->put_Touched(VARIANT_TRUE);
    withSound->Construct(0, 0);
    letABuildRun();
    int32_t progress = -1;
    withSound->get_Progress(&progress);
    EXPECT_EQ(progress, 0);
}

TEST_F(AudioTest, InvisibleObjectDrawsNothing)
{
    ql::ComPtr<ql::_qlAudio> audio = loaded();
    audio->Construct(0, 400);
    ASSERT_EQ(progressWhenBuilt(audio.get()), 1000);
    // The same blank picture is drawn over for each case, so any changed pixel means Draw painted
    // something.
    const QImage blank = blankImage();
    for (bool visible : {false, true}) {
        audio->put_Visible(visible ? VARIANT_TRUE : VARIANT_FALSE);
        QImage image = blank;
        drawInto(image, [&](HDC dc) { EXPECT_EQ(audio->Draw(0, dc, 0, 0, kWidth, kHeight), S_OK); });
        EXPECT_EQ(image != blank, visible) << "visible " << visible;
    }
}

TEST_F(AudioTest, PositionFollowsThePlayer)
{
    ql::ComPtr<ql::_qlAudio> audio = loaded();
    // The position is read back within 0.01 s of the 0.2 s that was set.
    ASSERT_EQ(audio->put_Position(0.2), S_OK);
    double seconds = 0;
    ASSERT_EQ(audio->get_Position(&seconds), S_OK);
    EXPECT_NEAR(seconds, 0.2, 0.01);
    // Play and Pause are only checked for S_OK here; nothing about the playing state is measured.
    EXPECT_EQ(audio->Play(), S_OK);
    EXPECT_EQ(audio->Pause(), S_OK);
}

TEST_F(AudioTest, FileWithoutSoundDoesNotLoadAndKeepsWhatWasLoaded)
{
    const std::string silent = writeMovie(m_folder, Kind::Raw, "silent");
    ASSERT_FALSE(silent.empty());
    ql::ComPtr<ql::_qlAudio> fresh = ql::newAudio();
    // Starts as true, so the false read back proves that Load wrote it.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(fresh->Load(bstr(silent).get(), &ok), S_OK);
    EXPECT_FALSE(isTrue(ok));

    ql::ComPtr<ql::_qlAudio> audio = loaded();
    // A failed load on an already loaded object still returns S_OK with false, and the previous
    // sound stays in place, as the channel count shows.
    EXPECT_EQ(audio->Load(bstr(silent).get(), &ok), S_OK);
    EXPECT_FALSE(isTrue(ok));
    int32_t channels = 0;
    audio->get_ChannelCount(&channels);
    EXPECT_EQ(channels, 2) << "the sound loaded before stays";
}

} // namespace
