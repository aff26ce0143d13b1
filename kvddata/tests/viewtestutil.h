#pragma once
// Helpers of the view-layer tests: an RGB32 canvas with a device context on it, and colour
// conversion between COLORREF and the canvas's pixels.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>

#include <climits>
#include <memory>

#include "platform/gdi/devicecontext.h"
#include "platform/gdi/gdi.h"

namespace kvdtest {

// Fonts need a QGuiApplication (tests run with QT_QPA_PLATFORM=offscreen); it lives until the
// process ends.
inline void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "kvddata_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
}

inline QRgb toRgb(COLORREF c)
{
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

class Canvas {
public:
    Canvas(int width, int height, QRgb background) : m_image(width, height, QImage::Format_RGB32)
    {
        ensureGuiApplication();
        m_image.fill(background);
        m_dc = std::make_unique<ql::gdi::DeviceContext>(m_image);
    }

    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() { return m_dc->handle(); }
    const QImage& image() const { return m_image; }
    // The pixel, or 0 (no colour the tests use) outside the image.
    QRgb at(int x, int y) const { return m_image.rect().contains(x, y) ? m_image.pixel(x, y) | 0xFF000000 : 0; }
    void fill(QRgb colour) { m_image.fill(colour); }
    int count(QRgb colour, QRect area) const
    {
        int n = 0;
        area &= m_image.rect();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += at(x, y) == (colour | 0xFF000000);
        return n;
    }
    int count(QRgb colour) const { return count(colour, m_image.rect()); }
    // Bounding box of the pixels that differ from `background` within area (empty when none).
    QRect inkBox(QRgb background, QRect area) const
    {
        area &= m_image.rect();
        int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (at(x, y) != (background | 0xFF000000)) {
                    l = std::min(l, x);
                    t = std::min(t, y);
                    r = std::max(r, x);
                    b = std::max(b, y);
                }
        return l == INT_MAX ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
    }

private:
    QImage m_image;
    std::unique_ptr<ql::gdi::DeviceContext> m_dc;
};

} // namespace kvdtest
