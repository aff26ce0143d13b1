// The tracking mouse handler: hit tests on the squares the renderer draws, selection by mode,
// dragging positions and ROI handles.
#include <cmath>
#include <memory>

#include "kvddata/kvddata.h"
#include "kvddata/mousehandlers.h"
#include "kvddata/viewsupport.h"

namespace KVD2D::MouseHandlers {

namespace {

using kvd::view::toView;

using ListPtr = std::unique_ptr<cKvdObjectList, decltype(&cKvdData::FreeArray)>;

// The array is freed by cKvdData::FreeArray when the pointer goes out of scope; a null data set
// gives an empty pointer.
ListPtr tracersOf(const cKvdData* data)
{
    return ListPtr(data ? data->GetTracers() : nullptr, &cKvdData::FreeArray);
}

// Visits tracers in list order, skipping entries that are not tracers; f returns false to stop.
template <typename F>
void forEachTracer(const cKvdData* data, F&& f)
{
    const ListPtr list = tracersOf(data);
    if (!list)
        return;
    for (cKvdObject* object : *list)
        if (auto* tracer = dynamic_cast<cTracer*>(object))
            if (!f(*tracer))
                return;
}

// Left and top inclusive, right and bottom exclusive.
bool contains(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x, int32_t y)
{
    return x >= left && x < right && y >= top && y < bottom;
}

bool inRange(const cTracer& tracer, int32_t frame)
{
    return frame >= tracer.GetNumberBegin() && frame <= tracer.GetNumberEnd();
}

// Parts 1 .. 8 are the ROI handles in PartOf's order: corners 1 and 8 share one diagonal cursor,
// corners 3 and 6 the other, edges 2 and 7 (top, bottom) a vertical one, edges 4 and 5 (sides) a
// horizontal one.
Cursor cursorOf(int32_t part)
{
    switch (part) {
    case 0: return Cursor::SizeAll;
    case 1: case 8: return Cursor::SizeNWSE;
    case 2: case 7: return Cursor::SizeNS;
    case 3: case 6: return Cursor::SizeNESW;
    case 4: case 5: return Cursor::SizeWE;
    default: return Cursor::Arrow;
    }
}

// Rejects NaN or infinite mouse positions and any zoom usableZoom refuses, before anything divides
// by the zoom.
bool usable(double x, double y, double zoom)
{
    return std::isfinite(x) && std::isfinite(y) && kvd::view::usableZoom(zoom);
}

// A coordinate below 0 becomes 0, one of size or more size - 1 (when the size is known).
double clampTo(double v, int32_t size)
{
    // Example: with a size of 640, -3 becomes 0 and 700 becomes 639; a size of 0 leaves large
    // values as they are.
    if (v < 0.0)
        v = 0.0;
    if (size > 0 && v >= double(size))
        v = double(size) - 1.0;
    return v;
}

} // namespace

// Compares in view pixels. With ROI, 8-by-8 squares on the ROI's corners and strips along its
// edges between them are tested before the marker, in the order top row, side edges, bottom row,
// so the first handle hit wins even over the marker.
template <bool WithROI>
int32_t DefaultHandler<WithROI>::PartOf(const cTracer& tracer, const View& v) const
{
    double px = 0.0, py = 0.0;
    tracer.GetPositionForce(v.frame, px, py);
    const int32_t ix = toView(v.x0, px, v.zoom);
    const int32_t iy = toView(v.y0, py, v.zoom);
    const int32_t mx = kvd::view::truncClamped(v.x);
    const int32_t my = kvd::view::truncClamped(v.y);
    if constexpr (WithROI) {
        int32_t roiWidth = 0, roiHeight = 0;
        tracer.GetROISize(roiWidth, roiHeight);
        const int32_t w = kvd::view::scaledHalf(roiWidth, v.zoom);
        const int32_t h = kvd::view::scaledHalf(roiHeight, v.zoom);
        const int32_t l = ix - w, r = ix + w, t = iy - h, b = iy + h;
        const int32_t handles[8][4] = {
            {l - 4, t - 4, l + 4, t + 4}, {l + 4, t - 4, r - 4, t + 4}, {r - 4, t - 4, r + 4, t + 4},
            {l - 4, t + 4, l + 4, b - 4}, {r - 4, t + 4, r + 4, b - 4},
            {l - 4, b - 4, l + 4, b + 4}, {l + 4, b - 4, r - 4, b + 4}, {r - 4, b - 4, r + 4, b + 4},
        };
        for (int32_t i = 0; i < 8; ++i)
            if (contains(handles[i][0], handles[i][1], handles[i][2], handles[i][3], mx, my))
                return i + 1;
    }
    const int32_t half = kvd::view::markerHalfSide(tracer, v.zoom);
    return contains(ix - half, iy - half, ix + half, iy + half, mx, my) ? kPartMarker : kPartNone;
}

// Every tracer is deactivated first. Only tracers whose begin .. end range holds the frame count.
// A marker hit ends the search, so the first overlapping marker in list order wins; handle hits
// keep searching, so a later hit can also activate another tracer and its part is returned.
template <bool WithROI>
int32_t DefaultHandler<WithROI>::Hover(const View& v)
{
    forEachTracer(m_data, [](cTracer& tracer) {
        tracer.Deactivate();
        return true;
    });
    int32_t found = kPartNone;
    forEachTracer(m_data, [&](cTracer& tracer) {
        if (!inRange(tracer, v.frame))
            return true;
        const int32_t part = PartOf(tracer, v);
        if (part == kPartMarker) {
            tracer.Activate();
            found = kPartMarker;
            return false;
        }
        // Handles count on selected objects only, the only ones showing their ROI; a later
        // marker or handle still wins.
        if (part > kPartMarker && tracer.IsSelected()) {
            tracer.Activate();
            found = part;
        }
        return true;
    });
    return found;
}

template <bool WithROI>
void DefaultHandler<WithROI>::DeselectAll()
{
    forEachTracer(m_data, [](cTracer& tracer) {
        tracer.Deselect();
        return true;
    });
}

template <bool WithROI>
void DefaultHandler<WithROI>::Move(int32_t frame, double x, double y, int32_t, double zoom, int32_t x0, int32_t y0)
{
    if (!usable(x, y, zoom))
        return;
    m_cursor = cursorOf(Hover(View{frame, x, y, zoom, x0, y0}));
}

// m_part is reset first so that a rejected press leaves no drag. Only the tracer active from the
// last hover is tested. A miss with key 0 clears the selection; on a marker, key 0 selects only
// the hit tracer, key 1 adds it, key 2 toggles it.
template <bool WithROI>
void DefaultHandler<WithROI>::LButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0,
                                          int32_t y0)
{
    m_part = kPartNone;
    if (!usable(x, y, zoom) || !m_data)
        return;
    m_lastX = x;
    m_lastY = y;
    const View v{frame, x, y, zoom, x0, y0};
    cTracer* active = m_data->GetActiveTracer();
    if (active)
        m_part = PartOf(*active, v);
    if (m_part == kPartNone) {
        if (key == 0)
            DeselectAll();
        return;
    }
    if (m_part != kPartMarker)
        return; // a handle: the drag resizes
    switch (key) {
    case 0:
        DeselectAll();
        if (Hover(v) >= kPartMarker)
            if (cTracer* hit = m_data->GetActiveTracer())
                hit->Select();
        break;
    case 1:
        Hover(v);
        if (cTracer* hit = m_data->GetActiveTracer())
            hit->Select();
        break;
    case 2:
        Hover(v);
        if (cTracer* hit = m_data->GetActiveTracer()) {
            if (hit->IsSelected())
                hit->Deselect();
            else
                hit->Select();
        }
        break;
    default:
        break;
    }
}

// The cursor stays an arrow until the next Move.
template <bool WithROI>
void DefaultHandler<WithROI>::LButtonUp(int32_t, double, double, int32_t, double, int32_t, int32_t)
{
    m_cursor = Cursor::Arrow;
    m_part = kPartNone;
}

// With subpixel positions the marker moves by the mouse's change since the last event: 100 to 104
// at zoom 2 moves it 2 image pixels. Otherwise the view position maps straight to the image: x0
// 10, x 110, zoom 2 give 50. Both are clamped into the image.
template <bool WithROI>
void DefaultHandler<WithROI>::MoveTo(cTracer& tracer, const View& v) const
{
    double px = 0.0, py = 0.0;
    tracer.GetPositionForce(v.frame, px, py);
    double nx = 0.0, ny = 0.0;
    if (tracer.GetSubpixelFlag()) {
        nx = px + (v.x - m_lastX) / v.zoom;
        ny = py + (v.y - m_lastY) / v.zoom;
    } else {
        // Without fractions the object follows the mouse itself.
        nx = (v.x - v.x0) / v.zoom;
        ny = (v.y - v.y0) / v.zoom;
    }
    tracer.SetPosition(v.frame, clampTo(nx, m_data->GetImageWidth()), clampTo(ny, m_data->GetImageHeight()));
}

// Size is twice the mouse's distance from the ROI centre in image pixels: centre 200, mouse 230,
// zoom 2 give 30. Left handles measure leftward, right handles rightward; edges 2 and 7 keep the
// width, 4 and 5 the height.
template <bool WithROI>
void DefaultHandler<WithROI>::Resize(cTracer& tracer, const View& v) const
{
    double px = 0.0, py = 0.0;
    tracer.GetPositionForce(v.frame, px, py);
    const double cx = v.x0 + v.zoom * px;
    const double cy = v.y0 + v.zoom * py;
    int32_t width = 0, height = 0;
    tracer.GetROISize(width, height);
    switch (m_part) {
    case 1: case 4: case 6: width = kvd::view::truncClamped(2.0 * (cx - v.x) / v.zoom); break;
    case 3: case 5: case 8: width = kvd::view::truncClamped(2.0 * (v.x - cx) / v.zoom); break;
    default: break;
    }
    switch (m_part) {
    case 1: case 2: case 3: height = kvd::view::truncClamped(2.0 * (cy - v.y) / v.zoom); break;
    case 6: case 7: case 8: height = kvd::view::truncClamped(2.0 * (v.y - cy) / v.zoom); break;
    default: break;
    }
    tracer.SetROISize(width, height);
}

// Every selected, unlocked tracer is moved or resized, not only the one under the mouse. The last
// position is stored after the loop on every call, so MoveTo sees the change since the previous
// event.
template <bool WithROI>
void DefaultHandler<WithROI>::LMove(int32_t frame, double x, double y, int32_t, double zoom, int32_t x0, int32_t y0)
{
    if (!usable(x, y, zoom) || !m_data)
        return;
    const View v{frame, x, y, zoom, x0, y0};
    if (m_part != kPartNone) {
        forEachTracer(m_data, [&](cTracer& tracer) {
            if (!tracer.IsSelected() || tracer.IsLocked())
                return true;
            if (m_part == kPartMarker)
                MoveTo(tracer, v);
            else
                Resize(tracer, v);
            return true;
        });
        m_cursor = cursorOf(m_part);
    }
    m_lastX = x;
    m_lastY = y;
}

// The templates' members are defined in this file, so both variants are instantiated here.
template class DefaultHandler<false>;
template class DefaultHandler<true>;

} // namespace KVD2D::MouseHandlers

using namespace KVD2D::MouseHandlers;

cKvdMouseHandler7::cKvdMouseHandler7(cKvdData* data)
{
    // The kind is fixed here; a later switch of the data set's mode does not change it.
    if (data && data->IsEnabledLuminanceROI())
        m_handler = std::make_unique<cDefaultHandlerWithROI7>(data);
    else
        m_handler = std::make_unique<cDefaultHandler7>(data);
}

cKvdMouseHandler7::~cKvdMouseHandler7() = default;

// Each of these members forwards its arguments unchanged to the handler chosen at construction.
void cKvdMouseHandler7::Move(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0)
{
    m_handler->Move(frame, x, y, key, zoom, x0, y0);
}

void cKvdMouseHandler7::LButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0)
{
    m_handler->LButtonDown(frame, x, y, key, zoom, x0, y0);
}

void cKvdMouseHandler7::LButtonUp(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0)
{
    m_handler->LButtonUp(frame, x, y, key, zoom, x0, y0);
}

void cKvdMouseHandler7::LMove(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0)
{
    m_handler->LMove(frame, x, y, key, zoom, x0, y0);
}

void cKvdMouseHandler7::RButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0)
{
    m_handler->RButtonDown(frame, x, y, key, zoom, x0, y0);
}

void cKvdMouseHandler7::RButtonUp(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0)
{
    m_handler->RButtonUp(frame, x, y, key, zoom, x0, y0);
}

void cKvdMouseHandler7::RMove(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0)
{
    m_handler->RMove(frame, x, y, key, zoom, x0, y0);
}

bool cKvdMouseHandler7::IsTracerMoving() const
{
    return m_handler->IsTracerMoving();
}

Cursor cKvdMouseHandler7::GetCursor() const
{
    return m_handler->GetCursor();
}
