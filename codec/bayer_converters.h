#pragma once
// The six Bayer-8 converters: an 8-bit mosaic (rows of `width` bytes, top row first) developed
// into RGB32, RGB24 or UYVY, in colour or in grey, with the white-balance gains folded into
// lookup tables (1.0 = 65536 where fixed point).
//
// Output pixel (x, y) comes from the 2 x 2 window of photosites at (x, y); the last column repeats
// the one before it, the last row repeats the row before it (padding included), and in UYVY the
// last pair of a row repeats the pair before it. The pattern code names the colours of the
// top-left cell: 0 RGGB, 1 GRBG, 2 BGGR, 3 GBRG; any other code counts as 0.
//
// A converter is made with unit tables, white balance off and no size; Setup gives it a size and
// its own buffer. Sizes below the minimum (width 2 for RGB, 4 for UYVY; height 2), above
// imageconv::kMaxDimension, or memory that cannot be had leave it without size, and then every
// Convert does nothing (Convert(source) answers null). Convert reads width x height source bytes
// and writes height rows; the caller sizes both buffers. One thread at a time; converting
// allocates nothing and uses no floating point.
#include <cstdint>
#include <memory>

#include "imageconv/image_converter.h"
#include "platform/kernel/directio.h"

namespace qlcodec {

enum class BayerOutput { RGB32, RGB24, UYVY };

// Geometry, pattern, own buffer and the frame walk that the six converters share.
class BayerConverterBase : public ciImageFormatConverter, public cWhiteBalanceCorrectionBase {
public:
    using ciImageFormatConverter::Convert;
    // Rows `step` pixels apart: RGB32 4 x step bytes, RGB24 and UYVY the padded row size of
    // |step| pixels with the sign of step. |step| is expected to be at least the width.
    void Convert(const void* source, void* destination, int32_t step) final;
    void Convert(const void* source, void* destination) final;
    const void* Convert(const void* source) final;

    // Stores the size and pattern and replaces the own buffer; false (no size) as described above.
    bool Setup(int32_t width, int32_t height, int32_t pattern);

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Pattern() const { return m_pattern; }
    BayerOutput Output() const { return m_output; }
    int32_t MinimumWidth() const { return m_output == BayerOutput::UYVY ? 4 : 2; }
    // Bytes of one output row of w pixels.
    int64_t RowSize(int64_t w) const;

protected:
    explicit BayerConverterBase(BayerOutput output) : m_output(output) {}

    // Writes output row pixels 0 .. width-1 (copies included) from a pair of source rows: redRow
    // holds the row's red sites (at even columns when redEven, else odd) and blueRow its blue ones.
    virtual void ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven, uint8_t* out) = 0;

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pattern = 0;

private:
    BayerOutput m_output;
    ql::PageBuffer m_buffer;
};

// Makes one of the six, already set up; null when Setup refuses. The result is also the
// converter's white balance (off, unit gains).
std::unique_ptr<BayerConverterBase> makeBayerConverter(BayerOutput output, bool colour, int32_t width,
                                                       int32_t height, int32_t pattern);

} // namespace qlcodec

class cImageFormatConverter_BAYER8toRGB32 final : public qlcodec::BayerConverterBase {
public:
    cImageFormatConverter_BAYER8toRGB32();
    // Tables of min(255, trunc(v)) at their byte positions, v = (1 / gain) x (i x largest gain).
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    void ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven, uint8_t* out) override;
    uint32_t m_red[256], m_green[256], m_blue[256];
};

class cImageFormatConverter_BAYER8toRGB24 final : public qlcodec::BayerConverterBase {
public:
    cImageFormatConverter_BAYER8toRGB24();
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    void ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven, uint8_t* out) override;
    uint16_t m_red[256], m_green[256];
    uint8_t m_blue[256];
};

// Colour UYVY: nine tables bounded so that Y stays in 16..235 and U, V in 16..239.
class cImageFormatConverter_BAYER8toUYVY final : public qlcodec::BayerConverterBase {
public:
    cImageFormatConverter_BAYER8toUYVY();
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    void ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven, uint8_t* out) override;
    int32_t m_yr[256], m_yg[256], m_yb[256];
    int32_t m_ur[256], m_ug[256], m_ub[256];
    int32_t m_vr[256], m_vg[256], m_vb[256];
};

// Grey: the sum of the four weighted sites, 255 from 0x1000000 on. Entries are capped at
// 0x1000000, which leaves every result as the unbounded sum would give it.
class cImageFormatConverter_BAYER8toMonochromeRGB32 final : public qlcodec::BayerConverterBase {
public:
    cImageFormatConverter_BAYER8toMonochromeRGB32();
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    void ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven, uint8_t* out) override;
    int32_t m_red[256], m_green[256], m_blue[256];
};

class cImageFormatConverter_BAYER8toMonochromeRGB24 final : public qlcodec::BayerConverterBase {
public:
    cImageFormatConverter_BAYER8toMonochromeRGB24();
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    void ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven, uint8_t* out) override;
    int32_t m_red[256], m_green[256], m_blue[256];
};

// Grey UYVY: U and V are 127.
class cImageFormatConverter_BAYER8toMonochromeUYVY final : public qlcodec::BayerConverterBase {
public:
    cImageFormatConverter_BAYER8toMonochromeUYVY();
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    void ConvertRow(const uint8_t* redRow, const uint8_t* blueRow, bool redEven, uint8_t* out) override;
    int32_t m_red[256], m_green[256], m_blue[256];
};
