#pragma once
// qlTimeCode: a picture number shown as HH:MM:SS:FF with a radix of frame (frames per time-code
// second), optionally with a field mark. Its own rules, separate from the native time codes of
// common/timecode.h: hours wrap at 60, a radix below 1 is 1, bad text parts count as 0 and a
// picture number is never below 0.
//
// A creatable automation class (ProgID below) with the dual interface _qlTimeCode; C++ code may
// use the same interface directly (newTimeCode). Objects are reference counted and used by one
// thread at a time. Members never fail for bad values; the members that take another time code
// fail with ql::basic::kObjectNotSet when it is null.
#include <cstdint>

#include "apputilities/export.h"
#include "platform/com/dispatch.h"

namespace ql {

enum TimeCodeStringFormatList : int32_t {
    HMSF = 0,     // HH:MM:SS:FF, the picture number counts frames
    HMSFF_01 = 1, // HH:MM:SS:FF:0 / :1, the picture number counts fields (2 x frame + field)
    HMSFF_oe = 2, // HH:MM:SS:FF:o / :e, likewise
};

struct _qlTimeCode : IDispatch {
    static constexpr IID iid{0xb72fba70, 0x8068, 0x4844, {0xa6, 0x28, 0x76, 0x79, 0x1c, 0x65, 0x91, 0xeb}};
    QLAPP_API static const DispTable& dispatchTable();

    // New notation (1 HMSFF_01, 2 HMSFF_oe, any other value HMSF; the value is kept as given)
    // and radix; the picture number becomes 0 even when nothing changed. Both by reference.
    virtual HRESULT SetTimeCodeStringFormat(int32_t* format, int32_t* radix) = 0;
    // CopyAttributeTo, then the picture number.
    virtual HRESULT CopyTo(_qlTimeCode** distTC) = 0;
    // Gives distTC this notation and radix when either differs (its picture number becomes 0).
    virtual HRESULT CopyAttributeTo(_qlTimeCode** distTC) = 0;
    virtual HRESULT IsSameAttribute(_qlTimeCode** distTC, VARIANT_BOOL* result) = 0;
    virtual HRESULT get_TimeCodeStringFormat(int32_t* out) = 0;
    virtual HRESULT get_RadixOfFrame(int32_t* out) = 0;
    virtual HRESULT get_PictureNumber(int32_t* out) = 0;
    // A negative value is stored as 0.
    virtual HRESULT put_PictureNumber(int32_t value) = 0;
    virtual HRESULT get_TimeCodeString(BSTR* out) = 0;
    // Parts that are not numbers count as 0; a total beyond 32 bits is dropped (0); below 0 is 0.
    virtual HRESULT put_TimeCodeString(BSTR value) = 0;
    // 0 for notation value 0, else 1 for an even picture number (first field), 2 for an odd one.
    virtual HRESULT get_FiledJudge(int32_t* out) = 0;

protected:
    ~_qlTimeCode() = default;
};

constexpr CLSID CLSID_qlTimeCode{0x6ed1686c, 0x8ea1, 0x4acb, {0xb3, 0x09, 0x8c, 0x35, 0x75, 0x7c, 0x5b, 0x42}};
constexpr const char* kQlTimeCodeProgId = "QL_AppUtilities.qlTimeCode";

// A new time code (HMSF, radix 30, picture 0) with one reference; null when out of memory.
QLAPP_API ComPtr<_qlTimeCode> newTimeCode();

} // namespace ql
