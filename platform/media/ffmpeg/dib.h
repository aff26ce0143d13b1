#pragma once
// Uncompressed pictures as samples carry them (DIB layouts) and their conversion with libswscale.
// RGB layouts have rows padded to 4 bytes and run bottom-up when biHeight is positive; YUV
// layouts (UYVY, YUY2, ...) are top-down whatever the sign, as their FOURCCs define.
#include <cstddef>
#include <cstdint>

#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"
#include "platform/media/ffmpeg/avptr.h"

namespace ql::media::ff {

struct DibLayout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;          // rows, always positive
    bool bottomUp = false;   // the first row in memory is the lowest row of the picture
    int stride = 0;          // bytes per row (for planar formats: of the first plane)
    size_t imageSize = 0;    // bytes of one picture
    bool vBeforeU = false;   // YV12: the V plane comes before the U plane
    uint32_t palette[256] = {};  // 8-bit RGB: B G R X entries
};

// The layout a bitmap header describes; false for a compressed or unknown one, or for sizes
// that do not fit (width or height above 32768, products past 2^31).
bool dibLayoutFromHeader(const BITMAPINFOHEADER& h, const RGBQUAD* palette, int paletteEntries,
                         DibLayout& out);
// A layout for format at width x height; bottomUp only matters for RGB formats. False for a
// format without a DIB form.
bool makeDibLayout(AVPixelFormat format, int width, int height, bool bottomUp, DibLayout& out);

// Bits per pixel and compression of a layout's bitmap header (BI_RGB or the FOURCC).
WORD dibBitCount(AVPixelFormat format);
DWORD dibCompression(AVPixelFormat format);

// libswscale between decoded frames, DIB buffers and encoder frames. Keeps one cached context;
// one thread at a time.
class DibConverter {
public:
    // sliced: large pictures convert in slices on every processor (a seek waits for the whole
    // picture). Not for pictures another thread has just written: the slices would read them on
    // yet more processors, from which that thread must take the memory back.
    explicit DibConverter(bool sliced = true) : m_sliced(sliced) {}

    // A decoded frame into a DIB buffer of dst.imageSize bytes (scaled when its size differs).
    HRESULT frameToDib(const AVFrame* src, const DibLayout& dst, uint8_t* out);
    // A DIB picture into another DIB layout of the same size (colour conversion).
    HRESULT dibToDib(const uint8_t* in, const DibLayout& src, const DibLayout& dst, uint8_t* out);
    // A DIB picture into an allocated frame (format, width and height set) for an encoder.
    HRESULT dibToFrame(const uint8_t* in, const DibLayout& src, AVFrame* dst);

private:
    HRESULT scale(const uint8_t* const srcData[4], const int srcStride[4], AVPixelFormat srcFmt,
                  int srcW, int srcH, bool srcFull, int srcColorspace, uint8_t* const dstData[4],
                  const int dstStride[4], AVPixelFormat dstFmt, int dstW, int dstH, bool dstFull);
    // scale into a DIB buffer, through m_aligned where its rows are too narrow for libswscale.
    HRESULT scaleToDib(const uint8_t* const srcData[4], const int srcStride[4], AVPixelFormat srcFmt,
                       int srcW, int srcH, bool srcFull, int srcColorspace, const DibLayout& dst,
                       uint8_t* out);

    // An 8-bit picture (grey levels or a palette) into 32-bit RGB of the same size, through a
    // table of what libswscale makes of each of the 256 levels. False when the path does not apply.
    bool lookupTo32(const uint8_t* const srcData[4], const int srcStride[4], AVPixelFormat srcFmt,
                    int width, int height, bool srcFull, int srcColorspace, const DibLayout& dst,
                    uint8_t* out, HRESULT* hr);

    struct Setup {
        int srcW = 0, srcH = 0;
        AVPixelFormat srcFmt = AV_PIX_FMT_NONE;
        int dstW = 0, dstH = 0;
        AVPixelFormat dstFmt = AV_PIX_FMT_NONE;
        bool srcFull = false, dstFull = false;
        int colorspace = 0;
        bool operator==(const Setup&) const = default;
    };
    bool m_sliced;
    SwsPtr m_sws;
    Setup m_setup;  // what m_sws was made for
    FramePtr m_in, m_out;
    FramePtr m_aligned;  // a picture of the target layout with padded rows
    struct Lookup {
        bool valid = false;
        AVPixelFormat srcFmt = AV_PIX_FMT_NONE, dstFmt = AV_PIX_FMT_NONE;
        bool srcFull = false, dstFull = false;
        int colorspace = 0;
        uint32_t palette[256] = {};  // PAL8: the palette it was made for
        uint32_t table[256] = {};
        bool greyRamp = false;       // table[i] is i in each colour byte over a constant fourth byte
    };
    Lookup m_lookup;
};

// Plane pointers and strides of a DIB buffer, bottom-up rows turned into a negative stride.
void dibPlanes(const DibLayout& layout, const uint8_t* base, const uint8_t* data[4],
               int stride[4]);

}  // namespace ql::media::ff
