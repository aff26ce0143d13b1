#pragma once
// Internal: the four layers cKvdRenderer7 draws with. Each layer keeps its switches only; the
// data set and bitmap are the façade's caller's. Render draws nothing when show is off.
#include <cstdint>

#include "kvddata/kvdtypes.h"
#include "platform/gdi/gdi.h"

namespace KVD2D::Renderers {

class iKvdRenderer {
public:
    virtual void Render(HDC dc, int32_t frame, double zoom, int32_t x0, int32_t y0) const = 0;
    // The façade deletes its layers through these interfaces.
    virtual ~iKvdRenderer() = default;
};

class iKvdTracerRenderer7 : public iKvdRenderer {
public:
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void ShowLocked() = 0;
    virtual void HideLocked() = 0;
    virtual void ShowInvalid() = 0;
    virtual void HideInvalid() = 0;
    virtual void ShowUnselected() = 0;
    virtual void HideUnselected() = 0;
    virtual void EnableFixColor() = 0;
    virtual void DisableFixColor() = 0;
};

// The switches of the object layers (the locus layer ignores hideInvalid).
struct LayerSwitches {
    bool show = true;
    bool hideLocked = false;
    bool hideInvalid = false;
    bool hideUnselected = false;
    bool fixColour = false;
};

// The whole DIB, stretched to trunc(zoom x size) at (x0, y0), nearest pixel.
class cPictureRenderer : public iKvdRenderer {
public:
    cPictureRenderer(const BITMAPINFO* info, const void* bits) : m_info(info), m_bits(bits) {}
    void Render(HDC dc, int32_t frame, double zoom, int32_t x0, int32_t y0) const override;
    bool show = true;

private:
    const BITMAPINFO* m_info;
    const void* m_bits;
};

// Markers; the two kinds share their drawing and differ in the ROI rectangle.
template <bool WithROI>
class TracerMarkerLayer : public iKvdTracerRenderer7 {
public:
    explicit TracerMarkerLayer(cKvdData* data) : m_data(data) {}
    void Render(HDC dc, int32_t frame, double zoom, int32_t x0, int32_t y0) const override;
    void Show() override { m_switches.show = true; }
    void Hide() override { m_switches.show = false; }
    void ShowLocked() override { m_switches.hideLocked = false; }
    void HideLocked() override { m_switches.hideLocked = true; }
    void ShowInvalid() override { m_switches.hideInvalid = false; }
    void HideInvalid() override { m_switches.hideInvalid = true; }
    void ShowUnselected() override { m_switches.hideUnselected = false; }
    void HideUnselected() override { m_switches.hideUnselected = true; }
    void EnableFixColor() override { m_switches.fixColour = true; }
    void DisableFixColor() override { m_switches.fixColour = false; }

private:
    cKvdData* m_data;
    LayerSwitches m_switches;
};

class cTracerRenderer7 final : public TracerMarkerLayer<false> {
public:
    using TracerMarkerLayer<false>::TracerMarkerLayer;
};

// Also the luminance rectangle (white, one pixel) around each selected marker.
class cTracerRendererWithROI7 final : public TracerMarkerLayer<true> {
public:
    using TracerMarkerLayer<true>::TracerMarkerLayer;
};

// Each tracer's positions over its whole range joined by lines; the frame is not used.
class cTracerLocusRenderer7 : public iKvdRenderer {
public:
    explicit cTracerLocusRenderer7(cKvdData* data) : m_data(data) {}
    void Render(HDC dc, int32_t frame, double zoom, int32_t x0, int32_t y0) const override;
    LayerSwitches switches;

private:
    cKvdData* m_data;
};

// Names, right-aligned to the marker's centre column, 12 pixels above the centre.
class cTracerNameRenderer7 : public iKvdRenderer {
public:
    explicit cTracerNameRenderer7(cKvdData* data) : m_data(data) {}
    void Render(HDC dc, int32_t frame, double zoom, int32_t x0, int32_t y0) const override;
    LayerSwitches switches;

private:
    cKvdData* m_data;
};

} // namespace KVD2D::Renderers
