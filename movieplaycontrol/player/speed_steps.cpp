/*
 * Turns the 16 slider positions into speed fractions through one shared table read from its far
 * end, formats a fraction as a label, and maps a step factor back to a position.
 */
#include "movieplaycontrol/player/speed_steps.h"

#include <cmath>

#include "platform/com/basic.h"

namespace ql::speedsteps {

namespace {
// Entries 0 to 4 serve the fast side, 4 to 15 the slow side; entry 4 (the 1) serves both.
constexpr double kTable[kPositions] = {16, 8, 4, 2, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64};
} // namespace

Fraction speedAt(int position, double coefficient)
{
    const int p = position < 0 ? 0 : position >= kPositions ? kPositions - 1 : position;
    Fraction f;
    if (p <= kNormal)
        f.denominator = kTable[15 - p];
    else
        f.numerator = kTable[15 - p];
    if (coefficient >= 1)
        f.numerator *= coefficient;
    else
        f.denominator /= coefficient;
    return f;
}

std::string label(const Fraction& speed)
{
    std::string text = "x " + basic::cstr(speed.numerator);
    if (speed.denominator != 1)
        text += "/" + basic::cstr(speed.denominator);
    return text;
}

int positionFor(double step)
{
    if (step >= 1) {
        for (int i = 0; i <= 4; ++i)
            if (kTable[i] <= step)
                return 15 - i;
        return kNormal;
    }
    // Rounds 1/step to a whole divisor and takes the largest slow divisor not above it: step 0.3
    // gives 3 and position 9 (1/3); step 0.9 gives 1, which no slow entry fits, so the result is
    // normal speed.
    const double n = std::trunc(1 / step + 0.5);
    for (int i = 15; i >= 5; --i)
        if (kTable[i] <= n)
            return 15 - i;
    return kNormal;
}

} // namespace ql::speedsteps
