#pragma once
// The player's 16 speed steps: slider positions 0 (1/64) to 15 (16 times), 11 being normal
// speed, times a coefficient. Pure functions, any thread.
#include <string>

namespace ql::speedsteps {

constexpr int kPositions = 16;
constexpr int kNormal = 11;

// The speed as a fraction, as the label shows it.
struct Fraction {
    double numerator = 1;
    double denominator = 1;
    double value() const { return numerator / denominator; }
};

// The slider's step at position p (0..15) times coefficient c: c >= 1 multiplies the numerator,
// c < 1 divides the denominator by c.
Fraction speedAt(int position, double coefficient = 1.0);
// "x " numerator, then "/" denominator unless the denominator is exactly 1 (Basic's CStr).
std::string label(const Fraction& speed);
// The position for a step factor b > 0: b >= 1 the largest fast step not above b; b < 1 the
// slow step nearest 1/b rounded, at most normal speed.
int positionFor(double step);

} // namespace ql::speedsteps
