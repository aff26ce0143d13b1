// The time line of an MV set: file numbers, picture offsets, milliseconds and time codes.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "apputilities/automation_error.h"
#include "apputilities/mvstate.h"
#include "platform/base/intmath.h"

namespace ql::apputil {

int32_t pictureOffset(const MvState& s, int32_t n)
{
    if (s.discontinuousField)
        return add32(mul32(n / 2, s.pictureInterval), n % 2);
    return mul32(n, s.pictureInterval);
}

double millisecondsFromFileNumber(const MvState& s, int32_t n)
{
    return divide(double(pictureOffset(s, n)) * 1000.0, s.videoPictureRate);
}

namespace {

// How far, relative to its size, a computed picture offset may miss a whole number and still be
// that number. The conversion there and back loses a few parts in 1e16, a rate worked out from a
// 15-digit duration or a time written with 15 digits some parts in 1e15; a time truly inside a
// picture lies further from its end.
constexpr double kPictureTolerance = 1e-13;

// The picture offset at ms, cut toward zero unless it misses a whole number only by rounding.
double pictureAt(const MvState& s, double ms)
{
    const double exact = divide(ms * s.videoPictureRate, 1000.0);
    const double nearest = std::nearbyint(exact);
    if (std::fabs(exact - nearest) <= kPictureTolerance * std::max(1.0, std::fabs(nearest)))
        return nearest;
    return std::trunc(exact);
}

} // namespace

int32_t fileNumberFromMilliseconds(const MvState& s, double ms)
{
    const double picture = pictureAt(s, ms);
    const double group = std::trunc(divide(picture, double(s.pictureInterval)));
    const int32_t f = roundToInt32(group);
    if (!s.discontinuousField)
        return f;
    // File 2f shows the first field of group f, file 2f + 1 the second one picture later, so
    // the second file starts where the picture offset inside the group reaches 1.
    const bool second = picture - group * double(s.pictureInterval) >= 1.0;
    return add32(mul32(f, 2), second ? 1 : 0);
}

TimeCodeValue timeCodeOfFile(const MvState& s, int32_t n)
{
    TimeCodeValue tc = timeCodeOf(s.startTimeCode.format, s.startTimeCode.radix);
    return withPicture(tc, add32(s.startTimeCode.picture, pictureOffset(s, n)));
}

int32_t fileNumberFromTimeCode(const MvState& s, const TimeCodeValue& tc)
{
    const int32_t difference = sub32(tc.picture, s.startTimeCode.picture);
    const int32_t interval = s.pictureInterval;
    if (!s.discontinuousField || interval < 2)
        return roundToInt32(divide(double(difference), double(interval)));
    // Files 2f and 2f + 1 lie at pictures f x interval and one after: the nearest file, ties to
    // the even one (the next group's first field).
    const int64_t group = floorDiv(difference, interval);
    const int64_t inside = int64_t(difference) - group * interval;
    int64_t file = 2 * group;
    if (inside == 1 || (inside > 1 && inside - 1 < interval - inside))
        file += 1;
    else if (inside > 1)
        file += 2;
    if (file < INT32_MIN || file > INT32_MAX)
        raise(basic::kOverflow);
    return int32_t(file);
}

double millisecondsFromTimeCode(const MvState& s, const TimeCodeValue& tc)
{
    const int32_t difference = sub32(tc.picture, s.startTimeCode.picture);
    return divide(double(difference) * 1000.0, s.videoPictureRate);
}

std::string pictureNumberText(int32_t n)
{
    const bool negative = n < 0;
    std::string digits = std::to_string(negative ? -int64_t(n) : int64_t(n));
    if (digits.size() < 5)
        digits.insert(0, 5 - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

std::string secondsTimeString(double ms)
{
    double s = divide(ms, 1000.0);
    const bool negative = s < 0;
    s = std::fabs(s);
    double whole = std::trunc(s);
    if (whole >= 9e18)
        raise(basic::kOverflow);
    double micro = std::trunc((s - whole) * 1000000.0 + 0.5);
    if (micro >= 1000000.0) {
        // 59.9999996 s is 60 s, not "59s.1000000".
        whole += 1;
        micro -= 1000000.0;
    }
    const int64_t w = int64_t(whole);
    auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    std::string microText = std::to_string(int64_t(micro));
    microText.insert(0, microText.size() < 6 ? 6 - microText.size() : 0, '0');
    return (negative ? "-" : "") + two((w / 60) % 60) + "m" + two(w % 60) + "s." + microText;
}

} // namespace ql::apputil
