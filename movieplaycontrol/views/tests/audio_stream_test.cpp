// The waveform strip and its stack over qlAudio objects loaded from WAV sounds written here: marker
// placement, the press rule, the members' guards, the build sequence and the drawn picture.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "movieplaycontrol/views/audio_stream.h"
#include "movieplaycontrol/views/tests/views_fixture.h"
#include "platform/forms/metrics.h"
#include "platform/forms/picturebox.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qt_application.h"
#include "testsupport/wav_writer.h"

namespace {

using ql::views::qlAudioStream;
using ql::views::qlAudioStreams;

constexpr uint32_t kRate = 8000;

// Stereo 16-bit PCM, one second: the left channel a full-scale 1 kHz sine, the right silence.
bool writeToneAndSilence(const std::string& path)
{
    qltest::WavSpec fixture;
    fixture.channels = 2;
    fixture.sampleRate = kRate;
    // Samples are interleaved left then right, so the vector ends with 2 × kRate values.
    std::vector<int32_t> samples;
    for (uint32_t i = 0; i < kRate; ++i) {
        // The phase is computed in double before the division, so it advances by a quarter of π
        // per sample; for example i = 2 gives sin(π/2) and 32767, full scale.
        samples.push_back(int32_t(std::lround(32767 * std::sin(2 * std::numbers::pi * 1000 * i / kRate))));
        samples.push_back(0);
    }
    // False when the file cannot be written, which SetUp turns into a fatal assertion.
    return qltest::writeWav(path, fixture, samples);
}

// Gives null when no audio object is made, when Load fails or when Load reports false through ok;
// callers test the pointer.
ql::ComPtr<ql::_qlAudio> loadAudio(const std::string& path)
{
    ql::ComPtr<ql::_qlAudio> audio = ql::newAudio();
    // Starts false so that a Load returning success without setting the flag still counts as a
    // failure.
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!audio || FAILED(audio->Load(modeltest::bstr(path).get(), &ok)) || !modeltest::isTrue(ok))
        return nullptr;
    return audio;
}

// Collects the frames a strip or a stack reports, in order.
template <class Control> void recordFrames(Control& control, std::vector<int>& frames)
{
    // The lambda holds frames by reference, so the vector must outlive the signals; with the
    // control as context, the connection ends when the control is destroyed.
    QObject::connect(&control, &Control::FrameChange, &control, [&frames](int f) { frames.push_back(f); });
}

// Each test gets its own application, temporary folder and loaded audio; members are destroyed in
// reverse order, so the audio goes before the folder and the application.
class ViewsAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs without its sound.
        ASSERT_TRUE(writeToneAndSilence(folder.file("sound.wav")));
        audio = loadAudio(folder.file("sound.mv")); // an MV set's sound: a WAV file is no movie itself
        ASSERT_TRUE(audio);
    }

    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    ql::ComPtr<ql::_qlAudio> audio;
};

TEST_F(ViewsAudio, NewStripHasStoppedTimersAndAMarkerAroundTheWholeBody)
{
    qlAudioStream strip;
    EXPECT_FALSE(strip.progressTimer()->isActive());
    EXPECT_FALSE(strip.redrawTimer()->isActive());
    EXPECT_EQ(strip.progressTimer()->interval(), 250);
    EXPECT_EQ(strip.redrawTimer()->interval(), 500);
    EXPECT_TRUE(strip.redrawTimer()->isSingleShot());
    // kCaptionWidth plus 300 leaves a 300-pixel body beside the 117-pixel caption checked below.
    strip.resize(qlAudioStream::kCaptionWidth + 300, 50);
    strip.show();
    EXPECT_FALSE(strip.progressTimer()->isActive());
    EXPECT_TRUE(strip.redrawTimer()->isActive()) << "a resize lays out and defers a redraw";
    // Range 1 and position 0 make one frame the whole body, so the marker covers all of it.
    EXPECT_EQ(strip.Range(), 1);
    EXPECT_EQ(strip.Position(), 0);
    EXPECT_EQ(strip.caption()->geometry(), QRect(0, 0, 117, 50));
    EXPECT_EQ(strip.body()->geometry(), QRect(117, 0, 300, 50));
    EXPECT_EQ(strip.marker()->geometry(), strip.body()->rect());
    EXPECT_TRUE(strip.body()->isVisibleTo(&strip));
    EXPECT_TRUE(strip.progressLabel()->isVisibleTo(&strip));
    EXPECT_EQ(strip.streamLabel()->text(), QStringLiteral("Audio Track 00"));
    EXPECT_EQ(strip.streamLabel()->pos(), QPoint(2, 2));
    // Before any audio is set, the body picture is black.
    EXPECT_EQ(strip.body()->image().pixel(5, 40), qRgb(0, 0, 0));
}

TEST_F(ViewsAudio, MarkerIsOneFrameWideAndPressesRoundHalvesToEven)
{
    qlAudioStream strip;
    strip.resize(qlAudioStream::kCaptionWidth + 600, 40);
    strip.show();
    strip.setRange(300);
    strip.setPosition(10);
    // 600 pixels over 300 frames is 2 pixels a frame, so position 10 puts the marker at x = 20, 2
    // wide.
    EXPECT_EQ(strip.marker()->geometry(), QRect(20, 0, 2, 40));
    const QImage shown = strip.grab().toImage();
    const QRgb shadow = ql::forms::oleColour(ql::forms::kSystemColour | 16u).rgb();
    // Points in the grabbed picture are offset by the 117-pixel caption; x 22 is just past the
    // 2-pixel marker.
    EXPECT_EQ(shown.pixel(117 + 20, 10), qRgb(255, 255, 128)) << "marker outline";
    EXPECT_EQ(shown.pixel(117 + 22, 10), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(0, 10), shadow) << "caption outline";
    EXPECT_EQ(shown.pixel(116, 39), shadow);

    // Presses report frames only once an audio is set, as the test without audio shows.
    strip.setAudio(audio.get());
    std::vector<int> frames;
    recordFrames(strip, frames);
    // Each press reports (x − half a frame) / frame width rounded half to even: 21 → 10, 20 → 9.5
    // → 10, 19 → 9, 18 → 8.5 → 8.
    for (int x : {21, 20, 19, 18})
        viewstest::press(strip.body(), QPointF(x, 5));
    // A right-button press reports too: (599 − 1) / 2 = 299, the last of 300 frames.
    viewstest::press(strip.body(), QPointF(599, 5), Qt::RightButton);
    EXPECT_EQ(frames, (std::vector<int>{10, 10, 9, 8, 299}));
}

// Frames narrower than a pixel: the marker is widened to one pixel, but a press still takes half
// a frame back, not half the marker, and never reports a frame outside the range.
TEST_F(ViewsAudio, PressesOnALongRangeStayInsideIt)
{
    qlAudioStream strip;
    strip.resize(qlAudioStream::kCaptionWidth + 700, 40);
    strip.show();
    // A frame is 700 / 18000 ≈ 0.039 pixels; x = 1 gives 18000 / 700 − 0.5 ≈ 25.2 → 25, x = 699
    // gives ≈ 17973.8 → 17974, and x = 0 gives 0.
    strip.setRange(18000);
    EXPECT_EQ(strip.marker()->width(), 1);
    strip.setAudio(audio.get());
    std::vector<int> frames;
    recordFrames(strip, frames);
    for (int x : {0, 1, 349, 699})
        viewstest::press(strip.body(), QPointF(x, 5));
    EXPECT_EQ(frames, (std::vector<int>{0, 25, 8974, 17974}));
}

TEST_F(ViewsAudio, RangeAndChannelGuards)
{
    qlAudioStream strip;
    strip.resize(qlAudioStream::kCaptionWidth + 600, 40);
    strip.show();
    struct Case {
        int position, range, positionAfter;
    };
    for (const Case c : {Case{150, 100, 99}, Case{100, 100, 100}, Case{20, 100, 20}}) {
        // The range is widened again before each case so the shrink under test always starts from
        // 1000.
        strip.setRange(1000);
        strip.setPosition(c.position);
        // Shrinking pulls a position beyond the range back to range − 1 (150 → 99) but keeps one
        // equal to it (100 stays); the marker sits at position × 6, from 600 / 100.
        strip.setRange(c.range);
        EXPECT_EQ(strip.Position(), c.positionAfter) << c.position << " in " << c.range;
        EXPECT_EQ(strip.marker()->x(), c.positionAfter * 6);
    }
    // Zero and negative ranges are ignored: the range stays 100 and the marker stays at frame 20,
    // x 120, 6 wide.
    for (int bad : {0, -5}) {
        strip.setRange(bad);
        EXPECT_EQ(strip.Range(), 100) << bad;
        EXPECT_EQ(strip.marker()->geometry(), QRect(120, 0, 6, 40));
    }

    // The channel is shown in the label with two digits.
    strip.setChannel(3);
    EXPECT_EQ(strip.streamLabel()->text(), QStringLiteral("Audio Track 03"));
    // A negative channel is ignored, and the label keeps the old number.
    strip.setChannel(-1);
    EXPECT_EQ(strip.Channel(), 3);
    EXPECT_EQ(strip.streamLabel()->text(), QStringLiteral("Audio Track 03"));
}

TEST_F(ViewsAudio, ExtremePositionsAndRangesSaturate)
{
    qlAudioStream strip;
    strip.resize(qlAudioStream::kCaptionWidth + 600, 40);
    strip.show();
    strip.setAudio(audio.get());
    std::vector<int> frames;
    recordFrames(strip, frames);

    // The marker x for the largest position lands past the 600-pixel body instead of wrapping to a
    // negative value.
    strip.setPosition(std::numeric_limits<int>::max());
    EXPECT_GE(strip.marker()->x(), 600) << "beyond the right edge, not wrapped to the left";
    // A frame of 600 / INT_MAX pixels is widened to 1 so the marker still shows.
    strip.setRange(std::numeric_limits<int>::max());
    EXPECT_EQ(strip.Position(), std::numeric_limits<int>::max()) << "not pulled back: the range is not smaller";
    EXPECT_EQ(strip.marker()->width(), 1) << "a marker stays visible when a frame is narrower than a pixel";
    // The press maps to about 599/600 of INT_MAX, above two billion, without overflow.
    viewstest::press(strip.body(), QPointF(599, 5));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_GT(frames[0], 2'000'000'000);
    // Range 1 makes a frame 600 pixels wide; position −5 is not clamped and puts the marker at
    // −3000.
    strip.setRange(1);
    strip.setPosition(-5);
    EXPECT_EQ(strip.marker()->x(), -3000);
}

TEST_F(ViewsAudio, WithoutAudioThePollStopsTheBodyStaysHiddenAndPressesReportNothing)
{
    qlAudioStream strip;
    strip.resize(qlAudioStream::kCaptionWidth + 200, 40);
    strip.show();
    strip.setAudio(audio.get());
    // Clearing the audio leaves the poll running; the poll itself finds no audio and stops at its
    // next tick.
    strip.setAudio(nullptr);
    EXPECT_TRUE(strip.progressTimer()->isActive());
    EXPECT_FALSE(strip.body()->isVisible());
    strip.progressTick();
    EXPECT_FALSE(strip.progressTimer()->isActive()) << "stopped at its first tick";
    // The redraw is still pending, and running it keeps the body hidden while the caption stays.
    EXPECT_TRUE(strip.redrawTimer()->isActive());
    strip.redrawTick();
    EXPECT_FALSE(strip.redrawTimer()->isActive());
    EXPECT_FALSE(strip.body()->isVisible());
    EXPECT_TRUE(strip.caption()->isVisible());
    // Update succeeds without audio.
    EXPECT_EQ(strip.Update(), S_OK);

    std::vector<int> frames;
    recordFrames(strip, frames);
    viewstest::press(strip.body(), QPointF(50, 5));
    EXPECT_TRUE(frames.empty());
}

TEST_F(ViewsAudio, StackLaysOutOverlappingStripsAndKeepsTheFirstOnesWhenShrinking)
{
    qlAudioStreams stack;
    stack.resize(500, 300);
    stack.show();
    EXPECT_EQ(stack.StreamCount(), 1);
    // A single strip fills the whole stack.
    EXPECT_EQ(stack.view(0)->geometry(), QRect(0, 0, 500, 300));

    stack.setStreamCount(3);
    for (int i = 0; i < 3; ++i) {
        // Three strips of 100 in 300 pixels, each starting on the last row of the one above: top =
        // 99 × i; each strip's channel defaults to its index.
        EXPECT_EQ(stack.view(i)->geometry(), QRect(0, 99 * i, 500, 100)) << i;
        EXPECT_EQ(stack.view(i)->Channel(), i);
    }

    stack.setAudio(audio.get());
    stack.setStreamCount(4);
    EXPECT_EQ(stack.view(3)->Audio(), audio.get()) << "a new view shows the audio of view 0";
    EXPECT_EQ(stack.view(3)->Channel(), 3);
    // 16, 0 and −1 are refused while 15 is taken below, and 4 is the current count; none changes
    // it.
    for (int ignored : {16, 0, -1, 4}) {
        stack.setStreamCount(ignored);
        EXPECT_EQ(stack.StreamCount(), 4) << ignored;
    }
    stack.setStreamCount(15);
    EXPECT_EQ(stack.StreamCount(), 15);
    // 299 / 15 is no whole number: the strips share the remainder, each overlapping the one above
    // by a pixel, and only the 14 overlapped pixels stay free at the bottom.
    stack.resize(500, 299);
    for (int i = 0; i < 15; ++i) {
        const QRect g = stack.view(i)->geometry();
        EXPECT_TRUE(g.height() == 19 || g.height() == 20) << i << " " << g.height();
        if (i > 0) {
            EXPECT_EQ(g.top(), stack.view(i - 1)->geometry().bottom()) << i;
        }
    }
    // The last strip ends 14 pixels above the bottom, one per overlap.
    EXPECT_EQ(stack.view(14)->geometry().bottom() + 1, 299 - 14);
    stack.resize(500, 300);
    EXPECT_EQ(stack.view(14)->streamLabel()->text(), QStringLiteral("Audio Track 14"));
    // Back to four strips so the shrink below can be traced strip by strip.
    stack.setStreamCount(4);

    QPointer<qlAudioStream> first = stack.view(0), second = stack.view(1), third = stack.view(2),
                            fourth = stack.view(3);
    // Shrinking deletes the strips past the new count, whose QPointers go null, and keeps the
    // first ones with their channel and audio.
    stack.setStreamCount(2);
    EXPECT_TRUE(third.isNull());
    EXPECT_TRUE(fourth.isNull());
    ASSERT_EQ(stack.StreamCount(), 2);
    EXPECT_EQ(stack.view(0), first.data());
    EXPECT_EQ(stack.view(1), second.data());
    EXPECT_EQ(stack.view(1)->Channel(), 1);
    EXPECT_EQ(stack.view(1)->Audio(), audio.get());
    EXPECT_EQ(stack.Audio(), audio.get());
    // Two strips in 300 pixels are 150 high, the second starting on the first one's last row at
    // 149.
    EXPECT_EQ(stack.view(1)->geometry(), QRect(0, 149, 500, 150));
}

TEST_F(ViewsAudio, StackPassesMembersToEveryStripAndPressesBackAsOneEvent)
{
    qlAudioStreams stack;
    stack.resize(qlAudioStream::kCaptionWidth + 400, 200);
    stack.show();
    stack.setStreamCount(2);
    stack.setAudio(audio.get());
    stack.setRange(200);
    stack.setPosition(7);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(stack.view(i)->Range(), 200);
        EXPECT_EQ(stack.view(i)->Position(), 7);
        // 400 pixels over 200 frames is 2 a frame: position 7 puts each marker at x 14, 2 wide.
        EXPECT_EQ(stack.view(i)->marker()->geometry(), QRect(14, 0, 2, stack.view(i)->body()->height()));
    }

    std::vector<int> frames;
    recordFrames(stack, frames);
    // (51 − 1) / 2 = 25; the stack passes the strip's frame on as a single FrameChange.
    viewstest::press(stack.view(1)->body(), QPointF(51, 5));
    EXPECT_EQ(frames, std::vector<int>{25});
}

// Waveform rows of a body picture: for each column the span from the first to the last row that is not
// black.
std::vector<int> columnSpans(const QImage& image)
{
    // Each entry counts the rows from the first to the last non-black pixel inclusive, 0 for an
    // all-black column.
    std::vector<int> spans;
    for (int x = 0; x < image.width(); ++x) {
        int top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            if ((image.pixel(x, y) & 0xffffff) != 0) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        spans.push_back(top < 0 ? 0 : bottom - top + 1);
    }
    return spans;
}

TEST_F(ViewsAudio, StereoMovieDrawsTheToneInStripZeroAndAFlatTraceInStripOne)
{
    const std::string base = folder.file("tone");
    // An MV set and a WAV file with the same base name; loading the .mv file takes its sound.
    ASSERT_TRUE(qltest::writeMvSet(base, qltest::MvSet{}));
    ASSERT_TRUE(writeToneAndSilence(base + ".wav"));
    ql::ComPtr<ql::_qlAudio> movieAudio = loadAudio(base + ".mv");
    ASSERT_TRUE(movieAudio);

    qlAudioStreams stack;
    stack.resize(qlAudioStream::kCaptionWidth + 400, 200); // two strips of 100, overlapping by a pixel
    stack.show();
    stack.setStreamCount(2);
    stack.setAudio(movieAudio.get());
    for (int i = 0; i < 2; ++i) {
        qlAudioStream* strip = stack.view(i);
        EXPECT_FALSE(strip->body()->isVisible()) << "hidden until the first redraw";
        // Before Construct nothing is built, so the poll keeps running.
        strip->progressTick();
        EXPECT_TRUE(strip->progressTimer()->isActive()) << "nothing built yet";
        strip->redrawTick();
        EXPECT_TRUE(strip->body()->isVisible());
        EXPECT_TRUE(strip->progressLabel()->isVisible());
        EXPECT_EQ(strip->progressLabel()->text(),
            QStringLiteral("音声ファイルを読み込んで波形描画を行う準備を行っ"
                           "ています。しばらくお待ちください。"));
        EXPECT_EQ(strip->progressLabel()->pos(), QPoint(8, 8));
    }

    // The loop polls get_Progress until it reaches 1000, fails or 20 seconds pass, so a stalled
    // build fails the assertion below instead of hanging.
    ASSERT_EQ(movieAudio->Construct(0, 1000), S_OK);
    int32_t progress = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (movieAudio->get_Progress(&progress) == S_OK && progress < 1000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(progress, 1000);

    for (int i = 0; i < 2; ++i) {
        qlAudioStream* strip = stack.view(i);
        // A finished build stops the poll and hides the progress label.
        strip->progressTick();
        EXPECT_FALSE(strip->progressTimer()->isActive());
        EXPECT_FALSE(strip->progressLabel()->isVisible());
        EXPECT_TRUE(strip->redrawTimer()->isActive()) << "the finished waveform is drawn by the deferred redraw";
        strip->redrawTick();
        EXPECT_TRUE(strip->body()->isVisible());
    }

    const QImage tone = stack.view(0)->body()->image();
    const QImage silence = stack.view(1)->body()->image();
    // The body is the stack's width less the caption, 400, and one strip's height, 100.
    ASSERT_EQ(tone.size(), QSize(400, 100));
    ASSERT_EQ(silence.size(), QSize(400, 100));
    int wide = 0;
    // A column counts when its span is at least half the body height, 50 of 100 rows; two columns
    // of slack are allowed.
    for (int span : columnSpans(tone))
        wide += span * 2 >= tone.height();
    EXPECT_GE(wide, tone.width() - 2) << "the tone covers half the height or more across the width";
    int drawn = 0, tall = 0;
    // Silence must draw in nearly every column but never more than two rows tall.
    for (int span : columnSpans(silence)) {
        drawn += span > 0;
        tall += span > 2;
    }
    EXPECT_EQ(tall, 0) << "silence is a flat trace";
    EXPECT_GE(drawn, silence.width() - 2) << "the trace runs across the width";
}

} // namespace
