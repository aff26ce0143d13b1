// The tracking mouse handler, driven by scripted press / move / release sequences at zoom 2.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kvddata/mousehandler.h"
#include "kvdtestutil.h"

using kvdtest::addTracer;
using KVD2D::MouseHandlers::Cursor;

namespace {

constexpr double kZoom = 2.0;
constexpr int32_t kX0 = 10;
constexpr int32_t kY0 = 5;
constexpr int32_t kFrame = 3;

// The view point over a picture point.
double viewX(double px) { return kX0 + kZoom * px; }
double viewY(double py) { return kY0 + kZoom * py; }

struct Point {
    double x, y;
};

} // namespace

// Two overlapping markers of size 10 (half side 10 view pixels at zoom 2): "first" with its
// centre at view (50, 45), "second" at (58, 45); "far" well away at (170, 125). Image 100 x 80.
class KvdMouseHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvdtest::setPlainConditions(data, 10);
        data.SetImageWidth(100);
        data.SetImageHeight(80);
        first = add("first", 20, 20);
        second = add("second", 24, 20);
        far = add("far", 80, 60);
    }

    cTracer* add(const char* name, double x, double y)
    {
        cTracer* t = addTracer(data, name, {{kFrame, x, y}});
        t->SetSize(10);
        return t;
    }

    void move(cKvdMouseHandler7& h, Point p) { h.Move(kFrame, p.x, p.y, 0, kZoom, kX0, kY0); }
    void click(cKvdMouseHandler7& h, Point p, int32_t key)
    {
        h.Move(kFrame, p.x, p.y, key, kZoom, kX0, kY0);
        h.LButtonDown(kFrame, p.x, p.y, key, kZoom, kX0, kY0);
        h.LButtonUp(kFrame, p.x, p.y, key, kZoom, kX0, kY0);
    }
    // Press at `from` with key 1 (keeping the selection), drag through `steps`, release at the
    // last one.
    void drag(cKvdMouseHandler7& h, Point from, const std::vector<Point>& steps)
    {
        h.Move(kFrame, from.x, from.y, 1, kZoom, kX0, kY0);
        h.LButtonDown(kFrame, from.x, from.y, 1, kZoom, kX0, kY0);
        for (const Point& p : steps)
            h.LMove(kFrame, p.x, p.y, 1, kZoom, kX0, kY0);
        const Point end = steps.empty() ? from : steps.back();
        h.LButtonUp(kFrame, end.x, end.y, 1, kZoom, kX0, kY0);
    }
    std::string selection() const
    {
        std::string s;
        for (const cTracer* t : {first, second, far})
            s += t->IsSelected() ? "1" : "0";
        return s;
    }
    static Point position(const cTracer* t)
    {
        double x = -1, y = -1;
        EXPECT_TRUE(t->GetPosition(kFrame, &x, &y));
        return {x, y};
    }

    cKvdData data;
    cTracer* first = nullptr;
    cTracer* second = nullptr;
    cTracer* far = nullptr;
};

TEST_F(KvdMouseHandler, HoverActivatesTheEarlierOfOverlappingMarkers)
{
    cKvdMouseHandler7 handler(&data);
    EXPECT_EQ(handler.GetCursor(), Cursor::Arrow);
    move(handler, {54, 45}); // inside both squares
    EXPECT_TRUE(first->IsActive());
    EXPECT_FALSE(second->IsActive());
    EXPECT_EQ(handler.GetCursor(), Cursor::SizeAll);
    EXPECT_EQ(data.GetActiveTracer(), first);

    move(handler, {64, 45}); // only the second
    EXPECT_FALSE(first->IsActive());
    EXPECT_TRUE(second->IsActive());

    // Square edges: left and top inclusive, right and bottom exclusive (first: 40 .. 59).
    struct Case {
        Point at;
        bool hit;
    } cases[] = {{{40, 45}, true}, {{39.9, 45}, false}, {{50, 35}, true}, {{50, 55}, false}, {{30, 45}, false}};
    for (const Case& c : cases) {
        move(handler, c.at);
        EXPECT_EQ(first->IsActive(), c.hit) << c.at.x << "," << c.at.y;
    }
    move(handler, {0, 0});
    EXPECT_EQ(data.GetActiveTracer(), nullptr);
    EXPECT_EQ(handler.GetCursor(), Cursor::Arrow);

    // Objects whose range does not hold the frame are not hit.
    far->SetNumberBegin(kFrame + 1);
    move(handler, {viewX(80), viewY(60)});
    EXPECT_FALSE(far->IsActive());
}

TEST_F(KvdMouseHandler, SelectionModes)
{
    const Point onFirst{44, 45}, onSecond{64, 45}, nowhere{5, 150};
    struct Step {
        Point at;
        int32_t key;
        const char* selected; // first, second, far
    };
    struct Case {
        const char* what;
        const char* before;
        std::vector<Step> steps;
    } cases[] = {
        {"key 0 selects only the clicked object", "011", {{onFirst, 0, "100"}}},
        {"key 0 beside every object deselects all", "111", {{nowhere, 0, "000"}}},
        {"key 1 adds", "100", {{onSecond, 1, "110"}, {onFirst, 1, "110"}}},
        {"key 2 toggles", "100", {{onFirst, 2, "000"}, {onSecond, 2, "010"}, {onSecond, 2, "000"}}},
        {"keys 1 and 2 beside every object change nothing", "101", {{nowhere, 1, "101"}, {nowhere, 2, "101"}}},
        {"other keys change nothing", "010", {{onFirst, 3, "010"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cTracer* tracers[] = {first, second, far};
        for (int i = 0; i < 3; ++i)
            c.before[i] == '1' ? tracers[i]->Select() : tracers[i]->Deselect();
        cKvdMouseHandler7 handler(&data);
        for (const Step& s : c.steps) {
            click(handler, s.at, s.key);
            EXPECT_EQ(selection(), s.selected);
        }
    }
}

TEST_F(KvdMouseHandler, DraggingSubpixelTracersMovesThemByTheViewDeltaOverZoom)
{
    first->Select();
    second->Select();
    far->Lock(); // locked and unselected objects never move
    far->Select();
    cKvdMouseHandler7 handler(&data);
    EXPECT_FALSE(handler.IsTracerMoving());
    move(handler, {50, 45});
    handler.LButtonDown(kFrame, 50, 45, 1, kZoom, kX0, kY0);
    EXPECT_TRUE(handler.IsTracerMoving());
    handler.LMove(kFrame, 53, 43, 1, kZoom, kX0, kY0);
    EXPECT_EQ(handler.GetCursor(), Cursor::SizeAll);
    EXPECT_TRUE(handler.IsTracerMoving());
    handler.LButtonUp(kFrame, 53, 43, 1, kZoom, kX0, kY0);
    EXPECT_FALSE(handler.IsTracerMoving());
    EXPECT_EQ(handler.GetCursor(), Cursor::Arrow);

    EXPECT_DOUBLE_EQ(position(first).x, 21.5);
    EXPECT_DOUBLE_EQ(position(first).y, 19.0);
    EXPECT_DOUBLE_EQ(position(second).x, 25.5);
    EXPECT_DOUBLE_EQ(position(second).y, 19.0);
    EXPECT_DOUBLE_EQ(position(far).x, 80.0);
    EXPECT_DOUBLE_EQ(position(far).y, 60.0);
}

TEST_F(KvdMouseHandler, TracersWithoutFractionsJumpToThePictureUnderTheMouse)
{
    first->SetSubpixelFlag(false);
    second->SetSubpixelFlag(false);
    first->Select();
    second->Select();
    cKvdMouseHandler7 handler(&data);
    // View (53, 43) lies over the picture point (21.5, 19): both selected tracers land there,
    // rounded down, whatever their distance before.
    drag(handler, {50, 45}, {{53, 43}});
    EXPECT_DOUBLE_EQ(position(first).x, 21);
    EXPECT_DOUBLE_EQ(position(first).y, 19);
    EXPECT_DOUBLE_EQ(position(second).x, 21);
    EXPECT_DOUBLE_EQ(position(second).y, 19);

    // A one-pixel step at zoom 2 that stays over the same picture pixel changes nothing.
    second->Deselect();
    drag(handler, {viewX(21), viewY(19)}, {{viewX(21) + 1, viewY(19)}});
    EXPECT_DOUBLE_EQ(position(first).x, 21);
    drag(handler, {viewX(21), viewY(19)}, {{viewX(24), viewY(19) + 3}});
    EXPECT_DOUBLE_EQ(position(first).x, 24);
    EXPECT_DOUBLE_EQ(position(first).y, 20);
}

TEST_F(KvdMouseHandler, PositionsClampToTheImage)
{
    // first starts at (20, 20), view (50, 45).
    struct Case {
        Point to;
        Point expected;
    } cases[] = {
        {{-500, -500}, {0, 0}},
        {{1000, 1000}, {99, 79}},
        {{210, 165}, {99, 79}},     // exactly the image size
        {{209, 164}, {99.5, 79.5}}, // just inside keeps its fraction
    };
    for (const Case& c : cases) {
        first->SetPosition(kFrame, 20, 20);
        first->Select();
        cKvdMouseHandler7 handler(&data);
        drag(handler, {50, 45}, {c.to});
        EXPECT_DOUBLE_EQ(position(first).x, c.expected.x);
        EXPECT_DOUBLE_EQ(position(first).y, c.expected.y);
    }
}

TEST_F(KvdMouseHandler, RoiHandlesResizeSelectedTracers)
{
    // far at picture (80, 60): view centre (170, 125); ROI 10 x 10 gives half sides of 10.
    data.EnableLuminanceROI();
    cKvdMouseHandler7 handler(&data);
    far->Select();
    struct Case {
        Point at;
        Cursor cursor;
    } cases[] = {
        {{160, 115}, Cursor::SizeNWSE}, {{170, 115}, Cursor::SizeNS}, {{180, 115}, Cursor::SizeNESW},
        {{160, 125}, Cursor::SizeWE},   {{180, 125}, Cursor::SizeWE}, {{160, 135}, Cursor::SizeNESW},
        {{170, 135}, Cursor::SizeNS},   {{180, 135}, Cursor::SizeNWSE}, {{170, 125}, Cursor::SizeAll},
    };
    for (const Case& c : cases) {
        move(handler, c.at);
        EXPECT_EQ(handler.GetCursor(), c.cursor) << c.at.x << "," << c.at.y;
        EXPECT_TRUE(far->IsActive());
    }

    // The top-left handle dragged to 6 view pixels left of and 4 above the centre: ROI 6 x 4.
    move(handler, {160, 115});
    handler.LButtonDown(kFrame, 160, 115, 0, kZoom, kX0, kY0);
    EXPECT_FALSE(handler.IsTracerMoving()) << "a handle drag moves no position";
    handler.LMove(kFrame, 164, 121, 0, kZoom, kX0, kY0);
    EXPECT_EQ(handler.GetCursor(), Cursor::SizeNWSE);
    handler.LButtonUp(kFrame, 164, 121, 0, kZoom, kX0, kY0);
    int32_t w = 0, h = 0;
    far->GetROISize(w, h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    EXPECT_DOUBLE_EQ(position(far).x, 80);
    EXPECT_TRUE(far->IsSelected());

    // The bottom-right handle (now at centre + (6, 4)) to centre + (7, 9); beyond the centre 0.
    drag(handler, {176, 129}, {{177, 134}});
    far->GetROISize(w, h);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
    drag(handler, {177, 134}, {{150, 100}});
    far->GetROISize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(KvdMouseHandler, RoiHandlesOfUnselectedTracersCountForNothing)
{
    data.EnableLuminanceROI();
    cKvdMouseHandler7 roi(&data);
    // Inside far's marker, but on its top-left handle square.
    move(roi, {160, 115});
    EXPECT_FALSE(far->IsActive());
    EXPECT_EQ(roi.GetCursor(), Cursor::Arrow);
    drag(roi, {160, 115}, {{150, 100}});
    int32_t w = 0, h = 0;
    far->GetROISize(w, h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);

    // A handler made before the mode was switched on has no handles: the marker is hit.
    data.DisableLuminanceROI();
    cKvdMouseHandler7 plain(&data);
    data.EnableLuminanceROI();
    far->Select();
    move(plain, {160, 115});
    EXPECT_EQ(plain.GetCursor(), Cursor::SizeAll);
}

TEST_F(KvdMouseHandler, UnusableArgumentsChangeNothing)
{
    first->Select();
    cKvdMouseHandler7 handler(&data);
    move(handler, {50, 45});
    handler.LButtonDown(kFrame, 50, 45, 0, kZoom, kX0, kY0);
    for (double zoom : {0.0, -1.0, std::nan("")})
        handler.LMove(kFrame, 60, 60, 0, zoom, kX0, kY0);
    handler.LMove(kFrame, std::nan(""), 60, 0, kZoom, kX0, kY0);
    EXPECT_DOUBLE_EQ(position(first).x, 20);
    EXPECT_DOUBLE_EQ(position(first).y, 20);
    handler.RButtonDown(kFrame, 60, 60, 0, kZoom, kX0, kY0);
    handler.RMove(kFrame, 70, 70, 0, kZoom, kX0, kY0);
    handler.RButtonUp(kFrame, 70, 70, 0, kZoom, kX0, kY0);
    EXPECT_DOUBLE_EQ(position(first).x, 20);

    cKvdMouseHandler7 without(nullptr);
    without.Move(kFrame, 1, 1, 0, kZoom, 0, 0);
    without.LButtonDown(kFrame, 1, 1, 0, kZoom, 0, 0);
    without.LMove(kFrame, 5, 5, 0, kZoom, 0, 0);
    EXPECT_FALSE(without.IsTracerMoving());
}
