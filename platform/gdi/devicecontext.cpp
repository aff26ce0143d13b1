/*
 * Keeps every live DeviceContext in a locked address set and in an id table, so that HDCs and ids
 * are honoured only while their DC exists, and implements the DcImpl state shared by all kinds of
 * target. Each constructor builds its DcImpl before enrolling the DC, and the destructor withdraws
 * the DC before that DcImpl is destroyed. The drawing state lives in m_state: SaveDC pushes copies
 * onto m_saved and RestoreDC puts one back, except that the selected bitmap changes only through
 * attachBitmap, so the owned painter stays bound to its surface. Logical coordinates reach device
 * pixels through toDevice, using rounded division and clamping to ±2^30.
 */
#include "platform/gdi/devicecontext.h"

#include <QPaintEngine>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/base/handletable.h"
#include "platform/base/neverdestroyed.h"
#include "platform/gdi/dcimpl.h"

namespace ql::gdi {

// ---- registry of live DCs, so that a stray HDC is refused instead of followed

namespace {

// A function-local static is initialised once, on first use, even with several threads.
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_set<const DeviceContext*>& registry()
{
    static NeverDestroyed<std::unordered_set<const DeviceContext*>> live;
    return *live;
}

// Ids of the live DCs. The table does not own them: each DC removes its id as it goes.
HandleTable<DeviceContext>& ids()
{
    static NeverDestroyed<HandleTable<DeviceContext>> table;
    return *table;
}

int32_t enrol(DeviceContext* dc)
{
    {
        std::lock_guard lock(registryLock());
        registry().insert(dc);
    }
    // The no-op deleter means that dropping the id never deletes the DC; the DC's owner keeps that
    // job.
    return ids().add(std::shared_ptr<DeviceContext>(dc, [](DeviceContext*) {}));
}

void withdraw(const DeviceContext* dc, int32_t id)
{
    // After this, both fromHandle and fromId answer nullptr for this DC.
    ids().remove(id);
    std::lock_guard lock(registryLock());
    registry().erase(dc);
}

// GDI keeps device coordinates well inside 32 bits; so do we, so that sums cannot overflow.
constexpr long long kCoordLimit = 1LL << 30;

// For example, 5,000,000,000 becomes 1,073,741,824.
int clampCoord(long long v) { return int(std::clamp(v, -kCoordLimit, kCoordLimit)); }

// Rounds to nearest, with halves away from zero, after making the divisor positive: (5,2) gives 3,
// (-5,2) gives -3 and (7,-2) gives -4. Callers never pass d = 0, because the extent setters refuse
// zero.
long long divRound(long long n, long long d)
{
    if (d < 0) {
        n = -n;
        d = -d;
    }
    return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d));
}

} // namespace

// Enrolling after m_impl is built means fromHandle never finds a DC without its DcImpl.
DeviceContext::DeviceContext(QImage& image) : m_impl(std::make_unique<DcImpl>(image)) { m_id = enrol(this); }
DeviceContext::DeviceContext(QPainter& painter) : m_impl(std::make_unique<DcImpl>(painter))
{
    m_id = enrol(this);
}
DeviceContext::DeviceContext(PrintTarget& target) : m_impl(std::make_unique<DcImpl>(target))
{
    m_id = enrol(this);
}
// Reached only through CreateCompatibleDC, the friend declared in the header.
DeviceContext::DeviceContext(MemoryTag) : m_impl(std::make_unique<DcImpl>()) { m_id = enrol(this); }

DeviceContext::~DeviceContext() { withdraw(this, m_id); }

DeviceContext* DeviceContext::fromHandle(HDC dc)
{
    if (!dc)
        return nullptr;
    std::lock_guard lock(registryLock());
    // The address is only compared against the set, never dereferenced, so a deleted or foreign
    // HDC just yields nullptr.
    return registry().count(dc) ? dc : nullptr;
}

DeviceContext* DeviceContext::fromId(int32_t id)
{
    // An unknown id finds an empty pointer, so get() answers nullptr.
    return ids().find(id).get();
}

// Only the low three bytes of the COLORREF are used.
QColor toQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// ---- construction

DcImpl::DcImpl(QImage& image) : m_image(&image)
{
    initDefaults();
    // A null image, or a begin() that fails, leaves m_painter null and m_rasterOps false, so
    // nothing is drawn.
    if (!image.isNull()) {
        m_ownPainter = std::make_unique<QPainter>();
        if (m_ownPainter->begin(&image))
            m_painter = m_ownPainter.get();
    }
    m_rasterOps = m_painter && m_painter->paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
}

DcImpl::DcImpl(QPainter& painter)
{
    initDefaults();
    // An inactive painter is not adopted. save() here is paired with restore() in the destructor,
    // so the DC's changes do not outlive it.
    if (painter.isActive()) {
        m_painter = &painter;
        painter.save();
        m_rasterOps = painter.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    }
}

DcImpl::DcImpl() : m_memory(true)
{
    initDefaults();
    // A memory DC starts with no bitmap and a size of 0x0 until one is selected.
    m_state.bitmapHandle = defaultBitmapHandle();
}

// A printer DC has no painter until startPage.
DcImpl::DcImpl(PrintTarget& target) : m_print(&target)
{
    initDefaults();
}

DcImpl::~DcImpl()
{
    // abortDoc runs first and clears m_painter, so a page painter owned by the print target is
    // never restored here; releaseBitmap clears the bitmap's selectedIn claim.
    if (m_docOpen)
        abortDoc();
    releaseBitmap();
    if (m_ownPainter)
        m_ownPainter->end();
    else if (m_painter)
        m_painter->restore();
}

void DcImpl::initDefaults()
{
    m_state.penHandle = GetStockObject(BLACK_PEN);
    m_state.pen = findAs<Pen>(m_state.penHandle, ObjectKind::Pen);
    m_state.brushHandle = GetStockObject(WHITE_BRUSH);
    m_state.brush = findAs<Brush>(m_state.brushHandle, ObjectKind::Brush);
    m_state.fontHandle = GetStockObject(DEFAULT_GUI_FONT);
    m_state.font = findAs<Font>(m_state.fontHandle, ObjectKind::Font);
}

QSize DcImpl::size() const
{
    // A print target answers its page size whether or not a page is open.
    if (m_print)
        return m_print->pageSize();
    if (m_memory)
        return m_state.bitmap ? m_state.bitmap->surface().size() : QSize(0, 0);
    if (m_image)
        return m_image->size();
    if (m_painter && m_painter->device())
        return QSize(m_painter->device()->width(), m_painter->device()->height());
    return QSize(0, 0);
}

// ---- objects

bool DcImpl::attachBitmap(std::shared_ptr<DibSection> bitmap, HGDIOBJ handle)
{
    // The claim succeeds on an unselected bitmap or one already in this DC; if another DC holds
    // it, the call fails and nothing changes.
    if (bitmap) {
        DcImpl* expected = nullptr;
        if (!bitmap->selectedIn.compare_exchange_strong(expected, this) && expected != this)
            return false;
    }
    // The owned painter is destroyed, which ends painting on the old surface, before the old
    // bitmap's claim is released.
    if (m_state.bitmap && m_state.bitmap != bitmap) {
        m_ownPainter.reset();
        m_painter = nullptr;
        m_state.bitmap->selectedIn = nullptr;
    }
    // Reselecting the same bitmap keeps the existing painter.
    if (bitmap && !m_painter) {
        m_ownPainter = std::make_unique<QPainter>();
        if (m_ownPainter->begin(&bitmap->surface()))
            m_painter = m_ownPainter.get();
        m_rasterOps = m_painter && m_painter->paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    }
    m_state.bitmap = std::move(bitmap);
    m_state.bitmapHandle = handle;
    return true;
}

void DcImpl::releaseBitmap()
{
    // Only memory DCs hold bitmaps; for the other kinds this does nothing.
    if (m_memory)
        attachBitmap(nullptr, defaultBitmapHandle());
}

HGDIOBJ DcImpl::select(HGDIOBJ handle)
{
    // Selecting the default bitmap handle deselects the current bitmap, and only on a memory DC.
    if (handle == defaultBitmapHandle()) {
        if (!m_memory)
            return 0;
        const HGDIOBJ previous = m_state.bitmapHandle;
        attachBitmap(nullptr, handle);
        return previous;
    }
    auto object = findObject(handle);
    if (!object)
        return 0;
    // Stores the new object in the slot and answers the previously selected handle of that kind.
    auto swap = [handle](auto& slot, auto& slotHandle, auto value) {
        const HGDIOBJ previous = slotHandle;
        slot = std::move(value);
        slotHandle = handle;
        return previous;
    };
    switch (object->kind) {
    case ObjectKind::Pen:
        return swap(m_state.pen, m_state.penHandle, std::static_pointer_cast<Pen>(object));
    case ObjectKind::Brush:
        return swap(m_state.brush, m_state.brushHandle, std::static_pointer_cast<Brush>(object));
    case ObjectKind::Font:
        return swap(m_state.font, m_state.fontHandle, std::static_pointer_cast<Font>(object));
    case ObjectKind::Region:
        // A region is copied into the clip, and the answer is its kind, not a handle.
        return selectClip(&static_cast<Region&>(*object).region);
    case ObjectKind::Bitmap: {
        if (!m_memory)
            return 0;
        const HGDIOBJ previous = m_state.bitmapHandle;
        if (!attachBitmap(std::static_pointer_cast<DibSection>(object), handle))
            return 0;
        return previous;
    }
    }
    return 0;
}

int DcImpl::save()
{
    // The first save answers 1, the next 2, and so on.
    m_saved.push_back(m_state);
    return int(m_saved.size());
}

bool DcImpl::restore(int level)
{
    const int depth = int(m_saved.size());
    // With depth 3, level -1 targets 3 and level -3 targets 1; level -4 targets 0 and fails, and
    // level 0 always fails.
    const int target = level < 0 ? depth + level + 1 : level;
    if (level == 0 || target < 1 || target > depth)
        return false;
    State state = std::move(m_saved[size_t(target - 1)]);
    // The restored level and all levels above it are discarded: restoring level 2 from depth 3
    // leaves one saved state.
    m_saved.resize(size_t(target - 1));
    auto bitmap = state.bitmap;
    const HGDIOBJ bitmapHandle = state.bitmapHandle;
    const auto current = m_state.bitmap;
    const HGDIOBJ currentHandle = m_state.bitmapHandle;
    m_state = std::move(state);
    // The bitmap changes hands through attachBitmap so that the painter follows it.
    m_state.bitmap = current;
    m_state.bitmapHandle = currentHandle;
    if (bitmap != current && !attachBitmap(std::move(bitmap), bitmapHandle))
        attachBitmap(nullptr, defaultBitmapHandle());
    return true;
}

// ---- attributes

int DcImpl::setRop2(int mode)
{
    // Any other mode answers 0 and leaves the current mode unchanged.
    if (mode != R2_COPYPEN && mode != R2_XORPEN && mode != R2_NOTXORPEN && mode != R2_NOT)
        return 0;
    return std::exchange(m_state.rop2, mode);
}

int DcImpl::setStretchMode(int mode)
{
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    return std::exchange(m_state.stretchMode, mode);
}

// The top byte is masked off, so CLR_INVALID is stored as white.
COLORREF DcImpl::setTextColor(COLORREF c) { return std::exchange(m_state.textColour, c & 0xFFFFFF); }
COLORREF DcImpl::setBkColor(COLORREF c) { return std::exchange(m_state.bkColour, c & 0xFFFFFF); }

int DcImpl::setBkMode(int mode)
{
    if (mode != TRANSPARENT && mode != OPAQUE)
        return 0;
    return std::exchange(m_state.bkMode, mode);
}

int DcImpl::setMapMode(int mode)
{
    if (mode != MM_TEXT && mode != MM_ANISOTROPIC)
        return 0;
    // MM_TEXT resets both extents to 1:1.
    if (mode == MM_TEXT)
        m_state.windowExt = m_state.viewportExt = SIZE{1, 1};
    return std::exchange(m_state.mapMode, mode);
}

bool DcImpl::setWindowOrg(POINT p, POINT* previous)
{
    if (previous)
        *previous = m_state.windowOrg;
    m_state.windowOrg = p;
    return true;
}

bool DcImpl::setViewportOrg(POINT p, POINT* previous)
{
    if (previous)
        *previous = m_state.viewportOrg;
    m_state.viewportOrg = p;
    return true;
}

bool DcImpl::setWindowExt(SIZE s, SIZE* previous)
{
    if (previous)
        *previous = m_state.windowExt;
    // In MM_TEXT the new extent is not stored, but the old one is still reported and TRUE is
    // answered.
    if (m_state.mapMode != MM_ANISOTROPIC)
        return true; // fixed scale: ignored as GDI does
    // A zero extent would become a divisor in divRound.
    if (s.cx == 0 || s.cy == 0)
        return false;
    m_state.windowExt = s;
    return true;
}

bool DcImpl::setViewportExt(SIZE s, SIZE* previous)
{
    if (previous)
        *previous = m_state.viewportExt;
    if (m_state.mapMode != MM_ANISOTROPIC)
        return true;
    if (s.cx == 0 || s.cy == 0)
        return false;
    m_state.viewportExt = s;
    return true;
}

// ---- mapping

QPoint DcImpl::toDevice(POINT p) const
{
    const auto& s = m_state;
    // Widened before subtracting and multiplying. With window org 10, window ext 100, viewport ext
    // 300 and viewport org 5, x = 15 gives lx 5, then 15, then 20.
    const long long lx = (long long)p.x - s.windowOrg.x;
    const long long ly = (long long)p.y - s.windowOrg.y;
    const long long dx = s.mapMode == MM_TEXT ? lx : divRound(lx * s.viewportExt.cx, s.windowExt.cx);
    const long long dy = s.mapMode == MM_TEXT ? ly : divRound(ly * s.viewportExt.cy, s.windowExt.cy);
    return QPoint(clampCoord(dx + s.viewportOrg.x), clampCoord(dy + s.viewportOrg.y));
}

QRect DcImpl::toDeviceRect(const RECT& r) const
{
    const QPoint a = toDevice(POINT{r.left, r.top});
    const QPoint b = toDevice(POINT{r.right, r.bottom});
    // Corners are mapped separately and then normalised, so a reversed rectangle or a flipping
    // negative extent still gives a positive size.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QSize(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
}

QSize DcImpl::toLogicalSize(QSize device) const
{
    const auto& s = m_state;
    if (s.mapMode == MM_TEXT)
        return device;
    // The inverse of toDevice's scale, made absolute: 30 device pixels with window ext 100 and
    // viewport ext 300 give 10.
    return QSize(int(std::llabs(divRound((long long)device.width() * s.windowExt.cx, s.viewportExt.cx))),
                 int(std::llabs(divRound((long long)device.height() * s.windowExt.cy, s.viewportExt.cy))));
}

int DcImpl::devicePenWidth() const
{
    const auto& s = m_state;
    // Widths of 0 or below answer 0.
    if (s.pen->width <= 0)
        return 0;
    if (s.mapMode == MM_TEXT)
        return s.pen->width;
    // Scaled by the x extents only, and capped at 65,536 pixels.
    const long long w = std::llabs(divRound((long long)s.pen->width * s.viewportExt.cx, s.windowExt.cx));
    return int(std::min<long long>(w, 1 << 16));
}

QPainter::CompositionMode DcImpl::penComposition() const
{
    // Without raster-op support, every mode draws as source-over, so R2_XORPEN becomes a plain
    // copy.
    if (!m_rasterOps)
        return QPainter::CompositionMode_SourceOver;
    switch (m_state.rop2) {
    case R2_XORPEN:
        return QPainter::RasterOp_SourceXorDestination;
    case R2_NOTXORPEN:
        return QPainter::RasterOp_NotSourceXorDestination;
    case R2_NOT:
        return QPainter::RasterOp_NotDestination;
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

QBrush DcImpl::qbrush(const Brush& b) const
{
    if (b.style == BS_SOLID)
        return QBrush(toQColor(b.colour));
    if (b.style != BS_HATCHED)
        return Qt::NoBrush;
    static constexpr Qt::BrushStyle kHatch[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    // The hatch is clamped, so an out-of-range value takes the nearest pattern in the table.
    return QBrush(toQColor(b.colour), kHatch[std::clamp(b.hatch, 0, 5)]);
}

// ---- clipping

int DcImpl::selectClip(const QRegion* region)
{
    // A null region removes the clip, and the answer is SIMPLEREGION.
    if (!region) {
        m_state.clip.reset();
        return SIMPLEREGION;
    }
    m_state.clip = *region;
    return regionKind(*region);
}

int DcImpl::intersectClip(const RECT& logical)
{
    // With no clip set, the whole target in device pixels is the starting region; the logical
    // rectangle is mapped to device pixels before intersecting.
    const QRegion current = m_state.clip ? *m_state.clip : QRegion(QRect(QPoint(0, 0), size()));
    m_state.clip = current.intersected(toDeviceRect(logical));
    return regionKind(*m_state.clip);
}

} // namespace ql::gdi
