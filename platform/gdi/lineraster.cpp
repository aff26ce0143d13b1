#include "platform/gdi/lineraster.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "platform/gdi/gdi.h"

namespace ql::gdi {

namespace {

// Rounds n / d to the nearest integer, halves away from zero; d > 0. Wide, because device
// coordinates span 33 bits and so do their products with a step count.
long long divRound(__int128 n, __int128 d)
{
    return (long long)(n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d)));
}

// The pixel of step i: the grid point nearest to the ideal line along the major axis.
long long along(long long start, long long delta, long long i, long long steps)
{
    return start + divRound(__int128(delta) * i, steps);
}

// The steps i in [lo, hi) whose coordinate lies in [min, max], for a coordinate monotonic in i.
void narrow(long long start, long long delta, long long steps, long long min, long long max,
            long long& lo, long long& hi)
{
    if (lo >= hi)
        return;
    auto inside = [&](long long i) {
        const long long v = along(start, delta, i, steps);
        return v >= min && v <= max;
    };
    auto before = [&](long long i) { // true while the coordinate has not reached the range
        const long long v = along(start, delta, i, steps);
        return delta >= 0 ? v < min : v > max;
    };
    // First step that is no longer before the range.
    long long a = lo, b = hi;
    while (a < b) {
        const long long m = a + (b - a) / 2;
        if (before(m))
            a = m + 1;
        else
            b = m;
    }
    lo = a;
    // First step after lo that is past the range.
    b = hi;
    while (a < b) {
        const long long m = a + (b - a) / 2;
        if (inside(m))
            a = m + 1;
        else
            b = m;
    }
    hi = a;
}

} // namespace

QVector<int> penPattern(int style)
{
    if (style == PS_DOT)
        return {3, 3};
    return {};
}

bool LineRaster::nextIsInk()
{
    if (m_pattern.isEmpty())
        return true;
    if (m_left <= 0) {
        if (m_left == 0)
            m_index = (m_index + 1) % m_pattern.size();
        m_left = m_pattern[m_index];
    }
    --m_left;
    return m_index % 2 == 0;
}

void LineRaster::skip(long long pixels)
{
    if (m_pattern.isEmpty() || pixels <= 0)
        return;
    const long long period = std::accumulate(m_pattern.begin(), m_pattern.end(), 0LL);
    for (long long n = pixels % period; n > 0; --n)
        nextIsInk();
}

void LineRaster::segment(QPoint a, QPoint b, const QRect& bounds, QVector<QPoint>& ink,
                         QVector<QPoint>& gaps)
{
    const long long dx = (long long)b.x() - a.x();
    const long long dy = (long long)b.y() - a.y();
    const long long steps = std::max(std::llabs(dx), std::llabs(dy));
    if (steps == 0 || bounds.isEmpty())
        return;
    long long lo = 0, hi = steps;
    narrow(a.x(), dx, steps, bounds.left(), bounds.right(), lo, hi);
    narrow(a.y(), dy, steps, bounds.top(), bounds.bottom(), lo, hi);
    if (lo >= hi) {
        skip(steps);
        return;
    }
    skip(lo);
    for (long long i = lo; i < hi; ++i) {
        const QPoint p(int(along(a.x(), dx, i, steps)), int(along(a.y(), dy, i, steps)));
        (nextIsInk() ? ink : gaps).append(p);
    }
    skip(steps - hi);
}

} // namespace ql::gdi
