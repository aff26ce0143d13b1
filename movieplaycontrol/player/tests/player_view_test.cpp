// What the player shows: the overview strip's waveform and markers, the waveform timers, the
// layout of the bar, the information dialog, and a screenshot of the bar.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include "movieplaycontrol/player/frminformation.h"
#include "movieplaycontrol/player/tests/player_fixture.h"
#include "platform/forms/metrics.h"
#include "testsupport/qlvideo_recording.h"

namespace {

using playertest::PlayerTest;
using playertest::whenModal;

// Anything drawn on the white strip: the middle line, or the waveform in its own colour.
bool isInk(QRgb c)
{
    return qRed(c) < 200 || qGreen(c) < 200 || qBlue(c) < 200;
}
bool isMarker(QRgb c)
{
    return qBlue(c) > 200 && qRed(c) < 80 && qGreen(c) < 80;
}

// Where the strip has ink (waveform or middle line), away from the markers at its two ends.
struct Ink {
    bool middle = true;  // every column of the middle row
    bool above = false;  // any pixel more than one row above it
    bool below = false;  // any more than one row below
};

class PlayerView : public PlayerTest {
protected:
    QWidget* strip() { return find<QWidget>("picBack"); }
    enginetest::ManualTicker* timer(const char* name)
    {
        enginetest::ManualTicker* ticker = m_timers[name];
        EXPECT_NE(ticker, nullptr) << name;
        return ticker;
    }
    bool progressShown() { return !find<QLabel>("lblAudioProgress")->isHidden(); }
    bool building() { return timer("tmrInitialAudioDraw")->active(); }
    // Ticks the timer until it stops: the build it watches runs on threads of its own.
    bool tickUntilStopped(const char* name)
    {
        return QTest::qWaitFor(
            [&] {
                timer(name)->fire();
                return !timer(name)->active();
            },
            20000);
    }

    // The strip's own painting, without the progress label over it.
    QImage stripImage()
    {
        QImage image(strip()->size(), QImage::Format_RGB32);
        image.fill(Qt::gray);
        strip()->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return image;
    }

    Ink ink()
    {
        const QImage image = stripImage();
        const int mid = image.height() / 2;
        Ink found;
        for (int x = 8; x < image.width() - 8; ++x) {
            found.middle = found.middle && isInk(image.pixel(x, mid));
            for (int y = 0; y < image.height(); ++y) {
                if (!isInk(image.pixel(x, y)))
                    continue;
                found.above = found.above || y < mid - 1;
                found.below = found.below || y > mid + 1;
            }
        }
        return found;
    }

    // Waits until the overview and the range waveform are built and drawn.
    void waitForWaveforms()
    {
        EXPECT_TRUE(tickUntilStopped("tmrInitialAudioDraw"));
        EXPECT_TRUE(tickUntilStopped("tmrAudioDrawTimer"));
    }
};

TEST_F(PlayerView, WithSoundTheStripShowsTheWholeWaveform)
{
    PLAYERTEST_MOVIE(path, true);
    ASSERT_TRUE(m_player->OpenFile(path));
    EXPECT_TRUE(timer("tmrInitialAudioDraw")->active());
    EXPECT_TRUE(timer("tmrAudioDrawTimer")->active());
    EXPECT_EQ(timer("tmrInitialAudioDraw")->intervalMs, 250);
    EXPECT_EQ(timer("tmrAudioDrawTimer")->intervalMs, 250);
    waitForWaveforms();
    EXPECT_FALSE(progressShown());
    EXPECT_EQ((*m_signals)["EnabledAudioDraw"], 1);
    const Ink found = ink();
    EXPECT_TRUE(found.above);
    EXPECT_TRUE(found.below);
}

TEST_F(PlayerView, WithoutSoundOnlyTheMiddleLineAndNoTimer)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    const Ink found = ink();
    EXPECT_TRUE(found.middle);
    EXPECT_FALSE(found.above);
    EXPECT_FALSE(found.below);

    m_player->setPlayStart(10);
    m_player->setPlayEnd(50);
    m_player->InvokeChangePlayRange();
    m_player->UpdatePlayRangeAudio();
    QCoreApplication::processEvents();
    EXPECT_EQ(timer("tmrInitialAudioDraw")->starts, 0);
    EXPECT_EQ(timer("tmrAudioDrawTimer")->starts, 0) << "nothing to watch";
    EXPECT_EQ((*m_signals)["EnabledAudioDraw"], 0);
}

TEST_F(PlayerView, AutoAudioDrawOffClearsTheStripAndOnRebuildsIt)
{
    PLAYERTEST_MOVIE(path, true);
    ASSERT_TRUE(m_player->OpenFile(path));
    ASSERT_TRUE(building());
    m_player->setAutoAudioDraw(false);
    EXPECT_FALSE(m_player->AutoAudioDraw());
    EXPECT_FALSE(progressShown());
    EXPECT_FALSE(timer("tmrInitialAudioDraw")->active());
    Ink found = ink();
    EXPECT_FALSE(found.above || found.below);
    EXPECT_FALSE(found.middle);

    m_player->setAutoAudioDraw(true);
    EXPECT_TRUE(progressShown());
    EXPECT_TRUE(timer("tmrInitialAudioDraw")->active());
    waitForWaveforms();
    found = ink();
    EXPECT_TRUE(found.above && found.below);
}

TEST_F(PlayerView, EnabledAudioDrawFollowsEveryRangeChangeOnceBuilt)
{
    PLAYERTEST_MOVIE(path, true);
    ASSERT_TRUE(m_player->OpenFile(path));
    waitForWaveforms();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"unchanged range", [&] { m_player->InvokeChangePlayRange(); }},
        {"new end", [&] { m_player->setPlayEnd(60); }},
        {"new start", [&] { m_player->setPlayStart(20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_signals->clear();
        c.change();
        EXPECT_TRUE(timer("tmrAudioDrawTimer")->active());
        EXPECT_TRUE(tickUntilStopped("tmrAudioDrawTimer"));
        EXPECT_EQ((*m_signals)["EnabledAudioDraw"], 1) << "once, by the tick that stopped the timer";
    }
}

TEST_F(PlayerView, AResizeDuringTheBuildDrawsTheMiddleLine)
{
    PLAYERTEST_MOVIE(path, true);
    // The build runs on threads of its own and a short sound may be built before the resize: a
    // tick that finds it still running after the drawing proves it ran during it.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_TRUE(m_player->OpenFile(path));
        ASSERT_TRUE(building());
        m_player->resize(attempt % 2 ? 800 : 801, 105);
        const Ink found = ink();
        timer("tmrInitialAudioDraw")->fire();
        if (!building())
            continue;
        EXPECT_TRUE(found.middle);
        EXPECT_FALSE(found.above || found.below);
        return;
    }
    GTEST_SKIP() << "every build ended before the resize";
}

TEST_F(PlayerView, LaysOutTheBarInFourFrames)
{
    m_player->resize(1000, 300);
    EXPECT_EQ(m_player->height(), 105);
    const int aw = ql::forms::scrollBarArrowSize();
    const int w = 523; // the frame bar: up to 4 px before the time frame
    struct Case {
        const char* name;
        QRect geometry;
    };
    const Case cases[] = {
        {"fraSpeed", {850, 4, 146, 97}},
        {"fraPlay", {785, 4, 61, 97}},
        {"fraTime", {527, 4, 254, 97}},
        {"fraFrame", {0, 4, w, 97}},
        {"cmdGoToPlayStart", {4, 4 + aw / 2, aw, 57}},
        {"cmdGoToPlayEnd", {w - 4 - aw, 4 + aw / 2, aw, 57}},
        {"hsbFrameNumber", {4, 97 - aw, w - 8, aw}},
        {"sldPlayStart", {4 + aw + 4 - aw / 2, 0, w - 2 * aw, 18}},
        {"sldPlayEnd", {4 + aw + 4 - aw / 2, 97 - aw - 18 - 4, w - 2 * aw, 18}},
        {"picBack", {4 + aw, 4 + aw / 2, w - 8 - 2 * aw, 57}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find<QWidget>(c.name)->geometry(), c.geometry);
    }
}

TEST_F(PlayerView, ANarrowBarLeavesTheFrameBarEmpty)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    m_player->resize(100, 105);
    EXPECT_EQ(find<QWidget>("fraFrame")->width(), 0);
    EXPECT_EQ(find<QWidget>("fraSpeed")->x(), 100 - 4 - 146);
    EXPECT_EQ(find<QWidget>("picBack")->width(), 0);
    m_player->setFrameNumber(60);
    EXPECT_EQ(m_player->FrameNumber(), 60);
}

TEST(InformationDialog, FormatsDurationsRatesAndKinds)
{
    enginetest::ensureApplication();
    const std::pair<double, const char*> durations[] = {
        {3725.4, "1 時間 2 分 5 秒"}, {60, "1 分"}, {90061, "1 日 1 時間 1 分 1 秒"}, {1.9, "1 秒"},
        {0.25, "0.25 秒"},          {0, "0 秒"},  {86400, "1 日"},                   {0.12345, "0.123 秒"},
        {9.99999, "10 秒"},         {59.9996, "1 分"}, {9.9994, "9 秒"},        {86399.9999, "1 日"},
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(ql::frmInformation::FormatDuration(seconds), QString::fromUtf8(text)) << seconds;
    const std::pair<double, const char*> rates[] = {
        {30, "30 コマ/秒"}, {29.97002997, "29.97 コマ/秒"}, {59.94005994, "59.94 コマ/秒"}, {1000.0 / 3, "333.333 コマ/秒"}};
    for (const auto& [rate, text] : rates)
        EXPECT_EQ(ql::frmInformation::formatFrameRate(rate), QString::fromUtf8(text)) << rate;
    const char* const kinds[] = {"", "MV 形式", "AVI 形式", "qlVideo 形式", "CM8 形式"};
    for (int kind = 0; kind < 5; ++kind)
        EXPECT_EQ(ql::frmInformation::formatFileKind(kind), QString::fromUtf8(kinds[kind])) << kind;
}

TEST_F(PlayerView, InformationDialogPausesAndShowsTheMovie)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"ShowInformationDialog", [&] { m_player->ShowInformationDialog(); }},
        {"a click on lblInformation", [&] { QTest::mouseClick(find<QLabel>("lblInformation"), Qt::LeftButton); }},
    };
    for (const auto& [way, show] : ways) {
        SCOPED_TRACE(way);
        m_player->Play();
        ASSERT_TRUE(m_player->Playing());
        std::map<std::string, QString> shown;
        bool pausedWhenShown = false;
        whenModal([&](QWidget* modal) {
            pausedWhenShown = !m_player->Playing();
            for (const char* name : {"txtFileName", "txtFileFormat", "txtFrameCount", "txtFrameRate", "txtDuration"})
                shown[name] = modal->findChild<QLineEdit*>(name)->text();
            modal->findChild<QPushButton*>("cmdClose")->click();
        });
        show();
        EXPECT_TRUE(pausedWhenShown);
        EXPECT_EQ(shown["txtFileName"], QString::fromStdString(path));
        EXPECT_EQ(shown["txtFileFormat"], "AVI 形式");
        EXPECT_EQ(shown["txtFrameCount"], "120");
        EXPECT_EQ(shown["txtFrameRate"], QString::fromUtf8("30 コマ/秒"));
        EXPECT_EQ(shown["txtDuration"], QString::fromUtf8("4 秒"));
    }
}

// A recording of 150 frames at 15 a second keeps its frames' length in whole 100-ns units, so its
// time base holds 9.99999 s: the dialog shows the ten seconds the movie lasts.
TEST_F(PlayerView, InformationOfATenSecondRecordingReadsTenSeconds)
{
    movietest::Recording recording;
    recording.after = 150;
    recording.frameDuration = 10'000'000 / 15;
    const std::string path = m_folder.file("ten.qlvideo");
    ASSERT_TRUE(movietest::writeRecording(path, recording));
    ASSERT_TRUE(m_player->OpenFile(path));
    QString duration;
    whenModal([&](QWidget* modal) {
        duration = modal->findChild<QLineEdit*>("txtDuration")->text();
        modal->findChild<QPushButton*>("cmdClose")->click();
    });
    m_player->ShowInformationDialog();
    EXPECT_EQ(duration, QString::fromUtf8("10 秒"));
}

TEST_F(PlayerView, ScreenshotOnFrame60)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    m_player->setFrameNumber(60);
    const QImage bar = m_player->grab().toImage();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QLTEST_ARTIFACT_DIR)));
    EXPECT_TRUE(bar.save(QStringLiteral(QLTEST_ARTIFACT_DIR "/player_frame60.png")));

    const QImage image = stripImage();
    const int x = 60 * image.width() / 120;
    const int y = image.height() / 4;
    EXPECT_TRUE(isMarker(image.pixel(x, y))) << x;
    EXPECT_FALSE(isMarker(image.pixel(x - 1, y))) << x;
    EXPECT_FALSE(isMarker(image.pixel(image.width() / 4, y)));
}

} // namespace
