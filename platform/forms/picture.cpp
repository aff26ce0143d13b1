/*
 * Wraps a QPixmap as an IPicture COM object whose Type, Width and Height are reachable through the
 * interface and by dispatch. newPicture builds the object and hands back an IPicture pointer. The
 * dispatch table maps each member name and ID to a lambda that casts the object pointer back and
 * calls the matching getter.
 */
#include "platform/forms/picture.h"

#include <iterator>

#include "platform/com/object.h"

namespace ql::forms {

namespace {

class PictureObject final : public ComObject<DispatchOf<IPicture>> {
public:
    PictureObject(QPixmap pixmap, PictureType type) : m_pixmap(std::move(pixmap)), m_type(type) {}

    HRESULT get_Type(int16_t* out) override { return answer(out, int16_t(m_type)); }
    HRESULT get_Width(int32_t* out) override { return answer(out, pixelsToHimetric(m_pixmap.width())); }
    HRESULT get_Height(int32_t* out) override { return answer(out, pixelsToHimetric(m_pixmap.height())); }
    QPixmap pixmap() const override { return m_pixmap; }

private:
    // Shared getter body: E_POINTER for a null out pointer, otherwise stores the value and answers
    // S_OK.
    template <class T>
    static HRESULT answer(T* out, T value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    QPixmap m_pixmap;
    PictureType m_type;
};

// Dispatch lambdas receive the object as void*; this restores the interface type.
IPicture* self(void* s)
{
    return static_cast<IPicture*>(s);
}

// The standard picture object's DISPIDs, so scripts written against it keep working.
const DispMember kMembers[] = {
    {.name = "Type", .id = 3, .kind = DispGet, .result = VT_I2,
     .call = [](void* s, VARIANT*, VARIANT* r) { return self(s)->get_Type(&r->iVal); }},
    {.name = "Width", .id = 4, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return self(s)->get_Width(&r->lVal); }},
    {.name = "Height", .id = 5, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return self(s)->get_Height(&r->lVal); }},
};

} // namespace

const DispTable& IPicture::dispatchTable()
{
    // Built on the first call and shared by every picture.
    static const DispTable table{kMembers, std::size(kMembers)};
    return table;
}

ComPtr<IPicture> newPicture(const QPixmap& pixmap, PictureType type)
{
    // A null pixmap gives an empty pointer instead of a picture.
    if (pixmap.isNull())
        return {};
    ComPtr<PictureObject> object = makeObject<PictureObject>(pixmap, type);
    return ComPtr<IPicture>::adopt(object.detach());
}

} // namespace ql::forms
