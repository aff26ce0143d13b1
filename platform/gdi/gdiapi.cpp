// The GDI-named functions: handle checks, then the engine (DcImpl, gdiobjects).
#include <algorithm>
#include <cstring>

#include "platform/gdi/dcimpl.h"
#include "platform/gdi/devicecontext.h"

using ql::gdi::Brush;
using ql::gdi::DcImpl;
using ql::gdi::DeviceContext;
using ql::gdi::ObjectKind;
using ql::gdi::Region;

namespace {

// Resolves an HDC to its engine through DeviceContext::fromHandle and yields nullptr for a handle
// that names no device context. Every wrapper below turns that nullptr into its own failure value
// (0, FALSE, CLR_INVALID or RGN_ERROR).
DcImpl* dcOf(HDC dc)
{
    DeviceContext* context = DeviceContext::fromHandle(dc);
    return context ? &context->impl() : nullptr;
}

// Yields the object only if the table entry is a region, so a pen or brush handle passed as an
// HRGN gives nullptr instead of a wrong cast.
std::shared_ptr<Region> regionOf(HRGN handle)
{
    return ql::gdi::findAs<Region>(handle, ObjectKind::Region);
}

RECT makeRect(long long l, long long t, long long r, long long b)
{
    // Edges arrive as 64-bit sums of origin and extent and are clamped to the 32-bit range, so
    // they cannot wrap. For example, x 2147483000 with width 1000 gives a right edge of 2147483647
    // rather than a negative number.
    auto c = [](long long v) { return LONG(std::clamp<long long>(v, INT32_MIN, INT32_MAX)); };
    return RECT{c(l), c(t), c(r), c(b)};
}

} // namespace

// ---- objects

HPEN CreatePen(int style, int width, COLORREF colour)
{
    // Only solid, dotted and null pens are accepted; any other style gives a null handle. Negative
    // widths become 0, and the colour keeps only its low 24 bits, so flag bits in the top byte
    // never reach the pen.
    if (style != PS_SOLID && style != PS_DOT && style != PS_NULL)
        return 0;
    return ql::gdi::addObject(std::make_shared<ql::gdi::Pen>(style, std::max(width, 0), colour & 0xFFFFFF));
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    // A solid brush has no hatch, so the hatch field is 0. The colour is masked to 24 bits as for
    // pens.
    return ql::gdi::addObject(std::make_shared<Brush>(BS_SOLID, 0, colour & 0xFFFFFF));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF colour)
{
    // Hatch indices outside HS_HORIZONTAL..HS_DIAGCROSS give a null handle.
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS)
        return 0;
    return ql::gdi::addObject(std::make_shared<Brush>(BS_HATCHED, hatch, colour & 0xFFFFFF));
}

HFONT CreateFontIndirectA(const LOGFONTA* font)
{
    if (!font)
        return 0;
    // Font holds the LOGFONTA by value, so the caller's struct need not outlive the call.
    return ql::gdi::addObject(std::make_shared<ql::gdi::Font>(*font));
}

HGDIOBJ GetStockObject(int which)
{
    // Stock index n maps to handle -1 - n, the same scheme as stockHandle in gdiobjects.cpp; index
    // 0 gives -1. An index inside the stock range whose slot holds no object still returns 0,
    // because findObject yields null for it.
    const HGDIOBJ handle = -1 - which;
    return which >= 0 && ql::gdi::isStockHandle(handle) && ql::gdi::findObject(handle) ? handle : 0;
}

int GetObjectA(HGDIOBJ object, int size, void* out)
{
    auto font = ql::gdi::findAs<ql::gdi::Font>(object, ObjectKind::Font);
    // Only fonts can be queried, and always as a whole LOGFONTA. A null buffer, a buffer smaller
    // than the struct, or any other object kind returns 0 and writes nothing.
    if (!font || !out || size < int(sizeof(LOGFONTA)))
        return 0;
    std::memcpy(out, &font->logfont, sizeof(LOGFONTA));
    return int(sizeof(LOGFONTA));
}

BOOL DeleteObject(HGDIOBJ object)
{
    // Stock objects live outside the table, so deleting one reports success and changes nothing.
    if (ql::gdi::isStockHandle(object))
        return TRUE;
    auto found = ql::gdi::findObject(object);
    if (!found)
        return FALSE;
    // A bitmap whose selectedIn still names a DC cannot be deleted: the call fails and the object
    // stays in the table.
    if (found->kind == ObjectKind::Bitmap && static_cast<ql::gdi::DibSection&>(*found).selectedIn.load())
        return FALSE;
    return ql::gdi::removeObject(object) ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    DcImpl* impl = dcOf(dc);
    return impl ? impl->select(object) : 0;
}

int SaveDC(HDC dc)
{
    DcImpl* impl = dcOf(dc);
    return impl ? impl->save() : 0;
}

BOOL RestoreDC(HDC dc, int level)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->restore(level) ? TRUE : FALSE;
}

// ---- memory DCs and DIB sections

HDC CreateCompatibleDC(HDC)
{
    // The argument DC is ignored, and each call makes a fresh memory DC. The new DeviceContext
    // itself serves as the handle.
    return new DeviceContext(DeviceContext::MemoryTag{});
}

BOOL DeleteDC(HDC dc)
{
    DcImpl* impl = dcOf(dc);
    // Only memory DCs may be deleted here; other DCs and unknown handles return FALSE.
    if (!impl || !impl->isMemory())
        return FALSE;
    delete dc;
    return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD)
{
    // Clearing *bits first leaves the caller's pointer null on every failure path below.
    if (bits)
        *bits = nullptr;
    // Only DIB_RGB_COLORS with a null section is supported. DibSection::create then limits the
    // header further.
    if (!info || usage != DIB_RGB_COLORS || section)
        return 0;
    std::shared_ptr<ql::gdi::DibSection> dib = ql::gdi::DibSection::create(info->bmiHeader);
    if (!dib)
        return 0;
    // The pixel pointer is read before dib is moved into the table, since dib is empty afterwards.
    // The pointer is handed out only once the table has returned a handle.
    void* memory = dib->bits();
    const HBITMAP handle = ql::gdi::addObject(std::move(dib));
    if (handle && bits)
        *bits = memory;
    return handle;
}

// ---- attributes

int SetROP2(HDC dc, int mode)
{
    DcImpl* impl = dcOf(dc);
    return impl ? impl->setRop2(mode) : 0;
}

int GetROP2(HDC dc)
{
    DcImpl* impl = dcOf(dc);
    return impl ? impl->rop2() : 0;
}

int SetStretchBltMode(HDC dc, int mode)
{
    DcImpl* impl = dcOf(dc);
    return impl ? impl->setStretchMode(mode) : 0;
}

COLORREF SetTextColor(HDC dc, COLORREF colour)
{
    DcImpl* impl = dcOf(dc);
    // Colour setters fail with CLR_INVALID rather than 0, because 0 is black, a valid previous
    // colour.
    return impl ? impl->setTextColor(colour) : CLR_INVALID;
}

COLORREF SetBkColor(HDC dc, COLORREF colour)
{
    DcImpl* impl = dcOf(dc);
    return impl ? impl->setBkColor(colour) : CLR_INVALID;
}

int SetBkMode(HDC dc, int mode)
{
    DcImpl* impl = dcOf(dc);
    return impl ? impl->setBkMode(mode) : 0;
}

int GetDeviceCaps(HDC dc, int index)
{
    DcImpl* impl = dcOf(dc);
    if (!impl)
        return 0;
    // Only HORZRES and VERTRES are answered, from the DC's size; every other index reads as 0.
    if (index == HORZRES)
        return impl->size().width();
    if (index == VERTRES)
        return impl->size().height();
    return 0;
}

// ---- mapping

int SetMapMode(HDC dc, int mode)
{
    DcImpl* impl = dcOf(dc);
    return impl ? impl->setMapMode(mode) : 0;
}

BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous)
{
    DcImpl* impl = dcOf(dc);
    // The previous-value pointer is passed straight to DcImpl, which decides what a null pointer
    // means; the other mapping setters follow the same pattern.
    return impl && impl->setWindowOrg(POINT{x, y}, previous) ? TRUE : FALSE;
}

BOOL SetWindowExtEx(HDC dc, int cx, int cy, SIZE* previous)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->setWindowExt(SIZE{cx, cy}, previous) ? TRUE : FALSE;
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->setViewportOrg(POINT{x, y}, previous) ? TRUE : FALSE;
}

BOOL SetViewportExtEx(HDC dc, int cx, int cy, SIZE* previous)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->setViewportExt(SIZE{cx, cy}, previous) ? TRUE : FALSE;
}

// ---- clipping

int SelectClipRgn(HDC dc, HRGN region)
{
    DcImpl* impl = dcOf(dc);
    if (!impl)
        return RGN_ERROR;
    // A null region clears clipping. A non-null handle that is not a region is an error rather
    // than a clear.
    if (!region)
        return impl->selectClip(nullptr);
    auto found = regionOf(region);
    return found ? impl->selectClip(&found->region) : RGN_ERROR;
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom)
{
    DcImpl* impl = dcOf(dc);
    // The edges go to DcImpl exactly as given, without normalising.
    return impl ? impl->intersectClip(RECT{left, top, right, bottom}) : RGN_ERROR;
}

// ---- drawing

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->moveTo(POINT{x, y}, previous) ? TRUE : FALSE;
}

BOOL LineTo(HDC dc, int x, int y)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->lineTo(POINT{x, y}) ? TRUE : FALSE;
}

BOOL Polyline(HDC dc, const POINT* points, int count)
{
    DcImpl* impl = dcOf(dc);
    // Polyline needs at least two points; fewer, or a null array, fail before DcImpl is called.
    if (!impl || !points || count < 2)
        return FALSE;
    return impl->polyline(std::span(points, size_t(count))) ? TRUE : FALSE;
}

BOOL PolylineTo(HDC dc, const POINT* points, DWORD count)
{
    DcImpl* impl = dcOf(dc);
    // Unlike Polyline, a single point is accepted; only an empty or null array fails.
    if (!impl || !points || count == 0)
        return FALSE;
    return impl->polylineTo(std::span(points, size_t(count))) ? TRUE : FALSE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->rectangle(RECT{left, top, right, bottom}) ? TRUE : FALSE;
}

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->roundRect(RECT{left, top, right, bottom}, width, height) ? TRUE : FALSE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->ellipse(RECT{left, top, right, bottom}) ? TRUE : FALSE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    DcImpl* impl = dcOf(dc);
    // The brush must be a brush object, stock or created. A bad DC, a null rect or a missing brush
    // all fail alike with 0.
    auto found = ql::gdi::findAs<Brush>(brush, ObjectKind::Brush);
    if (!impl || !rect || !found)
        return 0;
    return impl->fillRect(*rect, *found) ? 1 : 0;
}

BOOL SetPixelV(HDC dc, int x, int y, COLORREF colour)
{
    DcImpl* impl = dcOf(dc);
    return impl && impl->setPixel(POINT{x, y}, colour) ? TRUE : FALSE;
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop)
{
    DcImpl* impl = dcOf(dc);
    if (!impl)
        return 0;
    // Only RGB source data with SRCCOPY is supported. Other modes return GDI_ERROR, which differs
    // from the 0 returned for a bad DC.
    if (usage != DIB_RGB_COLORS || rop != SRCCOPY)
        return GDI_ERROR;
    // Extents become right and bottom edges in 64 bits and are then clamped. Negative extents stay
    // negative: xDest 10 with destWidth -20 gives left 10 and right -10, and stretchDIBits decides
    // what that mirrored rect means.
    return impl->stretchDIBits(makeRect(xDest, yDest, (long long)xDest + destWidth, (long long)yDest + destHeight),
                               makeRect(xSrc, ySrc, (long long)xSrc + srcWidth, (long long)ySrc + srcHeight),
                               bits, info);
}

BOOL StretchBlt(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC src, int xSrc,
                int ySrc, int srcWidth, int srcHeight, DWORD rop)
{
    DcImpl* to = dcOf(dest);
    DcImpl* from = dcOf(src);
    // Any raster operation other than SRCCOPY is refused before any pixels are touched.
    if (!to || !from || rop != SRCCOPY)
        return FALSE;
    return to->stretchBlt(makeRect(xDest, yDest, (long long)xDest + destWidth, (long long)yDest + destHeight), *from,
                          makeRect(xSrc, ySrc, (long long)xSrc + srcWidth, (long long)ySrc + srcHeight))
               ? TRUE
               : FALSE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop)
{
    // BitBlt is a StretchBlt with equal source and destination sizes, so it shares every check and
    // the copy path.
    return StretchBlt(dest, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

int DrawTextA(HDC dc, const char* text, int length, RECT* rect, UINT format)
{
    DcImpl* impl = dcOf(dc);
    // A length of -1 means NUL-terminated; any other negative length fails with 0.
    if (!impl || !text || length < -1)
        return 0;
    // For -1 the byte count comes from strlen. The bytes are decoded as UTF-8.
    const qsizetype bytes = length == -1 ? qsizetype(std::strlen(text)) : length;
    return impl->drawText(QString::fromUtf8(text, bytes), rect, format);
}

int DrawTextW(HDC dc, const char16_t* text, int length, RECT* rect, UINT format)
{
    DcImpl* impl = dcOf(dc);
    if (!impl || !text || length < -1)
        return 0;
    // For -1 the loop, whose body is empty, counts UTF-16 units up to the terminating zero.
    qsizetype units = length;
    if (length == -1)
        for (units = 0; text[units]; ++units) {
        }
    return impl->drawText(QString::fromUtf16(text, units), rect, format);
}

// ---- regions

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    // toQRect normalises swapped edges and treats right and bottom as exclusive. So
    // CreateRectRgn(10,10,0,0) gives the same 10×10 region as CreateRectRgn(0,0,10,10).
    return ql::gdi::addObject(std::make_shared<Region>(QRegion(ql::gdi::toQRect(RECT{left, top, right, bottom}))));
}

HRGN CreateRectRgnIndirect(const RECT* rect)
{
    return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : 0;
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode)
{
    auto target = regionOf(dest);
    auto first = regionOf(a);
    if (!target || !first)
        return RGN_ERROR;
    // RGN_COPY needs only the first source, so b is looked up only for the other modes and may be
    // any handle for a copy. dest may equal a or b, because each result is built from the sources
    // before it is assigned.
    if (mode == RGN_COPY) {
        target->region = first->region;
        return ql::gdi::regionKind(target->region);
    }
    auto second = regionOf(b);
    if (!second)
        return RGN_ERROR;
    switch (mode) {
    case RGN_AND:
        target->region = first->region.intersected(second->region);
        break;
    case RGN_OR:
        target->region = first->region.united(second->region);
        break;
    case RGN_XOR:
        target->region = first->region.xored(second->region);
        break;
    case RGN_DIFF:
        target->region = first->region.subtracted(second->region);
        break;
    default:
        // An unknown mode returns RGN_ERROR and leaves the target as it was.
        return RGN_ERROR;
    }
    return ql::gdi::regionKind(target->region);
}

int OffsetRgn(HRGN region, int dx, int dy)
{
    auto found = regionOf(region);
    if (!found)
        return RGN_ERROR;
    // The region is moved in place, and the same handle keeps naming it.
    found->region.translate(dx, dy);
    return ql::gdi::regionKind(found->region);
}

BOOL PtInRegion(HRGN region, int x, int y)
{
    auto found = regionOf(region);
    return found && found->region.contains(QPoint(x, y)) ? TRUE : FALSE;
}

int GetRgnBox(HRGN region, RECT* box)
{
    auto found = regionOf(region);
    if (!found || !box)
        return RGN_ERROR;
    const QRect r = found->region.boundingRect();
    *box = r.isEmpty() ? RECT{} : RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    return ql::gdi::regionKind(found->region);
}

namespace ql::gdi {

// Rectangles without positive width and height are skipped, so inverted rects are dropped rather
// than normalised. Empty input still yields a new handle to an empty region.
HRGN createRegionFromRects(std::span<const RECT> rects)
{
    QRegion region;
    for (const RECT& r : rects)
        if (r.right > r.left && r.bottom > r.top)
            region += toQRect(r);
    return addObject(std::make_shared<Region>(std::move(region)));
}

// nullopt marks a handle that is not a region, while an empty region gives an empty vector. Each
// rectangle is converted back to exclusive right and bottom edges.
std::optional<std::vector<RECT>> regionRects(HRGN handle)
{
    auto found = regionOf(handle);
    if (!found)
        return std::nullopt;
    std::vector<RECT> out;
    for (const QRect& r : found->region)
        out.push_back(RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    return out;
}

} // namespace ql::gdi
