#pragma once
// The tracked objects' common base: identity, name, description, colour, visibility and the
// measurement items. Objects are made with new and the data set as parent; the constructor
// appends the object to the parent's list, which owns it from then on: it is deleted by its own
// Remove or by the data set (Clear, destructor), never by the caller. Not thread-safe.
//
// Frame numbers are 0-based and below the parent's frame count. Texts are UTF-8; the byte limits
// of names and descriptions count the bytes the text takes in the files' code page (CP932).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvddata/kvdtypes.h"
#include "platform/base/guid.h"
#include "platform/base/wintypes.h"

class KVDDATA_API cKvdObject {
public:
    // parent may be null (the object then belongs to no list and has no frames).
    explicit cKvdObject(cKvdData* parent);
    // Deletes the items; does not touch the parent's list.
    virtual ~cKvdObject();
    cKvdObject(const cKvdObject&) = delete;
    cKvdObject& operator=(const cKvdObject&) = delete;

    // "Tracer", "FixPoint", "Stick" or "Angle".
    virtual const char* GetTypeName() const = 0;
    virtual int32_t GetNumberBegin() const = 0;
    virtual int32_t GetNumberEnd() const = 0;
    // The object has a value at that frame.
    virtual bool IsValidNumber(int32_t frame) const = 0;
    // Complete enough to be measured; here: a parent is set and there is at least one item.
    virtual bool IsValid() const;
    // This object depends on the other one (a stick or angle on its tracers).
    virtual bool HasRelation(const cKvdObject* other) const = 0;
    // The object's record of a ".kvd" file, from the reader's position / appended to the writer.
    virtual bool Load(KvdTextReader& stream) = 0;
    // Here: the five common lines, which every record starts with.
    virtual bool Save(KvdTextWriter& stream) const;
    // Fills the items from the positions and the data set's conditions.
    virtual bool Recalculate() = 0;
    // Creates the items (and a tracer's per-frame arrays). Call once, after construction.
    virtual bool Initialize() = 0;

    cKvdData* GetParent() const { return m_parent; }
    const GUID& GetUuid() const { return m_uuid; }
    const char* GetName() const { return m_name.c_str(); }
    const char* GetDescription() const { return m_description.c_str(); }
    COLORREF GetColor() const { return m_color; }
    void SetColor(COLORREF color) { m_color = color; }
    bool IsVisible() const { return m_visible; }
    void Show() { m_visible = true; }
    void Hide() { m_visible = false; }

    // Cut to 259 bytes, no other check (null gives the empty name).
    void SetName(const char* name);
    // Null and "コメント" give the empty description; otherwise cut to 259 bytes.
    void SetDescription(const char* description);
    // Cut to 259 bytes and line ends trimmed at both ends; false (name unchanged) when another
    // object of the data set already has that name.
    bool Rename(const char* name);
    // Rename(base), else Rename of format applied to (base, n) for n = 0 .. 65534, the first that
    // succeeds. format may hold one "%s" and one "%d" (in either order) and "%%"; any other
    // conversion refuses the format (false).
    bool Rename(const char* base, const char* format);

    cKvdItem* GetItemPtr(const GUID& id) const;
    // A new public item sized to the parent's frame count, all NaN; false when the object already
    // has that item or the data set's per-frame storage would pass its ceiling.
    bool AddItem(const GUID& id);
    bool RemoveItem(const GUID& id);
    // first := 0, last := item count - 1 (either may be null).
    void GetItemRange(int32_t* first, int32_t* last) const;
    // The display name of item `index`; "" for an index outside the list.
    const char* GetItemName(int32_t index) const;
    // The index of the item with that display name (ASCII case ignored; the last when several
    // match), -1 when none.
    int32_t GetItemIndex(const char* name) const;
    // NaN when the frame is not valid for the object or the index is outside the list.
    double GetItemValue(int32_t frame, int32_t index) const;

    // Applies one key of the object's record (Parse).
    bool SetProperty(const char* key, const char* value);

    bool operator==(const cKvdObject& other) const { return m_uuid == other.m_uuid; }
    bool operator!=(const cKvdObject& other) const { return !(m_uuid == other.m_uuid); }

    // Removes every object that depends on this one (last first), then this object, which is
    // deleted. False when a dependent could not be removed or this object is not in the parent's
    // list (nothing of it is deleted then).
    bool Remove();

protected:
    // One key of the record: "UUID", "Name", "Description", "Color", "Visible" here.
    virtual bool Parse(const char* key, const char* value);

    // The parent's frame count (0 without a parent).
    uint32_t FrameCount() const;
    // Keeps frames first .. first + count - 1 of every series as 0 .. count - 1. Throws
    // std::bad_alloc when growing fails.
    virtual void RefitFrames(uint32_t first, uint32_t count);
    // Values of per-frame storage this object holds per frame (items, a tracer's arrays).
    virtual uint64_t CellsPerFrame() const;
    // Tells the parent that CellsPerFrame changed by delta; every change of it goes through here.
    void AddCells(int64_t delta);

private:
    friend class cKvdData;

    // Every change of the name goes through here: the parent counts its objects' names.
    void SetNameText(std::string name);
    // The parent's Find answers another object, of another identifier, for the name.
    bool NameTakenByOther(const std::string& name) const;

    cKvdData* m_parent;
    GUID m_uuid;
    std::string m_name;
    COLORREF m_color = 0;
    bool m_visible = true;
    std::string m_description;
    std::vector<std::unique_ptr<cKvdItem>> m_items;
};
