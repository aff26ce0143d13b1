/*
 * Implements the data set, which owns its objects, graphs and regions through pointer lists. Clear
 * deletes them, after telling a single process-wide deletion observer each address. Header
 * properties come in as key and value texts through ApplyCondition, are cut to fixed byte sizes,
 * and paths that are too long are refused. The frame count is bounded by a cap on frames times
 * cells, and SetFrameCount and Trim refit the objects to it. Find by GUID uses a lazily built
 * index of the first object with each identifier, which the Index methods keep in step or drop.
 */
#include "kvddata/kvddata.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>

#include "kvddata/fileformat.h"
#include "kvddata/graph.h"
#include "kvddata/itemids.h"
#include "kvddata/kvditem.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvddata/tracer.h"
#include "platform/kernel/files.h"
#include "platform/kernel/movie_files.h"
#include "platform/kernel/paths.h"
#include "platform/text/encoding.h"

namespace {

// "_NN" as "%02d" writes the stream number.
std::string streamSuffix(int32_t stream)
{
    // For example, stream 3 gives "_03" and stream 12 gives "_12". A negative number is not
    // padded: -1 gives "_-1".
    std::string digits = kvd::formatInt(stream);
    if (stream >= 0 && stream < 10)
        digits.insert(0, "0");
    return "_" + digits;
}

bool isTracerKind(const cKvdObject* object)
{
    // Fix points count as tracers for listing, trimming and enabling the luminance items.
    return ql::equalsIgnoringAsciiCase(object->GetTypeName(), "Tracer")
           || ql::equalsIgnoringAsciiCase(object->GetTypeName(), "FixPoint");
}

} // namespace

cKvdData::cKvdData()
{
    // Clear also sets the defaults, so a new data set already has a fresh identifier and the
    // default units.
    Clear();
}

cKvdData::~cKvdData()
{
    // The observer hears of the data set first, then of each child as Clear deletes it.
    NotifyDeletion(this);
    Clear();
}

namespace {
std::atomic<cKvdData::DeletionObserver> deletionObserver{nullptr};
} // namespace

void cKvdData::SetDeletionObserver(DeletionObserver observer)
{
    // Only one observer is kept; storing a new one replaces the old.
    deletionObserver.store(observer, std::memory_order_release);
}

void cKvdData::RemoveDeletionObserver(DeletionObserver observer)
{
    // The observer is removed only while it is still the current one, so removing a replaced
    // observer leaves the newer one in place.
    deletionObserver.compare_exchange_strong(observer, nullptr, std::memory_order_acq_rel);
}

void cKvdData::NotifyDeletion(const void* address)
{
    if (DeletionObserver observer = deletionObserver.load(std::memory_order_acquire))
        observer(address);
}

void cKvdData::Clear()
{
    for (cKvdObject* object : m_objects) {
        NotifyDeletion(object);
        // Each child is reported while its address still points at a live object.
        delete object;
    }
    m_objects.clear();
    // With every object gone, no cells remain to count against the frame cap.
    m_cells = 0;
    m_nameCounts.clear();
    m_renameHints.clear();
    DropIdIndex();
    for (cKvdGraph* graph : m_graphs) {
        NotifyDeletion(graph);
        delete graph;
    }
    m_graphs.clear();
    for (cKvdRegion* region : m_regions) {
        NotifyDeletion(region);
        delete region;
    }
    m_regions.clear();
    m_elapsedTime.reset();
    // A cleared data set gets a new identifier, so it no longer compares equal to data sets that
    // shared its old identifier.
    m_uuid = ql::createGuid();
    m_path.clear();
    m_description.clear();
    m_movieFileName.clear();
    m_framesPerSecond = 0.0;
    m_scaleWidth = 0.0;
    m_scaleHeight = 0.0;
    m_scaleLengthPixels = 0.0;
    m_scaleLengthX = 0.0;
    m_scaleLengthY = 0.0;
    m_streamNumber = 0;
    m_deinterlace = _KVD_DEINTERLACE_FLAG{};
    m_frameCount = 0;
    m_imageWidth = 0;
    m_imageHeight = 0;
    m_originX = 0;
    m_originY = 0;
    m_unitScale = "ピクセル";
    m_unitTime = "秒";
    m_topDown = true;
    m_dataView.clear();
    m_brightnessContrast.clear();
}

bool cKvdData::Create(const char* moviePath, int32_t streamNumber)
{
    // A null or too long movie path is refused and nothing is changed.
    if (!moviePath || !kvd::pathFits(moviePath))
        return false;
    const std::string movie = moviePath;
    const std::string base = ql::replaceExtension(movie, "");
    // For example, "/m/run.avi" gives "/m/run.kvd" for stream 0 and "/m/run_02.kvd" for stream 2.
    const std::string data = streamNumber == 0 ? base + ".kvd" : base + streamSuffix(streamNumber) + ".kvd";
    // The suffix can push the data path past the limit even when the movie path fits, so it is
    // checked again.
    if (!kvd::pathFits(data))
        return false;
    m_path = data;
    m_movieFileName = movie;
    m_streamNumber = streamNumber;
    return true;
}

bool cKvdData::operator==(const cKvdData& other) const
{
    // Equality is by identifier alone, whatever the content.
    return m_uuid == other.m_uuid;
}

bool cKvdData::operator!=(const cKvdData& other) const
{
    return !(m_uuid == other.m_uuid);
}

size_t cKvdData::GuidHash::operator()(const GUID& id) const
{
    // The GUID's 16 bytes are read as two 64-bit halves and mixed into one value for std::hash.
    uint64_t halves[2];
    static_assert(sizeof halves == sizeof id);
    std::memcpy(halves, &id, sizeof halves);
    return std::hash<uint64_t>()(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ull));
}

cKvdObject* cKvdData::Find(const GUID& id) const
{
    // The index is rebuilt on the first lookup after it was dropped. try_emplace keeps the first
    // object of each identifier, so a lookup returns the earliest duplicate, as a list scan would.
    if (!m_idIndexValid) {
        m_firstById.clear();
        for (cKvdObject* object : m_objects)
            m_firstById.try_emplace(object->GetUuid(), object);
        m_idIndexValid = true;
    }
    const auto it = m_firstById.find(id);
    return it == m_firstById.end() ? nullptr : it->second;
}

void cKvdData::IndexAppended(cKvdObject* object)
{
    // An appended object comes last, so an earlier object with the same identifier keeps the
    // entry.
    if (m_idIndexValid)
        m_firstById.try_emplace(object->GetUuid(), object);
}

void cKvdData::IndexIdChanged(cKvdObject* object, const GUID& before)
{
    if (!m_idIndexValid)
        return;
    // Any object before the last could shadow later objects, or be shadowed by earlier ones, under
    // either identifier, so the index is dropped rather than patched.
    if (m_objects.empty() || m_objects.back() != object) {
        DropIdIndex();
        return;
    }
    // The last object: no other object with either identifier comes after it.
    if (const auto it = m_firstById.find(before); it != m_firstById.end() && it->second == object)
        m_firstById.erase(it);
    m_firstById.try_emplace(object->GetUuid(), object);
}

void cKvdData::IndexRemoving(cKvdObject* object)
{
    if (!m_idIndexValid)
        return;
    const auto it = m_firstById.find(object->GetUuid());
    // If the entry belongs to an earlier object with the same identifier, removing this one
    // changes nothing in the index.
    if (it == m_firstById.end() || it->second != object)
        return;
    if (!m_objects.empty() && m_objects.back() == object)
        m_firstById.erase(it);
    else
        DropIdIndex(); // a later object may hold the same identifier
}

void cKvdData::DropIdIndex()
{
    m_idIndexValid = false;
    m_firstById.clear();
}

cKvdObject* cKvdData::Find(const char* name) const
{
    // NameCount answers from a map, so unused names skip the scan. The scan returns the first
    // object whose name matches exactly, case included.
    if (!name || NameCount(name) == 0)
        return nullptr;
    for (cKvdObject* object : m_objects)
        if (std::strcmp(object->GetName(), name) == 0)
            return object;
    return nullptr;
}

cKvdObjectList* cKvdData::GetObjects(const char* typeName) const
{
    // The caller owns the list and returns it through FreeArray. Type names match with ASCII case
    // ignored, and a null type gives an empty list.
    auto* list = new cKvdObjectList;
    if (typeName)
        for (cKvdObject* object : m_objects)
            if (ql::equalsIgnoringAsciiCase(object->GetTypeName(), typeName))
                list->push_back(object);
    return list;
}

cKvdObjectList* cKvdData::GetTracers() const
{
    auto* list = new cKvdObjectList;
    for (cKvdObject* object : m_objects)
        if (isTracerKind(object))
            list->push_back(object);
    return list;
}

void cKvdData::FreeArray(cKvdObjectList* list)
{
    // Only the list is freed; the objects stay with the data set.
    delete list;
}

cTracer* cKvdData::GetActiveTracer() const
{
    for (cKvdObject* object : m_objects)
        if (auto* tracer = dynamic_cast<cTracer*>(object); tracer && tracer->IsActive())
            return tracer;
    return nullptr;
}

const cKvdItem* cKvdData::GetItemPtr(const GUID& id) const
{
    // Only the elapsed time item is held here; any other identifier, or an unset elapsed time
    // item, gives null.
    return id == kvd::kvdItemElapsedTime ? m_elapsedTime.get() : nullptr;
}

cKvdRegion* cKvdData::FindRegion(const GUID& id) const
{
    for (cKvdRegion* region : m_regions)
        if (region->GetUuid() == id)
            return region;
    return nullptr;
}

bool cKvdData::SetProperty(const char* key, const char* value)
{
    if (!key)
        return false;
    // Only Done is true. Refused paths, a bad frame count and unknown keys give false, and a null
    // value counts as empty.
    return ApplyCondition(key, value ? value : "") == Applied::Done;
}

cKvdData::Applied cKvdData::ApplyCondition(std::string_view key, std::string_view value)
{
    using kvd::keyIs;
    if (keyIs(key, "UUID")) {
        // An unreadable GUID leaves the identifier as it was, yet the key still counts as applied.
        if (auto id = kvd::readGuid(value))
            m_uuid = *id;
    } else if (keyIs(key, "Description")) {
        m_description = kvd::cutText(value, kvd::kNameBytes);
    } else if (keyIs(key, "Scale Width", "ScaleWidth")) {
        m_scaleWidth = kvd::readReal(value);
    } else if (keyIs(key, "Scale Height", "ScaleHeight")) {
        m_scaleHeight = kvd::readReal(value);
    } else if (keyIs(key, "Image Width", "ImageWidth")) {
        m_imageWidth = kvd::readInt(value);
    } else if (keyIs(key, "Image Height", "ImageHeight")) {
        m_imageHeight = kvd::readInt(value);
    } else if (keyIs(key, "Frames Per Second", "FramesPerSecond")) {
        m_framesPerSecond = kvd::readReal(value);
    } else if (keyIs(key, "Frame Count", "FrameCount")) {
        // The count is read as 64 bits so that a negative or oversized value is refused before the
        // unsigned cast: "-1" never becomes 4294967295.
        const int64_t count = kvd::readInt64(value);
        if (count < 0 || count > kvd::kMaxFrameCount || !SetFrameCount(static_cast<uint32_t>(count)))
            return Applied::BadFrameCount;
    } else if (keyIs(key, "Scale Unit", "ScaleUnit")) {
        m_unitScale = kvd::cutText(value, kvd::kUnitBytes);
    } else if (keyIs(key, "Time Unit", "TimeUnit")) {
        m_unitTime = kvd::cutText(value, kvd::kUnitBytes);
    } else if (keyIs(key, "Offset X", "OffsetX")) {
        m_originX = kvd::readInt(value);
    } else if (keyIs(key, "Offset Y", "OffsetY")) {
        m_originY = kvd::readInt(value);
    } else if (keyIs(key, "Top-Down")) {
        m_topDown = kvd::readBool(value);
    } else if (keyIs(key, "ScaleLengthPixels")) {
        m_scaleLengthPixels = kvd::readReal(value);
    } else if (keyIs(key, "ScaleLengthX")) {
        m_scaleLengthX = kvd::readReal(value);
    } else if (keyIs(key, "ScaleLengthY")) {
        m_scaleLengthY = kvd::readReal(value);
    } else if (keyIs(key, "DataView")) {
        m_dataView = kvd::cutText(value, kvd::kOpaqueTextBytes);
    } else if (keyIs(key, "FileName")) {
        // A path that is too long is refused, not cut, and the previous path stays.
        if (!kvd::pathFits(value))
            return Applied::Refused;
        m_path = value;
    } else if (keyIs(key, "MovieFileName")) {
        if (!kvd::pathFits(value))
            return Applied::Refused;
        m_movieFileName = value;
    } else if (keyIs(key, "BrightnessAndContrast")) {
        m_brightnessContrast = kvd::cutText(value, kvd::kOpaqueTextBytes);
    } else if (keyIs(key, "StreamNumber")) {
        m_streamNumber = kvd::readInt(value);
    } else if (keyIs(key, "DeinterlaceFlag")) {
        // Any integer is cast as it is, including values no enumerator names.
        m_deinterlace = static_cast<_KVD_DEINTERLACE_FLAG>(kvd::readInt(value));
    } else {
        return Applied::UnknownKey;
    }
    return Applied::Done;
}

bool cKvdData::GetProperty(const char* key, char* buffer) const
{
    if (!key || !buffer)
        return false;
    std::string text;
    if (kvd::keyIs(key, "DataView"))
        text = m_dataView;
    else if (kvd::keyIs(key, "BrightnessAndContrast"))
        text = m_brightnessContrast;
    else if (kvd::keyIs(key, "ScaleLengthPixels"))
        text = kvd::formatReal(m_scaleLengthPixels);
    else if (kvd::keyIs(key, "ScaleLengthX"))
        text = kvd::formatReal(m_scaleLengthX);
    else if (kvd::keyIs(key, "ScaleLengthY"))
        text = kvd::formatReal(m_scaleLengthY);
    else
        return false;
    // The buffer must hold kOpaqueTextBytes bytes; the text is cut to at most one less and copied
    // with its terminator.
    text = ql::truncateUtf8ToBytes(text, kvd::kOpaqueTextBytes - 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

void cKvdData::SetDescription(const char* description)
{
    m_description = kvd::cutText(description ? description : "", kvd::kNameBytes);
}

bool cKvdData::SetFrameCount(uint32_t count)
{
    // An equal count succeeds at once, without checking the cap or refitting.
    if (count == m_frameCount)
        return true;
    if (count > kvd::kMaxFrameCount)
        return false;
    // Both checks come before any change, so a refused count leaves the data set untouched.
    if (m_cells * count > kvd::kMaxFrameCells)
        return false;
    const uint32_t previous = m_frameCount;
    m_frameCount = count;
    // If an allocation fails partway, every object is refitted back to the previous count,
    // including those already refitted.
    try {
        for (cKvdObject* object : m_objects)
            object->RefitFrames(0, count);
    } catch (const std::bad_alloc&) {
        // Shrinking back allocates nothing, so this cannot fail.
        m_frameCount = previous;
        for (cKvdObject* object : m_objects)
            object->RefitFrames(0, previous);
        return false;
    }
    return true;
}

bool cKvdData::HasRoomForCells(uint64_t extra) const
{
    // Tells whether extra more cells per frame still fit under the cap at the current frame count.
    return (m_cells + extra) * m_frameCount <= kvd::kMaxFrameCells;
}

void cKvdData::CountName(const std::string& name, int delta)
{
    if (delta > 0) {
        m_nameCounts[name] += static_cast<uint32_t>(delta);
        return;
    }
    const auto it = m_nameCounts.find(name);
    if (it == m_nameCounts.end())
        return;
    // A count never goes below zero: taking 5 from 2 leaves 0, and the name is removed. Any name
    // leaving the map clears all rename hints.
    it->second -= std::min(it->second, static_cast<uint32_t>(-delta));
    if (it->second == 0) {
        m_nameCounts.erase(it);
        m_renameHints.clear();
    }
}

uint32_t cKvdData::NameCount(const std::string& name) const
{
    const auto it = m_nameCounts.find(name);
    return it == m_nameCounts.end() ? 0 : it->second;
}

void cKvdData::SetUnitScale(const char* unit)
{
    m_unitScale = kvd::cutText(unit ? unit : "", kvd::kUnitBytes);
}

void cKvdData::SetUnitTime(const char* unit)
{
    m_unitTime = kvd::cutText(unit ? unit : "", kvd::kUnitBytes);
}

void cKvdData::GetOrigin(int32_t* x, int32_t* y) const
{
    if (x)
        *x = m_originX;
    if (y)
        *y = m_originY;
}

void cKvdData::SetOrigin(int32_t x, int32_t y)
{
    m_originX = x;
    m_originY = y;
}

void cKvdData::GetScalingFactor(double* pixels, double* x, double* y) const
{
    if (pixels)
        *pixels = m_scaleLengthPixels;
    if (x)
        *x = m_scaleLengthX;
    if (y)
        *y = m_scaleLengthY;
}

double cKvdData::GetTimeLapse(int32_t frame) const
{
    if (frame < 0 || static_cast<uint32_t>(frame) >= m_frameCount)
        return KVD_VALUE_NAN;
    // Gives the time from frame 0 in seconds, so frame 30 at 15 frames per second is 2.0. Frames
    // outside the count give NaN.
    return frame / m_framesPerSecond;
}

const char* cKvdData::GetMovieFileName()
{
    // The name is resolved on each call and stored, so the returned pointer lasts until the next
    // call or change of the movie name.
    m_movieFileName = ResolveMovieFileName();
    return m_movieFileName.c_str();
}

std::vector<std::string> cKvdData::SourceFolders() const
{
    std::vector<std::string> folders;
    // At most one folder is returned: the data file's folder, or otherwise the movie's folder when
    // its name contains a '/'.
    if (!m_path.empty())
        folders.push_back(ql::nativeFolderOf(m_path));
    else if (m_movieFileName.find('/') != std::string::npos)
        folders.push_back(ql::nativeFolderOf(m_movieFileName));
    return folders;
}

std::string cKvdData::ResolveMovieFileName() const
{
    // Without a data path, the stored movie name is returned unresolved.
    if (m_path.empty())
        return m_movieFileName;
    // Beside the data file.
    const std::string folder(ql::folderWithSeparator(m_path));
    const std::string storedName(ql::storedNamePart(m_movieFileName));
    const std::string beside = folder + storedName;
    // The movie the data names: only another spelling of its name could be it.
    if (!storedName.empty()) {
        // The stored name is tried first, beside the data file.
        if (auto found = ql::findNamedMovie(beside))
            return *found;
    }
    std::string base = ql::replaceExtension(m_path, "");
    const std::string suffix = streamSuffix(m_streamNumber);
    // The stream suffix is stripped from the base: "run_02.kvd" with stream 2 gives the base
    // "run", which is then tried with each movie extension.
    if (m_streamNumber != 0 && base.size() > suffix.size()
        && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
        base.resize(base.size() - suffix.size());
    // The movie whose files the data file's name makes it one of; never one that another movie
    // in another case could own. Every kind the movie library opens, in the derived name's order.
    if (auto found = ql::findMovieOfBase(base, {".mv", ".avi", ".qlvideo", ".tif"}))
        return *found;
    // Nothing found: a stored name is kept rather than replaced by a guess.
    if (!storedName.empty())
        return beside;
    // With no stored name and no movie found, the fallback is the base with ".qlvideo".
    return base + ".qlvideo";
}

bool cKvdData::Recalculate()
{
    for (cKvdObject* object : m_objects)
        if (!object->Recalculate())
            return false;
    return true;
}

void cKvdData::EnableLuminanceROI()
{
    for (cKvdObject* object : m_objects) {
        if (!isTracerKind(object))
            continue;
        // Both tracers and fix points get the two items, so the disable pass below does not remove
        // them from fix points.
        object->AddItem(kvd::kvdItemSquaredDistance);
        object->AddItem(kvd::kvdItemLuminanceSum);
    }
    m_luminanceROI = true;
}

void cKvdData::DisableLuminanceROI()
{
    for (cKvdObject* object : m_objects) {
        if (!ql::equalsIgnoringAsciiCase(object->GetTypeName(), "Tracer"))
            continue;
        object->RemoveItem(kvd::kvdItemSquaredDistance);
        object->RemoveItem(kvd::kvdItemLuminanceSum);
    }
    m_luminanceROI = false;
}

bool cKvdData::Trim(int32_t first, int32_t last)
{
    // first must be an existing frame; last may lie beyond the end and is clamped. For example,
    // first 10 and last 500 of 100 frames keep the 90 frames 10 to 99.
    if (first < 0 || static_cast<uint32_t>(first) >= m_frameCount || last < first)
        return false;
    last = std::min<int64_t>(last, int64_t(m_frameCount) - 1);
    // The new count is set before any object is trimmed, and it stays even when a tracer fails.
    m_frameCount = static_cast<uint32_t>(last - first + 1);
    // Tracers and fix points move their own data; removing one takes its sticks and angles along,
    // never another tracer, so the snapshot stays valid. The first failure ends the trim; the
    // objects trimmed before it stay trimmed.
    cKvdObjectList* tracers = GetTracers();
    bool trimmed = true;
    for (cKvdObject* object : *tracers) {
        if (!static_cast<cTracer*>(object)->Trim(first, last)) {
            trimmed = false;
            break;
        }
    }
    FreeArray(tracers);
    for (cKvdObject* object : m_objects) {
        if (isTracerKind(object))
            continue;
        // Only shrinks, so nothing is allocated.
        object->RefitFrames(static_cast<uint32_t>(first), m_frameCount);
    }
    if (!trimmed)
        return false;
    // Recalculate runs only after every tracer trimmed successfully.
    return Recalculate();
}

void cKvdData::TakeContentOf(cKvdData& other)
{
    // Everything is swapped, identifiers included, so the two data sets change places entirely.
    std::swap(m_uuid, other.m_uuid);
    std::swap(m_path, other.m_path);
    std::swap(m_description, other.m_description);
    std::swap(m_movieFileName, other.m_movieFileName);
    std::swap(m_streamNumber, other.m_streamNumber);
    std::swap(m_deinterlace, other.m_deinterlace);
    std::swap(m_objects, other.m_objects);
    std::swap(m_cells, other.m_cells);
    std::swap(m_nameCounts, other.m_nameCounts);
    std::swap(m_renameHints, other.m_renameHints);
    std::swap(m_firstById, other.m_firstById);
    std::swap(m_idIndexValid, other.m_idIndexValid);
    std::swap(m_graphs, other.m_graphs);
    std::swap(m_regions, other.m_regions);
    std::swap(m_elapsedTime, other.m_elapsedTime);
    std::swap(m_framesPerSecond, other.m_framesPerSecond);
    std::swap(m_frameCount, other.m_frameCount);
    std::swap(m_scaleWidth, other.m_scaleWidth);
    std::swap(m_scaleHeight, other.m_scaleHeight);
    std::swap(m_scaleLengthPixels, other.m_scaleLengthPixels);
    std::swap(m_scaleLengthX, other.m_scaleLengthX);
    std::swap(m_scaleLengthY, other.m_scaleLengthY);
    std::swap(m_imageWidth, other.m_imageWidth);
    std::swap(m_imageHeight, other.m_imageHeight);
    std::swap(m_unitScale, other.m_unitScale);
    std::swap(m_unitTime, other.m_unitTime);
    std::swap(m_originX, other.m_originX);
    std::swap(m_originY, other.m_originY);
    std::swap(m_topDown, other.m_topDown);
    std::swap(m_dataView, other.m_dataView);
    std::swap(m_brightnessContrast, other.m_brightnessContrast);
    std::swap(m_luminanceROI, other.m_luminanceROI);
    // The swapped lists move children between data sets, so each child's parent pointer must be
    // set to its new owner. Otherwise a graph's MoveUp or Remove would work on the other data
    // set's list.
    for (cKvdData* data : {this, &other}) {
        for (cKvdObject* object : data->m_objects)
            object->m_parent = data;
        for (cKvdGraph* graph : data->m_graphs)
            graph->m_parent = data;
        for (cKvdRegion* region : data->m_regions)
            region->m_parent = data;
    }
}
