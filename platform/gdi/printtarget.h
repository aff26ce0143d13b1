#pragma once
// What a printer device context prints on. A DeviceContext made over a PrintTarget is a printer
// DC: StartDocA / StartPage / EndPage / EndDoc / AbortDoc (gdi.h) drive the target, drawing between
// StartPage and EndPage lands on the page, and GetDeviceCaps HORZRES / VERTRES answer the page's
// paint rectangle in device pixels at any time. The caller owns the target and keeps it alive
// while the DC lives.
//
// Two targets come with the library: a QPagedPaintDevice (QPrinter, QPdfWriter) and pages kept as
// images of a fixed pixel size, for tests and previews.
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

#include "platform/base/export.h"

class QPagedPaintDevice;

namespace ql::gdi {

class QLP_API PrintTarget {
public:
    virtual ~PrintTarget() = default;
    // The paint rectangle of a page in device pixels.
    virtual QSize pageSize() const = 0;
    virtual bool startDocument(const QString& name) = 0;
    // An active painter for the new page, or null when the page cannot be started.
    virtual QPainter* startPage() = 0;
    virtual bool endPage() = 0;
    virtual bool endDocument() = 0;
    // Drops the job; nothing more is printed.
    virtual void abortDocument() = 0;
};

// A QPagedPaintDevice the caller owns. The painter begins at the first page (so the document name
// can still be set) and later pages come from newPage(). The document name becomes a QPdfWriter's
// title; for other devices (a QPrinter) the caller passes how to name the document and how to
// abort a job, since this library does not link Qt's print support.
class QLP_API PagedDeviceTarget : public PrintTarget {
public:
    struct Hooks {
        std::function<void(const QString&)> nameDocument;
        std::function<void()> abort;
    };
    explicit PagedDeviceTarget(QPagedPaintDevice& device, Hooks hooks = {});
    ~PagedDeviceTarget() override;

    QSize pageSize() const override;
    bool startDocument(const QString& name) override;
    QPainter* startPage() override;
    bool endPage() override;
    bool endDocument() override;
    void abortDocument() override;

private:
    QPagedPaintDevice& m_device;
    Hooks m_hooks;
    QPainter m_painter;
    bool m_begun = false;
};

// Pages as white RGB32 images of one size. startPage fails from page failStartPageAt (0-based) on
// when that is set, endPage likewise, to show how callers handle a printer that refuses.
class QLP_API ImagePageTarget : public PrintTarget {
public:
    explicit ImagePageTarget(QSize pageSize) : m_size(pageSize) {}

    QSize pageSize() const override { return m_size; }
    bool startDocument(const QString& name) override;
    QPainter* startPage() override;
    bool endPage() override;
    bool endDocument() override;
    void abortDocument() override;

    int failStartPageAt = -1;
    int failEndPageAt = -1;

    const std::vector<QImage>& pages() const { return m_pages; } // finished pages
    const QString& documentName() const { return m_name; }
    bool documentEnded() const { return m_ended; }
    bool aborted() const { return m_aborted; }

private:
    QSize m_size;
    QString m_name;
    std::vector<QImage> m_pages;
    QImage m_page;
    QPainter m_painter;
    int m_started = 0;
    bool m_ended = false;
    bool m_aborted = false;
};

} // namespace ql::gdi
