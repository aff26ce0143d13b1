#pragma once
// Draws one frame of a tracking data set into a device context: the picture, a marker for every
// tracer and fix point (with the luminance ROI rectangle around selected ones when the data set
// was in luminance-ROI mode at construction), every tracer's locus and every tracer's name.
//
// View coordinates: a picture point (x, y) is drawn at x0 + trunc(x * zoom), y0 + trunc(y * zoom);
// zoom is view pixels per picture pixel. A zoom that is not a positive finite number draws nothing.
//
// Ownership: the data set, the bitmap header and the pixel bits stay the caller's; they must
// outlive the renderer, and the caller writes each frame's pixels into the bits before Render.
// The renderer keeps only its display switches; every pen, brush and font it makes is gone
// when Render returns. Text colour and background mode (transparent) stay as the names left
// them. Threads: one thread at a time, the one that owns the DC.
#include <cstdint>
#include <memory>

#include "kvddata/kvdtypes.h"
#include "platform/gdi/gdi.h"

namespace KVD2D::Renderers {
class iKvdRenderer;
class iKvdTracerRenderer7;
class cPictureRenderer;
class cTracerLocusRenderer7;
class cTracerNameRenderer7;
} // namespace KVD2D::Renderers

class KVDDATA_API cKvdRenderer7 {
public:
    // data may be null (then only the picture is drawn); info and bits may be null (no picture).
    cKvdRenderer7(cKvdData* data, const BITMAPINFO* info, const void* bits);
    virtual ~cKvdRenderer7();
    cKvdRenderer7(const cKvdRenderer7&) = delete;
    cKvdRenderer7& operator=(const cKvdRenderer7&) = delete;

    // Picture, markers, loci and names, in that order, for the frame's positions.
    void Render(HDC dc, int32_t frame, double zoom, int32_t x0, int32_t y0) const;

    void ShowPicture();
    void HidePicture();
    void ShowTracer();
    void HideTracer();
    void ShowLocus();
    void HideLocus();
    void ShowName();
    void HideName();
    // Locked objects: markers, loci and names.
    void ShowLocked();
    void HideLocked();
    // Objects without a position at the frame: markers and names (loci are always whole).
    void ShowInvalid();
    void HideInvalid();
    // Objects that are not selected: markers, loci and names.
    void ShowUnselected();
    void HideUnselected();
    // Blue for locked, red for other objects instead of their own colours.
    void EnableFixColor();
    void DisableFixColor();

private:
    std::unique_ptr<KVD2D::Renderers::cPictureRenderer> m_picture;
    std::unique_ptr<KVD2D::Renderers::iKvdTracerRenderer7> m_tracer;
    std::unique_ptr<KVD2D::Renderers::cTracerLocusRenderer7> m_locus;
    std::unique_ptr<KVD2D::Renderers::cTracerNameRenderer7> m_name;
};
