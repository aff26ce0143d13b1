#pragma once
// Internal: the state and drawing engine of a device context. Coordinates handed in are logical;
// everything is mapped to device pixels here and drawn with an identity painter transform, so
// that the GDI pixel rules hold exactly whatever the mapping.
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/gdi/gdiobjects.h"
#include "platform/gdi/printtarget.h"

namespace ql::gdi {

class DcImpl {
public:
    explicit DcImpl(QImage& image);
    explicit DcImpl(QPainter& painter);
    DcImpl(); // memory DC without a bitmap
    explicit DcImpl(PrintTarget& target); // printer DC
    ~DcImpl();
    DcImpl(const DcImpl&) = delete;
    DcImpl& operator=(const DcImpl&) = delete;

    bool isMemory() const { return m_memory; }
    QSize size() const;

    // Objects and saved states.
    HGDIOBJ select(HGDIOBJ handle);
    int save();
    bool restore(int level);
    void releaseBitmap(); // memory DCs, before they go

    // Attributes.
    int setRop2(int mode);
    int rop2() const { return m_state.rop2; }
    int setStretchMode(int mode);
    COLORREF setTextColor(COLORREF colour);
    COLORREF setBkColor(COLORREF colour);
    int setBkMode(int mode);
    int setMapMode(int mode);
    bool setWindowOrg(POINT p, POINT* previous);
    bool setWindowExt(SIZE s, SIZE* previous);
    bool setViewportOrg(POINT p, POINT* previous);
    bool setViewportExt(SIZE s, SIZE* previous);

    // Clipping in device pixels.
    int selectClip(const QRegion* region);
    int intersectClip(const RECT& logical);

    // Drawing.
    bool moveTo(POINT p, POINT* previous);
    bool lineTo(POINT p);
    bool polyline(std::span<const POINT> points);
    bool polylineTo(std::span<const POINT> points);
    bool rectangle(const RECT& r);
    bool roundRect(const RECT& r, int cornerWidth, int cornerHeight);
    bool ellipse(const RECT& r);
    bool fillRect(const RECT& r, const Brush& brush);
    bool setPixel(POINT p, COLORREF colour);
    int stretchDIBits(const RECT& dest, const RECT& src, const void* bits, const BITMAPINFO* info);
    bool stretchBlt(const RECT& dest, DcImpl& source, const RECT& src);
    int drawText(QString text, RECT* rect, UINT format); // dctext.cpp

    // Print jobs (printer DCs only): each answers > 0 on success, SP_ERROR otherwise.
    int startDoc(const QString& name);
    int startPage();
    int endPage();
    int endDoc();
    int abortDoc();

private:
    struct State {
        std::shared_ptr<Pen> pen;
        HGDIOBJ penHandle = 0;
        std::shared_ptr<Brush> brush;
        HGDIOBJ brushHandle = 0;
        std::shared_ptr<Font> font;
        HGDIOBJ fontHandle = 0;
        std::shared_ptr<DibSection> bitmap;
        HGDIOBJ bitmapHandle = 0;
        POINT position{};
        int rop2 = R2_COPYPEN;
        int stretchMode = BLACKONWHITE;
        COLORREF textColour = RGB(0, 0, 0);
        COLORREF bkColour = RGB(255, 255, 255);
        int bkMode = OPAQUE;
        int mapMode = MM_TEXT;
        POINT windowOrg{};
        SIZE windowExt{1, 1};
        POINT viewportOrg{};
        SIZE viewportExt{1, 1};
        std::optional<QRegion> clip;
    };
    class Paint;

    void initDefaults();
    bool attachBitmap(std::shared_ptr<DibSection> bitmap, HGDIOBJ handle);
    QPoint toDevice(POINT p) const;
    QRect toDeviceRect(const RECT& r) const; // normalised, right/bottom exclusive
    QSize toLogicalSize(QSize device) const;
    int devicePenWidth() const;
    QPainter::CompositionMode penComposition() const;
    QBrush qbrush(const Brush& brush) const;
    // Draws the pen along device points; a closed path returns to its first point.
    void stroke(Paint& paint, const QVector<QPoint>& points);
    // An ellipse, or a rectangle with corners rounded by corner-sized ellipses, in the current
    // pen and brush.
    void drawRounded(Paint& paint, const QRect& box, QSize corner, bool isEllipse);
    // Copies the source rectangle (top-down pixel coordinates of an image of size sourceSize)
    // to the device rectangle; extract gives the RGB32 pixels of a part of the source.
    int blit(QRect source, bool flipX, bool flipY, QRect dest, QSize sourceSize,
             const std::function<QImage(const QRect&)>& extract);
    const QImage* sourceImage(); // pixels of the target, for blits from this DC; null if none

    State m_state;
    std::vector<State> m_saved;
    bool m_memory = false;
    QImage* m_image = nullptr;
    std::unique_ptr<QPainter> m_ownPainter;
    QPainter* m_painter = nullptr;
    bool m_rasterOps = false;
    PrintTarget* m_print = nullptr;
    bool m_docOpen = false;
    bool m_pageOpen = false;
};

QColor toQColor(COLORREF colour);

// One drawing call: prepares the painter and syncs a shadowed DIB section around it.

class DcImpl::Paint {
public:
    explicit Paint(DcImpl& dc) : m_dc(dc)
    {
        if (!dc.m_painter)
            return;
        if (dc.m_state.bitmap)
            dc.m_state.bitmap->pull();
        QPainter& p = *dc.m_painter;
        p.resetTransform();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setBrushOrigin(0, 0);
        p.setBackground(QBrush(toQColor(dc.m_state.bkColour)));
        p.setBackgroundMode(dc.m_state.bkMode == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
        if (dc.m_state.clip)
            p.setClipRegion(*dc.m_state.clip);
        else
            p.setClipping(false);
    }
    ~Paint()
    {
        if (m_dc.m_painter && m_dc.m_state.bitmap)
            m_dc.m_state.bitmap->push();
    }
    Paint(const Paint&) = delete;
    Paint& operator=(const Paint&) = delete;

    explicit operator bool() const { return m_dc.m_painter != nullptr; }
    QPainter& painter() { return *m_dc.m_painter; }
    QRect bounds() const { return QRect(QPoint(0, 0), m_dc.size()); }

private:
    DcImpl& m_dc;
};

} // namespace ql::gdi
