/*
 * Wraps icon and bitmap pictures in picture objects that scripts reach by dispatch name. An object
 * starts with no bundle (module 0) and then answers only the style's standard icons. Load reads a
 * Qt binary resource bundle into memory, registers it under a fresh root and keeps the bytes; the
 * getters then build resource paths under that root. Free and the destructor unregister with the
 * same pointer and root, and every getter ends in answerPicture.
 */
#include "movieplaycontrol/player/systempicture.h"

#include <atomic>
#include <iterator>

#include <QApplication>
#include <QFile>
#include <QResource>
#include <QStyle>

#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/forms/picture.h"

namespace ql {

namespace {

using forms::IPicture;
using forms::PictureType;

// Own keeps a bundle icon at the size stored in its file; with no bundle it is drawn at the large
// size.
enum class IconSize { Own, Large, Small };

// The system ids of the standard icons and the style's pictures for them.
QStyle::StandardPixmap standardIconFor(int32_t id, bool* found)
{
    *found = true;
    switch (id) {
    case 32512: return QStyle::SP_DesktopIcon;             // application
    case 32513: return QStyle::SP_MessageBoxCritical;      // hand / stop
    case 32514: return QStyle::SP_MessageBoxQuestion;      // question
    case 32515: return QStyle::SP_MessageBoxWarning;       // exclamation
    case 32516: return QStyle::SP_MessageBoxInformation;   // asterisk / information
    case 32517: return QStyle::SP_ComputerIcon;            // system logo
    default: *found = false; return QStyle::SP_CustomBase;
    }
}

// Small maps to the style's small icon metric; Own and Large both get the large one.
int styleIconSize(IconSize size)
{
    QStyle* style = QApplication::style();
    return style->pixelMetric(size == IconSize::Small ? QStyle::PM_SmallIconSize : QStyle::PM_LargeIconSize);
}

// A null pixmap is not an error: out is cleared and S_OK returned. On success the caller receives
// the reference detached from the smart pointer.
HRESULT answerPicture(const QPixmap& pixmap, PictureType type, IDispatch** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (pixmap.isNull())
        return S_OK; // Nothing
    ComPtr<IPicture> picture = forms::newPicture(pixmap, type);
    if (!picture)
        return E_OUTOFMEMORY;
    *out = picture.detach();
    return S_OK;
}

// "qres": the first bytes of a Qt binary resource bundle.
bool isResourceBundle(const QByteArray& bytes)
{
    // Shorter data, or data without these leading bytes, is never handed to the resource registry.
    return bytes.size() >= 20 && bytes.startsWith("qres");
}

class SystemPictureObject final : public ComObject<DispatchOf<_qlSystemPicture>> {
public:
    ~SystemPictureObject() override { Free(); }

    // The new bundle is registered before the old one is freed, so any failure on the way answers
    // False and leaves the previous module working. Without an application the answer is also
    // False.
    HRESULT Load(BSTR* strFileName, VARIANT_BOOL* out) override
    {
        if (!out)
            return E_POINTER;
        *out = VARIANT_FALSE;
        if (!QApplication::instance())
            return S_OK;
        const std::string path = strFileName ? bstrToUtf8(*strFileName) : std::string();
        QFile file(QString::fromStdString(path));
        if (path.empty() || !file.open(QIODevice::ReadOnly))
            return S_OK;
        QByteArray bytes = file.readAll();
        if (!isResourceBundle(bytes))
            return S_OK;
        // A process-wide counter gives each load its own root, so the new registration never
        // clashes with the one still held: loads 1, 2 and 3 use roots ending /1, /2 and /3.
        static std::atomic<int> next{0};
        const QString root = QStringLiteral("/qlSystemPicture/%1").arg(++next);
        // Registration keeps a pointer into bytes; the move into m_bundle hands over the same
        // buffer, so that pointer stays valid until Free.
        if (!QResource::registerResource(reinterpret_cast<const uchar*>(bytes.constData()), root))
            return S_OK;
        Free();
        m_bundle = std::move(bytes);
        m_root = root;
        *out = VARIANT_TRUE;
        return S_OK;
    }

    // Unregisters with the pointer and root that were registered; an empty root means nothing is
    // registered, so a second call does nothing.
    HRESULT Free() override
    {
        if (!m_root.isEmpty())
            QResource::unregisterResource(reinterpret_cast<const uchar*>(m_bundle.constData()), m_root);
        m_root.clear();
        m_bundle.clear();
        return S_OK;
    }

    HRESULT get_Icon(int32_t id, IDispatch** out) override { return icon(id, IconSize::Own, out); }
    HRESULT get_LargeIcon(int32_t id, IDispatch** out) override { return icon(id, IconSize::Large, out); }
    HRESULT get_SmallIcon(int32_t id, IDispatch** out) override { return icon(id, IconSize::Small, out); }

    // Bitmaps come only from a loaded bundle, with png tried before bmp; module 0, or neither
    // file, answers Nothing.
    HRESULT get_Bitmap(int32_t id, IDispatch** out) override
    {
        QPixmap pixmap;
        if (!m_root.isEmpty()) {
            for (const char* ext : {"png", "bmp"}) {
                pixmap = QPixmap(resourcePath("bitmap", id, ext));
                if (!pixmap.isNull())
                    break;
            }
        }
        return answerPicture(pixmap, PictureType::Bitmap, out);
    }

private:
    QString resourcePath(const char* kind, int32_t id, const char* ext) const
    {
        // The first arg fills %1 and %2, the next two fill %3 and %4: root /qlSystemPicture/3,
        // kind bitmap, id 7 and ext png give :/qlSystemPicture/3/bitmap/7.png.
        return QStringLiteral(":%1/%2/%3.%4").arg(m_root, QLatin1String(kind)).arg(id).arg(QLatin1String(ext));
    }

    HRESULT icon(int32_t id, IconSize size, IDispatch** out) const
    {
        QPixmap pixmap;
        if (!QApplication::instance()) {
            // No style without an application: Nothing.
        } else if (m_root.isEmpty()) {
            bool found = false;
            const QStyle::StandardPixmap standard = standardIconFor(id, &found);
            if (found) {
                const int edge = styleIconSize(size == IconSize::Small ? IconSize::Small : IconSize::Large);
                pixmap = QApplication::style()->standardIcon(standard).pixmap(edge, edge);
            }
        } else {
            pixmap = QPixmap(resourcePath("icon", id, "png"));
            // Only Large and Small are rescaled, to a square of the style's edge regardless of the
            // file's proportions; Own keeps the file's size.
            if (!pixmap.isNull() && size != IconSize::Own) {
                const int edge = styleIconSize(size);
                pixmap = pixmap.scaled(edge, edge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
        }
        return answerPicture(pixmap, PictureType::Icon, out);
    }

    QByteArray m_bundle; // registered as data: it must live as long as the registration
    QString m_root;      // empty: module 0
};

_qlSystemPicture* self(void* s)
{
    return static_cast<_qlSystemPicture*>(s);
}

const DispParam kFileName[] = {{"strFileName", VT_BYREF | VT_BSTR}};
const DispParam kIndex[] = {{"lngIndex", VT_I4}};

// Each entry unpacks its VARIANT arguments as the declared types and forwards them to the virtual
// method. Load takes a[0].pbstrVal because its parameter is a by-reference string, and the getters
// take a[0].lVal.
const DispMember kMembers[] = {
    {.name = "Load", .id = 0x60030005, .kind = DispMethod, .result = VT_BOOL, .params = kFileName, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return self(s)->Load(a[0].pbstrVal, &r->boolVal); }},
    {.name = "Free", .id = 0x60030006, .kind = DispMethod,
     .call = [](void* s, VARIANT*, VARIANT*) { return self(s)->Free(); }},
    {.name = "Icon", .id = 0x68030003, .kind = DispGet, .result = VT_DISPATCH, .params = kIndex, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return self(s)->get_Icon(a[0].lVal, &r->pdispVal); }},
    {.name = "LargeIcon", .id = 0x68030002, .kind = DispGet, .result = VT_DISPATCH, .params = kIndex, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return self(s)->get_LargeIcon(a[0].lVal, &r->pdispVal); }},
    {.name = "SmallIcon", .id = 0x68030001, .kind = DispGet, .result = VT_DISPATCH, .params = kIndex, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return self(s)->get_SmallIcon(a[0].lVal, &r->pdispVal); }},
    {.name = "Bitmap", .id = 0x68030000, .kind = DispGet, .result = VT_DISPATCH, .params = kIndex, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return self(s)->get_Bitmap(a[0].lVal, &r->pdispVal); }},
};

} // namespace

const DispTable& _qlSystemPicture::dispatchTable()
{
    // Built once on first use and shared by every object.
    static const DispTable table{kMembers, std::size(kMembers)};
    return table;
}

HRESULT createSystemPictureObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<SystemPictureObject>(outer, iid, out);
}

} // namespace ql
