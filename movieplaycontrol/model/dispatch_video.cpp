// The dispatch table of _qlVideo: member order and DISPIDs as automation clients know them.
// Device contexts come as the Long id of platform/gdi; addresses go out as VT_I8.
#include "movieplaycontrol/model/dispatch_util.h"

namespace ql {

namespace {

using model::dcOf;

// Casts the untyped object pointer to _qlVideo. Every row in this table belongs to _qlVideo, and
// nothing checks the type.
_qlVideo* video(void* self)
{
    return static_cast<_qlVideo*>(self);
}

const DispParam kIndex[] = {{"lngIndex", VT_I4}};
const DispParam kFileName[] = {{"strFileName", VT_BYREF | VT_BSTR}};
const DispParam kFrame[] = {{"lngFrame", VT_I4}};
// hdc is the Long id of a platform/gdi DeviceContext, resolved by dcOf; the same holds for the
// second StretchDraw parameter.
const DispParam kDraw[] = {{"lngIndex", VT_I4}, {"hdc", VT_I4}};
const DispParam kStretchDraw[] = {{"lngIndex", VT_I4},    {"hdc", VT_I4},          {"lngDestX", VT_I4},
                                  {"lngDestY", VT_I4},    {"lngDestWidth", VT_I4}, {"lngDestHeight", VT_I4},
                                  {"lngSrcX", VT_I4},     {"lngSrcY", VT_I4},      {"lngSrcWidth", VT_I4},
                                  {"lngSrcHeight", VT_I4}};
// The index comes by value, followed by two by-reference VT_I8 variables that receive the
// BITMAPINFOHEADER and pixel addresses.
const DispParam kDibPtr[] = {
    {"lngIndex", VT_I4}, {"lngInfoPtr", VT_BYREF | VT_I8}, {"lngBitsPtr", VT_BYREF | VT_I8}};
const DispParam kSaveAsDib[] = {{"lngIndex", VT_I4}, {"strFileName", VT_BYREF | VT_BSTR}};
const DispParam kHandle[] = {{"lngHandle", VT_I4}};
const DispParam kDeinterlace[] = {{"enmDeinterlaceFlag", VT_I4}};
// The stream index is declared VT_VARIANT, so initializeProcessing converts it itself; the handle
// is a plain Long.
const DispParam kInitialize[] = {{"lngHandle", VT_I4}, {"lngIndex", VT_VARIANT}};
const DispParam kCrop[] = {{"lngX", VT_I4}, {"lngY", VT_I4}, {"lngWidth", VT_I4}, {"lngHeight", VT_I4}};
// All four are by-reference Longs, so GetCroppedArea writes the area straight into the client's
// variables through plVal.
const DispParam kCroppedArea[] = {
    {"lngX", VT_BYREF | VT_I4}, {"lngY", VT_BYREF | VT_I4}, {"lngWidth", VT_BYREF | VT_I4}, {"lngHeight", VT_BYREF | VT_I4}};

// Both addresses are written whatever GetDibPtr answers. The pointers start null, so if GetDibPtr
// fails without setting them, the client reads 0 for each beside the failed HRESULT.
HRESULT getDibPtr(void* s, VARIANT* a, VARIANT*)
{
    BITMAPINFOHEADER* info = nullptr;
    BYTE* bits = nullptr;
    HRESULT hr = video(s)->GetDibPtr(a[0].lVal, &info, &bits);
    *a[1].pllVal = model::addressOf(info);
    *a[2].pllVal = model::addressOf(bits);
    return hr;
}

// The ten arguments come in kStretchDraw order: stream index, dc id, destination x, y, width,
// height, then source x, y, width, height.
HRESULT stretchDraw(void* s, VARIANT* a, VARIANT*)
{
    return video(s)->StretchDraw(a[0].lVal, dcOf(a[1].lVal), a[2].lVal, a[3].lVal, a[4].lVal, a[5].lVal, a[6].lVal,
                                 a[7].lVal, a[8].lVal, a[9].lVal);
}

// A failed conversion, for example of text that holds no number, answers the conversion's HRESULT
// and never calls InitializeVideoProcessingMovie. The converted VT_I4 owns nothing, so no
// VariantClear follows.
HRESULT initializeProcessing(void* s, VARIANT* a, VARIANT* r)
{
    // The index is a Variant converted to Long, as the assignment of a Basic Variant would.
    VARIANT index;
    // VariantChangeType expects an initialized destination, hence VT_EMPTY first.
    VariantInit(&index);
    HRESULT hr = VariantChangeType(&index, &a[1], 0, VT_I4);
    if (FAILED(hr))
        return hr;
    return video(s)->InitializeVideoProcessingMovie(a[0].lVal, index.lVal, &r->boolVal);
}

// Builds get rows without parameters; field must match type, for example VT_R8 with dblVal for
// Duration.
#define QL_VIDEO_GET(member, dispid, type, field)                                                                \
    {.name = #member, .id = dispid, .kind = DispGet, .result = type,                                            \
     .call = [](void* s, VARIANT*, VARIANT* r) { return video(s)->get_##member(&r->field); }}

// Member order and DISPIDs are what clients bind to. ImageWidth and ImageHeight are get rows that
// still take a stream index.
const DispMember kMembers[] = {
    QL_VIDEO_GET(Handle, 0x68030009, VT_I4, lVal),
    QL_VIDEO_GET(StreamCount, 0x68030008, VT_I4, lVal),
    QL_VIDEO_GET(FrameCount, 0x68030007, VT_I4, lVal),
    {.name = "ImageWidth", .id = 0x68030006, .kind = DispGet, .result = VT_I4, .params = kIndex, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return video(s)->get_ImageWidth(a[0].lVal, &r->lVal); }},
    {.name = "ImageHeight", .id = 0x68030005, .kind = DispGet, .result = VT_I4, .params = kIndex, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return video(s)->get_ImageHeight(a[0].lVal, &r->lVal); }},
    {.name = "Load", .id = 0x6003000A, .kind = DispMethod, .result = VT_BOOL, .params = kFileName, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return video(s)->Load(*a[0].pbstrVal, &r->boolVal); }},
    {.name = "SeekTo", .id = 0x6003000B, .kind = DispMethod, .params = kFrame, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return video(s)->SeekTo(a[0].lVal); }},
    {.name = "Draw", .id = 0x6003000C, .kind = DispMethod, .params = kDraw, .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT*) { return video(s)->Draw(a[0].lVal, dcOf(a[1].lVal)); }},
    {.name = "StretchDraw", .id = 0x6003000D, .kind = DispMethod, .params = kStretchDraw, .paramCount = 10,
     .call = &stretchDraw},
    {.name = "GetDibPtr", .id = 0x6003000E, .kind = DispMethod, .params = kDibPtr, .paramCount = 3,
     .call = &getDibPtr},
    {.name = "LockBuffer", .id = 0x6003000F, .kind = DispMethod, .params = kIndex, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return video(s)->LockBuffer(a[0].lVal); }},
    {.name = "UnlockBuffer", .id = 0x60030010, .kind = DispMethod, .params = kIndex, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return video(s)->UnlockBuffer(a[0].lVal); }},
    {.name = "SaveAsDIB", .id = 0x60030011, .kind = DispMethod, .params = kSaveAsDib, .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT*) { return video(s)->SaveAsDIB(a[0].lVal, *a[1].pbstrVal); }},
    QL_VIDEO_GET(Filename, 0x68030004, VT_BSTR, bstrVal),
    QL_VIDEO_GET(Duration, 0x68030003, VT_R8, dblVal),
    QL_VIDEO_GET(FrameCountEx, 0x68030002, VT_R8, dblVal),
    {.name = "TimeCode", .id = 0x68030001, .kind = DispGet, .result = VT_DISPATCH,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         // The new time code from get_TimeCode becomes the result object, or null if none is
         // answered.
         return model::objectResult<_qlTimeCode>(r, [&](_qlTimeCode** tc) { return video(s)->get_TimeCode(tc); });
     }},
    QL_VIDEO_GET(TimecodeInterval, 0x68030000, VT_I4, lVal),
    {.name = "Attach", .id = 0x60030012, .kind = DispMethod, .params = kHandle, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return video(s)->Attach(a[0].lVal); }},
    {.name = "Detach", .id = 0x60030013, .kind = DispMethod, .result = VT_DISPATCH,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         // Detach answers a new qlVideo or null, and either one is stored in the result as
         // pdispVal.
         return model::objectResult<_qlVideo>(r, [&](_qlVideo** v) { return video(s)->Detach(v); });
     }},
    {.name = "CreateDeinterlacedVideo", .id = 0x60030014, .kind = DispMethod, .result = VT_DISPATCH,
     .params = kDeinterlace, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         return model::objectResult<_qlVideo>(r, [&](_qlVideo** v) {
             // The Long is cast straight to DeinterlaceFlags: 0 gives None, 1 TopBottom and 2
             // BottomTop.
             return video(s)->CreateDeinterlacedVideo(static_cast<DeinterlaceFlags>(a[0].lVal), v);
         });
     }},
    {.name = "CreateVideoProcessingMovie", .id = 0x60030015, .kind = DispMethod, .result = VT_DISPATCH,
     .call = [](void* s, VARIANT*, VARIANT* r) {
         // The new qlVideo over an empty crop wrapper, or null, becomes the result object.
         return model::objectResult<_qlVideo>(r, [&](_qlVideo** v) { return video(s)->CreateVideoProcessingMovie(v); });
     }},
    {.name = "InitializeVideoProcessingMovie", .id = 0x60030016, .kind = DispMethod, .result = VT_BOOL,
     .params = kInitialize, .paramCount = 2, .call = &initializeProcessing},
    {.name = "Crop", .id = 0x60030017, .kind = DispMethod, .result = VT_BOOL, .params = kCrop, .paramCount = 4,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // The arguments are x, y, width, height in kCrop order, and the Boolean success lands in
         // boolVal.
         return video(s)->Crop(a[0].lVal, a[1].lVal, a[2].lVal, a[3].lVal, &r->boolVal);
     }},
    {.name = "GetCroppedArea", .id = 0x60030018, .kind = DispMethod, .result = VT_BOOL, .params = kCroppedArea,
     .paramCount = 4,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         // The four plVal pointers go straight to GetCroppedArea, which fills the client's
         // variables; the Boolean lands in boolVal.
         return video(s)->GetCroppedArea(a[0].plVal, a[1].plVal, a[2].plVal, a[3].plVal, &r->boolVal);
     }},
};

#undef QL_VIDEO_GET

} // namespace

// The table is built once as a function-local static on the first call, and std::size keeps its
// count in step with kMembers.
const DispTable& _qlVideo::dispatchTable()
{
    static const DispTable table{kMembers, std::size(kMembers)};
    return table;
}

} // namespace ql
