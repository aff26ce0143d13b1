/*
 * Checks the pure geometry behind the video views: how ViewGeometry fits and zooms a source image
 * into a target area, maps points between view and image, clamps zoom and centre, and how Roi
 * orders, clips and hit-tests a region. The parameterised cases trace the numbers for each fit
 * mode and for the rounding of the source area's right edge. The other tests feed degenerate input
 * such as no source, a zero-sized target, NaN and infinity, and check that nothing becomes NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "movieplaycontrol/views/geometry.h"

namespace {

using ql::views::PointD;
using ql::views::RectD;
using ql::views::Roi;
using ql::views::RoiRect;
using ql::views::SizeD;
using ql::views::ViewGeometry;

// One measure scenario: the requested fit mode, zoom and centre against an image and a target,
// with the expected actual zoom, actual centre, unrounded destination and exact source area.
struct MeasureCase {
    const char* name;
    SizeD image;
    SizeD target;
    int fitMode;
    double zoom;
    PointD centre;
    double actualZoom;
    PointD actualCentre;
    RectD destination;
    RectD sourceArea;
};

class ViewsMeasure : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(ViewsMeasure, FitsMapsAndRoundsTheSourceArea)
{
    const MeasureCase& c = GetParam();
    // The setters come first, and measure derives the actual values from them and the two sizes.
    ViewGeometry g;
    g.setFitMode(c.fitMode);
    g.setZoom(c.zoom);
    g.setCenter(c.centre);
    const auto result = g.measure(c.image, c.target);
    EXPECT_TRUE(result.visible);
    EXPECT_DOUBLE_EQ(g.actualZoom(), c.actualZoom);
    EXPECT_EQ(g.actualCenter(), c.actualCentre);
    // The destination is not rounded; the source area is exact.
    const RectD d = g.destination();
    EXPECT_NEAR(d.x, c.destination.x, 1e-9);
    EXPECT_NEAR(d.y, c.destination.y, 1e-9);
    EXPECT_NEAR(d.w, c.destination.w, 1e-9);
    EXPECT_NEAR(d.h, c.destination.h, 1e-9);
    EXPECT_EQ(g.sourceArea(), c.sourceArea);
    // Fitting leaves the requested values for when fitting is turned off.
    EXPECT_EQ(g.zoom(), ql::views::clampZoom(c.zoom));
    EXPECT_EQ(g.center(), c.centre);
}

// FitWhole: zoom min(320/640, 320/480) = 0.5, the 320 × 240 picture centred at y = (320 − 240)/2 =
// 40, and the centre moved to the image middle. Zoom2: destination x = 100 − 100 × 2 = −100, with
// the source area starting at 100 − 200/(2 × 2) = 50 and 100 wide.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewsMeasure,
    ::testing::Values(
        MeasureCase{"FitWhole", {640, 480}, {320, 320}, 3, 1, {7, 9}, 0.5, {320, 240}, {0, 40, 320, 240}, {0, 0, 640, 480}},
        MeasureCase{"Zoom2", {640, 480}, {200, 100}, 0, 2, {100, 50}, 2, {100, 50}, {-100, -50, 1280, 960}, {50, 25, 100, 50}},
        // FitMode 1 keeps the requested vertical centre, 2 the horizontal one.
        MeasureCase{"FitWidth", {640, 480}, {320, 100}, 1, 3, {10, 100}, 0.5, {320, 100}, {0, 0, 320, 240}, {0, 0, 640, 200}},
        MeasureCase{"FitHeight", {640, 480}, {100, 240}, 2, 3, {100, 10}, 0.5, {100, 240}, {0, 0, 320, 240}, {0, 0, 200, 480}},
        // Right edges: 150.05 -> 150, 150.25 -> 151 (a tenth of a pixel must show).
        MeasureCase{"EdgeBelowATenth", {640, 480}, {200, 200}, 0, 2, {100.025, 50}, 2, {100.025, 50}, {-100.05, -0, 1280, 960}, {50, 0, 100, 100}},
        MeasureCase{"EdgeAboveATenth", {640, 480}, {200, 200}, 0, 2, {100.125, 50}, 2, {100.125, 50}, {-100.25, -0, 1280, 960}, {50, 0, 101, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// Zoom is held within 0.01..50: 0, NaN and negatives become 0.01, and 100 becomes 50. setZoom
// returns whether the stored value changed, so writing the same value again returns false.
TEST(ViewsGeometry, ZoomIsClampedAndARepeatIsNoChange)
{
    struct Row {
        double written;
        double stored;
    };
    for (const Row row : {Row{0, 0.01}, Row{100, 50}, Row{std::nan(""), 0.01}, Row{-5, 0.01}, Row{2.5, 2.5}}) {
        ViewGeometry g;
        g.setZoom(3);
        EXPECT_TRUE(g.setZoom(row.written));
        EXPECT_EQ(g.zoom(), row.stored);
        EXPECT_FALSE(g.setZoom(row.written)) << row.written;
    }
}

TEST(ViewsGeometry, WithoutSourceOrAreaNothingIsVisibleAndNothingIsNaN)
{
    ViewGeometry g;
    g.setFitMode(3);
    // A first measure with a source makes the later one without a source report a change in zoom
    // and in area.
    g.measure(SizeD{640, 480}, SizeD{320, 320});
    auto result = g.measure(std::nullopt, SizeD{320, 320});
    EXPECT_FALSE(result.visible);
    EXPECT_TRUE(result.actualZoomChanged);
    EXPECT_TRUE(result.sourceAreaChanged);
    EXPECT_EQ(g.actualZoom(), 0);
    EXPECT_EQ(g.actualCenter(), PointD{});
    EXPECT_EQ(g.sourceArea(), RectD{});
    EXPECT_EQ(g.destination(), RectD{});

    // A pane squeezed to nothing: fitted zoom 0, no division by it.
    for (const SizeD target : {SizeD{0, 0}, SizeD{0, 200}, SizeD{200, 0}}) {
        result = g.measure(SizeD{640, 480}, target);
        EXPECT_FALSE(result.visible);
        EXPECT_EQ(g.actualZoom(), 0);
        EXPECT_TRUE(std::isfinite(g.actualCenter().x) && std::isfinite(g.actualCenter().y));
        EXPECT_EQ(g.sourceArea(), RectD{});
        const PointD p = g.imagePointOf({5, 5});
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    // setCenter refuses non-finite coordinates and reports no change.
    EXPECT_FALSE(g.setCenter({std::numeric_limits<double>::infinity(), 0}));
    EXPECT_FALSE(g.setCenter({0, std::nan("")}));
}

// With zoom 2, centre (100, 50) and a 200 × 100 target, view = (image − centre) × 2 + target/2:
// image (0, 0) → (−100, −50), and view (0, 0) → image (50, 25).
TEST(ViewsGeometry, PointMappingRoundTrips)
{
    ViewGeometry g;
    g.setZoom(2);
    g.setCenter({100, 50});
    g.measure(SizeD{640, 480}, SizeD{200, 100});
    EXPECT_EQ(g.viewPointOf({100, 50}), (PointD{100, 50}));
    EXPECT_EQ(g.viewPointOf({0, 0}), (PointD{-100, -50}));
    EXPECT_EQ(g.imagePointOf({0, 0}), (PointD{50, 25}));
    EXPECT_EQ(g.imagePointOf(g.viewPointOf({123.5, 77.25})), (PointD{123.5, 77.25}));
}

// At zoom 1, a 320 × 240 area over 640 × 480 confines the centre to 160..480 × 120..360, so (100,
// 400) → (160, 360). An image smaller than the area always centres at its middle.
TEST(ViewsGeometry, ClippedCenterKeepsTheImageOnTheArea)
{
    ViewGeometry g;
    g.measure(SizeD{640, 480}, SizeD{320, 240});
    ASSERT_EQ(g.actualZoom(), 1);
    EXPECT_EQ(g.clippedCenter({100, 400}, {640, 480}), (PointD{160, 360}));
    EXPECT_EQ(g.clippedCenter({300, 200}, {640, 480}), (PointD{300, 200}));
    g.measure(SizeD{100, 100}, SizeD{320, 240});
    for (const PointD p : {PointD{0, 0}, PointD{-500, 900}, PointD{99, 1}})
        EXPECT_EQ(g.clippedCenter(p, {100, 100}), (PointD{50, 50}));
}

// A 100 × 50 rectangle in 400 × 300 takes min(4, 6) = 4 around its middle (60, 45); 2 × 2 would
// give 150 and is held at 50. Zero width, zero height or NaN give nothing.
TEST(ViewsGeometry, CloseUpTakesTheSmallerZoomAndRefusesFlatRectangles)
{
    const SizeD area{400, 300};
    auto c = ViewGeometry::closeUp(10, 20, 110, 70, area);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->first, 4);
    EXPECT_EQ(c->second, (PointD{60, 45}));
    c = ViewGeometry::closeUp(110, 70, 10, 20, area); // either direction
    ASSERT_TRUE(c);
    EXPECT_EQ(c->first, 4);
    c = ViewGeometry::closeUp(0, 0, 2, 2, area);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->first, 50);
    EXPECT_FALSE(ViewGeometry::closeUp(10, 20, 10, 70, area));
    EXPECT_FALSE(ViewGeometry::closeUp(10, 20, 110, 20, area));
    EXPECT_FALSE(ViewGeometry::closeUp(std::nan(""), 20, 110, 70, area));
}

// set orders the corners and returns whether the region changed; a zero-width region collapses to
// its start point and hit-tests as kNone everywhere.
TEST(ViewsRoi, SetOrdersCollapsesAndReportsOnlyChanges)
{
    Roi roi;
    EXPECT_TRUE(roi.set({10, 20, 5, 8}));
    EXPECT_EQ(roi.rect(), (RoiRect{5, 8, 10, 20}));
    EXPECT_FALSE(roi.set({5, 8, 10, 20}));
    EXPECT_FALSE(roi.set({10, 20, 5, 8}));

    EXPECT_TRUE(roi.set({3, 4, 3, 9}));
    EXPECT_EQ(roi.rect(), (RoiRect{3, 4, 3, 4}));
    EXPECT_TRUE(roi.isEmpty());
    for (const PointD p : {PointD{3, 4}, PointD{0, 0}, PointD{3, 6}})
        EXPECT_EQ(roi.hitTest(p.x, p.y), Roi::kNone);

    Roi fresh;
    EXPECT_FALSE(fresh.set({0, 0, 0, 0})); // resetting an empty region
    EXPECT_TRUE(fresh.set({1, 1, 2, 2}));
    EXPECT_TRUE(fresh.set({0, 0, 0, 0}));
}

struct HitCase {
    double x, y;
    int code;
};

class ViewsRoiHit : public ::testing::TestWithParam<HitCase> {};

// A point within 4 pixels of an edge or corner gets that handle's code, even inside the rectangle
// (102, 103 → 1). (96, 125) is 4 left and hits, while 95.9 is past it and gets 9 like (150, 160).
// The plain inside is 0.
TEST_P(ViewsRoiHit, HandlesWinOverTheInside)
{
    Roi roi;
    roi.set({100, 100, 200, 150});
    EXPECT_EQ(roi.hitTest(GetParam().x, GetParam().y), GetParam().code) << GetParam().x << ", " << GetParam().y;
}

INSTANTIATE_TEST_SUITE_P(Points, ViewsRoiHit,
                         ::testing::Values(HitCase{102, 103, 1}, HitCase{150, 96, 5}, HitCase{204, 125, 6},
                                           HitCase{150, 125, 0}, HitCase{150, 153, 7}, HitCase{97, 150, 4},
                                           HitCase{150, 160, 9}, HitCase{196, 96, 2}, HitCase{204, 154, 3},
                                           HitCase{96, 125, 8}, HitCase{200, 150, 3}, HitCase{95.9, 125, 9}));

TEST(ViewsRoi, ClippedOrdersAndCutsToTheImage)
{
    // Corners are ordered and each is cut to 0..640 × 0..480.
    EXPECT_EQ(Roi::clipped({-5, 300, 700, 10}, {640, 480}), (RoiRect{0, 10, 640, 300}));
    // Wholly outside: comes back inverted for the caller's SetROI to order.
    EXPECT_EQ(Roi::clipped({700, 0, 800, 10}, {640, 480}), (RoiRect{700, 0, 640, 10}));
}

TEST(ViewsGeometry, TopDownStreamsUseTheHeightsSize)
{
    // A negative height, as for a top-down stream, counts by its size, so the fit matches
    // FitWhole's destination.
    const SizeD s = ql::views::imageSize(640, -480);
    EXPECT_EQ(s.w, 640);
    EXPECT_EQ(s.h, 480);
    ViewGeometry g;
    g.setFitMode(3);
    g.measure(s, SizeD{320, 320});
    EXPECT_EQ(g.destination(), (RectD{0, 40, 320, 240}));
}

} // namespace
