#pragma once
// The geometry of a video view without any widget: requested and fitted zoom and centre, the
// mapping between image and view points, the visible source area, the region of interest with its
// handle boxes, and the close-up. qlVideoView drives these and raises its events from the results.
//
// Image coordinates are pixels of the frame, y downwards; the image covers [0, W] x [0, |H|] (a
// top-down stream reports a negative height, which is shown upright, so only its size counts).
// View coordinates are pixels of the client area TW x TH.
#include <array>
#include <optional>

#include "movieplaycontrol/model/export.h"

namespace ql::views {

struct PointD {
    double x = 0;
    double y = 0;
    bool operator==(const PointD&) const = default;
};

struct RectD { // x, y, width, height
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const RectD&) const = default;
};

struct SizeD {
    double w = 0;
    double h = 0;
};

// The image size of a stream as the view uses it: the height's sign dropped.
QLMPC_API SizeD imageSize(int width, int height);

constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 50.0;
// Below 0.01 (NaN included) -> 0.01, above 50 -> 50.
QLMPC_API double clampZoom(double zoom);

class QLMPC_API ViewGeometry {
public:
    struct MeasureResult {
        bool actualZoomChanged = false;
        bool sourceAreaChanged = false;
        // Something can be drawn: a source with a finite, positive zoom. A pane squeezed to
        // nothing fits to a zoom of 0 and shows nothing.
        bool visible = false;
    };

    int fitMode() const { return m_fitMode; }
    double zoom() const { return m_zoom; }
    PointD center() const { return m_center; }
    double actualZoom() const { return m_actualZoom; }
    PointD actualCenter() const { return m_actualCenter; }
    RectD sourceArea() const { return m_sourceArea; }
    RectD destination() const { return m_destination; }
    SizeD target() const { return m_target; }

    // Each answers whether the stored value changed (the caller then raises its event and measures).
    bool setZoom(double zoom);
    bool setFitMode(int mode);
    // A non-finite coordinate is refused (answers false, nothing stored).
    bool setCenter(PointD centre);
    // Stores zoom (clamped) and centre without reporting a change, as a close-up does.
    void setZoomAndCenter(double zoom, PointD centre);

    // A measure in its steps: fit stores the actual zoom and centre and answers the new source
    // area and destination without storing them, so the caller raises ActualZoomChanged while the
    // previous ones still stand, then stores the area (true: it changed), then the destination.
    struct Fitted {
        bool actualZoomChanged = false;
        bool visible = false; // as in MeasureResult
        RectD area;
        RectD destination;
    };
    Fitted fit(std::optional<SizeD> image, SizeD target);
    bool storeSourceArea(const RectD& area);
    void storeDestination(const RectD& destination) { m_destination = destination; }

    // The three steps at once, with the image size (none: no source) and the client area.
    MeasureResult measure(std::optional<SizeD> image, SizeD target);

    // Mapping with the last measure's actual zoom and centre and a client area of that size (the
    // view passes its current one); without it, the last measure's.
    PointD viewPointOf(PointD image, SizeD target) const;
    PointD imagePointOf(PointD view, SizeD target) const;
    PointD viewPointOf(PointD image) const { return viewPointOf(image, m_target); }
    PointD imagePointOf(PointD view) const { return imagePointOf(view, m_target); }

    // A centre that keeps the image on the area, with the last actual zoom.
    PointD clippedCenter(PointD proposed, SizeD image, SizeD target) const;
    PointD clippedCenter(PointD proposed, SizeD image) const { return clippedCenter(proposed, image, m_target); }

    // Zoom and centre for a close-up onto an image rectangle in a client area of that size;
    // nullopt for a rectangle of zero width or height, which has no zoom.
    static std::optional<std::pair<double, PointD>> closeUp(double sx, double sy, double ex, double ey, SizeD target);

private:
    int m_fitMode = 0;
    double m_zoom = 1.0;
    PointD m_center;
    double m_actualZoom = 0;
    PointD m_actualCenter;
    RectD m_sourceArea;
    RectD m_destination;
    SizeD m_target;
};

struct RoiRect { // left, top, right, bottom
    double sx = 0;
    double sy = 0;
    double ex = 0;
    double ey = 0;
    bool operator==(const RoiRect&) const = default;
};

// The region of interest and its handle boxes: 0 the region, 1-4 the corners from top-left
// clockwise, 5-8 the edges top, right, bottom, left; hit code 9 is none.
class QLMPC_API Roi {
public:
    static constexpr int kNone = 9;
    static constexpr double kHandle = 4; // half-size of a handle box, image pixels

    const RoiRect& rect() const { return m_rect; }
    // Orders the edges, collapses a zero-width or zero-height rectangle to its start point, and
    // answers whether the stored region changed.
    bool set(RoiRect r);
    bool isEmpty() const { return m_rect.sx == m_rect.ex || m_rect.sy == m_rect.ey; }
    const RoiRect& box(int code) const { return m_boxes.at(static_cast<size_t>(code)); }
    int hitTest(double x, double y) const;

    // Orders and clips to [0, W] x [0, H]; a rectangle wholly outside comes back inverted.
    static RoiRect clipped(RoiRect r, SizeD image);

private:
    RoiRect m_rect;
    std::array<RoiRect, 9> m_boxes{};
};

} // namespace ql::views
