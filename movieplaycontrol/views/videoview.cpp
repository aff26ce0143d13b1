/*
 * Draws the current frame of one stream of a _qlVideo into a picture box, scaled and placed by a
 * view geometry built from fit mode, zoom and centre. It maps points between view and image and
 * keeps a region of interest. Every setter that changes the source or geometry calls Measure,
 * which fits, stores and emits events, then paints. PaintBatch can defer that paint. Mouse input
 * becomes drag, double-click and out-of-view signals, and a timer polls the cursor while a button
 * is held.
 */
#include "movieplaycontrol/views/videoview.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

#include <cmath>

#include "platform/forms/metrics.h"
#include "platform/kernel/clock.h"

namespace ql::views {

namespace {

// The distance, in the widget coordinates of the event position, that a held button must move from
// its press point before a drag begins.
constexpr double kDragThreshold = 4.0;
constexpr int kMonitorIntervalMs = 100;

// For example 2.5 rounds to 2, 3.5 rounds to 4 and 2.6 rounds to 3.
int roundHalfEven(double v)
{
    return static_cast<int>(std::nearbyint(v)); // the default rounding mode is to nearest, ties to even
}

// Maps the MousePointer number to a Qt cursor; any number not listed gets the arrow, while
// setMousePointer still stores it.
Qt::CursorShape cursorShape(int pointer)
{
    switch (pointer) {
    case 2: return Qt::CrossCursor;
    case 6: return Qt::SizeBDiagCursor;
    case 7: return Qt::SizeVerCursor;
    case 8: return Qt::SizeFDiagCursor;
    case 9: return Qt::SizeHorCursor;
    case 15: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
    }
}

PointD pointOf(const QMouseEvent* event)
{
    const QPointF p = event->position();
    return {p.x(), p.y()};
}

} // namespace

// The clock, double-click interval and cursor position are read through stored callables each time
// they are needed. The monitor timer is created stopped and runs only from a press to a release.
qlVideoView::qlVideoView(QWidget* parent)
    : PictureBox(parent),
      m_clock([] { return ql::monotonicMs(); }),
      m_doubleClickTime([] { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }),
      m_cursor([] { return QCursor::pos(); })
{
    setBackColor(forms::oleColour(forms::kSystemColour | 12u));
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    m_monitor = new QTimer(this);
    m_monitor->setObjectName(QStringLiteral("tmrOutOfViewMonitor"));
    m_monitor->setInterval(kMonitorIntervalMs);
    connect(m_monitor, &QTimer::timeout, this, &qlVideoView::monitorTick);
}

qlVideoView::~qlVideoView() = default;

// Passing the pointer already held does nothing; any other, null included, replaces it and
// validates the stream index again.
void qlVideoView::setVideo(_qlVideo* video)
{
    if (video == m_video.get())
        return;
    m_video = ComPtr<_qlVideo>(video);
    validateSource();
}

void qlVideoView::setVideoIndex(int index)
{
    if (index == m_videoIndex)
        return;
    m_videoIndex = index;
    validateSource();
}

// With no video, a failing count or no streams the index becomes -1; otherwise it is clamped into
// range, e.g. count 3 and index 5 gives 2. SourceChanged and a new Measure follow even when the
// index did not move.
void qlVideoView::validateSource()
{
    int32_t count = 0;
    if (!m_video || FAILED(m_video->get_StreamCount(&count)) || count <= 0)
        m_videoIndex = -1;
    else if (m_videoIndex < 0)
        m_videoIndex = 0;
    else if (m_videoIndex >= count)
        m_videoIndex = count - 1;
    emit SourceChanged();
    Measure();
}

// Event and remeasure happen only when the geometry accepts the mode; otherwise nothing changes.
void qlVideoView::setFitMode(int mode)
{
    if (!m_geometry.setFitMode(mode))
        return;
    emit FitModeChanged();
    Measure();
}

void qlVideoView::setZoom(double zoom)
{
    if (!m_geometry.setZoom(zoom))
        return;
    emit ZoomChanged();
    Measure();
}

void qlVideoView::setMousePointer(int pointer)
{
    m_mousePointer = pointer;
    setCursor(cursorShape(pointer));
}

void qlVideoView::GetCenterOfView(double& x, double& y) const
{
    x = m_geometry.center().x;
    y = m_geometry.center().y;
}

void qlVideoView::SetCenterOfView(double x, double y)
{
    if (!m_geometry.setCenter({x, y}))
        return;
    emit CenterOfViewChanged();
    Measure();
}

// Centres on the middle of the image, e.g. 1920 by 1080 gives (960, 540); with no readable size
// nothing happens.
void qlVideoView::ResetCenterOfView()
{
    if (const auto size = sourceSize())
        SetCenterOfView(size->w / 2, size->h / 2);
}

void qlVideoView::GetActualCenterOfView(double& x, double& y) const
{
    x = m_geometry.actualCenter().x;
    y = m_geometry.actualCenter().y;
}

void qlVideoView::GetSourceArea(double& x, double& y, double& w, double& h) const
{
    const RectD a = m_geometry.sourceArea();
    x = a.x;
    y = a.y;
    w = a.w;
    h = a.h;
}

// Empty with no source, or when either dimension cannot be read from the current stream.
std::optional<SizeD> qlVideoView::sourceSize() const
{
    if (!hasSource())
        return std::nullopt;
    int32_t w = 0;
    int32_t h = 0;
    if (FAILED(m_video->get_ImageWidth(m_videoIndex, &w)) || FAILED(m_video->get_ImageHeight(m_videoIndex, &h)))
        return std::nullopt;
    return imageSize(w, h);
}

// On kNoSourceError, w and h keep whatever the caller passed in.
HRESULT qlVideoView::GetSourceSize(double& w, double& h) const
{
    const auto size = sourceSize();
    if (!size)
        return kNoSourceError;
    w = size->w;
    h = size->h;
    return S_OK;
}

SizeD qlVideoView::targetSize() const
{
    // The widget's size, also before Qt delivered a pending resize (and its Measure).
    return {double(width()), double(height())};
}

void qlVideoView::GetTargetSize(double& w, double& h) const
{
    const SizeD t = targetSize();
    w = t.w;
    h = t.h;
}

void qlVideoView::GetSourcePointFromTargetPoint(double tx, double ty, double& sx, double& sy) const
{
    const PointD p = m_geometry.imagePointOf({tx, ty}, targetSize());
    sx = p.x;
    sy = p.y;
}

void qlVideoView::GetTargetPointFromSourcePoint(double sx, double sy, double& tx, double& ty) const
{
    const PointD p = m_geometry.viewPointOf({sx, sy}, targetSize());
    tx = p.x;
    ty = p.y;
}

// x and y are both the point to clip and the result; without a source they stay as passed.
HRESULT qlVideoView::GetClippedCenterOfView(double& x, double& y) const
{
    const auto size = sourceSize();
    if (!size)
        return kNoSourceError;
    const PointD p = m_geometry.clippedCenter({x, y}, *size, targetSize());
    x = p.x;
    y = p.y;
    return S_OK;
}

void qlVideoView::CloseUp(double sx, double sy, double ex, double ey)
{
    // A flat rectangle has no zoom: zoom and centre stay.
    const auto target = ViewGeometry::closeUp(sx, sy, ex, ey, targetSize());
    if (!target)
        return;
    m_geometry.setZoomAndCenter(target->first, target->second);
    Measure();
}

void qlVideoView::GetROI(double& sx, double& sy, double& ex, double& ey) const
{
    const RoiRect& r = m_roi.rect();
    sx = r.sx;
    sy = r.sy;
    ex = r.ex;
    ey = r.ey;
}

// ROIChanged fires only when the stored rectangle reports a change.
void qlVideoView::SetROI(double sx, double sy, double ex, double ey)
{
    if (m_roi.set({sx, sy, ex, ey}))
        emit ROIChanged();
}

// The rectangle is read from the arguments and clipped to the image size in place; the stored ROI
// is not touched.
HRESULT qlVideoView::GetClippedROI(double& sx, double& sy, double& ex, double& ey) const
{
    const auto size = sourceSize();
    if (!size)
        return kNoSourceError;
    const RoiRect r = Roi::clipped({sx, sy, ex, ey}, *size);
    sx = r.sx;
    sy = r.sy;
    ex = r.ex;
    ey = r.ey;
    return S_OK;
}

void qlVideoView::Measure()
{
    // Each event comes while what follows it is still the previous geometry: ActualZoomChanged
    // before the new source area is stored, SourceAreaChanged before the new destination.
    const unsigned run = ++m_measureRuns;
    const ViewGeometry::Fitted fitted = m_geometry.fit(sourceSize(), targetSize());
    if (fitted.actualZoomChanged)
        emit ActualZoomChanged();
    // A handler that measured again has stored newer results than these.
    if (run != m_measureRuns)
        return;
    // SourceAreaChanged fires only when storing the area reports a change; the destination below
    // is stored every time.
    if (m_geometry.storeSourceArea(fitted.area))
        emit SourceAreaChanged();
    if (run != m_measureRuns)
        return;
    m_geometry.storeDestination(fitted.destination);
    paintFrame();
}

// Repaints with the stored geometry; nothing is measured again.
void qlVideoView::Update()
{
    paintFrame();
}

// Batches nest by count: while any is alive, paints only set a flag, and the last one to end
// paints once if a paint was asked for.
qlVideoView::PaintBatch::PaintBatch(qlVideoView* view) : m_view(view)
{
    ++m_view->m_paintBatches;
}

qlVideoView::PaintBatch::~PaintBatch()
{
    if (!m_view || --m_view->m_paintBatches > 0 || !m_view->m_paintWaiting)
        return;
    m_view->m_paintWaiting = false;
    m_view->paintFrame();
}

void qlVideoView::paintFrame()
{
    // Deferred paints collapse into one; only the flag is set, so a paint is not queued twice.
    if (m_paintBatches > 0) {
        m_paintWaiting = true;
        return;
    }
    Cls();
    m_frameUnread = false;
    const auto size = sourceSize();
    // With no size or a zoom that is not positive (NaN included) the cleared picture stays, and
    // neither update nor Render follows.
    if (!size || !(m_geometry.actualZoom() > 0))
        return;
    const RectD d = m_geometry.destination();
    // The whole frame into the destination; the DC clips what falls outside the area.
    const HRESULT drawn =
        m_video->StretchDraw(m_videoIndex, hdc(), roundHalfEven(d.x), roundHalfEven(d.y), roundHalfEven(d.w),
                             roundHalfEven(d.h), 0, 0, static_cast<int32_t>(size->w), static_cast<int32_t>(size->h));
    // Only kFrameNotRead marks the frame as unread; any other failure of StretchDraw leaves it
    // unmarked.
    m_frameUnread = drawn == kFrameNotRead;
    if (m_frameUnread) {
        // The movie could not read the frame asked for: say so rather than show an older one.
        RECT area{0, 0, width(), height()};
        SetBkMode(hdc(), TRANSPARENT);
        DrawTextW(hdc(), kFrameUnreadText, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    // Schedules the Qt repaint of the drawn picture, then tells listeners a frame was rendered.
    update();
    emit Render();
}

void qlVideoView::resizeEvent(QResizeEvent* event)
{
    PictureBox::resizeEvent(event);
    // The base resize runs first, so Measure sees the new width and height.
    Measure();
}

void qlVideoView::readProperties(const forms::PropertyBag& bag)
{
    // Zoom is set before fit mode, and each setter measures on its own; a missing value falls back
    // to zoom 1 and fit mode 0.
    setZoom(bag.readDouble(QStringLiteral("Zoom"), 1));
    setFitMode(bag.readInt(QStringLiteral("FitMode"), 0));
}

void qlVideoView::writeProperties(forms::PropertyBag& bag) const
{
    // Both are written on every save, also at their defaults.
    bag.writeProperty(QStringLiteral("Zoom"), Zoom());
    bag.writeProperty(QStringLiteral("FitMode"), FitMode());
}

// ---- gestures

void qlVideoView::press(Qt::MouseButton button, PointD p)
{
    // Focus is taken even without a source, so Escape can still reach keyPressEvent.
    setFocus(Qt::MouseFocusReason);
    if (!hasSource())
        return;
    // The timer starts for any button, the middle one too, before the button check.
    m_monitor->start();
    Button* b = button == Qt::LeftButton ? &m_left : button == Qt::RightButton ? &m_right : nullptr;
    if (!b)
        return;
    // The press point is kept so the drag threshold and the begin event measure from it.
    b->last = p;
    b->armed = true;
}

void qlVideoView::mousePressEvent(QMouseEvent* event)
{
    press(event->button(), pointOf(event));
}

void qlVideoView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt's own double click replaces the second press; double clicks are counted on releases.
    press(event->button(), pointOf(event));
}

void qlVideoView::mouseMoveEvent(QMouseEvent* event)
{
    if (!hasSource())
        return;
    const PointD p = pointOf(event);
    // A drag begins only once the pointer is 4 or more from the press point, and the begin event
    // reports that press point. Each later move reports its distance from the previous one. For
    // example, a press at (10,10), a move to (12,12) (distance 2.8, nothing), a move to (13,14)
    // (distance 5, begin at (10,10)) and a move to (15,14) give a drag with delta (2,0).
    const auto step = [&](Button& b, auto begin, auto drag) {
        if (b.dragging) {
            const PointD d{p.x - b.last.x, p.y - b.last.y};
            b.last = p;
            emit(this->*drag)(p.x, p.y, d.x, d.y);
        } else if (b.armed && std::hypot(p.x - b.last.x, p.y - b.last.y) >= kDragThreshold) {
            b.dragging = true;
            const PointD start = b.last;
            b.last = p;
            emit(this->*begin)(start.x, start.y);
        }
    };
    // Only a single held button steps its gesture; with both held, neither does.
    if (event->buttons() == Qt::LeftButton)
        step(m_left, &qlVideoView::LMouseDragBegin, &qlVideoView::LMouseDrag);
    else if (event->buttons() == Qt::RightButton)
        step(m_right, &qlVideoView::RMouseDragBegin, &qlVideoView::RMouseDrag);
    // MouseMove fires only while neither button is dragging.
    if (!m_left.dragging && !m_right.dragging)
        emit MouseMove(p.x, p.y);
}

void qlVideoView::mouseReleaseEvent(QMouseEvent* event)
{
    // Any release stops the timer, even while the other button is still held.
    m_monitor->stop();
    if (!hasSource())
        return;
    const PointD p = pointOf(event);
    const auto release = [&](Button& b, auto finish, auto doubleClick) {
        b.armed = false;
        if (b.dragging) {
            b.dragging = false;
            emit(this->*finish)(p.x, p.y);
            return;
        }
        // The tick is cut to 32 bits and subtracted unsigned, so the gap stays right across a wrap
        // of the counter.
        const auto now = static_cast<uint32_t>(m_clock());
        if (static_cast<uint32_t>(now - b.lastClickTick) > static_cast<uint32_t>(m_doubleClickTime()))
            b.clicks = 0;
        b.lastClickTick = now;
        // Only the second click within the interval fires; a third one makes 3 and fires nothing.
        if (++b.clicks == 2)
            emit(this->*doubleClick)(p.x, p.y);
    };
    if (event->button() == Qt::LeftButton)
        release(m_left, &qlVideoView::LMouseDragFinish, &qlVideoView::LMouseDoubleClick);
    else if (event->button() == Qt::RightButton)
        release(m_right, &qlVideoView::RMouseDragFinish, &qlVideoView::RMouseDoubleClick);
}

void qlVideoView::keyPressEvent(QKeyEvent* event)
{
    // Escape is always taken here and never reaches the base class, even when no drag is running.
    if (event->key() != Qt::Key_Escape) {
        PictureBox::keyPressEvent(event);
        return;
    }
    if (m_left.dragging) {
        // The drag ends without a finish event; the later release then counts as a click.
        m_left.armed = m_left.dragging = false;
        emit LMouseDragCancel();
    }
    if (m_right.dragging) {
        m_right.armed = m_right.dragging = false;
        emit RMouseDragCancel();
    }
}

bool qlVideoView::monitorRunning() const
{
    return m_monitor->isActive();
}

void qlVideoView::monitorTick()
{
    const QPoint p = mapFromGlobal(m_cursor());
    const int tw = width();
    const int th = height();
    // Distance beyond the nearest edge, negative left or above, e.g. width 200 and x 230 gives 30
    // and x -5 gives -5; x equal to the width counts as inside.
    const double dx = p.x() < 0 ? p.x() : p.x() > tw ? p.x() - tw : 0;
    const double dy = p.y() < 0 ? p.y() : p.y() > th ? p.y() - th : 0;
    if (dx == 0 && dy == 0)
        return;
    // Only a dragging button reports; a merely armed one does not.
    if (m_left.dragging)
        emit LMouseOutOfView(dx, dy);
    if (m_right.dragging)
        emit RMouseOutOfView(dx, dy);
}

} // namespace ql::views
