// Lines and shapes: our own pixel rules for one-pixel pens, QPainter for fills and wide pens.
#include <algorithm>

#include "platform/gdi/dcimpl.h"
#include "platform/gdi/lineraster.h"
#include "platform/gdi/shapes.h"

namespace ql::gdi {

// ---- lines

void DcImpl::stroke(Paint& paint, const QVector<QPoint>& points)
{
    // A null pen, or fewer than two points, draws nothing.
    const Pen& pen = *m_state.pen;
    if (pen.style == PS_NULL || points.size() < 2)
        return;
    QPainter& p = paint.painter();
    p.setCompositionMode(penComposition());
    // Pens wider than one device pixel go to QPainter with round caps and joins, as a solid line;
    // the pen's dash style is used only on the one-pixel path below.
    const int width = devicePenWidth();
    if (width > 1) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(toQColor(pen.colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(points.data(), int(points.size()));
        return;
    }
    // Each segment adds its pixels to ink or gaps according to the pen's pattern, limited to the
    // device bounds.
    LineRaster raster(penPattern(pen.style));
    QVector<QPoint> ink, gaps;
    const QRect bounds = paint.bounds();
    for (qsizetype i = 1; i < points.size(); ++i)
        raster.segment(points[i - 1], points[i], bounds, ink, gaps);
    if (!ink.isEmpty()) {
        // Width 0 is Qt's cosmetic pen: exactly one pixel per point.
        p.setPen(QPen(toQColor(pen.colour), 0));
        p.drawPoints(ink.data(), int(ink.size()));
    }
    // Gap pixels take the background colour only in OPAQUE mode; in TRANSPARENT mode they stay
    // untouched.
    if (!gaps.isEmpty() && m_state.bkMode == OPAQUE) {
        p.setPen(QPen(toQColor(m_state.bkColour), 0));
        p.drawPoints(gaps.data(), int(gaps.size()));
    }
}

bool DcImpl::moveTo(POINT p, POINT* previous)
{
    if (previous)
        *previous = m_state.position;
    m_state.position = p;
    return true;
}

bool DcImpl::lineTo(POINT to)
{
    // The position moves to the end point even when polyline then fails for want of a painter.
    const POINT points[] = {m_state.position, to};
    m_state.position = to;
    return polyline(points);
}

bool DcImpl::polyline(std::span<const POINT> points)
{
    if (points.size() < 2)
        return false;
    Paint paint(*this);
    if (!paint)
        return false;
    // The painter runs with an identity transform, so the points are mapped to device pixels here.
    QVector<QPoint> device;
    device.reserve(qsizetype(points.size()));
    for (const POINT& point : points)
        device.append(toDevice(point));
    stroke(paint, device);
    return true;
}

bool DcImpl::polylineTo(std::span<const POINT> points)
{
    if (points.empty())
        return false;
    // The current position leads the path and the last point becomes the new position. For
    // example, with the position at (0,0) and points (5,0),(5,5), a three-point path is drawn and
    // the position ends at (5,5).
    std::vector<POINT> path;
    path.reserve(points.size() + 1);
    path.push_back(m_state.position);
    path.insert(path.end(), points.begin(), points.end());
    m_state.position = points.back();
    return polyline(path);
}

// ---- shapes

bool DcImpl::rectangle(const RECT& r)
{
    Paint paint(*this);
    if (!paint)
        return false;
    const QRect box = toDeviceRect(r);
    // An empty box succeeds without drawing.
    if (box.width() < 1 || box.height() < 1)
        return true;
    QPainter& p = paint.painter();
    const QBrush brush = qbrush(*m_state.brush);
    const bool nullPen = m_state.pen->style == PS_NULL;
    const int width = devicePenWidth();

    p.setCompositionMode(penComposition());
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    // A 10x10 box with a null pen fills 9x9, leaving out the right column and the bottom row.
    if (nullPen) {
        if (brush.style() != Qt::NoBrush)
            p.drawRect(box.adjusted(0, 0, -1, -1));
        return true;
    }
    if (width > 1) {
        p.setPen(QPen(toQColor(m_state.pen->colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // With a width-1 path running from the left pixel to the right pixel, the wide stroke is
        // centred on the outermost pixels.
        p.drawRect(QRectF(box.left(), box.top(), box.width() - 1, box.height() - 1));
        return true;
    }
    // The fill is inset one pixel on each side so that no outline pixel is painted twice: a 10x10
    // box fills the 8x8 interior at (1,1).
    if (brush.style() != Qt::NoBrush && box.width() > 2 && box.height() > 2)
        p.drawRect(box.adjusted(1, 1, -1, -1));
    // The outline as a closed path over the outermost pixels, each drawn once.
    const int l = box.left(), t = box.top(), r1 = box.right(), b1 = box.bottom();
    if (box.width() == 1 || box.height() == 1)
        stroke(paint, {QPoint(l, t), box.width() == 1 ? QPoint(l, b1 + 1) : QPoint(r1 + 1, t)});
    else
        stroke(paint, {QPoint(l, t), QPoint(r1, t), QPoint(r1, b1), QPoint(l, b1), QPoint(l, t)});
    return true;
}

void DcImpl::drawRounded(Paint& paint, const QRect& box, QSize corner, bool isEllipse)
{
    QPainter& p = paint.painter();
    const Pen& pen = *m_state.pen;
    const QBrush brush = qbrush(*m_state.brush);
    const int width = devicePenWidth();
    p.setCompositionMode(penComposition());
    p.setPen(Qt::NoPen);

    if (pen.style != PS_NULL && width > 1) {
        // Wide pens: the outline is centred on the box's outer pixels, as a path.
        p.setPen(QPen(toQColor(pen.colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(brush);
        const QRectF path(box.left(), box.top(), box.width() - 1, box.height() - 1);
        if (isEllipse)
            p.drawEllipse(path);
        else
            p.drawRoundedRect(path, corner.width() / 2.0, corner.height() / 2.0, Qt::AbsoluteSize);
        return;
    }

    // A null pen fills a shape one pixel smaller each way, as GDI does.
    const QRect shape = pen.style == PS_NULL ? box.adjusted(0, 0, -1, -1) : box;
    if (shape.isEmpty())
        return;
    // An ellipse is a rounded rectangle whose corners are the whole shape; other corners may not
    // exceed the shape.
    const QSize cornerSize = isEllipse ? shape.size() : corner.boundedTo(shape.size());
    auto span = [&](int row) {
        return roundedRowSpan(shape.width(), shape.height(), cornerSize.width(), cornerSize.height(), row);
    };
    auto run = [&](int row, int from, int to, const QBrush& with) {
        if (from <= to && with.style() != Qt::NoBrush) {
            p.setBrush(with);
            p.drawRect(QRect(shape.left() + from, shape.top() + row, to - from + 1, 1));
        }
    };
    const QRect bounds = paint.bounds();
    // Only the rows inside the device bounds are scanned: with the shape's top at -5 and the
    // bounds' top at 0, the loop starts at row 5.
    const int firstRow = std::max(0, bounds.top() - shape.top());
    const int lastRow = std::min(shape.height() - 1, bounds.bottom() - shape.top());
    const QBrush ink = pen.style == PS_NULL ? QBrush(Qt::NoBrush) : QBrush(toQColor(pen.colour));
    for (int row = firstRow; row <= lastRow; ++row) {
        const Span s = span(row);
        if (pen.style == PS_NULL) {
            run(row, s.left, s.right, brush);
            continue;
        }
        // Outline: the pixels of the shape with a side neighbour outside it; each drawn once.
        const Span up = row > 0 ? span(row - 1) : Span{};
        const Span down = row + 1 < shape.height() ? span(row + 1) : Span{};
        // The interior is the columns inside this row's span, one pixel in from its ends, that the
        // rows above and below also cover. For example, s = 2..9, up = 3..8 and down = 2..9 give a
        // = 3 and b = 8: pixels 2 and 9 are ink and 3..8 are brush.
        const int a = std::max({s.left + 1, up.left, down.left});
        const int b = std::min({s.right - 1, up.right, down.right});
        // The top and bottom rows, and rows with no interior, are outline over their whole span.
        if (up.empty() || down.empty() || a > b) {
            run(row, s.left, s.right, ink);
            continue;
        }
        run(row, s.left, a - 1, ink);
        run(row, a, b, brush);
        run(row, b + 1, s.right, ink);
    }
}

bool DcImpl::roundRect(const RECT& r, int cornerWidth, int cornerHeight)
{
    Paint paint(*this);
    if (!paint)
        return false;
    const QRect box = toDeviceRect(r);
    // A shape narrower or shorter than two pixels succeeds without drawing.
    if (box.width() < 2 || box.height() < 2)
        return true;
    // The corner size is scaled like a rectangle anchored at the logical origin, so it follows the
    // same mapping as the box.
    const QSize corner = toDeviceRect(RECT{0, 0, cornerWidth, cornerHeight}).size();
    drawRounded(paint, box, corner.boundedTo(box.size()), false);
    return true;
}

bool DcImpl::ellipse(const RECT& r)
{
    Paint paint(*this);
    if (!paint)
        return false;
    const QRect box = toDeviceRect(r);
    if (box.width() < 2 || box.height() < 2)
        return true;
    drawRounded(paint, box, box.size(), true);
    return true;
}

bool DcImpl::fillRect(const RECT& r, const Brush& brush)
{
    Paint paint(*this);
    if (!paint)
        return false;
    const QRect box = toDeviceRect(r);
    if (box.isEmpty())
        return true;
    QPainter& p = paint.painter();
    p.setPen(Qt::NoPen);
    p.setBrush(qbrush(brush));
    p.drawRect(box);
    return true;
}

bool DcImpl::setPixel(POINT at, COLORREF colour)
{
    Paint paint(*this);
    if (!paint)
        return false;
    const QPoint d = toDevice(at);
    // A pixel outside the device answers false and draws nothing.
    if (!paint.bounds().contains(d))
        return false;
    // Source composition replaces the pixel exactly, whatever the state left by earlier draws.
    paint.painter().setCompositionMode(QPainter::CompositionMode_Source);
    paint.painter().fillRect(QRect(d, QSize(1, 1)), toQColor(colour));
    return true;
}

} // namespace ql::gdi
