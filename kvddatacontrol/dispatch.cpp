// The dispatch tables of the server's interfaces: names, DISPIDs, kinds and parameters as
// automation clients call them. Memory the caller owns (rectangles, bitmap headers and bits)
// arrives as a number, pointer-sized VT_I8 or VT_I4 (by reference too); an object or a text there
// is refused, never coerced (an object's default member is its Handle, no address).
#include <cstdint>

#include "kvddatacontrol/helpers.h"
#include "kvddatacontrol/kvddatacontrol.h"

namespace ql::kvd {

namespace {

// Runs a getter that hands back an interface through a typed out-pointer and puts that pointer
// into the result variant's pdispVal, so every object-returning row shares one path. T must
// convert to IDispatch* for the assignment to compile, and the callee's HRESULT passes through
// unchanged.
template <class T, class Call>
HRESULT objectOut(VARIANT* r, Call&& call)
{
    // Starts null so that a callee failing without writing its out-parameter leaves a null object
    // in the result, not an indeterminate pointer.
    T* p = nullptr;
    // call is the row's lambda, which forwards &p to the interface member, for example
    // get_Parent(&p) for the Parent row.
    HRESULT hr = call(&p);
    // Stored even when hr is a failure. No AddRef happens here, so the variant carries the
    // reference the callee returned.
    r->pdispVal = p;
    return hr;
}

// An object argument as the interface T; Nothing stays null, an object without T is refused.
template <class T>
HRESULT objectIn(IDispatch* d, ComPtr<T>* out)
{
    // Nothing arrives as a null IDispatch: S_OK with out left empty, so the interface member
    // receives a null pointer and decides what it means.
    if (!d)
        return S_OK;
    // Any QueryInterface failure, E_NOINTERFACE included, becomes E_INVALIDARG, so the client sees
    // an invalid argument and the interface member is never reached. On success the reference is
    // written into out through putVoid.
    return SUCCEEDED(d->QueryInterface(T::iid, out->putVoid())) ? S_OK : E_INVALIDARG;
}

// An address argument, declared VT_VARIANT so that no coercion runs (by-reference values arrive
// dereferenced); DISP_E_TYPEMISMATCH for anything but an integer of 32 or 64 bits.
template <class T>
HRESULT memoryIn(const VARIANT& v, const T** out)
{
    // VT_I8 carries a 64-bit address and VT_I4 a 32-bit one; both go through intptr_t, so an I4 is
    // sign-extended, e.g. lVal -16 becomes intptr_t -16 before the cast. A zero value yields
    // nullptr, which is passed on to the member as is.
    if (v.vt == VT_I8)
        *out = reinterpret_cast<const T*>(static_cast<intptr_t>(v.llVal));
    else if (v.vt == VT_I4)
        *out = reinterpret_cast<const T*>(static_cast<intptr_t>(v.lVal));
    else
        return DISP_E_TYPEMISMATCH;
    // *out is written only on success, which is why each caller sets its pointers to nullptr first
    // and returns at the first failure.
    return S_OK;
}

// Parameter lists shared by the rows below. Each entry pairs the name a client sees with the
// VARTYPE its argument is given as, and a row reads a[i] through the matching union field, e.g.
// VT_I4 through lVal.
const DispParam kValueI4[] = {{"value", VT_I4}};
const DispParam kValueR8[] = {{"value", VT_R8}};
const DispParam kValueBool[] = {{"value", VT_BOOL}};
const DispParam kValueText[] = {{"value", VT_BSTR}};
const DispParam kValueColor[] = {{"value", VT_UI4}};
// Shared by every putref row and by each collection's Add, all of which read a[0].pdispVal and
// pass it through objectIn.
const DispParam kValueObject[] = {{"value", VT_DISPATCH}};
// A single frame number, used by IsValidNumber, GetFlag and the TimeLapse indexed property.
const DispParam kFrame[] = {{"lngFrameNumber", VT_I4}};
const DispParam kName[] = {{"strName", VT_BSTR}};
const DispParam kIndex[] = {{"lngIndex", VT_I4}};
// VT_BYREF entries are out-parameters: the row passes a[i].plVal, so the interface writes straight
// into the caller's variables, with the lower bound in a[0] and the upper in a[1].
const DispParam kItemRange[] = {{"lngLowerBound", VT_BYREF | VT_I4}, {"lngUpperBound", VT_BYREF | VT_I4}};
const DispParam kItemValue[] = {{"lngFrameNumber", VT_I4}, {"lngIndex", VT_I4}};
// One value argument followed by two by-reference doubles. GetPosition and GetPositionForce both
// use it and write X and Y through pdblVal.
const DispParam kPositionOut[] = {
    {"lngFrameNumber", VT_I4}, {"dblX", VT_BYREF | VT_R8}, {"dblY", VT_BYREF | VT_R8}};
// The by-value twin of kPositionOut, used by SetPosition and HitTest.
const DispParam kPositionIn[] = {{"lngFrameNumber", VT_I4}, {"dblX", VT_R8}, {"dblY", VT_R8}};
const DispParam kSetFlag[] = {{"lngFrameNumber", VT_I4}, {"lngFlag", VT_I4}};
// VT_VARIANT keeps the argument whole: Item and Remove of every collection pass a[0] itself to the
// interface, which decides how to read the index.
const DispParam kVariantIndex[] = {{"vntIndex", VT_VARIANT}};
// One file name, shared by Load, SaveAs, LoadStyleFile and SaveStyleFile.
const DispParam kFileName[] = {{"strFileName", VT_BSTR}};
const DispParam kCreate[] = {{"strFileName", VT_BSTR}, {"lngStreamNumber", VT_I4}};
// Origin coordinates as two by-reference longs for GetOrigin. kOriginIn below is the by-value form
// for SetOrigin.
const DispParam kOriginOut[] = {{"lngX", VT_BYREF | VT_I4}, {"lngY", VT_BYREF | VT_I4}};
const DispParam kOriginIn[] = {{"lngX", VT_I4}, {"lngY", VT_I4}};
const DispParam kSetProperty[] = {{"strPropertyName", VT_BSTR}, {"strPropertyValue", VT_BSTR}};
// Name by value, value by reference: GetProperty writes the text through pbstrVal and reports its
// outcome through its Boolean result.
const DispParam kGetProperty[] = {{"strPropertyName", VT_BSTR}, {"strPropertyValue", VT_BYREF | VT_BSTR}};
const DispParam kTrim[] = {{"lngFrameNumberBegin", VT_I4}, {"lngFrameNumberEnd", VT_I4}};
// The caller's own object variable by reference, which GetActiveTracer reads and replaces only on
// success.
const DispParam kActiveTracer[] = {{"clsTracer", VT_BYREF | VT_DISPATCH}};
// VT_VARIANT, so no coercion runs on the addresses; memoryIn either turns each one into a pointer
// or refuses it.
const DispParam kCreateRenderer[] = {{"lngInfoPtr", VT_VARIANT}, {"lngBitsPtr", VT_VARIANT}};
// A device context handle as a 32-bit integer, used by DrawLocus.
const DispParam kHdc[] = {{"lngHdc", VT_I4}};
const DispParam kRange[] = {{"dblMin", VT_R8}, {"dblMax", VT_R8}};
// Two by-reference doubles through which GetRange writes the minimum and maximum. kRange above
// carries the same pair by value for SetRange.
const DispParam kRangeOut[] = {{"dblMin", VT_BYREF | VT_R8}, {"dblMax", VT_BYREF | VT_R8}};
// The rectangle is an address that memoryIn turns into a RECT pointer. The colour is an unsigned
// 32-bit value read through ulVal.
const DispParam kGraphDraw[] = {{"lngHdc", VT_I4}, {"lngRect", VT_VARIANT}, {"lngColor", VT_UI4},
                                {"lngFrameNumberBegin", VT_I4}, {"lngFrameNumberEnd", VT_I4}};
const DispParam kRegionHandle[] = {{"lngHandle", VT_I4}};
// An object followed by two addresses. Build converts all three before calling and returns the
// first failure in argument order.
const DispParam kBuild[] = {{"clsData", VT_DISPATCH}, {"lngInfoPtr", VT_VARIANT}, {"lngBitsPtr", VT_VARIANT}};
const DispParam kData[] = {{"clsData", VT_DISPATCH}};
// Render reads device context, frame, zoom, then the two offsets. kBeginDraw below holds the same
// values with zoom last, so the two lists are not interchangeable.
const DispParam kRender[] = {{"lngHdc", VT_I4}, {"lngFrameNumber", VT_I4}, {"dblZoom", VT_R8},
                             {"lngOffsetX", VT_I4}, {"lngOffsetY", VT_I4}};
// Seven arguments shared by all seven mouse members of IqlKvdMouseHandler7 through KVD_MOUSE,
// which reads them in exactly this order.
const DispParam kMouse[] = {{"lngFrameNumber", VT_I4}, {"dblX", VT_R8}, {"dblY", VT_R8},
                            {"lngModifierKey", VT_I4}, {"dblZoom", VT_R8}, {"lngOffsetX", VT_I4},
                            {"lngOffsetY", VT_I4}};
const DispParam kBeginDraw[] = {{"lngHdc", VT_I4}, {"lngFrameNumber", VT_I4}, {"lngOffsetX", VT_I4},
                                {"lngOffsetY", VT_I4}, {"dblZoom", VT_R8}};
// Two addresses, then position and size. DrawBitmap converts the addresses first and passes the
// four integers unchanged.
const DispParam kDrawBitmap[] = {{"lngInfoPtr", VT_VARIANT}, {"lngBitsPtr", VT_VARIANT}, {"lngX", VT_I4},
                                 {"lngY", VT_I4},       {"lngSizeX", VT_I4},   {"lngSizeY", VT_I4}};
// The tracer object comes first; through KVD_WITH_OBJECT, DrawTracer refuses an object without
// IqlKvdTracer, while Nothing reaches the member as null.
const DispParam kDrawTracer[] = {{"clsTracer", VT_DISPATCH}, {"lngEmphasis", VT_I4}, {"lngLocusCount", VT_I4}};
const DispParam kDrawStick[] = {{"clsStick", VT_DISPATCH}, {"lngLocusCount", VT_I4}};
const DispParam kDrawAngle[] = {{"clsAngle", VT_DISPATCH}, {"lngLocusCount", VT_I4}};
// kPrepare1, kPrepare3 and kPrepare2 each serve two rows: a Prepare member of IqlKvdGridHelper and
// the matching GridHelperFrom member of IqlKvdHelper, so a change here alters both.
const DispParam kPrepare1[] = {{"clsObject", VT_DISPATCH}, {"lngItemIndex", VT_I4}, {"lngFrameNumberBegin", VT_I4},
                               {"lngFrameNumberEnd", VT_I4}};
const DispParam kPrepare3[] = {{"clsObjects", VT_DISPATCH}, {"lngItemIndex", VT_I4}, {"lngFrameNumber", VT_I4}};
const DispParam kPrepare2[] = {{"clsData", VT_DISPATCH}, {"lngFrameNumberBegin", VT_I4}, {"lngFrameNumberEnd", VT_I4}};
// One double for IsNaN and Sqrt; kTwoDoubles below serves Min and Max.
const DispParam kDouble[] = {{"dblValue", VT_R8}};
const DispParam kTwoDoubles[] = {{"dblLHS", VT_R8}, {"dblRHS", VT_R8}};
const DispParam kClearTracer[] = {{"clsTracer", VT_DISPATCH}, {"lngFrameNumber", VT_I4}};

} // namespace

// Rows; Self is the interface of the table being defined.
#define KVD_S(s) static_cast<Self*>(s)
// A property get in which the getter writes straight into r's union field, e.g. KVD_GET(Count, 1,
// VT_I4, lVal) calls get_Count(&r->lVal). Vt and Field have to name the same type, because nothing
// here checks that they agree.
#define KVD_GET(Name, Id, Vt, Field)                                                               \
    DispMember{.name = #Name, .id = Id, .kind = DispGet, .result = Vt,                             \
               .call = [](void* s, VARIANT*, VARIANT* r) { return KVD_S(s)->get_##Name(&r->Field); }}
// A property let with one argument from Params, read by value through Field. It shares its DISPID
// with the matching get and differs only in kind; Handle, for example, uses 0 for both.
#define KVD_LET(Name, Id, Params, Field)                                                           \
    DispMember{.name = #Name, .id = Id, .kind = DispLet, .params = Params, .paramCount = 1,        \
               .call = [](void* s, VARIANT* a, VARIANT*) { return KVD_S(s)->put_##Name(a[0].Field); }}
// A property get whose value is an object: objectOut supplies the typed out-pointer and stores it
// as r->pdispVal under the declared result VT_DISPATCH.
#define KVD_GET_OBJECT(Name, Id, T)                                                                \
    DispMember{.name = #Name, .id = Id, .kind = DispGet, .result = VT_DISPATCH,                    \
               .call = [](void* s, VARIANT*, VARIANT* r) {                                         \
                   return objectOut<T>(r, [&](T** p) { return KVD_S(s)->get_##Name(p); });         \
               }}
// A property set by reference (DispSet): objectIn refuses an object lacking T with E_INVALIDARG
// before putref_ runs, while Nothing reaches putref_ as null.
#define KVD_PUTREF(Name, Id, T)                                                                    \
    DispMember{.name = #Name, .id = Id, .kind = DispSet, .params = kValueObject, .paramCount = 1,  \
               .call = [](void* s, VARIANT* a, VARIANT*) {                                         \
                   ComPtr<T> p;                                                                    \
                   if (HRESULT hr = objectIn(a[0].pdispVal, &p); FAILED(hr))                       \
                       return hr;                                                                  \
                   return KVD_S(s)->putref_##Name(p.get());                                        \
               }}
// Params is a pointer to an array so that std::size(*(Params)) can count its entries, e.g.
// &kPositionIn gives 3. Body becomes the lambda body, and a and r are marked maybe_unused because
// some bodies touch only one of them.
#define KVD_METHOD(Name, Id, Result, Params, Body)                                                 \
    DispMember{.name = #Name, .id = Id, .kind = DispMethod, .result = Result, .params = *(Params),  \
               .paramCount = uint16_t(std::size(*(Params))),                                       \
               .call = [](void* s, [[maybe_unused]] VARIANT* a, [[maybe_unused]] VARIANT* r) Body}
// A method without parameters: params and paramCount are left out of the initialiser and keep
// their defaults, and the argument array goes unnamed.
#define KVD_METHOD0(Name, Id, Result, Body)                                                        \
    DispMember{.name = #Name, .id = Id, .kind = DispMethod, .result = Result,                      \
               .call = [](void* s, VARIANT*, [[maybe_unused]] VARIANT* r) Body}

// The members every tracked object interface shares, in their common leading order.
#define KVD_OBJECT_HEAD                                                                            \
    KVD_GET(Handle, 0, VT_I4, lVal), KVD_LET(Handle, 0, kValueI4, lVal),                           \
        KVD_GET(TypeName, 1, VT_BSTR, bstrVal), KVD_GET_OBJECT(Parent, 2, IqlKvdData),             \
        KVD_GET(Name, 3, VT_BSTR, bstrVal), KVD_GET(Description, 4, VT_BSTR, bstrVal),             \
        KVD_LET(Description, 4, kValueText, bstrVal), KVD_GET(Color, 5, VT_UI4, ulVal),            \
        KVD_LET(Color, 5, kValueColor, ulVal), KVD_GET(Visible, 6, VT_BOOL, boolVal),              \
        KVD_LET(Visible, 6, kValueBool, boolVal)
// The DISPIDs 0xA0 to 0xA3 are common to the object, tracer, stick and angle tables, and each of
// these methods returns its Boolean through r->boolVal.
#define KVD_OBJECT_ACTIONS                                                                         \
    KVD_METHOD(IsValidNumber, 0xA0, VT_BOOL, &kFrame,                                              \
               { return KVD_S(s)->IsValidNumber(a[0].lVal, &r->boolVal); }),                       \
        KVD_METHOD(Rename, 0xA1, VT_BOOL, &kName, { return KVD_S(s)->Rename(a[0].bstrVal, &r->boolVal); }), \
        KVD_METHOD0(Remove, 0xA2, VT_BOOL, { return KVD_S(s)->Remove(&r->boolVal); }),             \
        KVD_METHOD0(Recalculate, 0xA3, VT_BOOL, { return KVD_S(s)->Recalculate(&r->boolVal); })
// GetItemValue takes the frame, then the item index, as kItemValue lists them, and returns a
// double.
#define KVD_ITEM_VALUE                                                                             \
    KVD_METHOD(GetItemValue, 0xA7, VT_R8, &kItemValue,                                             \
               { return KVD_S(s)->GetItemValue(a[0].lVal, a[1].lVal, &r->dblVal); })
// Index from a name. The ids 0xA4 to 0xA7 form the item group, which tables list in different
// orders while the ids stay the same.
#define KVD_ITEM_INDEX                                                                             \
    KVD_METHOD(GetItemIndex, 0xA4, VT_I4, &kName, { return KVD_S(s)->GetItemIndex(a[0].bstrVal, &r->lVal); })
#define KVD_ITEM_NAME                                                                              \
    KVD_METHOD(GetItemName, 0xA5, VT_BSTR, &kIndex, { return KVD_S(s)->GetItemName(a[0].lVal, &r->bstrVal); })
// Declared VT_EMPTY: the method returns nothing and delivers both bounds through the by-reference
// longs of kItemRange.
#define KVD_ITEM_RANGE                                                                             \
    KVD_METHOD(GetItemRange, 0xA6, VT_EMPTY, &kItemRange,                                          \
               { return KVD_S(s)->GetItemRange(a[0].plVal, a[1].plVal); })

// Defines I::dispatchTable(). The rows live in a function-local static array built on the first
// call, and the language makes that initialisation happen once even across threads. The table
// refers to that array and its count, and Self lets KVD_S cast the void* each lambda receives to
// I.
#define KVD_TABLE(I, ...)                                                                          \
    const DispTable& I::dispatchTable()                                                            \
    {                                                                                              \
        using Self = I;                                                                            \
        static const DispMember members[] = {__VA_ARGS__};                                         \
        static const DispTable table{members, std::size(members)};                                 \
        return table;                                                                              \
    }

// Plain objects expose NumberBegin and NumberEnd read-only, while the tracer table below adds lets
// for both at the same DISPIDs 8 and 9. Rows need not be in id order, as the tracer's 0x2A7 ahead
// of 0x2A0 shows.
KVD_TABLE(IqlKvdObject, KVD_OBJECT_HEAD, KVD_GET(NumberBegin, 8, VT_I4, lVal), KVD_GET(NumberEnd, 9, VT_I4, lVal),
          KVD_OBJECT_ACTIONS, KVD_ITEM_RANGE, KVD_ITEM_INDEX, KVD_ITEM_NAME, KVD_ITEM_VALUE)

KVD_TABLE(IqlKvdTracer, KVD_OBJECT_HEAD, KVD_GET(Size, 0x100, VT_I4, lVal), KVD_LET(Size, 0x100, kValueI4, lVal),
          KVD_GET(ScanRadius, 0x101, VT_I4, lVal), KVD_LET(ScanRadius, 0x101, kValueI4, lVal),
          KVD_GET(CutoffPoint, 0x102, VT_R8, dblVal), KVD_LET(CutoffPoint, 0x102, kValueR8, dblVal),
          KVD_GET(Locked, 0x103, VT_BOOL, boolVal), KVD_LET(Locked, 0x103, kValueBool, boolVal),
          KVD_GET(Subpixel, 0x104, VT_BOOL, boolVal), KVD_LET(Subpixel, 0x104, kValueBool, boolVal),
          KVD_GET(ROISizeX, 0x2A7, VT_I4, lVal), KVD_LET(ROISizeX, 0x2A7, kValueI4, lVal),
          KVD_GET(ROISizeY, 0x2A8, VT_I4, lVal), KVD_LET(ROISizeY, 0x2A8, kValueI4, lVal),
          KVD_GET_OBJECT(Region, 0x2A0, IqlKvdRegion), KVD_PUTREF(Region, 0x2A0, IqlKvdRegion),
          KVD_GET(Active, 0x2A2, VT_BOOL, boolVal), KVD_LET(Active, 0x2A2, kValueBool, boolVal),
          KVD_GET(Selected, 0x2A1, VT_BOOL, boolVal), KVD_LET(Selected, 0x2A1, kValueBool, boolVal),
          KVD_GET(NumberBegin, 8, VT_I4, lVal), KVD_LET(NumberBegin, 8, kValueI4, lVal),
          KVD_GET(NumberEnd, 9, VT_I4, lVal), KVD_LET(NumberEnd, 9, kValueI4, lVal), KVD_OBJECT_ACTIONS,
          KVD_ITEM_VALUE, KVD_ITEM_INDEX, KVD_ITEM_NAME, KVD_ITEM_RANGE,
          KVD_METHOD(GetPosition, 0x1A0, VT_BOOL, &kPositionOut,
                     { return KVD_S(s)->GetPosition(a[0].lVal, a[1].pdblVal, a[2].pdblVal, &r->boolVal); }),
          KVD_METHOD(SetPosition, 0x1A1, VT_BOOL, &kPositionIn,
                     { return KVD_S(s)->SetPosition(a[0].lVal, a[1].dblVal, a[2].dblVal, &r->boolVal); }),
          KVD_METHOD(GetFlag, 0x1A2, VT_I4, &kFrame, { return KVD_S(s)->GetFlag(a[0].lVal, &r->lVal); }),
          KVD_METHOD(SetFlag, 0x1A3, VT_EMPTY, &kSetFlag, { return KVD_S(s)->SetFlag(a[0].lVal, a[1].lVal); }),
          KVD_METHOD(GetPositionForce, 0x2A6, VT_BOOL, &kPositionOut,
                     { return KVD_S(s)->GetPositionForce(a[0].lVal, a[1].pdblVal, a[2].pdblVal, &r->boolVal); }),
          KVD_METHOD(HitTest, 0x2A3, VT_BOOL, &kPositionIn,
                     { return KVD_S(s)->HitTest(a[0].lVal, a[1].dblVal, a[2].dblVal, &r->boolVal); }),
          KVD_METHOD0(MoveOderForward, 0x2A4, VT_EMPTY, { return KVD_S(s)->MoveOderForward(); }),
          KVD_METHOD0(MoveOderBackward, 0x2A5, VT_EMPTY, { return KVD_S(s)->MoveOderBackward(); }))

KVD_TABLE(IqlKvdStick, KVD_OBJECT_HEAD, KVD_GET(NumberBegin, 8, VT_I4, lVal), KVD_GET(NumberEnd, 9, VT_I4, lVal),
          KVD_GET_OBJECT(Tracer1, 0x201, IqlKvdTracer), KVD_PUTREF(Tracer1, 0x201, IqlKvdTracer),
          KVD_GET_OBJECT(Tracer2, 0x202, IqlKvdTracer), KVD_PUTREF(Tracer2, 0x202, IqlKvdTracer),
          KVD_OBJECT_ACTIONS, KVD_ITEM_VALUE, KVD_ITEM_INDEX, KVD_ITEM_NAME, KVD_ITEM_RANGE)

KVD_TABLE(IqlKvdAngle, KVD_OBJECT_HEAD, KVD_GET(NumberBegin, 8, VT_I4, lVal), KVD_GET(NumberEnd, 9, VT_I4, lVal),
          KVD_GET_OBJECT(Tracer0, 0x203, IqlKvdTracer), KVD_PUTREF(Tracer0, 0x203, IqlKvdTracer),
          KVD_GET_OBJECT(Tracer1, 0x201, IqlKvdTracer), KVD_PUTREF(Tracer1, 0x201, IqlKvdTracer),
          KVD_GET_OBJECT(Tracer2, 0x202, IqlKvdTracer), KVD_PUTREF(Tracer2, 0x202, IqlKvdTracer),
          KVD_OBJECT_ACTIONS, KVD_ITEM_VALUE, KVD_ITEM_INDEX, KVD_ITEM_NAME, KVD_ITEM_RANGE)

#define KVD_COLLECTION(I, ItemI)                                                                   \
    KVD_TABLE(I,                                                                                   \
              DispMember{.name = "_NewEnum", .id = DISPID_NEWENUM, .kind = DispGet, .result = VT_UNKNOWN, \
                         .call = [](void* s, VARIANT*, VARIANT* r) { return KVD_S(s)->get__NewEnum(&r->punkVal); }}, \
              KVD_GET(Count, 1, VT_I4, lVal),                                                      \
              KVD_METHOD(Item, 0, VT_DISPATCH, &kVariantIndex,                                     \
                         { return objectOut<ItemI>(r, [&](ItemI** p) { return KVD_S(s)->Item(a[0], p); }); }), \
              KVD_METHOD(Add, 2, VT_EMPTY, &kValueObject, {                                        \
                  ComPtr<ItemI> p;                                                                 \
                  if (HRESULT hr = objectIn(a[0].pdispVal, &p); FAILED(hr))                        \
                      return hr;                                                                   \
                  return KVD_S(s)->Add(p.get());                                                   \
              }),                                                                                  \
              KVD_METHOD(Remove, 3, VT_EMPTY, &kVariantIndex, { return KVD_S(s)->Remove(a[0]); }))

KVD_COLLECTION(IqlKvdObjects, IqlKvdObject)
KVD_COLLECTION(IqlKvdGraphs, IqlKvdGraph)
KVD_COLLECTION(IqlKvdRegions, IqlKvdRegion)

KVD_TABLE(IqlKvdGraph, KVD_GET(Handle, 0, VT_I4, lVal), KVD_LET(Handle, 0, kValueI4, lVal),
          KVD_GET_OBJECT(Parent, 1, IqlKvdData), KVD_GET(Name, 2, VT_BSTR, bstrVal),
          KVD_LET(Name, 2, kValueText, bstrVal),
          KVD_METHOD(GetRange, 0xA0, VT_EMPTY, &kRangeOut, { return KVD_S(s)->GetRange(a[0].pdblVal, a[1].pdblVal); }),
          KVD_METHOD(SetRange, 0xA1, VT_EMPTY, &kRange, { return KVD_S(s)->SetRange(a[0].dblVal, a[1].dblVal); }),
          KVD_METHOD0(Remove, 0xA2, VT_BOOL, { return KVD_S(s)->Remove(&r->boolVal); }),
          KVD_METHOD(Draw, 0xA3, VT_EMPTY, &kGraphDraw, {
              const RECT* rect = nullptr;
              if (HRESULT hr = memoryIn(a[1], &rect); FAILED(hr))
                  return hr;
              return KVD_S(s)->Draw(a[0].lVal, rect, a[2].ulVal, a[3].lVal, a[4].lVal);
          }),
          KVD_METHOD0(MoveUp, 0xA4, VT_EMPTY, { return KVD_S(s)->MoveUp(); }),
          KVD_METHOD0(MoveDown, 0xA5, VT_EMPTY, { return KVD_S(s)->MoveDown(); }))

KVD_TABLE(IqlKvdRegion, KVD_GET(Handle, 0, VT_I4, lVal), KVD_LET(Handle, 0, kValueI4, lVal),
          KVD_METHOD0(GetHandle, 1, VT_I4, { return KVD_S(s)->GetHandle(&r->lVal); }),
          KVD_METHOD(SetHandle, 2, VT_EMPTY, &kRegionHandle, { return KVD_S(s)->SetHandle(a[0].lVal); }),
          KVD_GET_OBJECT(Parent, 3, IqlKvdData), KVD_GET(Name, 4, VT_BSTR, bstrVal),
          KVD_LET(Name, 4, kValueText, bstrVal), KVD_GET(Color, 6, VT_UI4, ulVal),
          KVD_LET(Color, 6, kValueColor, ulVal),
          KVD_METHOD0(Remove, 5, VT_BOOL, { return KVD_S(s)->Remove(&r->boolVal); }))

#define KVD_SWITCH(Name, Id) KVD_LET(Name, Id, kValueBool, boolVal)

KVD_TABLE(IqlKvdRenderer,
          KVD_METHOD(Build, 1, VT_EMPTY, &kBuild, {
              ComPtr<IqlKvdData> data;
              const BITMAPINFO* info = nullptr;
              const void* bits = nullptr;
              for (HRESULT hr : {objectIn(a[0].pdispVal, &data), memoryIn(a[1], &info), memoryIn(a[2], &bits)})
                  if (FAILED(hr))
                      return hr;
              return KVD_S(s)->Build(data.get(), info, bits);
          }),
          KVD_METHOD(Render, 2, VT_EMPTY, &kRender,
                     { return KVD_S(s)->Render(a[0].lVal, a[1].lVal, a[2].dblVal, a[3].lVal, a[4].lVal); }),
          KVD_SWITCH(HidePicture, 3), KVD_SWITCH(HideLocus, 4), KVD_SWITCH(HideName, 5),
          KVD_SWITCH(HideTracer, 6), KVD_SWITCH(HideLocked, 7), KVD_SWITCH(HideInvalid, 8),
          KVD_SWITCH(HideUnselected, 9), KVD_SWITCH(ClassicColor, 0xA))

KVD_TABLE(IqlKvdMouseHandler7_TracerSelect, KVD_METHOD(Create, 1, VT_EMPTY, &kData, {
              ComPtr<IqlKvdData> data;
              if (HRESULT hr = objectIn(a[0].pdispVal, &data); FAILED(hr))
                  return hr;
              return KVD_S(s)->Create(data.get());
          }))

#define KVD_MOUSE(Name, Id)                                                                        \
    KVD_METHOD(Name, Id, VT_EMPTY, &kMouse, {                                                      \
        return KVD_S(s)->Name(a[0].lVal, a[1].dblVal, a[2].dblVal, a[3].lVal, a[4].dblVal, a[5].lVal, a[6].lVal); \
    })

KVD_TABLE(IqlKvdMouseHandler7, KVD_MOUSE(Move, 1), KVD_MOUSE(LButtonDown, 2), KVD_MOUSE(LButtonUp, 3),
          KVD_MOUSE(LMove, 4), KVD_MOUSE(RButtonDown, 5), KVD_MOUSE(RButtonUp, 6), KVD_MOUSE(RMove, 7),
          KVD_METHOD0(IsTracerMoving, 8, VT_BOOL, { return KVD_S(s)->IsTracerMoving(&r->boolVal); }))

KVD_TABLE(IqlKvdData, KVD_GET(Handle, 0, VT_I4, lVal), KVD_LET(Handle, 0, kValueI4, lVal),
          KVD_GET(Path, 1, VT_BSTR, bstrVal), KVD_GET(MovieFileName, 0xD1, VT_BSTR, bstrVal),
          KVD_GET(StreamNumber, 0xD7, VT_I4, lVal), KVD_GET(DeinterlaceFlag, 0xD8, VT_I4, lVal),
          KVD_LET(DeinterlaceFlag, 0xD8, kValueI4, lVal), KVD_GET(ScaleWidth, 2, VT_R8, dblVal),
          KVD_LET(ScaleWidth, 2, kValueR8, dblVal), KVD_GET(ScaleHeight, 3, VT_R8, dblVal),
          KVD_LET(ScaleHeight, 3, kValueR8, dblVal), KVD_GET(ImageWidth, 4, VT_I4, lVal),
          KVD_LET(ImageWidth, 4, kValueI4, lVal), KVD_GET(ImageHeight, 5, VT_I4, lVal),
          KVD_LET(ImageHeight, 5, kValueI4, lVal), KVD_GET(TopDown, 6, VT_BOOL, boolVal),
          KVD_LET(TopDown, 6, kValueBool, boolVal), KVD_GET(FrameCount, 7, VT_I4, lVal),
          KVD_LET(FrameCount, 7, kValueI4, lVal), KVD_GET(FramesPerSecond, 8, VT_R8, dblVal),
          KVD_LET(FramesPerSecond, 8, kValueR8, dblVal), KVD_GET(UnitScale, 9, VT_BSTR, bstrVal),
          KVD_LET(UnitScale, 9, kValueText, bstrVal), KVD_GET(UnitTime, 0xA, VT_BSTR, bstrVal),
          KVD_LET(UnitTime, 0xA, kValueText, bstrVal), KVD_GET_OBJECT(Objects, 0xB, IqlKvdObjects),
          KVD_GET_OBJECT(Tracers, 0xC, IqlKvdObjects), KVD_GET_OBJECT(FixPoints, 0xD, IqlKvdObjects),
          KVD_GET_OBJECT(Sticks, 0xE, IqlKvdObjects), KVD_GET_OBJECT(Angles, 0xF, IqlKvdObjects),
          KVD_GET_OBJECT(Graphs, 0x10, IqlKvdGraphs), KVD_GET_OBJECT(Regions, 0xB2, IqlKvdRegions),
          DispMember{.name = "TimeLapse", .id = 0x11, .kind = DispGet, .result = VT_R8, .params = kFrame,
                     .paramCount = 1,
                     .call = [](void* s, VARIANT* a, VARIANT* r) { return KVD_S(s)->get_TimeLapse(a[0].lVal, &r->dblVal); }},
          KVD_METHOD(GetOrigin, 0xAA, VT_EMPTY, &kOriginOut, { return KVD_S(s)->GetOrigin(a[0].plVal, a[1].plVal); }),
          KVD_METHOD(SetOrigin, 0xAB, VT_EMPTY, &kOriginIn, { return KVD_S(s)->SetOrigin(a[0].lVal, a[1].lVal); }),
          KVD_METHOD(SetProperty, 0xB0, VT_BOOL, &kSetProperty,
                     { return KVD_S(s)->SetProperty(a[0].bstrVal, a[1].bstrVal, &r->boolVal); }),
          KVD_METHOD(GetProperty, 0xB1, VT_BOOL, &kGetProperty,
                     { return KVD_S(s)->GetProperty(a[0].bstrVal, a[1].pbstrVal, &r->boolVal); }),
          KVD_METHOD(Find, 0xA8, VT_DISPATCH, &kName, {
              return objectOut<IqlKvdObject>(r, [&](IqlKvdObject** p) { return KVD_S(s)->Find(a[0].bstrVal, p); });
          }),
          KVD_METHOD(Create, 0xA0, VT_BOOL, &kCreate,
                     { return KVD_S(s)->Create(a[0].bstrVal, a[1].lVal, &r->boolVal); }),
          KVD_METHOD(Load, 0xA1, VT_BOOL, &kFileName, { return KVD_S(s)->Load(a[0].bstrVal, &r->boolVal); }),
          KVD_METHOD0(Save, 0xA2, VT_BOOL, { return KVD_S(s)->Save(&r->boolVal); }),
          KVD_METHOD(SaveAs, 0xAC, VT_BOOL, &kFileName, { return KVD_S(s)->SaveAs(a[0].bstrVal, &r->boolVal); }),
          KVD_METHOD(Trim, 0xAD, VT_BOOL, &kTrim, { return KVD_S(s)->Trim(a[0].lVal, a[1].lVal, &r->boolVal); }),
          KVD_METHOD0(Recalculate, 0xD5, VT_BOOL, { return KVD_S(s)->Recalculate(&r->boolVal); }),
          KVD_METHOD(LoadStyleFile, 0xC0, VT_BOOL, &kFileName,
                     { return KVD_S(s)->LoadStyleFile(a[0].bstrVal, &r->boolVal); }),
          KVD_METHOD(SaveStyleFile, 0xC1, VT_BOOL, &kFileName,
                     { return KVD_S(s)->SaveStyleFile(a[0].bstrVal, &r->boolVal); }),
          KVD_METHOD(GetActiveTracer, 0xD4, VT_BOOL, &kActiveTracer, {
              // The caller's variable: its object is released and replaced only on success.
              IDispatch** slot = a[0].ppdispVal;
              IqlKvdTracer* tracer = nullptr;
              if (*slot)
                  (*slot)->QueryInterface(IqlKvdTracer::iid, reinterpret_cast<void**>(&tracer));
              HRESULT hr = KVD_S(s)->GetActiveTracer(&tracer, &r->boolVal);
              if (FAILED(hr)) {
                  // Whatever reference tracer holds at this point, including the one
                  // QueryInterface took from the caller's object, is released, so a failure leaves
                  // the caller's variable and its object as they were.
                  if (tracer)
                      tracer->Release();
                  // The slot stays untouched on this path; only success releases the old object
                  // and stores the new one.
                  return hr;
              }
              if (*slot)
                  (*slot)->Release();
              *slot = tracer;
              return hr;
          }),
          KVD_METHOD0(CreateTracer, 0xA3, VT_DISPATCH,
                      { return objectOut<IqlKvdTracer>(r, [&](IqlKvdTracer** p) { return KVD_S(s)->CreateTracer(p); }); }),
          KVD_METHOD0(CreateFixPoint, 0xA4, VT_DISPATCH, {
              return objectOut<IqlKvdFixPoint>(r, [&](IqlKvdFixPoint** p) { return KVD_S(s)->CreateFixPoint(p); });
          }),
          KVD_METHOD0(CreateStick, 0xA5, VT_DISPATCH,
                      { return objectOut<IqlKvdStick>(r, [&](IqlKvdStick** p) { return KVD_S(s)->CreateStick(p); }); }),
          KVD_METHOD0(CreateAngle, 0xA6, VT_DISPATCH,
                      { return objectOut<IqlKvdAngle>(r, [&](IqlKvdAngle** p) { return KVD_S(s)->CreateAngle(p); }); }),
          KVD_METHOD0(CreateGraph, 0xA7, VT_DISPATCH,
                      { return objectOut<IqlKvdGraph>(r, [&](IqlKvdGraph** p) { return KVD_S(s)->CreateGraph(p); }); }),
          KVD_METHOD0(CreateRegion, 0xB3, VT_DISPATCH,
                      { return objectOut<IqlKvdRegion>(r, [&](IqlKvdRegion** p) { return KVD_S(s)->CreateRegion(p); }); }),
          KVD_METHOD(CreateRenderer, 0xD2, VT_DISPATCH, &kCreateRenderer, {
              const BITMAPINFO* info = nullptr;
              const void* bits = nullptr;
              for (HRESULT hr : {memoryIn(a[0], &info), memoryIn(a[1], &bits)})
                  if (FAILED(hr))
                      return hr;
              return objectOut<IqlKvdRenderer>(r, [&](IqlKvdRenderer** p) {
                  // Reached only after both addresses have converted. info and bits are captured
                  // by reference, which holds because objectOut runs the lambda before this body
                  // returns.
                  return KVD_S(s)->CreateRenderer(info, bits, p);
              });
          }),
          KVD_METHOD0(CreateMouseHandler, 0xD3, VT_DISPATCH, {
              return objectOut<IqlKvdMouseHandler7>(r, [&](IqlKvdMouseHandler7** p) { return KVD_S(s)->CreateMouseHandler(p); });
          }),
          KVD_METHOD(DrawLocus, 0xA9, VT_BOOL, &kHdc, { return KVD_S(s)->DrawLocus(a[0].lVal, &r->boolVal); }),
          KVD_GET(EnabledLuminanceROI, 0xD6, VT_BOOL, boolVal),
          KVD_LET(EnabledLuminanceROI, 0xD6, kValueBool, boolVal))

// The helpers take objects as arguments: Nothing stays null (the member answers for it), an
// object without the interface is refused here.
#define KVD_WITH_OBJECT(T, Arg, Call)                                                              \
    {                                                                                              \
        ComPtr<T> object;                                                                          \
        if (HRESULT hr = objectIn(Arg, &object); FAILED(hr))                                       \
            return hr;                                                                             \
        return Call;                                                                               \
    }
#define KVD_GRID_OUT(Call) objectOut<IqlKvdGridHelper>(r, [&](IqlKvdGridHelper** p) { return Call; })

KVD_TABLE(IKvdDrawHelper, KVD_GET_OBJECT(KvdData, 3, IqlKvdData), KVD_PUTREF(KvdData, 3, IqlKvdData),
          KVD_METHOD(BeginDraw, 1, VT_EMPTY, &kBeginDraw,
                     { return KVD_S(s)->BeginDraw(a[0].lVal, a[1].lVal, a[2].lVal, a[3].lVal, a[4].dblVal); }),
          KVD_METHOD0(EndDraw, 2, VT_EMPTY, { return KVD_S(s)->EndDraw(); }),
          KVD_METHOD(DrawBitmap, 4, VT_EMPTY, &kDrawBitmap, {
              const BITMAPINFO* info = nullptr;
              const void* bits = nullptr;
              for (HRESULT hr : {memoryIn(a[0], &info), memoryIn(a[1], &bits)})
                  if (FAILED(hr))
                      return hr;
              return KVD_S(s)->DrawBitmap(info, bits, a[2].lVal, a[3].lVal, a[4].lVal, a[5].lVal);
          }),
          KVD_METHOD(DrawTracer, 6, VT_EMPTY, &kDrawTracer,
                     KVD_WITH_OBJECT(IqlKvdTracer, a[0].pdispVal,
                                     KVD_S(s)->DrawTracer(object.get(), a[1].lVal, a[2].lVal))),
          KVD_METHOD(DrawStick, 5, VT_EMPTY, &kDrawStick,
                     KVD_WITH_OBJECT(IqlKvdStick, a[0].pdispVal, KVD_S(s)->DrawStick(object.get(), a[1].lVal))),
          KVD_METHOD(DrawAngle, 8, VT_EMPTY, &kDrawAngle,
                     KVD_WITH_OBJECT(IqlKvdAngle, a[0].pdispVal, KVD_S(s)->DrawAngle(object.get(), a[1].lVal))),
          KVD_METHOD0(DrawGrid, 7, VT_EMPTY, { return KVD_S(s)->DrawGrid(); }))

KVD_TABLE(IqlKvdGridHelper,
          KVD_METHOD(Prepare1, 0, VT_EMPTY, &kPrepare1,
                     KVD_WITH_OBJECT(IqlKvdObject, a[0].pdispVal,
                                     KVD_S(s)->Prepare1(object.get(), a[1].lVal, a[2].lVal, a[3].lVal))),
          KVD_METHOD(Prepare3, 1, VT_EMPTY, &kPrepare3,
                     KVD_WITH_OBJECT(IqlKvdObjects, a[0].pdispVal,
                                     KVD_S(s)->Prepare3(object.get(), a[1].lVal, a[2].lVal))),
          KVD_METHOD(Prepare2, 2, VT_EMPTY, &kPrepare2,
                     KVD_WITH_OBJECT(IqlKvdData, a[0].pdispVal, KVD_S(s)->Prepare2(object.get(), a[1].lVal, a[2].lVal))),
          DispMember{.name = "Value", .id = 3, .kind = DispGet, .result = VT_R4, .params = kIndex, .paramCount = 1,
                     .call = [](void* s, VARIANT* a, VARIANT* r) { return KVD_S(s)->get_Value(a[0].lVal, &r->fltVal); }},
          KVD_GET(Min, 4, VT_R8, dblVal), KVD_GET(Max, 5, VT_R8, dblVal), KVD_GET(Sum, 6, VT_R8, dblVal),
          KVD_GET(Mean, 7, VT_R8, dblVal), KVD_GET(StandardDeviation, 8, VT_R8, dblVal),
          KVD_GET(Skewness, 9, VT_R8, dblVal), KVD_GET(Kuytosis, 0xA, VT_R8, dblVal),
          DispMember{.name = "DisplayValueString", .id = 0xB, .kind = DispGet, .result = VT_BSTR, .params = kIndex,
                     .paramCount = 1,
                     .call = [](void* s, VARIANT* a, VARIANT* r) {
                         // An indexed property get, like TimeLapse and Value: the index arrives in
                         // a[0] and the text goes to r->bstrVal.
                         return KVD_S(s)->get_DisplayValueString(a[0].lVal, &r->bstrVal);
                     }},
          KVD_GET(DisplayMinString, 0xC, VT_BSTR, bstrVal), KVD_GET(DisplayMaxString, 0xD, VT_BSTR, bstrVal),
          KVD_GET(DisplaySumString, 0xE, VT_BSTR, bstrVal), KVD_GET(DisplayMeanString, 0xF, VT_BSTR, bstrVal),
          KVD_GET(DisplayStandardDeviationString, 0x10, VT_BSTR, bstrVal),
          KVD_GET(DisplaySkewnessString, 0x11, VT_BSTR, bstrVal),
          KVD_GET(DisplayKuytosisString, 0x12, VT_BSTR, bstrVal),
          KVD_GET(MaxDisplayLengthText, 0x13, VT_BSTR, bstrVal),
          KVD_LET(MaxDisplayLengthText, 0x13, kValueText, bstrVal))

KVD_TABLE(IqlKvdHelper, KVD_GET(NaN, 2, VT_R8, dblVal),
          KVD_METHOD(IsNaN, 1, VT_BOOL, &kDouble, { return KVD_S(s)->IsNaN(a[0].dblVal, &r->boolVal); }),
          KVD_METHOD(Sqrt, 3, VT_R8, &kDouble, { return KVD_S(s)->Sqrt(a[0].dblVal, &r->dblVal); }),
          KVD_METHOD(GridHelperFromObject, 4, VT_DISPATCH, &kPrepare1,
                     KVD_WITH_OBJECT(IqlKvdObject, a[0].pdispVal,
                                     KVD_GRID_OUT(KVD_S(s)->GridHelperFromObject(object.get(), a[1].lVal, a[2].lVal,
                                                                                 a[3].lVal, p)))),
          KVD_METHOD(GridHelperFromObjects, 5, VT_DISPATCH, &kPrepare3,
                     KVD_WITH_OBJECT(IqlKvdObjects, a[0].pdispVal,
                                     KVD_GRID_OUT(KVD_S(s)->GridHelperFromObjects(object.get(), a[1].lVal, a[2].lVal, p)))),
          KVD_METHOD(GridHelperFromPassedTime, 6, VT_DISPATCH, &kPrepare2,
                     KVD_WITH_OBJECT(IqlKvdData, a[0].pdispVal,
                                     KVD_GRID_OUT(KVD_S(s)->GridHelperFromPassedTime(object.get(), a[1].lVal, a[2].lVal, p)))),
          KVD_METHOD(Min, 7, VT_R8, &kTwoDoubles, { return KVD_S(s)->Min(a[0].dblVal, a[1].dblVal, &r->dblVal); }),
          KVD_METHOD(Max, 8, VT_R8, &kTwoDoubles, { return KVD_S(s)->Max(a[0].dblVal, a[1].dblVal, &r->dblVal); }),
          KVD_METHOD(ClearTracerPosition, 9, VT_BOOL, &kClearTracer,
                     KVD_WITH_OBJECT(IqlKvdTracer, a[0].pdispVal,
                                     KVD_S(s)->ClearTracerPosition(object.get(), a[1].lVal, &r->boolVal))))

} // namespace ql::kvd
