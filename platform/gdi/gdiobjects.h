#pragma once
// Internal: the GDI objects behind pen, brush, font, region and bitmap handles, and their table.
#include <QImage>
#include <QRegion>

#include <atomic>
#include <memory>

#include "platform/gdi/gdi.h"

class QFont;

namespace ql::gdi {

class DcImpl;

enum class ObjectKind { Pen, Brush, Font, Region, Bitmap };

struct GdiObject {
    explicit GdiObject(ObjectKind k) : kind(k) {}
    virtual ~GdiObject() = default;
    const ObjectKind kind;
};

struct Pen : GdiObject {
    Pen(int s, int w, COLORREF c) : GdiObject(ObjectKind::Pen), style(s), width(w), colour(c) {}
    int style;
    int width; // logical units; 0 = one device pixel whatever the mapping
    COLORREF colour;
};

struct Brush : GdiObject {
    Brush(int s, int h, COLORREF c) : GdiObject(ObjectKind::Brush), style(s), hatch(h), colour(c) {}
    int style;
    int hatch;
    COLORREF colour;
};

struct Font : GdiObject {
    explicit Font(const LOGFONTA& lf) : GdiObject(ObjectKind::Font), logfont(lf) {}
    LOGFONTA logfont;
    // Needs a QGuiApplication (font database).
    QFont toQFont() const;
};

struct Region : GdiObject {
    explicit Region(QRegion r = {}) : GdiObject(ObjectKind::Region), region(std::move(r)) {}
    QRegion region;
};

// A DIB section: pixel memory in DIB layout that callers read and write directly. Drawing goes
// to surface(): the memory itself for top-down 32-bit sections, otherwise a 32-bit shadow image
// that pull() refreshes from the memory and push() writes back, around every drawing call.
class DibSection : public GdiObject {
public:
    // nullptr for headers we do not support (see CreateDIBSection).
    static std::unique_ptr<DibSection> create(const BITMAPINFOHEADER& header);
    ~DibSection() override;

    void* bits() { return m_bits; }
    QImage& surface() { return m_surface; }
    void pull();
    void push();

    // The memory DC that holds the bitmap, so that it is selected into one DC at a time.
    std::atomic<DcImpl*> selectedIn{nullptr};

private:
    DibSection() : GdiObject(ObjectKind::Bitmap) {}
    uint8_t* m_bits = nullptr;
    int m_width = 0;
    int m_height = 0;
    bool m_bottomUp = false;
    int m_bitCount = 0;
    qsizetype m_stride = 0;
    bool m_shadow = false;
    QImage m_surface;
};

// The handle table shared by every object kind. Stock objects have fixed negative ids.
HGDIOBJ addObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> findObject(HGDIOBJ handle);
bool isStockHandle(HGDIOBJ handle);
// Removes a non-stock object; false for unknown ids.
bool removeObject(HGDIOBJ handle);

template <class T>
std::shared_ptr<T> findAs(HGDIOBJ handle, ObjectKind kind)
{
    auto object = findObject(handle);
    if (!object || object->kind != kind)
        return nullptr;
    return std::static_pointer_cast<T>(object);
}

// Stock handle of a memory DC's place-holder bitmap (selected when the DC has none).
HBITMAP defaultBitmapHandle();
LOGFONTA defaultGuiLogFont();

// Region kind by GDI's naming: NULLREGION, SIMPLEREGION or COMPLEXREGION.
int regionKind(const QRegion& region);
QRect toQRect(const RECT& r); // normalised; right and bottom exclusive in r

} // namespace ql::gdi
