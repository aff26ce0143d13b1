/*
 * Describes uncompressed bitmap buffers as DibLayout records and converts pictures between such
 * buffers and libavutil frames with libswscale. makeDibLayout and dibLayoutFromHeader fix the
 * stride, size, row order, plane order and palette, and dibPlanes turns a layout plus a base
 * pointer into the plane pointers and strides that libswscale and av_image_copy take.
 * DibConverter's public calls copy directly when the formats match and otherwise go to scale.
 * scale keeps one SwsContext and rebuilds it only when its Setup changes. scaleToDib adds a
 * per-level table for 8-bit sources into BGRA and a padded staging frame for row widths libswscale
 * cannot fill exactly. The context, frames and table persist between calls, so calls on one
 * converter must not overlap.
 */
#include "platform/media/ffmpeg/dib.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/ffmpeg/hresults.h"

namespace ql::media::ff {

namespace {

// Upper bound on each side; together with the INT32_MAX check on the byte size it keeps every size
// and offset computed here within int range.
constexpr int kMaxSide = 32768;
// The defaults of the ffmpeg tool, so that a picture we convert equals the tool's.
constexpr int kSwsFlags = SWS_BICUBIC;
// Below this many pixels a picture converts faster than its slices can be handed out.
constexpr int64_t kThreadedPixels = 320 * 240;
// libswscale's vector code fills rows in whole blocks of 16 pixels; the chroma rows of planar
// 4:2:0 are half as wide, so there a picture needs a width in blocks of 32.
constexpr int kWidestSwsBlock = 32;
// Used by scaleToDib: a target width that is a multiple of this value is written directly, and any
// other width goes through m_aligned.
int swsBlock(AVPixelFormat f) { return f == AV_PIX_FMT_YUV420P ? kWidestSwsBlock : 16; }

// Maps a FOURCC in biCompression to the pixel format it is read as; several FOURCCs share one
// format, and YV12 differs from I420 only by DibLayout::vBeforeU.
struct FourccFormat {
    DWORD fourcc;
    AVPixelFormat format;
};
constexpr FourccFormat kFourccFormats[] = {
    {MAKEFOURCC('U', 'Y', 'V', 'Y'), AV_PIX_FMT_UYVY422},
    {MAKEFOURCC('Y', 'U', 'Y', '2'), AV_PIX_FMT_YUYV422},
    {MAKEFOURCC('Y', 'U', 'Y', 'V'), AV_PIX_FMT_YUYV422},
    {MAKEFOURCC('Y', 'V', 'Y', 'U'), AV_PIX_FMT_YVYU422},
    {MAKEFOURCC('I', '4', '2', '0'), AV_PIX_FMT_YUV420P},
    {MAKEFOURCC('I', 'Y', 'U', 'V'), AV_PIX_FMT_YUV420P},
    {MAKEFOURCC('Y', 'V', '1', '2'), AV_PIX_FMT_YUV420P},  // V before U: planes swapped
    {MAKEFOURCC('N', 'V', '1', '2'), AV_PIX_FMT_NV12},
    {MAKEFOURCC('Y', '8', '0', '0'), AV_PIX_FMT_GRAY8},
    {MAKEFOURCC('Y', '8', ' ', ' '), AV_PIX_FMT_GRAY8},
    {MAKEFOURCC('G', 'R', 'E', 'Y'), AV_PIX_FMT_GRAY8},
};

// The single-plane RGB formats: dibPlanes gives these a bottom-up option and a palette plane, and
// the converter treats them as full range.
bool isRgb(AVPixelFormat f)
{
    return f == AV_PIX_FMT_BGRA || f == AV_PIX_FMT_BGR24 || f == AV_PIX_FMT_RGB555LE ||
           f == AV_PIX_FMT_PAL8;
}

// The J formats are full range whatever the frame's tag says; every other format follows its
// color_range.
bool fullRange(AVPixelFormat f, AVColorRange range)
{
    switch (f) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return range == AVCOL_RANGE_JPEG;
    }
}

// Maps each J format to its plain form so that libswscale receives the plain format, with full
// range passed separately.
AVPixelFormat plainFormat(AVPixelFormat f)
{
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

}  // namespace

bool makeDibLayout(AVPixelFormat format, int width, int height, bool bottomUp, DibLayout& out)
{
    // Rejects empty, negative and oversized sides before any multiplication, so w * bits and w *
    // height below cannot overflow int64.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    // Resets every field, including vBeforeU and the palette, so a reused layout keeps nothing
    // from an earlier one.
    out = DibLayout{};
    out.format = format;
    out.width = width;
    out.height = height;
    const int64_t w = width;
    int64_t size = 0;
    switch (format) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_RGB555LE:
    case AV_PIX_FMT_PAL8: {
        const int bits = dibBitCount(format);
        // Rows are rounded up to whole 32-bit words: BGR24 at width 3 gives (72 + 31) / 32 * 4 =
        // 12 bytes, and PAL8 at width 5 gives (40 + 31) / 32 * 4 = 8.
        out.stride = static_cast<int>((w * bits + 31) / 32 * 4);
        out.bottomUp = bottomUp;
        size = int64_t(out.stride) * height;
        break;
    }
    case AV_PIX_FMT_UYVY422:
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_YVYU422:
        // Packed 4:2:2 stores two pixels in each 4-byte group, so an odd width has no exact
        // layout.
        if (width % 2)
            return false;
        out.stride = static_cast<int>(w * 2);
        size = int64_t(out.stride) * height;
        break;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_NV12:
        if (width % 2 || height % 2)
            return false;
        out.stride = width;
        size = w * height * 3 / 2;
        break;
    case AV_PIX_FMT_GRAY8:
        out.stride = width;
        size = w * height;
        break;
    default:
        return false;
    }
    // For example, 32768 x 32768 BGRA needs 4 GiB and is refused here, even though each side
    // passed the earlier check.
    if (size > INT32_MAX)
        return false;
    out.imageSize = static_cast<size_t>(size);
    if (format == AV_PIX_FMT_PAL8) {
        // The grey ramp, until a palette is given.
        for (uint32_t i = 0; i < 256; ++i)
            out.palette[i] = i | i << 8 | i << 16;
    }
    return true;
}

bool dibLayoutFromHeader(const BITMAPINFOHEADER& h, const RGBQUAD* palette, int paletteEntries,
                         DibLayout& out)
{
    // INT32_MIN has no positive counterpart to negate; a biPlanes of 0 is accepted along with 1.
    if (h.biHeight == INT32_MIN || h.biPlanes > 1)
        return false;
    // A negative biHeight marks a top-down RGB bitmap; for YUV FOURCCs the sign is dropped here,
    // and makeDibLayout ignores bottomUp for those formats.
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool yv12 = false;
    if (h.biCompression == BI_RGB) {
        switch (h.biBitCount) {
        case 8: format = AV_PIX_FMT_PAL8; break;
        case 16: format = AV_PIX_FMT_RGB555LE; break;
        case 24: format = AV_PIX_FMT_BGR24; break;
        case 32: format = AV_PIX_FMT_BGRA; break;
        default: return false;
        }
    } else {
        // An unknown FOURCC leaves format at AV_PIX_FMT_NONE, which the check below rejects.
        for (const auto& f : kFourccFormats) {
            if (f.fourcc == h.biCompression)
                format = f.format;
        }
        yv12 = h.biCompression == MAKEFOURCC('Y', 'V', '1', '2');
    }
    if (format == AV_PIX_FMT_NONE)
        return false;
    if (!makeDibLayout(format, h.biWidth, height, h.biHeight > 0, out))
        return false;
    out.vBeforeU = yv12;
    // Without a palette, PAL8 keeps the grey ramp from makeDibLayout; a short palette fills its
    // entries and zeroes the rest, so missing indexes read as black.
    if (format == AV_PIX_FMT_PAL8 && palette && paletteEntries > 0) {
        const int n = paletteEntries > 256 ? 256 : paletteEntries;
        // RGBQUAD fields are repacked into B G R with a zero fourth byte, the order the grey ramp
        // also uses.
        for (int i = 0; i < n; ++i) {
            out.palette[i] = uint32_t(palette[i].rgbBlue) | uint32_t(palette[i].rgbGreen) << 8 |
                             uint32_t(palette[i].rgbRed) << 16;
        }
        for (int i = n; i < 256; ++i)
            out.palette[i] = 0;
    }
    return true;
}

WORD dibBitCount(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_BGRA: return 32;
    case AV_PIX_FMT_BGR24: return 24;
    case AV_PIX_FMT_RGB555LE:
    case AV_PIX_FMT_UYVY422:
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_YVYU422: return 16;
    // Average bits per pixel over all three planes: 8 for luma plus 2 + 2 for the quarter-size
    // chroma planes.
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_NV12: return 12;
    case AV_PIX_FMT_PAL8:
    case AV_PIX_FMT_GRAY8: return 8;
    default: return 0;
    }
}

DWORD dibCompression(AVPixelFormat format)
{
    switch (format) {
    // Each format gets a single FOURCC, so a YV12 layout is written back as I420; every RGB
    // format, and any format without a DIB form, gives BI_RGB.
    case AV_PIX_FMT_UYVY422: return MAKEFOURCC('U', 'Y', 'V', 'Y');
    case AV_PIX_FMT_YUYV422: return MAKEFOURCC('Y', 'U', 'Y', '2');
    case AV_PIX_FMT_YVYU422: return MAKEFOURCC('Y', 'V', 'Y', 'U');
    case AV_PIX_FMT_YUV420P: return MAKEFOURCC('I', '4', '2', '0');
    case AV_PIX_FMT_NV12: return MAKEFOURCC('N', 'V', '1', '2');
    case AV_PIX_FMT_GRAY8: return MAKEFOURCC('Y', '8', '0', '0');
    default: return BI_RGB;
    }
}

void dibPlanes(const DibLayout& l, const uint8_t* base, const uint8_t* data[4], int stride[4])
{
    // Unused planes are left null with a zero stride, which is how libswscale and av_image_copy
    // see a format with fewer planes.
    for (int i = 0; i < 4; ++i) {
        data[i] = nullptr;
        stride[i] = 0;
    }
    if (isRgb(l.format)) {
        if (l.bottomUp) {
            // A bottom-up buffer is addressed from its last row in memory with a negative stride,
            // so row 0 of the planes is the top row of the picture.
            data[0] = base + static_cast<ptrdiff_t>(l.height - 1) * l.stride;
            stride[0] = -l.stride;
        } else {
            data[0] = base;
            stride[0] = l.stride;
        }
        if (l.format == AV_PIX_FMT_PAL8)
            data[1] = reinterpret_cast<const uint8_t*>(l.palette);
        return;
    }
    const size_t luma = static_cast<size_t>(l.stride) * l.height;
    data[0] = base;
    stride[0] = l.stride;
    if (l.format == AV_PIX_FMT_YUV420P) {
        // Each chroma plane of 4:2:0 is a quarter of the luma plane, at half the stride.
        const size_t chroma = luma / 4;
        const uint8_t* first = base + luma;
        const uint8_t* second = first + chroma;
        // For YV12 the V plane comes first in memory, so the second block is handed out as U and
        // the first as V.
        data[1] = l.vBeforeU ? second : first;
        data[2] = l.vBeforeU ? first : second;
        stride[1] = stride[2] = l.stride / 2;
    } else if (l.format == AV_PIX_FMT_NV12) {
        // NV12 has one interleaved U/V plane of half height at the full luma stride.
        data[1] = base + luma;
        stride[1] = l.stride;
    }
}

namespace {

// A free callback that does nothing, so releasing a borrowed frame never frees memory it does not
// own.
void keepBuffer(void*, uint8_t*) {}

// dibPlanes of a buffer that is written to.
void writablePlanes(const DibLayout& l, uint8_t* base, uint8_t* data[4], int stride[4])
{
    const uint8_t* planes[4];
    // dibPlanes fills stride directly, and only the pointers need their const removed.
    dibPlanes(l, base, planes, stride);
    for (int i = 0; i < 4; ++i)
        data[i] = const_cast<uint8_t*>(planes[i]);
}

// A frame that borrows a caller's planes: libswscale's frame interface wants buffer references
// and would copy a picture that has none.
bool borrowPlanes(AVFrame* f, const uint8_t* const data[4], const int stride[4], AVPixelFormat fmt,
                  int w, int h)
{
    // Drops any references a previous call left, so the frame's fields can be overwritten.
    av_frame_unref(f);
    f->format = fmt;
    f->width = w;
    f->height = h;
    for (int i = 0; i < 4; ++i) {
        f->data[i] = const_cast<uint8_t*>(data[i]);
        f->linesize[i] = stride[i];
    }
    // A reference with no owner: the planes stay the caller's.
    static uint8_t anchor;
    // The buffer covers only the one static byte, not the planes; its presence alone is what marks
    // the frame as referenced.
    f->buf[0] = av_buffer_create(&anchor, 1, keepBuffer, nullptr, AV_BUFFER_FLAG_READONLY);
    return f->buf[0] != nullptr;
}

}  // namespace

HRESULT DibConverter::scale(const uint8_t* const srcData[4], const int srcStride[4],
                            AVPixelFormat srcFmt, int srcW, int srcH, bool srcFull,
                            int srcColorspace, uint8_t* const dstData[4], const int dstStride[4],
                            AVPixelFormat dstFmt, int dstW, int dstH, bool dstFull)
{
    // libswscale writes no 8-bit palette pictures: grey levels are the grey ramp's indexes.
    if (dstFmt == AV_PIX_FMT_PAL8)
        dstFmt = AV_PIX_FMT_GRAY8;
    // The full-range "J" formats are their plain forms with the range flag.
    srcFmt = plainFormat(srcFmt);
    dstFmt = plainFormat(dstFmt);
    // Colorspace values from 1 to 10, apart from 8, are passed to sws_getCoefficients; 0, negative
    // values (the DIB paths pass -1), 8 and anything above 10 use SWS_CS_DEFAULT.
    const int cs = srcColorspace > 0 && srcColorspace <= 10 && srcColorspace != 8 ? srcColorspace
                                                                                  : SWS_CS_DEFAULT;
    const Setup setup{srcW, srcH, srcFmt, dstW, dstH, dstFmt, srcFull, dstFull, cs};
    // Any change in size, format, range or colorspace rebuilds the context; clearing m_sws first
    // means a failed rebuild leaves nothing cached, and the next call tries again.
    if (!m_sws || !(setup == m_setup)) {
        m_sws.reset();
        SwsPtr sws(sws_alloc_context());
        if (!sws)
            return E_OUTOFMEMORY;
        SwsContext* c = sws.get();
        if (av_opt_set_int(c, "srcw", srcW, 0) < 0 || av_opt_set_int(c, "srch", srcH, 0) < 0 ||
            av_opt_set_int(c, "src_format", srcFmt, 0) < 0 || av_opt_set_int(c, "dstw", dstW, 0) < 0 ||
            av_opt_set_int(c, "dsth", dstH, 0) < 0 || av_opt_set_int(c, "dst_format", dstFmt, 0) < 0 ||
            av_opt_set_int(c, "sws_flags", kSwsFlags, 0) < 0 ||
            av_opt_set_int(c, "threads", m_sliced && int64_t(srcW) * srcH >= kThreadedPixels ? 0 : 1, 0) < 0 ||
            sws_init_context(c, nullptr, nullptr) < 0)
            return VFW_E_UNSUPPORTED_STREAM;
        int* invTable = nullptr;
        int* table = nullptr;
        int curSrcFull = 0, curDstFull = 0, brightness = 0, contrast = 0, saturation = 0;
        // The current details are read back so that brightness, contrast, saturation and the
        // destination table stay as they are; only the source coefficients and both range flags
        // are replaced.
        if (sws_getColorspaceDetails(c, &invTable, &curSrcFull, &table, &curDstFull, &brightness,
                                     &contrast, &saturation) >= 0)
            sws_setColorspaceDetails(c, sws_getCoefficients(cs), srcFull ? 1 : 0, table,
                                     dstFull ? 1 : 0, brightness, contrast, saturation);
        if (!m_in)
            m_in = makeFrame();
        if (!m_out)
            m_out = makeFrame();
        if (!m_in || !m_out)
            return E_OUTOFMEMORY;
        // The context and its Setup are stored only after every step succeeded, so m_setup always
        // describes m_sws.
        m_sws = std::move(sws);
        m_setup = setup;
    }
    if (!borrowPlanes(m_in.get(), srcData, srcStride, srcFmt, srcW, srcH) ||
        !borrowPlanes(m_out.get(), dstData, dstStride, dstFmt, dstW, dstH))
        return E_OUTOFMEMORY;
    const int r = sws_scale_frame(m_sws.get(), m_out.get(), m_in.get());
    // Unreferencing after each conversion means neither frame points at caller memory once the
    // call returns.
    av_frame_unref(m_in.get());
    av_frame_unref(m_out.get());
    return r >= 0 ? S_OK : E_FAIL;
}

namespace {

// Grey levels into B G R and a constant fourth byte, 16 pixels at a time.
void expandGreyRow(const uint8_t* in, uint32_t* out, int width, uint32_t fourth)
{
    int x = 0;
#if defined(__SSE2__)
    // The fourth byte is repeated in every lane so that each output pixel can take it as its top
    // byte.
    const __m128i top = _mm_set1_epi8(static_cast<char>(fourth >> 24));
    for (; x + 16 <= width; x += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        // Pairing g with itself and g with top, then interleaving the 16-bit halves, gives g g g
        // top for each pixel, which is B G R and the fourth byte in memory.
        const __m128i ggLo = _mm_unpacklo_epi8(g, g), ggHi = _mm_unpackhi_epi8(g, g);
        const __m128i gtLo = _mm_unpacklo_epi8(g, top), gtHi = _mm_unpackhi_epi8(g, top);
        auto* o = reinterpret_cast<__m128i*>(out + x);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(ggLo, gtLo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(ggLo, gtLo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(ggHi, gtHi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(ggHi, gtHi));
    }
#endif
    for (; x < width; ++x)
        out[x] = fourth | uint32_t(in[x]) * 0x010101u;
}

}  // namespace

bool DibConverter::lookupTo32(const uint8_t* const srcData[4], const int srcStride[4],
                              AVPixelFormat srcFmt, int width, int height, bool srcFull,
                              int srcColorspace, const DibLayout& dst, uint8_t* out, HRESULT* hr)
{
    // Only 8-bit sources going into BGRA at the same size qualify; returning false sends the
    // caller on to the general libswscale path.
    if ((srcFmt != AV_PIX_FMT_PAL8 && srcFmt != AV_PIX_FMT_GRAY8) || dst.format != AV_PIX_FMT_BGRA ||
        width != dst.width || height != dst.height || (srcFmt == AV_PIX_FMT_PAL8 && !srcData[1]))
        return false;
    // The destination is always BGRA here, so this is always true.
    const bool dstFull = isRgb(dst.format);
    Lookup& l = m_lookup;
    // The table is reused only while formats, ranges and colorspace are unchanged and, for PAL8,
    // the palette matches byte for byte.
    const bool same = l.valid && l.srcFmt == srcFmt && l.dstFmt == dst.format && l.srcFull == srcFull &&
                      l.dstFull == dstFull && l.colorspace == srcColorspace &&
                      (srcFmt != AV_PIX_FMT_PAL8 || std::memcmp(l.palette, srcData[1], sizeof l.palette) == 0);
    if (!same) {
        // The 256 levels as one row through libswscale (with room for its vector loads).
        alignas(64) uint8_t levels[256 + 64] = {};
        alignas(64) uint32_t palette[256] = {};
        for (int i = 0; i < 256; ++i)
            levels[i] = uint8_t(i);
        if (srcFmt == AV_PIX_FMT_PAL8)
            std::memcpy(palette, srcData[1], sizeof palette);
        const uint8_t* rowData[4] = {levels, reinterpret_cast<const uint8_t*>(palette), nullptr, nullptr};
        const int rowStride[4] = {256, 0, 0, 0};
        alignas(64) uint32_t table[256 + 16] = {};
        uint8_t* tableData[4] = {reinterpret_cast<uint8_t*>(table), nullptr, nullptr, nullptr};
        const int tableStride[4] = {256 * 4, 0, 0, 0};
        // The table is marked invalid before conversion, so a failure cannot leave a stale table
        // marked as current.
        l.valid = false;
        *hr = scale(rowData, rowStride, srcFmt, 256, 1, srcFull, srcColorspace, tableData, tableStride,
                    dst.format, 256, 1, dstFull);
        if (FAILED(*hr))
            return true;
        std::memcpy(l.table, table, sizeof l.table);
        std::memcpy(l.palette, palette, sizeof l.palette);
        l.srcFmt = srcFmt;
        l.dstFmt = dst.format;
        l.srcFull = srcFull;
        l.dstFull = dstFull;
        l.colorspace = srcColorspace;
        l.greyRamp = true;
        // The table counts as a ramp when each entry equals i in every colour byte over table[0]'s
        // fourth byte; for example, entry 200 must then be that byte with 0xC8C8C8.
        for (uint32_t i = 0; i < 256; ++i)
            l.greyRamp = l.greyRamp && l.table[i] == ((l.table[0] & 0xFF000000u) | i * 0x010101u);
        l.valid = true;
    }
    uint8_t* dstData[4];
    int strides[4];
    writablePlanes(dst, out, dstData, strides);
    // Rows are reached through the layout's strides, so a bottom-up destination gets its top row
    // first even though the stride is negative.
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = srcData[0] + ptrdiff_t(y) * srcStride[0];
        auto* row = reinterpret_cast<uint32_t*>(dstData[0] + ptrdiff_t(y) * strides[0]);
        if (l.greyRamp) {
            expandGreyRow(in, row, width, l.table[0] & 0xFF000000u);
        } else {
            for (int x = 0; x < width; ++x)
                row[x] = l.table[in[x]];
        }
    }
    *hr = S_OK;
    return true;
}

HRESULT DibConverter::scaleToDib(const uint8_t* const srcData[4], const int srcStride[4],
                                 AVPixelFormat srcFmt, int srcW, int srcH, bool srcFull,
                                 int srcColorspace, const DibLayout& dst, uint8_t* out)
{
    HRESULT looked = S_OK;
    // lookupTo32 returns true both when it converted and when its table failed, and in both cases
    // looked carries the result.
    if (lookupTo32(srcData, srcStride, srcFmt, srcW, srcH, srcFull, srcColorspace, dst, out, &looked))
        return looked;
    uint8_t* dstData[4];
    int strides[4];
    writablePlanes(dst, out, dstData, strides);
    // For example, BGRA at width 720 (a multiple of 16) is written straight into the DIB, while
    // width 100 goes through m_aligned.
    if (dst.width % swsBlock(dst.format) == 0)
        return scale(srcData, srcStride, srcFmt, srcW, srcH, srcFull, srcColorspace, dstData, strides,
                     dst.format, dst.width, dst.height, isRgb(dst.format));
    // Into packed DIB rows of another width libswscale would spill into the neighbouring row or
    // leave the last pixels unset: it converts into padded rows, which are copied out.
    const AVPixelFormat format = dst.format == AV_PIX_FMT_PAL8 ? AV_PIX_FMT_GRAY8 : dst.format;
    // The padded frame is reallocated only when the target format or size changes.
    if (!m_aligned || m_aligned->format != format || m_aligned->width != dst.width ||
        m_aligned->height != dst.height) {
        m_aligned = makeFrame();
        if (!m_aligned)
            return E_OUTOFMEMORY;
        m_aligned->format = format;
        // Rows are allocated for the width rounded up to 32, for example 100 to 128, and width is
        // then set back so that libswscale converts only dst.width pixels.
        m_aligned->width = (dst.width + kWidestSwsBlock - 1) / kWidestSwsBlock * kWidestSwsBlock;
        m_aligned->height = dst.height;
        const int r = av_frame_get_buffer(m_aligned.get(), 64);
        m_aligned->width = dst.width;
        if (r < 0) {
            m_aligned.reset();
            return E_OUTOFMEMORY;
        }
    }
    const HRESULT hr = scale(srcData, srcStride, srcFmt, srcW, srcH, srcFull, srcColorspace,
                             m_aligned->data, m_aligned->linesize, format, dst.width, dst.height,
                             isRgb(dst.format));
    if (FAILED(hr))
        return hr;
    // Only dst.width pixels of each row are copied, which leaves the DIB's own row padding and its
    // neighbouring rows as they were.
    av_image_copy(dstData, strides, const_cast<const uint8_t**>(m_aligned->data), m_aligned->linesize,
                  format, dst.width, dst.height);
    return S_OK;
}

HRESULT DibConverter::frameToDib(const AVFrame* src, const DibLayout& dst, uint8_t* out)
{
    if (src->width <= 0 || src->height <= 0)
        return E_INVALIDARG;
    const auto format = static_cast<AVPixelFormat>(src->format);
    // A picture already in the target layout is copied without libswscale.
    if (format == dst.format && format != AV_PIX_FMT_PAL8 && src->width == dst.width &&
        src->height == dst.height) {
        uint8_t* dstData[4];
        int strides[4];
        writablePlanes(dst, out, dstData, strides);
        av_image_copy(dstData, strides, const_cast<const uint8_t**>(src->data), src->linesize,
                      format, src->width, src->height);
        return S_OK;
    }
    return scaleToDib(src->data, src->linesize, format, src->width, src->height,
                      fullRange(format, src->color_range), src->colorspace, dst, out);
}

HRESULT DibConverter::dibToDib(const uint8_t* in, const DibLayout& src, const DibLayout& dst,
                               uint8_t* out)
{
    // DIB-to-DIB conversion never scales; the sizes must match.
    if (src.width != dst.width || src.height != dst.height)
        return E_INVALIDARG;
    const uint8_t* srcPlanes[4];
    int srcStrides[4];
    dibPlanes(src, in, srcPlanes, srcStrides);
    // I420 and YV12 share a format and differ only in vBeforeU; dibPlanes already hands their
    // planes out as U then V, so libswscale reorders them.
    if (src.format == dst.format && src.format != AV_PIX_FMT_PAL8 &&
        src.vBeforeU == dst.vBeforeU) {
        uint8_t* dstData[4];
        int dstStrides[4];
        writablePlanes(dst, out, dstData, dstStrides);
        av_image_copy(dstData, dstStrides, srcPlanes, srcStrides, src.format, src.width, src.height);
        return S_OK;
    }
    // The -1 colorspace selects libswscale's default coefficients, and RGB sources count as full
    // range.
    return scaleToDib(srcPlanes, srcStrides, src.format, src.width, src.height, isRgb(src.format), -1,
                      dst, out);
}

HRESULT DibConverter::dibToFrame(const uint8_t* in, const DibLayout& src, AVFrame* dst)
{
    // The target frame must already have its format, size and buffers; no scaling happens here.
    if (src.width != dst->width || src.height != dst->height)
        return E_INVALIDARG;
    const uint8_t* srcPlanes[4];
    int srcStrides[4];
    dibPlanes(src, in, srcPlanes, srcStrides);
    const auto format = static_cast<AVPixelFormat>(dst->format);
    if (src.format == format && format != AV_PIX_FMT_PAL8) {
        av_image_copy(dst->data, dst->linesize, srcPlanes, srcStrides, format, dst->width,
                      dst->height);
        return S_OK;
    }
    // Calls scale directly, writing into the frame's own planes and linesizes; the target range
    // follows the frame's format and color_range tag.
    return scale(srcPlanes, srcStrides, src.format, src.width, src.height, isRgb(src.format), -1,
                 dst->data, dst->linesize, format, dst->width, dst->height,
                 fullRange(format, dst->color_range));
}

}  // namespace ql::media::ff
