// Measurement series: the worked values of the computation rules for tracers, fix points,
// sticks and angles.
#include <gtest/gtest.h>

#include <cmath>

#include "kvddata/itemids.h"
#include "kvddata/kvditem.h"
#include "kvddata/stick.h"
#include "kvdtestutil.h"

using kvdtest::addTracer;
using kvdtest::Position;

namespace {

// Reads one frame of a computed series by its item identifier. A missing series is recorded as a
// test failure by the EXPECT_NE, and a missing series or an out-of-range frame returns -12345.0, a
// value no expectation here uses, so the calling expectation fails as well instead of reading past
// the buffer.
double value(const cKvdObject* object, const GUID& item, int32_t frame)
{
    const cKvdItem* series = object->GetItemPtr(item);
    EXPECT_NE(series, nullptr);
    // The frame is checked for a negative value before the unsigned cast; otherwise -1 would
    // become a huge index that might still pass the size test.
    if (!series || frame < 0 || uint32_t(frame) >= series->GetValueCount())
        return -12345.0;
    return series->GetValuePtr()[frame];
}

// Points at a distance of 10 in the given screen direction (degrees counter-clockwise from +X,
// screen Y pointing down) from a start point.
Position step(const Position& from, double degrees)
{
    const double r = degrees * M_PI / 180.0;
    // The next point sits one frame later, and Y is subtracted because screen Y grows downwards.
    // For example, 90 degrees from (200, 200) gives (200, 190).
    return {from.frame + 1, from.x + 10 * std::cos(r), from.y - 10 * std::sin(r)};
}

} // namespace

class KvdMeasureTest : public ::testing::Test {
protected:
    // Each test starts with 40 frames at 30 per second and scaled coordinates equal to pixels, so
    // a rate is the change per frame times 30.
    void SetUp() override { kvdtest::setPlainConditions(data, 40); }
    cKvdData data;
};

TEST_F(KvdMeasureTest, TracerWithTwoPositions)
{
    auto* tracer = addTracer(data, "t", {{10, 100, 100}, {11, 103, 104}});
    ASSERT_TRUE(tracer->Recalculate());
    EXPECT_TRUE(std::isnan(value(tracer, kvd::kvdItemDistance, 10)));
    // The distance at frame 11 is the step from (100, 100) to (103, 104), which is sqrt(9 + 16) =
    // 5. Frame 10 has no earlier position, so its distance is NaN.
    EXPECT_DOUBLE_EQ(value(tracer, kvd::kvdItemDistance, 11), 5.0);
    // Speed is a forward difference stored at the earlier frame: 5 pixels over 1/30 s gives 150 at
    // frame 10. Frame 11 has no next position, so its speed is NaN, and the acceleration at frame
    // 10 needs that speed.
    EXPECT_NEAR(value(tracer, kvd::kvdItemSpeed, 10), 150.0, 1e-9);
    EXPECT_TRUE(std::isnan(value(tracer, kvd::kvdItemSpeed, 11)));
    EXPECT_TRUE(std::isnan(value(tracer, kvd::kvdItemAcceleration, 10)));
    // The sum stands at every frame of the range, also where there is no position.
    EXPECT_EQ(value(tracer, kvd::kvdItemCumulativeDistance, 0), 0.0);
    EXPECT_EQ(value(tracer, kvd::kvdItemCumulativeDistance, 10), 0.0);
    EXPECT_DOUBLE_EQ(value(tracer, kvd::kvdItemCumulativeDistance, 11), 5.0);
    EXPECT_DOUBLE_EQ(value(tracer, kvd::kvdItemCumulativeDistance, 39), 5.0);
    EXPECT_EQ(value(tracer, kvd::kvdItemPixelX, 11), 103.0);
    EXPECT_TRUE(std::isnan(value(tracer, kvd::kvdItemPixelX, 12)));
    // Through the public reader: NaN at frames without a position.
    EXPECT_TRUE(std::isnan(tracer->GetItemValue(12, tracer->GetItemIndex("移動距離積算"))));
}

TEST_F(KvdMeasureTest, TopDownOffNegatesYButNotTheScreenDirection)
{
    data.SetOrigin(10, 20);
    data.SetTopDown(false);
    auto* tracer = addTracer(data, "t", {{0, 10, 50}, {1, 10, 40}});
    ASSERT_TRUE(tracer->Recalculate());
    EXPECT_EQ(value(tracer, kvd::kvdItemPixelX, 0), 0.0);
    // The origin (10, 20) and the position (10, 50) are 30 screen pixels apart vertically, below
    // the origin. With top-down off the Y value is negated to -30, and with it on it stays 30.
    EXPECT_EQ(value(tracer, kvd::kvdItemPixelY, 0), -30.0); // below the origin
    // The movement from (10, 50) to (10, 40) goes up the screen, so the direction is 90 under both
    // settings: top-down only changes the sign of the coordinates.
    EXPECT_DOUBLE_EQ(value(tracer, kvd::kvdItemDirection, 0), 90.0);
    data.SetTopDown(true);
    ASSERT_TRUE(tracer->Recalculate());
    EXPECT_EQ(value(tracer, kvd::kvdItemPixelY, 0), 30.0);
    EXPECT_DOUBLE_EQ(value(tracer, kvd::kvdItemDirection, 0), 90.0);
}

TEST_F(KvdMeasureTest, TurnsWrapIntoPlusMinus180)
{
    struct Case {
        double from;
        double to;
        double turn;
    };
    // The raw change is wrapped into [-180, 180]. For example, 170 to -170 is -340 raw and becomes
    // +20. The two 180-degree cases show that both -180 and +180 are kept at the boundary,
    // depending on the order of the headings.
    const Case cases[] = {{170, -170, 20}, {-170, 170, -20}, {10, 30, 20}, {90, -90, -180}, {-90, 90, 180}};
    for (const Case& c : cases) {
        cKvdData local;
        kvdtest::setPlainConditions(local, 5);
        const Position p0{0, 200, 200};
        const Position p1 = step(p0, c.from);
        const Position p2 = step(p1, c.to);
        auto* tracer = addTracer(local, "t", {p0, p1, p2});
        ASSERT_TRUE(tracer->Recalculate());
        EXPECT_NEAR(value(tracer, kvd::kvdItemDirection, 0), c.from, 1e-9);
        // The direction of the step from frame 0 to frame 1 is stored at frame 0, and the turn is
        // stored at frame 1, where the heading changes. Frame 0 has no earlier heading, so its
        // turn is NaN.
        EXPECT_NEAR(value(tracer, kvd::kvdItemTurn, 1), c.turn, 1e-9) << c.from << " -> " << c.to;
        EXPECT_TRUE(std::isnan(value(tracer, kvd::kvdItemTurn, 0)));
    }
}

TEST_F(KvdMeasureTest, ScaleLengthsOrImageSizeScaleTheCoordinates)
{
    struct Case {
        const char* pixels;
        const char* lx;
        const char* ly;
        double sx;
        double sy;
    };
    // The point (60, 60) lies 50 pixels from the origin (10, 10) on each axis. With 100 pixels
    // standing for 2 and 3, this gives 50·2/100 = 1.0 and 50·3/100 = 1.5. If either
    // ScaleLengthPixels or ScaleLengthX is 0, the scale width and height are used instead:
    // 50·320/640 = 25 and 50·120/480 = 12.5.
    const Case cases[] = {
        {"100", "2", "3", 1.0, 1.5},
        {"0", "2", "3", 50.0 * 320 / 640, 50.0 * 120 / 480}, // the image-size rule
        {"100", "0", "3", 50.0 * 320 / 640, 50.0 * 120 / 480},
    };
    for (const Case& c : cases) {
        cKvdData local;
        kvdtest::setPlainConditions(local, 3);
        local.SetScaleWidth(320);
        local.SetScaleHeight(120);
        local.SetOrigin(10, 10);
        ASSERT_TRUE(local.SetProperty("ScaleLengthPixels", c.pixels));
        ASSERT_TRUE(local.SetProperty("ScaleLengthX", c.lx));
        ASSERT_TRUE(local.SetProperty("ScaleLengthY", c.ly));
        auto* tracer = addTracer(local, "t", {{1, 60, 60}});
        ASSERT_TRUE(tracer->Recalculate());
        EXPECT_DOUBLE_EQ(value(tracer, kvd::kvdItemScaledX, 1), c.sx) << c.pixels << c.lx;
        EXPECT_DOUBLE_EQ(value(tracer, kvd::kvdItemScaledY, 1), c.sy) << c.pixels << c.lx;
    }
}

TEST_F(KvdMeasureTest, ForwardDifferencesAreNanAtTheLastFrame)
{
    cKvdData local;
    kvdtest::setPlainConditions(local, 6);
    // Every frame from 0 to 5 has a position for all three tracers, so the only NaN in a forward
    // series is at frame 5, the last one, which has no frame after it.
    auto* a = addTracer(local, "a", {{0, 0, 0}, {1, 1, 2}, {2, 3, 3}, {3, 6, 3}, {4, 8, 1}, {5, 9, 4}});
    auto* b = addTracer(local, "b", {{0, 5, 5}, {1, 6, 5}, {2, 6, 7}, {3, 9, 9}, {4, 9, 12}, {5, 4, 9}});
    auto* c = addTracer(local, "c", {{0, 9, 1}, {1, 9, 3}, {2, 7, 3}, {3, 1, 1}, {4, 0, 5}, {5, 2, 2}});
    auto* stick = new cStick(&local);
    stick->SetTracer1(a);
    stick->SetTracer2(b);
    auto* angle = new cAngle(&local);
    angle->SetTracer0(a);
    angle->SetTracer1(b);
    angle->SetTracer2(c);
    ASSERT_TRUE(stick->Initialize());
    ASSERT_TRUE(angle->Initialize());
    ASSERT_TRUE(local.Recalculate());

    const GUID forward[] = {kvd::kvdItemSpeed,          kvd::kvdItemAcceleration,
                            kvd::kvdItemAngularVelocity, kvd::kvdItemAngularAcceleration};
    for (const GUID& id : forward) {
        EXPECT_FALSE(std::isnan(value(a, id, 1))) << ql::guidToString(id);
        EXPECT_TRUE(std::isnan(value(a, id, 5))) << ql::guidToString(id);
    }
    const GUID stickForward[] = {kvd::kvdItemStretchVelocity,   kvd::kvdItemStretchAcceleration,
                                 kvd::kvdItemRotationVelocity,  kvd::kvdItemRotationAcceleration,
                                 kvd::kvdItemDeltaXVelocity,    kvd::kvdItemDeltaYVelocity,
                                 kvd::kvdItemDeltaXAcceleration, kvd::kvdItemDeltaYAcceleration};
    for (const GUID& id : stickForward) {
        // The stick is checked at frame 2 because its accelerations at frame k use velocities at k
        // and k + 1, and those reach frame k + 2. Frame 2 is far enough from frame 5 to have every
        // value.
        EXPECT_FALSE(std::isnan(value(stick, id, 2))) << ql::guidToString(id);
        EXPECT_TRUE(std::isnan(value(stick, id, 5))) << ql::guidToString(id);
    }
    for (const GUID& id : {kvd::kvdItemAngularVelocity, kvd::kvdItemAngularAcceleration}) {
        EXPECT_FALSE(std::isnan(value(angle, id, 1)));
        EXPECT_TRUE(std::isnan(value(angle, id, 5)));
    }
    // The series that are not forward differences still have the last frame.
    EXPECT_FALSE(std::isnan(value(a, kvd::kvdItemDistance, 5)));
    // Length and angle describe a single frame and need no later frame, so they stay defined at
    // frame 5.
    EXPECT_FALSE(std::isnan(value(stick, kvd::kvdItemStickLength, 5)));
    EXPECT_FALSE(std::isnan(value(angle, kvd::kvdItemAngle360, 5)));
}

TEST_F(KvdMeasureTest, StickSeries)
{
    struct Case {
        double x2;
        double y2;
        double rotation;
    };
    // Tracer1 at (100, 100); screen Y grows downwards, top-down on.
    const Case cases[] = {
        {100, 50, 90},                                  // same X
        {100, 100, 90},                                 // same point
        {150, 50, 45},                                  // right and above: positive
        {150, 150, -45},                                // right and below: negative
        {50, 100, 180},                                 // straight left
        {50, 150, -135},
        {150, 100, 0},
    };
    for (const Case& c : cases) {
        cKvdData local;
        kvdtest::setPlainConditions(local, 3);
        auto* a = addTracer(local, "a", {{0, 100, 100}, {1, 100, 100}});
        auto* b = addTracer(local, "b", {{0, c.x2, c.y2}, {1, c.x2 + 3, c.y2 + 4}});
        auto* stick = new cStick(&local);
        stick->SetTracer1(a);
        stick->SetTracer2(b);
        ASSERT_TRUE(stick->Initialize());
        ASSERT_TRUE(local.Recalculate());
        EXPECT_DOUBLE_EQ(value(stick, kvd::kvdItemRotation, 0), c.rotation) << c.x2 << "," << c.y2;
        EXPECT_DOUBLE_EQ(value(stick, kvd::kvdItemDeltaX, 0), c.x2 - 100);
        EXPECT_DOUBLE_EQ(value(stick, kvd::kvdItemDeltaY, 1), c.y2 + 4 - 100);
    }
}

TEST_F(KvdMeasureTest, StickLengthsRatesAndSums)
{
    auto* a = addTracer(data, "a", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {4, 0, 0}});
    auto* b = addTracer(data, "b", {{0, 3, 4}, {1, 6, 8}, {2, 6, 8}, {4, 1, 1}});
    auto* stick = new cStick(&data);
    stick->SetTracer1(a);
    stick->SetTracer2(b);
    ASSERT_TRUE(stick->Initialize());
    ASSERT_TRUE(data.Recalculate());
    // The lengths are |(3, 4)| = 5 and |(6, 8)| = 10. The stretch is the change from the previous
    // frame, 10 - 5 = 5, and it is NaN at frame 0.
    EXPECT_DOUBLE_EQ(value(stick, kvd::kvdItemStickLength, 0), 5.0);
    EXPECT_DOUBLE_EQ(value(stick, kvd::kvdItemStickLength, 1), 10.0);
    EXPECT_TRUE(std::isnan(value(stick, kvd::kvdItemStickStretch, 0)));
    EXPECT_DOUBLE_EQ(value(stick, kvd::kvdItemStickStretch, 1), 5.0);
    // The rate at k is the change into k + 1 over the frame time.
    EXPECT_NEAR(value(stick, kvd::kvdItemStretchVelocity, 0), 150.0, 1e-9);
    EXPECT_NEAR(value(stick, kvd::kvdItemStretchVelocity, 1), 0.0, 1e-9);
    // The stretch velocity is 150 at frame 0 ((10 - 5)·30) and 0 at frame 1. The acceleration at
    // frame 0 is therefore (0 - 150)·30 = -4500.
    EXPECT_NEAR(value(stick, kvd::kvdItemStretchAcceleration, 0), -4500.0, 1e-6);
    // Frame 3 has no positions: a gap in the sums, which carry on after it.
    EXPECT_DOUBLE_EQ(value(stick, kvd::kvdItemDeltaXSum, 2), 15.0);
    EXPECT_TRUE(std::isnan(value(stick, kvd::kvdItemDeltaXSum, 3)));
    EXPECT_DOUBLE_EQ(value(stick, kvd::kvdItemDeltaXSum, 4), 16.0);
    // DeltaY goes from 4 to 8 between frames 0 and 1, so its velocity is 4·30 = 120.
    EXPECT_NEAR(value(stick, kvd::kvdItemDeltaYVelocity, 0), 120.0, 1e-9);
    EXPECT_TRUE(std::isnan(value(stick, kvd::kvdItemStickStretch, 4)));
}

TEST_F(KvdMeasureTest, AngleCases)
{
    struct Case {
        double x1, y1, x2, y2; // arm ends; vertex at (100, 100)
        double deg360;
        double deg180;
    };
    // Angle360 is measured counter-clockwise on the screen from arm 1 to arm 2. Angle180 maps
    // values above 180 to negative ones, so 270 becomes -90, while 180 itself stays 180. An arm of
    // zero length has no direction, so both values are NaN.
    const Case cases[] = {
        {150, 100, 180, 100, 0, 0},     // both arms the same way
        {150, 100, 100, 150, 270, -90}, // second arm 90 degrees clockwise on the screen
        {150, 100, 100, 50, 90, 90},    // counter-clockwise
        {150, 100, 50, 100, 180, 180},  // opposite
        {100, 100, 50, 100, NAN, NAN},  // an arm of length 0
    };
    for (const Case& c : cases) {
        cKvdData local;
        kvdtest::setPlainConditions(local, 2);
        auto* vertex = addTracer(local, "v", {{0, 100, 100}});
        auto* arm1 = addTracer(local, "a", {{0, c.x1, c.y1}});
        auto* arm2 = addTracer(local, "b", {{0, c.x2, c.y2}});
        auto* angle = new cAngle(&local);
        angle->SetTracer0(vertex);
        angle->SetTracer1(arm1);
        angle->SetTracer2(arm2);
        ASSERT_TRUE(angle->Initialize());
        ASSERT_TRUE(local.Recalculate());
        const double v360 = value(angle, kvd::kvdItemAngle360, 0);
        const double v180 = value(angle, kvd::kvdItemAngle180, 0);
        if (std::isnan(c.deg360)) {
            EXPECT_TRUE(std::isnan(v360));
            EXPECT_TRUE(std::isnan(v180));
        } else {
            EXPECT_NEAR(v360, c.deg360, 1e-9) << c.x2 << "," << c.y2;
            EXPECT_NEAR(v180, c.deg180, 1e-9) << c.x2 << "," << c.y2;
        }
    }
}

TEST_F(KvdMeasureTest, AngleRateTakesTheShorterWayRound)
{
    struct Case {
        double from;
        double to;
        double turn;
    };
    // The change between frames takes the shorter way round. For example, 350 to 10 is +20, which
    // at 30 frames per second gives 600 degrees per second. 90 to 300 is 210 raw, which becomes
    // -150.
    const Case cases[] = {{350, 10, 20}, {10, 350, -20}, {90, 300, -150}, {30, 100, 70}};
    for (const Case& c : cases) {
        cKvdData local;
        kvdtest::setPlainConditions(local, 3);
        // Arm 1 points along +X; arm 2 at the wanted angle counter-clockwise on the screen.
        auto arm = [](double degrees) {
            const double r = degrees * M_PI / 180.0;
            // Arm 2 ends 50 pixels from the vertex (100, 100). Y is subtracted so that positive
            // angles turn counter-clockwise on the screen.
            return std::pair{100 + 50 * std::cos(r), 100 - 50 * std::sin(r)};
        };
        const auto [x0, y0] = arm(c.from);
        const auto [x1, y1] = arm(c.to);
        auto* vertex = addTracer(local, "v", {{0, 100, 100}, {1, 100, 100}});
        auto* arm1 = addTracer(local, "a", {{0, 150, 100}, {1, 150, 100}});
        auto* arm2 = addTracer(local, "b", {{0, x0, y0}, {1, x1, y1}});
        auto* angle = new cAngle(&local);
        angle->SetTracer0(vertex);
        angle->SetTracer1(arm1);
        angle->SetTracer2(arm2);
        ASSERT_TRUE(angle->Initialize());
        ASSERT_TRUE(local.Recalculate());
        EXPECT_NEAR(value(angle, kvd::kvdItemAngle360, 0), c.from, 1e-9);
        EXPECT_NEAR(value(angle, kvd::kvdItemAngularVelocity, 0), c.turn * 30.0, 1e-6)
            << c.from << " -> " << c.to;
    }
}

TEST_F(KvdMeasureTest, FixPointSeriesAndLuminanceSquaredDistance)
{
    data.SetOrigin(5, 5);
    auto* point = new cFixPoint(&data);
    ASSERT_TRUE(point->Initialize());
    point->SetNumberBegin(2);
    point->SetNumberEnd(4);
    ASSERT_TRUE(point->SetPosition(3, 15, 25));
    // The fixed point holds its one position over frames 2 to 4 and is NaN outside them. Relative
    // to the origin (5, 5), the position (15, 25) gives X 10 and Y 20.
    ASSERT_TRUE(point->Recalculate());
    EXPECT_TRUE(std::isnan(value(point, kvd::kvdItemPixelX, 1)));
    EXPECT_EQ(value(point, kvd::kvdItemPixelX, 2), 10.0);
    EXPECT_EQ(value(point, kvd::kvdItemScaledY, 4), 20.0);
    ASSERT_TRUE(point->RemoveItem(kvd::kvdItemScaledY));
    // With the ScaledY series removed, the point cannot write all of its series, so Recalculate
    // reports failure.
    EXPECT_FALSE(point->Recalculate());

    auto* tracer = addTracer(data, "t", {{0, 0, 0}, {1, 3, 4}});
    data.EnableLuminanceROI();
    ASSERT_TRUE(tracer->Recalculate());
    // When the luminance ROI is enabled, the tracer also gets a squared step length: 3² + 4² = 25
    // at frame 1. Frame 0 has no earlier position and is NaN.
    EXPECT_DOUBLE_EQ(value(tracer, kvd::kvdItemSquaredDistance, 1), 25.0);
    EXPECT_TRUE(std::isnan(value(tracer, kvd::kvdItemSquaredDistance, 0)));
}

TEST_F(KvdMeasureTest, RecalculateStopsAtTheFirstObjectThatFails)
{
    auto* broken = new cStick(&data); // no tracers: cannot be measured
    ASSERT_TRUE(broken->Initialize());
    auto* tracer = addTracer(data, "t", {{0, 1, 1}});
    // A stick without tracers fails, and the data set stops there. The tracer created after it
    // keeps NaN values until the stick is removed, after which the whole set recalculates and X
    // reads 1.
    EXPECT_FALSE(data.Recalculate());
    EXPECT_TRUE(std::isnan(value(tracer, kvd::kvdItemPixelX, 0))) << "the tracer after it is not measured";
    broken->Remove();
    EXPECT_TRUE(data.Recalculate());
    EXPECT_EQ(value(tracer, kvd::kvdItemPixelX, 0), 1.0);
}
