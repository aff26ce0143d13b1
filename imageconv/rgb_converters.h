#pragma once
// The eight converters between RGB24, RGB32, UYVY and Y8 (luma), and a plain byte copy.
//
// Each converter with an own buffer is made for one frame size (constructor or Setup) and owns a
// block of page-aligned memory of the output frame's size; a size below 1 or above
// imageconv::kMaxDimension, or memory that cannot be had, leaves it without a buffer and with
// size 0, and then every Convert does nothing (Convert(source) answers null).
//
// The converters to Y8 and UYVY carry a white balance (cWhiteBalanceCorrectionBase), disabled with
// unit gains at construction; their tables are fixed point, built in double precision in the
// documented order and truncated towards zero, then capped at their values for 255 with equal
// gains, so sums of entries never leave their 32-bit range whatever the gains.
#include <cstddef>
#include <cstdint>

#include "imageconv/image_converter.h"
#include "platform/kernel/directio.h"

namespace imageconv {

// Luma tables, 1.0 = 2^24: Y = (R[r] + G[g] + B[b]) >> 24 as unsigned 32-bit.
struct LumaTables {
    uint32_t R[256];
    uint32_t G[256];
    uint32_t B[256];
};
void buildLumaTables(LumaTables& t, double red, double green, double blue);

// YUV tables, 1.0 = 65536, signed.
struct YuvTables {
    int32_t YR[256], YG[256], YB[256];
    int32_t UR[256], UG[256], UB[256];
    int32_t VR[256], VG[256], VB[256];
};
void buildYuvTables(YuvTables& t, double red, double green, double blue);

// Size and own buffer of a converter, and the two Convert overloads that follow from slot 1.
class SizedConverter : public ciImageFormatConverter {
public:
    using ciImageFormatConverter::Convert;
    void Convert(const void* source, void* destination) override;
    const void* Convert(const void* source) override;

    // Stores the size and replaces the own buffer by one of the output frame's size. False (size
    // 0, no buffer) when a dimension is out of range or the memory cannot be had.
    bool Setup(int32_t width, int32_t height);
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }

protected:
    using RowSize = int64_t (*)(int64_t);
    explicit SizedConverter(RowSize outputRowSize) : m_outputRowSize(outputRowSize) {}

    int32_t m_width = 0;
    int32_t m_height = 0;

private:
    RowSize m_outputRowSize;
    ql::PageBuffer m_buffer;
};

} // namespace imageconv

class cImageFormatConverter_RGB24toY8 final : public imageconv::SizedConverter,
                                              public cWhiteBalanceCorrectionBase {
public:
    cImageFormatConverter_RGB24toY8(int32_t width, int32_t height);
    using SizedConverter::Convert;
    void Convert(const void* source, void* destination, int32_t step) override;
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    imageconv::LumaTables m_tables;
};

class cImageFormatConverter_RGB32toY8 final : public imageconv::SizedConverter,
                                              public cWhiteBalanceCorrectionBase {
public:
    cImageFormatConverter_RGB32toY8(int32_t width, int32_t height);
    using SizedConverter::Convert;
    void Convert(const void* source, void* destination, int32_t step) override;
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    imageconv::LumaTables m_tables;
};

// A row yields width / 2 pairs; with an odd width the last pixel stays unwritten.
class cImageFormatConverter_RGB24toUYVY final : public imageconv::SizedConverter,
                                                public cWhiteBalanceCorrectionBase {
public:
    cImageFormatConverter_RGB24toUYVY(int32_t width, int32_t height);
    using SizedConverter::Convert;
    void Convert(const void* source, void* destination, int32_t step) override;
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    imageconv::YuvTables m_tables;
};

class cImageFormatConverter_RGB32toUYVY final : public imageconv::SizedConverter,
                                                public cWhiteBalanceCorrectionBase {
public:
    cImageFormatConverter_RGB32toUYVY(int32_t width, int32_t height);
    using SizedConverter::Convert;
    void Convert(const void* source, void* destination, int32_t step) override;
    void BuildTables(double red, double green, double blue, double, double) override;

private:
    imageconv::YuvTables m_tables;
};

// The fourth byte becomes 0xFF.
class cImageFormatConverter_RGB24toRGB32 final : public imageconv::SizedConverter {
public:
    cImageFormatConverter_RGB24toRGB32(int32_t width, int32_t height);
    using SizedConverter::Convert;
    void Convert(const void* source, void* destination, int32_t step) override;
};

class cImageFormatConverter_RGB32toRGB24 final : public imageconv::SizedConverter {
public:
    cImageFormatConverter_RGB32toRGB24(int32_t width, int32_t height);
    using SizedConverter::Convert;
    void Convert(const void* source, void* destination, int32_t step) override;
};

// Copies the Y bytes of width / 2 pairs.
class cImageFormatConverter_UYVYtoY8 final : public imageconv::SizedConverter {
public:
    cImageFormatConverter_UYVYtoY8(int32_t width, int32_t height);
    using SizedConverter::Convert;
    void Convert(const void* source, void* destination, int32_t step) override;
};

// A byte copy of frames of a fixed byte size. Here the step of Convert is a signed byte count:
// frame size / |step| rows of |step| bytes, the destination moving by step (0 copies nothing).
class cImageFormatConverter_NoConvert final : public ciImageFormatConverter {
public:
    explicit cImageFormatConverter_NoConvert(size_t frameBytes) : m_frameBytes(frameBytes) {}
    void Setup(size_t frameBytes) { m_frameBytes = frameBytes; }
    void Convert(const void* source, void* destination, int32_t step) override;
    void Convert(const void* source, void* destination) override;
    // The source itself.
    const void* Convert(const void* source) override { return source; }

private:
    size_t m_frameBytes;
};
