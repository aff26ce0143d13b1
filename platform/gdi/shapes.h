#pragma once
// Internal: the pixels of filled ellipses and rounded rectangles as spans per row, so that the
// shapes stay exactly inside their boxes and an outline can be drawn once per pixel.

namespace ql::gdi {

struct Span {
    int left = 0;
    int right = -1; // inclusive; empty when right < left
    bool empty() const { return right < left; }
};

// Row `row` (0 .. height-1) of a width x height box whose corners are rounded by an ellipse of
// cornerWidth x cornerHeight pixels (cornerWidth = width and cornerHeight = height: an ellipse).
// Positions are relative to the box's left column. Every row holds at least one pixel; the
// middle rows span the whole width, so the shape touches all four sides of its box.
Span roundedRowSpan(int width, int height, int cornerWidth, int cornerHeight, int row);

} // namespace ql::gdi
