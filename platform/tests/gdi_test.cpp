/*
 * Checks the Qt-backed GDI layer pixel by pixel. A DeviceContext is wrapped around a QImage, a
 * QPainter or a memory DC, the Win32 drawing calls are made through its HDC, and the image is read
 * back. The Canvas fixture owns a white 64 x 64 RGB32 image with a DC on it, and deletes every
 * object passed to keep() when a test ends. The tests cover line rasterisation, shapes and fills,
 * raster operations, mapping modes, clipping, region arithmetic, DIB decoding and stretching,
 * text, handle checks and DC ids. Many tests use XOR drawing, because a pixel touched twice in XOR
 * returns to its first colour.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/gdi/devicecontext.h"
#include "platform/gdi/gdi.h"

namespace {

// Fonts need a QGuiApplication (tests run with QT_QPA_PLATFORM=offscreen). Made only by the
// tests that draw, and only when no application exists yet, so that other tests of this program
// may bring their own; it lives until the process ends.
void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    // argc and argv are static because the application keeps referring to them for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
}

// QImage::pixel on an RGB32 image always reports alpha 0xFF, so opaque white compares equal to
// what the image returns, just as qRgb values do.
constexpr QRgb kWhite = 0xFFFFFFFF;

// A white RGB32 image with a DC on it.
class Canvas : public ::testing::Test {
protected:
    // The application must exist before the DC is made, and the image is filled white before
    // anything draws on it.
    Canvas() : m_image(64, 64, QImage::Format_RGB32)
    {
        ensureGuiApplication();
        m_image.fill(kWhite);
        m_dc = std::make_unique<ql::gdi::DeviceContext>(m_image);
    }
    ~Canvas() override
    {
        // This destructor body runs before m_dc is destroyed, so kept objects may still be
        // selected into the DC when they are deleted. SetPixelAndSavedStates shows that a pen
        // deleted while selected stays usable.
        for (HGDIOBJ object : m_objects)
            DeleteObject(object);
    }

    HDC dc() { return m_dc->handle(); }
    QRgb at(int x, int y) const { return m_image.pixel(x, y); }
    // Records the handle for deletion at teardown and returns it, so that creating an object and
    // selecting it fit in one expression.
    HGDIOBJ keep(HGDIOBJ object)
    {
        m_objects.push_back(object);
        return object;
    }
    // The previously selected pen is neither restored nor deleted here; every pen made this way is
    // deleted at teardown.
    void usePen(int style, int width, COLORREF colour) { SelectObject(dc(), keep(CreatePen(style, width, colour))); }

    // Pixels in rect that are not white.
    std::vector<QPoint> inked(QRect rect = QRect(0, 0, 64, 64)) const
    {
        std::vector<QPoint> out;
        // QRect::bottom() and right() are inclusive (left + width - 1), so the loops use <= and
        // still stay inside rect.
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (at(x, y) != kWhite)
                    out.emplace_back(x, y);
        return out;
    }
    QRect inkBox() const
    {
        // Starts as an empty QRect and unites a 1 x 1 rectangle for each inked pixel. When nothing
        // is inked it stays empty and equals no real box.
        QRect box;
        for (const QPoint& p : inked())
            box |= QRect(p, QSize(1, 1));
        return box;
    }

    QImage m_image;
    std::unique_ptr<ql::gdi::DeviceContext> m_dc;
    std::vector<HGDIOBJ> m_objects;
};

// ---- lines

TEST_F(Canvas, LinesLeaveOutTheirLastPixel)
{
    struct Case {
        QPoint from, to;
    } cases[] = {
        {{2, 10}, {30, 10}}, {{30, 12}, {2, 12}}, {{5, 2}, {5, 40}}, {{8, 40}, {8, 2}},
        {{10, 10}, {40, 40}}, {{40, 10}, {10, 40}}, {{3, 50}, {60, 57}}, {{20, 3}, {23, 60}},
    };
    // Width 0 is the one-pixel pen, so the pixel count equals the number of steps along the major
    // axis.
    usePen(PS_SOLID, 0, RGB(0, 0, 255));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from.x() << "," << c.from.y() << " -> " << c.to.x() << "," << c.to.y());
        m_image.fill(kWhite);
        MoveToEx(dc(), c.from.x(), c.from.y(), nullptr);
        ASSERT_TRUE(LineTo(dc(), c.to.x(), c.to.y()));
        const auto pixels = inked();
        // The cases cover both directions of horizontal, vertical and diagonal lines, plus one
        // shallow and one steep slope. For (3, 50) -> (60, 57) there are 57 steps, so 57 pixels.
        const int steps = std::max(std::abs(c.to.x() - c.from.x()), std::abs(c.to.y() - c.from.y()));
        EXPECT_EQ(int(pixels.size()), steps) << "one pixel per step along the major axis";
        EXPECT_EQ(at(c.from.x(), c.from.y()), qRgb(0, 0, 255));
        EXPECT_EQ(at(c.to.x(), c.to.y()), kWhite);
        for (const QPoint& p : pixels) {
            EXPECT_EQ(at(p.x(), p.y()), qRgb(0, 0, 255));
            // Within half a pixel of the ideal line, measured across the minor axis.
            const double t = steps ? double(std::max(std::abs(p.x() - c.from.x()), std::abs(p.y() - c.from.y()))) / steps : 0;
            const QPointF ideal = QPointF(c.from) + t * QPointF(c.to - c.from);
            EXPECT_LE(std::abs(ideal.x() - p.x()) + std::abs(ideal.y() - p.y()), 0.5 + 1e-9) << p.x() << "," << p.y();
        }
    }
    // The last case ended at (23, 60). MoveToEx reports the previous position through where, which
    // shows that LineTo left the current position at its end point.
    POINT where{};
    MoveToEx(dc(), 0, 0, &where);
    EXPECT_EQ(where.x, 23);
    EXPECT_EQ(where.y, 60) << "LineTo moves the current position";
}

TEST_F(Canvas, PolylineJointsAreDrawnOnceEvenInXor)
{
    // A closed square drawn in XOR: a doubled joint would cancel itself back to white.
    usePen(PS_SOLID, 1, RGB(255, 255, 255));
    SetROP2(dc(), R2_XORPEN);
    const POINT square[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}, {10, 10}};
    ASSERT_TRUE(Polyline(dc(), square, 5));
    // Four sides of 20 steps give 80 pixels. Each side leaves out its last pixel, and the next
    // side starts there, so every corner is drawn exactly once. White XOR white gives black.
    EXPECT_EQ(int(inked().size()), 80);
    for (const QPoint& p : inked())
        EXPECT_EQ(at(p.x(), p.y()), qRgb(0, 0, 0));
    for (QPoint corner : {QPoint(10, 10), QPoint(30, 10), QPoint(30, 30), QPoint(10, 30)})
        EXPECT_EQ(at(corner.x(), corner.y()), qRgb(0, 0, 0));

    // PolylineTo starts at the current position and ends there.
    m_image.fill(kWhite);
    SetROP2(dc(), R2_COPYPEN);
    usePen(PS_SOLID, 0, RGB(255, 0, 0));
    // The path goes from (5, 5) to (5, 15) in 10 pixels, then to (15, 15) in 10 more, which makes
    // 20. The final point (15, 15) is left out and becomes the current position, so the LineTo
    // that follows draws it.
    MoveToEx(dc(), 5, 5, nullptr);
    const POINT path[] = {{5, 15}, {15, 15}};
    ASSERT_TRUE(PolylineTo(dc(), path, 2));
    EXPECT_EQ(int(inked().size()), 20);
    EXPECT_EQ(at(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(at(15, 15), kWhite);
    LineTo(dc(), 15, 20);
    EXPECT_EQ(at(15, 15), qRgb(255, 0, 0));
    // A single point is not a line, so Polyline fails with a count of 1.
    EXPECT_FALSE(Polyline(dc(), path, 1));
}

TEST_F(Canvas, PenWidthsAndStyles)
{
    // Width 0 and 1 are one pixel thick; width 3 is three thick with round caps past the ends.
    for (int width : {0, 1}) {
        m_image.fill(kWhite);
        usePen(PS_SOLID, width, RGB(0, 0, 0));
        MoveToEx(dc(), 10, 20, nullptr);
        LineTo(dc(), 50, 20);
        EXPECT_EQ(inkBox(), QRect(10, 20, 40, 1)) << width;
    }
    m_image.fill(kWhite);
    usePen(PS_SOLID, 3, RGB(0, 0, 0));
    MoveToEx(dc(), 10, 20, nullptr);
    LineTo(dc(), 50, 20);
    for (int y : {19, 20, 21})
        EXPECT_EQ(at(30, y), qRgb(0, 0, 0)) << y;
    // A width-3 line centred on y 20 covers only y 19..21.
    EXPECT_EQ(at(30, 17), kWhite);
    EXPECT_EQ(at(30, 23), kWhite);
    EXPECT_EQ(at(50, 20), qRgb(0, 0, 0)) << "round cap covers the end point";
    EXPECT_EQ(at(9, 20), qRgb(0, 0, 0)) << "and reaches before the start";

    // Dots: three on, three off; gaps take the background colour when opaque.
    m_image.fill(kWhite);
    usePen(PS_DOT, 0, RGB(0, 0, 255));
    SetBkColor(dc(), RGB(255, 255, 0));
    MoveToEx(dc(), 4, 30, nullptr);
    LineTo(dc(), 40, 30);
    // The dot pattern restarts at the line's start, so x 4..6 are pen blue, x 7..9 are background
    // yellow, and the pattern repeats every 6.
    for (int x = 4; x < 40; ++x)
        EXPECT_EQ(at(x, 30), (x - 4) % 6 < 3 ? qRgb(0, 0, 255) : qRgb(255, 255, 0)) << x;
    // In transparent mode the gaps keep the white that was already there.
    SetBkMode(dc(), TRANSPARENT);
    MoveToEx(dc(), 4, 32, nullptr);
    LineTo(dc(), 40, 32);
    for (int x = 4; x < 40; ++x)
        EXPECT_EQ(at(x, 32), (x - 4) % 6 < 3 ? qRgb(0, 0, 255) : kWhite) << x;

    // A null pen draws nothing.
    m_image.fill(kWhite);
    SelectObject(dc(), GetStockObject(NULL_PEN));
    MoveToEx(dc(), 0, 0, nullptr);
    // LineTo still reports success with a null pen even though nothing is drawn.
    EXPECT_TRUE(LineTo(dc(), 60, 60));
    EXPECT_TRUE(inked().empty());
}

TEST_F(Canvas, FarAwayLinesAreClippedCheaply)
{
    usePen(PS_DOT, 0, RGB(0, 0, 0));
    SetBkColor(dc(), RGB(0, 255, 0)); // gaps show too
    // The span from -2e9 to 2e9 does not fit in an int, and walking it pixel by pixel would take
    // billions of steps. Only the 64 visible pixels may change, and because the gaps are painted
    // opaque green, every one of them is inked.
    MoveToEx(dc(), -2000000000, 20, nullptr);
    ASSERT_TRUE(LineTo(dc(), 2000000000, 20));
    EXPECT_EQ(inkBox(), QRect(0, 20, 64, 1));
}

// ---- shapes

TEST_F(Canvas, RectangleCoversLeftTopButNotRightBottom)
{
    usePen(PS_SOLID, 0, RGB(255, 0, 0));
    SelectObject(dc(), keep(CreateSolidBrush(RGB(0, 255, 0))));
    ASSERT_TRUE(Rectangle(dc(), 10, 12, 20, 30));
    // The outline covers x 10..19 and y 12..29; the right and bottom coordinates stay outside.
    EXPECT_EQ(inkBox(), QRect(10, 12, 10, 18));
    for (int x = 10; x < 20; ++x) {
        EXPECT_EQ(at(x, 12), qRgb(255, 0, 0));
        EXPECT_EQ(at(x, 29), qRgb(255, 0, 0));
    }
    for (int y = 12; y < 30; ++y) {
        EXPECT_EQ(at(10, y), qRgb(255, 0, 0));
        EXPECT_EQ(at(19, y), qRgb(255, 0, 0));
    }
    // The interior x 11..18 by y 13..28 holds 8 x 16 = 128 brush pixels.
    EXPECT_EQ(inked(QRect(11, 13, 8, 16)).size(), 8u * 16u);
    EXPECT_EQ(at(15, 20), qRgb(0, 255, 0));

    // With a null pen the fill is one pixel smaller each way; a null brush leaves the inside.
    m_image.fill(kWhite);
    SelectObject(dc(), GetStockObject(NULL_PEN));
    Rectangle(dc(), 10, 12, 20, 30);
    // With a null pen the brush covers x 10..18 by y 12..28.
    EXPECT_EQ(inkBox(), QRect(10, 12, 9, 17));
    m_image.fill(kWhite);
    usePen(PS_SOLID, 0, RGB(0, 0, 0));
    SelectObject(dc(), GetStockObject(NULL_BRUSH));
    Rectangle(dc(), 30, 30, 40, 40);
    // The outline of a 10 x 10 box is 4 * 10 - 4 = 36 pixels.
    EXPECT_EQ(inked().size(), 36u);
    EXPECT_EQ(at(35, 35), kWhite);

    // FillRect: [left, right) x [top, bottom), whatever pen.
    m_image.fill(kWhite);
    const RECT r{5, 6, 9, 11};
    EXPECT_EQ(FillRect(dc(), &r, GetStockObject(BLACK_BRUSH)), 1);
    // Four columns by five rows give 20 pixels.
    EXPECT_EQ(inkBox(), QRect(5, 6, 4, 5));
    EXPECT_EQ(inked().size(), 20u);
}

TEST_F(Canvas, XorRectangleUndoesItself)
{
    // Two-coloured background so that XOR shows against both.
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x)
            m_image.setPixel(x, y, qRgb(0x12, 0x34, 0x56));
    const QImage original = m_image.copy();
    usePen(PS_SOLID, 0, RGB(0xFF, 0x00, 0xFF));
    SelectObject(dc(), GetStockObject(NULL_BRUSH));
    SetROP2(dc(), R2_XORPEN);
    ASSERT_TRUE(Rectangle(dc(), 20, 20, 50, 40));
    EXPECT_EQ(at(20, 20), qRgb(0x00, 0xFF, 0x00));
    // (49, 39) lies in the right half, so 0x123456 XOR 0xFF00FF gives ED 34 A9.
    EXPECT_EQ(at(49, 39), qRgb(0x12 ^ 0xFF, 0x34, 0x56 ^ 0xFF));
    EXPECT_EQ(at(25, 30), kWhite) << "inside untouched";
    QImage diff = m_image.copy();
    int changed = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            changed += diff.pixel(x, y) != original.pixel(x, y);
    // A 30 x 20 box has 2 * 30 + 2 * 18 = 96 outline pixels; a corner drawn twice would cancel and
    // drop out of this count.
    EXPECT_EQ(changed, 2 * 30 + 2 * 18) << "every outline pixel once, corners included";
    ASSERT_TRUE(Rectangle(dc(), 20, 20, 50, 40));
    EXPECT_EQ(m_image, original);

    // A dotted XOR pen, the usual rubber band, also undoes itself.
    usePen(PS_DOT, 0, RGB(0xFF, 0xFF, 0xFF));
    // Transparent mode leaves the gaps alone, so both passes touch exactly the same pixels.
    SetBkMode(dc(), TRANSPARENT);
    Rectangle(dc(), 5, 5, 60, 60);
    EXPECT_NE(m_image, original);
    Rectangle(dc(), 5, 5, 60, 60);
    EXPECT_EQ(m_image, original);
}

TEST_F(Canvas, RoundRectAndEllipseStayInsideTheirBox)
{
    usePen(PS_SOLID, 0, RGB(0, 0, 0));
    SelectObject(dc(), keep(CreateSolidBrush(RGB(0, 0, 255))));
    ASSERT_TRUE(RoundRect(dc(), 10, 10, 30, 24, 4, 4));
    EXPECT_EQ(inkBox(), QRect(10, 10, 20, 14));
    EXPECT_EQ(at(20, 17), qRgb(0, 0, 255));
    // The rounded corner leaves (10, 10) empty, while (11, 10) on the top edge is outlined.
    EXPECT_EQ(at(10, 10), kWhite) << "rounded corner";
    EXPECT_EQ(at(11, 10), qRgb(0, 0, 0));

    // Every size touches all four sides of its box and no more; with a null pen the shape is
    // one pixel smaller each way.
    for (int w = 2; w <= 40; w += 3)
        for (int h = 2; h <= 40; h += 5) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h);
            m_image.fill(kWhite);
            usePen(PS_SOLID, 0, RGB(0, 0, 0));
            ASSERT_TRUE(Ellipse(dc(), 5, 7, 5 + w, 7 + h));
            ASSERT_EQ(inkBox(), QRect(5, 7, w, h));
            m_image.fill(kWhite);
            SelectObject(dc(), GetStockObject(NULL_PEN));
            Ellipse(dc(), 5, 7, 5 + w, 7 + h);
            // w runs 2, 5, ..., 38 and h runs 2, 7, ..., 37, so only sizes with a side of 2 skip
            // the null-pen check.
            if (w > 2 && h > 2) {
                ASSERT_EQ(inkBox(), QRect(5, 7, w - 1, h - 1));
            }
        }

    // The outline and the inside never share a pixel: drawn twice in XOR, nothing is left.
    m_image.fill(kWhite);
    // The blue brush selected at the start of this test is still in use, so this pass draws both
    // the outline and the fill in XOR.
    usePen(PS_SOLID, 0, RGB(255, 255, 255));
    SetROP2(dc(), R2_XORPEN);
    Ellipse(dc(), 3, 3, 60, 41);
    Ellipse(dc(), 3, 3, 60, 41);
    EXPECT_TRUE(inked().empty());
    SelectObject(dc(), GetStockObject(NULL_BRUSH));
    RoundRect(dc(), 3, 3, 60, 41, 9, 7);
    // With a null brush only the outline changes. White XOR white turns (3, 20) on the left edge
    // black and leaves the inside white.
    EXPECT_EQ(at(3, 20), qRgb(0, 0, 0));
    EXPECT_EQ(at(30, 20), kWhite);
    RoundRect(dc(), 3, 3, 60, 41, 9, 7);
    EXPECT_TRUE(inked().empty());
}

TEST_F(Canvas, HatchBrushRepeatsEveryEightPixels)
{
    SelectObject(dc(), GetStockObject(NULL_PEN));
    SelectObject(dc(), keep(CreateHatchBrush(HS_DIAGCROSS, RGB(255, 0, 0))));
    SetBkColor(dc(), RGB(0, 0, 255));
    // With the null pen, the fill stops one pixel short of the right and bottom, at 39.
    ASSERT_TRUE(Rectangle(dc(), 8, 8, 41, 41)); // fills 8..39
    int red = 0, blue = 0;
    for (int y = 8; y < 40; ++y)
        for (int x = 8; x < 40; ++x) {
            const QRgb p = at(x, y);
            red += p == qRgb(255, 0, 0);
            blue += p == qRgb(0, 0, 255);
            ASSERT_TRUE(p == qRgb(255, 0, 0) || p == qRgb(0, 0, 255)) << x << "," << y;
            // Every pixel must match the pixel 8 to its right and 8 below, which makes the pattern
            // an 8 x 8 tile.
            if (x + 8 < 40) {
                ASSERT_EQ(p, at(x + 8, y)) << x << "," << y;
            }
            if (y + 8 < 40) {
                ASSERT_EQ(p, at(x, y + 8)) << x << "," << y;
            }
        }
    // Two diagonals per 8 x 8 cell: about a quarter is hatch.
    EXPECT_GE(red, 32 * 32 / 8);
    EXPECT_LE(red, 32 * 32 / 2);
    EXPECT_GT(blue, red);
    // Diagonal: a hatch pixel has a hatch neighbour diagonally.
    for (int y = 9; y < 38; ++y)
        for (int x = 9; x < 38; ++x)
            if (at(x, y) == qRgb(255, 0, 0)) {
                const bool diagonal = at(x - 1, y - 1) == at(x, y) || at(x + 1, y - 1) == at(x, y) ||
                                      at(x - 1, y + 1) == at(x, y) || at(x + 1, y + 1) == at(x, y);
                ASSERT_TRUE(diagonal) << x << "," << y;
            }

    // Transparent background keeps what was there between the hatch lines.
    m_image.fill(kWhite);
    SetBkMode(dc(), TRANSPARENT);
    Rectangle(dc(), 8, 8, 41, 41);
    for (const QPoint& p : inked())
        EXPECT_EQ(at(p.x(), p.y()), qRgb(255, 0, 0));
    // In transparent mode only the hatch pixels are written. The same count as in the opaque pass
    // shows that the hatch does not move with the background mode.
    EXPECT_EQ(int(inked().size()), red);
}

TEST_F(Canvas, SetPixelAndSavedStates)
{
    ASSERT_TRUE(SetPixelV(dc(), 3, 4, RGB(1, 2, 3)));
    EXPECT_EQ(at(3, 4), qRgb(1, 2, 3));
    // The image spans x 0..63, so x 64 is outside and the call fails.
    EXPECT_FALSE(SetPixelV(dc(), 64, 4, 0));

    const HPEN red = keep(CreatePen(PS_SOLID, 0, RGB(255, 0, 0)));
    const HPEN blue = keep(CreatePen(PS_SOLID, 0, RGB(0, 0, 255)));
    // A fresh DC starts with the stock black pen, and SelectObject returns the pen it replaces.
    EXPECT_EQ(SelectObject(dc(), red), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SaveDC(dc()), 1);
    SelectObject(dc(), blue);
    SetROP2(dc(), R2_XORPEN);
    EXPECT_EQ(SaveDC(dc()), 2);
    SetTextColor(dc(), RGB(9, 9, 9));
    // Restoring level 1 brings back the red pen and COPYPEN and discards level 2, which leaves the
    // stack empty. That is why the next SaveDC returns 1 again.
    EXPECT_TRUE(RestoreDC(dc(), 1));
    EXPECT_EQ(GetROP2(dc()), R2_COPYPEN);
    EXPECT_EQ(SelectObject(dc(), red), red) << "level 1 had red selected";
    EXPECT_FALSE(RestoreDC(dc(), 1)) << "level 2 went with level 1";
    EXPECT_EQ(SaveDC(dc()), 1);
    SelectObject(dc(), blue);
    // -1 restores the most recent save, which takes the pen from blue back to red.
    EXPECT_TRUE(RestoreDC(dc(), -1));
    MoveToEx(dc(), 10, 10, nullptr);
    LineTo(dc(), 20, 10);
    EXPECT_EQ(at(15, 10), qRgb(255, 0, 0));

    // A pen deleted while selected keeps drawing until it is replaced.
    const HPEN green = CreatePen(PS_SOLID, 0, RGB(0, 255, 0));
    SelectObject(dc(), green);
    EXPECT_TRUE(DeleteObject(green));
    MoveToEx(dc(), 10, 12, nullptr);
    LineTo(dc(), 20, 12);
    EXPECT_EQ(at(15, 12), qRgb(0, 255, 0));
    EXPECT_EQ(SelectObject(dc(), green), 0) << "the handle is gone";
}

TEST_F(Canvas, AnisotropicMapping)
{
    // The waveform grid: 100 columns over a 40-pixel-wide rectangle at (10, 5), values
    // -32768 .. 32768 over its 20-pixel height.
    usePen(PS_SOLID, 0, RGB(0, 0, 0));
    // The device position is (logical - window origin) * viewport extent / window extent +
    // viewport origin. For y 0 that gives (0 + 32768) * 20 / 65536 + 5 = 15; for x 100 it gives
    // 100 * 40 / 100 + 10 = 50.
    ASSERT_EQ(SetMapMode(dc(), MM_ANISOTROPIC), MM_TEXT);
    SetViewportOrgEx(dc(), 10, 5, nullptr);
    SetViewportExtEx(dc(), 40, 20, nullptr);
    SetWindowOrgEx(dc(), 0, -32768, nullptr);
    SetWindowExtEx(dc(), 100, 65536, nullptr);
    MoveToEx(dc(), 0, 0, nullptr);
    LineTo(dc(), 100, 0); // middle line, device (10, 15) .. (50, 15)
    EXPECT_EQ(inkBox(), QRect(10, 15, 40, 1));
    m_image.fill(kWhite);
    MoveToEx(dc(), 50, -32768, nullptr);
    LineTo(dc(), 50, 32768);
    // x 50 maps to 30. y runs from -32768 to 5 and from 32768 to 25, and the end point is left
    // out, so the line covers y 5..24.
    EXPECT_EQ(inkBox(), QRect(30, 5, 1, 20));
    m_image.fill(kWhite);
    const RECT box{0, -32768, 50, 0};
    FillRect(dc(), &box, GetStockObject(BLACK_BRUSH));
    // Columns 0..50 map to x 10..30, and values -32768..0 map to y 5..15.
    EXPECT_EQ(inkBox(), QRect(10, 5, 20, 10));
    // Rounding to the nearest pixel: 25 columns are 10 pixels, 26 columns 10.4.
    m_image.fill(kWhite);
    MoveToEx(dc(), 26, 0, nullptr);
    LineTo(dc(), 26, 32768);
    EXPECT_EQ(inkBox().left(), 20);

    // A pen of width 1 scales with the mapping; width 0 stays one pixel.
    m_image.fill(kWhite);
    // A window extent of 10 over a viewport of 40 makes one logical unit four pixels across, so a
    // width-1 pen grows to at least three pixels.
    SetWindowExtEx(dc(), 10, 65536, nullptr);
    usePen(PS_SOLID, 1, RGB(0, 0, 0));
    MoveToEx(dc(), 0, 0, nullptr);
    LineTo(dc(), 5, 0);
    EXPECT_GE(inkBox().height(), 3);

    // MM_TEXT ignores extents and goes back to one unit per pixel.
    m_image.fill(kWhite);
    // In MM_TEXT the extent of 7 is ignored. With both origins at zero, logical and device
    // coordinates are the same, so x runs 3..8.
    SetMapMode(dc(), MM_TEXT);
    SetViewportOrgEx(dc(), 0, 0, nullptr);
    SetWindowOrgEx(dc(), 0, 0, nullptr);
    SetWindowExtEx(dc(), 7, 7, nullptr);
    usePen(PS_SOLID, 0, RGB(0, 0, 0));
    MoveToEx(dc(), 3, 3, nullptr);
    LineTo(dc(), 9, 3);
    EXPECT_EQ(inkBox(), QRect(3, 3, 6, 1));
}

TEST_F(Canvas, ClipRectanglesAndRegions)
{
    const RECT all{0, 0, 64, 64};
    EXPECT_EQ(IntersectClipRect(dc(), 10, 10, 20, 20), SIMPLEREGION);
    FillRect(dc(), &all, GetStockObject(BLACK_BRUSH));
    // Only the 10 x 10 clip area, 100 pixels, receives the fill.
    EXPECT_EQ(inkBox(), QRect(10, 10, 10, 10));
    EXPECT_EQ(inked().size(), 100u);

    // An L-shaped region; the clip is a copy, so changing the region later changes nothing.
    m_image.fill(kWhite);
    const RECT parts[] = {{0, 0, 30, 10}, {0, 10, 10, 30}};
    const HRGN shape = keep(ql::gdi::createRegionFromRects(parts));
    // Selecting a region into the DC returns the region's kind, not a previous object.
    EXPECT_EQ(SelectObject(dc(), shape), COMPLEXREGION);
    OffsetRgn(shape, 20, 20);
    FillRect(dc(), &all, GetStockObject(BLACK_BRUSH));
    // The L shape covers 30 x 10 = 300 pixels plus 10 x 20 = 200 pixels.
    EXPECT_EQ(inked().size(), 300u + 200u);
    EXPECT_EQ(at(25, 5), qRgb(0, 0, 0));
    EXPECT_EQ(at(25, 15), kWhite);

    // SaveDC keeps the clip; a null region removes it.
    m_image.fill(kWhite);
    SaveDC(dc());
    // A null region removes the clip and leaves the whole 64 x 64 image drawable.
    EXPECT_EQ(SelectClipRgn(dc(), 0), SIMPLEREGION);
    FillRect(dc(), &all, GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(inked().size(), 64u * 64u);
    // Restoring the saved state brings back the L-shaped clip, which is why the fill is 500 pixels
    // again.
    RestoreDC(dc(), -1);
    m_image.fill(kWhite);
    FillRect(dc(), &all, GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(inked().size(), 500u);
}

// ---- regions

std::vector<QRect> rectsOf(HRGN region)
{
    // The RECTs use exclusive right and bottom edges, so the QRect corners are right - 1 and
    // bottom - 1.
    std::vector<QRect> out;
    const auto rects = ql::gdi::regionRects(region);
    for (const RECT& r : rects.value())
        out.emplace_back(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    return out;
}

TEST(Regions, CombineAndBandedRectangles)
{
    // a is x 0..20 by y 0..10 and b is x 10..30 by y 5..15, so together they form three bands: y
    // 0..5, 5..10 and 10..15.
    const HRGN a = CreateRectRgn(0, 0, 20, 10);
    const HRGN b = CreateRectRgn(10, 5, 30, 15);
    const HRGN out = CreateRectRgn(0, 0, 0, 0);
    struct Case {
        int mode;
        int kind;
        std::vector<QRect> rects; // bands from top to bottom, left to right
    } cases[] = {
        {RGN_OR, COMPLEXREGION, {QRect(0, 0, 20, 5), QRect(0, 5, 30, 5), QRect(10, 10, 20, 5)}},
        {RGN_AND, SIMPLEREGION, {QRect(10, 5, 10, 5)}},
        {RGN_DIFF, COMPLEXREGION, {QRect(0, 0, 20, 5), QRect(0, 5, 10, 5)}},
        {RGN_XOR, COMPLEXREGION, {QRect(0, 0, 20, 5), QRect(0, 5, 10, 5), QRect(20, 5, 10, 5), QRect(10, 10, 20, 5)}},
        {RGN_COPY, SIMPLEREGION, {QRect(0, 0, 20, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.kind);
        EXPECT_EQ(rectsOf(out), c.rects);
    }
    RECT box{};
    EXPECT_EQ(CombineRgn(out, a, b, RGN_OR), COMPLEXREGION);
    EXPECT_EQ(GetRgnBox(out, &box), COMPLEXREGION);
    EXPECT_EQ(box.right, 30);
    EXPECT_EQ(box.bottom, 15);
    EXPECT_TRUE(PtInRegion(out, 25, 12));
    EXPECT_FALSE(PtInRegion(out, 25, 2));
    EXPECT_FALSE(PtInRegion(out, 30, 12)) << "right edge is outside";
    // A combine mode of 99 is refused with RGN_ERROR.
    EXPECT_EQ(CombineRgn(out, a, b, 99), RGN_ERROR);
    for (HRGN r : {a, b, out})
        EXPECT_TRUE(DeleteObject(r));
    EXPECT_EQ(CombineRgn(out, a, b, RGN_OR), RGN_ERROR) << "deleted handles find nothing";
    EXPECT_FALSE(ql::gdi::regionRects(out).has_value());
}

TEST(Regions, BuiltFromOverlappingRectangles)
{
    // Overlaps merge; the stored decomposition covers each pixel once.
    const RECT list[] = {{0, 0, 10, 10}, {5, 5, 15, 15}, {0, 0, 10, 10}, {3, 3, 3, 9}};
    const HRGN r = ql::gdi::createRegionFromRects(list);
    const auto rects = ql::gdi::regionRects(r).value();
    long long area = 0;
    for (const RECT& x : rects)
        area += (long long)(x.right - x.left) * (x.bottom - x.top);
    // The overlap x 5..10 by y 5..10 is counted once, the duplicate adds nothing, and the
    // zero-width rectangle adds nothing, which gives 175.
    EXPECT_EQ(area, 100 + 100 - 25);
    // The rectangles are ordered by band from top to bottom, and within a band from left to right
    // without overlapping.
    for (size_t i = 1; i < rects.size(); ++i)
        EXPECT_TRUE(rects[i - 1].top < rects[i].top || (rects[i - 1].top == rects[i].top && rects[i - 1].right <= rects[i].left));
    DeleteObject(r);
    // An empty list still yields a known region, just one with no rectangles.
    const HRGN empty = ql::gdi::createRegionFromRects({});
    EXPECT_TRUE(ql::gdi::regionRects(empty)->empty());
    DeleteObject(empty);
}

// ---- bitmaps

struct DibCase {
    uint16_t bits;
    bool topDown;
};

// A 4 x 2 DIB: top row red, green, blue, white; bottom row black, yellow, cyan, magenta.
const QRgb kDibColours[2][4] = {
    {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)},
    {qRgb(0, 0, 0), qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255)},
};

// Header, colour table and rows of the DIB in one buffer.
std::vector<uint8_t> makeDib(const DibCase& c)
{
    // Rows are padded to a multiple of 4 bytes: 8 bits gives (32 + 31) / 32 * 4 = 4, 24 bits gives
    // 12 and 32 bits gives 16.
    const int stride = (4 * c.bits + 31) / 32 * 4;
    const int palette = c.bits == 8 ? 8 : 0;
    // Filling with 0xEE makes any byte the code does not write nonzero, so a reader that uses such
    // bytes by mistake shows it.
    std::vector<uint8_t> buffer(sizeof(BITMAPINFOHEADER) + 4 * palette + size_t(2 * stride), 0xEE);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = 4;
    // A negative height marks a top-down DIB; a bottom-up DIB stores its top row last.
    h.biHeight = c.topDown ? -2 : 2;
    h.biPlanes = 1;
    h.biBitCount = c.bits;
    h.biCompression = BI_RGB;
    h.biClrUsed = DWORD(palette);
    std::memcpy(buffer.data(), &h, sizeof h);
    auto* table = reinterpret_cast<RGBQUAD*>(buffer.data() + sizeof h);
    uint8_t* rows = buffer.data() + sizeof h + 4 * palette;
    for (int row = 0; row < 2; ++row) {
        uint8_t* line = rows + stride * (c.topDown ? row : 1 - row);
        for (int x = 0; x < 4; ++x) {
            const QRgb colour = kDibColours[row][x];
            if (c.bits == 8) {
                // The indices run backwards, so top-left red gets entry 7 and bottom-right magenta
                // gets entry 0.
                const int index = 7 - (row * 4 + x); // not the identity, so that the table counts
                table[index] = RGBQUAD{uint8_t(qBlue(colour)), uint8_t(qGreen(colour)), uint8_t(qRed(colour)), 0};
                line[x] = uint8_t(index);
            } else {
                // Each pixel takes 3 or 4 bytes in blue, green, red order. In 32-bit rows the
                // fourth byte keeps its 0xEE.
                uint8_t* p = line + x * c.bits / 8;
                p[0] = uint8_t(qBlue(colour));
                p[1] = uint8_t(qGreen(colour));
                p[2] = uint8_t(qRed(colour));
            }
        }
    }
    return buffer;
}

class Dibs : public Canvas, public ::testing::WithParamInterface<DibCase> {};

TEST_P(Dibs, StretchedNearestKeepsBlocks)
{
    const auto dib = makeDib(GetParam());
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    // The pixel rows are the last 2 * stride bytes of the buffer.
    const void* bits = dib.data() + dib.size() - size_t(2 * ((4 * GetParam().bits + 31) / 32 * 4));
    SetStretchBltMode(dc(), COLORONCOLOR);
    // 4 x 2 source pixels stretched to 40 x 20 make 10 x 10 blocks, and the call returns the 2
    // scan lines copied.
    ASSERT_EQ(StretchDIBits(dc(), 8, 4, 40, 20, 0, 0, 4, 2, bits, info, DIB_RGB_COLORS, SRCCOPY), 2);
    // Each source pixel becomes a 10 x 10 block, top row on top.
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x)
            for (int dy = 0; dy < 10; ++dy)
                for (int dx = 0; dx < 10; ++dx)
                    ASSERT_EQ(at(8 + 10 * x + dx, 4 + 10 * row + dy), kDibColours[row][x]) << row << "," << x;
    EXPECT_EQ(at(7, 4), kWhite);
    EXPECT_EQ(at(48, 4), kWhite);
    EXPECT_EQ(at(8, 24), kWhite);

    // Part of the source: the row of y 0 is the bottom row of a bottom-up DIB, the top row of a
    // top-down one.
    m_image.fill(kWhite);
    // Source columns 1..2 of one row are stretched to 8 x 4, so each pixel becomes a 4 x 4 block:
    // (1, 1) lies in column 1's block and (6, 3) in column 2's.
    ASSERT_EQ(StretchDIBits(dc(), 0, 0, 8, 4, 1, 0, 2, 1, bits, info, DIB_RGB_COLORS, SRCCOPY), 1);
    const int row = GetParam().topDown ? 0 : 1;
    EXPECT_EQ(at(1, 1), kDibColours[row][1]);
    EXPECT_EQ(at(6, 3), kDibColours[row][2]);
    EXPECT_EQ(inkBox().united(QRect(0, 0, 8, 4)), QRect(0, 0, 8, 4));

    // A negative destination width mirrors.
    m_image.fill(kWhite);
    // Starting at x 40 with width -40 fills x 0..39 in reverse, so the first source column lands
    // at the right.
    StretchDIBits(dc(), 40, 0, -40, 20, 0, 0, 4, 2, bits, info, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(at(35, 5), kDibColours[0][0]);
    EXPECT_EQ(at(5, 15), kDibColours[1][3]);
}

TEST_P(Dibs, HalftoneSmooths)
{
    const auto dib = makeDib(GetParam());
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    const void* bits = dib.data() + dib.size() - size_t(2 * ((4 * GetParam().bits + 31) / 32 * 4));
    // HALFTONE filters while stretching, instead of copying the nearest pixel.
    SetStretchBltMode(dc(), HALFTONE);
    StretchDIBits(dc(), 0, 0, 64, 32, 0, 0, 4, 2, bits, info, DIB_RGB_COLORS, SRCCOPY);
    // Between the red and green blocks there are colours that neither block has.
    bool blended = false;
    for (int x = 8; x < 24; ++x) {
        const QRgb p = at(x, 4);
        blended = blended || (p != kDibColours[0][0] && p != kDibColours[0][1]);
    }
    EXPECT_TRUE(blended);
    EXPECT_EQ(at(1, 1), kDibColours[0][0]) << "block centres keep their colour";
}

INSTANTIATE_TEST_SUITE_P(Formats, Dibs,
                         ::testing::Values(DibCase{8, false}, DibCase{8, true}, DibCase{24, false},
                                           DibCase{24, true}, DibCase{32, false}, DibCase{32, true}),
                         [](const auto& info) {
                             // Each format is named by its bits and row order, for example
                             // 8BottomUp.
                             return std::to_string(info.param.bits) + (info.param.topDown ? "TopDown" : "BottomUp");
                         });

// Paints reuse their conversion buffer: each DIB of the same size in turn shows its own pixels.
TEST_F(Canvas, ConsecutiveDibsOfOneSizeShowTheirOwnPixels)
{
    SetStretchBltMode(dc(), COLORONCOLOR);
    for (const DibCase c : {DibCase{32, false}, DibCase{8, true}, DibCase{24, false}, DibCase{32, true}}) {
        const auto dib = makeDib(c);
        const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
        const void* bits = dib.data() + dib.size() - size_t(2 * ((4 * c.bits + 31) / 32 * 4));
        m_image.fill(kWhite);
        // Mirrored on odd passes, so a stale picture from the pass before cannot match.
        const bool mirror = c.topDown;
        ASSERT_EQ(StretchDIBits(dc(), mirror ? 40 : 0, 0, mirror ? -40 : 40, 20, 0, 0, 4, 2, bits, info,
                                DIB_RGB_COLORS, SRCCOPY),
                  2);
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(at(10 * (mirror ? 3 - x : x) + 5, 10 * row + 5), kDibColours[row][x])
                    << c.bits << (c.topDown ? " top-down " : " bottom-up ") << row << "," << x;
    }
}

TEST_F(Canvas, BadDibsAreRefused)
{
    BITMAPINFO info{};
    // A 4 x 2, 24-bit header needs 2 rows of 12 bytes, and the 64 zero bytes in bits are enough
    // for that.
    info.bmiHeader = BITMAPINFOHEADER{40, 4, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const uint8_t bits[64] = {};
    struct Case {
        const char* what;
        BITMAPINFOHEADER header;
    } cases[] = {
        {"16 bits", {40, 4, 2, 1, 16, BI_RGB, 0, 0, 0, 0, 0}},
        {"compressed", {40, 4, 2, 1, 8, 1, 0, 0, 0, 0, 0}},
        {"zero width", {40, 0, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0}},
        {"zero height", {40, 4, 0, 1, 24, BI_RGB, 0, 0, 0, 0, 0}},
        {"short header", {12, 4, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0}},
        {"too many colours", {40, 4, 2, 1, 8, BI_RGB, 0, 0, 0, 300, 0}},
    };
    for (const Case& c : cases) {
        info.bmiHeader = c.header;
        EXPECT_EQ(StretchDIBits(dc(), 0, 0, 8, 8, 0, 0, 4, 2, bits, &info, DIB_RGB_COLORS, SRCCOPY), GDI_ERROR) << c.what;
    }
    info.bmiHeader = BITMAPINFOHEADER{40, 4, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(StretchDIBits(dc(), 0, 0, 8, 8, 0, 0, 4, 2, nullptr, &info, DIB_RGB_COLORS, SRCCOPY), GDI_ERROR);
    // This raster operation code is refused with GDI_ERROR.
    EXPECT_EQ(StretchDIBits(dc(), 0, 0, 8, 8, 0, 0, 4, 2, bits, &info, DIB_RGB_COLORS, 0x00EE0086), GDI_ERROR);
    // A source rectangle reaching past the bitmap copies only the part that exists.
    EXPECT_EQ(StretchDIBits(dc(), 0, 0, 80, 20, 0, 0, 8, 2, bits, &info, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(inkBox(), QRect(0, 0, 40, 20));
    EXPECT_TRUE(inked().size() == 800u);
}

TEST_F(Canvas, DibSectionInAMemoryDc)
{
    // A bottom-up 24-bit section: drawing lands in the DIB rows, the caller's writes show in blits.
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{40, 5, 3, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    // Five 24-bit pixels take 15 bytes, padded to a 16-byte stride; there are three rows.
    const HBITMAP section = CreateDIBSection(dc(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, 0);
    ASSERT_NE(bits, nullptr);
    const HDC memory = CreateCompatibleDC(dc());
    ASSERT_NE(memory, nullptr);
    // A new memory DC has no bitmap selected, so it reports a width of 0.
    EXPECT_EQ(GetDeviceCaps(memory, HORZRES), 0) << "no bitmap yet";
    const HGDIOBJ placeholder = SelectObject(memory, section);
    ASSERT_NE(placeholder, 0);
    EXPECT_EQ(GetDeviceCaps(memory, HORZRES), 5);
    // Deleting a bitmap that is still selected fails, and the section stays valid.
    EXPECT_FALSE(DeleteObject(section)) << "selected bitmaps stay";

    const RECT topRow{0, 0, 5, 1};
    FillRect(memory, &topRow, keep(CreateSolidBrush(RGB(10, 20, 30))));
    const auto* rows = static_cast<const uint8_t*>(bits);
    constexpr int kStride = 16;
    // The top row sits at offset 2 * 16 in blue, green, red order, and the bottom row at offset 0
    // is still zero.
    EXPECT_EQ(rows[2 * kStride + 0], 30) << "the top row is the last in memory";
    EXPECT_EQ(rows[2 * kStride + 1], 20);
    EXPECT_EQ(rows[2 * kStride + 2], 10);
    EXPECT_EQ(rows[0], 0);

    auto* writable = static_cast<uint8_t*>(bits);
    // Offset 3 * 4 is byte 12, which is pixel x 4 of the bottom row; +2 is its red byte. After the
    // blit it lands at (14, 12).
    writable[0 * kStride + 3 * 4 + 2] = 200; // bottom row, pixel 4: red
    ASSERT_TRUE(BitBlt(dc(), 10, 10, 5, 3, memory, 0, 0, SRCCOPY));
    EXPECT_EQ(at(10, 10), qRgb(10, 20, 30));
    EXPECT_EQ(at(14, 12), qRgb(200, 0, 0));
    EXPECT_EQ(at(14, 11), qRgb(0, 0, 0));

    // Selecting the placeholder back returns the section, and only after that can the section be
    // deleted.
    EXPECT_EQ(SelectObject(memory, placeholder), section);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteObject(section));
    // DeleteDC refuses the DC built over the image.
    EXPECT_FALSE(DeleteDC(dc())) << "only memory DCs are deleted this way";

    info.bmiHeader.biBitCount = 8;
    // An 8-bit section is refused, and the bits pointer is set to null.
    EXPECT_EQ(CreateDIBSection(dc(), &info, DIB_RGB_COLORS, &bits, nullptr, 0), 0);
    EXPECT_EQ(bits, nullptr);
}

TEST_F(Canvas, StretchBltMirrorsAndCopiesOverlaps)
{
    for (int x = 0; x < 8; ++x)
        m_image.setPixel(x, 0, qRgb(x * 30, 0, 0));
    // Starting at x 7 with width -8 mirrors the row into row 2.
    ASSERT_TRUE(StretchBlt(dc(), 7, 2, -8, 1, dc(), 0, 0, 8, 1, SRCCOPY));
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(at(x, 2), qRgb((7 - x) * 30, 0, 0));
    // Shifting a row by one onto itself copies the original pixels.
    ASSERT_TRUE(BitBlt(dc(), 1, 0, 8, 1, dc(), 0, 0, SRCCOPY));
    for (int x = 1; x < 9; ++x)
        EXPECT_EQ(at(x, 0), qRgb((x - 1) * 30, 0, 0));
}

// ---- text

TEST_F(Canvas, JapaneseTextInTheDefaultGuiFont)
{
    ASSERT_NE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);
    LOGFONTA lf{};
    ASSERT_EQ(GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf), int(sizeof lf));
    // A negative lfHeight gives the character height in pixels.
    EXPECT_LT(lf.lfHeight, 0);
    QFont probe(QString::fromUtf8(lf.lfFaceName));
    EXPECT_TRUE(QFontMetrics(probe).inFont(QChar(0x65E5))) << "the default face has 日";

    const char* text = "日本語テキスト";
    RECT measured{10, 20, 10, 20};
    // DT_CALCRECT returns the height and widens the rectangle without drawing anything.
    const int height = DrawTextA(dc(), text, -1, &measured, DT_CALCRECT | DT_NOCLIP | DT_SINGLELINE | DT_VCENTER);
    EXPECT_GT(height, 8);
    EXPECT_EQ(measured.bottom - measured.top, height);
    EXPECT_GT(measured.right - measured.left, 7 * 8) << "seven full-width characters";
    EXPECT_TRUE(inked().empty()) << "measuring draws nothing";

    // Drawn transparently in the measured box: every changed pixel inside it, ink in the
    // text colour's hue.
    SetTextColor(dc(), RGB(0, 0, 255));
    SetBkMode(dc(), TRANSPARENT);
    ASSERT_GT(DrawTextA(dc(), text, -1, &measured, DT_NOCLIP | DT_SINGLELINE | DT_VCENTER), 0);
    // The RECT's exclusive edges become inclusive QRect corners.
    const QRect box(QPoint(measured.left, measured.top), QPoint(measured.right - 1, measured.bottom - 1));
    const auto pixels = inked();
    EXPECT_GT(pixels.size(), 100u);
    int solid = 0;
    for (const QPoint& p : pixels) {
        EXPECT_TRUE(box.contains(p)) << p.x() << "," << p.y();
        const QRgb c = at(p.x(), p.y());
        // Anti-aliased edges blend blue into white, which changes only red and green; blue stays
        // at 255.
        EXPECT_EQ(qBlue(c), 255) << "blue over white stays fully blue";
        solid += c == qRgb(0, 0, 255);
    }
    EXPECT_GT(solid, 20);

    // Alignment and the opaque background.
    m_image.fill(kWhite);
    SetBkMode(dc(), OPAQUE);
    SetBkColor(dc(), RGB(255, 255, 0));
    RECT wide{0, 0, 64, 30};
    DrawTextW(dc(), u"語", -1, &wide, DT_SINGLELINE | DT_RIGHT | DT_BOTTOM);
    const QRect right = inkBox();
    EXPECT_EQ(right.right(), 63);
    EXPECT_EQ(right.bottom(), 29);
    // In opaque mode the glyph cell is filled with yellow, so the corner of the ink box is
    // background, not ink.
    EXPECT_EQ(at(right.left(), right.top()), qRgb(255, 255, 0)) << "background behind the glyph";
    m_image.fill(kWhite);
    // An explicit count of 1 must give the same glyph as -1 would.
    DrawTextW(dc(), u"語", 1, &wide, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    const QRect centre = inkBox();
    EXPECT_NEAR(centre.center().x(), 32, 2);
    EXPECT_NEAR(centre.center().y(), 15, 2);

    // Without DT_NOCLIP the text is clipped to the rectangle.
    m_image.fill(kWhite);
    RECT narrow{0, 0, 10, 30};
    // Without DT_NOCLIP, nothing may be drawn past x 9.
    DrawTextA(dc(), text, -1, &narrow, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_LE(inkBox().right(), 9);
}

TEST_F(Canvas, BoldFontIsWider)
{
    LOGFONTA lf{};
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    RECT normal{0, 0, 0, 0}, bold{0, 0, 0, 0};
    const char* name = "Tracer 12 追跡点";
    DrawTextA(dc(), name, -1, &normal, DT_CALCRECT | DT_SINGLELINE);
    lf.lfWeight = FW_BOLD;
    const HFONT font = keep(CreateFontIndirectA(&lf));
    // A fresh DC starts with the stock DEFAULT_GUI_FONT, which the bold font replaces.
    EXPECT_EQ(SelectObject(dc(), font), GetStockObject(DEFAULT_GUI_FONT));
    DrawTextA(dc(), name, -1, &bold, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_GT(bold.right, normal.right);
    EXPECT_EQ(bold.bottom, normal.bottom);
}

// ---- handles and other targets

TEST(GdiHandles, UnknownDcsAndObjectsAreRefused)
{
    QImage image(8, 8, QImage::Format_RGB32);
    // The address of a QImage is not a DC handle, so every call through it is refused.
    HDC stray = reinterpret_cast<HDC>(&image);
    EXPECT_FALSE(LineTo(stray, 1, 1));
    EXPECT_FALSE(LineTo(nullptr, 1, 1));
    EXPECT_EQ(SelectObject(stray, GetStockObject(BLACK_PEN)), 0);
    EXPECT_EQ(SaveDC(nullptr), 0);
    EXPECT_EQ(GetDeviceCaps(stray, HORZRES), 0);
    auto dc = std::make_unique<ql::gdi::DeviceContext>(image);
    const HDC gone = dc->handle();
    EXPECT_EQ(ql::gdi::DeviceContext::fromHandle(gone), dc.get());
    EXPECT_EQ(GetDeviceCaps(gone, VERTRES), 8);
    // Unknown object handles are refused, and so are the out-of-range ROP2, pen style and hatch
    // values below.
    EXPECT_EQ(SelectObject(gone, 12345678), 0);
    EXPECT_EQ(SelectObject(gone, -1000), 0);
    EXPECT_EQ(SetROP2(gone, 99), 0);
    EXPECT_EQ(CreatePen(42, 0, 0), 0);
    EXPECT_EQ(CreateHatchBrush(9, 0), 0);
    // The address of a deleted DC is only compared, never followed.
    volatile uintptr_t address = reinterpret_cast<uintptr_t>(gone);
    dc.reset();
    const HDC stale = reinterpret_cast<HDC>(address);
    EXPECT_EQ(ql::gdi::DeviceContext::fromHandle(stale), nullptr);
    EXPECT_FALSE(LineTo(stale, 1, 1));
    // Deleting a stock object reports success but the object survives, which the next line
    // confirms.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN))) << "stock objects stay";
    EXPECT_NE(GetStockObject(BLACK_PEN), 0);
    // 200 is not a stock object index, so 0 is returned.
    EXPECT_EQ(GetStockObject(200), 0);
    EXPECT_FALSE(DeleteObject(987654));
}

// A few drawing calls of every kind, through whatever HDC it is given.
void drawScene(HDC dc)
{
    // The previous pen and brush are selected again before the new ones are deleted, but the ROP2
    // is left at XOR.
    HPEN pen = CreatePen(PS_DOT, 0, RGB(200, 0, 0));
    HBRUSH brush = CreateHatchBrush(HS_CROSS, RGB(0, 0, 160));
    const HGDIOBJ oldPen = SelectObject(dc, pen);
    const HGDIOBJ oldBrush = SelectObject(dc, brush);
    MoveToEx(dc, 2, 30, nullptr);
    LineTo(dc, 30, 2);
    Rectangle(dc, 4, 4, 20, 14);
    Ellipse(dc, 10, 16, 30, 30);
    SetROP2(dc, R2_XORPEN);
    Rectangle(dc, 0, 8, 31, 12);
    SetPixelV(dc, 31, 31, RGB(1, 2, 3));
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

TEST(GdiHandles, DcIdsFindLiveDcsOnly)
{
    ensureGuiApplication();
    QImage blank(32, 32, QImage::Format_RGB32);
    blank.fill(kWhite);
    QImage direct = blank.copy(), viaId = blank.copy();
    auto first = std::make_unique<ql::gdi::DeviceContext>(direct);
    auto second = std::make_unique<ql::gdi::DeviceContext>(viaId);
    // Ids are nonzero and differ from one DC to another.
    const int32_t id = second->id();
    EXPECT_NE(id, 0);
    EXPECT_NE(first->id(), id);
    drawScene(first->handle());
    ql::gdi::DeviceContext* found = ql::gdi::DeviceContext::fromId(id);
    ASSERT_EQ(found, second.get());
    // Drawing through a DC found by its id must produce the same image as drawing through a handle
    // directly.
    drawScene(found->handle());
    first.reset();
    second.reset();
    EXPECT_NE(direct, blank) << "the scene drew something";
    EXPECT_EQ(viaId, direct);

    // The id dies with its DC and is not handed to the next one.
    EXPECT_EQ(ql::gdi::DeviceContext::fromId(id), nullptr);
    QImage other(4, 4, QImage::Format_RGB32);
    ql::gdi::DeviceContext next(other);
    EXPECT_NE(next.id(), id);
    EXPECT_EQ(ql::gdi::DeviceContext::fromId(id), nullptr);
    // Zero, -1 and both extremes of int32_t never find a DC.
    for (int32_t unknown : {0, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(ql::gdi::DeviceContext::fromId(unknown), nullptr) << unknown;

    // Memory DCs have ids as well, until DeleteDC.
    const HDC memory = CreateCompatibleDC(next.handle());
    ASSERT_NE(memory, nullptr);
    // A memory DC made by CreateCompatibleDC is also a DeviceContext, so fromHandle finds it and
    // gives its id.
    const int32_t memoryId = ql::gdi::DeviceContext::fromHandle(memory)->id();
    EXPECT_EQ(ql::gdi::DeviceContext::fromId(memoryId), ql::gdi::DeviceContext::fromHandle(memory));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_EQ(ql::gdi::DeviceContext::fromId(memoryId), nullptr);
}

TEST(GdiTargets, PainterTargetsKeepTheirState)
{
    ensureGuiApplication();
    // A DC over a caller's painter (as in a paint event) restores the painter afterwards.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(kWhite);
    QPainter painter(&image);
    // The painter's own pen and transform must not affect the DC's drawing, and they must come
    // back unchanged afterwards.
    painter.setPen(QPen(Qt::green, 5));
    painter.translate(3, 3);
    {
        ql::gdi::DeviceContext dc(painter);
        EXPECT_EQ(GetDeviceCaps(dc.handle(), HORZRES), 32);
        MoveToEx(dc.handle(), 0, 0, nullptr);
        LineTo(dc.handle(), 10, 0);
        SetROP2(dc.handle(), R2_XORPEN);
        const RECT r{0, 10, 4, 14};
        FillRect(dc.handle(), &r, GetStockObject(BLACK_BRUSH));
    }
    EXPECT_EQ(painter.pen().width(), 5);
    EXPECT_EQ(painter.transform().dx(), 3.0);
    painter.end();
    // The painter was translated by 3, but the line starts at pixel (0, 0). Its end point (10, 0)
    // is left out and stays white.
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0)) << "device coordinates, not the painter's";
    EXPECT_EQ(image.pixel(10, 0), kWhite);

    // A PDF page: no raster operations there, XOR draws as a copy and nothing fails.
    QBuffer pdf;
    // A QBuffer serves as the PDF destination, and its output must begin with the %PDF header.
    pdf.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&pdf);
        QPainter page(&writer);
        ql::gdi::DeviceContext dc(page);
        EXPECT_GT(GetDeviceCaps(dc.handle(), HORZRES), 100);
        SetROP2(dc.handle(), R2_XORPEN);
        EXPECT_TRUE(Rectangle(dc.handle(), 10, 10, 200, 100));
        RECT r{10, 120, 400, 200};
        EXPECT_GT(DrawTextA(dc.handle(), "印刷", -1, &r, DT_SINGLELINE), 0);
    }
    EXPECT_TRUE(pdf.data().startsWith("%PDF"));
}

} // namespace
