/*
 * Holds a region's name, description, colour and shape, reads and writes its record in the text
 * data file, and unbinds and deletes itself on Remove. The shape is a platform region handle that
 * this object owns. Parse's "Rect" key ORs rectangles into it one at a time. Load rebuilds it from
 * the rectangle lines that follow the key-value header, and Save writes the platform's
 * decomposition of it back. Copies duplicate the handle through CopyOfShape, so no two objects
 * ever delete the same one. m_rectsAdded counts the rectangles in the current shape and drops to
 * zero whenever SetHandle swaps the shape.
 */
#include "kvddata/region.h"

#include <algorithm>

#include "kvddata/fileformat.h"
#include "kvddata/kvddata.h"
#include "kvddata/textio.h"
#include "kvddata/tracer.h"
#include "platform/gdi/gdi.h"
#include "platform/text/numbers.h"

namespace {

// "left, top, right, bottom": four integers separated by a comma and optional blanks.
bool readRect(std::string_view text, RECT& rect)
{
    // Pointers into the rectangle let one loop fill the four fields in file order.
    LONG* const parts[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    for (size_t i = 0; i < 4; ++i) {
        const auto number = ql::parseInt(text);
        if (!number.parsed)
            return false;
        *parts[i] = number.value;
        text.remove_prefix(number.used);
        // A comma is needed only between numbers. Blanks are skipped just before it, and whatever
        // follows it goes straight to the next parse, so "1 ,2, 3,4" is read as long as the parser
        // takes a leading blank.
        if (i < 3) {
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            if (text.empty() || text.front() != ',')
                return false;
            text.remove_prefix(1);
        }
    }
    return true;
}

// Strips line feeds at both ends only. "\nab\n\n" gives first 1 and last 2, so substr(1, 2) yields
// "ab"; a text of nothing but line feeds gives empty.
std::string trimLineFeeds(std::string text)
{
    const size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

} // namespace

cKvdRegion::cKvdRegion(cKvdData* parent)
    : m_uuid(ql::createGuid()), m_parent(parent), m_name("名称未設定")
{
    // Only this constructor joins the parent's region list; from then on the parent owns and
    // deletes the region.
    if (m_parent)
        m_parent->m_regions.push_back(this);
}

// The copy gets its own handle from CopyOfShape, so both destructors can delete their shapes
// independently.
cKvdRegion::cKvdRegion(const cKvdRegion& other)
    : m_uuid(other.m_uuid), m_parent(other.m_parent), m_name(other.m_name), m_description(other.m_description),
      m_color(other.m_color), m_shape(other.CopyOfShape()), m_rectCount(other.m_rectCount),
      m_rectsAdded(other.m_rectsAdded)
{
}

cKvdRegion& cKvdRegion::operator=(const cKvdRegion& other)
{
    if (this == &other)
        return *this;
    // SetHandle comes first: it deletes the old shape and zeroes m_rectsAdded, which the last
    // assignment then restores from the other region.
    SetHandle(other.CopyOfShape());
    m_uuid = other.m_uuid;
    m_parent = other.m_parent;
    m_name = other.m_name;
    m_description = other.m_description;
    m_color = other.m_color;
    m_rectCount = other.m_rectCount;
    m_rectsAdded = other.m_rectsAdded;
    return *this;
}

cKvdRegion::~cKvdRegion()
{
    if (m_shape)
        DeleteObject(m_shape);
}

int32_t cKvdRegion::CopyOfShape() const
{
    if (!m_shape)
        return 0;
    // An empty region is made and then overwritten with RGN_COPY. A copy that fails is deleted so
    // that no handle leaks, and 0 is answered.
    const HRGN copy = CreateRectRgn(0, 0, 0, 0);
    if (copy && CombineRgn(copy, m_shape, 0, RGN_COPY) == RGN_ERROR) {
        DeleteObject(copy);
        return 0;
    }
    return copy;
}

bool cKvdRegion::SetName(const char* name)
{
    // The text is cut to kNameBytes before the line feeds are trimmed, so the trimmed name can be
    // shorter than the limit.
    if (name)
        m_name = trimLineFeeds(kvd::cutText(name, kvd::kNameBytes));
    return true;
}

bool cKvdRegion::SetHandle(int32_t handle)
{
    // Passing the shape already held must not delete it, or the region would keep a dead handle.
    if (handle == m_shape)
        return true;
    if (m_shape)
        DeleteObject(m_shape);
    m_shape = handle;
    m_rectsAdded = 0;
    return true;
}

bool cKvdRegion::SetProperty(const char* key, const char* value)
{
    return Parse(key, value);
}

bool cKvdRegion::Parse(const char* key, const char* value)
{
    if (!key)
        return false;
    const std::string_view text = value ? value : "";
    if (kvd::keyIs(key, "UUID")) {
        // A text that is not a GUID leaves GUID_NULL rather than the old identifier.
        m_uuid = kvd::readGuid(text).value_or(GUID_NULL);
    } else if (kvd::keyIs(key, "Name")) {
        SetName(std::string(text).c_str());
    } else if (kvd::keyIs(key, "Description")) {
        m_description = kvd::cutText(text, kvd::kNameBytes);
    } else if (kvd::keyIs(key, "Color")) {
        m_color = kvd::readColor(text);
    } else if (kvd::keyIs(key, "Count")) {
        m_rectCount = kvd::readInt(text);
    } else if (kvd::keyIs(key, "Rect")) {
        RECT rect;
        // Once kMaxRegionRects rectangles have been added, further "Rect" keys are refused.
        if (!readRect(text, rect) || m_rectsAdded >= kvd::kMaxRegionRects)
            return false;
        const HRGN added = CreateRectRgnIndirect(&rect);
        if (!added)
            return false;
        // The first rectangle is adopted as the shape. Later ones are ORed in, and their temporary
        // region is deleted because CombineRgn does not take it over.
        if (!m_shape) {
            m_shape = added;
        } else {
            CombineRgn(m_shape, m_shape, added, RGN_OR);
            DeleteObject(added);
        }
        ++m_rectsAdded;
    } else {
        return false;
    }
    return true;
}

bool cKvdRegion::ShapeRects(std::vector<RECT>& rects) const
{
    if (!m_shape)
        return false;
    auto found = ql::gdi::regionRects(m_shape);
    if (!found)
        return false;
    rects = std::move(*found);
    return true;
}

bool cKvdRegion::Load(KvdTextReader& stream)
{
    // Resetting the count makes a record without a "Count" key fail the check below.
    m_rectCount = 0;
    std::string line;
    while (stream.ReadLine(line)) {
        const kvd::KeyValue kv = kvd::splitKeyValue(line);
        // An empty key ends the header; Save writes a blank line at this point.
        if (kv.key.empty())
            break;
        if (!Parse(std::string(kv.key).c_str(), std::string(kv.value).c_str()))
            kvd::reportUnknownKey("未定義のリージョン エントリ", kv.key);
    }
    if (m_rectCount <= 0 || m_rectCount > kvd::kMaxRegionRects)
        return false;
    std::vector<RECT> rects;
    // At most Count lines are read, and lines that do not parse as rectangles are dropped.
    // SetHandle then replaces any shape built from "Rect" keys in the header.
    for (int32_t i = 0; i < m_rectCount && stream.ReadWholeLine(line); ++i) {
        RECT rect;
        if (readRect(line, rect))
            rects.push_back(rect);
    }
    SetHandle(ql::gdi::createRegionFromRects(rects));
    return true;
}

bool cKvdRegion::Save(KvdTextWriter& stream) const
{
    std::vector<RECT> rects;
    // Count is written from the platform's decomposition, not from m_rectCount, so it always
    // matches the rectangle lines that follow.
    if (!ShapeRects(rects))
        return false;
    stream.Line("UUID, " + kvd::formatGuid(m_uuid));
    stream.Line("Name, " + m_name);
    stream.Line("Description, " + m_description);
    stream.Line("Color, " + kvd::formatInt(static_cast<int32_t>(m_color)));
    stream.Line("Count, " + kvd::formatInt(static_cast<int64_t>(rects.size())));
    stream.Blank();
    for (const RECT& r : rects)
        stream.Line(kvd::formatInt(r.left) + ", " + kvd::formatInt(r.top) + ", "
                    + kvd::formatInt(r.right) + ", " + kvd::formatInt(r.bottom));
    stream.Blank();
    return true;
}

bool cKvdRegion::Remove()
{
    // Tracers bound to this region are unbound before it is deleted, so none keeps a pointer to
    // freed memory.
    if (m_parent) {
        for (cKvdObject* object : m_parent->m_objects)
            if (auto* tracer = dynamic_cast<cTracer*>(object); tracer && tracer->GetRegion() == this)
                tracer->SetRegion(nullptr);
        cKvdRegionList& list = m_parent->m_regions;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    cKvdData::NotifyDeletion(this);
    // Nothing may touch the object after Remove returns.
    delete this;
    return true;
}
