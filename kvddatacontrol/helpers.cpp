// KvdDrawHelper, qlKvdGridHelper and qlKvdHelper: clients of the server's own automation
// interfaces, never of the model.
#include "kvddatacontrol/helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "kvddatacontrol/wrappers.h"
#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/text/numbers.h"

namespace ql::kvd {

namespace {

// The value for rows and statistics that have no data.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- draw helper

// The device point of an image point: trunc(v * zoom + offset), computed in Double.
struct Mapping {
    // Example with zoom 2, offsetX 10: x 3.7 maps to 17.4 and so to 17, and x -6.2 maps to -2.4
    // and so to -2. trunc rounds toward zero, not down.
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    double zoom = 1.0;
    POINT map(double x, double y) const { return {device(x * zoom + offsetX), device(y * zoom + offsetY)}; }
    // Out-of-range and NaN results are pinned, since converting them to int is undefined.
    static int32_t device(double v)
    {
        // With a limit of 2^30, a result of 1e12 becomes 1073741824 and -1e12 becomes -1073741824.
        constexpr double kLimit = 1 << 30;
        return std::isnan(v) ? 0 : int32_t(std::trunc(std::clamp(v, -kLimit, kLimit)));
    }
};

int32_t firstLocusFrame(int32_t frame, int32_t locusCount)
{
    // Example: frame 10 with locusCount 3 gives 7. A locusCount of 12, which is more than the
    // frame, or a negative one gives 0, so the trail starts at frame 0.
    return locusCount >= 0 && locusCount <= frame ? frame - locusCount : 0;
}

bool positionAt(IqlKvdTracer* tracer, int64_t frame, double* x, double* y)
{
    VARIANT_BOOL valid = VARIANT_FALSE;
    // A position counts only when the call succeeds and also reports it valid. Callers narrow
    // frames to NumberBegin..NumberEnd first, so the cast to int32 keeps the value.
    return SUCCEEDED(tracer->GetPosition(int32_t(frame), x, y, &valid)) && valid;
}

// Narrows first..last to the frames where the tracer can hold a position (NumberBegin ..
// NumberEnd), so that a drawing at any frame, 2^31 - 1 too, walks only frames with data. False
// when none is left.
bool narrowToData(IqlKvdTracer* tracer, int64_t& first, int64_t& last)
{
    // Both calls must succeed, otherwise the range counts as empty.
    int32_t begin = 0, end = -1;
    if (FAILED(tracer->get_NumberBegin(&begin)) || FAILED(tracer->get_NumberEnd(&end)))
        return false;
    // Example: 0..100 with data in 20..50 narrows to 20..50. With data in 200..300 it gives first
    // 200 and last 100, so the result is false.
    first = std::max<int64_t>(first, begin);
    last = std::min<int64_t>(last, end);
    return first <= last;
}

// A pen selected for the lifetime of the object, with the DC's state saved around it.
class PenScope {
public:
    // The DC state is saved before the pen is selected, so the destructor's RestoreDC deselects
    // the pen before DeleteObject frees it. Swapping those two lines would delete a pen that is
    // still selected.
    PenScope(HDC dc, int style, int width, COLORREF colour) : m_dc(dc), m_pen(CreatePen(style, width, colour))
    {
        m_saved = SaveDC(dc);
        SelectObject(dc, m_pen);
    }
    ~PenScope()
    {
        RestoreDC(m_dc, m_saved);
        DeleteObject(m_pen);
    }
    PenScope(const PenScope&) = delete;
    PenScope& operator=(const PenScope&) = delete;

private:
    HDC m_dc;
    HPEN m_pen;
    int m_saved = 0;
};

// The ends of a stick or angle; false (nothing to draw) when one is missing.
template <size_t N>
bool endsPresent(ComPtr<IqlKvdTracer> (&ends)[N])
{
    // Each end must exist and have a nonzero handle, so a stick with an unset tracer draws
    // nothing.
    return std::all_of(std::begin(ends), std::end(ends), [](auto& t) { return t && handleOf(t.get()) != 0; });
}

class DrawHelperObject final : public ComObject<DispatchOf<IKvdDrawHelper>, SupportErrorInfoFor<IKvdDrawHelper>> {
public:
    explicit DrawHelperObject(IUnknown* outer = nullptr) : ComObject(outer) {}

    HRESULT get_KvdData(IqlKvdData** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // No data set has been given yet.
        if (!m_data)
            return E_FAIL;
        return m_data->QueryInterface(IqlKvdData::iid, reinterpret_cast<void**>(out));
    }
    HRESULT putref_KvdData(IqlKvdData* value) override
    {
        // Cleared first, so a failed QueryInterface leaves the helper with no data set.
        m_data = nullptr;
        if (!value)
            return S_OK;
        return value->QueryInterface(IqlKvdData::iid, m_data.putVoid());
    }
    HRESULT BeginDraw(int32_t dc, int32_t frame, int32_t offsetX, int32_t offsetY, double zoom) override
    {
        // m_dc 0 means no drawing is open. A second BeginDraw before EndDraw fails, and a data set
        // must already be set.
        if (m_dc != 0 || !m_data)
            return E_FAIL;
        m_dc = dc;
        m_frame = frame;
        m_mapping = {offsetX, offsetY, zoom};
        return S_OK;
    }
    HRESULT EndDraw() override
    {
        // Always succeeds, even without a matching BeginDraw. Frame and mapping keep their last
        // values.
        m_dc = 0;
        return S_OK;
    }

    HRESULT DrawBitmap(const BITMAPINFO* info, const void* bits, int32_t, int32_t, int32_t sizeX,
                       int32_t sizeY) override
    {
        if (!info || !bits)
            return E_POINTER;
        // Both the header and the bits must pass their checks before any DC is looked up. The two
        // unnamed int parameters are not used.
        if (!dibHeaderUsable(info) || !callerMemory(bits, 1))
            return E_INVALIDARG;
        const double zoom = m_mapping.zoom;
        HDC dc = dcOfId(m_dc);
        // A missing DC, or a zoom that is not positive and finite, draws nothing but still
        // succeeds. A NaN zoom fails the zoom > 0.0 test.
        if (!dc || !(zoom > 0.0) || !std::isfinite(zoom))
            return S_OK;
        const BITMAPINFOHEADER header = info->bmiHeader;
        // A negative height means a top-down DIB. The negation is done in 64 bits so that
        // INT32_MIN does not overflow.
        const int64_t fullHeight = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
        // Each axis starts at the mapping's offset in the device, at source pixel 0, and covers
        // the full source size.
        Span h{m_mapping.offsetY, 0, fullHeight}, w{m_mapping.offsetX, 0, header.biWidth};
        if (!w.fit(zoom, sizeX) || !h.fit(zoom, sizeY))
            return S_OK;
        // StretchDIBits counts source rows of a bottom-up DIB from the bottom.
        const int64_t ySrc = header.biHeight < 0 ? h.source : fullHeight - h.source - h.count;
        // The last source column and row may reach past the target by part of a source pixel.
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, int(w.dest), int(h.dest), int(w.destCount), int(h.destCount), int(w.source), int(ySrc),
                      int(w.count), int(h.count), bits, info, DIB_RGB_COLORS, SRCCOPY);
        return S_OK;
    }

    HRESULT DrawTracer(IqlKvdTracer* tracer, int32_t emphasis, int32_t locusCount) override
    {
        if (!tracer)
            return E_POINTER;
        OLE_COLOR colour = 0;
        if (HRESULT hr = tracer->get_Color(&colour); FAILED(hr))
            return hr;
        HDC dc = dcOfId(m_dc);
        if (!dc)
            return S_OK;
        PenScope pen(dc, PS_SOLID, emphasis, colour);
        // The brush fills the marker at the current frame. It is deselected and deleted at the
        // end.
        HBRUSH brush = CreateSolidBrush(colour);
        SelectObject(dc, brush);
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The trail window ends at the current frame and starts locusCount frames before it.
        int64_t first = firstLocusFrame(m_frame, locusCount), last = m_frame;
        if (narrowToData(tracer, first, last)) {
            bool previous = positionAt(tracer, first, &x0, &y0);
            // Each step joins frame i to frame i + 1. A frame with no position breaks the trail,
            // because previous is then false for the next step.
            for (int64_t i = first; i < last; ++i) {
                const bool next = positionAt(tracer, i + 1, &x1, &y1);
                if (previous && next)
                    line(dc, {x0, y0}, {x1, y1});
                previous = next;
                x0 = x1;
                y0 = y1;
            }
        }
        // The marker is drawn whenever the current frame itself has a position, with a black
        // outline.
        if (positionAt(tracer, m_frame, &x0, &y0)) {
            HPEN black = CreatePen(PS_SOLID, 0, 0);
            SelectObject(dc, black);
            const POINT c = m_mapping.map(x0, y0);
            // The radius is 5 for an emphasis below 1 and 6 otherwise, so with emphasis 0 the box
            // is 10 pixels wide.
            const int r = emphasis < 1 ? 5 : 6;
            Ellipse(dc, c.x - r, c.y - r, c.x + r, c.y + r);
            // The stock pen is selected back so that black is no longer selected when it is
            // deleted.
            SelectObject(dc, GetStockObject(BLACK_PEN));
            DeleteObject(black);
        }
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        DeleteObject(brush);
        return S_OK;
    }

    HRESULT DrawStick(IqlKvdStick* stick, int32_t locusCount) override
    {
        if (!stick)
            return E_POINTER;
        ComPtr<IqlKvdTracer> ends[2];
        OLE_COLOR colour = 0;
        // All three calls are made before any result is checked, and the first failure in list
        // order is returned.
        for (HRESULT hr : {stick->get_Tracer1(ends[0].put()), stick->get_Tracer2(ends[1].put()), stick->get_Color(&colour)})
            if (FAILED(hr))
                return hr;
        return drawLines(ends, colour, locusCount);
    }
    HRESULT DrawAngle(IqlKvdAngle* angle, int32_t locusCount) override
    {
        if (!angle)
            return E_POINTER;
        // Drawn from the first arm through the vertex to the second.
        ComPtr<IqlKvdTracer> ends[3];
        OLE_COLOR colour = 0;
        // The order Tracer1, Tracer0, Tracer2 gives the segments 1 to 0 and 0 to 2, with Tracer0
        // as the vertex.
        for (HRESULT hr : {angle->get_Tracer1(ends[0].put()), angle->get_Tracer0(ends[1].put()),
                           angle->get_Tracer2(ends[2].put()), angle->get_Color(&colour)})
            if (FAILED(hr))
                return hr;
        return drawLines(ends, colour, locusCount);
    }

    HRESULT DrawGrid() override
    {
        HDC dc = dcOfId(m_dc);
        if (!dc)
            return S_OK;
        PenScope pen(dc, PS_DOT, 0, 0xFFFFFF);
        // Fixed device coordinates, not the mapping. Lines run every 50 pixels from 0 to 1150, 24
        // in each direction, each reaching to 1200.
        for (int v = 0; v <= 1150; v += 50) {
            MoveToEx(dc, v, 0, nullptr);
            LineTo(dc, v, 1200);
            MoveToEx(dc, 0, v, nullptr);
            LineTo(dc, 1200, v);
        }
        return S_OK;
    }

private:
    // One axis of DrawBitmap: destination start, source start and count, clipped at the start
    // by whole source pixels and at the end to the target size.
    struct Span {
        int64_t dest;
        int64_t source;
        int64_t count;
        int64_t destCount = 0;
        bool fit(double zoom, int32_t size)
        {
            if (dest < 0) {
                source = -int64_t(std::trunc(double(dest) / zoom));
                dest += int64_t(std::trunc(zoom * double(source)));
            }
            count -= source;
            if (count <= 0)
                return false;
            destCount = int64_t(std::trunc(double(count) * zoom));
            if (size < destCount + dest) {
                count = std::min(count, int64_t(std::trunc((double(size) - double(dest)) / zoom + 1)));
                destCount = int64_t(std::trunc(zoom * double(count)));
            }
            // destCount must fit the int that StretchDIBits takes.
            return count > 0 && destCount > 0 && destCount <= std::numeric_limits<int>::max();
        }
    };

    void line(HDC dc, std::pair<double, double> a, std::pair<double, double> b) const
    {
        const POINT p = m_mapping.map(a.first, a.second), q = m_mapping.map(b.first, b.second);
        MoveToEx(dc, p.x, p.y, nullptr);
        LineTo(dc, q.x, q.y);
    }

    // A polyline through the ends at each frame where all of them have a position.
    template <size_t N>
    HRESULT drawLines(ComPtr<IqlKvdTracer> (&ends)[N], OLE_COLOR colour, int32_t locusCount)
    {
        HDC dc = dcOfId(m_dc);
        if (!dc || !endsPresent(ends))
            return S_OK;
        int64_t first = firstLocusFrame(m_frame, locusCount), last = m_frame;
        for (auto& end : ends)
            if (!narrowToData(end.get(), first, last))
                return S_OK;
        PenScope pen(dc, PS_SOLID, 0, colour);
        for (int64_t i = first; i <= last; ++i) {
            std::pair<double, double> points[N];
            bool all = true;
            for (size_t k = 0; k < N && all; ++k)
                all = positionAt(ends[k].get(), i, &points[k].first, &points[k].second);
            if (!all)
                continue;
            for (size_t k = 0; k + 1 < N; ++k)
                line(dc, points[k], points[k + 1]);
        }
        return S_OK;
    }

    ComPtr<IqlKvdData> m_data;
    // 0 when no drawing is open. Each draw call looks the DC up again through dcOfId.
    int32_t m_dc = 0;
    int32_t m_frame = 0;
    Mapping m_mapping;
};

// ---------------------------------------------------------------- grid helper

float roundedRow(double v)
{
    // Rounds to three decimals, half up. Example: 1.2345 becomes 1.235 and -1.2345 becomes -1.234.
    // NaN passes through unchanged.
    return std::isnan(v) ? float(v) : float(std::floor(v * 1000.0 + 0.5) * 0.001);
}

struct Statistics {
    double min = kNaN, max = kNaN, sum = kNaN, mean = kNaN, standardDeviation = kNaN, skewness = kNaN,
           kurtosis = kNaN;
};

// NaN rows are skipped. The standard deviation divides by n, not n - 1, and kurtosis is the plain
// fourth moment without subtracting 3. Example: rows {1, NaN, 3} give n 2, mean 2, deviation 1,
// skewness 0 and kurtosis 1.
Statistics statisticsOf(const std::vector<float>& rows)
{
    Statistics s;
    size_t n = 0;
    double sum = 0.0;
    for (float r : rows) {
        if (std::isnan(r))
            continue;
        const double v = r;
        if (n == 0 || v < s.min)
            s.min = v;
        if (n == 0 || v > s.max)
            s.max = v;
        sum += v;
        ++n;
    }
    // With no numeric rows, every statistic stays NaN.
    if (n == 0)
        return s;
    s.sum = sum;
    s.mean = sum / double(n);
    double squares = 0.0;
    for (float r : rows)
        if (!std::isnan(r))
            squares += (r - s.mean) * (r - s.mean);
    s.standardDeviation = std::sqrt(squares / double(n));
    // With all values equal, skewness and kurtosis stay NaN instead of dividing by zero.
    if (s.standardDeviation == 0.0)
        return s;
    double cubes = 0.0, fourths = 0.0;
    for (float r : rows) {
        if (std::isnan(r))
            continue;
        const double z = (r - s.mean) / s.standardDeviation;
        cubes += z * z * z;
        fourths += z * z * z * z;
    }
    s.skewness = cubes / double(n);
    s.kurtosis = fourths / double(n);
    return s;
}

// The row count of begin .. end; E_INVALIDARG for end < begin or too many rows.
HRESULT rowCount(int32_t begin, int32_t end, size_t* out)
{
    // Done in 64 bits, so the span INT32_MIN..INT32_MAX cannot overflow. Example: begin 5 and end
    // 4 give a count of 0, which is E_INVALIDARG.
    const int64_t count = int64_t(end) - int64_t(begin) + 1;
    if (count < 1 || count > kMaxGridRows)
        return E_INVALIDARG;
    *out = size_t(count);
    return S_OK;
}

class GridHelperObject final : public ComObject<DispatchOf<IqlKvdGridHelper>> {
public:
    explicit GridHelperObject(IUnknown* outer = nullptr) : ComObject(outer) {}

    HRESULT Prepare1(IqlKvdObject* object, int32_t item, int32_t begin, int32_t end) override
    {
        if (!object)
            return E_POINTER;
        int32_t id = 0;
        if (HRESULT hr = object->get_Handle(&id); FAILED(hr))
            return hr;
        size_t count = 0;
        if (HRESULT hr = rowCount(begin, end, &count); FAILED(hr))
            return hr;
        // One row per frame from begin to end, holding the item's value at that frame.
        return fill(count, [&](size_t i) { return itemValue(object, begin + int32_t(i), item); });
    }
    HRESULT Prepare3(IqlKvdObjects* objects, int32_t item, int32_t frame) override
    {
        if (!objects)
            return E_POINTER;
        int32_t count = 0;
        if (HRESULT hr = objects->get_Count(&count); FAILED(hr))
            return hr;
        // A negative count is treated as empty. The collection is indexed from 1, and a missing or
        // dead object gives a NaN row.
        return fill(size_t(std::max(count, 0)), [&](size_t k) {
            VARIANT index{};
            index.vt = VT_INT;
            index.intVal = int32_t(k) + 1;
            ComPtr<IqlKvdObject> object;
            if (FAILED(objects->Item(index, object.put())) || !object || handleOf(object.get()) == 0)
                return kNaN;
            return itemValue(object.get(), frame, item);
        });
    }
    HRESULT Prepare2(IqlKvdData* data, int32_t begin, int32_t end) override
    {
        if (!data)
            return E_POINTER;
        int32_t id = 0, frames = 0;
        double fps = 0.0;
        for (HRESULT hr : {data->get_Handle(&id), data->get_FrameCount(&frames), data->get_FramesPerSecond(&fps)})
            if (FAILED(hr))
                return hr;
        size_t count = 0;
        if (HRESULT hr = rowCount(begin, end, &count); FAILED(hr))
            return hr;
        return fill(count, [&](size_t i) {
            const int64_t frame = int64_t(begin) + int64_t(i);
            // The time in seconds of each frame, for example frame 30 at 25 fps gives 1.2. Frames
            // outside 0..frames - 1 give NaN.
            return frame >= 0 && frame < frames ? double(frame) / fps : kNaN;
        });
    }

    HRESULT get_Value(int32_t index, float* out) override
    {
        // A negative index gives E_INVALIDARG before the null check is made.
        if (HRESULT hr = checkRow(index, out); FAILED(hr))
            return hr;
        *out = m_rows[size_t(index)];
        return S_OK;
    }
    HRESULT get_Min(double* out) override { return statistic(m_stats.min, out); }
    HRESULT get_Max(double* out) override { return statistic(m_stats.max, out); }
    HRESULT get_Sum(double* out) override { return statistic(m_stats.sum, out); }
    HRESULT get_Mean(double* out) override { return statistic(m_stats.mean, out); }
    HRESULT get_StandardDeviation(double* out) override { return statistic(m_stats.standardDeviation, out); }
    HRESULT get_Skewness(double* out) override { return statistic(m_stats.skewness, out); }
    HRESULT get_Kuytosis(double* out) override { return statistic(m_stats.kurtosis, out); }

    HRESULT get_DisplayValueString(int32_t index, BSTR* out) override
    {
        if (HRESULT hr = checkRow(index, out); FAILED(hr))
            return hr;
        // Displaying a row may also grow the longest-text record.
        return display(m_rows[size_t(index)], out);
    }
    HRESULT get_DisplayMinString(BSTR* out) override { return display(m_stats.min, out); }
    HRESULT get_DisplayMaxString(BSTR* out) override { return display(m_stats.max, out); }
    HRESULT get_DisplaySumString(BSTR* out) override { return display(m_stats.sum, out); }
    HRESULT get_DisplayMeanString(BSTR* out) override { return display(m_stats.mean, out); }
    HRESULT get_DisplayStandardDeviationString(BSTR* out) override
    {
        return display(m_stats.standardDeviation, out);
    }
    HRESULT get_DisplaySkewnessString(BSTR* out) override { return display(m_stats.skewness, out); }
    HRESULT get_DisplayKuytosisString(BSTR* out) override { return display(m_stats.kurtosis, out); }
    // The longest text handed out by display() so far, or the text the client set last.
    HRESULT get_MaxDisplayLengthText(BSTR* out) override { return textResult(m_longest.c_str(), out); }
    HRESULT put_MaxDisplayLengthText(BSTR value) override
    {
        m_longest = bstrToUtf8(value);
        return S_OK;
    }

private:
    static double itemValue(IqlKvdObject* object, int32_t frame, int32_t item)
    {
        double v = kNaN;
        // A failed call gives NaN, so the row still appears but is left out of the statistics.
        return SUCCEEDED(object->GetItemValue(frame, item, &v)) ? v : kNaN;
    }

    template <class Row>
    HRESULT fill(size_t count, Row&& row)
    {
        // Rows and statistics are replaced together, and only after the new rows have all been
        // built.
        std::vector<float> rows;
        rows.reserve(count);
        for (size_t i = 0; i < count; ++i)
            rows.push_back(roundedRow(row(i)));
        m_rows = std::move(rows);
        m_stats = statisticsOf(m_rows);
        return S_OK;
    }

    template <class T>
    HRESULT checkRow(int32_t index, T* out) const
    {
        if (index < 0)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        return size_t(index) < m_rows.size() ? S_OK : E_INVALIDARG;
    }

    static HRESULT statistic(double value, double* out)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    HRESULT display(double value, BSTR* out)
    {
        if (!out)
            return E_POINTER;
        // "%0.3lf" without the process locale's decimal comma.
        const std::string text = std::isnan(value) ? std::string() : formatFixed(value, 3);
        // The comparison is by byte length of the UTF-8 text.
        if (text.size() > m_longest.size())
            m_longest = text;
        return textResult(text.c_str(), out);
    }

    std::vector<float> m_rows;
    Statistics m_stats;
    std::string m_longest;
};

// ---------------------------------------------------------------- general helper

class HelperObject final : public ComObject<DispatchOf<IqlKvdHelper>, SupportErrorInfoFor<IqlKvdHelper>> {
public:
    explicit HelperObject(IUnknown* outer = nullptr) : ComObject(outer) {}

    HRESULT get_NaN(double* out) override { return result(KVD_VALUE_NAN, out); }
    HRESULT IsNaN(double value, VARIANT_BOOL* out) override
    {
        if (!out)
            return E_POINTER;
        *out = toVariantBool(std::isnan(value));
        return S_OK;
    }
    // Negative input gives KVD_VALUE_NAN, and NaN input stays NaN through std::sqrt.
    HRESULT Sqrt(double value, double* out) override { return result(value < 0 ? KVD_VALUE_NAN : std::sqrt(value), out); }
    HRESULT GridHelperFromObject(IqlKvdObject* object, int32_t item, int32_t begin, int32_t end,
                                 IqlKvdGridHelper** out) override
    {
        // Only the arguments are checked here. The result of Prepare1 is ignored, so a failing
        // preparation, for example with a null object, still returns a grid with no rows and NaN
        // statistics.
        if (item < 0 || end < begin)
            return E_INVALIDARG;
        return newGrid(out, [&](IqlKvdGridHelper* g) { g->Prepare1(object, item, begin, end); });
    }
    HRESULT GridHelperFromObjects(IqlKvdObjects* objects, int32_t item, int32_t frame, IqlKvdGridHelper** out) override
    {
        if (item < 0)
            return E_INVALIDARG;
        return newGrid(out, [&](IqlKvdGridHelper* g) { g->Prepare3(objects, item, frame); });
    }
    HRESULT GridHelperFromPassedTime(IqlKvdData* data, int32_t begin, int32_t end, IqlKvdGridHelper** out) override
    {
        if (end < begin)
            return E_INVALIDARG;
        return newGrid(out, [&](IqlKvdGridHelper* g) { g->Prepare2(data, begin, end); });
    }
    // A NaN operand makes the comparison false, so Min(NaN, 1) gives 1 and Min(1, NaN) gives NaN.
    // Max behaves the same way.
    HRESULT Min(double lhs, double rhs, double* out) override { return result(lhs < rhs ? lhs : rhs, out); }
    HRESULT Max(double lhs, double rhs, double* out) override { return result(lhs > rhs ? lhs : rhs, out); }

    // A null tracer or a locked one gives S_FALSE, and a tracer with no live handle gives E_FAIL.
    // Otherwise the flag of every frame of the parent is cleared, and the tracer keeps only the
    // forced position read at frame, moved to NumberBegin.
    HRESULT ClearTracerPosition(IqlKvdTracer* tracer, int32_t frame, VARIANT_BOOL* out) override
    {
        if (!out)
            return E_POINTER;
        *out = VARIANT_FALSE;
        if (!tracer)
            return S_FALSE;
        if (handleOf(tracer) == 0)
            return E_FAIL;
        VARIANT_BOOL locked = VARIANT_FALSE, found = VARIANT_FALSE;
        if (HRESULT hr = tracer->get_Locked(&locked); FAILED(hr))
            return hr;
        if (locked)
            return S_FALSE;
        double x = 0.0, y = 0.0;
        int32_t begin = 0, frames = 0;
        ComPtr<IqlKvdData> parent;
        // All three calls are made before their results are checked in list order.
        for (HRESULT hr : {tracer->GetPositionForce(frame, &x, &y, &found), tracer->get_NumberBegin(&begin),
                           tracer->get_Parent(parent.put())})
            if (FAILED(hr))
                return hr;
        if (!parent || FAILED(parent->get_FrameCount(&frames)))
            return E_FAIL;
        // The result of SetFlag is ignored for each frame.
        for (int32_t f = 0; f < frames; ++f)
            tracer->SetFlag(f, 0);
        // A tracer without any position keeps none: GetPositionForce's (0, 0) is no position.
        if (!found)
            return S_OK;
        // *out takes the result SetPosition reports.
        return tracer->SetPosition(begin, x, y, out);
    }

private:
    static HRESULT result(double value, double* out)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    template <class Prepare>
    static HRESULT newGrid(IqlKvdGridHelper** out, Prepare&& prepare)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A helper of this module's own grid class. E_OUTOFMEMORY when none could be made.
        ComPtr<IqlKvdGridHelper> grid = newKvdGridHelper();
        if (!grid)
            return E_OUTOFMEMORY;
        prepare(grid.get());
        *out = grid.detach();
        return S_OK;
    }
};

} // namespace

// Class-factory entry points, each allowing an aggregating outer object.
HRESULT createDrawHelperObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<DrawHelperObject>(outer, iid, out);
}
HRESULT createGridHelperObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<GridHelperObject>(outer, iid, out);
}
HRESULT createHelperObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<HelperObject>(outer, iid, out);
}

// Direct constructors for other modules. The reference from makeObject is adopted, not added to.
ComPtr<IKvdDrawHelper> newKvdDrawHelper()
{
    return ComPtr<IKvdDrawHelper>::adopt(makeObject<DrawHelperObject>().detach());
}
ComPtr<IqlKvdGridHelper> newKvdGridHelper()
{
    return ComPtr<IqlKvdGridHelper>::adopt(makeObject<GridHelperObject>().detach());
}
ComPtr<IqlKvdHelper> newKvdHelper()
{
    return ComPtr<IqlKvdHelper>::adopt(makeObject<HelperObject>().detach());
}

} // namespace ql::kvd
