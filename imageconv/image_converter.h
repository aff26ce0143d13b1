#pragma once
// Frame converters between uncompressed pixel layouts, and the white-balance correction that the
// converters to luma and to UYVY fold into their lookup tables. Shared by the colour converter of
// the export graphs and by the Bayer-8 decoder of the codec.
//
// Layouts (padded DIB rows, w = width in pixels):
//   RGB24  3 bytes B,G,R            row = 3w rounded up to a multiple of 4
//   RGB32  4 bytes B,G,R,x          row = 4w
//   UYVY   4 bytes U,Y0,V,Y1/pair   row = 2w rounded up to a multiple of 4
//   Y8     1 byte luma              row = w rounded up to a multiple of 4
//
// Converters are used by one thread at a time; none allocates while converting.
#include <cstddef>
#include <cstdint>

namespace imageconv {

constexpr int64_t kMaxDimension = 65536; // widths and heights a converter accepts

constexpr int64_t rowSizeRGB24(int64_t w) { return (3 * w + 3) & ~int64_t(3); }
constexpr int64_t rowSizeRGB32(int64_t w) { return 4 * w; }
constexpr int64_t rowSizeUYVY(int64_t w) { return (2 * w + 3) & ~int64_t(3); }
constexpr int64_t rowSizeY8(int64_t w) { return (w + 3) & ~int64_t(3); }

// The byte distance between destination rows written `step` pixels apart: the row size of |step|
// pixels with the sign of step.
template <class RowSize>
constexpr ptrdiff_t rowAdvance(int32_t step, RowSize rowSize)
{
    const int64_t bytes = rowSize(step < 0 ? -int64_t(step) : int64_t(step));
    return static_cast<ptrdiff_t>(step < 0 ? -bytes : bytes);
}

} // namespace imageconv

// One frame from one layout into another. The return values of the writing overloads carry
// nothing, so they return nothing. Source rows always have the source layout's row size.
class ciImageFormatConverter {
public:
    virtual ~ciImageFormatConverter() = default;
    // Writes the frame's rows `step` pixels apart (see imageconv::rowAdvance); a negative step
    // walks upwards from a destination that points at the last row in memory. |step| is expected
    // to be at least the width; the caller owns both buffers and sizes them.
    virtual void Convert(const void* source, void* destination, int32_t step) = 0;
    // The same with step = width (rows packed with the destination layout's row size).
    virtual void Convert(const void* source, void* destination) = 0;
    // Into the converter's own buffer, which it keeps; null when it has none (not set up).
    virtual const void* Convert(const void* source) = 0;
};

// Gains are reference levels: the channel with the largest gain keeps its scale and every other
// channel c is amplified by (largest gain / gain of c). BuildTables belongs to each converter.
class ciWhiteBalanceCorrector {
public:
    virtual void Enable() = 0;
    virtual void Disable() = 0;
    virtual void GetGains(double& red, double& green, double& blue) = 0;
    virtual void SetGains(double red, double green, double blue) = 0;
    virtual void BuildTables(double red, double green, double blue, double extra1, double extra2) = 0;

protected:
    // A view of a converter; never deleted through this interface.
    ~ciWhiteBalanceCorrector() = default;
};

// Keeps the switch and the gains. Starts disabled with gains 1.0 and extras 0.0; nothing here
// changes the extras, which are only handed to BuildTables.
class cWhiteBalanceCorrectionBase : public ciWhiteBalanceCorrector {
public:
    // Switches on and builds the tables from the stored gains.
    void Enable() override;
    // Switches off and builds unit tables; the stored gains stay.
    void Disable() override;
    void GetGains(double& red, double& green, double& blue) override;
    // Nothing when all three equal the stored ones (exact comparison); else stores them and,
    // only while enabled, rebuilds the tables.
    void SetGains(double red, double green, double blue) override;

    bool IsEnabled() const { return m_enabled; }

protected:
    cWhiteBalanceCorrectionBase() = default;
    ~cWhiteBalanceCorrectionBase() = default;

private:
    bool m_enabled = false;
    double m_red = 1.0;
    double m_green = 1.0;
    double m_blue = 1.0;
    double m_extra1 = 0.0;
    double m_extra2 = 0.0;
};

namespace imageconv {

// The largest of three gains (the reference level).
inline double largestGain(double red, double green, double blue)
{
    double m = red;
    if (green > m)
        m = green;
    if (blue > m)
        m = blue;
    return m;
}

// Truncates towards zero into [low, high]; values outside (and NaN, which only insane gains
// make) take the nearer limit (NaN: low), so a table entry never overflows its type.
inline int64_t truncClamped(double v, int64_t low, int64_t high)
{
    if (v >= double(low) && v <= double(high))
        return static_cast<int64_t>(v);
    return v > double(high) ? high : low;
}

} // namespace imageconv
