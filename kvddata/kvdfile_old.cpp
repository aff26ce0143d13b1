// Tracking data files before version 3 (read only): Japanese section names, values by position.
// Sticks, angles and graphs come in two layouts: "key, value" lines, or (the second layout,
// LoadPatch1) each value on a line of its own after a label line.
#include <algorithm>
#include <string>
#include <vector>

#include "kvddata/fileformat.h"
#include "kvddata/graph.h"
#include "kvddata/kvddata.h"
#include "kvddata/stick.h"
#include "kvddata/textio.h"
#include "kvddata/tracer.h"
#include "platform/text/numbers.h"

namespace {

// The description text that stands for none; description() and the tracer reader store an empty
// description in its place.
constexpr const char* kNoDescription = "なし";

// The success of the read is dropped, so callers cannot tell a failed read from a line; the
// counted loops check AtEnd instead.
std::string wholeLine(KvdTextReader& stream)
{
    std::string text;
    stream.ReadWholeLine(text);
    return text;
}

// A "key, value" line of which only the value counts.
std::string keyLineValue(KvdTextReader& stream)
{
    return std::string(kvd::splitKeyValue(wholeLine(stream)).value);
}

// A condition line: the text after the first comma, a blank after the comma included.
std::string conditionValue(KvdTextReader& stream)
{
    // A line without a comma gives an empty string, which is then handed to readReal or readInt
    // like any other value.
    const std::string text = wholeLine(stream);
    const size_t comma = text.find(',');
    return comma == std::string::npos ? std::string() : text.substr(comma + 1);
}

// "word version": the number after the first word, 0 when there is none.
double readVersion(std::string_view text)
{
    // The rest of the text, from the blank after the first word, goes to readRealPrefix. Any
    // failure gives 0, which fails every version check in LoadOldVer, so the file is read in its
    // oldest layout.
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos)
        return 0.0;
    i = text.find_first_of(" \t", i);
    if (i == std::string_view::npos)
        return 0.0;
    double version = 0.0;
    size_t used = 0;
    return kvd::readRealPrefix(text.substr(i), version, used) ? version : 0.0;
}

int32_t clampToInt(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// value x factor + offset, saturated to int32. A number in the file may be anything up to the
// int64 range; bounded first, the arithmetic cannot overflow and still saturates the same way.
int32_t scaledToInt(int64_t value, int64_t factor, int64_t offset)
{
    // With |value| at most 2^40, factor 2 and offset ±1, the result stays near 2^41, far inside
    // int64 yet still beyond int32. So clampToInt saturates exactly as unbounded arithmetic would:
    // 3000000000 with factor 1 and offset 1 still gives INT32_MAX.
    constexpr int64_t kBound = int64_t(1) << 40;
    return clampToInt(std::clamp<int64_t>(value, -kBound, kBound) * factor + offset);
}

// "frame x y flag" separated by runs of commas and blanks; the frame number is not used.
bool readOldFrameLine(std::string_view text, double& x, double& y, int32_t& flag)
{
    std::vector<std::string_view> tokens;
    size_t i = 0;
    // At most four tokens are collected, so anything after the flag is ignored; "12, 3.5, 4.0, 1"
    // gives x 3.5, y 4.0, flag 1.
    while (i < text.size() && tokens.size() < 4) {
        i = text.find_first_not_of(", \t", i);
        if (i == std::string_view::npos)
            break;
        // find_first_of answers npos for the last token; the min turns that into the text size, so
        // the token runs to the end.
        const size_t end = std::min(text.find_first_of(", \t", i), text.size());
        tokens.push_back(text.substr(i, end - i));
        i = end;
    }
    if (tokens.size() < 4)
        return false;
    size_t used = 0;
    const auto frame = ql::parseInt(tokens[0]);
    const auto flagValue = ql::parseInt(tokens[3]);
    // The comma expression sets flag only after all four tokens have parsed, because && stops at
    // the first failure.
    return frame.parsed && kvd::readRealPrefix(tokens[1], x, used)
           && kvd::readRealPrefix(tokens[2], y, used) && flagValue.parsed
           && (flag = flagValue.value, true);
}

// The values of a stick, angle or graph record in either layout.
class OldRecordReader {
public:
    OldRecordReader(KvdTextReader& stream, bool labelled) : m_stream(stream), m_labelled(labelled) {}

    std::string name() { return wholeLine(m_stream); }
    std::string value()
    {
        // The first layout takes the part after the comma of one line; the labelled layout skips a
        // label line and takes the whole next line.
        if (!m_labelled)
            return keyLineValue(m_stream);
        wholeLine(m_stream);
        return wholeLine(m_stream);
    }
    // The second layout reads the description as one raw line, so it may be empty.
    std::string description()
    {
        std::string text;
        if (!m_labelled)
            text = keyLineValue(m_stream);
        else if (m_stream.ReadLine(text))
            m_stream.ReadLine(text);
        // This is also where a description equal to kNoDescription becomes empty.
        return text == kNoDescription ? std::string() : text;
    }
    bool atEnd() const { return m_stream.AtEnd(); }

private:
    KvdTextReader& m_stream;
    bool m_labelled;
};

// Parallel arrays of count entries: tracer GUIDs and the IDs read for them. The pointers are
// borrowed, so the arrays must outlive every lookup.
struct TracerTable {
    const GUID* identifiers = nullptr;
    const std::string* ids = nullptr;
    int32_t count = 0;

    // The last tracer whose ID equals text ignoring case.
    cTracer* byId(const cKvdData& data, std::string_view text) const
    {
        // Searching from the end makes the later tracer win when two share an ID. A GUID that Find
        // does not resolve to a tracer gives null.
        for (int32_t i = count - 1; i >= 0; --i)
            if (ql::equalsIgnoringAsciiCase(ids[i], text))
                return dynamic_cast<cTracer*>(data.Find(identifiers[i]));
        return nullptr;
    }
};

void applyCommon(cKvdObject& object, OldRecordReader& reader)
{
    // The order color, visibility, description is the order of these values in every stick and
    // angle record, after its tracer references.
    object.SetColor(kvd::readColor(reader.value()));
    if (kvd::readBool(reader.value()))
        object.Show();
    else
        object.Hide();
    object.SetProperty("Description", reader.description().c_str());
}

int32_t readCount(OldRecordReader& reader)
{
    return kvd::readInt(reader.value());
}

// Sections of sticks, angles and graphs; the counted records stop early at the end of the text.
void readSticks(cKvdData& data, OldRecordReader& reader, const TracerTable& table)
{
    const int32_t count = readCount(reader);
    for (int32_t i = 0; i < count && !reader.atEnd(); ++i) {
        auto* stick = new cStick(&data);
        // A failure here stops the whole section. The record's name is already consumed but its
        // other lines are not, so any later records would be read out of step.
        if (!stick->Initialize() || !stick->Rename(reader.name().c_str(), "%s(%d)")) {
            stick->Remove();
            return;
        }
        // Sticks name their tracers by ID, which only version 2.0 tracers put into the table; any
        // other ID gives a null tracer.
        stick->SetTracer1(table.byId(data, reader.value()));
        stick->SetTracer2(table.byId(data, reader.value()));
        applyCommon(*stick, reader);
        // The record's lines are all consumed by now, so a stick that fails to recalculate is
        // dropped and reading goes on.
        if (!stick->Recalculate())
            stick->Remove();
    }
}

cTracer* tracerByName(const cKvdData& data, const std::string& name)
{
    // Angles, unlike sticks, name their tracers by name.
    return dynamic_cast<cTracer*>(data.Find(name.c_str()));
}

void readAngles(cKvdData& data, OldRecordReader& reader)
{
    const int32_t count = readCount(reader);
    for (int32_t i = 0; i < count && !reader.atEnd(); ++i) {
        auto* angle = new cAngle(&data);
        if (!angle->Initialize() || !angle->Rename(reader.name().c_str(), "%s(%d)")) {
            angle->Remove();
            return;
        }
        angle->SetTracer0(tracerByName(data, reader.value()));
        angle->SetTracer1(tracerByName(data, reader.value()));
        angle->SetTracer2(tracerByName(data, reader.value()));
        applyCommon(*angle, reader);
        if (!angle->Recalculate())
            angle->Remove();
    }
}

void readGraphs(cKvdData& data, OldRecordReader& reader)
{
    const int32_t count = readCount(reader);
    for (int32_t i = 0; i < count && !reader.atEnd(); ++i) {
        // A graph record has only a name, minimum and maximum; no color, visibility or description
        // lines follow.
        auto* graph = new cKvdGraph(&data);
        graph->SetName(reader.name().c_str());
        const double minimum = kvd::readReal(reader.value());
        const double maximum = kvd::readReal(reader.value());
        graph->SetRange(minimum, maximum);
    }
}

} // namespace

bool cKvdData::LoadOldVer(KvdTextReader& stream)
{
    if (!stream.FindSection("ＫＶＤデータ"))
        return false;
    // The version sits on the line right after the section header and decides below which optional
    // lines exist.
    const double version = readVersion(wholeLine(stream));
    if (!stream.FindSection("条件"))
        return false;
    // The condition lines are read purely by position, so each read, the skipped ones included,
    // must stay in this order.
    m_scaleWidth = kvd::readReal(conditionValue(stream));
    m_scaleHeight = kvd::readReal(conditionValue(stream));
    conditionValue(stream);
    conditionValue(stream);
    // The old layout stored the largest pixel index.
    m_imageWidth = scaledToInt(kvd::readInt64(conditionValue(stream)), 1, 1);
    m_imageHeight = scaledToInt(kvd::readInt64(conditionValue(stream)), 1, 1);
    m_unitScale = kvd::cutText(conditionValue(stream), kvd::kUnitBytes);
    const int64_t tracerCount = kvd::readInt64(conditionValue(stream));
    const int64_t frames = kvd::readInt64(conditionValue(stream));
    // The count is checked before it reaches SetFrameCount, so negative or oversized values never
    // become a huge uint32.
    if (frames < 0 || frames > kvd::kMaxFrameCount || !SetFrameCount(static_cast<uint32_t>(frames))) {
        kvd::debugReport("KvdData: implausible frame count in " + m_path + "\r\n");
        return false;
    }
    // Files before 1.1 have no frame rate line; 30 is assumed and no line is consumed.
    m_framesPerSecond = version >= 1.1 ? kvd::readReal(conditionValue(stream)) : 30.0;
    m_unitTime = kvd::cutText(conditionValue(stream), kvd::kUnitBytes);
    conditionValue(stream);

    if (!stream.FindSection("トレースデータ"))
        return false;
    std::vector<GUID> identifiers;
    std::vector<std::string> ids;
    // A failed Initialize or Rename ends the tracer loop with a break, leaving later tracers
    // unread. Sticks and angles are still sought afterwards.
    for (int64_t i = 0; i < tracerCount && !stream.AtEnd(); ++i) {
        auto* tracer = new cTracer(this);
        if (!tracer->Initialize()) {
            tracer->Remove();
            break;
        }
        // From 2.0 an ID line comes before the name line.
        const std::string id = version >= 2.0 ? kvd::cutText(wholeLine(stream), 64) : std::string();
        if (!tracer->Rename(wholeLine(stream).c_str(), "%s(%d)")) {
            tracer->Remove();
            break;
        }
        const std::string size = keyLineValue(stream);
        tracer->m_size = version >= 1.8 ? kvd::readInt(size)
                                        : scaledToInt(kvd::readInt64(kvd::toHalfWidthLower(size)), 2, 0);
        tracer->m_scanRadius = kvd::readInt(keyLineValue(stream));
        tracer->m_cutoffPoint = kvd::readReal(keyLineValue(stream));
        if (version >= 1.8)
            tracer->m_subpixel = kvd::readBool(keyLineValue(stream));
        if (version >= 1.6) {
            tracer->m_locked = kvd::readBool(keyLineValue(stream));
            // Counted from 1 in these files.
            const int32_t first = scaledToInt(kvd::readInt64(keyLineValue(stream)), 1, -1);
            const int32_t last = scaledToInt(kvd::readInt64(keyLineValue(stream)), 1, -1);
            tracer->SetNumberBegin(first);
            tracer->SetNumberEnd(last);
        }
        if (version >= 2.0) {
            tracer->SetColor(kvd::readColor(keyLineValue(stream)));
            if (kvd::readBool(keyLineValue(stream)))
                tracer->Show();
            else
                tracer->Hide();
            const std::string description = keyLineValue(stream);
            tracer->SetProperty("Description", description == kNoDescription ? "" : description.c_str());
        }
        // One line per frame, first to last inclusive. A line that does not parse leaves that
        // frame unset but still uses its line, which keeps later frames in step.
        for (int32_t frame = tracer->m_numberBegin; frame <= tracer->m_numberEnd; ++frame) {
            std::string text;
            if (!stream.ReadWholeLine(text))
                break;
            double x = 0.0;
            double y = 0.0;
            int32_t flag = 0;
            if (readOldFrameLine(text, x, y, flag)) {
                tracer->SetPosition(frame, x, y);
                tracer->SetFlag(frame, flag);
            }
        }
        // A tracer that fails here is left out of the table, so sticks naming its ID get null.
        if (!tracer->Recalculate()) {
            tracer->Remove();
            continue;
        }
        if (version >= 2.0) {
            identifiers.push_back(tracer->GetUuid());
            ids.push_back(id);
        }
    }
    // The table points into the two local vectors, which live until this function returns, after
    // LoadPatch1 has used them.
    const TracerTable table{identifiers.data(), ids.data(), static_cast<int32_t>(ids.size())};

    // The second section name is searched for only when the first is not found.
    if (stream.FindSection("線分データ") || stream.FindSection("ペアデータ")) {
        OldRecordReader reader(stream, false);
        readSticks(*this, reader, table);
    }
    if (stream.FindSection("二辺挟角データ")) {
        OldRecordReader reader(stream, false);
        readAngles(*this, reader);
    }
    if (stream.FindSection("グラフデータ")) {
        OldRecordReader reader(stream, false);
        readGraphs(*this, reader);
    }
    // Every object counts here, not only those from this call. When no stick, angle or graph came
    // from the first layout, the same text is read again in the labelled layout. The result of
    // that read is ignored.
    const bool anyStickOrAngle = std::any_of(m_objects.begin(), m_objects.end(), [](const cKvdObject* o) {
        return dynamic_cast<const cStick*>(o) || dynamic_cast<const cAngle*>(o);
    });
    if (!anyStickOrAngle && m_graphs.empty())
        LoadPatch1(&stream, table.count, table.identifiers, table.ids);
    return true;
}

bool cKvdData::LoadPatch1(KvdTextReader* stream, int32_t tracerCount, const GUID* identifiers,
                          const std::string* ids)
{
    if (!stream)
        return false;
    // The count becomes 0 unless both arrays are given, and a negative count becomes 0 too.
    const TracerTable table{identifiers, ids, identifiers && ids ? std::max(tracerCount, 0) : 0};
    if (stream->FindSection("線分データ") || stream->FindSection("ペアデータ")) {
        OldRecordReader reader(*stream, true);
        readSticks(*this, reader, table);
    }
    if (stream->FindSection("二辺挟角データ")) {
        OldRecordReader reader(*stream, true);
        readAngles(*this, reader);
    }
    if (stream->FindSection("グラフデータ")) {
        OldRecordReader reader(*stream, true);
        readGraphs(*this, reader);
    }
    return true;
}
