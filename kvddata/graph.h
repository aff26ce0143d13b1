#pragma once
// A graph of the data set: its name (an object type and an item, "トレーサ - 移動速度", or
// "音声波形" for the sound waveform) and the value range of its vertical axis (NaN = not set).
// This is the part the data file and style files keep; preparing and drawing a graph build on
// it. A graph is made with new and the data set as parent, joins the end of the graph list and
// is owned by the data set from then on (deleted by Remove or the data set's Clear). Not
// thread-safe.
#include <string>

#include "kvddata/kvdtypes.h"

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

protected:
    bool Parse(const char* key, const char* value);

private:
    friend class cKvdData;

    cKvdData* m_parent;
    std::string m_name;
    double m_minimum;
    double m_maximum;
};
