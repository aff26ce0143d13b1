// The sound sink on SDL's dummy and disk drivers, and its silent fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/audio/audiosink.h"
#include "testsupport/sound_driver.h"
#include "testsupport/tempfolder.h"
#include "testsupport/file_bytes.h"

namespace {

using ql::audio::AudioSink;
using ql::audio::PcmFormat;

constexpr PcmFormat kStereo16{8000, 2, 16};

std::vector<uint8_t> ramp(size_t frames, const PcmFormat& format)
{
    std::vector<uint8_t> bytes(frames * format.frameBytes());
    // Byte i is (i*7+3) mod 256. The first byte is 3, never zero, which lets the disk test find
    // where the samples begin. Because 7 is odd, the pattern repeats only every 256 bytes, so lost
    // or reordered frames show.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// Polls until pred holds (bounded, so that a fault fails instead of hanging).
template <class P>
bool eventually(P pred)
{
    // 500 polls of 10 ms bound the wait to about five seconds, with one last check after the final
    // sleep.
    for (int i = 0; i < 500; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A silent sink of its own plays 20 ms while the caller waits: a sink that were running in that
// time would have moved too, so "nothing moved" does not just mean a thread never ran.
void letASinkPlayOn()
{
    AudioSink witness(kStereo16);
    const std::vector<uint8_t> data = ramp(800, kStereo16);
    witness.write(data.data(), data.size());
    ASSERT_TRUE(witness.start());
    // Waiting on the witness's own progress gives every other sink the same stretch of real time
    // to advance.
    ASSERT_TRUE(eventually([&] { return witness.playedFrames() >= 160; }));
}

using ScopedDriver = qltest::ScopedSoundDriver;

TEST(AudioSink, InvalidFormatsDoNotStart)
{
    for (const PcmFormat& f : {PcmFormat{0, 2, 16}, PcmFormat{8000, 0, 16}, PcmFormat{8000, 2, 12}, PcmFormat{8000, 1, 24}}) {
        AudioSink sink(f);
        EXPECT_FALSE(sink.start());
        EXPECT_FALSE(sink.isRunning());
    }
}

TEST(AudioSink, SilentSinkKeepsTimeOnlyWhileRunning)
{
    // An unknown driver name makes the sink fall back to its silent mode, which the test detects
    // with isSilent and which still counts played frames as time passes.
    ScopedDriver driver("no-such-driver");
    AudioSink sink(kStereo16);
    const std::vector<uint8_t> data = ramp(800, kStereo16);
    // The 3 extra bytes are less than one frame, so write accepts only the bytes of whole frames.
    EXPECT_EQ(sink.write(data.data(), data.size() + 3), data.size()) << "partial frames are dropped";
    EXPECT_EQ(sink.playedFrames(), 0u) << "nothing plays before start";
    ASSERT_TRUE(sink.start());
    EXPECT_TRUE(sink.isSilent());
    ASSERT_TRUE(eventually([&] { return sink.playedFrames() > 0; }));
    sink.stop();
    const uint64_t stopped = sink.playedFrames();
    // Time passes while another sink plays; a stopped sink that still counted would show a change
    // here.
    letASinkPlayOn();
    EXPECT_EQ(sink.playedFrames(), stopped) << "a stopped sink keeps its position";
    ASSERT_TRUE(sink.start());
    // After the restart it plays on from where it stopped, up to exactly the 800 frames written.
    ASSERT_TRUE(eventually([&] { return sink.playedFrames() == 800; }));
    EXPECT_EQ(sink.queuedFrames(), 0u);
    letASinkPlayOn();
    EXPECT_EQ(sink.playedFrames(), 800u) << "never beyond what was written";
}

TEST(AudioSink, FlushDropsWhatIsQueued)
{
    ScopedDriver driver("no-such-driver");
    AudioSink sink(kStereo16);
    const std::vector<uint8_t> data = ramp(8000, kStereo16);
    sink.write(data.data(), data.size());
    // Flushed before any start, so the queue is empty and nothing can ever play.
    sink.flush();
    EXPECT_EQ(sink.queuedFrames(), 0u);
    ASSERT_TRUE(sink.start());
    letASinkPlayOn();
    EXPECT_EQ(sink.playedFrames(), 0u);
}

TEST(AudioSink, PlayingLeavesTheTerminationSignalsToTheProgram)
{
    // The dummy driver gives a real SDL device with no sound hardware. If the sink fell back to
    // silence, there is no SDL device whose signal handling could be checked.
    ScopedDriver driver("dummy");
    const int signals[] = {SIGTERM, SIGINT};
    // The handlers are read before the sink starts and compared afterwards, so a handler installed
    // for SIGTERM or SIGINT would show.
    struct sigaction before[2] {};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(::sigaction(signals[i], nullptr, &before[i]), 0);
    AudioSink sink(kStereo16);
    ASSERT_TRUE(sink.start());
    if (sink.isSilent())
        GTEST_SKIP() << "SDL has no dummy driver here";
    for (int i = 0; i < 2; ++i) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(signals[i], nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << "signal " << signals[i];
    }
}

TEST(AudioSink, DiskDriverWritesTheQueuedSamples)
{
    qltest::TempFolder folder;
    const std::string out = folder.file("sdlaudio.raw");
    // These are set before the driver is chosen and the sink opened, so the disk driver writes to
    // the temporary file with a 1 ms delay.
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    {
        ScopedDriver driver("disk");
        AudioSink sink(kStereo16);
        const std::vector<uint8_t> data = ramp(3000, kStereo16);
        ASSERT_EQ(sink.write(data.data(), data.size()), data.size());
        ASSERT_TRUE(sink.start());
        if (sink.isSilent())
            GTEST_SKIP() << "SDL has no disk driver here";
        ASSERT_TRUE(eventually([&] { return sink.playedFrames() == 3000; }));
        sink.stop();
    }
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    const std::vector<uint8_t> written = qltest::fileByteVector(out);
    const std::vector<uint8_t> data = ramp(3000, kStereo16);
    // The driver writes silence while the device is still paused, between its opening and the
    // start: the samples come first after that, whole and in order, silence after them.
    const size_t lead = size_t(std::find_if(written.begin(), written.end(), [](uint8_t b) { return b != 0; }) -
                               written.begin());
    EXPECT_EQ(lead % kStereo16.frameBytes(), 0u);
    ASSERT_GE(written.size(), lead + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), written.begin() + ptrdiff_t(lead)))
        << "the samples come first, silence after";
}

} // namespace
