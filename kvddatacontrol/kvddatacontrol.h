#pragma once
// The tracking automation server: automation wrappers over the tracking data model (kvddata/),
// reachable by ProgID through late binding or directly through these dual interfaces.
//
// Handles: `Handle` values are ids of one server-wide table (handles.h), never addresses. A live
// model object always answers the same id; an id dies with its object and is never given out
// again until the whole id space has gone round; a full table makes creating members answer
// E_OUTOFMEMORY. A wrapper whose id names no live object of its kind answers E_FAIL to every
// member, and `Handle` let refuses an unknown, dead or foreign id with E_INVALIDARG, keeping its
// binding. Device contexts cross as platform/gdi DC ids (DeviceContext::id()); memory that the
// caller owns (rectangles, bitmap headers and bits) as pointer-sized VT_I8 (or VT_I4) numbers,
// checked before use: a number that cannot be an address (the first pages, beyond the user half,
// a misaligned header or rectangle) answers E_INVALIDARG; late-bound calls refuse anything else
// there with DISP_E_TYPEMISMATCH.
//
// Texts are BSTR outside and UTF-8 inside (a null BSTR is ""); a name or text that the ".kvd"
// file would store changed is refused at the call (False, or E_INVALIDARG from a property let).
// Booleans are VARIANT_BOOL. Objects are reference counted; any thread may call any wrapper, and
// calls on one data set run one at a time under that set's lock.
#include <cstdint>

#include "kvddatacontrol/export.h"
#include "platform/com/dispatch.h"
#include "platform/gdi/gdi.h"

namespace ql::kvd {

struct IqlKvdData;
struct IqlKvdObject;
struct IqlKvdTracer;
struct IqlKvdFixPoint;
struct IqlKvdStick;
struct IqlKvdAngle;
struct IqlKvdObjects;
struct IqlKvdGraph;
struct IqlKvdGraphs;
struct IqlKvdRegion;
struct IqlKvdRegions;
struct IqlKvdRenderer;
struct IqlKvdMouseHandler7;

// The data set: header values, collections, creation of objects, renderers and mouse handlers.
struct IqlKvdData : IDispatch {
    static constexpr IID iid{0xa15c2893, 0xb577, 0x4006, {0x8e, 0x10, 0xab, 0xbf, 0x64, 0xf9, 0xe7, 0xcd}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get_Handle(int32_t* out) = 0;
    // Makes the wrapper non-owning on that data set (0: no data set).
    virtual HRESULT put_Handle(int32_t value) = 0;
    virtual HRESULT get_Path(BSTR* out) = 0;
    virtual HRESULT get_MovieFileName(BSTR* out) = 0;
    virtual HRESULT get_StreamNumber(int32_t* out) = 0;
    virtual HRESULT get_DeinterlaceFlag(int32_t* out) = 0;
    virtual HRESULT put_DeinterlaceFlag(int32_t value) = 0;
    virtual HRESULT get_ScaleWidth(double* out) = 0;
    virtual HRESULT put_ScaleWidth(double value) = 0;
    virtual HRESULT get_ScaleHeight(double* out) = 0;
    virtual HRESULT put_ScaleHeight(double value) = 0;
    virtual HRESULT get_ImageWidth(int32_t* out) = 0;
    virtual HRESULT put_ImageWidth(int32_t value) = 0;
    virtual HRESULT get_ImageHeight(int32_t* out) = 0;
    virtual HRESULT put_ImageHeight(int32_t value) = 0;
    virtual HRESULT get_TopDown(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_TopDown(VARIANT_BOOL value) = 0;
    virtual HRESULT get_FrameCount(int32_t* out) = 0;
    // E_INVALIDARG for a negative count or one the model refuses.
    virtual HRESULT put_FrameCount(int32_t value) = 0;
    virtual HRESULT get_FramesPerSecond(double* out) = 0;
    virtual HRESULT put_FramesPerSecond(double value) = 0;
    virtual HRESULT get_UnitScale(BSTR* out) = 0;
    virtual HRESULT put_UnitScale(BSTR value) = 0;
    virtual HRESULT get_UnitTime(BSTR* out) = 0;
    virtual HRESULT put_UnitTime(BSTR value) = 0;
    // Snapshots of the data set's lists, new each call.
    virtual HRESULT get_Objects(IqlKvdObjects** out) = 0;
    virtual HRESULT get_Tracers(IqlKvdObjects** out) = 0;
    virtual HRESULT get_FixPoints(IqlKvdObjects** out) = 0;
    virtual HRESULT get_Sticks(IqlKvdObjects** out) = 0;
    virtual HRESULT get_Angles(IqlKvdObjects** out) = 0;
    virtual HRESULT get_Graphs(IqlKvdGraphs** out) = 0;
    virtual HRESULT get_Regions(IqlKvdRegions** out) = 0;
    // Seconds from frame 0; NaN outside 0 .. frame count - 1.
    virtual HRESULT get_TimeLapse(int32_t frame, double* out) = 0;
    virtual HRESULT GetOrigin(int32_t* x, int32_t* y) = 0;
    virtual HRESULT SetOrigin(int32_t x, int32_t y) = 0;
    virtual HRESULT SetProperty(BSTR name, BSTR value, VARIANT_BOOL* out) = 0;
    // *value is freed and replaced by the value, or "" for an unknown name.
    virtual HRESULT GetProperty(BSTR name, BSTR* value, VARIANT_BOOL* out) = 0;
    // Null (S_OK) when no object bears the name.
    virtual HRESULT Find(BSTR name, IqlKvdObject** out) = 0;
    // A new owned data set (the one owned before is released), then the model's Create / Load.
    virtual HRESULT Create(BSTR movieFile, int32_t stream, VARIANT_BOOL* out) = 0;
    virtual HRESULT Load(BSTR dataFile, VARIANT_BOOL* out) = 0;
    virtual HRESULT Save(VARIANT_BOOL* out) = 0;
    virtual HRESULT SaveAs(BSTR dataFile, VARIANT_BOOL* out) = 0;
    virtual HRESULT Trim(int32_t first, int32_t last, VARIANT_BOOL* out) = 0;
    virtual HRESULT Recalculate(VARIANT_BOOL* out) = 0;
    virtual HRESULT LoadStyleFile(BSTR file, VARIANT_BOOL* out) = 0;
    virtual HRESULT SaveStyleFile(BSTR file, VARIANT_BOOL* out) = 0;
    // *tracer (in and out) is released and replaced by the active tracer, or null.
    virtual HRESULT GetActiveTracer(IqlKvdTracer** tracer, VARIANT_BOOL* out) = 0;
    virtual HRESULT CreateTracer(IqlKvdTracer** out) = 0;
    virtual HRESULT CreateFixPoint(IqlKvdFixPoint** out) = 0;
    virtual HRESULT CreateStick(IqlKvdStick** out) = 0;
    virtual HRESULT CreateAngle(IqlKvdAngle** out) = 0;
    virtual HRESULT CreateGraph(IqlKvdGraph** out) = 0;
    virtual HRESULT CreateRegion(IqlKvdRegion** out) = 0;
    // info and bits are the caller's DIB (both null: no picture); see IqlKvdRenderer::Build.
    virtual HRESULT CreateRenderer(const BITMAPINFO* info, const void* bits, IqlKvdRenderer** out) = 0;
    virtual HRESULT CreateMouseHandler(IqlKvdMouseHandler7** out) = 0;
    // The loci of every tracer (not fix points) into the DC of that id; True once drawn.
    virtual HRESULT DrawLocus(int32_t dc, VARIANT_BOOL* out) = 0;
    virtual HRESULT get_EnabledLuminanceROI(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_EnabledLuminanceROI(VARIANT_BOOL value) = 0;

protected:
    ~IqlKvdData() = default;
};

// The members every tracked object shares. Note the order of the item members, which differs
// from the other object interfaces.
struct IqlKvdObject : IDispatch {
    static constexpr IID iid{0x5441c3ac, 0x83d4, 0x49b3, {0xbe, 0x86, 0xf5, 0x1c, 0xca, 0x61, 0x96, 0xad}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get_Handle(int32_t* out) = 0;
    virtual HRESULT put_Handle(int32_t value) = 0;
    virtual HRESULT get_TypeName(BSTR* out) = 0;
    virtual HRESULT get_Parent(IqlKvdData** out) = 0;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Description(BSTR* out) = 0;
    virtual HRESULT put_Description(BSTR value) = 0;
    virtual HRESULT get_Color(OLE_COLOR* out) = 0;
    virtual HRESULT put_Color(OLE_COLOR value) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL value) = 0;
    virtual HRESULT get_NumberBegin(int32_t* out) = 0;
    virtual HRESULT get_NumberEnd(int32_t* out) = 0;
    virtual HRESULT IsValidNumber(int32_t frame, VARIANT_BOOL* out) = 0;
    virtual HRESULT Rename(BSTR name, VARIANT_BOOL* out) = 0;
    virtual HRESULT Remove(VARIANT_BOOL* out) = 0;
    virtual HRESULT Recalculate(VARIANT_BOOL* out) = 0;
    virtual HRESULT GetItemRange(int32_t* lower, int32_t* upper) = 0;
    virtual HRESULT GetItemIndex(BSTR name, int32_t* out) = 0;
    virtual HRESULT GetItemName(int32_t index, BSTR* out) = 0;
    virtual HRESULT GetItemValue(int32_t frame, int32_t index, double* out) = 0;

protected:
    ~IqlKvdObject() = default;
};

struct IqlKvdTracer : IDispatch {
    static constexpr IID iid{0x04449c9d, 0x9d52, 0x4284, {0x80, 0xe4, 0x0e, 0xd9, 0xb5, 0xe5, 0xba, 0x5e}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get_Handle(int32_t* out) = 0;
    virtual HRESULT put_Handle(int32_t value) = 0;
    virtual HRESULT get_TypeName(BSTR* out) = 0;
    virtual HRESULT get_Parent(IqlKvdData** out) = 0;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Description(BSTR* out) = 0;
    virtual HRESULT put_Description(BSTR value) = 0;
    virtual HRESULT get_Color(OLE_COLOR* out) = 0;
    virtual HRESULT put_Color(OLE_COLOR value) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Size(int32_t* out) = 0;
    virtual HRESULT put_Size(int32_t value) = 0;
    virtual HRESULT get_ScanRadius(int32_t* out) = 0;
    virtual HRESULT put_ScanRadius(int32_t value) = 0;
    virtual HRESULT get_CutoffPoint(double* out) = 0;
    virtual HRESULT put_CutoffPoint(double value) = 0;
    virtual HRESULT get_Locked(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Locked(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Subpixel(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Subpixel(VARIANT_BOOL value) = 0;
    // Negative sizes become 0; the other side keeps its value.
    virtual HRESULT get_ROISizeX(int32_t* out) = 0;
    virtual HRESULT put_ROISizeX(int32_t value) = 0;
    virtual HRESULT get_ROISizeY(int32_t* out) = 0;
    virtual HRESULT put_ROISizeY(int32_t value) = 0;
    // Null when the tracer has no region. putref takes a region of the same data set, or null.
    virtual HRESULT get_Region(IqlKvdRegion** out) = 0;
    virtual HRESULT putref_Region(IqlKvdRegion* value) = 0;
    virtual HRESULT get_Active(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Active(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Selected(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Selected(VARIANT_BOOL value) = 0;
    virtual HRESULT get_NumberBegin(int32_t* out) = 0;
    virtual HRESULT put_NumberBegin(int32_t value) = 0;
    virtual HRESULT get_NumberEnd(int32_t* out) = 0;
    virtual HRESULT put_NumberEnd(int32_t value) = 0;
    virtual HRESULT IsValidNumber(int32_t frame, VARIANT_BOOL* out) = 0;
    virtual HRESULT Rename(BSTR name, VARIANT_BOOL* out) = 0;
    virtual HRESULT Remove(VARIANT_BOOL* out) = 0;
    virtual HRESULT Recalculate(VARIANT_BOOL* out) = 0;
    virtual HRESULT GetItemValue(int32_t frame, int32_t index, double* out) = 0;
    virtual HRESULT GetItemIndex(BSTR name, int32_t* out) = 0;
    virtual HRESULT GetItemName(int32_t index, BSTR* out) = 0;
    virtual HRESULT GetItemRange(int32_t* lower, int32_t* upper) = 0;
    virtual HRESULT GetPosition(int32_t frame, double* x, double* y, VARIANT_BOOL* out) = 0;
    virtual HRESULT SetPosition(int32_t frame, double x, double y, VARIANT_BOOL* out) = 0;
    virtual HRESULT GetFlag(int32_t frame, int32_t* out) = 0;
    virtual HRESULT SetFlag(int32_t frame, int32_t flag) = 0;
    virtual HRESULT GetPositionForce(int32_t frame, double* x, double* y, VARIANT_BOOL* out) = 0;
    virtual HRESULT HitTest(int32_t frame, double x, double y, VARIANT_BOOL* out) = 0;
    virtual HRESULT MoveOderForward() = 0;
    virtual HRESULT MoveOderBackward() = 0;

protected:
    ~IqlKvdTracer() = default;
};

// The tracer members, in the same order and with the same DISPIDs.
struct IqlKvdFixPoint : IqlKvdTracer {
    static constexpr IID iid{0x1322b97b, 0xa825, 0x46dc, {0x85, 0xe5, 0xa5, 0x13, 0xbf, 0xfb, 0x98, 0xab}};
    using Parent = IqlKvdTracer;

protected:
    ~IqlKvdFixPoint() = default;
};

struct IqlKvdStick : IDispatch {
    static constexpr IID iid{0x4902eb94, 0xafb3, 0x4495, {0xab, 0x72, 0x4d, 0x8f, 0xa7, 0x89, 0x57, 0xe1}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get_Handle(int32_t* out) = 0;
    virtual HRESULT put_Handle(int32_t value) = 0;
    virtual HRESULT get_TypeName(BSTR* out) = 0;
    virtual HRESULT get_Parent(IqlKvdData** out) = 0;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Description(BSTR* out) = 0;
    virtual HRESULT put_Description(BSTR value) = 0;
    virtual HRESULT get_Color(OLE_COLOR* out) = 0;
    virtual HRESULT put_Color(OLE_COLOR value) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL value) = 0;
    virtual HRESULT get_NumberBegin(int32_t* out) = 0;
    virtual HRESULT get_NumberEnd(int32_t* out) = 0;
    // A missing end gives a tracer wrapper with Handle 0. putref takes a tracer or fix point of
    // the same data set, or null; the values are not recalculated.
    virtual HRESULT get_Tracer1(IqlKvdTracer** out) = 0;
    virtual HRESULT putref_Tracer1(IqlKvdTracer* value) = 0;
    virtual HRESULT get_Tracer2(IqlKvdTracer** out) = 0;
    virtual HRESULT putref_Tracer2(IqlKvdTracer* value) = 0;
    virtual HRESULT IsValidNumber(int32_t frame, VARIANT_BOOL* out) = 0;
    virtual HRESULT Rename(BSTR name, VARIANT_BOOL* out) = 0;
    virtual HRESULT Remove(VARIANT_BOOL* out) = 0;
    virtual HRESULT Recalculate(VARIANT_BOOL* out) = 0;
    virtual HRESULT GetItemValue(int32_t frame, int32_t index, double* out) = 0;
    virtual HRESULT GetItemIndex(BSTR name, int32_t* out) = 0;
    virtual HRESULT GetItemName(int32_t index, BSTR* out) = 0;
    virtual HRESULT GetItemRange(int32_t* lower, int32_t* upper) = 0;

protected:
    ~IqlKvdStick() = default;
};

struct IqlKvdAngle : IDispatch {
    static constexpr IID iid{0x1be0eade, 0xc0a0, 0x43a3, {0x98, 0x90, 0x97, 0xaa, 0x3f, 0x5f, 0x61, 0x2b}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get_Handle(int32_t* out) = 0;
    virtual HRESULT put_Handle(int32_t value) = 0;
    virtual HRESULT get_TypeName(BSTR* out) = 0;
    virtual HRESULT get_Parent(IqlKvdData** out) = 0;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Description(BSTR* out) = 0;
    virtual HRESULT put_Description(BSTR value) = 0;
    virtual HRESULT get_Color(OLE_COLOR* out) = 0;
    virtual HRESULT put_Color(OLE_COLOR value) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL value) = 0;
    virtual HRESULT get_NumberBegin(int32_t* out) = 0;
    virtual HRESULT get_NumberEnd(int32_t* out) = 0;
    // Tracer0 is the vertex.
    virtual HRESULT get_Tracer0(IqlKvdTracer** out) = 0;
    virtual HRESULT putref_Tracer0(IqlKvdTracer* value) = 0;
    virtual HRESULT get_Tracer1(IqlKvdTracer** out) = 0;
    virtual HRESULT putref_Tracer1(IqlKvdTracer* value) = 0;
    virtual HRESULT get_Tracer2(IqlKvdTracer** out) = 0;
    virtual HRESULT putref_Tracer2(IqlKvdTracer* value) = 0;
    virtual HRESULT IsValidNumber(int32_t frame, VARIANT_BOOL* out) = 0;
    virtual HRESULT Rename(BSTR name, VARIANT_BOOL* out) = 0;
    virtual HRESULT Remove(VARIANT_BOOL* out) = 0;
    virtual HRESULT Recalculate(VARIANT_BOOL* out) = 0;
    virtual HRESULT GetItemValue(int32_t frame, int32_t index, double* out) = 0;
    virtual HRESULT GetItemIndex(BSTR name, int32_t* out) = 0;
    virtual HRESULT GetItemName(int32_t index, BSTR* out) = 0;
    virtual HRESULT GetItemRange(int32_t* lower, int32_t* upper) = 0;

protected:
    ~IqlKvdAngle() = default;
};

// Snapshot collections, 1-based. Item takes an integer VARIANT (VT_I1, I2, I4, INT, UI1, UI2,
// UI4, UINT); anything else or an index out of range gives E_FAIL. Add appends without checks.
// Remove: E_NOTIMPL on objects; S_OK without effect on graphs and regions (E_FAIL for a
// non-integer index).
struct IqlKvdObjects : IDispatch {
    static constexpr IID iid{0xcefbe4ff, 0xd23a, 0x4070, {0x9d, 0x43, 0xae, 0x18, 0xc4, 0x5e, 0x38, 0xab}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
    virtual HRESULT get_Count(int32_t* out) = 0;
    virtual HRESULT Item(const VARIANT& index, IqlKvdObject** out) = 0;
    virtual HRESULT Add(IqlKvdObject* item) = 0;
    virtual HRESULT Remove(const VARIANT& index) = 0;

protected:
    ~IqlKvdObjects() = default;
};

struct IqlKvdGraphs : IDispatch {
    static constexpr IID iid{0xd3761608, 0xe531, 0x48da, {0x96, 0x3d, 0x65, 0x55, 0xfe, 0x72, 0x5d, 0x72}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
    virtual HRESULT get_Count(int32_t* out) = 0;
    virtual HRESULT Item(const VARIANT& index, IqlKvdGraph** out) = 0;
    virtual HRESULT Add(IqlKvdGraph* item) = 0;
    virtual HRESULT Remove(const VARIANT& index) = 0;

protected:
    ~IqlKvdGraphs() = default;
};

struct IqlKvdRegions : IDispatch {
    static constexpr IID iid{0x8c1b45e3, 0xc666, 0x4699, {0x8a, 0x1f, 0x9e, 0x78, 0x4e, 0x62, 0x1b, 0x43}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
    virtual HRESULT get_Count(int32_t* out) = 0;
    virtual HRESULT Item(const VARIANT& index, IqlKvdRegion** out) = 0;
    virtual HRESULT Add(IqlKvdRegion* item) = 0;
    virtual HRESULT Remove(const VARIANT& index) = 0;

protected:
    ~IqlKvdRegions() = default;
};

struct IqlKvdGraph : IDispatch {
    static constexpr IID iid{0xec76dd99, 0xdd45, 0x49a6, {0x94, 0x75, 0x47, 0x8a, 0x9d, 0x51, 0x96, 0x03}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get_Handle(int32_t* out) = 0;
    virtual HRESULT put_Handle(int32_t value) = 0;
    virtual HRESULT get_Parent(IqlKvdData** out) = 0;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT GetRange(double* minimum, double* maximum) = 0;
    virtual HRESULT SetRange(double minimum, double maximum) = 0;
    virtual HRESULT Remove(VARIANT_BOOL* out) = 0;
    // Prepare, Draw and Cleanup of the graph into the DC of that id; rect is read by value.
    // E_POINTER for a null rect, E_INVALIDARG for an unknown DC id.
    virtual HRESULT Draw(int32_t dc, const RECT* rect, OLE_COLOR colour, int32_t first, int32_t last) = 0;
    virtual HRESULT MoveUp() = 0;
    virtual HRESULT MoveDown() = 0;

protected:
    ~IqlKvdGraph() = default;
};

struct IqlKvdRegion : IDispatch {
    static constexpr IID iid{0x5d3a5a3d, 0xf227, 0x4723, {0x9c, 0xda, 0x9f, 0xb1, 0x86, 0x6b, 0x9f, 0x91}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT get_Handle(int32_t* out) = 0;
    virtual HRESULT put_Handle(int32_t value) = 0;
    // The platform/gdi region id the model region owns (0: none).
    virtual HRESULT GetHandle(int32_t* out) = 0;
    // Deletes the region's shape and takes ownership of the given gdi region (0: none);
    // E_INVALIDARG for an id that is not a live region or that another region already owns.
    virtual HRESULT SetHandle(int32_t shape) = 0;
    virtual HRESULT get_Parent(IqlKvdData** out) = 0;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_Color(OLE_COLOR* out) = 0;
    virtual HRESULT put_Color(OLE_COLOR value) = 0;
    virtual HRESULT Remove(VARIANT_BOOL* out) = 0;

protected:
    ~IqlKvdRegion() = default;
};

// Draws a data set over its picture. The renderer keeps the data set alive; the caller keeps the
// bitmap header and bits valid and unchanged in place while it renders.
struct IqlKvdRenderer : IDispatch {
    static constexpr IID iid{0x6bc2ddc3, 0xc323, 0x47c2, {0x94, 0x83, 0x60, 0x44, 0x07, 0x79, 0x29, 0x91}};
    QLKVD_API static const DispTable& dispatchTable();

    // E_POINTER for a null data object or only one of info and bits; E_FAIL for a data object
    // without data set; E_INVALIDARG for a header that fails the checks (biSize >= 40, 1 plane,
    // 8-, 24- or 32-bit BI_RGB, sides 1 .. 65536, at most 256 palette entries). Each failure
    // keeps the renderer held before.
    virtual HRESULT Build(IqlKvdData* data, const BITMAPINFO* info, const void* bits) = 0;
    // E_FAIL before Build; E_INVALIDARG (nothing drawn) for an unknown DC id or a header that
    // no longer passes the checks.
    virtual HRESULT Render(int32_t dc, int32_t frame, double zoom, int32_t x0, int32_t y0) = 0;
    virtual HRESULT put_HidePicture(VARIANT_BOOL value) = 0;
    virtual HRESULT put_HideLocus(VARIANT_BOOL value) = 0;
    virtual HRESULT put_HideName(VARIANT_BOOL value) = 0;
    virtual HRESULT put_HideTracer(VARIANT_BOOL value) = 0;
    virtual HRESULT put_HideLocked(VARIANT_BOOL value) = 0;
    virtual HRESULT put_HideInvalid(VARIANT_BOOL value) = 0;
    virtual HRESULT put_HideUnselected(VARIANT_BOOL value) = 0;
    virtual HRESULT put_ClassicColor(VARIANT_BOOL value) = 0;

protected:
    ~IqlKvdRenderer() = default;
};

// Mouse editing of a data set's tracers; every member answers E_FAIL before Create.
struct IqlKvdMouseHandler7 : IDispatch {
    static constexpr IID iid{0xfabee89f, 0xcfa2, 0x4314, {0xaf, 0xba, 0x97, 0x11, 0x2c, 0x3b, 0x31, 0xe6}};
    QLKVD_API static const DispTable& dispatchTable();

    virtual HRESULT Move(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual HRESULT LButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual HRESULT LButtonUp(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual HRESULT LMove(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual HRESULT RButtonDown(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual HRESULT RButtonUp(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual HRESULT RMove(int32_t frame, double x, double y, int32_t key, double zoom, int32_t x0, int32_t y0) = 0;
    virtual HRESULT IsTracerMoving(VARIANT_BOOL* out) = 0;

protected:
    ~IqlKvdMouseHandler7() = default;
};

struct IqlKvdMouseHandler7_TracerSelect : IDispatch {
    static constexpr IID iid{0xe15f2478, 0x584d, 0x4e05, {0xb5, 0xc0, 0x2c, 0x41, 0xfb, 0x05, 0x85, 0x8b}};
    QLKVD_API static const DispTable& dispatchTable();

    // Binds a new handler to the data set of data (kept alive); E_POINTER for null, E_FAIL for a
    // data object without data set, keeping the handler held before.
    virtual HRESULT Create(IqlKvdData* data) = 0;

protected:
    ~IqlKvdMouseHandler7_TracerSelect() = default;
};

constexpr GUID LIBID_KVD2D{0xcdcf74bf, 0xb99f, 0x419f, {0x92, 0xe0, 0xdd, 0xca, 0x51, 0xcc, 0xa3, 0xae}};

constexpr CLSID CLSID_qlKvdData{0x3861c27f, 0x0c2a, 0x4b2b, {0x91, 0x8a, 0x7c, 0x99, 0x48, 0x04, 0xe0, 0x84}};
constexpr CLSID CLSID_qlKvdObjects{0x32137d7f, 0xacd7, 0x4f22, {0x96, 0xde, 0xe0, 0x85, 0xf3, 0x13, 0xb1, 0xf2}};
constexpr CLSID CLSID_qlKvdTracer{0x8b3fd98b, 0x3474, 0x4692, {0x92, 0xee, 0xff, 0x35, 0x49, 0xfc, 0x50, 0xdd}};
constexpr CLSID CLSID_qlKvdFixPoint{0xff796bbb, 0x5457, 0x4034, {0xb1, 0xfd, 0xda, 0x9d, 0x56, 0x79, 0x85, 0x0a}};
constexpr CLSID CLSID_qlKvdStick{0x6f29016c, 0xac73, 0x4830, {0xac, 0xf7, 0x18, 0xd9, 0x82, 0x8f, 0xc1, 0x39}};
constexpr CLSID CLSID_qlKvdAngle{0x95b36a37, 0x02b9, 0x437d, {0x9d, 0x10, 0xba, 0x25, 0x0d, 0x6a, 0xbe, 0xb6}};
constexpr CLSID CLSID_qlKvdGraph{0xae36fe84, 0x3aa1, 0x4e4c, {0xbe, 0xe9, 0x0f, 0x8a, 0x36, 0xe8, 0xc7, 0xc9}};
constexpr CLSID CLSID_qlKvdGraphs{0xea304950, 0x7d77, 0x4bd1, {0x92, 0xf0, 0x9a, 0x47, 0x13, 0xab, 0x33, 0x93}};
constexpr CLSID CLSID_qlKvdRegion{0xd9df1ed1, 0xe1b5, 0x4ea1, {0x8e, 0x33, 0x4a, 0x50, 0x91, 0x09, 0xc3, 0x21}};
constexpr CLSID CLSID_qlKvdRegions{0xf70d2392, 0xe881, 0x44d5, {0x9d, 0x93, 0x92, 0xb1, 0xcc, 0x92, 0x78, 0x19}};
constexpr CLSID CLSID_qlKvdHelper{0xd568cf4a, 0xfb14, 0x4065, {0x9e, 0x6c, 0x72, 0x49, 0x9e, 0xe4, 0x77, 0xf0}};
constexpr CLSID CLSID_KvdDrawHelper{0x9b093635, 0xc131, 0x4b36, {0x88, 0x8d, 0xb6, 0x12, 0xb2, 0xad, 0x31, 0x7e}};
constexpr CLSID CLSID_qlKvdGridHelper{0xbed33a01, 0x310f, 0x443d, {0x8f, 0x25, 0x07, 0x39, 0xdf, 0xdf, 0xfc, 0x2d}};
constexpr CLSID CLSID_qlKvdRenderer{0x6327645a, 0xd092, 0x4639, {0x8d, 0x92, 0xe2, 0xab, 0xef, 0xfc, 0xfd, 0xc8}};
constexpr CLSID CLSID_qlKvdMouseHandler7_TracerSelect{0x5bb85fc7, 0x7e35, 0x490b, {0xa3, 0x9e, 0xea, 0x33, 0x39, 0x07, 0xff, 0x80}};

// Version-independent ProgIDs; the versioned ones add ".1". The mouse handler's are cut to the
// registry's 39 characters.
constexpr const char* kKvdDataProgId = "QlKvdDataControl.qlKvdData";
constexpr const char* kKvdObjectsProgId = "QlKvdDataControl.qlKvdObjects";
constexpr const char* kKvdTracerProgId = "QlKvdDataControl.qlKvdTracer";
constexpr const char* kKvdFixPointProgId = "QlKvdDataControl.qlKvdFixPoint";
constexpr const char* kKvdStickProgId = "QlKvdDataControl.qlKvdStick";
constexpr const char* kKvdAngleProgId = "QlKvdDataControl.qlKvdAngle";
constexpr const char* kKvdGraphProgId = "QlKvdDataControl.qlKvdGraph";
constexpr const char* kKvdGraphsProgId = "QlKvdDataControl.qlKvdGraphs";
constexpr const char* kKvdRegionProgId = "QlKvdDataControl.qlKvdRegion";
constexpr const char* kKvdRegionsProgId = "QlKvdDataControl.qlKvdRegions";
constexpr const char* kKvdHelperProgId = "QlKvdDataControl.qlKvdHelper";
constexpr const char* kKvdDrawHelperProgId = "QlKvdDataControl.KvdDrawHelper";
constexpr const char* kKvdGridHelperProgId = "qlKvdDataControl.qlKvdGridHelper";
constexpr const char* kKvdRendererProgId = "qlKvdDataControl.qlKvdRenderer";
constexpr const char* kKvdMouseHandlerProgId = "qlKvdDataControl.qlKvdMouseHandler7_Tra";
constexpr const char* kKvdMouseHandlerVersionedProgId = "qlKvdDataControl.qlKvdMouseHandler7_T.1";

// C++ factories: new wrappers without a model object (Handle 0); null when out of memory.
QLKVD_API ComPtr<IqlKvdData> newKvdData();
QLKVD_API ComPtr<IqlKvdObjects> newKvdObjects();
QLKVD_API ComPtr<IqlKvdTracer> newKvdTracer();
QLKVD_API ComPtr<IqlKvdFixPoint> newKvdFixPoint();
QLKVD_API ComPtr<IqlKvdStick> newKvdStick();
QLKVD_API ComPtr<IqlKvdAngle> newKvdAngle();
QLKVD_API ComPtr<IqlKvdGraph> newKvdGraph();
QLKVD_API ComPtr<IqlKvdGraphs> newKvdGraphs();
QLKVD_API ComPtr<IqlKvdRegion> newKvdRegion();
QLKVD_API ComPtr<IqlKvdRegions> newKvdRegions();
QLKVD_API ComPtr<IqlKvdRenderer> newKvdRenderer();
QLKVD_API ComPtr<IqlKvdMouseHandler7_TracerSelect> newKvdMouseHandler();

} // namespace ql::kvd
