/*
 * Implements the overlay shape and the mouse and mode handlers on top of a video view. Each
 * handler takes view pixels, converts them to image points through the view's mapping members,
 * changes the view only through its setters, and then repaints with Update or the shape's Refresh.
 * A drag runs BeginDrag, then any number of Drag and OutOfView calls, then FinishDrag or
 * CancelDrag. CancelDrag puts back the centre, and where relevant the region, that BeginDrag
 * saved. Shape positions are held in twips, so view pixels are multiplied by kTwips before Move.
 */
#include "movieplaycontrol/views/handlers.h"

#include <QLabel>

#include <algorithm>
#include <array>
#include <cmath>

#include "movieplaycontrol/views/videoview.h"
#include "platform/forms/metrics.h"

namespace ql::views {

namespace {

constexpr double kTwips = ql::forms::kTwipsPerPixel;
constexpr double kMaxScrollStep = 16; // pixels per monitor tick, horizontally

// These helpers turn the view's out-parameter getters into PointD and RoiRect values.
PointD imagePoint(const qlVideoView& view, double x, double y)
{
    PointD p;
    view.GetSourcePointFromTargetPoint(x, y, p.x, p.y);
    return p;
}

PointD viewPoint(const qlVideoView& view, PointD image)
{
    PointD p;
    view.GetTargetPointFromSourcePoint(image.x, image.y, p.x, p.y);
    return p;
}

PointD centreOf(const qlVideoView& view)
{
    PointD c;
    view.GetCenterOfView(c.x, c.y);
    return c;
}

RoiRect roiOf(const qlVideoView& view)
{
    RoiRect r;
    view.GetROI(r.sx, r.sy, r.ex, r.ey);
    return r;
}

void panStep(qlVideoView& view, double dx, double dy)
{
    // The pan starts from the actual centre, which is what is shown. Example: at zoom 2, a drag of
    // 10 pixels to the right moves the centre 5 image pixels left, so the picture follows the
    // mouse. While the zoom is 0 nothing moves, and no clipping happens until the drag finishes.
    const double az = view.ActualZoom();
    if (!(az > 0))
        return;
    double cx, cy;
    view.GetActualCenterOfView(cx, cy);
    view.SetCenterOfView(cx - dx / az, cy - dy / az);
}

void clipCentre(qlVideoView& view)
{
    double cx, cy;
    view.GetActualCenterOfView(cx, cy);
    // The centre is stored only when the view reports that clipping succeeded.
    if (SUCCEEDED(view.GetClippedCenterOfView(cx, cy)))
        view.SetCenterOfView(cx, cy);
}

void centreOn(qlVideoView& view, double x, double y)
{
    PointD p = imagePoint(view, x, y);
    if (SUCCEEDED(view.GetClippedCenterOfView(p.x, p.y)))
        view.SetCenterOfView(p.x, p.y);
}

// Example: 40 becomes 16 and -40 becomes -16.
double limitedScroll(double dx)
{
    return std::clamp(dx, -kMaxScrollStep, kMaxScrollStep);
}

void scrollOutside(qlVideoView& view, double dx, double dy)
{
    const double az = view.ActualZoom();
    if (!(az > 0))
        return;
    double cx, cy;
    view.GetActualCenterOfView(cx, cy);
    // Only the horizontal step is limited. Example: dx 40 at zoom 2 moves the centre 8 image
    // pixels. The result is clipped before it is stored.
    cx += limitedScroll(dx) / az;
    cy += dy / az;
    if (SUCCEEDED(view.GetClippedCenterOfView(cx, cy)))
        view.SetCenterOfView(cx, cy);
}

// Keeps the size: a rectangle that leaves the image is pushed back in.
RoiRect movedInside(RoiRect r, const qlVideoView& view)
{
    // If the size is unknown, the rectangle is returned unchanged. Example: a 100-wide region at
    // ex 700 on a 640-wide image becomes 540 to 640.
    double w = 0, h = 0;
    if (FAILED(view.GetSourceSize(w, h)))
        return r;
    const double rw = r.ex - r.sx;
    const double rh = r.ey - r.sy;
    if (r.sx < 0) {
        r.sx = 0;
        r.ex = rw;
    }
    if (r.sy < 0) {
        r.sy = 0;
        r.ey = rh;
    }
    if (r.ex > w) {
        r.ex = w;
        r.sx = w - rw;
    }
    if (r.ey > h) {
        r.ey = h;
        r.sy = h - rh;
    }
    return r;
}

void storeClipped(qlVideoView& view, RoiRect r)
{
    if (SUCCEEDED(view.GetClippedROI(r.sx, r.sy, r.ex, r.ey)))
        view.SetROI(r.sx, r.sy, r.ex, r.ey);
}

} // namespace

// ---- shape

void OverlayShape::Move(double left, double top, double width, double height)
{
    Left = left;
    Top = top;
    Width = width;
    Height = height;
}

void OverlayShape::Refresh()
{
    if (onRefresh)
        onRefresh();
}

void OverlayShape::draw(HDC dc) const
{
    if (!Visible)
        return;
    // Twips are rounded to the nearest pixel.
    const auto px = [](double twips) { return static_cast<int>(std::lround(twips / kTwips)); };
    const int left = px(Left);
    const int top = px(Top);
    const int right = px(Left + Width);
    const int bottom = px(Top + Height);
    // RestoreDC reselects the previous pen and ROP, which is what lets the pen be deleted
    // afterwards.
    const int level = SaveDC(dc);
    SetROP2(dc, R2_XORPEN);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    SelectObject(dc, pen);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    // The minimum of one pixel still marks a zero-size shape.
    Rectangle(dc, left, top, std::max(right, left + 1), std::max(bottom, top + 1));
    RestoreDC(dc, level);
    DeleteObject(pen);
}

// ---- viewing mode, left button

void qlVVMoveHandler::BeginDrag(double, double)
{
    // The centre is kept for CancelDrag.
    m_centre = centreOf(*m_view);
    m_view->setMousePointer(15);
}

void qlVVMoveHandler::Drag(double, double, double dx, double dy)
{
    panStep(*m_view, dx, dy);
}

void qlVVMoveHandler::FinishDrag(double, double)
{
    // The pan is unclipped while dragging, so it is clipped here, at the end.
    clipCentre(*m_view);
    m_view->setMousePointer(0);
}

void qlVVMoveHandler::CancelDrag()
{
    m_view->SetCenterOfView(m_centre.x, m_centre.y);
    m_view->setMousePointer(0);
}

void qlVVMoveHandler::DoubleClick(double x, double y)
{
    centreOn(*m_view, x, y);
}

// ---- crop mode, left button

void qlVVMoveROIHandler::Initialize(qlVideoView* view, OverlayShape* shape)
{
    m_view = view;
    m_shape = shape;
}

void qlVVMoveROIHandler::BeginDrag(double x, double y)
{
    m_centre = centreOf(*m_view);
    m_roi = roiOf(*m_view);
    const PointD p = imagePoint(*m_view, x, y);
    // The hit is decided once, so the drag keeps its handle even after the pointer leaves that
    // handle's box.
    m_hit = m_view->HitTestROI(p.x, p.y);
}

void qlVVMoveROIHandler::Drag(double x, double y, double dx, double dy)
{
    if (m_hit == Roi::kNone) {
        panStep(*m_view, dx, dy);
        return;
    }
    // Case 0 moves the whole region by the mouse step in image pixels: at zoom 4, dx 8 moves it by
    // 2. Handles instead set their edges to the pointer's image point.
    const double az = m_view->ActualZoom();
    if (!(az > 0))
        return;
    RoiRect r = roiOf(*m_view);
    const PointD p = imagePoint(*m_view, x, y);
    switch (m_hit) {
    case 0:
        r.sx += dx / az;
        r.ex += dx / az;
        r.sy += dy / az;
        r.ey += dy / az;
        break;
    case 1: r.sx = p.x; r.sy = p.y; break;
    case 2: r.ex = p.x; r.sy = p.y; break;
    case 3: r.ex = p.x; r.ey = p.y; break;
    case 4: r.sx = p.x; r.ey = p.y; break;
    case 5: r.sy = p.y; break;
    case 6: r.ex = p.x; break;
    case 7: r.ey = p.y; break;
    case 8: r.sx = p.x; break;
    default: break;
    }
    m_view->SetROI(r.sx, r.sy, r.ex, r.ey);
    m_view->Update();
}

void qlVVMoveROIHandler::FinishDrag(double, double)
{
    // After a pan, the centre is clipped. After a whole-region move, the region is pushed back
    // inside at its size. A resized region is only clipped.
    if (m_hit == Roi::kNone)
        clipCentre(*m_view);
    RoiRect r = roiOf(*m_view);
    if (m_hit == 0)
        r = movedInside(r, *m_view);
    storeClipped(*m_view, r);
    m_view->Update();
}

void qlVVMoveROIHandler::CancelDrag()
{
    m_view->SetCenterOfView(m_centre.x, m_centre.y);
    m_view->SetROI(m_roi.sx, m_roi.sy, m_roi.ex, m_roi.ey);
    m_view->Update();
}

void qlVVMoveROIHandler::OutOfView(double dx, double dy)
{
    // Scrolling happens only while the region or a handle is being dragged.
    if (m_hit != Roi::kNone)
        scrollOutside(*m_view, dx, dy);
}

void qlVVMoveROIHandler::DoubleClick(double x, double y)
{
    centreOn(*m_view, x, y);
}

// ---- rubber bands

void RubberBandHandler::Initialize(qlVideoView* view, OverlayShape* shape)
{
    m_view = view;
    m_shape = shape;
}

void RubberBandHandler::BeginDrag(double x, double y)
{
    m_centre = centreOf(*m_view);
    // The band starts with zero size at the press point.
    m_start = m_end = imagePoint(*m_view, x, y);
    const PointD a = viewPoint(*m_view, m_start);
    m_shape->Move(a.x * kTwips, a.y * kTwips, 0, 0);
    m_shape->Visible = true;
    m_view->setMousePointer(2);
    m_shape->Refresh();
}

void RubberBandHandler::band()
{
    // The ends are held as image points, so the band follows the picture when OutOfView scrolls
    // it.
    const PointD a = viewPoint(*m_view, m_start);
    const PointD b = viewPoint(*m_view, m_end);
    m_shape->Move(std::min(a.x, b.x) * kTwips, std::min(a.y, b.y) * kTwips, std::abs(b.x - a.x) * kTwips,
                  std::abs(b.y - a.y) * kTwips);
    m_shape->Refresh();
}

void RubberBandHandler::Drag(double x, double y, double, double)
{
    m_end = imagePoint(*m_view, x, y);
    band();
}

void RubberBandHandler::OutOfView(double dx, double dy)
{
    const double az = m_view->ActualZoom();
    if (!(az > 0))
        return;
    // The end moves by the same step that scrollOutside gives the centre.
    m_end.x += limitedScroll(dx) / az;
    m_end.y += dy / az;
    scrollOutside(*m_view, dx, dy);
    band();
}

void qlVVAbsoluteROIHandler::BeginDrag(double x, double y)
{
    m_roi = roiOf(*m_view);
    RubberBandHandler::BeginDrag(x, y);
}

void qlVVAbsoluteROIHandler::FinishDrag(double x, double y)
{
    m_end = imagePoint(*m_view, x, y);
    RoiRect r{m_start.x, m_start.y, m_end.x, m_end.y};
    // If clipping fails, the region stays as it was.
    if (SUCCEEDED(m_view->GetClippedROI(r.sx, r.sy, r.ex, r.ey))) {
        m_start = {r.sx, r.sy};
        m_end = {r.ex, r.ey};
        m_view->SetROI(r.sx, r.sy, r.ex, r.ey);
    }
    m_shape->Visible = false;
    m_view->setMousePointer(0);
    m_view->Update();
}

void qlVVAbsoluteROIHandler::CancelDrag()
{
    m_view->SetCenterOfView(m_centre.x, m_centre.y);
    m_view->SetROI(m_roi.sx, m_roi.sy, m_roi.ex, m_roi.ey);
    m_shape->Visible = false;
    m_view->setMousePointer(0);
    m_view->Update();
}

void qlVVAbsoluteROIHandler::DoubleClick(double x, double y)
{
    const PointD p = imagePoint(*m_view, x, y);
    const RoiRect r = roiOf(*m_view);
    const double w = r.ex - r.sx;
    const double h = r.ey - r.sy;
    // The region keeps its size and is centred on the click. Example: a 100x50 region with a click
    // at (300,200) gives (250,175) to (350,225).
    storeClipped(*m_view, movedInside({p.x - w / 2, p.y - h / 2, w / 2 + p.x, h / 2 + p.y}, *m_view));
    m_view->Update();
}

void qlVVCloseupHandler::FinishDrag(double x, double y)
{
    m_end = imagePoint(*m_view, x, y);
    // In any other fit mode, fit would replace the close-up's zoom and one or both centre
    // coordinates.
    m_view->setFitMode(0);
    m_view->CloseUp(m_start.x, m_start.y, m_end.x, m_end.y);
    clipCentre(*m_view);
    m_shape->Visible = false;
    m_view->setMousePointer(0);
    m_shape->Refresh();
}

void qlVVCloseupHandler::CancelDrag()
{
    m_view->SetCenterOfView(m_centre.x, m_centre.y);
    m_shape->Visible = false;
    m_view->setMousePointer(0);
    m_shape->Refresh();
}

// ---- crop mode

qlVSCropModeHandler::~qlVSCropModeHandler()
{
    // Disconnecting stops the lambda, which captures this, from running after destruction.
    QObject::disconnect(m_roiChanged);
}

void qlVSCropModeHandler::Initialize(qlVideoView* view, OverlayShape* shape, QLabel* label)
{
    m_view = view;
    m_shape = shape;
    m_label = label;
    // A second Initialize replaces the old connection instead of adding a new one.
    QObject::disconnect(m_roiChanged);
    m_roiChanged = QObject::connect(view, &qlVideoView::ROIChanged, [this] {
        // The outline is drawn into the view's picture: a region changed outside a repaint
        // (リセット, the crop dialog) repaints it, or the old outline stays until the next frame.
        const auto outline = [this] {
            // The outline is packed into one array so that before and after can be compared with a
            // single !=.
            return std::array{m_shape->Visible ? 1.0 : 0.0, m_shape->Left, m_shape->Top, m_shape->Width, m_shape->Height};
        };
        const auto before = outline();
        refresh();
        if (outline() != before)
            m_shape->Refresh();
    });
}

void qlVSCropModeHandler::Activate()
{
    refresh();
    m_shape->Visible = true;
}

void qlVSCropModeHandler::Deactivate()
{
    m_shape->Visible = false;
}

void qlVSCropModeHandler::MouseMove(double x, double y)
{
    const PointD p = imagePoint(*m_view, x, y);
    const int hit = m_view->HitTestROI(p.x, p.y);
    // Clamping keeps the table index within 0 to 9.
    m_view->setMousePointer(kCursors.at(static_cast<size_t>(std::clamp(hit, 0, 9))));
}

QString qlVSCropModeHandler::caption(const Roi& roi)
{
    const QString mode = QStringLiteral("切り取りモード");
    if (roi.isEmpty())
        return mode;
    const RoiRect& r = roi.rect();
    // W and H are the rounded differences of the unrounded edges. Example: sx 10.4 and ex 110.6
    // give X:10 and W:100.
    const auto n = [](double v) { return QString::number(std::lround(v)); };
    return mode + QStringLiteral(" - X:") + n(r.sx) + QStringLiteral(" Y:") + n(r.sy) + QStringLiteral(" W:") +
           n(r.ex - r.sx) + QStringLiteral(" H:") + n(r.ey - r.sy);
}

void qlVSCropModeHandler::refresh()
{
    // The label is updated even when the region is empty.
    if (m_label)
        m_label->setText(caption(m_view->roi()));
    if (m_view->IsEmptyROI()) {
        m_shape->Visible = false;
        return;
    }
    const RoiRect r = roiOf(*m_view);
    const PointD a = viewPoint(*m_view, {r.sx, r.sy});
    const PointD b = viewPoint(*m_view, {r.ex, r.ey});
    // The corners are mapped to view pixels, then converted to twips for the shape.
    m_shape->Move(a.x * kTwips, a.y * kTwips, (b.x - a.x) * kTwips, (b.y - a.y) * kTwips);
    m_shape->Visible = true;
}

} // namespace ql::views
