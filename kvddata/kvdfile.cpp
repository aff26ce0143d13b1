// The ".kvd" file, version 3: the data set's Load and SaveAs and the records of its objects,
// graphs and regions. Layouts before version 3 are read by kvdfile_old.cpp.
#include <cmath>
#include <cstring>
#include <functional>

#include "kvddata/fileformat.h"
#include "kvddata/graph.h"
#include "kvddata/itemids.h"
#include "kvddata/kvddata.h"
#include "kvddata/kvditem.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvddata/textio.h"
#include "kvddata/tracer.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/text/numbers.h"

namespace {

std::string line(std::string_view key, std::string_view value)
{
    std::string text(key);
    text += ", ";
    text += value;
    return text;
}

std::string guidOf(const cKvdObject* object)
{
    return kvd::formatGuid(object ? object->GetUuid() : GUID_NULL);
}

// Reads "key, value" lines up to a blank line, a line with an empty key or the end, handing each
// to apply; refused keys are reported with the record's entry text (none when entry is empty).
void readKeyLines(KvdTextReader& stream, std::string_view entry,
                  const std::function<bool(const char*, const char*)>& apply)
{
    std::string text;
    while (stream.ReadLine(text)) {
        const kvd::KeyValue kv = kvd::splitKeyValue(text);
        if (kv.key.empty())
            return;
        if (!apply(std::string(kv.key).c_str(), std::string(kv.value).c_str()) && !entry.empty())
            kvd::reportUnknownKey(entry, kv.key);
    }
}

// "frame, x, y, flag" of a tracer's frame line; the frame number is not used. Blanks may follow
// a comma, never precede it.
bool readFrameLine(std::string_view text, double& x, double& y, int32_t& flag)
{
    auto skipSeparator = [&text]() {
        if (text.empty() || text.front() != ',')
            return false;
        text.remove_prefix(1);
        return true;
    };
    const auto frame = ql::parseInt(text);
    if (!frame.parsed)
        return false;
    text.remove_prefix(frame.used);
    size_t used = 0;
    if (!skipSeparator() || !kvd::readRealPrefix(text, x, used))
        return false;
    text.remove_prefix(used);
    if (!skipSeparator() || !kvd::readRealPrefix(text, y, used))
        return false;
    text.remove_prefix(used);
    if (!skipSeparator())
        return false;
    const auto value = ql::parseInt(text);
    if (!value.parsed)
        return false;
    flag = value.value;
    return true;
}

template <typename T>
void writeSection(KvdTextWriter& stream, std::string_view name, const std::vector<T*>& records)
{
    stream.Line("[" + std::string(name) + "]");
    stream.Line("Count, " + kvd::formatInt(static_cast<int64_t>(records.size())));
    for (const T* record : records)
        record->Save(stream);
    stream.Blank();
}

} // namespace

// ---- records

bool cTracer::Save(KvdTextWriter& stream) const
{
    if (!cKvdObject::Save(stream))
        return false;
    stream.Line(line("Size", kvd::formatInt(m_size)));
    stream.Line(line("Scan Radius", kvd::formatInt(m_scanRadius)));
    stream.Line(line("Cutoff Point", kvd::formatReal(m_cutoffPoint)));
    stream.Line(line("Number Begin", kvd::formatInt(m_numberBegin)));
    stream.Line(line("Number End", kvd::formatInt(m_numberEnd)));
    stream.Line(line("Locked", kvd::formatInt(m_locked ? 1 : 0)));
    stream.Line(line("Subpixel", kvd::formatInt(m_subpixel ? 1 : 0)));
    stream.Line(line("ROI", kvd::formatInt(m_roiWidth) + ", " + kvd::formatInt(m_roiHeight)));
    if (m_region)
        stream.Line(line("Region", kvd::formatGuid(m_region->GetUuid())));
    stream.Blank();
    for (int32_t frame = m_numberBegin; frame <= m_numberEnd; ++frame) {
        const bool stored = InArrays(frame);
        stream.Line(kvd::formatFrame(frame) + ", " + kvd::formatReal(stored ? m_x[frame] : 0.0)
                    + ", " + kvd::formatReal(stored ? m_y[frame] : 0.0) + ", "
                    + kvd::formatInt(stored ? m_flags[frame] : 0));
    }
    stream.Blank();
    return true;
}

bool cTracer::Load(KvdTextReader& stream)
{
    readKeyLines(stream, {}, [this](const char* key, const char* value) { return Parse(key, value); });
    std::string text;
    for (int32_t frame = m_numberBegin; frame <= m_numberEnd; ++frame) {
        if (!stream.ReadLine(text))
            break;
        double x = 0.0;
        double y = 0.0;
        int32_t flag = 0;
        if (readFrameLine(text, x, y, flag) && InArrays(frame)) {
            m_x[frame] = x;
            m_y[frame] = y;
            m_flags[frame] = flag;
        }
        stream.SkipSpace();
    }
    return Recalculate();
}

bool cFixPoint::Save(KvdTextWriter& stream) const
{
    if (!cKvdObject::Save(stream))
        return false;
    stream.Line(line("Number Begin", kvd::formatInt(m_numberBegin)));
    stream.Line(line("Number End", kvd::formatInt(m_numberEnd)));
    stream.Line(line("Locked", kvd::formatInt(m_locked ? 1 : 0)));
    stream.Line(line("Subpixel", kvd::formatInt(m_subpixel ? 1 : 0)));
    stream.Line(line("Position X", kvd::formatReal(m_fixedX)));
    stream.Line(line("Position Y", kvd::formatReal(m_fixedY)));
    stream.Blank();
    return true;
}

bool cFixPoint::Load(KvdTextReader& stream)
{
    std::string text;
    while (stream.ReadLine(text) && !text.empty()) {
        const kvd::KeyValue kv = kvd::splitKeyValue(text);
        Parse(std::string(kv.key).c_str(), std::string(kv.value).c_str());
    }
    return Recalculate();
}

bool cStick::Save(KvdTextWriter& stream) const
{
    if (!cKvdObject::Save(stream))
        return false;
    stream.Line(line("Tracer1", guidOf(m_tracer1)));
    stream.Line(line("Tracer2", guidOf(m_tracer2)));
    stream.Blank();
    return true;
}

bool cStick::Load(KvdTextReader& stream)
{
    readKeyLines(stream, "未定義の線分 エントリ",
                 [this](const char* key, const char* value) { return Parse(key, value); });
    return Recalculate();
}

bool cAngle::Save(KvdTextWriter& stream) const
{
    if (!cKvdObject::Save(stream))
        return false;
    stream.Line(line("Tracer0", guidOf(m_tracer0)));
    stream.Line(line("Tracer1", guidOf(m_tracer1)));
    stream.Line(line("Tracer2", guidOf(m_tracer2)));
    stream.Blank();
    return true;
}

bool cAngle::Load(KvdTextReader& stream)
{
    readKeyLines(stream, "未定義の二辺挟角エントリ",
                 [this](const char* key, const char* value) { return Parse(key, value); });
    return Recalculate();
}

bool cKvdGraph::Save(KvdTextWriter& stream) const
{
    stream.Line(line("Name", m_name));
    stream.Line(line("Min", kvd::formatReal(m_minimum)));
    stream.Line(line("Max", kvd::formatReal(m_maximum)));
    stream.Blank();
    return true;
}

bool cKvdGraph::Load(KvdTextReader& stream)
{
    readKeyLines(stream, "未定義のグラフ エントリ",
                 [this](const char* key, const char* value) { return Parse(key, value); });
    // A graph saved without a range has equal bounds (NaN, or 0 from readers without NaN).
    if (m_minimum == m_maximum || (std::isnan(m_minimum) && std::isnan(m_maximum))) {
        m_minimum = KVD_VALUE_NAN;
        m_maximum = KVD_VALUE_NAN;
    }
    return true;
}

// ---- the data set

bool cKvdData::Load(const char* path)
{
    if (!path)
        return false;
    if (!kvd::pathFits(path)) {
        kvd::debugReport(std::string("KvdData: path too long: ") + path + "\r\n");
        return false;
    }
    KvdTextReader stream;
    if (!stream.Open(path))
        return false;
    cKvdData loaded;
    loaded.m_luminanceROI = m_luminanceROI;
    loaded.m_path = path;
    const bool old = stream.FindSection("ＫＶＤデータ");
    const bool done = old ? loaded.LoadOldVer(stream) : loaded.LoadCurrent(stream, path);
    if (!done) {
        kvd::debugReport(std::string("KvdData: not a readable tracking data file: ") + path + "\r\n");
        return false;
    }
    // The file read is the file a later save writes, whatever it stored as its own name.
    loaded.m_path = path;
    // The squared distances of the luminance mode exist only from here on.
    loaded.Recalculate();
    TakeContentOf(loaded);
    return true;
}

bool cKvdData::LoadCurrent(KvdTextReader& stream, const std::string& path)
{
    if (!stream.FindSection("KVD") || !stream.FindSection("Condition"))
        return false;
    std::string text;
    while (stream.ReadLine(text) && !text.empty()) {
        const kvd::KeyValue kv = kvd::splitKeyValue(text);
        if (ApplyCondition(kv.key, kv.value) == Applied::BadFrameCount) {
            kvd::debugReport("KvdData: implausible frame count in " + path + "\r\n");
            return false;
        }
    }
    m_path = path;
    const std::string movie = ResolveMovieFileName();
    if (!kvd::pathFits(movie))
        return false;
    m_movieFileName = movie;

    // Regions first, so that tracers find the regions they are bound to; then the objects in the
    // order in which they refer to each other.
    struct SectionReader {
        const char* name;
        std::function<bool(KvdTextReader&)> readOne;
    };
    const SectionReader sections[] = {
        {"Regions",
         [this](KvdTextReader& s) {
             auto* region = new cKvdRegion(this);
             return region->Load(s) || (region->Remove(), false);
         }},
        {"Tracers", [this](KvdTextReader& s) { return ReadObject(new cTracer(this), s); }},
        {"FixPoints", [this](KvdTextReader& s) { return ReadObject(new cFixPoint(this), s); }},
        {"Sticks", [this](KvdTextReader& s) { return ReadObject(new cStick(this), s); }},
        {"Angles", [this](KvdTextReader& s) { return ReadObject(new cAngle(this), s); }},
        {"Graphs", [this](KvdTextReader& s) { return (new cKvdGraph(this))->Load(s); }},
    };
    for (const SectionReader& section : sections) {
        if (!stream.FindSection(section.name))
            continue;
        stream.ReadLine(text);
        const int32_t count = kvd::readInt(kvd::splitKeyValue(text).value);
        // Every record takes at least one line, so the end of the text bounds a damaged count.
        for (int32_t i = 0; i < count && !stream.AtEnd(); ++i)
            if (!section.readOne(stream))
                break;
    }
    if (stream.FindSection("LuminanceSumROI")) {
        EnableLuminanceROI();
        ReadLuminanceSums(stream);
    }
    return true;
}

bool cKvdData::ReadObject(cKvdObject* object, KvdTextReader& stream)
{
    if (object->Initialize() && object->Load(stream))
        return true;
    object->Remove();
    return false;
}

void cKvdData::ReadLuminanceSums(KvdTextReader& stream)
{
    std::string text;
    while (stream.ReadLine(text) && !text.empty()) {
        const auto id = kvd::readGuid(kvd::splitKeyValue(text).value);
        cKvdObject* object = id ? Find(*id) : nullptr;
        cKvdItem* item = object ? object->GetItemPtr(kvd::kvdItemLuminanceSum) : nullptr;
        while (stream.ReadLine(text) && !text.empty()) {
            if (!item)
                continue;
            const auto frame = ql::parseInt(text);
            const std::string_view rest = std::string_view(text).substr(frame.used);
            const double value = kvd::readReal(kvd::splitKeyValue(rest).value);
            const int64_t index = frame.parsed ? frame.value : -1;
            if (index >= 0 && index < item->GetValueCount())
                item->GetValuePtr()[index] = value;
        }
    }
}

bool cKvdData::SaveAs(const char* path)
{
    if (!path || !kvd::pathFits(path))
        return false;
    // Resolved beside the data file it is a path on disk; without one, the name as stored.
    const std::string resolved = ResolveMovieFileName();
    // The data never replaces its movie, however the path spells the movie's folders.
    if (ql::isSameFile(resolved, path))
        return false;
    const std::string movieName(m_path.empty() ? ql::storedNamePart(resolved) : ql::fileNamePart(resolved));
    KvdTextWriter stream;
    stream.Line("[KVD]");
    stream.Line("Version, 3.0");
    stream.Blank();
    stream.Line("[Condition]");
    stream.Line(line("UUID", kvd::formatGuid(m_uuid)));
    // Stored as the line and CP932 hold it: a line end becomes a space and what CP932 lacks '?'.
    // Such a name finds no movie on loading: the movie is then found through the data file's own
    // base name (ResolveMovieFileName), which the set's renames and trims give it.
    stream.Line(line("MovieFileName", movieName));
    stream.Line(line("StreamNumber", kvd::formatInt(m_streamNumber)));
    stream.Line(line("DeinterlaceFlag", kvd::formatInt(m_deinterlace)));
    stream.Line(line("Description", m_description));
    stream.Line(line("Scale Width", kvd::formatReal(m_scaleWidth)));
    stream.Line(line("Scale Height", kvd::formatReal(m_scaleHeight)));
    stream.Line(line("Image Width", kvd::formatInt(m_imageWidth)));
    stream.Line(line("Image Height", kvd::formatInt(m_imageHeight)));
    stream.Line(line("Frames Per Second", kvd::formatReal(m_framesPerSecond)));
    stream.Line(line("Frame Count", kvd::formatInt(m_frameCount)));
    stream.Line(line("Scale Unit", m_unitScale));
    stream.Line(line("Time Unit", m_unitTime));
    stream.Line(line("Offset X", kvd::formatInt(m_originX)));
    stream.Line(line("Offset Y", kvd::formatInt(m_originY)));
    stream.Line(line("Top-Down", kvd::formatInt(m_topDown ? 1 : 0)));
    stream.Line(line("ScaleLengthPixels", kvd::formatReal(m_scaleLengthPixels)));
    stream.Line(line("ScaleLengthX", kvd::formatReal(m_scaleLengthX)));
    stream.Line(line("ScaleLengthY", kvd::formatReal(m_scaleLengthY)));
    if (!m_dataView.empty())
        stream.Line(line("DataView", m_dataView));
    if (!m_brightnessContrast.empty())
        stream.Line(line("BrightnessAndContrast", m_brightnessContrast));
    stream.Blank();

    // A stick or angle without all its tracers, or a region without rectangles, could not be read
    // back, and a failed record ends its section: such records are left out so that the ones
    // after them survive.
    auto ofType = [this](const char* type, const std::function<bool(const cKvdObject*)>& keep) {
        std::vector<cKvdObject*> out;
        for (cKvdObject* object : m_objects)
            if (std::strcmp(object->GetTypeName(), type) == 0 && keep(object))
                out.push_back(object);
        return out;
    };
    auto any = [](const cKvdObject*) { return true; };
    writeSection(stream, "Tracers", ofType("Tracer", any));
    writeSection(stream, "FixPoints", ofType("FixPoint", any));
    writeSection(stream, "Sticks", ofType("Stick", [](const cKvdObject* o) {
        auto* stick = static_cast<const cStick*>(o);
        return stick->GetTracer1() && stick->GetTracer2();
    }));
    writeSection(stream, "Angles", ofType("Angle", [](const cKvdObject* o) {
        auto* angle = static_cast<const cAngle*>(o);
        return angle->GetTracer0() && angle->GetTracer1() && angle->GetTracer2();
    }));
    writeSection(stream, "Graphs", m_graphs);
    std::vector<cKvdRegion*> regions;
    for (cKvdRegion* region : m_regions) {
        std::vector<RECT> rects;
        if (region->ShapeRects(rects) && !rects.empty())
            regions.push_back(region);
    }
    writeSection(stream, "Regions", regions);

    if (m_luminanceROI) {
        stream.Line("[LuminanceSumROI]");
        for (const cKvdObject* object : m_objects) {
            const cKvdItem* item = object->GetItemPtr(kvd::kvdItemLuminanceSum);
            if (!item || !dynamic_cast<const cTracer*>(object))
                continue;
            stream.Line(line("ObjectID", kvd::formatGuid(object->GetUuid())));
            for (int32_t frame = object->GetNumberBegin(); frame <= object->GetNumberEnd(); ++frame) {
                if (frame < 0 || static_cast<uint32_t>(frame) >= item->GetValueCount())
                    continue;
                const double value = item->GetValuePtr()[frame];
                if (!std::isnan(value))
                    stream.Line(kvd::formatFrame(frame) + ", " + kvd::formatReal(value));
            }
            stream.Blank();
        }
        stream.Blank();
    }

    if (!stream.WriteFile(path, SourceFolders()))
        return false;
    m_path = path;
    m_movieFileName = movieName;
    return true;
}
