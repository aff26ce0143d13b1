// Recalculate of the four object classes: positions and the data set's conditions become the
// measurement series. Every pass is linear over the frames and writes the items in place; a
// value that needs a missing input is NaN.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kvddata/itemids.h"
#include "kvddata/kvddata.h"
#include "kvddata/kvditem.h"
#include "kvddata/stick.h"
#include "kvddata/tracer.h"

namespace {

// Every missing value written in this file is this NaN.
const double kPi = 4.0 * std::atan(1.0);
const double kNaN = KVD_VALUE_NAN;

double square(double v)
{
    return v * v;
}

// The conditions a computation reads, taken once at its start.
struct Conditions {
    // A null data set leaves every member at its default, so frames is 0, time() is NaN and each
    // computation's loops run zero times.
    explicit Conditions(const cKvdData* data)
    {
        if (!data)
            return;
        frames = static_cast<int32_t>(data->GetFrameCount());
        framesPerSecond = data->GetFramesPerSecond();
        // Top-down images keep y as given; otherwise y is negated. Example: origin y 100 and
        // position y 130 give 30 top-down, -30 otherwise.
        ySign = data->IsTopDown() ? 1.0 : -1.0;
        scaleWidth = data->GetScaleWidth();
        scaleHeight = data->GetScaleHeight();
        imageWidth = data->GetImageWidth();
        imageHeight = data->GetImageHeight();
        data->GetOrigin(&originX, &originY);
        data->GetScalingFactor(&p, &lx, &ly);
    }

    // Example: at 30 frames per second, frame 3 is 0.1 s and dt(3) is 1/30 s.
    double time(int64_t k) const { return k >= 0 && k < frames ? k / framesPerSecond : kNaN; }
    // NaN at the last frame: the forward differences have no next frame there.
    double dt(int64_t k) const { return time(k + 1) - time(k); }
    double pixelX(double x) const { return x - originX; }
    double pixelY(double y) const { return (y - originY) * ySign; }
    // A NaN scale length counts as set, as it compares unequal to 0.
    bool lengthsSet() const { return p != 0.0 && lx != 0.0 && ly != 0.0; }
    // With all three scale lengths set, p pixels stand for lx units: p 100, lx 0.5 and px 40 give
    // 0.2. Otherwise the scale width spans the image width: 2.0 over 640 pixels turns px 320 into
    // 1.0.
    double scaledX(double px) const
    {
        return lengthsSet() ? lx * ((1.0 / p) * px) : (scaleWidth / imageWidth) * px;
    }
    double scaledY(double py) const
    {
        return lengthsSet() ? (ly * (1.0 / p)) * py : (scaleHeight / imageHeight) * py;
    }

    int32_t frames = 0;
    double framesPerSecond = 0.0;
    double ySign = 1.0;
    double scaleWidth = 0.0;
    double scaleHeight = 0.0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    double p = 0.0;
    double lx = 0.0;
    double ly = 0.0;
};

// Writable view of one item; writes outside the series (or to a missing item) are dropped.
struct Series {
    // A missing item leaves values null, so every set is dropped and every get answers NaN; count
    // keeps writes inside the item's own length.
    Series(const cKvdObject& object, const GUID& id)
    {
        if (cKvdItem* item = object.GetItemPtr(id)) {
            values = item->GetValuePtr();
            count = item->GetValueCount();
        }
    }
    bool present() const { return values != nullptr; }
    void set(int64_t k, double v)
    {
        if (values && k >= 0 && k < count)
            values[k] = v;
    }
    double get(int64_t k) const { return values && k >= 0 && k < count ? values[k] : kNaN; }

    double* values = nullptr;
    int64_t count = 0;
};

// A tracer's scaled coordinates where it is valid, else NaN. The series are looked up once.
class TracerPoint {
public:
    // Both scaled items must exist, otherwise m_x stays null and x and y answer NaN at every
    // frame; the length is the shorter of the two series.
    explicit TracerPoint(const cTracer* tracer) : m_tracer(tracer)
    {
        if (!tracer)
            return;
        const cKvdItem* x = tracer->GetItemPtr(kvd::kvdItemScaledX);
        const cKvdItem* y = tracer->GetItemPtr(kvd::kvdItemScaledY);
        if (x && y) {
            m_x = x->GetValuePtr();
            m_y = y->GetValuePtr();
            m_count = std::min(x->GetValueCount(), y->GetValueCount());
        }
    }
    double x(int64_t k) const { return valid(k) ? m_x[k] : kNaN; }
    double y(int64_t k) const { return valid(k) ? m_y[k] : kNaN; }

private:
    bool valid(int64_t k) const
    {
        return m_x && k >= 0 && k < m_count && m_tracer->IsValidNumber(static_cast<int32_t>(k));
    }

    const cTracer* m_tracer;
    const double* m_x = nullptr;
    const double* m_y = nullptr;
    int64_t m_count = 0;
};

// Direction of the arm (dx, dy) as the angle of (dx, -dy) from +X, in [0, 2 pi); NaN for a
// zero-length arm.
double armDirection(double dx, double dy)
{
    // Example: arm (1, 1) gives acos 0.707 = pi/4, and as dy is positive 7 pi/4 (315 degrees); arm
    // (0, -1) gives pi/2. r is clamped because rounding can push it past -1 .. 1, where acos is
    // NaN. A NaN component makes the result NaN.
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0)
        return kNaN;
    const double r = dx / length;
    double a = r >= 1.0 ? 0.0 : r <= -1.0 ? kPi : std::acos(r);
    if (dy > 0.0)
        a = 2.0 * kPi - a;
    return a;
}

} // namespace

// Fails without touching the items when IsValid refuses the tracer. n is capped by the flag
// array's length, so indices stay below it; the qualified IsValidNumber call is not dispatched
// virtually.
bool cTracer::Recalculate()
{
    if (!IsValid())
        return false;
    const Conditions c(GetParent());
    const int64_t n = std::min<int64_t>(c.frames, static_cast<int64_t>(m_flags.size()));
    auto valid = [&](int64_t k) { return k >= 0 && k < n && cTracer::IsValidNumber(int32_t(k)); };
    auto sx = [&](int64_t k) { return c.scaledX(c.pixelX(m_x[k])); };
    auto sy = [&](int64_t k) { return c.scaledY(c.pixelY(m_y[k])); };

    Series pixelX(*this, kvd::kvdItemPixelX), pixelY(*this, kvd::kvdItemPixelY);
    Series scaledX(*this, kvd::kvdItemScaledX), scaledY(*this, kvd::kvdItemScaledY);
    // Positions are written for every frame below n, NaN where the tracer has no value, whatever
    // the frame range used below.
    for (int64_t k = 0; k < n; ++k) {
        const bool v = valid(k);
        pixelX.set(k, v ? c.pixelX(m_x[k]) : kNaN);
        pixelY.set(k, v ? c.pixelY(m_y[k]) : kNaN);
        scaledX.set(k, v ? sx(k) : kNaN);
        scaledY.set(k, v ? sy(k) : kNaN);
    }

    auto step = [&](int64_t from, int64_t to) {
        return std::sqrt(square(sx(to) - sx(from)) + square(sy(to) - sy(from)));
    };
    // Forward difference: 0.3 units to the next frame at 30 frames per second gives 9 units per
    // second; NaN when frame k or k + 1 is not valid.
    auto speed = [&](int64_t k) { return valid(k) && valid(k + 1) ? step(k, k + 1) / c.dt(k) : kNaN; };
    // Uses the raw pixel arrays, so neither origin, scale nor IsTopDown affect it; y is taken as
    // growing downward, so a step of (+1, -1) pixels gives 45 degrees.
    auto direction = [&](int64_t k) {
        return valid(k) && valid(k + 1)
                   ? std::atan2(m_y[k] - m_y[k + 1], m_x[k + 1] - m_x[k]) * 180.0 / kPi
                   : kNaN;
    };
    // Change from the step into frame k to the step out of it, wrapped into -180 .. 180: 170 then
    // -170 gives -340, wrapped to +20.
    auto turn = [&](int64_t k) {
        if (!valid(k) || !valid(k - 1))
            return kNaN;
        double d = direction(k) - direction(k - 1);
        if (d > 180.0)
            d -= 360.0;
        if (d < -180.0)
            d += 360.0;
        return d;
    };
    auto angularVelocity = [&](int64_t k) {
        return valid(k) && valid(k + 1) ? turn(k) / c.dt(k) : kNaN;
    };

    Series distance(*this, kvd::kvdItemDistance), speeds(*this, kvd::kvdItemSpeed);
    Series acceleration(*this, kvd::kvdItemAcceleration);
    Series cumulative(*this, kvd::kvdItemCumulativeDistance);
    Series directions(*this, kvd::kvdItemDirection), turns(*this, kvd::kvdItemTurn);
    Series angular(*this, kvd::kvdItemAngularVelocity);
    Series angularAcceleration(*this, kvd::kvdItemAngularAcceleration);
    Series squared(*this, kvd::kvdItemSquaredDistance);
    double sum = 0.0;
    // Only frames m_numberBegin .. m_numberEnd, cut to 0 .. n - 1, are written here; other frames
    // keep the values they held, and the running sum starts at the range's first frame.
    const int64_t last = std::min<int64_t>(m_numberEnd, n - 1);
    for (int64_t k = std::max(m_numberBegin, 0); k <= last; ++k) {
        const bool backward = valid(k) && valid(k - 1);
        const bool forward = valid(k) && valid(k + 1);
        const double d = backward ? step(k - 1, k) : kNaN;
        distance.set(k, d);
        speeds.set(k, speed(k));
        // Needs frames k, k + 1 and k + 2 valid, as speed(k + 1) reads frame k + 2.
        acceleration.set(k, forward ? (speed(k + 1) - speed(k)) / c.dt(k) : kNaN);
        // Frames without a backward step add nothing but still get the running total: steps 1, 2,
        // NaN give 1, 3, 3.
        if (valid(k) && !std::isnan(d))
            sum += d;
        cumulative.set(k, sum);
        directions.set(k, direction(k));
        turns.set(k, turn(k));
        angular.set(k, angularVelocity(k));
        angularAcceleration.set(
            k, forward ? (angularVelocity(k + 1) - angularVelocity(k)) / c.dt(k) : kNaN);
        if (squared.present())
            squared.set(k, backward ? square(sx(k) - sx(k - 1)) + square(sy(k) - sy(k - 1)) : kNaN);
    }
    return true;
}

// Fails only when an item is missing. The pixel series are written first and read back for
// scaling, so a missing scaled item returns false with the pixel series already updated.
bool cFixPoint::Recalculate()
{
    Series pixelX(*this, kvd::kvdItemPixelX), pixelY(*this, kvd::kvdItemPixelY);
    if (!pixelX.present() || !pixelY.present())
        return false;
    const Conditions c(GetParent());
    for (int64_t k = 0; k < c.frames; ++k) {
        const bool v = cFixPoint::IsValidNumber(int32_t(k));
        pixelX.set(k, v ? c.pixelX(m_fixedX) : kNaN);
        pixelY.set(k, v ? c.pixelY(m_fixedY) : kNaN);
    }
    Series scaledX(*this, kvd::kvdItemScaledX), scaledY(*this, kvd::kvdItemScaledY);
    if (!scaledX.present() || !scaledY.present())
        return false;
    for (int64_t k = 0; k < c.frames; ++k) {
        scaledX.set(k, c.scaledX(pixelX.get(k)));
        scaledY.set(k, c.scaledY(pixelY.get(k)));
    }
    return true;
}

// Reads the tracers' stored scaled series, so results reflect each tracer's last Recalculate;
// recalculate the tracers first. Each lambda ending in V is its plain form gated by the stick's
// validity at the frame asked for.
bool cStick::Recalculate()
{
    if (!IsValid())
        return false;
    const Conditions c(GetParent());
    const int64_t n = c.frames;
    auto valid = [&](int64_t k) { return k >= 0 && k < n && cStick::IsValidNumber(int32_t(k)); };
    const TracerPoint first(m_tracer1), second(m_tracer2);
    auto x1 = [&](int64_t k) { return first.x(k); };
    auto y1 = [&](int64_t k) { return first.y(k); };
    auto x2 = [&](int64_t k) { return second.x(k); };
    auto y2 = [&](int64_t k) { return second.y(k); };
    // Each series read at frame j only where the stick is valid.
    auto gated = [&](auto f) { return [&, f](int64_t j) { return valid(j) ? f(j) : kNaN; }; };

    // Written ungated: NaN only where either tracer point is NaN.
    auto length = [&](int64_t k) { return std::sqrt(square(y2(k) - y1(k)) + square(x2(k) - x1(k))); };
    auto lengthV = gated(length);
    // 2.0 then 2.5 gives 0.5; stretchVelocity divides the next frame's stretch by dt(k), so 0.5 at
    // 30 frames per second gives 15.
    auto stretch = [&](int64_t k) { return lengthV(k) - lengthV(k - 1); };
    auto stretchV = gated(stretch);
    auto stretchVelocity = [&](int64_t k) { return stretchV(k + 1) / c.dt(k); };
    auto stretchVelocityV = gated(stretchVelocity);
    // Degrees of the vector from endpoint 1 to endpoint 2, in (-180, 180], negated when endpoint 2
    // has the larger y. Example: (0, 0) to (1, 1) gives -45; (0, 0) to (-1, -1) gives 135; equal x
    // gives 90 whichever end is higher.
    auto rotation = [&](int64_t k) {
        const double ax = x1(k), ay = y1(k), bx = x2(k), by = y2(k);
        if (std::isnan(ax) || std::isnan(ay) || std::isnan(bx) || std::isnan(by))
            return kNaN;
        if (ax == bx)
            return 90.0;
        double theta = std::atan(std::fabs(by - ay) / std::fabs(bx - ax)) * 180.0 / kPi;
        if (ax > bx)
            theta = 180.0 - theta;
        if (by > ay)
            theta = -theta;
        return theta;
    };
    auto rotationV = gated(rotation);
    auto rotationVelocity = [&](int64_t k) { return rotationV(k + 1) / c.dt(k); };
    auto rotationVelocityV = gated(rotationVelocity);
    auto dx = [&](int64_t k) { return x2(k) - x1(k); };
    auto dy = [&](int64_t k) { return y2(k) - y1(k); };
    auto dxVelocity = [&](int64_t k) { return valid(k) ? dx(k) / c.dt(k) : kNaN; };
    auto dyVelocity = [&](int64_t k) { return valid(k) ? dy(k) / c.dt(k) : kNaN; };

    Series lengths(*this, kvd::kvdItemStickLength), stretches(*this, kvd::kvdItemStickStretch);
    Series stretchVelocities(*this, kvd::kvdItemStretchVelocity);
    Series stretchAccelerations(*this, kvd::kvdItemStretchAcceleration);
    Series rotations(*this, kvd::kvdItemRotation);
    Series rotationVelocities(*this, kvd::kvdItemRotationVelocity);
    Series rotationAccelerations(*this, kvd::kvdItemRotationAcceleration);
    Series deltaX(*this, kvd::kvdItemDeltaX), deltaY(*this, kvd::kvdItemDeltaY);
    Series sumX(*this, kvd::kvdItemDeltaXSum), sumY(*this, kvd::kvdItemDeltaYSum);
    Series velocityX(*this, kvd::kvdItemDeltaXVelocity), velocityY(*this, kvd::kvdItemDeltaYVelocity);
    Series accelerationX(*this, kvd::kvdItemDeltaXAcceleration);
    Series accelerationY(*this, kvd::kvdItemDeltaYAcceleration);
    double totalX = 0.0;
    double totalY = 0.0;
    // dt is NaN at the last frame, so every velocity and acceleration series ends in NaN there.
    for (int64_t k = 0; k < n; ++k) {
        const double dt = c.dt(k);
        lengths.set(k, length(k));
        stretches.set(k, stretch(k));
        stretchVelocities.set(k, stretchVelocity(k));
        stretchAccelerations.set(k, (stretchVelocityV(k + 1) - stretchVelocityV(k)) / dt);
        rotations.set(k, rotation(k));
        rotationVelocities.set(k, rotationVelocity(k));
        rotationAccelerations.set(k, (rotationVelocityV(k + 1) - rotationVelocityV(k)) / dt);
        const double ddx = dx(k);
        const double ddy = dy(k);
        deltaX.set(k, ddx);
        deltaY.set(k, ddy);
        // Unlike the tracer's cumulative distance, these sums are NaN at frames without a value
        // while the total carries on: dx 1, NaN, 2 gives 1, NaN, 3.
        if (valid(k) && !std::isnan(ddx)) {
            totalX += ddx;
            sumX.set(k, totalX);
        } else {
            sumX.set(k, kNaN);
        }
        if (valid(k) && !std::isnan(ddy)) {
            totalY += ddy;
            sumY.set(k, totalY);
        } else {
            sumY.set(k, kNaN);
        }
        velocityX.set(k, dxVelocity(k));
        velocityY.set(k, dyVelocity(k));
        // gated builds a fresh wrapper on each call; the result is NaN when frame k or k + 1 is
        // not valid for the stick.
        accelerationX.set(k, (gated(dxVelocity)(k + 1) - gated(dxVelocity)(k)) / dt);
        accelerationY.set(k, (gated(dyVelocity)(k + 1) - gated(dyVelocity)(k)) / dt);
    }
    return true;
}

// The first tracer is the vertex; like the stick, the angle reads the tracers' stored scaled
// series.
bool cAngle::Recalculate()
{
    if (!m_tracer0 || !m_tracer1 || !m_tracer2)
        return false;
    const Conditions c(GetParent());
    const int64_t n = c.frames;
    auto valid = [&](int64_t k) { return k >= 0 && k < n && cAngle::IsValidNumber(int32_t(k)); };
    const TracerPoint vertex(m_tracer0), arm1(m_tracer1), arm2(m_tracer2);
    // Angle from arm 1 to arm 2 in [0, 360): arm 1 along +X (0) and arm 2 of (0, 1) (3 pi/2) give
    // 270. It is not gated by the angle's validity, so it has a value wherever all three tracer
    // points do.
    auto angle360 = [&](int64_t k) {
        const double x0 = vertex.x(k);
        const double y0 = vertex.y(k);
        const double phi1 = armDirection(arm1.x(k) - x0, arm1.y(k) - y0);
        const double phi2 = armDirection(arm2.x(k) - x0, arm2.y(k) - y0);
        double v = (phi2 - phi1) * 180.0 / kPi;
        if (v < 0.0)
            v += 360.0;
        if (v >= 360.0)
            v = 0.0;
        return v;
    };
    // The shorter way round between two frames: 350 -> 10 turns by +20, not by -340.
    auto angularVelocity = [&](int64_t k) {
        const double a = valid(k) ? angle360(k) : kNaN;
        const double b = valid(k + 1) ? angle360(k + 1) : kNaN;
        const double d = b - a;
        // Shifting both by 180 modulo 360 gives a second difference and the smaller one wins: for
        // 350 -> 10, d is -340 and 170 -> 190 gives +20. On equal sizes d is kept.
        double shiftedA = a + 180.0;
        if (shiftedA >= 360.0)
            shiftedA -= 360.0;
        double shiftedB = b + 180.0;
        if (shiftedB >= 360.0)
            shiftedB -= 360.0;
        const double shifted = shiftedB - shiftedA;
        const double turn = std::fabs(shifted) < std::fabs(d) ? shifted : d;
        return turn / c.dt(k);
    };
    auto angularVelocityV = [&](int64_t j) { return valid(j) ? angularVelocity(j) : kNaN; };

    Series deg180(*this, kvd::kvdItemAngle180), deg360(*this, kvd::kvdItemAngle360);
    Series velocity(*this, kvd::kvdItemAngularVelocity);
    Series acceleration(*this, kvd::kvdItemAngularAcceleration);
    for (int64_t k = 0; k < n; ++k) {
        const double v = angle360(k);
        deg360.set(k, v);
        // 270 becomes -90; 180 itself stays 180.
        deg180.set(k, v > 180.0 ? v - 360.0 : v);
        velocity.set(k, angularVelocity(k));
        acceleration.set(k, (angularVelocityV(k + 1) - angularVelocityV(k)) / c.dt(k));
    }
    return true;
}
