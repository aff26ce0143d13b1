// The layers of the tracking renderer. Objects are drawn in the data set's list order, so later
// entries cover earlier ones; every GDI object made here is deleted before Render returns.
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "kvddata/kvddata.h"
#include "kvddata/renderlayers.h"
#include "kvddata/viewsupport.h"

namespace KVD2D::Renderers {

namespace {

using kvd::view::ScopedSelection;
using kvd::view::toView;

// COLORREF is 0x00BBGGRR, so all channels at full gives white.
constexpr COLORREF kRoiColour = 0x00FFFFFF;
// View pixels between the marker centre and the bottom of its name, whatever the zoom.
constexpr int kNameGap = 12;

// Calls f for every tracer and fix point of the data set, in list order.
template <typename F>
void forEachTracer(const cKvdData* data, F&& f)
{
    if (!data)
        return;
    // The unique_ptr hands the array back to FreeArray even if f throws; objects that are not
    // tracers are skipped.
    std::unique_ptr<cKvdObjectList, decltype(&cKvdData::FreeArray)> list(data->GetTracers(), &cKvdData::FreeArray);
    for (cKvdObject* object : *list)
        if (auto* tracer = dynamic_cast<cTracer*>(object))
            f(*tracer);
}

// The filter of the marker and name layers.
bool skipped(const cTracer& tracer, int32_t frame, const LayerSwitches& s)
{
    // Frames outside the tracer's range are always skipped; the switches add locked, invalid-frame
    // and unselected filters.
    return frame < tracer.GetNumberBegin() || frame > tracer.GetNumberEnd() || (s.hideLocked && tracer.IsLocked())
        || (s.hideInvalid && !tracer.IsValidNumber(frame)) || (s.hideUnselected && !tracer.IsSelected());
}

POINT viewPoint(const cTracer& tracer, int32_t frame, double zoom, int32_t x0, int32_t y0)
{
    double px = 0.0, py = 0.0;
    tracer.GetPositionForce(frame, px, py);
    return POINT{toView(x0, px, zoom), toView(y0, py, zoom)};
}

} // namespace

void cPictureRenderer::Render(HDC dc, int32_t, double zoom, int32_t x0, int32_t y0) const
{
    if (!show || !m_info || !m_bits || !kvd::view::usableZoom(zoom))
        return;
    const LONG width = m_info->bmiHeader.biWidth;
    // A top-down DIB has a negative height; its picture is drawn upright all the same.
    const LONG height = std::abs(m_info->bmiHeader.biHeight);
    // COLORONCOLOR stretches by nearest pixel without blending, so enlarged picture pixels stay
    // sharp blocks.
    SetStretchBltMode(dc, COLORONCOLOR);
    // The target size is the zoomed size truncated; for example width 641 at zoom 1.5 gives 961
    // view pixels.
    StretchDIBits(dc, x0, y0, kvd::view::truncClamped(zoom * width), kvd::view::truncClamped(height * zoom), 0, 0,
                  width, height, m_bits, m_info, DIB_RGB_COLORS, SRCCOPY);
}

template <bool WithROI>
void TracerMarkerLayer<WithROI>::Render(HDC dc, int32_t frame, double zoom, int32_t x0, int32_t y0) const
{
    if (!m_switches.show || !kvd::view::usableZoom(zoom))
        return;
    forEachTracer(m_data, [&](const cTracer& tracer) {
        if (skipped(tracer, frame, m_switches))
            return;
        const POINT c = viewPoint(tracer, frame, zoom, x0, y0);
        const COLORREF colour = kvd::view::drawingColour(tracer, m_switches.fixColour);
        {
            // An active marker is drawn with a 3-pixel pen. Width 0 draws one pixel at any
            // mapping.
            ScopedSelection pen(dc, CreatePen(PS_SOLID, tracer.IsActive() ? 3 : 0, colour));
            // Other markers are filled with whatever brush the caller left selected.
            std::optional<ScopedSelection> hatch;
            // Locked markers are filled with a diagonal cross hatch in the marker colour.
            if (tracer.IsLocked())
                hatch.emplace(dc, CreateHatchBrush(HS_DIAGCROSS, colour));
            const int32_t h = kvd::view::markerHalfSide(tracer, zoom);
            // The centre pixel is set so that the exact position stays visible inside the rounded
            // square of side 2h.
            SetPixelV(dc, c.x, c.y, colour);
            RoundRect(dc, c.x - h, c.y - h, c.x + h, c.y + h, 4, 4);
        }
        // The inner block has already deleted the marker pen and brush; the ROI rectangle is drawn
        // with its own white one-pixel pen around selected tracers only.
        if constexpr (WithROI) {
            if (!tracer.IsSelected())
                return;
            int32_t roiWidth = 0, roiHeight = 0;
            tracer.GetROISize(roiWidth, roiHeight);
            const int32_t w = kvd::view::scaledHalf(roiWidth, zoom);
            const int32_t v = kvd::view::scaledHalf(roiHeight, zoom);
            ScopedSelection pen(dc, CreatePen(PS_SOLID, 0, kRoiColour));
            Rectangle(dc, c.x - w, c.y - v, c.x + w, c.y + v);
        }
    });
}

// Both kinds are instantiated here because the template's Render is defined only in this file.
template class TracerMarkerLayer<false>;
template class TracerMarkerLayer<true>;

void cTracerLocusRenderer7::Render(HDC dc, int32_t, double zoom, int32_t x0, int32_t y0) const
{
    if (!switches.show || !kvd::view::usableZoom(zoom))
        return;
    // The vector is reused for every tracer to keep its capacity; it is cleared at the start of
    // each one.
    std::vector<POINT> points;
    forEachTracer(m_data, [&](const cTracer& tracer) {
        if ((switches.hideLocked && tracer.IsLocked()) || (switches.hideUnselected && !tracer.IsSelected()))
            return;
        // Frames without a position are left out, so the line bridges them.
        points.clear();
        for (int32_t f = tracer.GetNumberBegin(); f <= tracer.GetNumberEnd(); ++f) {
            double px = 0.0, py = 0.0;
            if (!tracer.GetPosition(f, &px, &py))
                continue;
            const POINT p{toView(x0, px, zoom), toView(y0, py, zoom)};
            // Repeated view points add nothing but zero-length strokes.
            if (points.empty() || p.x != points.back().x || p.y != points.back().y)
                points.push_back(p);
        }
        if (points.empty())
            return;
        const COLORREF colour = kvd::view::drawingColour(tracer, switches.fixColour);
        // Selected tracers get a 3-pixel locus so they stand out among the others.
        ScopedSelection pen(dc, CreatePen(PS_SOLID, tracer.IsSelected() ? 3 : 0, colour));
        MoveToEx(dc, points.front().x, points.front().y, nullptr);
        // A tracer with a single distinct view point gets only the MoveToEx, so nothing is drawn
        // for it.
        if (points.size() > 1)
            PolylineTo(dc, points.data() + 1, DWORD(points.size() - 1));
    });
}

void cTracerNameRenderer7::Render(HDC dc, int32_t frame, double zoom, int32_t x0, int32_t y0) const
{
    if (!switches.show || !kvd::view::usableZoom(zoom))
        return;
    LOGFONTA base{};
    // Each name's font is the default GUI font with its weight changed; if that font cannot be
    // read, no names are drawn.
    if (GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof base, &base) != int(sizeof base))
        return;
    forEachTracer(m_data, [&](const cTracer& tracer) {
        if (skipped(tracer, frame, switches))
            return;
        const POINT c = viewPoint(tracer, frame, zoom, x0, y0);
        LOGFONTA font = base;
        // The active object's name is bold, matching its thicker marker.
        font.lfWeight = tracer.IsActive() ? FW_BOLD : FW_NORMAL;
        ScopedSelection selected(dc, CreateFontIndirectA(&font));
        // Names are shown as written: "&" is no mnemonic prefix.
        RECT box{0, 0, 0, 0};
        // DT_CALCRECT only measures the text into box, and nothing is drawn.
        DrawTextA(dc, tracer.GetName(), -1, &box, DT_CALCRECT | DT_NOCLIP | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        const LONG w = box.right - box.left;
        const LONG h = box.bottom - box.top;
        SetTextColor(dc, kvd::view::drawingColour(tracer, switches.fixColour));
        SetBkMode(dc, TRANSPARENT);
        // The box's right edge is the centre column and its bottom is 12 pixels above the centre.
        // For example, centre (100, 80) and text 40 by 14 give {60, 54, 100, 68}.
        RECT place{c.x - w, c.y - h - kNameGap, c.x, c.y - kNameGap};
        DrawTextA(dc, tracer.GetName(), -1, &place, DT_NOCLIP | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    });
}

} // namespace KVD2D::Renderers
