#pragma once
// One audio channel reduced to at most four points per column of a fixed grid (first, minimum,
// maximum and last sample of the column), drawn as one polyline from the DC's current position.
// Values are on the 16-bit scale (-32768..32767) whatever the source's sample width.
//
// Threads: AddSample runs on one streaming thread while a build runs; drawing reads the points
// only after that build has ended (the owner's built event orders the two). Not locked.
#include <cstdint>
#include <memory>

#include "platform/gdi/gdi.h"

template <class T>
class cDrawWaveForm {
public:
    static constexpr int kDefaultColumns = 8192;

    cDrawWaveForm() = default;
    virtual ~cDrawWaveForm() = default;
    cDrawWaveForm(const cDrawWaveForm&) = delete;
    cDrawWaveForm& operator=(const cDrawWaveForm&) = delete;

    // Clears the points and sizes the grid for totalSamples; false (no points kept) when the
    // grid is not positive or its buffer does not fit in 32 bits or in memory.
    virtual bool Initialize(int64_t totalSamples, COLORREF colour, int columns);
    virtual bool Finish() { return true; }
    // The column the value went to; samples beyond the total are ignored (answer -1).
    virtual int AddSample(T value);
    // Stretches the whole waveform, taken as length + 1 units, so that from..to fills rect's width.
    // False for an empty from..to.
    virtual bool DrawRange(HDC dc, const RECT* rect, double length, double origin, double from, double to);
    virtual bool Draw(HDC dc, const RECT* rect);

    int PointCount() const { return m_pointCount; }
    const POINT* Points() const { return m_points.get(); }
    int Columns() const { return m_columns; }

private:
    COLORREF m_colour = 0;
    int64_t m_totalSamples = 0;
    int64_t m_samplesSeen = 0;
    int32_t m_pointCount = 0;
    std::unique_ptr<POINT[]> m_points;
    int32_t m_columns = 0;
    T m_last = 0;
    int32_t m_column = 0;
    T m_first = 0, m_min = 0, m_max = 0;
};

extern template class cDrawWaveForm<long>;
