/*
 * Computes a video view's geometry without widgets. Setting a zoom clamps it. fit turns the
 * requested zoom and centre into an actual zoom and centre according to the fit mode, and from
 * them derives the destination rectangle and the visible source area. The two mapping methods read
 * the actual values that the last fit stored, so they are meaningful only after a measure.
 * setZoom, setFitMode and setCenter report whether their value changed, so the caller can decide
 * whether to measure again. Roi orders and collapses the region of interest and rebuilds its nine
 * hit boxes whenever the region changes.
 */
#include "movieplaycontrol/views/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace ql::views {

SizeD imageSize(int width, int height)
{
    // The int is converted before abs, so INT_MIN cannot overflow. A top-down height of -480 gives
    // 480.
    return {std::abs(static_cast<double>(width)), std::abs(static_cast<double>(height))};
}

double clampZoom(double zoom)
{
    // Written as a negated >= so that NaN fails the test and becomes the minimum. For example,
    // 0.001 gives 0.01 and 80 gives 50.
    if (!(zoom >= kMinZoom))
        return kMinZoom;
    return std::min(zoom, kMaxZoom);
}

bool ViewGeometry::setZoom(double zoom)
{
    zoom = clampZoom(zoom);
    // The comparison is made after clamping, so a request of 60 while 50 is stored reports no
    // change.
    if (zoom == m_zoom)
        return false;
    m_zoom = zoom;
    return true;
}

bool ViewGeometry::setFitMode(int mode)
{
    if (mode == m_fitMode)
        return false;
    m_fitMode = mode;
    return true;
}

bool ViewGeometry::setCenter(PointD centre)
{
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || centre == m_center)
        return false;
    m_center = centre;
    return true;
}

void ViewGeometry::setZoomAndCenter(double zoom, PointD centre)
{
    // Unlike setCenter, a non-finite centre is skipped silently while the zoom is still stored.
    m_zoom = clampZoom(zoom);
    if (std::isfinite(centre.x) && std::isfinite(centre.y))
        m_center = centre;
}

ViewGeometry::Fitted ViewGeometry::fit(std::optional<SizeD> image, SizeD target)
{
    const double before = m_actualZoom;
    m_target = target;
    Fitted fitted;
    if (image) {
        const double w = image->w;
        const double h = image->h;
        // Mode 0, and any value outside 1 to 3, keeps the requested zoom and centre. Mode 1 fits
        // the width and keeps the requested y, mode 2 fits the height and keeps x, and mode 3 fits
        // the whole image. Example: a 640x480 image in a 320x480 pane in mode 3 gives min(0.5,
        // 1.0) = 0.5 and centre (320, 240). The fitted zoom is not passed through clampZoom.
        double az = m_zoom;
        PointD ac = m_center;
        switch (m_fitMode) {
        case 1:
            az = target.w / w;
            ac.x = w / 2;
            break;
        case 2:
            az = target.h / h;
            ac.y = h / 2;
            break;
        case 3:
            az = std::min(target.w / w, target.h / h);
            ac = {w / 2, h / 2};
            break;
        default:
            break;
        }
        // A zero-sized pane or image fits to 0 (or 0/0): the mapping would divide by it, so
        // nothing is visible and no NaN reaches the stored geometry.
        if (std::isfinite(az) && az > 0) {
            m_actualZoom = az;
            m_actualCenter = ac;
            // Continuing the example, (0,0) maps to (0,120) and (640,480) maps to (320,360), so
            // the destination is (0,120,320,240).
            const PointD d0 = viewPointOf({0, 0}, target);
            const PointD d1 = viewPointOf({w, h}, target);
            fitted.destination = {d0.x, d0.y, d1.x - d0.x, d1.y - d0.y};
            // The source area is the client area's corners mapped back into the image, then
            // clipped to it.
            const PointD s0 = imagePointOf({0, 0}, target);
            const PointD s1 = imagePointOf({target.w, target.h}, target);
            // A partly visible right or bottom pixel counts once a tenth of it shows.
            const double x0 = std::max(0.0, std::floor(s0.x));
            const double y0 = std::max(0.0, std::floor(s0.y));
            // Adding 0.9 before floor rounds up any fraction of at least a tenth: 100.5 becomes
            // 101, while 100.05 stays 100.
            const double x1 = std::min(w, std::floor(s1.x + 0.9));
            const double y1 = std::min(h, std::floor(s1.y + 0.9));
            fitted.area = {x0, y0, x1 - x0, y1 - y0};
            fitted.visible = true;
        } else {
            // A zero zoom leaves visible false. The area and destination stay zero rectangles, and
            // imagePointOf then answers the centre.
            m_actualZoom = 0;
            m_actualCenter = ac;
        }
    } else {
        m_actualZoom = 0;
        m_actualCenter = {};
    }
    fitted.actualZoomChanged = m_actualZoom != before;
    return fitted;
}

bool ViewGeometry::storeSourceArea(const RectD& area)
{
    if (area == m_sourceArea)
        return false;
    m_sourceArea = area;
    return true;
}

ViewGeometry::MeasureResult ViewGeometry::measure(std::optional<SizeD> image, SizeD target)
{
    const Fitted fitted = fit(image, target);
    MeasureResult result;
    result.visible = fitted.visible;
    result.actualZoomChanged = fitted.actualZoomChanged;
    // The area is stored before the destination, and only the area reports a change.
    result.sourceAreaChanged = storeSourceArea(fitted.area);
    storeDestination(fitted.destination);
    return result;
}

PointD ViewGeometry::viewPointOf(PointD image, SizeD target) const
{
    // The actual centre lands at the middle of the client area, and each offset from it is scaled
    // by the actual zoom.
    return {target.w / 2 - (m_actualCenter.x - image.x) * m_actualZoom,
            target.h / 2 - (m_actualCenter.y - image.y) * m_actualZoom};
}

PointD ViewGeometry::imagePointOf(PointD view, SizeD target) const
{
    // Avoids dividing by a zero or NaN zoom.
    if (!(m_actualZoom > 0))
        return m_actualCenter;
    return {(view.x - target.w / 2) / m_actualZoom + m_actualCenter.x,
            (view.y - target.h / 2) / m_actualZoom + m_actualCenter.y};
}

namespace {

double clippedAxis(double proposed, double extent, double target, double zoom)
{
    // If the image at this zoom fits within the area, or the zoom is unusable, the centre is
    // pinned to the image middle. Otherwise the view's edges are kept inside the image. Example:
    // extent 640, target 320 and zoom 1 give half = 160, so 50 becomes 160 and 600 becomes 480.
    if (!(zoom > 0) || extent * zoom <= target)
        return extent / 2;
    const double half = target / (2 * zoom);
    return std::clamp(proposed, half, extent - half);
}

} // namespace

PointD ViewGeometry::clippedCenter(PointD proposed, SizeD image, SizeD target) const
{
    return {clippedAxis(proposed.x, image.w, target.w, m_actualZoom),
            clippedAxis(proposed.y, image.h, target.h, m_actualZoom)};
}

std::optional<std::pair<double, PointD>> ViewGeometry::closeUp(double sx, double sy, double ex, double ey, SizeD target)
{
    // The corners may come in any order. Example: (100,100) to (300,200) in a 640x480 area gives
    // min(3.2, 4.8) = 3.2 and centre (200,150).
    const double width = std::abs(ex - sx);
    const double height = std::abs(ey - sy);
    // The negated tests also reject a NaN width or height.
    if (!(width > 0) || !(height > 0))
        return std::nullopt;
    const double zoom = clampZoom(std::min(target.w / width, target.h / height));
    const PointD centre{(sx + ex) / 2, (sy + ey) / 2};
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y))
        return std::nullopt;
    return std::make_pair(zoom, centre);
}

bool Roi::set(RoiRect r)
{
    if (r.sx > r.ex)
        std::swap(r.sx, r.ex);
    if (r.sy > r.ey)
        std::swap(r.sy, r.ey);
    // For example, (10,20) to (10,80) becomes (10,20) to (10,20).
    if (r.sx == r.ex || r.sy == r.ey) {
        r.ex = r.sx;
        r.ey = r.sy;
    }
    if (r == m_rect)
        return false;
    m_rect = r;
    const double k = kHandle;
    // The box index equals the hit code. Each handle is a square of side 2 * kHandle centred on
    // its corner, and each edge box spans between its corners. Example: for the region (10,20) to
    // (110,70), box 1 is (6,16) to (14,24).
    m_boxes = {{
        r,
        {r.sx - k, r.sy - k, r.sx + k, r.sy + k},
        {r.ex - k, r.sy - k, r.ex + k, r.sy + k},
        {r.ex - k, r.ey - k, r.ex + k, r.ey + k},
        {r.sx - k, r.ey - k, r.sx + k, r.ey + k},
        {r.sx, r.sy - k, r.ex, r.sy + k},
        {r.ex - k, r.sy, r.ex + k, r.ey},
        {r.sx, r.ey - k, r.ex, r.ey + k},
        {r.sx - k, r.sy, r.sx + k, r.ey},
    }};
    return true;
}

int Roi::hitTest(double x, double y) const
{
    // The boxes of an empty region remain stored, but they are never tested.
    if (isEmpty())
        return kNone;
    // The boxes are closed, so a point exactly on a border counts as inside.
    const auto holds = [x, y](const RoiRect& b) { return b.sx <= x && x <= b.ex && b.sy <= y && y <= b.ey; };
    // Corners before edges, every handle before the inside.
    for (int code = 1; code <= 8; ++code) {
        if (holds(box(code)))
            return code;
    }
    return holds(box(0)) ? 0 : kNone;
}

RoiRect Roi::clipped(RoiRect r, SizeD image)
{
    if (r.sx > r.ex)
        std::swap(r.sx, r.ex);
    if (r.sy > r.ey)
        std::swap(r.sy, r.ey);
    // Clipping does not check for emptiness. Example: (700,10) to (800,50) on a 640-wide image
    // gives sx 700 and ex 640.
    r.sx = std::max(r.sx, 0.0);
    r.sy = std::max(r.sy, 0.0);
    r.ex = std::min(r.ex, image.w);
    r.ey = std::min(r.ey, image.h);
    return r;
}

} // namespace ql::views
