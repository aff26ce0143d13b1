#pragma once
// Client-side helpers of the tracking server: drawing at the client's zoom and offset, table
// columns with statistics, and small numeric services. They reach the data only through the
// server's automation interfaces.
#include <cstdint>

#include "kvddatacontrol/kvddatacontrol.h"

namespace ql::kvd {

struct IqlKvdGridHelper;

// Draws pictures, loci, sticks, angles and a grid into the DC id given to BeginDraw. Image
// coordinates map to device ones as trunc(v * zoom + offset).
struct IKvdDrawHelper : IDispatch {
    static constexpr IID iid{0x5d0c8a31, 0x6e0b, 0x4f4e, {0x9b, 0x1d, 0x2f, 0x47, 0x83, 0xa6, 0x10, 0xc2}};
    QLKVD_API static const DispTable& dispatchTable();

    // E_FAIL when none is set.
    virtual HRESULT get_KvdData(IqlKvdData** out) = 0;
    virtual HRESULT putref_KvdData(IqlKvdData* value) = 0;
    // E_FAIL while a drawing is under way or without KvdData; the first values stay.
    virtual HRESULT BeginDraw(int32_t dc, int32_t frame, int32_t offsetX, int32_t offsetY, double zoom) = 0;
    virtual HRESULT EndDraw() = 0;
    // info and bits are the caller's DIB; sizeX and sizeY the target area from device (0, 0).
    // A zoom that is not positive and finite draws nothing.
    virtual HRESULT DrawBitmap(const BITMAPINFO* info, const void* bits, int32_t x, int32_t y, int32_t sizeX,
                               int32_t sizeY) = 0;
    // E_POINTER for Nothing, E_FAIL (nothing drawn) for a tracer without model object.
    virtual HRESULT DrawTracer(IqlKvdTracer* tracer, int32_t emphasis, int32_t locusCount) = 0;
    // A missing end draws nothing (S_OK).
    virtual HRESULT DrawStick(IqlKvdStick* stick, int32_t locusCount) = 0;
    virtual HRESULT DrawAngle(IqlKvdAngle* angle, int32_t locusCount) = 0;
    // Dotted white lines every 50 device pixels, 0 .. 1150, each 1200 long.
    virtual HRESULT DrawGrid() = 0;

protected:
    ~IKvdDrawHelper() = default;
};

// One table column: rows of Single rounded to three decimals, and statistics over the rows
// that are not NaN. A Prepare replaces rows and statistics; E_INVALIDARG (nothing changed) for
// end < begin or more than kMaxGridRows rows.
struct IqlKvdGridHelper : IDispatch {
    static constexpr IID iid{0x8f3e62d4, 0x1a57, 0x4c0b, {0xa8, 0x2e, 0x63, 0x0d, 0x91, 0xf4, 0x5b, 0x7a}};
    QLKVD_API static const DispTable& dispatchTable();

    // One item of one object over frames begin .. end.
    virtual HRESULT Prepare1(IqlKvdObject* object, int32_t item, int32_t begin, int32_t end) = 0;
    // One item of each object of the collection, in its order, at one frame.
    virtual HRESULT Prepare3(IqlKvdObjects* objects, int32_t item, int32_t frame) = 0;
    // Elapsed times of frames begin .. end (NaN outside the data set).
    virtual HRESULT Prepare2(IqlKvdData* data, int32_t begin, int32_t end) = 0;
    virtual HRESULT get_Value(int32_t index, float* out) = 0;
    virtual HRESULT get_Min(double* out) = 0;
    virtual HRESULT get_Max(double* out) = 0;
    virtual HRESULT get_Sum(double* out) = 0;
    virtual HRESULT get_Mean(double* out) = 0;
    virtual HRESULT get_StandardDeviation(double* out) = 0;
    virtual HRESULT get_Skewness(double* out) = 0;
    virtual HRESULT get_Kuytosis(double* out) = 0;
    // "%0.3lf" texts, "" for NaN; a text longer than MaxDisplayLengthText replaces it.
    virtual HRESULT get_DisplayValueString(int32_t index, BSTR* out) = 0;
    virtual HRESULT get_DisplayMinString(BSTR* out) = 0;
    virtual HRESULT get_DisplayMaxString(BSTR* out) = 0;
    virtual HRESULT get_DisplaySumString(BSTR* out) = 0;
    virtual HRESULT get_DisplayMeanString(BSTR* out) = 0;
    virtual HRESULT get_DisplayStandardDeviationString(BSTR* out) = 0;
    virtual HRESULT get_DisplaySkewnessString(BSTR* out) = 0;
    virtual HRESULT get_DisplayKuytosisString(BSTR* out) = 0;
    virtual HRESULT get_MaxDisplayLengthText(BSTR* out) = 0;
    virtual HRESULT put_MaxDisplayLengthText(BSTR value) = 0;

protected:
    ~IqlKvdGridHelper() = default;
};

struct IqlKvdHelper : IDispatch {
    static constexpr IID iid{0x2b74c1e9, 0x0d36, 0x4a8f, {0xb5, 0x61, 0x7e, 0xc2, 0x18, 0x9a, 0x4d, 0x03}};
    QLKVD_API static const DispTable& dispatchTable();

    // KVD_VALUE_NAN.
    virtual HRESULT get_NaN(double* out) = 0;
    virtual HRESULT IsNaN(double value, VARIANT_BOOL* out) = 0;
    virtual HRESULT Sqrt(double value, double* out) = 0;
    // New grid helpers, prepared; they are handed out whatever the preparation answered.
    virtual HRESULT GridHelperFromObject(IqlKvdObject* object, int32_t item, int32_t begin, int32_t end,
                                         IqlKvdGridHelper** out) = 0;
    virtual HRESULT GridHelperFromObjects(IqlKvdObjects* objects, int32_t item, int32_t frame,
                                          IqlKvdGridHelper** out) = 0;
    virtual HRESULT GridHelperFromPassedTime(IqlKvdData* data, int32_t begin, int32_t end,
                                             IqlKvdGridHelper** out) = 0;
    // lhs when lhs < rhs (lhs > rhs for Max), else rhs: a NaN on the left gives rhs.
    virtual HRESULT Min(double lhs, double rhs, double* out) = 0;
    virtual HRESULT Max(double lhs, double rhs, double* out) = 0;
    // Leaves the tracer one position at its NumberBegin: the one at or nearest before frame.
    // S_FALSE for Nothing or a locked tracer, E_FAIL without model object; False when the
    // tracer had no position (nothing is stored then).
    virtual HRESULT ClearTracerPosition(IqlKvdTracer* tracer, int32_t frame, VARIANT_BOOL* out) = 0;

protected:
    ~IqlKvdHelper() = default;
};

// The model's frame ceiling bounds a column.
constexpr int64_t kMaxGridRows = int64_t(1) << 24;

QLKVD_API ComPtr<IKvdDrawHelper> newKvdDrawHelper();
QLKVD_API ComPtr<IqlKvdGridHelper> newKvdGridHelper();
QLKVD_API ComPtr<IqlKvdHelper> newKvdHelper();

HRESULT createDrawHelperObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createGridHelperObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createHelperObject(IUnknown* outer, REFIID iid, void** out);

} // namespace ql::kvd
