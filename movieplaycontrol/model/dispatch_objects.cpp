// The dispatch tables of _qlAudio, _qlComment, _qlResult and _qlMovie: member order and DISPIDs
// as automation clients know them. Device contexts come as the Long id of platform/gdi;
// addresses go out as VT_I8.
#include "movieplaycontrol/model/dispatch_util.h"

namespace ql {

namespace {

using model::dcOf;
using model::objectArg;
using model::objectResult;

template <class I>
I* as(void* self)
{
    return static_cast<I*>(self);
}

// Get and let rows of a simple property of interface I.
#define QL_GET(I, member, dispid, type, field)                                                                   \
    {.name = #member, .id = dispid, .kind = DispGet, .result = type,                                            \
     .call = [](void* s, VARIANT*, VARIANT* r) { return as<I>(s)->get_##member(&r->field); }}
// Let rows take exactly one argument, read from a[0] through the VARIANT field given. That field
// must match the type declared in paramList: kBool pairs with boolVal and kSeconds with dblVal,
// and a mismatch would read the wrong union member.
#define QL_LET(I, member, dispid, paramList, field)                                                                 \
    {.name = #member, .id = dispid, .kind = DispLet, .params = paramList, .paramCount = 1,                       \
     .call = [](void* s, VARIANT* a, VARIANT*) { return as<I>(s)->put_##member(a[0].field); }}
// Method rows have neither parameters nor a result. Both VARIANT pointers go unused, and the
// member's HRESULT is the whole answer.
#define QL_CALL(I, member, dispid)                                                                               \
    {.name = #member, .id = dispid, .kind = DispMethod,                                                         \
     .call = [](void* s, VARIANT*, VARIANT*) { return as<I>(s)->member(); }}

// ---- _qlAudio

const DispParam kBool[] = {{"Value", VT_BOOL}};
const DispParam kSeconds[] = {{"Value", VT_R8}};
// Both ranges carry two doubles in start, end order. They stay separate arrays because the
// parameter names clients see differ between IsConstructed and Construct.
const DispParam kTimeRange[] = {{"dblTimeStart", VT_R8}, {"dblTimeEnd", VT_R8}};
const DispParam kBuildRange[] = {{"dblBeginTime", VT_R8}, {"dblEndTime", VT_R8}};
// This parameter is passed by reference, so every row using it reads the string through *pbstrVal
// rather than bstrVal.
const DispParam kFileName[] = {{"strFileName", VT_BYREF | VT_BSTR}};
// lngHdc is not a handle but the Long id of a platform/gdi DeviceContext; the Draw row turns it
// into an HDC with dcOf.
const DispParam kAudioDraw[] = {{"lngIndex", VT_I4}, {"lngHdc", VT_I4},   {"lngX", VT_I4},
                                {"lngY", VT_I4},     {"lngWidth", VT_I4}, {"lngHeight", VT_I4}};

// The get and let rows of one property share a name and a DISPID and differ only by kind, so the
// two must change together. Member order and DISPIDs are what clients bind to.
const DispMember kAudioMembers[] = {
    QL_GET(_qlAudio, ChannelCount, 0x68030005, VT_I4, lVal),
    QL_GET(_qlAudio, Touched, 0x68030004, VT_BOOL, boolVal),
    QL_LET(_qlAudio, Touched, 0x68030004, kBool, boolVal),
    QL_GET(_qlAudio, Position, 0x68030003, VT_R8, dblVal),
    QL_LET(_qlAudio, Position, 0x68030003, kSeconds, dblVal),
    QL_GET(_qlAudio, Enabled, 0x68030002, VT_BOOL, boolVal),
    QL_LET(_qlAudio, Enabled, 0x68030002, kBool, boolVal),
    QL_GET(_qlAudio, Visible, 0x68030001, VT_BOOL, boolVal),
    QL_LET(_qlAudio, Visible, 0x68030001, kBool, boolVal),
    {.name = "IsConstructed", .id = 0x60030008, .kind = DispMethod, .result = VT_BOOL, .params = kTimeRange,
     .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // Argument order follows kTimeRange: a[0] is the start and a[1] the end. The Boolean
         // lands in the result's boolVal, matching the row's VT_BOOL.
         return as<_qlAudio>(s)->IsConstructed(a[0].dblVal, a[1].dblVal, &r->boolVal);
     }},
    {.name = "Load", .id = 0x60030009, .kind = DispMethod, .result = VT_BOOL, .params = kFileName, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return as<_qlAudio>(s)->Load(*a[0].pbstrVal, &r->boolVal); }},
    QL_CALL(_qlAudio, Play, 0x6003000B),
    QL_CALL(_qlAudio, Pause, 0x6003000C),
    QL_GET(_qlAudio, Progress, 0x68030000, VT_I4, lVal),
    QL_CALL(_qlAudio, Abort, 0x6003000D),
    {.name = "Draw", .id = 0x6003000E, .kind = DispMethod, .params = kAudioDraw, .paramCount = 6,
     .call = [](void* s, VARIANT* a, VARIANT*) {
         // The six arguments come in kAudioDraw order. An id with no live device context gives a
         // null dc, and the call still runs with it.
         return as<_qlAudio>(s)->Draw(a[0].lVal, dcOf(a[1].lVal), a[2].lVal, a[3].lVal, a[4].lVal, a[5].lVal);
     }},
    {.name = "Construct", .id = 0x6003000F, .kind = DispMethod, .params = kBuildRange, .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT*) { return as<_qlAudio>(s)->Construct(a[0].dblVal, a[1].dblVal); }},
};

// ---- _qlComment

const DispParam kVideo[] = {{"Value", VT_DISPATCH}};
const DispParam kFlag[] = {{"Value", VT_I4}};
const DispParam kFrameNumber[] = {{"lngFrameNumber", VT_I4}};
const DispParam kSetComment[] = {{"lngFrameNumber", VT_I4}, {"strText", VT_BYREF | VT_BSTR}};
// This parameter is declared VT_VARIANT rather than VT_I4, and removeComment converts the value to
// Long itself.
const DispParam kRemoveComment[] = {{"lngFrameNumber", VT_VARIANT}};
const DispParam kCommentText[] = {{"strComment", VT_BYREF | VT_BSTR}};
// This is a by-reference Long: the PlaybackStartFrame and PlaybackEndFrame let rows read through
// *plVal, while their get rows write lVal by value.
const DispParam kPlaybackFrame[] = {{"Value", VT_BYREF | VT_I4}};

// When the conversion fails, its HRESULT is answered and RemoveComment is never called, so no
// comment is touched. On success the copy is a plain VT_I4 that owns nothing, so it needs no
// VariantClear.
HRESULT removeComment(void* s, VARIANT* a, VARIANT*)
{
    // A Variant converted to Long.
    VARIANT frame;
    // VariantChangeType expects an initialized destination, so frame is set to VT_EMPTY first.
    VariantInit(&frame);
    HRESULT hr = VariantChangeType(&frame, &a[0], 0, VT_I4);
    if (FAILED(hr))
        return hr;
    return as<_qlComment>(s)->RemoveComment(frame.lVal);
}

const DispMember kCommentMembers[] = {
    {.name = "Video", .id = 0x68030003, .kind = DispGet, .result = VT_DISPATCH,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         // The object the getter answers is stored as pdispVal with the reference it came with; a
         // null answer leaves a null object in the result.
         return objectResult<_qlVideo>(r, [&](_qlVideo** v) { return as<_qlComment>(s)->get_Video(v); });
     }},
    {.name = "Video", .id = 0x68030003, .kind = DispSet, .params = kVideo, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) {
         ComPtr<_qlVideo> v;
         // objectArg accepts the object directly or through a by-reference variable. A null stays
         // null and reaches putref_Video as null, while an object without the _qlVideo interface
         // stops here with DISP_E_TYPEMISMATCH.
         HRESULT hr = objectArg(a[0], &v);
         return FAILED(hr) ? hr : as<_qlComment>(s)->putref_Video(v.get());
     }},
    {.name = "DeinterlaceFlag", .id = 0x68030002, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         // Because flag starts at None, the Long written below is 0 if the getter leaves flag
         // untouched.
         DeinterlaceFlags flag = DeinterlaceFlags::None;
         HRESULT hr = as<_qlComment>(s)->get_DeinterlaceFlag(&flag);
         r->lVal = static_cast<int32_t>(flag);
         return hr;
     }},
    {.name = "DeinterlaceFlag", .id = 0x68030002, .kind = DispLet, .params = kFlag, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) {
         // The Long is cast straight to DeinterlaceFlags: 1 gives TopBottom and 2 gives BottomTop.
         return as<_qlComment>(s)->put_DeinterlaceFlag(static_cast<DeinterlaceFlags>(a[0].lVal));
     }},
    {.name = "GetComment", .id = 0x60030004, .kind = DispMethod, .result = VT_BSTR, .params = kFrameNumber,
     .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return as<_qlComment>(s)->GetComment(a[0].lVal, &r->bstrVal); }},
    {.name = "SetComment", .id = 0x60030005, .kind = DispMethod, .params = kSetComment, .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT*) { return as<_qlComment>(s)->SetComment(a[0].lVal, *a[1].pbstrVal); }},
    {.name = "RemoveComment", .id = 0x60030006, .kind = DispMethod, .params = kRemoveComment, .paramCount = 1,
     .call = &removeComment},
    QL_CALL(_qlComment, ResetCommentFinding, 0x60030007),
    {.name = "FindNextComment", .id = 0x60030008, .kind = DispMethod, .result = VT_I4, .params = kCommentText,
     .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // The search text comes by reference. The next frame number, or -1 at the end, is written
         // to the result's lVal.
         return as<_qlComment>(s)->FindNextComment(*a[0].pbstrVal, &r->lVal);
     }},
    {.name = "FindComment", .id = 0x60030009, .kind = DispMethod, .result = VT_DISPATCH, .params = kCommentText,
     .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // The list FindComment answers becomes the result object; a failed search leaves null
         // there.
         return objectResult<_qlResult>(r, [&](_qlResult** list) {
             return as<_qlComment>(s)->FindComment(*a[0].pbstrVal, list);
         });
     }},
    QL_CALL(_qlComment, Save, 0x6003000A),
    QL_GET(_qlComment, PlaybackStartFrame, 0x68030001, VT_I4, lVal),
    {.name = "PlaybackStartFrame", .id = 0x68030001, .kind = DispLet, .params = kPlaybackFrame, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return as<_qlComment>(s)->put_PlaybackStartFrame(*a[0].plVal); }},
    QL_GET(_qlComment, PlaybackEndFrame, 0x68030000, VT_I4, lVal),
    {.name = "PlaybackEndFrame", .id = 0x68030000, .kind = DispLet, .params = kPlaybackFrame, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return as<_qlComment>(s)->put_PlaybackEndFrame(*a[0].plVal); }},
};

// ---- _qlResult

const DispParam kOtherResult[] = {{"clsResult", VT_BYREF | VT_DISPATCH}};

// There is one function per merge operation, chosen by the member pointer in the template
// argument. This lets the MergeOr, MergeAnd and MergeXor rows share the same argument and result
// handling.
template <HRESULT (_qlResult::*Merge)(_qlResult*, _qlResult**)>
HRESULT merge(void* s, VARIANT* a, VARIANT* r)
{
    ComPtr<_qlResult> other;
    // A null clsResult passes through as null. An object of another interface returns
    // DISP_E_TYPEMISMATCH before any merge runs.
    HRESULT hr = objectArg(a[0], &other);
    if (FAILED(hr))
        return hr;
    // The new list from the merge becomes the result object, while the ComPtr holds other for the
    // whole call.
    return objectResult<_qlResult>(r, [&](_qlResult** out) { return (as<_qlResult>(s)->*Merge)(other.get(), out); });
}

// Count has only a get row, so clients can read it but not assign it.
const DispMember kResultMembers[] = {
    QL_GET(_qlResult, Count, 0x68030000, VT_I4, lVal),
    {.name = "MergeOr", .id = 0x60030003, .kind = DispMethod, .result = VT_DISPATCH, .params = kOtherResult,
     .paramCount = 1, .call = &merge<&_qlResult::MergeOr>},
    {.name = "MergeAnd", .id = 0x60030004, .kind = DispMethod, .result = VT_DISPATCH, .params = kOtherResult,
     .paramCount = 1, .call = &merge<&_qlResult::MergeAnd>},
    {.name = "MergeXor", .id = 0x60030005, .kind = DispMethod, .result = VT_DISPATCH, .params = kOtherResult,
     .paramCount = 1, .call = &merge<&_qlResult::MergeXor>},
    QL_CALL(_qlResult, Reset, 0x60030006),
    {.name = "GetNext", .id = 0x60030007, .kind = DispMethod, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return as<_qlResult>(s)->GetNext(&r->lVal); }},
    {.name = "Add", .id = 0x60030008, .kind = DispMethod, .params = kFrameNumber, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return as<_qlResult>(s)->Add(a[0].lVal); }},
    {.name = "Remove", .id = 0x60030009, .kind = DispMethod, .params = kFrameNumber, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return as<_qlResult>(s)->Remove(a[0].lVal); }},
};

// ---- _qlMovie

const DispParam kDibPtr[] = {{"lngInfoPtr", VT_BYREF | VT_I8}, {"lngBitsPtr", VT_BYREF | VT_I8}};
const DispParam kClsVideo[] = {{"clsVideo", VT_BYREF | VT_DISPATCH}};
const DispParam kFrame[] = {{"lngFrameNumber", VT_I4}};
// As in the audio table's Draw row, this Long is a platform/gdi DeviceContext id, not an HDC.
const DispParam kHdc[] = {{"lngHdc", VT_I4}};
// The DC id is a Variant converted to Long: declared as Long, the conversion happens on the way in.
const DispParam kStretchDraw[] = {{"lngHdc", VT_I4},       {"lngDestX", VT_I4},      {"lngDestY", VT_I4},
                                  {"lngDestWidth", VT_I4}, {"lngDestHeight", VT_I4}, {"lngSrcX", VT_I4},
                                  {"lngSrcY", VT_I4},      {"lngSrcWidth", VT_I4},   {"lngSrcHeight", VT_I4}};

// Serves the getter rows for the movie's parts and time codes. Get is the _qlMovie member
// answering an object of interface I, and its answer becomes the result object; one instantiation
// serves each row.
template <class I, HRESULT (_qlMovie::*Get)(I**)>
HRESULT part(void* s, VARIANT*, VARIANT* r)
{
    return objectResult<I>(r, [&](I** out) { return (as<_qlMovie>(s)->*Get)(out); });
}

// Both by-reference VT_I8 variables are written only when GetDibPtr succeeds. On failure the
// client's variables keep what they held, unlike the video table's GetDibPtr row, which writes
// them either way.
HRESULT movieDibPtr(void* s, VARIANT* a, VARIANT*)
{
    BITMAPINFOHEADER* info = nullptr;
    BYTE* bits = nullptr;
    HRESULT hr = as<_qlMovie>(s)->GetDibPtr(&info, &bits);
    // Each pointer is widened through intptr_t to a 64-bit integer, so a null pointer would be
    // written as 0.
    if (SUCCEEDED(hr)) {
        *a[0].pllVal = model::addressOf(info);
        *a[1].pllVal = model::addressOf(bits);
    }
    return hr;
}

const DispMember kMovieMembers[] = {
    QL_GET(_qlMovie, Filename, 0x6803000A, VT_BSTR, bstrVal),
    {.name = "MovieType", .id = 0x68030009, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         // Because type starts at Unknown, the Long written below is 0 if the getter leaves type
         // untouched.
         qlMovieType type = qlMovieType::Unknown;
         HRESULT hr = as<_qlMovie>(s)->get_MovieType(&type);
         r->lVal = static_cast<int32_t>(type);
         return hr;
     }},
    QL_GET(_qlMovie, ImageSizeX, 0x68030008, VT_I4, lVal),
    QL_GET(_qlMovie, ImageSizeY, 0x68030007, VT_I4, lVal),
    QL_GET(_qlMovie, FrameCount, 0x68030006, VT_I4, lVal),
    {.name = "StartTimeCode", .id = 0x68030005, .kind = DispGet, .result = VT_DISPATCH,
     .call = &part<_qlTimeCode, &_qlMovie::get_StartTimeCode>},
    {.name = "EndTimeCode", .id = 0x68030004, .kind = DispGet, .result = VT_DISPATCH,
     .call = &part<_qlTimeCode, &_qlMovie::get_EndTimeCode>},
    {.name = "GetDibPtr", .id = 0x6003000C, .kind = DispMethod, .params = kDibPtr, .paramCount = 2,
     .call = &movieDibPtr},
    {.name = "InternalMVFile", .id = 0x68030003, .kind = DispGet, .result = VT_DISPATCH,
     .call = &part<_qlMVFile, &_qlMovie::get_InternalMVFile>},
    {.name = "InternalVideo", .id = 0x68030002, .kind = DispGet, .result = VT_DISPATCH,
     .call = &part<_qlVideo, &_qlMovie::get_InternalVideo>},
    {.name = "InternalAudio", .id = 0x68030001, .kind = DispGet, .result = VT_DISPATCH,
     .call = &part<_qlAudio, &_qlMovie::get_InternalAudio>},
    {.name = "InternalComment", .id = 0x68030000, .kind = DispGet, .result = VT_DISPATCH,
     .call = &part<_qlComment, &_qlMovie::get_InternalComment>},
    {.name = "Load", .id = 0x6003000D, .kind = DispMethod, .result = VT_BOOL, .params = kFileName, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return as<_qlMovie>(s)->Load(*a[0].pbstrVal, &r->boolVal); }},
    {.name = "InitializeFromVideo", .id = 0x6003000E, .kind = DispMethod, .result = VT_BOOL, .params = kClsVideo,
     .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         ComPtr<_qlVideo> v;
         // A null clsVideo reaches InitializeFromVideo as null. An object without _qlVideo answers
         // DISP_E_TYPEMISMATCH without InitializeFromVideo being called.
         HRESULT hr = objectArg(a[0], &v);
         return FAILED(hr) ? hr : as<_qlMovie>(s)->InitializeFromVideo(v.get(), &r->boolVal);
     }},
    {.name = "SeekTo", .id = 0x6003000F, .kind = DispMethod, .params = kFrame, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return as<_qlMovie>(s)->SeekTo(a[0].lVal); }},
    {.name = "Draw", .id = 0x60030010, .kind = DispMethod, .params = kHdc, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return as<_qlMovie>(s)->Draw(dcOf(a[0].lVal)); }},
    {.name = "StretchDraw", .id = 0x60030011, .kind = DispMethod, .params = kStretchDraw, .paramCount = 9,
     .call = [](void* s, VARIANT* a, VARIANT*) {
         // The nine arguments come in kStretchDraw order: the dc id, then the destination
         // rectangle, then the source rectangle, each as x, y, width, height.
         return as<_qlMovie>(s)->StretchDraw(dcOf(a[0].lVal), a[1].lVal, a[2].lVal, a[3].lVal, a[4].lVal, a[5].lVal,
                                             a[6].lVal, a[7].lVal, a[8].lVal);
     }},
};

#undef QL_GET
#undef QL_LET
#undef QL_CALL

} // namespace

// The table is built once on the first call as a function-local static. Its count comes from
// std::size, so adding a row to the array needs no other change; the other three tables follow the
// same pattern.
const DispTable& _qlAudio::dispatchTable()
{
    static const DispTable table{kAudioMembers, std::size(kAudioMembers)};
    return table;
}

const DispTable& _qlComment::dispatchTable()
{
    static const DispTable table{kCommentMembers, std::size(kCommentMembers)};
    return table;
}

const DispTable& _qlResult::dispatchTable()
{
    static const DispTable table{kResultMembers, std::size(kResultMembers)};
    return table;
}

const DispTable& _qlMovie::dispatchTable()
{
    static const DispTable table{kMovieMembers, std::size(kMovieMembers)};
    return table;
}

} // namespace ql
