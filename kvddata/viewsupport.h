#pragma once
// Internal: what the tracking renderer and mouse handler share, so that the squares the mouse
// hits are exactly the squares drawn: picture-to-view mapping, marker and ROI half sides, the
// drawing colour, and a scoped selection of a GDI object.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kvddata/tracer.h"
#include "platform/gdi/gdi.h"

namespace kvd::view {

// Zooms that map the picture somewhere sensible; any other makes an event or drawing a no-op.
inline bool usableZoom(double zoom)
{
    return std::isfinite(zoom) && zoom > 0.0;
}

// trunc(v) toward zero, held where int arithmetic on view coordinates stays safe.
inline int32_t truncClamped(double v)
{
    constexpr double kLimit = double(1 << 28);
    if (!(v > -kLimit))
        return -(1 << 28);
    if (v > kLimit)
        return 1 << 28;
    return int32_t(std::trunc(v));
}

// View coordinate of a picture coordinate: offset + trunc(value * zoom), saturated at 2^29 so
// that a client's offset near the end of the int range cannot overflow here or in the half
// sides (at most 2^28) added to it afterwards.
inline int32_t toView(int32_t offset, double value, double zoom)
{
    constexpr int64_t kLimit = int64_t(1) << 29;
    return int32_t(std::clamp<int64_t>(int64_t(offset) + truncClamped(value * zoom), -kLimit, kLimit));
}

// trunc((length / 2, rounded down) * zoom): half sides of markers and ROI rectangles.
inline int32_t scaledHalf(int32_t length, double zoom)
{
    return truncClamped(double(length >> 1) * zoom);
}

// The marker's half side: at least one pixel however small the zoom.
inline int32_t markerHalfSide(const cTracer& tracer, double zoom)
{
    return std::max(1, scaledHalf(tracer.GetSize(), zoom));
}

constexpr COLORREF kFixLockedColour = 0x00FF0000;
constexpr COLORREF kFixColour = 0x000000FF;

// With the fixed colours: blue for a locked object, red for any other; else its own colour.
inline COLORREF drawingColour(const cTracer& tracer, bool fixColour)
{
    if (fixColour)
        return tracer.IsLocked() ? kFixLockedColour : kFixColour;
    return tracer.GetColor();
}

// Selects a pen, brush or font that this scope created; selects the previous one back and
// deletes the object when it ends. A null object (creation failed) selects nothing.
class ScopedSelection {
public:
    ScopedSelection(HDC dc, HGDIOBJ object) : m_dc(dc), m_object(object)
    {
        if (m_object)
            m_previous = SelectObject(m_dc, m_object);
    }
    ~ScopedSelection()
    {
        if (m_previous)
            SelectObject(m_dc, m_previous);
        if (m_object)
            DeleteObject(m_object);
    }
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_object;
    HGDIOBJ m_previous = 0;
};

} // namespace kvd::view
