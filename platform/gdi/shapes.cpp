#include "platform/gdi/shapes.h"

#include <algorithm>
#include <cmath>

namespace ql::gdi {

namespace {

// Row of a w x h ellipse inscribed in its pixel box: the pixels whose centres lie inside,
// decided in integers: (2x + 1 - w)^2 h^2 + (2y + 1 - h)^2 w^2 <= w^2 h^2.
Span ellipseRowSpan(int w, int h, int y)
{
    if ((h % 2 && y == h / 2) || (h % 2 == 0 && (y == h / 2 || y == h / 2 - 1)))
        return Span{0, w - 1};
    const __int128 W = w, H = h, dy = 2 * (__int128)y + 1 - h;
    const __int128 room = W * W * H * H - dy * dy * W * W;
    long long m = -1; // largest m with m^2 h^2 <= room
    if (room >= 0) {
        m = (long long)std::sqrt((long double)room / (long double)(H * H));
        while (m > 0 && (__int128)m * m * H * H > room)
            --m;
        while ((__int128)(m + 1) * (m + 1) * H * H <= room)
            ++m;
    }
    // |2x + 1 - w| <= m
    const long long lo = (long long)w - 1 - m;
    const long long left = lo <= 0 ? 0 : (lo + 1) / 2;
    const long long right = ((long long)w - 1 + m) / 2;
    if (m < 0 || left > right)
        return Span{(w - 1) / 2, w / 2}; // the middle pixel or two
    return Span{int(left), int(std::min<long long>(right, w - 1))};
}

} // namespace

Span roundedRowSpan(int width, int height, int cornerWidth, int cornerHeight, int row)
{
    if (width <= 0 || height <= 0 || row < 0 || row >= height)
        return Span{};
    const int cw = std::clamp(cornerWidth, 0, width);
    const int ch = std::clamp(cornerHeight, 0, height);
    if (cw < 2 || ch < 2)
        return Span{0, width - 1};
    int cornerRow;
    if (row < ch / 2)
        cornerRow = row;
    else if (row >= height - ch / 2)
        cornerRow = row - (height - ch);
    else
        return Span{0, width - 1};
    const int inset = ellipseRowSpan(cw, ch, cornerRow).left;
    return Span{inset, width - 1 - inset};
}

} // namespace ql::gdi
