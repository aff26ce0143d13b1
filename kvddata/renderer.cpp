// The renderer façade: owns the four layers and forwards the display switches to them.
#include "kvddata/renderer.h"

#include "kvddata/kvddata.h"
#include "kvddata/renderlayers.h"
#include "kvddata/viewsupport.h"

using namespace KVD2D::Renderers;

namespace {

// A null data set also gets the plain marker layer.
std::unique_ptr<iKvdTracerRenderer7> makeTracerLayer(cKvdData* data)
{
    // The kind is fixed here; a later switch of the data set's mode does not change it.
    if (data && data->IsEnabledLuminanceROI())
        return std::make_unique<cTracerRendererWithROI7>(data);
    return std::make_unique<cTracerRenderer7>(data);
}

} // namespace

// Members are built in declaration order: picture, markers, loci, names.
cKvdRenderer7::cKvdRenderer7(cKvdData* data, const BITMAPINFO* info, const void* bits)
    : m_picture(std::make_unique<cPictureRenderer>(info, bits)),
      m_tracer(makeTracerLayer(data)),
      m_locus(std::make_unique<cTracerLocusRenderer7>(data)),
      m_name(std::make_unique<cTracerNameRenderer7>(data))
{
}

cKvdRenderer7::~cKvdRenderer7() = default;

// The zoom is checked once here, and every layer checks it again for its own callers.
void cKvdRenderer7::Render(HDC dc, int32_t frame, double zoom, int32_t x0, int32_t y0) const
{
    if (!kvd::view::usableZoom(zoom))
        return;
    // The layers draw in this order so that markers, loci and names lie over the picture, with
    // names on top.
    m_picture->Render(dc, frame, zoom, x0, y0);
    m_tracer->Render(dc, frame, zoom, x0, y0);
    m_locus->Render(dc, frame, zoom, x0, y0);
    m_name->Render(dc, frame, zoom, x0, y0);
}

void cKvdRenderer7::ShowPicture() { m_picture->show = true; }
void cKvdRenderer7::HidePicture() { m_picture->show = false; }
void cKvdRenderer7::ShowTracer() { m_tracer->Show(); }
void cKvdRenderer7::HideTracer() { m_tracer->Hide(); }
void cKvdRenderer7::ShowLocus() { m_locus->switches.show = true; }
void cKvdRenderer7::HideLocus() { m_locus->switches.show = false; }
void cKvdRenderer7::ShowName() { m_name->switches.show = true; }
void cKvdRenderer7::HideName() { m_name->switches.show = false; }

// The locked switch reaches all three object layers, so locked objects appear or vanish together
// as markers, loci and names.
void cKvdRenderer7::ShowLocked()
{
    m_tracer->ShowLocked();
    m_locus->switches.hideLocked = false;
    m_name->switches.hideLocked = false;
}

void cKvdRenderer7::HideLocked()
{
    m_tracer->HideLocked();
    m_locus->switches.hideLocked = true;
    m_name->switches.hideLocked = true;
}

// Only the marker and name layers get this switch, because loci ignore hideInvalid.
void cKvdRenderer7::ShowInvalid()
{
    m_tracer->ShowInvalid();
    m_name->switches.hideInvalid = false;
}

void cKvdRenderer7::HideInvalid()
{
    m_tracer->HideInvalid();
    m_name->switches.hideInvalid = true;
}

void cKvdRenderer7::ShowUnselected()
{
    m_tracer->ShowUnselected();
    m_locus->switches.hideUnselected = false;
    m_name->switches.hideUnselected = false;
}

void cKvdRenderer7::HideUnselected()
{
    m_tracer->HideUnselected();
    m_locus->switches.hideUnselected = true;
    m_name->switches.hideUnselected = true;
}

// Fix colours are switched in all three object layers, so a marker, its locus and its name always
// share one colour scheme.
void cKvdRenderer7::EnableFixColor()
{
    m_tracer->EnableFixColor();
    m_locus->switches.fixColour = true;
    m_name->switches.fixColour = true;
}

void cKvdRenderer7::DisableFixColor()
{
    m_tracer->DisableFixColor();
    m_locus->switches.fixColour = false;
    m_name->switches.fixColour = false;
}
