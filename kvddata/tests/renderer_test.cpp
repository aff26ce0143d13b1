// The tracking renderer: picture, markers, ROI rectangles, loci and names drawn into a QImage
// and checked at sampled pixels and by the bounding boxes of what was drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "kvddata/renderer.h"
#include "kvdtestutil.h"
#include "testsupport/bmp_writer.h"
#include "viewtestutil.h"

using kvdtest::addTracer;
using kvdtest::Canvas;
using kvdtest::toRgb;

namespace {

// QRgb values carry an alpha byte. COLORREF is 0x00BBGGRR, so red is 0x0000FF, and toRgb turns it
// into a QRgb for comparison.
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kGreen = 0x00FF00;
constexpr COLORREF kBlue = 0xFF0000;

// The square a marker of half side h around (x, y) covers.
QRect square(int x, int y, int h)
{
    // The width is 2h, so the square covers x - h through x + h - 1.
    return QRect(x - h, y - h, 2 * h, 2 * h);
}

} // namespace

class KvdRenderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvdtest::setPlainConditions(data, 10);
        data.SetImageWidth(40);
        data.SetImageHeight(30);
    }

    // The helper adds a tracer with positions at the given frames, then sets its colour and marker
    // size.
    cTracer* tracer(const char* name, COLORREF colour, int32_t size, std::initializer_list<kvdtest::Position> at)
    {
        cTracer* t = addTracer(data, name, at);
        t->SetColor(colour);
        t->SetSize(size);
        return t;
    }

    // A renderer of the markers (and what `also` shows) over a canvas with a null brush, so
    // that a marker's inside keeps the background.
    static void markersOnly(cKvdRenderer7& renderer)
    {
        renderer.HidePicture();
        renderer.HideLocus();
        renderer.HideName();
    }

    cKvdData data;
};

TEST_F(KvdRenderer, MarkersAtTheMappedPositions)
{
    // The centre is the origin plus the truncated scaled position, and the half side is size/2 ×
    // zoom. For example, at zoom 2, 10.6 × 2 = 21.2 gives 21, 8.4 × 2 = 16.8 gives 16, and 4 × 2 =
    // 8. At zoom 0.01 the half side 0.04 rises to 1.
    struct Case {
        double zoom;
        int x, y, h; // expected centre and half side
    } cases[] = {
        {1.0, 20 + 10, 30 + 8, 4},
        {2.0, 20 + 21, 30 + 16, 8},
        {0.5, 20 + 5, 30 + 4, 2},
        {0.01, 20, 30, 1}, // never less than one pixel
    };
    tracer("t", kRed, 8, {{3, 10.6, 8.4}});
    cKvdRenderer7 renderer(&data, nullptr, nullptr);
    markersOnly(renderer);
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom));
        Canvas canvas(120, 100, kBlack);
        // With a null brush only the outline is drawn, so the inside keeps the background.
        SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
        // Frame 3 is drawn at the given zoom, with the picture origin at (20, 30).
        renderer.Render(canvas.dc(), 3, c.zoom, 20, 30);
        // inkBox is the bounding box of the pixels that differ from black, here exactly the
        // marker.
        EXPECT_EQ(canvas.inkBox(kBlack, canvas.image().rect()), square(c.x, c.y, c.h));
        EXPECT_EQ(canvas.at(c.x, c.y), toRgb(kRed)) << "centre pixel";
        if (c.h >= 4) {
            // The outline on the square's outer pixels, the inside left alone.
            EXPECT_EQ(canvas.at(c.x - c.h, c.y), toRgb(kRed));
            EXPECT_EQ(canvas.at(c.x + c.h - 1, c.y), toRgb(kRed));
            EXPECT_EQ(canvas.at(c.x, c.y - c.h), toRgb(kRed));
            EXPECT_EQ(canvas.at(c.x, c.y + c.h - 1), toRgb(kRed));
            // Two pixels in from the left edge, inside the outline, the background is untouched.
            EXPECT_EQ(canvas.at(c.x - c.h + 2, c.y), kBlack);
        }
    }
}

TEST_F(KvdRenderer, ActiveTracerHasAWidePenAndABoldNameAboveLeft)
{
    cTracer* t = tracer("Wg", kRed, 8, {{0, 60, 60}});
    cKvdRenderer7 renderer(&data, nullptr, nullptr);
    renderer.HidePicture();
    renderer.HideLocus();
    // The name is looked for only in the rows above y = 52, apart from the marker.
    const QRect nameArea(0, 0, 160, 52); // everything above the marker
    const QRect markerArea(0, 52, 160, 68);

    struct Drawn {
        QRect marker, name;
        int nameInk;
        int nameRed;
    };
    auto draw = [&](bool active) {
        active ? t->Activate() : t->Deactivate();
        Canvas canvas(160, 120, kWhite);
        SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
        renderer.Render(canvas.dc(), 0, 1.0, 0, 0);
        const QRect name = canvas.inkBox(kWhite, nameArea);
        int ink = 0;
        // Non-white pixels above the marker are counted, so a bolder name gives a larger count.
        for (int y = 0; y < 52; ++y)
            for (int x = 0; x < 160; ++x)
                ink += canvas.at(x, y) != kWhite;
        return Drawn{canvas.inkBox(kWhite, markerArea), name, ink, canvas.count(toRgb(kRed), nameArea)};
    };
    const Drawn normal = draw(false);
    const Drawn bold = draw(true);

    EXPECT_EQ(normal.marker, square(60, 60, 4));
    // Three pixels wide: one more pixel on each side.
    EXPECT_EQ(bold.marker, square(60, 60, 4).adjusted(-1, -1, 1, 1));

    for (const Drawn& d : {normal, bold}) {
        ASSERT_FALSE(d.name.isEmpty());
        // The name ends at the marker's centre column and its bottom is 12 pixels above the centre.
        EXPECT_LE(d.name.right(), 59);
        EXPECT_GE(d.name.right(), 52);
        EXPECT_LE(d.name.bottom(), 60 - 12 - 1);
        EXPECT_GE(d.name.bottom(), 60 - 12 - 6);
        EXPECT_GT(d.nameRed, 5) << "drawn in the tracer's colour";
    }
    EXPECT_GT(bold.nameInk, normal.nameInk) << "bold";
}

TEST_F(KvdRenderer, LockedMarkerIsHatchedOthersTakeTheCurrentBrush)
{
    tracer("free", kRed, 20, {{0, 30, 30}});
    tracer("locked", kRed, 20, {{0, 80, 30}})->Lock();
    cKvdRenderer7 renderer(&data, nullptr, nullptr);
    markersOnly(renderer);
    Canvas canvas(120, 80, kWhite);
    const HBRUSH green = CreateSolidBrush(kGreen);
    SelectObject(canvas.dc(), green);
    renderer.Render(canvas.dc(), 0, 1.0, 0, 0);

    // The squares are shrunk by two pixels so that the outline pen is left out.
    const QRect freeInside = square(30, 30, 10).adjusted(2, 2, -2, -2);
    const QRect lockedInside = square(80, 30, 10).adjusted(2, 2, -2, -2);
    const int area = freeInside.width() * freeInside.height();
    // The selected green brush fills the whole inside of the free marker.
    EXPECT_EQ(canvas.count(toRgb(kGreen), freeInside), area) << "the fill covers the centre pixel too";
    EXPECT_EQ(canvas.count(toRgb(kGreen), lockedInside), 0);
    const int hatch = canvas.count(toRgb(kRed), lockedInside);
    // The hatch has to cover some of the locked inside, but not almost all or almost none of it.
    EXPECT_GT(hatch, area / 6);
    EXPECT_LT(hatch, area * 5 / 6);

    // The caller's brush is selected again afterwards.
    Rectangle(canvas.dc(), 0, 60, 10, 70);
    EXPECT_EQ(canvas.at(5, 65), toRgb(kGreen));
    // The green brush is deselected before it is deleted, since a GDI object should not be deleted
    // while selected.
    SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
    DeleteObject(green);
}

TEST_F(KvdRenderer, FixColourPaintsLockedBlueAndOthersRed)
{
    tracer("free", kGreen, 8, {{0, 20, 20}});
    tracer("locked", kGreen, 8, {{0, 60, 20}})->Lock();
    cKvdRenderer7 renderer(&data, nullptr, nullptr);
    markersOnly(renderer);
    Canvas canvas(100, 40, kBlack);
    SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
    // With fixed colours, the marker colour follows the lock state and ignores each tracer's own
    // green.
    renderer.EnableFixColor();
    renderer.Render(canvas.dc(), 0, 1.0, 0, 0);
    EXPECT_EQ(canvas.at(20, 20), toRgb(kRed));
    EXPECT_EQ(canvas.at(60, 20), toRgb(kBlue));
    EXPECT_EQ(canvas.count(toRgb(kGreen)), 0);

    renderer.DisableFixColor();
    // The canvas is not cleared, so the green markers are drawn over the red and blue ones at the
    // same centres.
    renderer.Render(canvas.dc(), 0, 1.0, 0, 0);
    EXPECT_EQ(canvas.at(20, 20), toRgb(kGreen));
    EXPECT_EQ(canvas.at(60, 20), toRgb(kGreen));
}

TEST_F(KvdRenderer, LuminanceRoiRectangleAroundSelectedMarkers)
{
    cTracer* selected = tracer("selected", kRed, 8, {{0, 50, 40}});
    selected->SetROISize(30, 20);
    selected->Select();
    tracer("other", kRed, 8, {{0, 15, 15}});
    // Each renderer fixes the ROI kind when it is built: before has none, after has the luminance
    // ROI. Disabling it afterwards does not change after.
    cKvdRenderer7 before(&data, nullptr, nullptr);
    data.EnableLuminanceROI();
    cKvdRenderer7 after(&data, nullptr, nullptr);
    data.DisableLuminanceROI(); // the kind was fixed at construction

    for (cKvdRenderer7* r : {&before, &after})
        markersOnly(*r);
    Canvas canvas(200, 160, kBlack);
    SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
    before.Render(canvas.dc(), 0, 2.0, 0, 0);
    // White is only the colour of the ROI rectangle, so the renderer built without it draws none.
    EXPECT_EQ(canvas.count(kWhite), 0);

    after.Render(canvas.dc(), 0, 2.0, 0, 0);
    // Half sides trunc(15 x 2) and trunc(10 x 2) around (100, 80).
    EXPECT_EQ(canvas.inkBox(kBlack, canvas.image().rect()), QRect(70, 60, 60, 40).united(square(30, 30, 8)));
    EXPECT_EQ(canvas.at(70, 80), kWhite);
    EXPECT_EQ(canvas.at(129, 80), kWhite);
    EXPECT_EQ(canvas.at(100, 60), kWhite);
    EXPECT_EQ(canvas.at(100, 99), kWhite);
    EXPECT_EQ(canvas.count(kWhite, square(30, 30, 20)), 0) << "no rectangle around the unselected one";
}

TEST_F(KvdRenderer, LociBridgeFramesWithoutPosition)
{
    // Frames 2 and 3 have no position, so the locus joins frame 1 at x = 10 directly to frame 4 at
    // x = 30.
    cTracer* t = tracer("t", kRed, 8, {{0, 5, 10}, {1, 10, 10}, {4, 30, 10}, {5, 35, 10}});
    t->SetNumberEnd(5);
    cKvdRenderer7 renderer(&data, nullptr, nullptr);
    renderer.HidePicture();
    Canvas canvas(60, 40, kBlack);
    SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
    // Frame 8 lies outside the tracer's range: no marker, no name, the locus all the same.
    renderer.Render(canvas.dc(), 8, 1.0, 0, 0);
    // The locus is one row high at y = 10 and runs from x = 5 to x = 34.
    EXPECT_EQ(canvas.inkBox(kBlack, canvas.image().rect()), QRect(5, 10, 30, 1));
    for (int x = 5; x < 35; ++x)
        EXPECT_EQ(canvas.at(x, 10), toRgb(kRed)) << x;

    // A selected tracer's locus is three pixels wide.
    t->Select();
    canvas.fill(kBlack);
    renderer.Render(canvas.dc(), 8, 1.0, 0, 0);
    // The rows above and below show the three-pixel-wide pen.
    EXPECT_EQ(canvas.at(20, 9), toRgb(kRed));
    EXPECT_EQ(canvas.at(20, 11), toRgb(kRed));
}

TEST_F(KvdRenderer, FrameWithoutPositionUsesTheNearestOneUnlessHidden)
{
    tracer("t", kRed, 8, {{1, 10, 10}, {6, 30, 10}});
    cKvdRenderer7 renderer(&data, nullptr, nullptr);
    renderer.HidePicture();
    renderer.HideLocus();
    Canvas canvas(60, 40, kBlack);
    SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
    struct Case {
        int32_t frame;
        int x; // expected marker centre
    } cases[] = {{3, 10}, {0, 10}, {6, 30}, {9, 30}};
    for (const Case& c : cases) {
        canvas.fill(kBlack);
        renderer.Render(canvas.dc(), c.frame, 1.0, 0, 0);
        EXPECT_EQ(canvas.at(c.x, 10), toRgb(kRed)) << c.frame;
    }
    // Hidden: neither the marker nor the name at a frame without position.
    renderer.HideInvalid();
    canvas.fill(kBlack);
    renderer.Render(canvas.dc(), 3, 1.0, 0, 0);
    // After HideInvalid, frame 3 draws nothing, while frame 6, which has a position, still draws.
    EXPECT_TRUE(canvas.inkBox(kBlack, canvas.image().rect()).isEmpty());
    renderer.Render(canvas.dc(), 6, 1.0, 0, 0);
    EXPECT_EQ(canvas.at(30, 10), toRgb(kRed));
}

TEST_F(KvdRenderer, SwitchesForLockedAndUnselectedObjects)
{
    // A selected, B locked and selected, C unselected; each has a marker at x = 20 and a locus
    // from x = 20 to x = 100 on its own row.
    struct Row {
        const char* name;
        int y;
    } rows[] = {{"A", 20}, {"B", 50}, {"C", 80}};
    for (const Row& r : rows)
        tracer(r.name, kRed, 8, {{0, 20, double(r.y)}, {1, 100, double(r.y)}});
    // The tracers were created by the tracer helper, so the static casts are exact.
    static_cast<cTracer*>(data.Find("A"))->Select();
    static_cast<cTracer*>(data.Find("B"))->Select();
    static_cast<cTracer*>(data.Find("B"))->Lock();

    struct Case {
        const char* what;
        std::function<void(cKvdRenderer7&)> apply;
        bool marker[3];
        bool locus[3];
    } cases[] = {
        {"all", [](cKvdRenderer7&) {}, {true, true, true}, {true, true, true}},
        {"HideLocked", [](cKvdRenderer7& r) { r.HideLocked(); }, {true, false, true}, {true, false, true}},
        {"HideUnselected", [](cKvdRenderer7& r) { r.HideUnselected(); }, {true, true, false}, {true, true, false}},
        {"HideTracer", [](cKvdRenderer7& r) { r.HideTracer(); }, {false, false, false}, {true, true, true}},
        {"HideLocus", [](cKvdRenderer7& r) { r.HideLocus(); }, {true, true, true}, {false, false, false}},
        {"shown again",
         [](cKvdRenderer7& r) {
             r.HideLocked();
             r.HideUnselected();
             r.ShowLocked();
             r.ShowUnselected();
         },
         {true, true, true},
         {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh renderer per case keeps switches from one case out of the next.
        cKvdRenderer7 renderer(&data, nullptr, nullptr);
        renderer.HidePicture();
        renderer.HideName();
        c.apply(renderer);
        Canvas canvas(120, 100, kBlack);
        SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
        renderer.Render(canvas.dc(), 0, 1.0, 0, 0);
        for (int i = 0; i < 3; ++i) {
            // x = 16 is the left outline of each marker (20 - 4) and lies outside the locus, while
            // x = 60 lies only on the locus.
            EXPECT_EQ(canvas.at(16, rows[i].y) == toRgb(kRed), c.marker[i]) << rows[i].name << " marker";
            EXPECT_EQ(canvas.at(60, rows[i].y) == toRgb(kRed), c.locus[i]) << rows[i].name << " locus";
        }
    }
}

TEST_F(KvdRenderer, PictureStretchedToTheZoom)
{
    // Each pixel's colour tells its picture position.
    auto colourAt = [](int x, int y) { return uint32_t(x * 6 << 16 | y * 8 << 8 | 0x80); };
    for (bool topDown : {false, true}) {
        qltest::BmpImage bmp;
        bmp.width = 40;
        bmp.height = 30;
        bmp.topDown = topDown;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                bmp.pixels.push_back(colourAt(x, y));
        const std::string dib = qltest::dibBytes(bmp);
        const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
        const void* bits = dib.data() + qltest::dibBitsOffset(bmp);
        // The renderer is given pointers into dib, which is declared before it and outlives it.
        cKvdRenderer7 renderer(&data, info, bits);

        struct Case {
            double zoom;
            QRect drawn;
        } cases[] = {{1.0, QRect(7, 5, 40, 30)}, {2.0, QRect(7, 5, 80, 60)}, {0.5, QRect(7, 5, 20, 15)},
                     {0.0, QRect()}, {std::nan(""), QRect()}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(topDown ? "top-down" : "bottom-up") + " zoom " + std::to_string(c.zoom));
            Canvas canvas(100, 80, kBlack);
            renderer.Render(canvas.dc(), 0, c.zoom, 7, 5);
            EXPECT_EQ(canvas.inkBox(kBlack, canvas.image().rect()), c.drawn);
            if (c.zoom == 1.0 || c.zoom == 2.0) {
                const std::pair<int, int> samples[] = {{0, 0}, {39, 0}, {0, 29}, {17, 23}};
                for (auto [px, py] : samples) {
                    const int z = int(c.zoom);
                    // The first and last pixel of each zoomed block are both checked, so a block
                    // of z × z pixels carries one picture pixel.
                    EXPECT_EQ(canvas.at(7 + z * px, 5 + z * py), colourAt(px, py) | 0xFF000000u);
                    EXPECT_EQ(canvas.at(7 + z * px + z - 1, 5 + z * py + z - 1), colourAt(px, py) | 0xFF000000u);
                }
            }
        }
        // Hidden, the caller's content stays under the overlays.
        renderer.HidePicture();
        Canvas canvas(100, 80, kBlack);
        // The fill colour is not black, so any drawn pixel would lower the count.
        canvas.fill(qRgb(1, 2, 3));
        renderer.Render(canvas.dc(), 0, 1.0, 7, 5);
        EXPECT_EQ(canvas.count(qRgb(1, 2, 3)), 100 * 80);
    }
}

TEST_F(KvdRenderer, AmpersandsInNamesAreDrawnAsWritten)
{
    cKvdRenderer7 renderer(&data, nullptr, nullptr);
    renderer.HidePicture();
    renderer.HideLocus();
    renderer.HideTracer();
    // The helper adds a tracer, renders only its name, and removes it again, so each call sees a
    // single tracer.
    auto nameWidth = [&](const char* name) {
        cTracer* t = tracer(name, kRed, 8, {{0, 100, 60}});
        Canvas canvas(160, 80, kWhite);
        renderer.Render(canvas.dc(), 0, 1.0, 0, 0);
        t->Remove();
        const QRect box = canvas.inkBox(kWhite, canvas.image().rect());
        // The name must end left of the centre column at x = 100.
        EXPECT_LE(box.right(), 99);
        return box.width();
    };
    const int plain = nameWidth("AB");
    const int withAmpersand = nameWidth("A&B");
    // The ampersand is drawn as a character rather than taken as a mnemonic prefix, so the name is
    // wider by more than three pixels.
    EXPECT_GT(withAmpersand, plain + 3);
}
