#pragma once
// A named area of the picture made of rectangles, to which tracers can be bound. The shape is a
// region of the platform's device-context layer (a 32-bit handle, 0 = none) owned by this object.
// A region is made with new and the data set as parent, joins the end of the region list and is
// owned by the data set from then on (deleted by Remove or the data set's Clear). Not thread-safe.
#include <cstdint>
#include <string>
#include <vector>

#include "kvddata/kvdtypes.h"
#include "platform/base/guid.h"
#include "platform/base/wintypes.h"

class KVDDATA_API cKvdRegion {
public:
    // Named "名称未設定", colour 0xFFFF00, no shape.
    explicit cKvdRegion(cKvdData* parent);
    // Deletes the shape.
    virtual ~cKvdRegion();
    // Every member is copied; the copy owns a shape of its own (the same rectangles). A copy does
    // not join its parent's region list: whoever made it owns it.
    cKvdRegion(const cKvdRegion& other);
    cKvdRegion& operator=(const cKvdRegion& other);

    virtual GUID GetUuid() const { return m_uuid; }
    virtual cKvdData* GetParent() const { return m_parent; }
    virtual const char* GetName() const { return m_name.c_str(); }
    // Cut to 259 bytes, line feeds trimmed at both ends; null changes nothing. True.
    virtual bool SetName(const char* name);
    // The region record of a ".kvd" file. Load replaces the shape by the record's rectangles and
    // answers false for a record without rectangles ("Count" missing, 0, negative or above
    // kMaxRegionRects); refused keys go to the debugger output.
    virtual bool Load(KvdTextReader& stream);
    // False (nothing written) for a region without a shape.
    virtual bool Save(KvdTextWriter& stream) const;
    // Unbinds every tracer and fix point that uses this region, leaves the region list and deletes
    // the region; true.
    virtual bool Remove();
    // The shape's handle, 0 for none.
    virtual int32_t GetHandle() const { return m_shape; }
    // Deletes the current shape and takes ownership of the given one (0 = none); true.
    virtual bool SetHandle(int32_t handle);

    COLORREF GetColor() const { return m_color; }
    void SetColor(COLORREF color) { m_color = color; }
    // "UUID", "Name", "Description", "Color", "Count", "Rect" (left, top, right, bottom; added to
    // the shape), case ignored; false for other keys.
    bool SetProperty(const char* key, const char* value);

protected:
    bool Parse(const char* key, const char* value);

private:
    friend class cKvdData;
    // The platform's decomposition of the shape into rectangles; false without a shape.
    bool ShapeRects(std::vector<RECT>& rects) const;
    // A shape of the same rectangles, 0 for none or when the platform refuses one.
    int32_t CopyOfShape() const;

    GUID m_uuid;
    cKvdData* m_parent;
    std::string m_name;
    std::string m_description;
    COLORREF m_color = 0xFFFF00;
    int32_t m_shape = 0;
    int32_t m_rectCount = 0;   // announced by "Count" while a record is read
    int32_t m_rectsAdded = 0;  // "Rect" keys taken into the current shape
};
