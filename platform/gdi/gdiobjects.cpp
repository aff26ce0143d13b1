/*
 * Keeps the pen, brush, font, region and DIB-section objects that GDI handles name, in one
 * process-wide table plus a fixed array of stock objects reached through negative ids. findObject
 * sends positive ids to the table and ids -1 to -kStockCount to the array, so stock objects can be
 * found but never removed. Font turns a LOGFONTA into a QFont. DibSection owns pixel memory in DIB
 * layout and a QImage that either wraps that memory or mirrors it, with pull copying memory into
 * the image and push copying it back.
 */
#include "platform/gdi/gdiobjects.h"

#include <QFont>
#include <QFontMetrics>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/handletable.h"
#include "platform/base/neverdestroyed.h"

namespace ql::gdi {

namespace {

constexpr char kDefaultFamily[] = "Noto Sans CJK JP";
// Sizes the stock array and so fixes the stock handle range at -1 through -22.
constexpr int kStockCount = 22;
constexpr int kDefaultBitmapIndex = 21;

HandleTable<GdiObject>& table()
{
    // A function-local static, built on the first call, so its order against other statics'
    // initialisation does not matter.
    static NeverDestroyed<HandleTable<GdiObject>> objects;
    return *objects;
}

// Stock ids are -1 - index, so they never meet the table's positive ids.
constexpr HGDIOBJ stockHandle(int index) { return -1 - index; }

const std::array<std::shared_ptr<GdiObject>, kStockCount>& stockObjects()
{
    // Slots are indexed by the Win32 stock constants, so handle -1 - WHITE_BRUSH finds the white
    // brush. Slots not assigned in the lambda stay null, and findObject returns that null as no
    // object.
    static const NeverDestroyed<std::array<std::shared_ptr<GdiObject>, kStockCount>> objects([] {
        std::array<std::shared_ptr<GdiObject>, kStockCount> s{};
        s[WHITE_BRUSH] = std::make_shared<Brush>(BS_SOLID, 0, RGB(255, 255, 255));
        s[LTGRAY_BRUSH] = std::make_shared<Brush>(BS_SOLID, 0, RGB(192, 192, 192));
        s[GRAY_BRUSH] = std::make_shared<Brush>(BS_SOLID, 0, RGB(128, 128, 128));
        s[DKGRAY_BRUSH] = std::make_shared<Brush>(BS_SOLID, 0, RGB(64, 64, 64));
        s[BLACK_BRUSH] = std::make_shared<Brush>(BS_SOLID, 0, RGB(0, 0, 0));
        s[NULL_BRUSH] = std::make_shared<Brush>(BS_NULL, 0, 0);
        s[WHITE_PEN] = std::make_shared<Pen>(PS_SOLID, 0, RGB(255, 255, 255));
        s[BLACK_PEN] = std::make_shared<Pen>(PS_SOLID, 0, RGB(0, 0, 0));
        s[NULL_PEN] = std::make_shared<Pen>(PS_NULL, 0, 0);
        s[DEFAULT_GUI_FONT] = std::make_shared<Font>(defaultGuiLogFont());
        return s;
    }());
    return *objects;
}

} // namespace

const char* defaultFontFamily() { return kDefaultFamily; }

LOGFONTA defaultGuiLogFont()
{
    LOGFONTA lf;
    // -12 asks toQFont for a 12-pixel em height, since negative heights are em heights.
    lf.lfHeight = -12;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = 128; // Shift-JIS: the suite's texts are Japanese
    std::strncpy(lf.lfFaceName, kDefaultFamily, LF_FACESIZE - 1);
    return lf;
}

QFont Font::toQFont() const
{
    QFont font;
    QStringList families;
    const size_t faceLength = strnlen(logfont.lfFaceName, LF_FACESIZE);
    // An empty face name adds no entry, leaving the default family as the only choice.
    if (faceLength)
        families << QString::fromUtf8(logfont.lfFaceName, qsizetype(faceLength));
    // Glyph fallback ends at a face with Japanese glyphs whatever face was asked for.
    families << QString::fromLatin1(kDefaultFamily);
    font.setFamilies(families);
    font.setItalic(logfont.lfItalic != 0);
    font.setUnderline(logfont.lfUnderline != 0);
    font.setStrikeOut(logfont.lfStrikeOut != 0);
    // A weight of zero or less becomes FW_NORMAL, and anything above 1000 is capped. The GDI
    // number is then used unchanged as the QFont::Weight value.
    const LONG weight = logfont.lfWeight <= 0 ? FW_NORMAL : std::min<LONG>(logfont.lfWeight, 1000);
    font.setWeight(QFont::Weight(weight));
    if (logfont.lfQuality == NONANTIALIASED_QUALITY)
        font.setStyleStrategy(QFont::NoAntialias);

    // Negative heights are the character (em) height, positive ones the cell height.
    const long long requested = logfont.lfHeight == 0 ? 12 : std::llabs(logfont.lfHeight);
    // A height of 0 means 12 pixels, and any magnitude is clamped to 1..2048.
    const int pixels = int(std::clamp<long long>(requested, 1, 2048));
    font.setPixelSize(pixels);
    if (logfont.lfHeight > 0) {
        const int cell = QFontMetrics(font).height();
        // A cell height is converted to an em size by scaling with pixels/cell. Asking for 20 when
        // a 20-pixel font measures a 25-pixel cell gives 20*20/25 = 16. max(1, …) keeps the size
        // positive.
        if (cell > 0)
            font.setPixelSize(std::max(1, pixels * pixels / cell));
    }
    return font;
}

// ---- DIB sections

std::unique_ptr<DibSection> DibSection::create(const BITMAPINFOHEADER& h)
{
    constexpr int kMaxSide = 1 << 15;
    // Accepts only single-plane, uncompressed 24- or 32-bit headers with positive width, nonzero
    // height and sides up to 32768. A negative height means rows are stored top-down.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biCompression != BI_RGB)
        return nullptr;
    if (h.biBitCount != 24 && h.biBitCount != 32)
        return nullptr;
    if (h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight < -kMaxSide ||
        h.biHeight > kMaxSide)
        return nullptr;

    std::unique_ptr<DibSection> dib(new DibSection);
    dib->m_width = h.biWidth;
    dib->m_height = std::abs(h.biHeight);
    dib->m_bottomUp = h.biHeight > 0;
    dib->m_bitCount = h.biBitCount;
    // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits gives (72+31)/32*4 = 12 bytes,
    // which is 9 bytes of pixels and 3 of padding.
    dib->m_stride = (qsizetype(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    const size_t bytes = size_t(dib->m_stride) * size_t(dib->m_height);
    // aligned_alloc needs a size that is a multiple of the alignment, hence the rounding up to 64.
    // Early returns after this point destroy dib, and its destructor frees the memory.
    dib->m_bits = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    if (!dib->m_bits)
        return nullptr;
    std::memset(dib->m_bits, 0, bytes);

    // Only top-down 32-bit memory has Format_RGB32's row order and pixel size, so only it is
    // wrapped directly. Bottom-up or 24-bit sections get a separate image that pull fills.
    dib->m_shadow = dib->m_bottomUp || dib->m_bitCount != 32;
    if (dib->m_shadow) {
        dib->m_surface = QImage(dib->m_width, dib->m_height, QImage::Format_RGB32);
        if (dib->m_surface.isNull())
            return nullptr;
        dib->pull();
    } else {
        dib->m_surface = QImage(dib->m_bits, dib->m_width, dib->m_height, dib->m_stride,
                                QImage::Format_RGB32);
    }
    return dib;
}

DibSection::~DibSection()
{
    // The image, which may wrap m_bits, is released before that memory is freed.
    m_surface = QImage();
    std::free(m_bits);
}

void DibSection::pull()
{
    if (!m_shadow)
        return;
    for (int y = 0; y < m_height; ++y) {
        // In bottom-up memory, image row y reads memory row height-1-y.
        const uint8_t* src = m_bits + m_stride * (m_bottomUp ? m_height - 1 - y : y);
        auto* dst = reinterpret_cast<uint32_t*>(m_surface.scanLine(y));
        if (m_bitCount == 32) {
            for (int x = 0; x < m_width; ++x)
                dst[x] = 0xFF000000u | (reinterpret_cast<const uint32_t*>(src)[x] & 0xFFFFFFu);
        } else {
            for (int x = 0; x < m_width; ++x, src += 3)
                dst[x] = 0xFF000000u | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
        }
    }
}

void DibSection::push()
{
    if (!m_shadow)
        return;
    for (int y = 0; y < m_height; ++y) {
        // Uses the same row flip as pull, so a pull followed by a push leaves the memory
        // unchanged.
        uint8_t* dst = m_bits + m_stride * (m_bottomUp ? m_height - 1 - y : y);
        const auto* src = reinterpret_cast<const uint32_t*>(m_surface.constScanLine(y));
        if (m_bitCount == 32) {
            // The fourth byte of a 32-bit DIB pixel is unused; keep it as the caller left it.
            auto* out = reinterpret_cast<uint32_t*>(dst);
            for (int x = 0; x < m_width; ++x)
                out[x] = (out[x] & 0xFF000000u) | (src[x] & 0xFFFFFFu);
        } else {
            for (int x = 0; x < m_width; ++x, dst += 3) {
                // Writes blue, green, red from the low bytes upward, the reverse of pull's
                // packing.
                dst[0] = uint8_t(src[x]);
                dst[1] = uint8_t(src[x] >> 8);
                dst[2] = uint8_t(src[x] >> 16);
            }
        }
    }
}

// ---- table

HGDIOBJ addObject(std::shared_ptr<GdiObject> object) { return table().add(std::move(object)); }

// Ids -1 down to stockHandle(21) = -22 are stock; -23 and below, 0 and positive ids are not.
bool isStockHandle(HGDIOBJ handle) { return handle < 0 && handle >= stockHandle(kStockCount - 1); }

std::shared_ptr<GdiObject> findObject(HGDIOBJ handle)
{
    // Positive ids go to the table. 0 and negative ids outside the stock range find nothing.
    if (handle > 0)
        return table().find(handle);
    if (isStockHandle(handle))
        return stockObjects()[size_t(-1 - handle)];
    return nullptr;
}

// Stock and other non-positive ids are never removed, so their objects stay available.
bool removeObject(HGDIOBJ handle) { return handle > 0 && table().remove(handle) != nullptr; }

HBITMAP defaultBitmapHandle() { return stockHandle(kDefaultBitmapIndex); }

int regionKind(const QRegion& region)
{
    if (region.isEmpty())
        return NULLREGION;
    // An empty region is NULLREGION, exactly one rectangle is SIMPLEREGION, and more are
    // COMPLEXREGION.
    return region.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

QRect toQRect(const RECT& r)
{
    // Edges are widened to 64 bits before subtracting, so a span from INT_MIN to INT_MAX is capped
    // at INT_MAX instead of overflowing int.
    const long long left = std::min(r.left, r.right), right = std::max(r.left, r.right);
    const long long top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
    constexpr long long kMax = std::numeric_limits<int>::max();
    return QRect(int(left), int(top), int(std::min(right - left, kMax)),
                 int(std::min(bottom - top, kMax)));
}

} // namespace ql::gdi
