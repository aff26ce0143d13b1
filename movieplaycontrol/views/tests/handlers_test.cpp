/*
 * Exercises the mouse handlers that a video view hands drags, double clicks and out-of-view
 * pointer positions to, and the XOR outline an overlay shape draws. Each handler is initialised
 * with the view, and the crop handlers also with the shape. It is then driven through BeginDrag,
 * Drag, FinishDrag or CancelDrag, OutOfView and DoubleClick, and the tests read back the view's
 * centre, zoom, region and cursor. The fixture's shape repaints the view through its refresh
 * callback, so outline changes reach the view's picture.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "movieplaycontrol/views/handlers.h"
#include "movieplaycontrol/views/tests/views_fixture.h"
#include "movieplaycontrol/views/videoview.h"
#include "platform/gdi/devicecontext.h"
#include "testsupport/qt_application.h"

namespace {

using ql::views::OverlayShape;
using ql::views::PointD;
using ql::views::qlVideoView;
using ql::views::RoiRect;

// A view over a 640 x 480 source at a zoom around a centre, FitMode 0.
class ViewsHandlers : public ::testing::Test {
protected:
    // Opens a one-track recording in a temporary folder and sets the view to zoom 1 on a 640 x 480
    // source centred on (320, 240), so view and image pixels coincide until a test calls at again.
    void SetUp() override
    {
        ASSERT_TRUE(video);
        view.setVideo(video.get());
        at(640, 480, 1, {320, 240});
        shape.onRefresh = [this] { view.Update(); };
    }
    // Applies size, zoom and centre in that order, then Measure, before any test reads coordinates
    // back.
    void at(int w, int h, double zoom, PointD centre)
    {
        view.resize(w, h);
        view.setZoom(zoom);
        view.SetCenterOfView(centre.x, centre.y);
        view.Measure();
    }
    PointD centre() const { return {view.CenterOfViewX(), view.CenterOfViewY()}; }
    RoiRect roi() const { return view.roi().rect(); }
    // Maps an image point to view coordinates through the view itself, so tests hold at any zoom
    // or centre.
    PointD viewOf(PointD image) const
    {
        PointD p;
        view.GetTargetPointFromSourcePoint(image.x, image.y, p.x, p.y);
        return p;
    }

    // Declared first so the application object outlives the view and shape below, since members
    // are destroyed in reverse order.
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    ql::ComPtr<ql::_qlVideo> video = viewstest::openRecording(folder, {viewstest::track()});
    qlVideoView view;
    OverlayShape shape{QStringLiteral("shpSelector")};
};

TEST_F(ViewsHandlers, PanMovesByDeltaOverZoomSnapsOnReleaseAndEscapeRestores)
{
    // At zoom 2 a 320 x 240 view shows 160 x 120 image pixels, so the centre can rest only within
    // x 80..560 and y 60..420.
    at(320, 240, 2, {90, 70});
    ql::views::qlVVMoveHandler pan;
    pan.Initialize(&view);
    pan.BeginDrag(100, 100);
    EXPECT_EQ(view.MousePointer(), 15);
    // A drag of (30, -10) view pixels is (15, -5) image pixels at zoom 2; the image follows the
    // pointer, so the centre goes from (90, 70) to (75, 75), not yet clamped.
    pan.Drag(130, 90, 30, -10);
    EXPECT_EQ(centre(), (PointD{75, 75}));
    // Only the release clamps: x 75 is below the half-width 80 and becomes 80, while y 75 is
    // inside and stays.
    pan.FinishDrag(130, 90);
    EXPECT_EQ(centre(), (PointD{80, 75})); // a gap at the left edge closed
    EXPECT_EQ(view.MousePointer(), 0);

    pan.BeginDrag(0, 0);
    pan.Drag(30, 0, 30, 0);
    pan.OutOfView(-100, 0); // a pan does not scroll
    // Cancelling returns the centre held at BeginDrag, undoing the drag of 30.
    pan.CancelDrag();
    EXPECT_EQ(centre(), (PointD{80, 75}));

    pan.DoubleClick(0, 0); // image (0, 0): centred, clipped
    // The double click asks for a centre left of and above the limits, so both coordinates clamp
    // to the half-extents (80, 60).
    EXPECT_EQ(centre(), (PointD{80, 60}));
}

TEST_F(ViewsHandlers, CropDragsResizeMoveOrPanByWhereTheyStart)
{
    view.SetROI(100, 100, 200, 150);
    ql::views::qlVVMoveROIHandler h;
    h.Initialize(&view, &shape);
    struct Row {
        PointD start;
        PointD delta;
        RoiRect roi;
        PointD centre;
    };
    // View and image coordinates coincide here. A start near the region's corner resizes from it,
    // and a start inside moves the whole region. A start outside pans, moving the centre against
    // the delta.
    for (const Row& row : {Row{{102, 103}, {-12, -8}, {90, 95, 200, 150}, {320, 240}},
                           Row{{150, 125}, {10, 0}, {110, 100, 210, 150}, {320, 240}},
                           Row{{300, 300}, {10, 0}, {100, 100, 200, 150}, {310, 240}}}) {
        view.SetROI(100, 100, 200, 150);
        view.SetCenterOfView(320, 240);
        h.BeginDrag(row.start.x, row.start.y);
        h.Drag(row.start.x + row.delta.x, row.start.y + row.delta.y, row.delta.x, row.delta.y);
        EXPECT_EQ(roi(), row.roi) << row.start.x;
        EXPECT_EQ(centre(), row.centre) << row.start.x;
        // CancelDrag restores both the region and the centre, so each row starts from the same
        // state even after a pan.
        h.CancelDrag();
        EXPECT_EQ(roi(), (RoiRect{100, 100, 200, 150}));
        EXPECT_EQ(centre(), (PointD{320, 240}));
    }

    // The whole region pulled 120 to the left comes back inside, its size kept.
    h.BeginDrag(150, 125);
    h.Drag(30, 125, -120, 0);
    // The region of width 100, dragged to x -20..80, is pushed back to 0..100 on release, keeping
    // its size and its y range.
    h.FinishDrag(30, 125);
    EXPECT_EQ(roi(), (RoiRect{0, 100, 100, 150}));
}

TEST_F(ViewsHandlers, RightDragDrawsTheRegionEitherWay)
{
    ql::views::qlVVAbsoluteROIHandler h;
    h.Initialize(&view, &shape);
    // Both drag directions are tried: the rectangle drawn from (60, 40) back to (10, 10) must give
    // the same sorted region.
    for (const auto& [a, b] : {std::pair{PointD{10, 10}, PointD{60, 40}}, std::pair{PointD{60, 40}, PointD{10, 10}}}) {
        view.ResetROI();
        h.BeginDrag(a.x, a.y);
        EXPECT_TRUE(shape.Visible);
        EXPECT_EQ(view.MousePointer(), 2);
        h.Drag(b.x, b.y, b.x - a.x, b.y - a.y);
        // The shape counts 15 units per view pixel here, so a left of 10 and a size of 50 x 30
        // pixels read 150, 750 and 450.
        EXPECT_EQ(shape.Left, 10 * 15);
        EXPECT_EQ(shape.Width, 50 * 15);
        EXPECT_EQ(shape.Height, 30 * 15);
        h.FinishDrag(b.x, b.y);
        EXPECT_EQ(roi(), (RoiRect{10, 10, 60, 40}));
        EXPECT_FALSE(shape.Visible);
    }
    // A double click moves the region onto the point, inside the image.
    h.DoubleClick(5, 470);
    // Centred on (5, 470), the 50 x 30 region would span -20..30 and 455..485. Clamping to the 640
    // x 480 image gives 0..50 and 450..480. Anchoring the corner at the point would have left sx
    // at 5.
    EXPECT_EQ(roi(), (RoiRect{0, 450, 50, 480}));
}

TEST_F(ViewsHandlers, CloseUpOfARightDragInViewingMode)
{
    view.resize(400, 300);
    view.setFitMode(3);
    ql::views::qlVVCloseupHandler h;
    h.Initialize(&view, &shape);
    // Points are taken from the image, so the test does not depend on where the fit placed it.
    const PointD a = viewOf({100, 100});
    const PointD b = viewOf({200, 150});
    h.BeginDrag(b.x, b.y);
    h.Drag(a.x, a.y, a.x - b.x, a.y - b.y);
    h.FinishDrag(a.x, a.y);
    EXPECT_EQ(view.FitMode(), 0);
    // A 100 x 50 rectangle in a 400 x 300 view allows zoom 400/100 = 4 across and 300/50 = 6 down.
    // The smaller, 4, is taken, centred on (150, 125), and the fit is turned off.
    EXPECT_DOUBLE_EQ(view.Zoom(), 4);
    EXPECT_NEAR(view.CenterOfViewX(), 150, 1e-9);
    EXPECT_NEAR(view.CenterOfViewY(), 125, 1e-9);
    EXPECT_FALSE(shape.Visible);

    // A flat rectangle and a double click leave the view as it is.
    h.BeginDrag(10, 10);
    // Releasing without a Drag gives a rectangle of zero width, which leaves the zoom at 4.
    h.FinishDrag(10, 200);
    EXPECT_DOUBLE_EQ(view.Zoom(), 4);
    h.DoubleClick(0, 0);
    EXPECT_NEAR(view.CenterOfViewX(), 150, 1e-9);
}

TEST_F(ViewsHandlers, PointerHeldOutsideScrollsAtMostSixteenPixelsSideways)
{
    // At zoom 2 every view pixel scrolled is half an image pixel.
    at(320, 240, 2, {320, 240});
    view.SetROI(100, 100, 200, 150);
    ql::views::qlVVAbsoluteROIHandler band;
    band.Initialize(&view, &shape);
    band.BeginDrag(160, 120);
    band.OutOfView(-100, 0);
    // The horizontal distance of 100 scrolls only 16 view pixels, 8 image pixels. The vertical
    // distance of 100 moves the centre down by the full 50 image pixels.
    EXPECT_EQ(centre(), (PointD{312, 240}));
    band.OutOfView(0, 100);
    EXPECT_EQ(centre(), (PointD{312, 290}));

    ql::views::qlVVMoveROIHandler move;
    move.Initialize(&view, &shape);
    view.SetCenterOfView(320, 240);
    move.BeginDrag(0, 0); // outside the region: a pan, no scroll
    move.OutOfView(-100, 0);
    EXPECT_EQ(centre(), (PointD{320, 240}));
    // Only a drag that begins inside the region, and so moves it, scrolls when the pointer leaves
    // the view.
    PointD inside = viewOf({150, 125});
    move.BeginDrag(inside.x, inside.y);
    move.OutOfView(-100, 0);
    EXPECT_EQ(centre(), (PointD{312, 240}));
}

TEST_F(ViewsHandlers, CropModeCaptionOutlineAndCursors)
{
    QLabel label;
    at(640, 480, 2, {160, 120}); // the image's origin at the view's corner
    ql::views::qlVSCropModeHandler crop;
    crop.Initialize(&view, &shape, &label);
    // As the pane does: each paint refreshes the mode, and the view is updated after Activate.
    QObject::connect(&view, &qlVideoView::Render, [&] { crop.Render(); });
    // Activate hides the outline while no region is set; the caption is written on the next
    // render.
    crop.Activate();
    view.Update();
    EXPECT_EQ(label.text(), QStringLiteral("切り取りモード"));
    EXPECT_FALSE(shape.Visible);

    // At zoom 2 with the origin at the corner, the image point (10, 20) and size 100.4 x 50 become
    // view 20, 40 and 200.8 x 100. In the shape's 15-per-pixel units that is 300, 600, 3012 and
    // 1500, while the caption shows the width as 100.
    view.SetROI(10, 20, 110.4, 70);
    EXPECT_EQ(label.text(), QStringLiteral("切り取りモード - X:10 Y:20 W:100 H:50"));
    EXPECT_TRUE(shape.Visible);
    EXPECT_DOUBLE_EQ(shape.Left, 300);
    EXPECT_DOUBLE_EQ(shape.Top, 600);
    EXPECT_NEAR(shape.Width, 3012, 1e-9);
    EXPECT_DOUBLE_EQ(shape.Height, 1500);

    struct Row {
        PointD image;
        int cursor;
    };
    // The rows probe the middle of the top edge, the bottom-left corner, the inside and a point
    // outside the region; each gets its own cursor, and outside gets 0.
    for (const Row row : {Row{{60, 20}, 7}, Row{{10, 70}, 6}, Row{{60, 45}, 15}, Row{{300, 300}, 0}}) {
        const PointD p = viewOf(row.image);
        crop.MouseMove(p.x, p.y);
        EXPECT_EQ(view.MousePointer(), row.cursor) << row.image.x << ", " << row.image.y;
    }
    crop.Deactivate();
    EXPECT_FALSE(shape.Visible);
    // Once deactivated and with no region, the handler leaves the cursor at 0.
    view.ResetROI();
    crop.MouseMove(10, 10);
    EXPECT_EQ(view.MousePointer(), 0);
}

TEST(ViewsOverlay, OutlineIsXorOfWhiteAndASecondDrawTakesItAway)
{
    // A solid colour lets the XOR with white be worked out per channel: (10, 200, 30) becomes
    // (245, 55, 225).
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    OverlayShape shape;
    // In 15-per-pixel units this places the rectangle at pixel (5, 4) with size 20 x 10; (5, 4) is
    // its corner and (15, 4) lies on its top edge.
    shape.Move(5 * 15, 4 * 15, 20 * 15, 10 * 15);
    {
        ql::gdi::DeviceContext dc(image);
        shape.draw(dc.handle()); // hidden: nothing
        shape.Visible = true;
        shape.draw(dc.handle());
    }
    EXPECT_EQ(image.pixel(5, 4), qRgb(245, 55, 225));
    EXPECT_EQ(image.pixel(15, 4), qRgb(245, 55, 225));
    EXPECT_EQ(image.pixel(15, 9), qRgb(10, 200, 30)); // inside stays
    {
        ql::gdi::DeviceContext dc(image);
        // Drawing the same XOR outline again over the outlined image restores the original pixels.
        shape.draw(dc.handle());
    }
    EXPECT_EQ(image.pixel(5, 4), qRgb(10, 200, 30));
}

} // namespace
