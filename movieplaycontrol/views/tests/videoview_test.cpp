/*
 * Tests qlVideoView against recordings written by openRecording into a temporary folder, driving
 * the view through its setters and Measure and checking it by its getters, QSignalSpy counts and
 * the pixels of grab(). Ordering tests connect handlers that read the view's state while a signal
 * is raised, to show which values are already stored at that moment. Gesture tests wrap the view
 * in GestureView, which replaces its clock, double-click time and cursor position with fixed
 * sources and logs every mouse signal with its arguments as text, so a press, move and release
 * sequence can be compared with an exact list.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "movieplaycontrol/views/tests/views_fixture.h"
#include "movieplaycontrol/views/videoview.h"
#include "platform/forms/metrics.h"
#include "testsupport/qt_application.h"

namespace {

using ql::views::qlVideoView;
using viewstest::openRecording;
using viewstest::track;

// The colour expected wherever the view paints no picture.
QRgb workspace()
{
    return ql::forms::oleColour(ql::forms::kSystemColour | 12u).rgb();
}

TEST(ViewsVideoView, StreamIndexIsValidatedAndEachChangeRaisesSourceChangedOnce)
{
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    // Three tracks, so valid indexes are 0 to 2.
    auto video = openRecording(folder, {track(64, 48), track(64, 48), track(64, 48)});
    ASSERT_TRUE(video);
    qlVideoView view;
    view.resize(100, 100);
    QSignalSpy changed(&view, &qlVideoView::SourceChanged);
    view.setVideo(video.get());
    EXPECT_EQ(view.VideoIndex(), 0);
    EXPECT_EQ(changed.count(), 1);
    view.setVideo(video.get()); // the same object: nothing
    EXPECT_EQ(changed.count(), 1);

    struct Row {
        int written;
        int stored;
    };
    // Writes are clamped into range, 5 to 2 and -3 to 0, and each still raises SourceChanged once.
    for (const Row row : {Row{5, 2}, Row{-3, 0}, Row{1, 1}}) {
        changed.clear();
        view.setVideoIndex(row.written);
        EXPECT_EQ(view.VideoIndex(), row.stored);
        EXPECT_EQ(changed.count(), 1) << row.written;
    }
    changed.clear();
    // Without a video the index reads -1.
    view.setVideo(nullptr);
    EXPECT_EQ(view.VideoIndex(), -1);
    EXPECT_EQ(changed.count(), 1);
}

TEST(ViewsVideoView, WithoutSourceEverythingIsZeroAndNothingRenders)
{
    qltest::ScopedApplication app;
    qlVideoView view;
    view.resize(80, 60);
    QSignalSpy render(&view, &qlVideoView::Render);
    // With no video, fit, Measure and Update raise no Render, the actual zoom is 0, the area is
    // zeros and the size, centre and ROI getters return kNoSourceError, while the widget paints
    // only the workspace colour.
    view.setFitMode(3);
    view.Measure();
    view.Update();
    EXPECT_EQ(render.count(), 0);
    EXPECT_EQ(view.ActualZoom(), 0);
    double x = 1, y = 1, w = 1, h = 1;
    view.GetSourceArea(x, y, w, h);
    EXPECT_EQ((std::array{x, y, w, h}), (std::array{0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(view.GetSourceSize(w, h), ql::views::kNoSourceError);
    EXPECT_EQ(view.GetClippedCenterOfView(x, y), ql::views::kNoSourceError);
    EXPECT_EQ(view.GetClippedROI(x, y, w, h), ql::views::kNoSourceError);
    EXPECT_EQ(view.grab().toImage().pixel(40, 30), workspace());
}

TEST(ViewsVideoView, EventsOfZoomFitAndCentreComeBeforeTheMeasure)
{
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    auto video = openRecording(folder, {track()});
    ASSERT_TRUE(video);
    qlVideoView view;
    view.resize(320, 320);
    view.setVideo(video.get());
    // A handler sees the previous actual zoom: the view measures after the event.
    double seen = -1;
    QObject::connect(&view, &qlVideoView::FitModeChanged, [&] { seen = view.ActualZoom(); });
    QSignalSpy actual(&view, &qlVideoView::ActualZoomChanged);
    QSignalSpy render(&view, &qlVideoView::Render);
    // Fit mode 3 on 320 × 320 with a 640 × 480 source gives min(320/640, 320/480) = 0.5; the
    // handler saw 1, the zoom before the measure, and the change raised one ActualZoomChanged and
    // one Render.
    view.setFitMode(3);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(view.ActualZoom(), 0.5);
    EXPECT_EQ(actual.count(), 1);
    EXPECT_EQ(render.count(), 1);

    QSignalSpy zoom(&view, &qlVideoView::ZoomChanged);
    // Zoom is clamped between 0.01 and 50: 0 and 0.001 both store 0.01, so only the first raises
    // ZoomChanged, NaN raises nothing, and 100 stores 50.
    view.setZoom(0);
    view.setZoom(0.001); // clamps to the same 0.01
    EXPECT_EQ(view.Zoom(), 0.01);
    view.setZoom(std::nan(""));
    EXPECT_EQ(zoom.count(), 1);
    view.setZoom(100);
    EXPECT_EQ(view.Zoom(), 50);
    EXPECT_EQ(zoom.count(), 2);

    // CloseUp sets zoom and centre without their events, and leaves the fit alone.
    QSignalSpy centre(&view, &qlVideoView::CenterOfViewChanged);
    view.setFitMode(0);
    view.resize(400, 300);
    zoom.clear();
    // The rectangle from 10 to 110 by 20 to 70 is 100 × 50; the largest zoom fitting it in 400 ×
    // 300 is min(400/100, 300/50) = 4, and its centre is (60, 45).
    view.CloseUp(10, 20, 110, 70);
    EXPECT_EQ(view.Zoom(), 4);
    EXPECT_EQ(view.CenterOfViewX(), 60);
    EXPECT_EQ(view.CenterOfViewY(), 45);
    EXPECT_EQ(zoom.count(), 0);
    EXPECT_EQ(centre.count(), 0);
    view.CloseUp(10, 20, 10, 90); // flat: unchanged
    EXPECT_EQ(view.Zoom(), 4);
    EXPECT_EQ(view.CenterOfViewX(), 60);
}

TEST(ViewsVideoView, MeasureEventsComeWhileThePreviousAreaAndDestinationAreStored)
{
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    auto video = openRecording(folder, {track()});
    ASSERT_TRUE(video);
    qlVideoView view;
    view.resize(200, 100);
    view.setVideo(video.get());
    view.setFitMode(0);
    view.setZoom(2);
    // At zoom 2 a 200 × 100 view shows 100 × 50 source pixels around (100, 50), so the area starts
    // at (50, 25); the 1280 × 960 scaled image is placed at 100 − 2 × 100 = −100 and 50 − 2 × 50 =
    // −50.
    view.SetCenterOfView(100, 50);
    using ql::views::RectD;
    const auto area = [&] {
        RectD a;
        view.GetSourceArea(a.x, a.y, a.w, a.h);
        return a;
    };
    const RectD oldArea{50, 25, 100, 50};
    const RectD oldDestination{-100, -50, 1280, 960};
    ASSERT_EQ(area(), oldArea);
    ASSERT_EQ(view.viewGeometry().destination(), oldDestination);

    struct Seen {
        double actualZoom = 0;
        RectD area;
        RectD destination;
    };
    Seen atZoom, atArea;
    QObject::connect(&view, &qlVideoView::ActualZoomChanged,
                     [&] { atZoom = {view.ActualZoom(), area(), view.viewGeometry().destination()}; });
    QObject::connect(&view, &qlVideoView::SourceAreaChanged,
                     [&] { atArea = {view.ActualZoom(), area(), view.viewGeometry().destination()}; });
    // At zoom 4 the area is 50 wide from 75, its rows 37.5 to 62.5 stored as 37 with height 26,
    // and the destination moves to −300 and −150; ActualZoomChanged sees the new zoom with the old
    // area and destination, SourceAreaChanged the new area with the old destination.
    view.setZoom(4);
    const RectD newArea{75, 37, 50, 26};
    const RectD newDestination{-300, -150, 2560, 1920};
    EXPECT_EQ(atZoom.actualZoom, 4);
    EXPECT_EQ(atZoom.area, oldArea);
    EXPECT_EQ(atZoom.destination, oldDestination);
    EXPECT_EQ(atArea.area, newArea);
    EXPECT_EQ(atArea.destination, oldDestination);
    EXPECT_EQ(area(), newArea);
    EXPECT_EQ(view.viewGeometry().destination(), newDestination);
}

TEST(ViewsVideoView, PointMappingUsesTheCurrentSizeOfTheView)
{
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    auto video = openRecording(folder, {track()});
    ASSERT_TRUE(video);
    qlVideoView view; // never shown: a resize is only delivered, and measured, when it shows
    view.resize(200, 100);
    view.setVideo(video.get());
    view.setFitMode(0);
    view.setZoom(2);
    view.SetCenterOfView(100, 50);
    view.resize(400, 300);
    double tw = 0, th = 0;
    view.GetTargetSize(tw, th);
    EXPECT_EQ((std::array{tw, th}), (std::array{400.0, 300.0}));
    double x = 0, y = 0;
    // Mapping uses the 400 × 300 size: source (100, 50) is the centre and lands on (200, 150), and
    // target (0, 0) is 200/2 and 150/2 source pixels away, at (0, −25).
    view.GetTargetPointFromSourcePoint(100, 50, x, y);
    EXPECT_EQ((std::array{x, y}), (std::array{200.0, 150.0}));
    view.GetSourcePointFromTargetPoint(0, 0, x, y);
    EXPECT_EQ((std::array{x, y}), (std::array{0.0, -25.0}));
    // Wider than the image at zoom 2 is 1280: the clipped centre keeps the image on 400 pixels.
    x = 0, y = 0;
    ASSERT_EQ(view.GetClippedCenterOfView(x, y), S_OK);
    // Half the view at zoom 2 is 100 × 75 source pixels: the centre's y of 50 is raised to 75 so
    // the image's top stays at the view's top, and x 100 already puts its left edge at 0.
    EXPECT_EQ((std::array{x, y}), (std::array{100.0, 75.0}));
}

TEST(ViewsVideoView, FittedFrameLandsInTheComputedRectangleWithWorkspaceBars)
{
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    // The top-down twin must show the same, upright picture.
    for (const int height : {480, -480}) {
        auto video = openRecording(folder, {track(640, height)}, height > 0 ? "up" : "down");
        ASSERT_TRUE(video);
        qlVideoView view;
        view.resize(320, 320);
        view.setVideo(video.get());
        // 640 × 480 fitted into 320 × 320 is 320 × 240 at y 40, leaving 40-pixel workspace bars
        // above and below.
        view.setFitMode(3);
        double x, y, w, h;
        view.GetSourceArea(x, y, w, h);
        EXPECT_EQ((std::array{x, y, w, h}), (std::array{0.0, 0.0, 640.0, 480.0}));
        const QImage shown = view.grab().toImage();
        EXPECT_EQ(shown.pixel(160, 20), workspace());
        EXPECT_EQ(shown.pixel(160, 300), workspace());
        EXPECT_NE(shown.pixel(160, 160), workspace());
        EXPECT_EQ(viewstest::frameAt(shown, QRect(0, 40, 320, 240)), 5) << height;
    }
}

TEST(ViewsVideoView, PaneSqueezedToNothingMeasuresWithoutNaN)
{
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    auto video = openRecording(folder, {track()});
    ASSERT_TRUE(video);
    qlVideoView view;
    view.resize(320, 240);
    view.setVideo(video.get());
    view.setFitMode(3);
    QSignalSpy render(&view, &qlVideoView::Render);
    // A 0 × 0 pane gives no Render and an actual zoom of 0, and the point mapping and actual
    // centre must still come out finite.
    view.resize(0, 0);
    view.Measure();
    EXPECT_EQ(render.count(), 0);
    EXPECT_EQ(view.ActualZoom(), 0);
    double x, y;
    view.GetSourcePointFromTargetPoint(3, 4, x, y);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
    EXPECT_TRUE(std::isfinite(view.ActualCenterOfViewX()) && std::isfinite(view.ActualCenterOfViewY()));
}

TEST(ViewsVideoView, ZoomAndFitModePersistThroughTheirSetters)
{
    qltest::ScopedApplication app;
    qlVideoView view;
    ql::forms::MemoryPropertyBag bag;
    view.writeProperties(bag);
    // Written at their defaults too.
    EXPECT_EQ(bag.names(), (QStringList{"FitMode", "Zoom"}));
    // Both properties are written even at their defaults, zoom 1 and fit mode 0.
    EXPECT_EQ(bag.readDouble(QStringLiteral("Zoom"), 0), 1);
    EXPECT_EQ(bag.readInt(QStringLiteral("FitMode"), -1), 0);
    view.setZoom(2.5);
    view.setFitMode(3);
    view.writeProperties(bag);
    EXPECT_EQ(bag.names(), (QStringList{"FitMode", "Zoom"}));

    qlVideoView loaded;
    QSignalSpy zoom(&loaded, &qlVideoView::ZoomChanged);
    QSignalSpy fit(&loaded, &qlVideoView::FitModeChanged);
    // Reading raises each change event once; an empty bag puts the defaults 1 and 0 back.
    loaded.readProperties(bag);
    EXPECT_EQ(loaded.Zoom(), 2.5);
    EXPECT_EQ(loaded.FitMode(), 3);
    EXPECT_EQ(zoom.count(), 1);
    EXPECT_EQ(fit.count(), 1);
    loaded.readProperties(ql::forms::MemoryPropertyBag{});
    EXPECT_EQ(loaded.Zoom(), 1);
    EXPECT_EQ(loaded.FitMode(), 0);
}

// ---- gestures

struct GestureView {
    qlVideoView view;
    // The view's clock reads this value, in the units of the 500 double-click time, so tests
    // advance time by hand.
    uint64_t now = 1000;
    // In view coordinates; the cursor source maps it to global as the view expects.
    QPoint cursor;
    std::vector<QString> log;

    explicit GestureView(ql::_qlVideo* video)
    {
        view.resize(320, 240);
        view.setVideo(video);
        view.setClock([this] { return now; });
        view.setDoubleClickTime([] { return 500; });
        view.setCursorSource([this] { return view.mapToGlobal(cursor); });
        // Makes a slot that logs the signal's name followed by each argument converted to double,
        // so one recorder serves signals of any argument list.
        const auto record = [this](const char* name) {
            return [this, name](auto... args) {
                QString line = QString::fromLatin1(name);
                for (const double a : std::vector<double>{double(args)...})
                    line += QStringLiteral(" %1").arg(a);
                log.push_back(line);
            };
        };
        using V = qlVideoView;
        QObject::connect(&view, &V::LMouseDragBegin, record("LBegin"));
        QObject::connect(&view, &V::LMouseDragFinish, record("LFinish"));
        QObject::connect(&view, &V::LMouseDrag, record("LDrag"));
        QObject::connect(&view, &V::LMouseOutOfView, record("LOut"));
        QObject::connect(&view, &V::LMouseDoubleClick, record("LDouble"));
        QObject::connect(&view, &V::LMouseDragCancel, record("LCancel"));
        QObject::connect(&view, &V::RMouseDragBegin, record("RBegin"));
        QObject::connect(&view, &V::RMouseDragFinish, record("RFinish"));
        QObject::connect(&view, &V::RMouseDrag, record("RDrag"));
        QObject::connect(&view, &V::RMouseOutOfView, record("ROut"));
        QObject::connect(&view, &V::RMouseDoubleClick, record("RDouble"));
        QObject::connect(&view, &V::RMouseDragCancel, record("RCancel"));
        QObject::connect(&view, &V::MouseMove, record("Move"));
    }
    // Returns the log and empties it, so each check sees only what happened since the last one.
    std::vector<QString> take() { return std::exchange(log, {}); }
};

using Log = std::vector<QString>;

// A 640 x 480 source; each test makes its GestureView over it.
class ViewsGestures : public ::testing::Test {
protected:
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    // Members are destroyed in reverse order, so the video goes before its folder and the
    // application.
    ql::ComPtr<ql::_qlVideo> video = openRecording(folder, {track()});
};

TEST_F(ViewsGestures, DragBeginsAfterFourPixelsAndReportsStepsFromThere)
{
    ASSERT_TRUE(video);
    GestureView g(video.get());
    // The press starts the pointer monitor; a move of (2, 2) only raises Move, while (3, 4) from
    // the press begins the drag, reported at the press point with no Move; later steps give the
    // position and the change since the last point, (2, 0).
    viewstest::press(&g.view, {10, 10});
    EXPECT_TRUE(g.view.monitorRunning());
    viewstest::move(&g.view, {12, 12});
    EXPECT_EQ(g.take(), (Log{"Move 12 12"}));
    viewstest::move(&g.view, {13, 14});
    EXPECT_EQ(g.take(), (Log{"LBegin 10 10"}));
    viewstest::move(&g.view, {15, 14});
    EXPECT_EQ(g.take(), (Log{"LDrag 15 14 2 0"}));
    viewstest::release(&g.view, {15, 14});
    EXPECT_EQ(g.take(), (Log{"LFinish 15 14"}));
    EXPECT_FALSE(g.view.monitorRunning());

    // Exactly four pixels begins a drag; with both buttons held no drag step applies.
    viewstest::press(&g.view, {50, 50});
    viewstest::move(&g.view, {54, 50});
    EXPECT_EQ(g.take(), (Log{"LBegin 50 50"}));
    // With both buttons held the move raises nothing.
    viewstest::move(&g.view, {60, 50}, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(g.take(), Log{});
    viewstest::release(&g.view, {60, 50});
    g.take();

    // The release that ended a drag counted no click: a single click now is not a double.
    g.now += 100;
    viewstest::press(&g.view, {5, 5});
    viewstest::release(&g.view, {5, 5});
    EXPECT_EQ(g.take(), Log{});
}

TEST_F(ViewsGestures, DoubleClicksCountReleasesWithinTheDoubleClickTime)
{
    ASSERT_TRUE(video);
    GestureView g(video.get());
    // Each click advances the fake clock first, then presses and releases in place.
    const auto click = [&](Qt::MouseButton b, uint64_t after) {
        g.now += after;
        viewstest::press(&g.view, {7, 8}, b);
        viewstest::release(&g.view, {7, 8}, b);
        return g.take();
    };
    for (const auto& [button, name] : {std::pair{Qt::LeftButton, "LDouble 7 8"}, std::pair{Qt::RightButton, "RDouble 7 8"}}) {
        // With a 500 double-click time: a click 1000 after is a first; 200 later is a double; a
        // third 200 later starts over and raises nothing; 600 later is past the time; 200 after
        // that is a double again.
        EXPECT_EQ(click(button, 1000), Log{});
        EXPECT_EQ(click(button, 200), (Log{name}));
        EXPECT_EQ(click(button, 200), Log{}); // a third quick click
        EXPECT_EQ(click(button, 600), Log{}); // a new count
        EXPECT_EQ(click(button, 200), (Log{name}));
    }
}

TEST_F(ViewsGestures, MonitorReportsThePointerOutsideDuringADrag)
{
    ASSERT_TRUE(video);
    GestureView g(video.get());
    // The cursor is 30 pixels left of the 320 × 240 view; without a drag a tick reports nothing.
    g.cursor = {-30, 50};
    g.view.monitorTick(); // no drag
    EXPECT_EQ(g.take(), Log{});
    viewstest::press(&g.view, {100, 100});
    viewstest::move(&g.view, {110, 100});
    g.take();
    // During a drag each tick reports how far outside the view the pointer is on each axis, 0
    // where it lies inside that axis: (−30, 50) gives −30, 0 and (400, 300) gives 400 − 320 = 80
    // and 300 − 240 = 60.
    g.view.monitorTick();
    g.view.monitorTick();
    EXPECT_EQ(g.take(), (Log{"LOut -30 0", "LOut -30 0"}));
    g.cursor = {400, 300};
    g.view.monitorTick();
    EXPECT_EQ(g.take(), (Log{"LOut 80 60"}));
    g.cursor = {160, 120};
    g.view.monitorTick();
    EXPECT_EQ(g.take(), Log{});
}

TEST_F(ViewsGestures, EscapeCancelsADragAndTheReleaseThenCountsAsAClick)
{
    ASSERT_TRUE(video);
    GestureView g(video.get());
    viewstest::press(&g.view, {10, 10}, Qt::RightButton);
    viewstest::move(&g.view, {30, 10}, Qt::RightButton);
    EXPECT_EQ(g.take(), (Log{"RBegin 10 10"}));
    // Another key does not cancel; Escape raises RCancel once.
    QTest::keyClick(&g.view, Qt::Key_A);
    QTest::keyClick(&g.view, Qt::Key_Escape);
    EXPECT_EQ(g.take(), (Log{"RCancel"}));
    // The release after a cancel counts as a click, so another click 100 later is a double.
    viewstest::release(&g.view, {30, 10}, Qt::RightButton);
    EXPECT_EQ(g.take(), Log{});
    g.now += 100;
    viewstest::press(&g.view, {30, 10}, Qt::RightButton);
    viewstest::release(&g.view, {30, 10}, Qt::RightButton);
    EXPECT_EQ(g.take(), (Log{"RDouble 30 10"}));
}

TEST_F(ViewsGestures, WithoutSourceNoEventIsRaised)
{
    // With no video no gesture signal is raised, and the monitor is not running after the release.
    GestureView g(nullptr);
    viewstest::press(&g.view, {10, 10});
    viewstest::move(&g.view, {40, 40});
    g.cursor = {-30, 50};
    g.view.monitorTick();
    viewstest::release(&g.view, {40, 40});
    viewstest::press(&g.view, {40, 40});
    viewstest::release(&g.view, {40, 40});
    EXPECT_EQ(g.take(), Log{});
    EXPECT_FALSE(g.view.monitorRunning());
}

} // namespace
