#pragma once
// Internal: the pixels of one-pixel lines as GDI draws them. Each segment covers its first point
// and leaves out its last, so a polyline touches every joint once and a closed figure drawn in
// XOR leaves no doubled corner. Styled pens keep their dash phase across the segments of a call.
#include <QPoint>
#include <QRect>
#include <QVector>

namespace ql::gdi {

class LineRaster {
public:
    // on/off run lengths in pixels; an empty pattern is a solid line.
    explicit LineRaster(QVector<int> pattern = {}) : m_pattern(std::move(pattern)) {}

    // Appends the pixels of the segment a..b (b excluded) that lie inside bounds to ink, and
    // with a pattern the pixels of its gaps to gaps. Pixels outside bounds cost nothing, so
    // far-away coordinates are safe; they still advance the dash phase.
    void segment(QPoint a, QPoint b, const QRect& bounds, QVector<QPoint>& ink,
                 QVector<QPoint>& gaps);

private:
    bool nextIsInk();
    void skip(long long pixels);

    QVector<int> m_pattern;
    int m_index = 0;
    int m_left = -1;
};

// Dash pattern of a pen style; empty for a solid line.
QVector<int> penPattern(int style);

} // namespace ql::gdi
