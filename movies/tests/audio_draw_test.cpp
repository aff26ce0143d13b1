// Waveforms: the per-column reduction, and the object over a private graph built from WAV files.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <thread>

#include "movies/audio_draw.h"
#include "movies/qlmovies_audio.h"
#include "movies/tests/movie_test_util.h"
#include "platform/gdi/devicecontext.h"
#include "platform/kernel/files.h"
#include "testsupport/require_tool.h"
#include "testsupport/wav_writer.h"

namespace {

using qltest::WavSpec;

TEST(DrawWaveForm, FullColumnsExceptTheLast)
{
    // 3*8192 samples over an 8192-column grid put 3 samples in each column. Each column yields
    // four points: first, minimum, maximum and last.
    cDrawWaveForm<long> wave;
    const int64_t total = 8192 * 3;
    ASSERT_TRUE(wave.Initialize(total, RGB(0, 170, 0), 8192));
    // The pattern -1, 0, 1 makes first and minimum -1, and maximum and last 1. The 10 samples past
    // the total add nothing.
    for (int64_t i = 0; i < total + 10; ++i)
        wave.AddSample(long(i % 3) - 1); // -1, 0, 1 per column; the extra ones are ignored
    // Only 8191 columns produce points. The last column is never emitted, although it is full.
    ASSERT_EQ(wave.PointCount(), 8191 * 4);
    const POINT* p = wave.Points();
    for (int c = 0; c < 8191; c += 1000) {
        EXPECT_EQ(p[c * 4].x, c);
        EXPECT_EQ(p[c * 4].y, -1) << "first";
        EXPECT_EQ(p[c * 4 + 1].y, -1) << "minimum";
        EXPECT_EQ(p[c * 4 + 2].y, 1) << "maximum";
        EXPECT_EQ(p[c * 4 + 3].y, 1) << "last";
    }
}

TEST(DrawWaveForm, ShortRangesLeaveGapsAndBadGridsKeepNothing)
{
    cDrawWaveForm<long> wave;
    // With 4 samples on 8192 columns, each sample opens its own column 8192/4 = 2048 apart. Three
    // of the four are emitted, giving 12 points. Points[8] is the third column at x 4096, whose
    // only sample is 30.
    ASSERT_TRUE(wave.Initialize(4, 0, 8192));
    for (long v : {10, 20, 30, 40})
        wave.AddSample(v);
    ASSERT_EQ(wave.PointCount(), 12);
    EXPECT_EQ(wave.Points()[4].x, 2048);
    EXPECT_EQ(wave.Points()[8].x, 4096);
    EXPECT_EQ(wave.Points()[8].y, 30);

    // A zero-column grid is refused. Afterwards AddSample returns -1 and no points remain, so the
    // failed Initialize also drops the earlier points. INT32_MAX columns are refused too.
    EXPECT_FALSE(wave.Initialize(4, 0, 0));
    EXPECT_EQ(wave.AddSample(1), -1);
    EXPECT_EQ(wave.PointCount(), 0);
    EXPECT_FALSE(wave.Initialize(4, 0, INT32_MAX));
}

// Green extent (top, bottom) of an image column; -1 when empty.
std::pair<int, int> greenRows(const QImage& image, int x)
{
    // Only the first and last matching rows count, so gaps inside a column go unnoticed.
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixel(x, y) == qRgb(0, 170, 0)) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    return {top, bottom};
}

class AudioDrawTest : public ::testing::Test {
protected:
    // Samples alternate +a / -a, with a changing every 4 x 128 frames (4 image columns of 256
    // over 8192 grid columns of 4 frames each).
    static int32_t amplitude(uint32_t frame, uint16_t channel) { return int32_t(2000 + 700 * ((frame / 512) % 40)) / (channel + 1); }
    // Frames are interleaved channel by channel, and the sign flips on every frame. Each column's
    // minimum and maximum therefore reach the full amplitude. shift narrows the values, as 8 does
    // for the 8-bit file.
    static std::vector<int32_t> samples(uint32_t frames, uint16_t channels, int shift)
    {
        std::vector<int32_t> out;
        for (uint32_t f = 0; f < frames; ++f)
            for (uint16_t c = 0; c < channels; ++c)
                out.push_back((f % 2 ? -amplitude(f, c) : amplitude(f, c)) >> shift);
        return out;
    }
    // Polls up to 1000 times at 10 ms, about 10 s. A progress of 1000 means the waveform is built.
    static bool waitBuilt(int32_t handle)
    {
        for (int i = 0; i < 1000; ++i) {
            if (qlmaGetProgress2(handle) == 1000)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    movietest::TempDir m_dir;
};

TEST_F(AudioDrawTest, StereoWaveBuildsAndDrawsPerColumnExtremes)
{
    WavSpec desc;
    desc.channels = 2;
    desc.sampleRate = 8000;
    const uint32_t frames = 8192 * 4;
    const std::string path = m_dir.file("sound.wav");
    ASSERT_TRUE(qltest::writeWav(path, desc, samples(frames, 2, 0)));

    const int32_t handle = qlmaFromFile2(path.c_str());
    ASSERT_NE(handle, 0);
    EXPECT_EQ(qlmaGetChannelCount2(handle), 2);
    // No range has been constructed yet, so progress is still 0.
    EXPECT_EQ(qlmaGetProgress2(handle), 0) << "empty range";
    QImage image(256, 101, QImage::Format_RGB32);
    image.fill(Qt::white);
    RECT rect{0, 0, 255, 100};
    {
        ql::gdi::DeviceContext dc(image);
        EXPECT_EQ(qlmaDraw2(handle, 0, dc.handle(), &rect), 1) << "not built: nothing drawn";
        // Channel 2 is outside a stereo file, and a null rectangle is refused. Both return 0.
        EXPECT_EQ(qlmaDraw2(handle, 2, dc.handle(), &rect), 0);
        EXPECT_EQ(qlmaDraw2(handle, 0, dc.handle(), nullptr), 0);
    }
    // None of the three draw calls changed a pixel.
    EXPECT_EQ(image, [] { QImage w(256, 101, QImage::Format_RGB32); w.fill(Qt::white); return w; }());

    // The range is in milliseconds: 32768 frames at 8000 Hz give 4096 ms.
    ASSERT_EQ(qlmaConstruct2(handle, 0, frames * 1000.0 / 8000), 1);
    ASSERT_TRUE(waitBuilt(handle));
    {
        ql::gdi::DeviceContext dc(image);
        // Channel 1 is drawn, whose amplitude is halved by the channel+1 divisor.
        ASSERT_EQ(qlmaDraw2(handle, 1, dc.handle(), &rect), 1);
    }
    EXPECT_EQ(qlmaDraw2(handle, 0, 0, &rect), 1) << "built: a null DC draws nothing, still 1";
    // Value -32768 at the top, 32767 at the bottom; 101 rows for 65536 units.
    const auto rowOf = [](double v) { return (v + 32768) * 101 / 65536; };
    // An image column covers 32768/256 = 128 frames, and the amplitude changes every 512 frames,
    // so it stays constant over four columns. x = 1, 5, 9 … and x+1 fall in the same block. Frame
    // x*128 thus gives the amplitude expected at column x+1.
    for (int x = 1; x < 255; x += 4) {
        const int a = amplitude(uint32_t(x) * 128, 1);
        const auto [top, bottom] = greenRows(image, x + 1);
        EXPECT_NEAR(top, rowOf(-a), 1.5) << "column " << x + 1;
        EXPECT_NEAR(bottom, rowOf(a), 1.5) << "column " << x + 1;
    }

    // The same range starts nothing; after an abort it builds again.
    ASSERT_EQ(qlmaConstruct2(handle, 0, frames * 1000.0 / 8000), 1);
    // Constructing the range already built leaves progress at 1000. Abort drops it to 0, and the
    // next Construct builds again.
    EXPECT_EQ(qlmaGetProgress2(handle), 1000);
    EXPECT_EQ(qlmaAbort2(handle), 1);
    EXPECT_EQ(qlmaGetProgress2(handle), 0);
    ASSERT_EQ(qlmaConstruct2(handle, 0, frames * 1000.0 / 8000), 1);
    EXPECT_TRUE(waitBuilt(handle));
    EXPECT_EQ(qlmaDelete2(handle), 1);
    // A second delete of the same handle returns 0, and the handle no longer reports channels.
    EXPECT_EQ(qlmaDelete2(handle), 0);
    EXPECT_EQ(qlmaGetChannelCount2(handle), 0);
}

TEST_F(AudioDrawTest, EightBitSoundDrawsOnTheSixteenBitScale)
{
    const uint32_t frames = 8192;
    WavSpec wide, narrow;
    narrow.bitsPerSample = 8;
    ASSERT_TRUE(qltest::writeWav(m_dir.file("w.wav"), wide, samples(frames, 1, 0)));
    // The 8-bit file holds the same values shifted right by 8. Drawn on the 16-bit scale, they may
    // differ from the wide file only by the 256 lost in the low byte.
    ASSERT_TRUE(qltest::writeWav(m_dir.file("n.wav"), narrow, samples(frames, 1, 8)));
    cAudioDraw w, n;
    ASSERT_EQ(w.Open(m_dir.file("w.wav")), S_OK);
    ASSERT_EQ(n.Open(m_dir.file("n.wav")), S_OK);
    w.Construct(0, 1024);
    n.Construct(0, 1024);
    // Both builds run at once, and one loop waits for both.
    for (int i = 0; i < 1000 && (w.Progress() != 1000 || n.Progress() != 1000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(w.Progress(), 1000);
    ASSERT_EQ(n.Progress(), 1000);
    const cDrawWaveForm<long>* a = w.Waveform(0);
    const cDrawWaveForm<long>* b = n.Waveform(0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->PointCount(), b->PointCount());
    ASSERT_GT(a->PointCount(), 0);
    for (int i = 0; i < a->PointCount(); ++i)
        ASSERT_NEAR(a->Points()[i].y, b->Points()[i].y, 256) << i;
}

// Largest |value| among a channel's points.
long peak(const cDrawWaveForm<long>* wave)
{
    // Starting at 0 makes an empty waveform give a peak of 0.
    long most = 0;
    for (int i = 0; i < wave->PointCount(); ++i)
        most = std::max(most, std::labs(wave->Points()[i].y));
    return most;
}

TEST_F(AudioDrawTest, AviWithTwoSoundTracksCountsChannelsInTrackOrder)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    const uint32_t frames = 8000;
    std::vector<int32_t> stereo, mono;
    for (uint32_t f = 0; f < frames; ++f) {
        const int32_t sign = f % 2 ? -1 : 1;
        stereo.push_back(sign * 1000);
        stereo.push_back(sign * 2000);
        mono.push_back(sign * 5000);
    }
    WavSpec two, one;
    two.channels = 2;
    ASSERT_TRUE(qltest::writeWav(m_dir.file("a.wav"), two, stereo));
    ASSERT_TRUE(qltest::writeWav(m_dir.file("b.wav"), one, mono));
    const std::string avi = m_dir.file("two.avi");
    // Video is mapped first, then the stereo track, then the mono one. The reader must number
    // channels across tracks in that order.
    const qltest::ToolResult made = qltest::runTool(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=25:duration=1", "-i",
         m_dir.file("a.wav"), "-i", m_dir.file("b.wav"), "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "rawvideo",
         "-pix_fmt", "bgr24", "-c:a", "pcm_s16le", avi});
    ASSERT_TRUE(made.ok()) << made.err;

    cAudioDraw sound;
    ASSERT_EQ(sound.Open(avi), S_OK);
    ASSERT_EQ(sound.ChannelCount(), 3);
    sound.Construct(0, 1000);
    for (int i = 0; i < 1000 && sound.Progress() != 1000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sound.Progress(), 1000);
    const long expected[] = {1000, 2000, 5000};
    for (int c = 0; c < 3; ++c) {
        ASSERT_NE(sound.Waveform(c), nullptr);
        // Alternating signs make each channel's peak its full amplitude: 1000 and 2000 for the
        // stereo track, 5000 for the mono one.
        EXPECT_EQ(peak(sound.Waveform(c)), expected[c]) << "channel " << c;
    }
    EXPECT_EQ(sound.Waveform(3), nullptr);
}

TEST_F(AudioDrawTest, BlockAlignmentTooSmallForTheFrameIsRefused)
{
    WavSpec desc;
    desc.channels = 2;
    desc.blockAlign = 2; // two 16-bit channels need 4
    ASSERT_TRUE(qltest::writeWav(m_dir.file("bad.wav"), desc, samples(64, 2, 0)));
    cAudioDraw sound;
    sound.Open(m_dir.file("bad.wav"));
    // Two 16-bit channels need 4 bytes per frame, so a block alignment of 2 is rejected and no
    // channels are reported.
    EXPECT_EQ(sound.ChannelCount(), 0);
    sound.Construct(0, 100); // must end, with nothing to draw
    // The wait only bounds the time taken. The check that follows is that no waveform exists.
    for (int i = 0; i < 500 && sound.Progress() != 1000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sound.Waveform(0), nullptr);
}

// The player builds on every range change from one thread, often before the last build has run.
TEST_F(AudioDrawTest, RangeAfterRangeEachBuildStopsBeforeTheNext)
{
    const uint32_t frames = 8192 * 4;
    const double lengthMs = frames * 1000.0 / 8000;
    ASSERT_TRUE(qltest::writeWav(m_dir.file("s.wav"), WavSpec{}, samples(frames, 1, 0)));
    cAudioDraw sound;
    ASSERT_EQ(sound.Open(m_dir.file("s.wav")), S_OK);
    const auto built = [&sound] {
        for (int i = 0; i < 1000 && sound.Progress() != 1000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sound.Progress() == 1000;
    };
    // 300 ranges arrive back to back, with ends cycling through fiftieths of the length plus 1 ms.
    // Most land while the previous build is still running.
    for (int i = 1; i <= 300; ++i)
        sound.Construct(0, i % 50 * lengthMs / 50 + 1);
    // Near the export's guard the sample count of the range needs more than 64 bits as a product.
    sound.Construct(-8.9e11, 8.9e11);
    // Even the huge range must reach 1000.
    EXPECT_TRUE(built());
    sound.Construct(0, lengthMs);
    ASSERT_TRUE(built());
    // 32768 frames make 64 blocks of 512, and (frame/512)%40 peaks at block 39. That gives
    // 2000+700*39 = 29300, the largest value in the file.
    EXPECT_EQ(peak(sound.Waveform(0)), amplitude(39 * 512, 0)) << "the loudest stretch";
}

TEST_F(AudioDrawTest, SoundFilesOfMovies)
{
    // A .MV movie maps to the .WAV with the same stem, and an .avi maps to itself.
    EXPECT_EQ(cAudioDraw::SoundFileOf("/a/b.MV"), "/a/b.WAV");
    EXPECT_EQ(cAudioDraw::SoundFileOf("/a/b.avi"), "/a/b.avi");
    const std::string movie = m_dir.file("rec.qlvideo");
    // With no WAV of its stem, a .qlvideo falls back to Sound.wav in its directory. Once rec.WAV
    // exists, that file is preferred.
    EXPECT_EQ(cAudioDraw::SoundFileOf(movie), m_dir.file("Sound.wav"));
    ASSERT_TRUE(qltest::writeWav(m_dir.file("rec.WAV"), WavSpec{}, samples(16, 1, 0)));
    EXPECT_EQ(cAudioDraw::SoundFileOf(movie), m_dir.file("rec.WAV"));
    // A twin spelt "REC" has a sound of its own in another case, which is not rec's.
    ASSERT_EQ(ql::deleteFile(m_dir.file("rec.WAV")), S_OK);
    // With no REC.qlvideo present, REC.wav is taken for rec regardless of case. Once REC.qlvideo
    // exists, the sound belongs to it, and rec falls back to Sound.wav.
    ASSERT_TRUE(qltest::writeWav(m_dir.file("REC.wav"), WavSpec{}, samples(16, 1, 0)));
    EXPECT_EQ(cAudioDraw::SoundFileOf(movie), m_dir.file("REC.wav")) << "a copy from a system that ignores case";
    ASSERT_TRUE(qltest::writeWav(m_dir.file("REC.qlvideo"), WavSpec{}, samples(16, 1, 0)));
    EXPECT_EQ(cAudioDraw::SoundFileOf(movie), m_dir.file("Sound.wav"));
    EXPECT_EQ(cAudioDraw::SoundFileOf(m_dir.file("REC.qlvideo")), m_dir.file("REC.wav"));
    // A movie whose derived sound file is missing gives handle 0, as does a null path.
    EXPECT_EQ(qlmaFromFile2(m_dir.file("none.mv").c_str()), 0) << "its WAV does not exist";
    EXPECT_EQ(qlmaFromFile2(nullptr), 0);
}

} // namespace
