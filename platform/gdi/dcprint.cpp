// Print jobs on printer DCs: the document and page brackets around drawing.
#include <QPaintEngine>

#include "platform/gdi/dcimpl.h"
#include "platform/gdi/devicecontext.h"

namespace ql::gdi {

int DcImpl::startDoc(const QString& name)
{
    // Only a DC built over a print target has m_print, so image, painter and memory DCs fail here,
    // as does a second StartDoc while a document is open.
    if (!m_print || m_docOpen || !m_print->startDocument(name))
        return SP_ERROR;
    m_docOpen = true;
    return 1;
}

int DcImpl::startPage()
{
    if (!m_docOpen || m_pageOpen)
        return SP_ERROR;
    // The page's painter comes from the print target; the DC uses it only until endPage or
    // abortDoc clears m_painter.
    QPainter* painter = m_print->startPage();
    if (!painter || !painter->isActive())
        return SP_ERROR;
    m_painter = painter;
    // Read again for each page's painter, because penComposition turns R2 modes into raster ops
    // only when this flag is set.
    m_rasterOps = painter->paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    m_pageOpen = true;
    return 1;
}

int DcImpl::endPage()
{
    if (!m_pageOpen)
        return SP_ERROR;
    // The page is marked closed before the target is asked, so even a failing endPage leaves the
    // DC ready for a new StartPage.
    m_pageOpen = false;
    m_painter = nullptr;
    return m_print->endPage() ? 1 : SP_ERROR;
}

int DcImpl::endDoc()
{
    if (!m_docOpen)
        return SP_ERROR;
    // An open page is ended first; if that fails, the document is still ended and the answer is
    // SP_ERROR.
    const bool pageEnded = !m_pageOpen || endPage() > 0;
    m_docOpen = false;
    return m_print->endDocument() && pageEnded ? 1 : SP_ERROR;
}

int DcImpl::abortDoc()
{
    if (!m_docOpen)
        return SP_ERROR;
    // Unlike endDoc, an open page is dropped without calling endPage.
    m_pageOpen = false;
    m_painter = nullptr;
    m_docOpen = false;
    m_print->abortDocument();
    return 1;
}

} // namespace ql::gdi

namespace {

// Answers the DcImpl of any live DC, printer or not; the DcImpl methods refuse DCs without a print
// target.
ql::gdi::DcImpl* printerOf(HDC dc)
{
    ql::gdi::DeviceContext* context = ql::gdi::DeviceContext::fromHandle(dc);
    return context ? &context->impl() : nullptr;
}

} // namespace

int StartDocA(HDC dc, const DOCINFOA* info)
{
    ql::gdi::DcImpl* impl = printerOf(dc);
    if (!impl || !info)
        return SP_ERROR;
    // A null document name becomes an empty QString.
    return impl->startDoc(info->lpszDocName ? QString::fromUtf8(info->lpszDocName) : QString());
}

int StartPage(HDC dc)
{
    ql::gdi::DcImpl* impl = printerOf(dc);
    return impl ? impl->startPage() : SP_ERROR;
}

int EndPage(HDC dc)
{
    ql::gdi::DcImpl* impl = printerOf(dc);
    return impl ? impl->endPage() : SP_ERROR;
}

int EndDoc(HDC dc)
{
    ql::gdi::DcImpl* impl = printerOf(dc);
    return impl ? impl->endDoc() : SP_ERROR;
}

int AbortDoc(HDC dc)
{
    ql::gdi::DcImpl* impl = printerOf(dc);
    return impl ? impl->abortDoc() : SP_ERROR;
}
