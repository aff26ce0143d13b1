/*
 * Serves the two exports below. Each first copies the requested rectangle of the caller's bitmap
 * into an owned bottom-up cDIB through copyRectangle, which attaches, checks, clips, allocates and
 * then calls CopyDIB. The clipboard export then wraps that copy as a BMP file and as a QImage. The
 * print export widens the copy to a bit count the GDI blit takes, then scales it onto one centred
 * printer page. Every failure, including a thrown one, is answered with 0.
 */
#include "avitools/dib_exports.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <cstring>
#include <memory>
#include <new>

#include "avitools/dib.h"
#include "platform/gdi/devicecontext.h"
#include "platform/base/diagnostics.h"

namespace {

constexpr char kBmpMime[] = "image/bmp";
constexpr char kCannotOpen[] = "クリップボードをオープンすることができません。";
constexpr char kCannotSet[] = "クリップボードへデータをセットすることができませんでした。";
constexpr char kPrintJob[] = "フルページ写真印刷";

bool onGuiThread()
{
    // qobject_cast yields null both when there is no application object and when it is only a
    // QCoreApplication, which has no clipboard.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return application && application->thread() == QThread::currentThread();
}

// The rectangle of the caller's bitmap as an owned bottom-up copy; false when there is nothing to
// copy. Throws std::bad_alloc.
bool copyRectangle(const BITMAPINFOHEADER* header, const uint8_t* bits, int32_t x, int32_t y, int32_t width,
                   int32_t height, cDIB& copy)
{
    cAttachedDIB source(header, bits);
    // This is checked before clipping, so no size or row of a header this code cannot read is ever
    // used.
    if (!source.IsUsable())
        return false;
    cClippingDIB part(source, x, y, width, height);
    // The copy keeps the source's bit count, so colour indices stay meaningful once CopyDIB brings
    // the colour table along.
    if (part.IsEmpty() || !copy.Allocate(part.GetBitCount(), part.GetWidth(), part.GetHeight()))
        return false;
    CopyDIB(copy, part);
    return true;
}

QByteArray bmpFile(const cDIB& dib)
{
    const std::vector<uint8_t>& packed = dib.Packed();
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    // Both offsets count the 14-byte file header in front of the packed block; for an 8-bit copy
    // the rows start at 14 + 40 + 1024 = 1078.
    file.bfSize = DWORD(sizeof file + packed.size());
    file.bfOffBits = DWORD(sizeof file + dib.BitsOffset());
    QByteArray out;
    out.reserve(qsizetype(sizeof file + packed.size()));
    out.append(reinterpret_cast<const char*>(&file), sizeof file);
    out.append(reinterpret_cast<const char*>(packed.data()), qsizetype(packed.size()));
    return out;
}

// The gdi blits take 8-, 24- and 32-bit bitmaps; others go through a 32-bit copy.
bool printableCopy(cDIB& copy)
{
    const int bits = copy.GetBitCount();
    if (bits == 8 || bits == 24 || bits == 32)
        return true;
    // Only 1-, 4- and 16-bit copies get here; DibToImage gives them indexed or RGB555 images, and
    // Qt widens those to 32 bits per pixel.
    const QImage image = DibToImage(copy).convertToFormat(QImage::Format_RGB32);
    cDIB wide;
    if (image.isNull() || !wide.Allocate(32, image.width(), image.height()))
        return false;
    // GetPixelAddress counts y from the top, as scanLine does, so the picture keeps its
    // orientation in the bottom-up copy. A 32-bit row is exactly width x 4 bytes (width 3: stride
    // 12), so one memcpy fills it.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(wide.GetPixelAddress(0, y), image.constScanLine(y), size_t(image.width()) * 4);
    copy = std::move(wide);
    return true;
}

int32_t printPage(HDC dc, const cDIB& copy)
{
    // The mode is set before any size check, so it stays on the caller's DC even when nothing is
    // printed.
    SetStretchBltMode(dc, HALFTONE);
    const int pageWidth = GetDeviceCaps(dc, HORZRES);
    const int pageHeight = GetDeviceCaps(dc, VERTRES);
    if (pageWidth <= 0 || pageHeight <= 0)
        return 0;
    // The copy is never empty here, so the division is defined. A 640 x 480 frame on a 4960 x 7016
    // page has aspect 0.75; height 3720 fits, so it is drawn 4960 x 3720 at (0, 1648). On a 7016 x
    // 4960 page the height 5262 is too tall, so it becomes 6613 x 4960 at (201, 0).
    const double aspect = double(copy.GetHeight()) / copy.GetWidth();
    int width = pageWidth;
    int height = int(pageWidth * aspect);
    if (height > pageHeight) {
        width = int(pageHeight / aspect);
        height = pageHeight;
    }
    if (width <= 0 || height <= 0)
        return 0;

    DOCINFOA info;
    info.lpszDocName = kPrintJob;
    if (StartDocA(dc, &info) <= 0)
        return 0;
    if (StartPage(dc) <= 0) {
        AbortDoc(dc);
        return 0;
    }
    // The packed block starts with the header followed by its colour table, which is the
    // BITMAPINFO layout that StretchDIBits reads.
    const auto* bitmapInfo = reinterpret_cast<const BITMAPINFO*>(copy.Packed().data());
    const int rows = StretchDIBits(dc, (pageWidth - width) / 2, (pageHeight - height) / 2, width, height, 0, 0,
                                   copy.GetWidth(), copy.GetHeight(), copy.Bits(), bitmapInfo, DIB_RGB_COLORS,
                                   SRCCOPY);
    // StretchDIBits answers the number of scan lines drawn; zero or less means the page got
    // nothing usable.
    if (rows <= 0 || EndPage(dc) <= 0) {
        AbortDoc(dc);
        return 0;
    }
    return EndDoc(dc) > 0 ? 1 : 0;
}

} // namespace

int32_t qlavivb6DIBCopyToClipboard(uintptr_t, const BITMAPINFOHEADER* header, const uint8_t* bits, int32_t x,
                                   int32_t y, int32_t width, int32_t height)
{
    try {
        if (!onGuiThread()) {
            ql::outputDebugString(kCannotOpen);
            return 0;
        }
        cDIB copy;
        if (!copyRectangle(header, bits, x, y, width, height, copy))
            return 0;
        const QByteArray bmp = bmpFile(copy);
        // The unique_ptr frees the data if any step before the hand-over throws; setMimeData takes
        // ownership of it.
        auto data = std::make_unique<QMimeData>();
        data->setData(kBmpMime, bmp);
        data->setImageData(DibToImage(copy));
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setMimeData(data.release());
        // setMimeData reports no failure, so reading the BMP bytes back is how a clipboard that
        // refused the data is noticed.
        const QMimeData* placed = clipboard->mimeData();
        if (!placed || placed->data(kBmpMime) != bmp) {
            ql::outputDebugString(kCannotSet);
            return 0;
        }
        return 1;
    } catch (...) {
        ql::outputDebugString(kCannotSet);
        return 0;
    }
}

int32_t qlavivb6DIBPrintFullPage(uintptr_t, HDC dc, const BITMAPINFOHEADER* header, const uint8_t* bits, int32_t x,
                                 int32_t y, int32_t width, int32_t height)
{
    try {
        // A handle that DeviceContext::fromHandle does not give back is refused before any copy is
        // made.
        if (!ql::gdi::DeviceContext::fromHandle(dc))
            return 0;
        cDIB copy;
        if (!copyRectangle(header, bits, x, y, width, height, copy) || !printableCopy(copy))
            return 0;
        return printPage(dc, copy);
    } catch (...) {
        return 0;
    }
}
