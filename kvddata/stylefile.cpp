// The style file: a data set's conditions and objects without motion data, as a small XML
// document in Shift-JIS with one element per line. Written and read line by line, by hand: the
// reader takes exactly what the writer writes, not XML in general.
#include <cstring>
#include <utility>
#include <vector>

#include "kvddata/fileformat.h"
#include "kvddata/graph.h"
#include "kvddata/kvddata.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvddata/textio.h"
#include "kvddata/tracer.h"

namespace {

// Replaces the five characters that XML reserves with entity references and copies every other
// byte unchanged; a<"b" becomes a&lt;&quot;b&quot;.
std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// One pass from left to right: a replaced character is never read again, so "&amp;lt;" gives "&lt;".
std::string unescape(std::string_view text)
{
    // An '&' that starts none of these references is copied as is, so "&x" stays "&x".
    static const std::pair<std::string_view, char> kReferences[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'},
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [reference, character] : kReferences) {
                // substr stops at the end of the text, so a trailing "&am" simply fails to match
                // and is copied.
                if (text.substr(i, reference.size()) == reference) {
                    out += character;
                    i += reference.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// Builds the whole file in memory, one element per line, in the exact form LoadStyleFile splits:
// an opening tag, a value, a closing tag.
class StyleWriter {
public:
    void open(std::string_view element) { m_out.Line("<" + std::string(element) + ">"); }
    void close(std::string_view element) { m_out.Line("</" + std::string(element) + ">"); }
    // Only the text is escaped; element names are fixed names from this file.
    void value(std::string_view element, std::string_view text)
    {
        const std::string name(element);
        m_out.Line("<" + name + ">" + escape(text) + "</" + name + ">");
    }
    // Integers and int32_t colors land here and are written through formatInt.
    void value(std::string_view element, int64_t number) { value(element, kvd::formatInt(number)); }
    void real(std::string_view element, double number) { value(element, kvd::formatReal(number)); }
    // Fields shared by tracers, cFixPoint objects, sticks and angles; regions write their own
    // shorter set with no Description.
    void common(const cKvdObject& object)
    {
        value("UUID", kvd::formatGuid(object.GetUuid()));
        value("Name", object.GetName());
        value("Description", object.GetDescription());
        value("Color", static_cast<int32_t>(object.GetColor()));
    }
    KvdTextWriter& out() { return m_out; }

private:
    KvdTextWriter m_out;
};

std::string guidOf(const cKvdObject* object)
{
    // A reference that is not set is written as the nil GUID, which no object has.
    return kvd::formatGuid(object ? object->GetUuid() : GUID_NULL);
}

// What the lines of a style file are applied to.
struct Target {
    cKvdData* data = nullptr;
    cKvdObject* object = nullptr;
    cKvdGraph* graph = nullptr;
    cKvdRegion* region = nullptr;

    // LoadStyleFile sets at most one pointer at a time. With none set, after a closing tag or
    // before the kvdstyle element, the line is dropped and false comes back.
    bool apply(const std::string& key, const std::string& value) const
    {
        if (data)
            return data->SetProperty(key.c_str(), value.c_str());
        if (object)
            return object->SetProperty(key.c_str(), value.c_str());
        if (graph)
            return graph->SetProperty(key.c_str(), value.c_str());
        if (region)
            return region->SetProperty(key.c_str(), value.c_str());
        return false;
    }
};

// "  <Name>x</Name>\r" gives "<Name>x</Name>"; an all-blank line gives an empty view.
std::string_view trimBlanks(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

// Writes conditions, then regions, tracers, cFixPoint objects, sticks, angles and graphs. The
// loader rewrites a reference only to an identifier it has already read, so every object has to
// come before anything that refers to it.
bool cKvdData::SaveStyleFile(const char* path) const
{
    // A null path writes nothing and fails.
    if (!path)
        return false;
    StyleWriter style;
    style.out().Line(R"(<?xml version="1.0" encoding="shift_jis"?>)");
    style.out().Line(R"(<kvdstyle version="1.0">)");
    style.value("Description", m_description);
    style.value("ScaleUnit", m_unitScale);
    style.value("TimeUnit", m_unitTime);
    style.real("ScaleWidth", m_scaleWidth);
    style.real("ScaleHeight", m_scaleHeight);
    style.real("ImageWidth", m_imageWidth);
    style.real("ImageHeight", m_imageHeight);
    style.value("OffsetX", m_originX);
    style.value("OffsetY", m_originY);
    style.value("Top-Down", m_topDown ? 1 : 0);
    style.real("ScaleLengthPixels", m_scaleLengthPixels);
    style.real("ScaleLengthX", m_scaleLengthX);
    style.real("ScaleLengthY", m_scaleLengthY);
    // DataView is written only when it is not empty.
    if (!m_dataView.empty())
        style.value("DataView", m_dataView);

    for (const cKvdRegion* region : m_regions) {
        std::vector<RECT> rects;
        // A region with no rectangles is left out, so its UUID never reaches the loader's map and
        // references to it are applied unmapped.
        if (!region->ShapeRects(rects) || rects.empty())
            continue;
        style.open("region");
        style.value("UUID", kvd::formatGuid(region->GetUuid()));
        style.value("Name", region->GetName());
        style.value("Color", static_cast<int32_t>(region->GetColor()));
        // One rect line per rectangle, as "left, top, right, bottom".
        for (const RECT& r : rects)
            style.value("rect", kvd::formatInt(r.left) + ", " + kvd::formatInt(r.top) + ", "
                                    + kvd::formatInt(r.right) + ", " + kvd::formatInt(r.bottom));
        style.close("region");
    }

    // The list from GetObjects goes back through FreeArray once used. The static_casts below rely
    // on the list holding only objects of the type named.
    auto forEach = [this](const char* type, auto write) {
        cKvdObjectList* list = GetObjects(type);
        for (cKvdObject* object : *list)
            write(*object);
        FreeArray(list);
    };
    forEach("Tracer", [&](cKvdObject& object) {
        const auto& tracer = static_cast<const cTracer&>(object);
        style.open("tracer");
        style.common(tracer);
        style.value("Size", tracer.GetSize());
        style.value("ScanRadius", tracer.GetScanRadius());
        style.real("CutoffPoint", tracer.GetCutoffPoint());
        style.value("Locked", tracer.IsLocked() ? 1 : 0);
        style.value("Subpixel", tracer.GetSubpixelFlag() ? 1 : 0);
        if (tracer.GetRegion())
            style.value("Region", kvd::formatGuid(tracer.GetRegion()->GetUuid()));
        // The first frame from the tracer's begin that has a position supplies it, and 30, 30 is
        // written when none does; for begin 5 with the first position at frame 7, the line reads
        // "5, x7, y7".
        double x = 30.0;
        double y = 30.0;
        for (int32_t frame = tracer.GetNumberBegin(); frame <= tracer.GetNumberEnd(); ++frame)
            if (tracer.GetPosition(frame, &x, &y))
                break;
        style.value("Position", kvd::formatInt(tracer.GetNumberBegin()) + ", " + kvd::formatReal(x)
                                    + ", " + kvd::formatReal(y));
        style.close("tracer");
    });
    forEach("FixPoint", [&](cKvdObject& object) {
        const auto& point = static_cast<const cFixPoint&>(object);
        style.open("fixpoint");
        style.common(point);
        style.value("Locked", point.IsLocked() ? 1 : 0);
        style.value("Subpixel", point.GetSubpixelFlag() ? 1 : 0);
        style.real("PositionX", point.m_fixedX);
        style.real("PositionY", point.m_fixedY);
        style.close("fixpoint");
    });
    forEach("Stick", [&](cKvdObject& object) {
        const auto& stick = static_cast<const cStick&>(object);
        style.open("stick");
        style.common(stick);
        style.value("Tracer1", guidOf(stick.GetTracer1()));
        style.value("Tracer2", guidOf(stick.GetTracer2()));
        style.close("stick");
    });
    forEach("Angle", [&](cKvdObject& object) {
        const auto& angle = static_cast<const cAngle&>(object);
        style.open("angle");
        style.common(angle);
        style.value("Tracer0", guidOf(angle.GetTracer0()));
        style.value("Tracer1", guidOf(angle.GetTracer1()));
        style.value("Tracer2", guidOf(angle.GetTracer2()));
        style.close("angle");
    });
    // Graphs carry no UUID, so nothing can refer to them in the file.
    for (const cKvdGraph* graph : m_graphs) {
        double minimum = 0.0;
        double maximum = 0.0;
        graph->GetRange(&minimum, &maximum);
        style.open("graph");
        style.value("Name", graph->GetName());
        style.real("Min", minimum);
        style.real("Max", maximum);
        style.close("graph");
    }
    style.out().Line("</kvdstyle>");
    // Nothing reaches the path until every line is built; the result is that of WriteFile.
    return style.out().WriteFile(path, SourceFolders());
}

// Every element creates a new object with this data set as parent, so loading adds to what is
// already there. Each object gets its own UUID, and references are rewritten through the
// identities map.
bool cKvdData::LoadStyleFile(const char* path)
{
    if (!path)
        return false;
    KvdTextReader stream;
    if (!stream.Open(path))
        return false;
    std::string text;
    // The first line is skipped without being checked.
    stream.ReadLine(text); // the XML declaration

    // Identifiers in the file -> identifiers of the objects made from them, to rewrite references.
    std::vector<std::pair<GUID, GUID>> identities;
    // Searches from the newest pair, so a GUID that appears twice in the file maps to the object
    // made last.
    auto mapped = [&identities](const GUID& id) -> const GUID* {
        for (auto it = identities.rbegin(); it != identities.rend(); ++it)
            if (it->first == id)
                return &it->second;
        return nullptr;
    };

    Target current;
    // "<Name>run</Name>" gives the name "Name" and the value "run"; <kvdstyle version="1.0"> gives
    // "kvdstyle", because the name ends at a blank.
    while (stream.ReadLine(text)) {
        const std::string_view lineText = trimBlanks(text);
        const size_t open = lineText.find('<');
        if (open == std::string_view::npos)
            continue;
        const size_t nameEnd = lineText.find_first_of("> \t", open + 1);
        const std::string name(lineText.substr(open + 1, nameEnd == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : nameEnd - open - 1));
        // Every closing tag, whatever its name, clears the target, so value lines between a
        // closing tag and the next opening element are dropped.
        if (!name.empty() && name[0] == '/') {
            current = {};
            continue;
        }
        // Items are added before any property line is applied; the result of Initialize is not
        // checked.
        auto startObject = [&current](cKvdObject* object) {
            object->Initialize();
            current = {};
            current.object = object;
        };
        if (kvd::keyIs(name, "KvdStyle")) {
            current = {};
            current.data = this;
        } else if (kvd::keyIs(name, "Tracer")) {
            startObject(new cTracer(this));
        } else if (kvd::keyIs(name, "FixPoint")) {
            startObject(new cFixPoint(this));
        } else if (kvd::keyIs(name, "Stick")) {
            startObject(new cStick(this));
        } else if (kvd::keyIs(name, "Angle")) {
            startObject(new cAngle(this));
        } else if (kvd::keyIs(name, "Graph")) {
            current = {};
            current.graph = new cKvdGraph(this);
        } else if (kvd::keyIs(name, "Region") && !dynamic_cast<cTracer*>(current.object)) {
            current = {};
            current.region = new cKvdRegion(this);
        } else {
            // The value lies between the first '>' and the next '<'; a line without '>' gives an
            // empty value.
            const size_t valueStart = lineText.find('>');
            std::string value;
            if (valueStart != std::string_view::npos) {
                const std::string_view rest = lineText.substr(valueStart + 1);
                value = unescape(rest.substr(0, rest.find('<')));
            }
            // UUID lines are never applied: each new object keeps its own identifier, and only the
            // pair of file identifier and new identifier is recorded. A UUID inside a graph is
            // dropped.
            if (kvd::keyIs(name, "UUID")) {
                const auto id = kvd::readGuid(value);
                if (id && current.data)
                    identities.emplace_back(*id, m_uuid);
                else if (id && current.object)
                    identities.emplace_back(*id, current.object->GetUuid());
                else if (id && current.region)
                    identities.emplace_back(*id, current.region->GetUuid());
                continue;
            }
            // A GUID that no earlier element carried is applied unchanged.
            if (kvd::keyIs(name, "Tracer0") || kvd::keyIs(name, "Tracer1")
                || kvd::keyIs(name, "Tracer2") || kvd::keyIs(name, "Region")) {
                if (const auto id = kvd::readGuid(value))
                    if (const GUID* to = mapped(*id))
                        value = kvd::formatGuid(*to);
            }
            // The result is ignored, so unknown keys and rejected values are skipped silently.
            current.apply(name, value);
        }
    }
    // A style carries no motion data: every tracer and fix point covers the whole movie.
    const int32_t last = static_cast<int32_t>(m_frameCount) - 1;
    for (cKvdObject* object : m_objects) {
        if (auto* tracer = dynamic_cast<cTracer*>(object)) {
            tracer->SetNumberBegin(0);
            tracer->SetNumberEnd(last);
        }
    }
    // Once the file has opened, the result is true whatever the individual lines did.
    return true;
}
