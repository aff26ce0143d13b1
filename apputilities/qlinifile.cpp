// qlIniFile over the platform's private-profile functions.
#include "apputilities/qlinifile.h"

#include "apputilities/class_objects.h"
#include "platform/com/object.h"
#include "platform/kernel/ini.h"

namespace ql {

namespace {

// The buffer the profile read gets: 259 bytes of text and the NUL.
constexpr uint32_t kValueBuffer = 260;

// Stores only the path, and each call passes m_fileName to the profile functions, so every read
// and write goes to the file as it is at that moment.
class IniFileObject final : public ComObject<DispatchOf<_qlIniFile>> {
public:
    HRESULT get_FileName(BSTR* out) override
    {
        if (!out)
            return E_POINTER;
        *out = bstrFromUtf8(m_fileName);
        return S_OK;
    }
    HRESULT put_FileName(BSTR value) override
    {
        m_fileName = bstrToUtf8(value);
        return S_OK;
    }
    HRESULT GetProfileString(BSTR section, BSTR entry, BSTR defaultValue, BSTR* out) override
    {
        if (!out)
            return E_POINTER;
        // The buffer lives on the stack and n is the byte count written, so the BSTR is made from
        // exactly n bytes.
        char buffer[kValueBuffer];
        uint32_t n = getPrivateProfileString(bstrToUtf8(section).c_str(), bstrToUtf8(entry).c_str(),
                                             bstrToUtf8(defaultValue).c_str(), buffer, kValueBuffer,
                                             m_fileName.c_str());
        *out = n == 0 ? nullptr : bstrFromUtf8(std::string_view(buffer, n));
        // An n of 0 leaves a null string with S_OK. A non-zero n with a null *out counts as an
        // allocation failure.
        return n == 0 || *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT WriteProfileString(BSTR section, BSTR entry, BSTR value, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        // A failed write shows up only in *result; the HRESULT stays S_OK so that scripts get
        // false instead of an error.
        bool ok = writePrivateProfileString(bstrToUtf8(section).c_str(), bstrToUtf8(entry).c_str(),
                                            bstrToUtf8(value).c_str(), m_fileName.c_str());
        *result = ok ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

private:
    std::string m_fileName;
};

_qlIniFile* ini(void* self)
{
    // Casts the void* self given to the dispatch thunks back to the interface.
    return static_cast<_qlIniFile*>(self);
}

const char* const kFileNameHelp = "ｉｎｉファイルの絶対パスを設定します。値の取得も可能です。";
const DispParam kFileName[] = {{"FileName", VT_BSTR}};
const DispParam kRead[] = {{"strSection", VT_BSTR}, {"strEntry", VT_BSTR}, {"strDefault", VT_BSTR}};
const DispParam kWrite[] = {{"strSection", VT_BSTR}, {"strEntry", VT_BSTR}, {"strString", VT_BSTR}};

// FileName's get and let entries share one id and differ by kind. The argument slots a[0] to a[2]
// map in order to section, entry and default or value.
const DispMember kMembers[] = {
    {.name = "FileName", .id = 0x68030000, .kind = DispGet, .result = VT_BSTR,
     .call = [](void* s, VARIANT*, VARIANT* r) { return ini(s)->get_FileName(&r->bstrVal); }, .help = kFileNameHelp},
    {.name = "FileName", .id = 0x68030000, .kind = DispLet, .params = kFileName, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return ini(s)->put_FileName(a[0].bstrVal); }, .help = kFileNameHelp},
    {.name = "GetProfileString", .id = 0x60030003, .kind = DispMethod, .result = VT_BSTR, .params = kRead,
     .paramCount = 3,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         return ini(s)->GetProfileString(a[0].bstrVal, a[1].bstrVal, a[2].bstrVal, &r->bstrVal);
     },
     .help = "ｉｎｉファイルから設定を読み込みます。"},
    {.name = "WriteProfileString", .id = 0x60030004, .kind = DispMethod, .result = VT_BOOL, .params = kWrite,
     .paramCount = 3,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         return ini(s)->WriteProfileString(a[0].bstrVal, a[1].bstrVal, a[2].bstrVal, &r->boolVal);
     },
     .help = "ｉｎｉファイルに設定を書き込みます。"},
};

} // namespace

const DispTable& _qlIniFile::dispatchTable()
{
    // Built once, on the first call.
    static const DispTable table{kMembers, std::size(kMembers)};
    return table;
}

ComPtr<_qlIniFile> newIniFile()
{
    // The ComPtr adopts the reference that makeObject created.
    return ComPtr<_qlIniFile>::adopt(makeObject<IniFileObject>().detach());
}

namespace apputil {
HRESULT createIniFileObject(IUnknown* outer, REFIID iid, void** out)
{
    // The class-factory path, forwarding outer and iid.
    return createObject<IniFileObject>(outer, iid, out);
}
} // namespace apputil

} // namespace ql
