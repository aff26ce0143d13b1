// The dispatch table of _qlMVFile: member order and DISPIDs as automation clients know them.
#include "apputilities/qlmvfile.h"

namespace ql {

namespace {

// The dispatcher hands each call the object as an untyped pointer. Every entry in kMembers relies
// on it being a _qlMVFile.
_qlMVFile* mv(void* self)
{
    return static_cast<_qlMVFile*>(self);
}

// Runs call with the by-reference time-code argument; DISP_E_TYPEMISMATCH for another object.
template <class Call>
HRESULT withTimeCode(VARIANT& arg, Call&& call)
{
    // The given object is queried for _qlTimeCode, and the reference is held until call returns. A
    // null ppdispVal or a null object reaches the member as a null time code.
    ComPtr<_qlTimeCode> tc;
    IDispatch* given = arg.ppdispVal ? *arg.ppdispVal : nullptr;
    if (given && FAILED(given->QueryInterface(_qlTimeCode::iid, tc.putVoid())))
        return DISP_E_TYPEMISMATCH;
    // The member gets the address of this local, so anything it writes through the argument never
    // reaches the caller's VARIANT.
    _qlTimeCode* p = tc.get();
    return call(&p);
}

// A member that answers a new time code, its result stored as the object it is.
template <class Call>
HRESULT timeCodeResult(VARIANT* r, Call&& call)
{
    // tc starts null, so a failing member leaves a null object in the result. Whatever the member
    // handed out is stored in pdispVal, which a _qlTimeCode pointer can fill directly as an
    // IDispatch.
    _qlTimeCode* tc = nullptr;
    HRESULT hr = call(&tc);
    r->pdispVal = tc;
    return hr;
}

// Each table lists the parameters' names and VARIANT types in call order, and a[i] in a call is
// the i-th entry. For example, kBetween makes a[0] FromFileNumber and a[1] ToFileNumber.
const DispParam kFileName[] = {{"FileName", VT_BSTR}};
const DispParam kMSec[] = {{"mSec", VT_R8}};
const DispParam kFileNumber[] = {{"FileNumber", VT_I4}};
// By reference, so withTimeCode reads the object through ppdispVal.
const DispParam kTimeCode[] = {{"TimeCode", VT_BYREF | VT_DISPATCH}};
const DispParam kBetween[] = {{"FromFileNumber", VT_I4}, {"ToFileNumber", VT_I4}};
const DispParam kRename[] = {{"NewMVFileName", VT_BSTR}};
const DispParam kExtract[] = {{"FromFileNo", VT_I4}, {"ToFileNo", VT_I4}};
const DispParam kCopyAll[] = {{"DistMVFile", VT_BSTR}};
const DispParam kCopyExtents[] = {{"DistMVFile", VT_BSTR}, {"FromFileNo", VT_I4}, {"ToFileNo", VT_I4}};
// Unlike kTimeCode, NewStartTimeCode is passed by value here, so create reads a[7].pdispVal.
const DispParam kCreate[] = {{"NewMVFileName", VT_BSTR},
                             {"NewPictureWidth", VT_I4},
                             {"NewPictureHeight", VT_I4},
                             {"NewFieldFlag", VT_BOOL},
                             {"NewNumberOfFile", VT_I4},
                             {"NewPictureInterval", VT_I4},
                             {"NewDuration", VT_R8},
                             {"NewStartTimeCode", VT_DISPATCH},
                             {"NewVideoPictureRate", VT_R8, true, -1}};

// A null start object reaches CreateMVFile as null, and there it raises the object-not-set error.
// Any other object must answer _qlTimeCode.
HRESULT create(void* s, VARIANT* a, VARIANT* r)
{
    ComPtr<_qlTimeCode> start;
    if (a[7].pdispVal && FAILED(a[7].pdispVal->QueryInterface(_qlTimeCode::iid, start.putVoid())))
        return DISP_E_TYPEMISMATCH;
    return mv(s)->CreateMVFile(a[0].bstrVal, a[1].lVal, a[2].lVal, a[3].boolVal, a[4].lVal, a[5].lVal, a[6].dblVal,
                               start.get(), a[8].dblVal, &r->boolVal);
}

// Builds a getter entry. field names the VARIANT member the getter writes through, and type must
// be that member's type. For example, VT_R8 goes with dblVal.
#define QL_MV_GET(member, dispid, type, field)                                                                   \
    {.name = #member, .id = dispid, .kind = DispGet, .result = type,                                            \
     .call = [](void* s, VARIANT*, VARIANT* r) { return mv(s)->get_##member(&r->field); }}

// Properties count down from 0x68030010 to 0x68030000, and methods count up from 0x60030011 to
// 0x60030021. FileName has both a Let and a Get under DISPID_VALUE, which makes it the default
// property.
const DispMember kMembers[] = {
    QL_MV_GET(FormatVersion, 0x68030010, VT_I4, lVal),
    QL_MV_GET(FilePath, 0x6803000F, VT_BSTR, bstrVal),
    QL_MV_GET(BaseName, 0x6803000E, VT_BSTR, bstrVal),
    QL_MV_GET(ImageSizeX, 0x6803000D, VT_I4, lVal),
    QL_MV_GET(ImageSizeY, 0x6803000C, VT_I4, lVal),
    QL_MV_GET(StartFileNumber, 0x6803000B, VT_I4, lVal),
    QL_MV_GET(EndFileNumber, 0x6803000A, VT_I4, lVal),
    QL_MV_GET(NumberOfFile, 0x68030009, VT_I4, lVal),
    QL_MV_GET(Duration, 0x68030008, VT_R8, dblVal),
    QL_MV_GET(SampleRate, 0x68030007, VT_R8, dblVal),
    QL_MV_GET(VideoPictureRate, 0x68030006, VT_R8, dblVal),
    QL_MV_GET(FieldFlag, 0x68030005, VT_BOOL, boolVal),
    QL_MV_GET(PictureInterval, 0x68030004, VT_I4, lVal),
    {.name = "StartTimeCode", .id = 0x68030003, .kind = DispGet, .result = VT_DISPATCH,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         // A new time-code object is built from the stored start value each time it is read.
         return timeCodeResult(r, [&](_qlTimeCode** tc) { return mv(s)->get_StartTimeCode(tc); });
     }},
    {.name = "EndTimeCode", .id = 0x68030002, .kind = DispGet, .result = VT_DISPATCH,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         return timeCodeResult(r, [&](_qlTimeCode** tc) { return mv(s)->get_EndTimeCode(tc); });
     }},
    QL_MV_GET(FrameFieldDisplayString, 0x68030001, VT_BSTR, bstrVal),
    QL_MV_GET(TimeAxisOfDiscontinuity, 0x68030000, VT_BOOL, boolVal),
    {.name = "FileName", .id = DISPID_VALUE, .kind = DispLet, .params = kFileName, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return mv(s)->put_FileName(a[0].bstrVal); }},
    QL_MV_GET(FileName, DISPID_VALUE, VT_BSTR, bstrVal),
    {.name = "GetImageFileNameFromMilliSeconds", .id = 0x60030011, .kind = DispMethod, .result = VT_BSTR,
     .params = kMSec, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // A plain method call: the argument is read from a[0], and the result is written straight
         // into the matching result field.
         return mv(s)->GetImageFileNameFromMilliSeconds(a[0].dblVal, &r->bstrVal);
     }},
    {.name = "GetFileNumberFromMilliSeconds", .id = 0x60030012, .kind = DispMethod, .result = VT_I4,
     .params = kMSec, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         return mv(s)->GetFileNumberFromMilliSeconds(a[0].dblVal, &r->lVal);
     }},
    {.name = "GetTimeCodeFromMilliSeconds", .id = 0x60030013, .kind = DispMethod, .result = VT_DISPATCH,
     .params = kMSec, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // Time-code results go through timeCodeResult so the returned object lands in pdispVal.
         return timeCodeResult(r, [&](_qlTimeCode** tc) {
             return mv(s)->GetTimeCodeFromMilliSeconds(a[0].dblVal, tc);
         });
     }},
    {.name = "GetImageFileNameFromFileNumber", .id = 0x60030014, .kind = DispMethod, .result = VT_BSTR,
     .params = kFileNumber, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         return mv(s)->GetImageFileNameFromFileNumber(a[0].lVal, &r->bstrVal);
     }},
    {.name = "GetMilliSecondsFromFileNumber", .id = 0x60030015, .kind = DispMethod, .result = VT_R8,
     .params = kFileNumber, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         return mv(s)->GetMilliSecondsFromFileNumber(a[0].lVal, &r->dblVal);
     }},
    {.name = "GetTimeCodeFromFileNumber", .id = 0x60030016, .kind = DispMethod, .result = VT_DISPATCH,
     .params = kFileNumber, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         return timeCodeResult(r, [&](_qlTimeCode** tc) { return mv(s)->GetTimeCodeFromFileNumber(a[0].lVal, tc); });
     }},
    {.name = "GetImageFileNameFromTimeCode", .id = 0x60030017, .kind = DispMethod, .result = VT_BSTR,
     .params = kTimeCode, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // Time-code arguments go through withTimeCode, which checks the object's interface before
         // the member runs.
         return withTimeCode(a[0], [&](_qlTimeCode** tc) {
             return mv(s)->GetImageFileNameFromTimeCode(tc, &r->bstrVal);
         });
     }},
    {.name = "GetMilliSecondsFromTimeCode", .id = 0x60030018, .kind = DispMethod, .result = VT_R8,
     .params = kTimeCode, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // Same pattern as the previous entry, with the milliseconds written to dblVal.
         return withTimeCode(a[0], [&](_qlTimeCode** tc) {
             return mv(s)->GetMilliSecondsFromTimeCode(tc, &r->dblVal);
         });
     }},
    {.name = "GetFileNumberFromTimeCode", .id = 0x60030019, .kind = DispMethod, .result = VT_I4,
     .params = kTimeCode, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // Same pattern again, with the file number written to lVal.
         return withTimeCode(a[0], [&](_qlTimeCode** tc) { return mv(s)->GetFileNumberFromTimeCode(tc, &r->lVal); });
     }},
    {.name = "GetMilliSecondsBetweenFileNumber", .id = 0x6003001A, .kind = DispMethod, .result = VT_R8,
     .params = kBetween, .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // a[0] is From and a[1] is To, in kBetween's order.
         return mv(s)->GetMilliSecondsBetweenFileNumber(a[0].lVal, a[1].lVal, &r->dblVal);
     }},
    {.name = "GetSecndsTimeStringBetweenFileNumber", .id = 0x6003001B, .kind = DispMethod, .result = VT_BSTR,
     .params = kBetween, .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         return mv(s)->GetSecndsTimeStringBetweenFileNumber(a[0].lVal, a[1].lVal, &r->bstrVal);
     }},
    {.name = "RenameMotionFiles", .id = 0x6003001C, .kind = DispMethod, .result = VT_BOOL, .params = kRename,
     .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return mv(s)->RenameMotionFiles(a[0].bstrVal, &r->boolVal); }},
    {.name = "ExtractMotionFiles", .id = 0x6003001D, .kind = DispMethod, .result = VT_BOOL, .params = kExtract,
     .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // The result is written to boolVal, matching VT_BOOL.
         return mv(s)->ExtractMotionFiles(a[0].lVal, a[1].lVal, &r->boolVal);
     }},
    {.name = "CopyAllMotionFiles", .id = 0x6003001E, .kind = DispMethod, .result = VT_BOOL, .params = kCopyAll,
     .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return mv(s)->CopyAllMotionFiles(a[0].bstrVal, &r->boolVal); }},
    {.name = "CopyExtentsMotionFiles", .id = 0x6003001F, .kind = DispMethod, .result = VT_BOOL,
     .params = kCopyExtents, .paramCount = 3,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // kCopyExtents puts the destination first and the two file numbers after it.
         return mv(s)->CopyExtentsMotionFiles(a[0].bstrVal, a[1].lVal, a[2].lVal, &r->boolVal);
     }},
    {.name = "DeleteMotionFiles", .id = 0x60030020, .kind = DispMethod,
     .call = [](void* s, VARIANT*, VARIANT*) { return mv(s)->DeleteMotionFiles(); }},
    {.name = "CreateMVFile", .id = 0x60030021, .kind = DispMethod, .result = VT_BOOL, .params = kCreate,
     .paramCount = 9, .call = &create},
};

#undef QL_MV_GET

} // namespace

// The table is built once, on the first call, and holds only a pointer to kMembers and its count.
const DispTable& _qlMVFile::dispatchTable()
{
    static const DispTable table{kMembers, std::size(kMembers)};
    return table;
}

} // namespace ql
