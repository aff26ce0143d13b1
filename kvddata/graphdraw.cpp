// Preparing and drawing graphs: item graphs as polylines, the sound waveform through the wave
// file tools library, which is loaded from this library's own folder for each drawing.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "kvddata/fileformat.h"
#include "kvddata/graph.h"
#include "kvddata/kvddata.h"
#include "kvddata/kvdobject.h"
#include "kvddata/viewsupport.h"
#include "platform/kernel/files.h"
#include "platform/kernel/library.h"
#include "platform/kernel/movie_files.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"

namespace {

constexpr std::string_view kWaveformName = "音声波形";
constexpr COLORREF kWaveformColour = 0x408040;
constexpr const char* kWaveLibrary = "libQL_WaveCompo.so";
constexpr const char* kWaveExport = "DrawWaveformEx";

using DrawWaveformExFn = int32_t (*)(const char*, double, double, HDC, const RECT*, COLORREF);

struct TypeName {
    std::string_view graphType;
    const char* objectType;
};
constexpr TypeName kTypes[] = {
    {"トレーサ", "Tracer"},
    {"線分", "Stick"},
    {"二辺挟角", "Angle"},
};
constexpr std::string_view kOldStickType = "ペア";

bool isSeparator(char c)
{
    return c == '-' || c == ' ';
}

// Type: up to the first '-' or blank; then a run of both is skipped; item: up to the next blank.
void splitName(std::string_view name, std::string_view& type, std::string_view& item)
{
    size_t end = 0;
    while (end < name.size() && !isSeparator(name[end]))
        ++end;
    type = name.substr(0, end);
    size_t start = end;
    while (start < name.size() && isSeparator(name[start]))
        ++start;
    size_t stop = start;
    while (stop < name.size() && name[stop] != ' ')
        ++stop;
    item = name.substr(start, stop - start);
}

// The folder this library was loaded from, "" when the loader does not know it.
std::string ownFolder()
{
    return ql::moduleFolder(reinterpret_cast<const void*>(&ownFolder));
}

} // namespace

bool cKvdGraph::IsWaveform() const
{
    return m_name == kWaveformName;
}

bool cKvdGraph::Prepare()
{
    // A failed Prepare must not leave an older snapshot to draw.
    m_prepared.clear();
    m_itemIndex = -1;
    if (IsWaveform()) {
        m_minimum = KVD_VALUE_NAN;
        m_maximum = KVD_VALUE_NAN;
        return true;
    }
    if (!m_parent || !std::isfinite(m_minimum) || !std::isfinite(m_maximum) || !(m_maximum > m_minimum))
        return false;

    std::string_view type, item;
    splitName(m_name, type, item);
    const std::string itemText(item);
    if (ql::equalsIgnoringAsciiCase(type, kOldStickType)) {
        std::string renamed = "線分 - ";
        renamed += itemText;
        SetName(renamed.c_str());
        type = "線分";
    }
    const char* objectType = nullptr;
    for (const TypeName& t : kTypes)
        if (ql::equalsIgnoringAsciiCase(type, t.graphType))
            objectType = t.objectType;
    if (!objectType)
        return false;

    cKvdObjectList* objects = m_parent->GetObjects(objectType);
    for (cKvdObject* object : *objects)
        m_prepared.push_back(object->GetUuid());
    if (!objects->empty())
        m_itemIndex = objects->front()->GetItemIndex(itemText.c_str());
    cKvdData::FreeArray(objects);
    return !m_prepared.empty();
}

bool cKvdGraph::Draw(HDC dc, RECT rect, COLORREF, int32_t first, int32_t last)
{
    if (last <= first || rect.right <= rect.left || rect.bottom <= rect.top)
        return true;
    if (IsWaveform())
        DrawWaveform(dc, rect, first, last);
    else
        DrawItems(dc, rect, first, last);
    return true;
}

void cKvdGraph::DrawItems(HDC dc, const RECT& rect, int32_t first, int32_t last) const
{
    if (!m_parent || m_itemIndex < 0 || m_prepared.empty())
        return;
    const int saved = SaveDC(dc);
    if (!saved)
        return;
    IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);

    // The minimum lands on the row "bottom" and the maximum one row above "top": the clip
    // leaves both out.
    const double a = (double(rect.right) - double(rect.left) + 1.0) / (double(last) - double(first));
    const double b = (double(rect.bottom) - double(rect.top) + 1.0) / (m_maximum - m_minimum);
    auto point = [&](int64_t t, double value) {
        using kvd::view::truncClamped;
        return POINT{truncClamped(double(rect.left) + a * double(t)),
                     truncClamped(double(rect.bottom) + b * (m_minimum - value))};
    };

    // Frames outside the data set hold no values.
    const int64_t frames = int64_t(m_parent->GetFrameCount());
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(last, frames - 1);
    for (const GUID& id : m_prepared) {
        // Objects removed since Prepare are gone from the data set and skipped.
        const cKvdObject* object = m_parent->Find(id);
        if (!object || !object->IsVisible())
            continue;
        auto valueAt = [&](int64_t frame) {
            if (frame >= frames || !object->IsValidNumber(int32_t(frame)))
                return KVD_VALUE_NAN;
            return object->GetItemValue(int32_t(frame), m_itemIndex);
        };
        const HPEN pen = CreatePen(PS_SOLID, 0, object->GetColor());
        SelectObject(dc, pen);
        for (int64_t frame = from; frame <= to; ++frame) {
            const double u = valueAt(frame), w = valueAt(frame + 1);
            if (std::isnan(u) || std::isnan(w))
                continue;
            const POINT p = point(frame - first, u), q = point(frame - first + 1, w);
            MoveToEx(dc, p.x, p.y, nullptr);
            LineTo(dc, q.x, q.y);
        }
        SelectObject(dc, GetStockObject(BLACK_PEN));
        DeleteObject(pen);
    }
    RestoreDC(dc, saved);
}

void cKvdGraph::DrawWaveform(HDC dc, const RECT& rect, int32_t first, int32_t last) const
{
    if (!m_parent)
        return;
    const double fps = m_parent->GetFramesPerSecond();
    if (!std::isfinite(fps) || !(fps > 0.0))
        return;
    const std::string dataPath = m_parent->GetPath();
    if (dataPath.empty())
        return;
    // The sound is named after the data file. A data file named after its movie (in any case) is
    // one of the movie's files: the sound is then the movie's own by the movie's rule ("RUN.WAV"
    // of "RUN.AVI" for "run.kvd"), never one that another movie could own.
    const std::string_view folder = ql::parentFolder(dataPath);
    std::string basePath = ql::joinPath(folder, ql::baseName(dataPath));
    const std::string movieBase = ql::joinPath(folder, ql::baseName(m_parent->ResolveMovieFileName()));
    if (ql::equalsIgnoringAsciiCase(ql::fileNamePart(movieBase), ql::fileNamePart(basePath)))
        basePath = movieBase;
    const std::optional<std::string> sound = ql::findMovieFile(basePath, ".wav");
    if (!sound)
        return;

    const std::string libraryFolder = ownFolder();
    if (libraryFolder.empty())
        return;
    ql::SharedLibrary library;
    if (FAILED(library.open(ql::joinPath(libraryFolder, kWaveLibrary))))
        return;
    const auto draw = library.function<DrawWaveformExFn>(kWaveExport);
    if (!draw)
        return;
    const double startMs = double(first) / fps * 1000.0;
    const double durationMs = (double(last) - double(first)) / fps * 1000.0;
    draw(sound->c_str(), startMs, durationMs, dc, &rect, kWaveformColour);
}
