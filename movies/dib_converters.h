#pragma once
// Conversion of one bitmap picture to 32 bits per pixel (blue, green, red, alpha). Every converter
// runs over |biHeight| rows in memory order, source row i to target row i, so the picture keeps
// its row order. Colour indexes beyond the colour table give black. Alpha is 255 except for
// 32-bit pictures, whose fourth byte is kept. The converters hold no data.
#include <cstddef>
#include <memory>

#include "movies/bitmap_file.h"

class cDIBConverter {
public:
    virtual ~cDIBConverter() = default;
    // target: width x 4 bytes per row, targetStride apart, as many rows as the source.
    virtual void Convert(const cBitmapView& source, BYTE* target, size_t targetStride) const = 0;
};

class cDIB1bitTo32bitConverter : public cDIBConverter {
public:
    void Convert(const cBitmapView& source, BYTE* target, size_t targetStride) const override;
};
class cDIB4bitTo32bitConverter : public cDIBConverter {
public:
    void Convert(const cBitmapView& source, BYTE* target, size_t targetStride) const override;
};
class cDIB8bitTo32bitConverter : public cDIBConverter {
public:
    void Convert(const cBitmapView& source, BYTE* target, size_t targetStride) const override;
};
// 16 bits BI_RGB: 5-5-5.
class cDIB15bitTo32bitConverter : public cDIBConverter {
public:
    void Convert(const cBitmapView& source, BYTE* target, size_t targetStride) const override;
};
// 16 bits BI_BITFIELDS, by the picture's masks (5-6-5 as the usual case, 5-5-5 when the masks
// say so): each channel is scaled from its width to 0..255 with integer division.
class cDIB16bitTo32bitConverter : public cDIBConverter {
public:
    void Convert(const cBitmapView& source, BYTE* target, size_t targetStride) const override;
};
class cDIB24bitTo32bitConverter : public cDIBConverter {
public:
    void Convert(const cBitmapView& source, BYTE* target, size_t targetStride) const override;
};
// 32 bits BI_RGB, or BI_BITFIELDS with the masks of that layout: rows copied unchanged.
class cDIB32bitTo32bitConverter : public cDIBConverter {
public:
    void Convert(const cBitmapView& source, BYTE* target, size_t targetStride) const override;
};
// 32 bits BI_BITFIELDS with other masks; alpha 255.
class cDIB32bitMaskedTo32bitConverter : public cDIBConverter {
public:
    void Convert(const cBitmapView& source, BYTE* target, size_t targetStride) const override;
};

// The converter for the picture's depth and compression; null when there is none.
std::unique_ptr<cDIBConverter> SelectDIBConverter(const cBitmapView& source);
