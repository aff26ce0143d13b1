#pragma once
// Values and list types shared by the tracking data classes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvddata/export.h"

// Every missing value of a measurement series: the quiet NaN 0x7FF8000000000000.
extern "C" KVDDATA_API const double KVD_VALUE_NAN;
// Pi as 4 * atan2(1, 1), set when the library is loaded.
extern "C" KVDDATA_API const double KVD_VALUE_PI;

// Deinterlace choice stored with a data set. Its values belong to the clients; any 32-bit value
// is kept as it is.
enum _KVD_DEINTERLACE_FLAG : int32_t {};

class cKvdData;
class cKvdObject;
class cTracer;
class cFixPoint;
class cStick;
class cAngle;
class cKvdItem;
class cKvdGraph;
class cKvdRegion;
class KvdTextReader;
class KvdTextWriter;

using cKvdObjectList = std::vector<cKvdObject*>;
using cKvdGraphList = std::vector<cKvdGraph*>;
using cKvdRegionList = std::vector<cKvdRegion*>;

namespace kvd {

// Largest frame count a data set takes (from a file or a setter). Every tracer holds per-frame
// arrays and every item one double per frame, so the count sizes allocations.
constexpr uint32_t kMaxFrameCount = 1u << 24;

// Ceiling of the per-frame storage of one data set, in values (8 bytes each): items count one,
// a tracer's position arrays three. Objects that would pass it fail to initialise, so that a
// damaged file with a large frame count and many small records cannot exhaust memory.
constexpr uint64_t kMaxFrameCells = uint64_t(1) << 28;

// Most rectangles one region takes from a file or a style file.
constexpr int32_t kMaxRegionRects = 1 << 16;

// Texts are fixed-size fields in the files' code page; these are the byte limits including the
// terminator, as the data set and its objects keep them.
constexpr size_t kPathBytes = 260;
constexpr size_t kNameBytes = 260;
constexpr size_t kUnitBytes = 64;
constexpr size_t kOpaqueTextBytes = 256;

} // namespace kvd
