#pragma once
// What a view or an export reads from a loaded tracking data set, bounded so that one input runs
// in milliseconds: shared by the ".kvd" and style targets.
#include <cstddef>
#include <cstdint>

#include "kvddata/kvddata.h"
#include "kvddata/kvditem.h"
#include "kvddata/kvdobject.h"

namespace qlfuzz {

inline constexpr size_t kMaxObjects = 64;
inline constexpr int32_t kMaxFrames = 64;

// Reads what a view or an export would read from every object (bounded).
inline void look(cKvdData& data)
{
    const cKvdObjectList* objects = data.GetObjects();
    for (size_t i = 0; i < objects->size() && i < kMaxObjects; ++i) {
        const cKvdObject* object = (*objects)[i];
        object->GetTypeName();
        object->IsValid();
        int32_t first = 0, last = -1;
        object->GetItemRange(&first, &last);
        const int32_t begin = object->GetNumberBegin();
        for (int32_t index = first; index <= last && index < first + 16; ++index) {
            object->GetItemName(index);
            for (int32_t frame = begin; frame < begin + kMaxFrames; ++frame)
                object->GetItemValue(frame, index);
        }
    }
    cKvdObjectList* tracers = data.GetTracers();
    cKvdData::FreeArray(tracers);
    data.GetActiveTracer();
    data.GetTimeLapse(0);
    data.GetMovieFileName();
}

} // namespace qlfuzz
