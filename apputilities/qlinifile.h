#pragma once
// qlIniFile: reads and writes keys of one ini file through the platform's private-profile engine
// (platform/kernel/ini.h: case-insensitive names, trimmed values, atomic rewrites). The path is
// stored as given; a name without a folder is relative to the current folder.
//
// A creatable automation class (ProgID below) with the dual interface _qlIniFile; C++ code may use
// the same interface directly (newIniFile). Reference counted, used by one thread at a time.
#include "apputilities/export.h"
#include "platform/com/dispatch.h"

namespace ql {

struct _qlIniFile : IDispatch {
    static constexpr IID iid{0x6dd60b61, 0x60cf, 0x406c, {0x8c, 0xc8, 0xbb, 0xf8, 0x17, 0xf4, 0x9b, 0x35}};
    QLAPP_API static const DispTable& dispatchTable();

    virtual HRESULT get_FileName(BSTR* out) = 0;
    virtual HRESULT put_FileName(BSTR value) = 0;
    // The value (at most 259 bytes, cut at a character boundary) or strDefault when the file,
    // section or key is missing; "" when that is empty.
    virtual HRESULT GetProfileString(BSTR strSection, BSTR strEntry, BSTR strDefault, BSTR* out) = 0;
    // Creates the file, section or key as needed; *result false when the write failed.
    virtual HRESULT WriteProfileString(BSTR strSection, BSTR strEntry, BSTR strString, VARIANT_BOOL* result) = 0;

protected:
    ~_qlIniFile() = default;
};

constexpr CLSID CLSID_qlIniFile{0x80c205e9, 0xba45, 0x4d23, {0x9b, 0xe3, 0xed, 0x0b, 0x6c, 0xdf, 0xf8, 0x87}};
constexpr const char* kQlIniFileProgId = "QL_AppUtilities.qlIniFile";

QLAPP_API ComPtr<_qlIniFile> newIniFile();

} // namespace ql
