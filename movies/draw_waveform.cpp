/*
 * Reduces a stream of samples to the first, minimum, maximum and last point of each column, then
 * draws them through a GDI mapping. Initialize must come first because it sizes the buffer.
 * AddSample then fills the buffer column by column, and Draw and DrawRange only read it.
 */
#include "movies/draw_waveform.h"

#include <cmath>
#include <new>

template <class T>
bool cDrawWaveForm<T>::Initialize(int64_t totalSamples, COLORREF colour, int columns)
{
    // Everything is cleared before the checks, so a failed call leaves a null buffer and AddSample
    // then answers -1.
    m_points.reset();
    m_pointCount = 0;
    m_samplesSeen = 0;
    m_column = 0;
    m_colour = colour;
    m_totalSamples = totalSamples;
    m_columns = columns;
    if (columns <= 0 || int64_t(columns) * 4 * int64_t(sizeof(POINT)) > INT32_MAX)
        return false;
    m_points.reset(new (std::nothrow) POINT[size_t(columns) * 4]);
    return m_points != nullptr;
}

template <class T>
int cDrawWaveForm<T>::AddSample(T value)
{
    if (m_samplesSeen == 0)
        m_first = m_min = m_max = m_last = value;
    if (m_samplesSeen >= m_totalSamples || !m_points)
        return -1;
    // The column follows the sample's share of the total: with 8192 columns and 16384 samples,
    // sample 2 lands in column 1.
    const int32_t column = int32_t(std::floor(double(m_columns) * (double(m_samplesSeen) / double(m_totalSamples))));
    if (column == m_column) {
        m_last = value;
        if (value < m_min)
            m_min = value;
        if (value > m_max)
            m_max = value;
    } else {
        // Four points per column at most: the buffer holds columns x 4.
        if (m_pointCount + 4 <= m_columns * 4) {
            // A column's summary is written only when a later column starts; the new column then
            // starts from this sample alone.
            POINT* p = &m_points[size_t(m_pointCount)];
            p[0] = {m_column, LONG(m_first)};
            p[1] = {m_column, LONG(m_min)};
            p[2] = {m_column, LONG(m_max)};
            p[3] = {m_column, LONG(m_last)};
            m_pointCount += 4;
        }
        m_column = column;
        m_first = m_min = m_max = m_last = value;
    }
    ++m_samplesSeen;
    return column;
}

template <class T>
bool cDrawWaveForm<T>::Draw(HDC dc, const RECT* rect)
{
    if (!dc || !rect)
        return false;
    HPEN pen = CreatePen(PS_SOLID, 0, m_colour);
    const int saved = SaveDC(dc);
    SelectObject(dc, pen);
    SetMapMode(dc, MM_ANISOTROPIC);
    SetViewportOrgEx(dc, rect->left, rect->top, nullptr);
    SetViewportExtEx(dc, rect->right - rect->left + 1, rect->bottom - rect->top + 1, nullptr);
    // Window y runs from -32768 to 32767 over the rectangle's height and x runs over the columns,
    // so the points need no scaling.
    SetWindowOrgEx(dc, 0, -32768, nullptr);
    SetWindowExtEx(dc, m_columns > 0 ? m_columns : 1, 65536, nullptr);
    const BOOL drawn = m_pointCount > 0 ? PolylineTo(dc, m_points.get(), DWORD(m_pointCount)) : TRUE;
    // Restoring first deselects the pen, so DeleteObject can free it.
    RestoreDC(dc, saved);
    DeleteObject(pen);
    return drawn != FALSE;
}

template <class T>
bool cDrawWaveForm<T>::DrawRange(HDC dc, const RECT* rect, double length, double origin, double from, double to)
{
    if (!rect)
        return false;
    const double span = to - from;
    if (!(span != 0) || !std::isfinite(span))
        return false;
    const double width = double(rect->right - rect->left);
    // With width 100, origin 0, from 10, to 20 and length 99, left is rect.left - 100 and right is
    // left + 1000, so 10..20 fills the rect.
    const double left = double(rect->left) - std::trunc(width * (from - origin) / span);
    const double right = left + std::trunc(width * (length + 1) / span);
    if (!(std::fabs(left) < 1e9 && std::fabs(right) < 1e9))
        return false;
    const RECT stretched{LONG(left), rect->top, LONG(right), rect->bottom};
    return Draw(dc, &stretched);
}

template class cDrawWaveForm<long>;
