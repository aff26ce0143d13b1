/*
 * The base of every tracked object: a GUID, name, description, color, visibility and one cKvdItem
 * series per item. A new object joins its parent's list, name counts and index; Remove undoes
 * these, after first removing any object that depends on it, and then deletes it. Every name
 * change goes through SetNameText so the parent's counts stay in step. Rename picks a free name,
 * numbering it with a format and a hint stored on the parent. The parent's cell total moves with
 * each item added or removed and with each object removed.
 */
#include "kvddata/kvdobject.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "kvddata/fileformat.h"
#include "kvddata/kvddata.h"
#include "kvddata/kvditem.h"
#include "kvddata/textio.h"

namespace {

// Line ends trimmed at both ends, as names typed into multi-line boxes arrive.
std::string trimLineEnds(std::string text)
{
    // Only CR and LF are trimmed; blanks stay. "\r\nArm\r\n" gives "Arm", and a text of line ends
    // only gives an empty name.
    const size_t first = text.find_first_not_of("\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of("\r\n");
    return text.substr(first, last - first + 1);
}

std::string nameFrom(const char* text)
{
    // The text is cut before it is trimmed, so leading line ends count against the byte limit. A
    // null text gives an empty name.
    return trimLineEnds(kvd::cutText(text ? text : "", kvd::kNameBytes));
}

// wsprintf of (base, n) for the formats names are made with; a caller's format never reaches
// printf. nullopt for a conversion other than one %s, one %d and %%.
std::optional<std::string> formatName(std::string_view format, std::string_view base, int n)
{
    // The format "%s(%d)" with base "Arm" and n 2 gives "Arm(2)". A lone % at the end, a second %s
    // or %d, or any other conversion gives nullopt.
    std::string out;
    bool usedS = false;
    bool usedD = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (++i >= format.size())
            return std::nullopt;
        if (format[i] == '%') {
            out += '%';
        } else if (format[i] == 's' && !usedS) {
            usedS = true;
            out += base;
        } else if (format[i] == 'd' && !usedD) {
            usedD = true;
            out += kvd::formatInt(n);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

cKvdObject::cKvdObject(cKvdData* parent) : m_parent(parent), m_uuid(ql::createGuid())
{
    // m_name is still empty here, so the parent counts one more holder of the empty name until the
    // first rename moves that count.
    if (m_parent) {
        m_parent->m_objects.push_back(this);
        m_parent->CountName(m_name, 1);
        m_parent->IndexAppended(this);
    }
}

cKvdObject::~cKvdObject() = default;

bool cKvdObject::IsValid() const
{
    // An object without a parent, or with no items yet, is not valid.
    return m_parent != nullptr && !m_items.empty();
}

// These are the five keys Parse reads back; the result is always true.
bool cKvdObject::Save(KvdTextWriter& stream) const
{
    stream.Line("UUID, " + kvd::formatGuid(m_uuid));
    stream.Line("Name, " + m_name);
    stream.Line("Description, " + m_description);
    stream.Line("Color, " + kvd::formatInt(static_cast<int32_t>(m_color)));
    stream.Line("Visible, " + kvd::formatInt(m_visible ? 1 : 0));
    return true;
}

bool cKvdObject::Parse(const char* key, const char* value)
{
    if (!key)
        return false;
    const std::string_view text = value ? value : "";
    if (kvd::keyIs(key, "UUID")) {
        // An unreadable GUID leaves the identifier unchanged, yet the key still counts as handled.
        // The parent is given the old identifier so its index can move the entry.
        if (auto id = kvd::readGuid(text)) {
            const GUID before = m_uuid;
            m_uuid = *id;
            if (m_parent)
                m_parent->IndexIdChanged(this, before);
        }
        return true;
    }
    if (kvd::keyIs(key, "Name"))
        return Rename(std::string(text).c_str(), "%s(%d)");
    if (kvd::keyIs(key, "Description")) {
        m_description = kvd::cutText(text, kvd::kNameBytes);
        return true;
    }
    if (kvd::keyIs(key, "Color")) {
        m_color = kvd::readColor(text);
        return true;
    }
    if (kvd::keyIs(key, "Visible")) {
        m_visible = kvd::readBool(text);
        return true;
    }
    return false;
}

void cKvdObject::SetName(const char* name)
{
    // Unlike Rename, this neither refuses a taken name nor trims line ends; it only cuts to the
    // byte limit.
    SetNameText(kvd::cutText(name ? name : "", kvd::kNameBytes));
}

void cKvdObject::SetNameText(std::string name)
{
    if (m_parent) {
        // The old name is released before the new one is counted, so setting the same name again
        // leaves the count unchanged.
        m_parent->CountName(m_name, -1);
        m_parent->CountName(name, 1);
    }
    m_name = std::move(name);
}

bool cKvdObject::NameTakenByOther(const std::string& name) const
{
    if (!m_parent)
        return false;
    const uint32_t holders = m_parent->NameCount(name);
    // One holder that is this object means the name is free. With two holders, one of them this
    // object, the answer rests on Find; a found object with this object's GUID does not count as
    // another.
    if (holders == 0 || (holders == 1 && m_name == name))
        return false;
    // The object that Find answers decides, even where SetName let a second one share the name.
    const cKvdObject* found = m_parent->Find(name.c_str());
    return found && found != this && found->GetUuid() != m_uuid;
}

void cKvdObject::SetDescription(const char* description)
{
    // A null text or the placeholder text clears the description.
    if (!description || std::string_view(description) == "コメント")
        m_description.clear();
    else
        m_description = kvd::cutText(description, kvd::kNameBytes);
}

bool cKvdObject::Rename(const char* name)
{
    std::string wanted = nameFrom(name);
    if (NameTakenByOther(wanted))
        return false;
    SetNameText(std::move(wanted));
    return true;
}

bool cKvdObject::Rename(const char* base, const char* format)
{
    std::string first = nameFrom(base);
    // The base itself is tried first; numbering starts only when it is taken.
    if (!NameTakenByOther(first)) {
        SetNameText(std::move(first));
        return true;
    }
    if (!format)
        return false;
    const std::string baseText = base ? base : "";
    // Where an earlier numbered rename of the same base stopped, every name before it is still
    // taken (hints go when a name comes free). Only for an object without a name, which cannot
    // hold one of the numbered names itself, and a format whose names differ by their number.
    std::string hintKey;
    int start = 0;
    if (m_parent && m_name.empty()) {
        const auto zero = formatName(format, baseText, 0);
        const auto one = formatName(format, baseText, 1);
        // A format without %d makes every candidate the same, so no hint is kept for it. Example:
        // after nameless objects got "Arm(0)" to "Arm(2)", the hint holds 3, and the next search
        // starts at "Arm(3)".
        if (zero && one && nameFrom(zero->c_str()) != nameFrom(one->c_str())) {
            hintKey = std::string(format) + '\n' + baseText;
            if (const auto hint = m_parent->m_renameHints.find(hintKey); hint != m_parent->m_renameHints.end())
                start = hint->second;
        }
    }
    for (int n = start; n <= 65534; ++n) {
        const auto candidate = formatName(format, baseText, n);
        // A format that formatName rejects ends the search at once with false.
        if (!candidate)
            return false;
        std::string wanted = nameFrom(candidate->c_str());
        if (!NameTakenByOther(wanted)) {
            SetNameText(std::move(wanted));
            if (!hintKey.empty())
                m_parent->m_renameHints[hintKey] = n + 1;
            return true;
        }
    }
    return false;
}

cKvdItem* cKvdObject::GetItemPtr(const GUID& id) const
{
    for (const auto& item : m_items)
        if (item->GetID() == id)
            return item.get();
    return nullptr;
}

bool cKvdObject::AddItem(const GUID& id)
{
    // A GUID can hold only one item per object. The room check comes before the allocation, and
    // the cell total grows only when the item was really added.
    if (GetItemPtr(id))
        return false;
    if (m_parent && !m_parent->HasRoomForCells(1))
        return false;
    try {
        // The series starts as long as the parent's current frame count, or 0 without a parent.
        m_items.push_back(std::make_unique<cKvdItem>(id, FrameCount(), true));
    } catch (const std::bad_alloc&) {
        return false;
    }
    AddCells(1);
    return true;
}

bool cKvdObject::RemoveItem(const GUID& id)
{
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [&](const auto& item) { return item->GetID() == id; });
    if (it == m_items.end())
        return false;
    // The list holds the item by unique_ptr, so erasing it destroys the item and its values.
    m_items.erase(it);
    AddCells(-1);
    return true;
}

void cKvdObject::GetItemRange(int32_t* first, int32_t* last) const
{
    if (first)
        *first = 0;
    if (last)
        *last = static_cast<int32_t>(m_items.size()) - 1;
}

const char* cKvdObject::GetItemName(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_items.size())
        return "";
    return m_items[index]->GetName();
}

int32_t cKvdObject::GetItemIndex(const char* name) const
{
    if (!name)
        return -1;
    int32_t found = -1;
    // The ASCII case-insensitive match keeps the last hit, so the later of two equal names wins.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (ql::equalsIgnoringAsciiCase(m_items[i]->GetName(), name))
            found = static_cast<int32_t>(i);
    return found;
}

double cKvdObject::GetItemValue(int32_t frame, int32_t index) const
{
    if (!IsValidNumber(frame) || index < 0 || static_cast<size_t>(index) >= m_items.size())
        return KVD_VALUE_NAN;
    const cKvdItem& item = *m_items[index];
    // The frame is also checked against the series length.
    if (frame < 0 || static_cast<uint32_t>(frame) >= item.GetValueCount())
        return KVD_VALUE_NAN;
    return item.GetValuePtr()[frame];
}

bool cKvdObject::SetProperty(const char* key, const char* value)
{
    return Parse(key, value);
}

bool cKvdObject::Remove()
{
    // Without a parent, or when a dependent cannot be removed, this object stays and the result is
    // false.
    if (!m_parent)
        return false;
    cKvdObjectList& list = m_parent->m_objects;
    // Dependents first, the later entries first. Each removal may change the list, so the search
    // starts again from the end after every one.
    for (;;) {
        auto dependent = std::find_if(list.rbegin(), list.rend(), [&](const cKvdObject* other) {
            return other != this && other->HasRelation(this);
        });
        if (dependent == list.rend())
            break;
        if (!(*dependent)->Remove())
            return false;
    }
    // By address, not identifier: a damaged file may give two objects one identifier.
    auto self = std::find(list.begin(), list.end(), this);
    if (self == list.end())
        return false;
    // After the list and the parent's totals are updated, delete this ends the object; the object
    // must have come from new, and callers must not touch it once the result is true.
    m_parent->IndexRemoving(this);
    list.erase(self);
    m_parent->m_cells -= CellsPerFrame();
    m_parent->CountName(m_name, -1);
    cKvdData::NotifyDeletion(this);
    delete this;
    return true;
}

uint32_t cKvdObject::FrameCount() const
{
    return m_parent ? m_parent->GetFrameCount() : 0;
}

void cKvdObject::RefitFrames(uint32_t first, uint32_t count)
{
    for (auto& item : m_items)
        item->Refit(first, count);
}

uint64_t cKvdObject::CellsPerFrame() const
{
    // Each item holds one value per frame, so the cells per frame are the item count.
    return m_items.size();
}

void cKvdObject::AddCells(int64_t delta)
{
    if (m_parent)
        m_parent->m_cells += static_cast<uint64_t>(delta);
}
