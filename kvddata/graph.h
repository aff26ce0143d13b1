#pragma once
// A graph of the data set: its name (an object type and an item, "トレーサ - 移動速度", or
// "音声波形" for the sound waveform) and the value range of its vertical axis (NaN = not set).
// Prepare resolves the name to the objects of that type and the item to plot; Draw plots them
// into a device context. A graph is made with new and the data set as parent, joins the end of
// the graph list and is owned by the data set from then on (deleted by Remove or the data set's
// Clear). Not thread-safe.
#include <cstdint>
#include <string>
#include <vector>

#include "kvddata/kvdtypes.h"
#include "platform/base/guid.h"
#include "platform/gdi/gdi.h"

class KVDDATA_API cKvdGraph {
public:
    explicit cKvdGraph(cKvdData* parent);
    // The graph must have left the graph list (Remove, or the data set's Clear).
    virtual ~cKvdGraph();
    cKvdGraph(const cKvdGraph&) = delete;
    cKvdGraph& operator=(const cKvdGraph&) = delete;

    cKvdData* GetParent() const { return m_parent; }
    const char* GetName() const { return m_name.c_str(); }
    // Cut to 259 bytes; null gives the empty name.
    void SetName(const char* name);
    void GetRange(double* minimum, double* maximum) const;
    void SetRange(double minimum, double maximum);
    // "Name", "Min", "Max" (case ignored); false for other keys.
    bool SetProperty(const char* key, const char* value);
    // The graph record of a ".kvd" file. Load reports refused keys to the debugger output and
    // makes an equal minimum and maximum "not set" (NaN, NaN); it always answers true.
    bool Load(KvdTextReader& stream);
    bool Save(KvdTextWriter& stream) const;
    // One place towards the front / the back of the graph list; nothing at the ends.
    void MoveUp();
    void MoveDown();
    // Leaves the graph list and deletes the graph; true.
    bool Remove();

    // Resolves the name. The waveform graph needs nothing (its range becomes NaN, NaN). Otherwise
    // false, and nothing is drawn until a later Prepare succeeds, for a range that is unset,
    // not finite or not increasing, an unknown type, or a data set without objects of the type.
    // The old type "ペア" is renamed to "線分". The graph keeps the identities of the objects
    // (a snapshot: objects added later are not drawn, removed ones are skipped) and the index of
    // the named item in the first object's item list; an unknown item draws nothing.
    bool Prepare();
    // Plots the prepared item of every visible object in its colour, one pixel wide, over the
    // frames first .. last: first on the rectangle's left column, last on its right column
    // (right - 1), minimum on its bottom row (bottom - 1), maximum on its top row; frames without
    // a value leave gaps. Nothing outside the rectangle is touched; the DC's state is restored.
    // The waveform graph draws the sound file beside the data file (its name with ".wav", case
    // ignored) from first / fps to last / fps seconds, through the wave file tools library
    // beside this one. colour is not used. Nothing is drawn for last <= first, an empty
    // rectangle, or (waveform) a frame rate that is not positive or a missing library or file.
    // Always true.
    bool Draw(HDC dc, RECT rect, COLORREF colour, int32_t first, int32_t last);
    // Nothing to release.
    void Cleanup() {}

protected:
    bool Parse(const char* key, const char* value);

private:
    friend class cKvdData;

    bool IsWaveform() const;
    void DrawItems(HDC dc, const RECT& rect, int32_t first, int32_t last) const;
    void DrawWaveform(HDC dc, const RECT& rect, int32_t first, int32_t last) const;

    cKvdData* m_parent;
    std::string m_name;
    double m_minimum;
    double m_maximum;
    // Identities of the objects taken by Prepare, in list order.
    std::vector<GUID> m_prepared;
    int32_t m_itemIndex = -1;
};
