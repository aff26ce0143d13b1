// Blits: DIBs in memory and other DCs' pixels copied, stretched and mirrored into a DC.
#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>

#include "platform/gdi/dcimpl.h"
#include "platform/kernel/directio.h"

namespace ql::gdi {

namespace {

constexpr int kMaxDibSide = 1 << 16;

// A DIB we can read: its geometry and, for 8 bits, its colour table.
struct DibView {
    const uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    bool bottomUp = false;
    int bitCount = 0;
    qsizetype stride = 0;
    QList<QRgb> palette;
};

bool describeDib(const BITMAPINFO* info, const void* bits, DibView& out)
{
    if (!info || !bits)
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB)
        return false;
    if (h.biBitCount != 8 && h.biBitCount != 24 && h.biBitCount != 32)
        return false;
    if (h.biWidth <= 0 || h.biWidth > kMaxDibSide || h.biHeight == 0 || h.biHeight > kMaxDibSide ||
        h.biHeight < -kMaxDibSide)
        return false;
    out.bits = static_cast<const uint8_t*>(bits);
    out.width = h.biWidth;
    out.height = std::abs(h.biHeight);
    out.bottomUp = h.biHeight > 0;
    out.bitCount = h.biBitCount;
    out.stride = (qsizetype(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    if (h.biBitCount == 8) {
        const DWORD count = h.biClrUsed == 0 ? 256 : h.biClrUsed;
        if (count > 256)
            return false;
        const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
        out.palette.resize(256, qRgb(0, 0, 0));
        for (DWORD i = 0; i < count; ++i)
            out.palette[i] = qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
    }
    return true;
}

// The pixels of a part of the DIB, given in top-down coordinates, as an RGB32 image. The image
// shares one buffer per thread (a DC is used on one thread): a video pane paints a full-size
// picture each frame, and a fresh allocation would fault its pages in on every paint. The buffer
// is written only after the previous caller's copy is gone, else the write detaches as usual.
QImage extractDib(const DibView& dib, const QRect& part)
{
    thread_local QImage scratch;
    if (scratch.size() != part.size()) {
        scratch = QImage(part.size(), QImage::Format_RGB32);
        if (!scratch.isNull())
            prefaultForWriting(scratch.bits(), size_t(scratch.sizeInBytes()));
    }
    if (scratch.isNull())
        return scratch;
    for (int y = 0; y < part.height(); ++y) {
        const int row = part.top() + y;
        const uint8_t* src = dib.bits + dib.stride * (dib.bottomUp ? dib.height - 1 - row : row);
        auto* dst = reinterpret_cast<uint32_t*>(scratch.scanLine(y));
        const int left = part.left();
        const int width = part.width();
        switch (dib.bitCount) {
        case 8:
            for (int x = 0; x < width; ++x)
                dst[x] = dib.palette[src[left + x]];
            break;
        case 24:
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = src + 3 * (left + x);
                dst[x] = qRgb(p[2], p[1], p[0]);
            }
            break;
        default:
            static_assert(std::endian::native == std::endian::little);
            // Blue, green, red, unused: the same bytes as RGB32 once the unused one is opaque.
            for (int x = 0; x < width; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, src + 4 * (left + x), 4);
                dst[x] = pixel | 0xFF000000u;
            }
            break;
        }
    }
    return scratch;
}

// A normalised rectangle from a corner and signed extents; negative extents set the flip. As in
// GDI the corner pixel is always inside: x = 7, w = -8 covers pixels 0 to 7.
QRect spanRect(long long x, long long y, long long w, long long h, bool& flipX, bool& flipY)
{
    flipX = w < 0;
    flipY = h < 0;
    constexpr long long kLimit = 1LL << 30;
    const long long left = std::clamp(flipX ? x + w + 1 : x, -kLimit, kLimit);
    const long long top = std::clamp(flipY ? y + h + 1 : y, -kLimit, kLimit);
    return QRect(int(left), int(top), int(std::min(std::llabs(w), kLimit)),
                 int(std::min(std::llabs(h), kLimit)));
}

} // namespace

int DcImpl::blit(QRect source, bool flipX, bool flipY, QRect dest, QSize sourceSize,
                 const std::function<QImage(const QRect&)>& extract)
{
    if (source.isEmpty() || dest.isEmpty())
        return 0;
    const QRect part = source.intersected(QRect(QPoint(0, 0), sourceSize));
    if (part.isEmpty())
        return 0;
    Paint paint(*this);
    if (!paint)
        return 0;

    // The share of the destination that the part of the source inside the image covers.
    auto share = [](int partStart, int partEnd, int srcStart, int srcLen, bool flip, int destStart,
                    int destLen, double& outStart, double& outEnd) {
        double a = double(partStart - srcStart) / srcLen, b = double(partEnd - srcStart) / srcLen;
        if (flip)
            std::tie(a, b) = std::pair(1.0 - b, 1.0 - a);
        outStart = destStart + a * destLen;
        outEnd = destStart + b * destLen;
    };
    double x0, x1, y0, y1;
    share(part.left(), part.right() + 1, source.left(), source.width(), flipX, dest.left(),
          dest.width(), x0, x1);
    share(part.top(), part.bottom() + 1, source.top(), source.height(), flipY, dest.top(),
          dest.height(), y0, y1);

    QImage pixels = extract(part);
    if (pixels.isNull())
        return 0;
    if (flipX || flipY)
        pixels = pixels.mirrored(flipX, flipY);
    QPainter& p = paint.painter();
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, m_state.stretchMode == HALFTONE);
    p.drawImage(QRectF(QPointF(x0, y0), QPointF(x1, y1)), pixels);
    return part.height();
}

int DcImpl::stretchDIBits(const RECT& dest, const RECT& src, const void* bits, const BITMAPINFO* info)
{
    DibView dib;
    if (!describeDib(info, bits, dib))
        return GDI_ERROR;
    bool srcFlipX, srcFlipY;
    QRect source = spanRect(src.left, src.top, (long long)src.right - src.left,
                            (long long)src.bottom - src.top, srcFlipX, srcFlipY);
    // A bottom-up DIB's source rows count from its bottom row.
    if (dib.bottomUp)
        source.moveTop(dib.height - source.top() - source.height());
    const QPoint a = toDevice(POINT{dest.left, dest.top});
    const QPoint b = toDevice(POINT{dest.right, dest.bottom});
    bool destFlipX, destFlipY;
    const QRect target = spanRect(a.x(), a.y(), (long long)b.x() - a.x(), (long long)b.y() - a.y(),
                                  destFlipX, destFlipY);
    return blit(source, srcFlipX != destFlipX, srcFlipY != destFlipY, target,
                QSize(dib.width, dib.height), [&dib](const QRect& part) { return extractDib(dib, part); });
}

const QImage* DcImpl::sourceImage()
{
    if (m_state.bitmap) {
        m_state.bitmap->pull();
        return &m_state.bitmap->surface();
    }
    if (m_image)
        return m_image;
    if (m_painter && m_painter->device() && m_painter->device()->devType() == QInternal::Image)
        return static_cast<const QImage*>(m_painter->device());
    return nullptr;
}

bool DcImpl::stretchBlt(const RECT& dest, DcImpl& source, const RECT& src)
{
    const QImage* image = source.sourceImage();
    if (!image)
        return false;
    const QPoint sa = source.toDevice(POINT{src.left, src.top});
    const QPoint sb = source.toDevice(POINT{src.right, src.bottom});
    bool srcFlipX, srcFlipY, destFlipX, destFlipY;
    const QRect from = spanRect(sa.x(), sa.y(), (long long)sb.x() - sa.x(), (long long)sb.y() - sa.y(),
                                srcFlipX, srcFlipY);
    const QPoint da = toDevice(POINT{dest.left, dest.top});
    const QPoint db = toDevice(POINT{dest.right, dest.bottom});
    const QRect to = spanRect(da.x(), da.y(), (long long)db.x() - da.x(), (long long)db.y() - da.y(),
                              destFlipX, destFlipY);
    // Copy the source part first: source and destination may be the same pixels. Only const
    // access here: a detach would leave a painter on the old pixels.
    const QImage& pixels = *image;
    blit(from, srcFlipX != destFlipX, srcFlipY != destFlipY, to, pixels.size(), [&pixels](const QRect& part) {
        return pixels.copy(part).convertToFormat(QImage::Format_RGB32);
    });
    return true;
}

} // namespace ql::gdi
