/*
 * Implements the two print targets that a printer device context drives through startDocument,
 * startPage, endPage, endDocument and abortDocument. PagedDeviceTarget paints the whole job with
 * one QPainter on the caller's device. It begins that painter at the first page and moves on with
 * newPage after that, and m_begun records whether the begin has happened. ImagePageTarget begins
 * and ends a painter on a fresh white image for each page and keeps the finished pages in order.
 * Its counters let a test make a chosen page fail to start or to end.
 */
#include "platform/gdi/printtarget.h"

#include <QPagedPaintDevice>
#include <QPdfWriter>

namespace ql::gdi {

PagedDeviceTarget::PagedDeviceTarget(QPagedPaintDevice& device, Hooks hooks)
    : m_device(device), m_hooks(std::move(hooks))
{
}

PagedDeviceTarget::~PagedDeviceTarget()
{
    // A job that was neither ended nor aborted still has an active painter, which is ended here.
    if (m_painter.isActive())
        m_painter.end();
}

QSize PagedDeviceTarget::pageSize() const
{
    return QSize(m_device.width(), m_device.height());
}

bool PagedDeviceTarget::startDocument(const QString& name)
{
    if (m_hooks.nameDocument)
        m_hooks.nameDocument(name);
    else if (auto* pdf = dynamic_cast<QPdfWriter*>(&m_device))
        pdf->setTitle(name);
    // Clearing m_begun makes the next startPage begin the painter instead of asking for a new
    // page.
    m_begun = false;
    return true;
}

QPainter* PagedDeviceTarget::startPage()
{
    if (!m_begun) {
        // The device opens its output here: a PDF file that cannot be made fails the first page.
        if (!m_painter.begin(&m_device))
            return nullptr;
        m_begun = true;
        return &m_painter;
    }
    // Later pages reuse the open painter. A refused newPage, or a painter already ended by an
    // abort, fails the page.
    return m_painter.isActive() && m_device.newPage() ? &m_painter : nullptr;
}

bool PagedDeviceTarget::endPage()
{
    // The painter stays open across pages, so ending a page only reports whether it is still live.
    return m_painter.isActive();
}

bool PagedDeviceTarget::endDocument()
{
    m_begun = false;
    return !m_painter.isActive() || m_painter.end();
}

void PagedDeviceTarget::abortDocument()
{
    if (m_hooks.abort)
        m_hooks.abort();
    if (m_painter.isActive())
        m_painter.end();
    m_begun = false;
}

bool ImagePageTarget::startDocument(const QString& name)
{
    m_name = name;
    m_pages.clear();
    m_started = 0;
    m_ended = false;
    m_aborted = false;
    return true;
}

QPainter* ImagePageTarget::startPage()
{
    // Example: with failStartPageAt 2, pages 0 and 1 start and every later start answers null.
    // m_started counts only successful starts.
    if (failStartPageAt >= 0 && m_started >= failStartPageAt)
        return nullptr;
    m_page = QImage(m_size, QImage::Format_RGB32);
    if (m_page.isNull())
        return nullptr;
    m_page.fill(Qt::white);
    if (!m_painter.begin(&m_page))
        return nullptr;
    ++m_started;
    return &m_painter;
}

bool ImagePageTarget::endPage()
{
    if (!m_painter.isActive())
        return false;
    m_painter.end();
    // On failure the painted page is not kept. With failEndPageAt 1, the first page is stored, and
    // from then on every endPage fails because m_pages no longer grows.
    if (failEndPageAt >= 0 && int(m_pages.size()) >= failEndPageAt)
        return false;
    m_pages.push_back(std::move(m_page));
    m_page = QImage();
    return true;
}

bool ImagePageTarget::endDocument()
{
    m_ended = true;
    return true;
}

void ImagePageTarget::abortDocument()
{
    if (m_painter.isActive())
        m_painter.end();
    m_aborted = true;
}

} // namespace ql::gdi
