/*
 * Handles the tracked points of a data set. A cTracer keeps one x, y and flag per frame, in arrays
 * that Initialize sizes to the frame count, plus a frame range from begin to end. A position
 * counts only inside the range, inside the arrays and with a flag above zero. cFixPoint derives
 * from it but keeps a single fixed position, valid at every frame of its range, and allocates no
 * arrays. Parse fills either kind from file key/value pairs, while Trim, ShiftRange and
 * RefitFrames cut the arrays and the range when frames are dropped.
 */
#include "kvddata/tracer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>
#include <vector>

#include "kvddata/fileformat.h"
#include "kvddata/itemids.h"
#include "kvddata/kvddata.h"
#include "kvddata/kvditem.h"
#include "kvddata/region.h"
#include "platform/text/numbers.h"

namespace {

// These are the items every tracer gets in Initialize. Fix points get only the four position
// items.
const GUID* const kTracerItems[] = {
    &kvd::kvdItemPixelX,       &kvd::kvdItemPixelY,          &kvd::kvdItemScaledX,
    &kvd::kvdItemScaledY,      &kvd::kvdItemDistance,        &kvd::kvdItemSpeed,
    &kvd::kvdItemAcceleration, &kvd::kvdItemCumulativeDistance, &kvd::kvdItemDirection,
    &kvd::kvdItemTurn,         &kvd::kvdItemAngularVelocity, &kvd::kvdItemAngularAcceleration,
};

const GUID* const kFixPointItems[] = {
    &kvd::kvdItemPixelX, &kvd::kvdItemPixelY, &kvd::kvdItemScaledX, &kvd::kvdItemScaledY,
};

// Comma-separated fields of a value ("frame, x, y"; "width, height").
std::vector<std::string_view> fields(std::string_view text)
{
    // The text is split at every comma with blanks kept: "10, 40.5, 41.25" gives "10", " 40.5" and
    // " 41.25". Empty text gives one empty field, so parts[0] always exists.
    std::vector<std::string_view> out;
    for (;;) {
        const size_t comma = text.find(',');
        out.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return out;
        text.remove_prefix(comma + 1);
    }
}

// Leaves count values that begin with the old element at first, and fills the places after the
// kept elements.
template <typename T>
void refitVector(std::vector<T>& values, uint32_t first, uint32_t count, T fill)
{
    // Growing first keeps every index that the copy and the fill use inside the vector.
    if (count > values.size())
        values.resize(count, fill);
    // Example: [a,b,c,d,e] with first 2 and count 5 keeps 3, copying c, d, e to the front and
    // filling the rest, giving [c,d,e,fill,fill]. A first past the end keeps nothing and fills
    // every place.
    if (first > 0) {
        const size_t kept = first < values.size() ? std::min<size_t>(values.size() - first, count) : 0;
        std::copy(values.begin() + first, values.begin() + first + kept, values.begin());
        std::fill(values.begin() + kept, values.begin() + std::min<size_t>(count, values.size()), fill);
    }
    values.resize(count, fill);
}

} // namespace

const uint32_t cTracer::StateNormal = 0;
const uint32_t cTracer::StateSelect = 1;
const uint32_t cTracer::StateActive = 2;

cTracer::cTracer(cKvdData* parent) : cKvdObject(parent)
{
    // A new tracer ends at the last frame. With zero frames the end is -1 and the range is empty.
    m_numberEnd = static_cast<int32_t>(FrameCount()) - 1;
    SetColor(0x000000FF);
}

cTracer::~cTracer() = default;

const char* cTracer::GetTypeName() const
{
    return "Tracer";
}

bool cTracer::InRange(int32_t frame) const
{
    return frame >= m_numberBegin && frame <= m_numberEnd;
}

bool cTracer::InArrays(int32_t frame) const
{
    return frame >= 0 && static_cast<size_t>(frame) < m_flags.size();
}

// SetPosition sets the flag to 1. SetFlag can set it to zero or below, which hides the point
// without erasing its coordinates.
bool cTracer::IsValidNumber(int32_t frame) const
{
    return InRange(frame) && InArrays(frame) && m_flags[frame] > 0;
}

bool cTracer::IsValid() const
{
    // An empty range makes the tracer invalid, for example begin 0 and end -1 after refitting to
    // zero frames.
    return cKvdObject::IsValid() && m_size > 0 && m_scanRadius > 0 && HasArrays()
           && m_numberEnd >= m_numberBegin;
}

bool cTracer::HasRelation(const cKvdObject*) const
{
    return false;
}

bool cTracer::Initialize()
{
    // No arrays can be made without frames or a parent. The parent first confirms room for three
    // more cells per frame, for x, y and flag.
    const uint32_t frames = FrameCount();
    if (frames == 0 || !GetParent())
        return false;
    if (!HasArrays()) {
        if (!GetParent()->HasRoomForCells(3))
            return false;
        // A failed allocation empties all three arrays, so none is left sized while the others are
        // not.
        try {
            m_x.assign(frames, 0.0);
            m_y.assign(frames, 0.0);
            m_flags.assign(frames, 0);
        } catch (const std::bad_alloc&) {
            m_x = {};
            m_y = {};
            m_flags = {};
            return false;
        }
        // The arrays are recorded in m_allocated and in the parent's cells. A later call finds
        // them and only adds items that are still missing.
        m_allocated = true;
        AddCells(3);
    }
    for (const GUID* id : kTracerItems)
        if (!GetItemPtr(*id) && !AddItem(*id))
            return false;
    return true;
}

void cTracer::SetNumberBegin(int32_t frame)
{
    // The frame is clamped to the frames: with 50 frames, 60 becomes 49 and -3 becomes 0. The end
    // is then pushed up so the range stays non-empty.
    frame = std::max(std::min(frame, static_cast<int32_t>(FrameCount()) - 1), 0);
    m_numberBegin = frame;
    if (m_numberEnd < frame)
        m_numberEnd = frame;
}

void cTracer::SetNumberEnd(int32_t frame)
{
    // The begin is pulled down when the new end falls before it.
    frame = std::max(std::min(frame, static_cast<int32_t>(FrameCount()) - 1), 0);
    m_numberEnd = frame;
    if (frame < m_numberBegin)
        m_numberBegin = frame;
}

bool cTracer::SetRegion(cKvdRegion* region)
{
    m_region = region;
    return true;
}

bool cTracer::GetPosition(int32_t frame, double* x, double* y) const
{
    if (!IsValidNumber(frame))
        return false;
    if (x)
        *x = m_x[frame];
    if (y)
        *y = m_y[frame];
    return true;
}

bool cTracer::SetPosition(int32_t frame, double x, double y)
{
    // Any frame in both the range and the arrays can be written, whatever its flag; the flag then
    // becomes 1.
    if (!InRange(frame) || !InArrays(frame))
        return false;
    // Without subpixel the coordinates are floored: 40.5 gives 40 and -0.5 gives -1.
    m_x[frame] = m_subpixel ? x : std::floor(x);
    m_y[frame] = m_subpixel ? y : std::floor(y);
    m_flags[frame] = 1;
    return true;
}

bool cTracer::GetPositionForce(int32_t frame, double& x, double& y) const
{
    // The search goes backward from frame, capped at the range end, down to the range begin, and
    // then forward from the next frame.
    for (int32_t f = std::min(frame, m_numberEnd); f >= m_numberBegin; --f)
        if (GetPosition(f, &x, &y))
            return true;
    // Example: with range 10 to 49, a position only at 12 and a request for frame 10, the backward
    // search sees only 10 and the forward one finds 12.
    if (frame < m_numberEnd) {
        for (int32_t f = std::max(frame + 1, m_numberBegin); f <= m_numberEnd; ++f)
            if (GetPosition(f, &x, &y))
                return true;
    }
    // With no position anywhere in the range, the result is zeros and false.
    x = 0.0;
    y = 0.0;
    return false;
}

int32_t cTracer::GetFlag(int32_t frame) const
{
    // -1 marks a frame without a valid position, whatever flag is stored there.
    return IsValidNumber(frame) ? m_flags[frame] : -1;
}

void cTracer::SetFlag(int32_t frame, int32_t flag)
{
    if (InRange(frame) && InArrays(frame))
        m_flags[frame] = flag;
}

bool cTracer::HitTest(int32_t frame, double x, double y) const
{
    double px = 0.0;
    double py = 0.0;
    if (!GetPosition(frame, &px, &py))
        return false;
    // Half the size is taken by shift. Size 16 gives an open box of 8 each way, so a point exactly
    // on the edge misses; size 1 gives 0, an empty box that never hits.
    const int32_t h = m_size >> 1;
    return px - h < x && x < px + h && py - h < y && y < py + h;
}

void cTracer::ShiftRange(int32_t first)
{
    // The range moves down by the first frames dropped at the front: begin 10 and end 49 with
    // first 20 give 0 and 29.
    m_numberBegin = std::max(m_numberBegin - first, 0);
    m_numberEnd = std::max(m_numberEnd - first, 0);
    const int32_t frames = static_cast<int32_t>(FrameCount());
    // The end is cut to the last frame, and the begin never passes the end.
    if (m_numberEnd >= frames)
        m_numberEnd = frames - 1;
    if (m_numberBegin > m_numberEnd)
        m_numberBegin = std::max(m_numberEnd, 0);
}

bool cTracer::Trim(int32_t first, int32_t last)
{
    // Keeps frames first to last. A tracer whose range lies wholly outside them is removed
    // instead.
    if (first < 0 || last < first)
        return false;
    if (last < m_numberBegin || m_numberEnd < first)
        return Remove();
    ShiftRange(first);
    // Resizing can throw bad_alloc, which becomes false with the range already shifted.
    try {
        RefitFrames(static_cast<uint32_t>(first), FrameCount());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return Recalculate();
}

void cTracer::RefitFrames(uint32_t first, uint32_t count)
{
    // Only allocated arrays are moved. The base class then refits its own per-frame data.
    if (HasArrays()) {
        refitVector(m_x, first, count, 0.0);
        refitVector(m_y, first, count, 0.0);
        refitVector(m_flags, first, count, int32_t(0));
    }
    cKvdObject::RefitFrames(first, count);
    const int32_t frames = static_cast<int32_t>(count);
    // Zero frames leave the empty range of begin 0 and end -1.
    if (frames == 0) {
        m_numberBegin = 0;
        m_numberEnd = -1;
        return;
    }
    // Otherwise the range is clamped into the new frames and kept non-empty: a range of 30 to 49
    // refit to 20 frames becomes 19 to 19.
    m_numberEnd = std::min(m_numberEnd, frames - 1);
    m_numberBegin = std::max(std::min(m_numberBegin, m_numberEnd), 0);
    if (m_numberEnd < m_numberBegin)
        m_numberEnd = m_numberBegin;
}

uint64_t cTracer::CellsPerFrame() const
{
    // Three cells per frame for x, y and flag, matching the room Initialize asks for and the cells
    // it adds.
    return cKvdObject::CellsPerFrame() + (HasArrays() ? 3 : 0);
}

void cTracer::MoveOderForward()
{
    if (!GetParent())
        return;
    // The tracer goes to the front of the parent's object list, and the parent's id index is
    // dropped before the list changes. A tracer not in the list is left alone.
    cKvdObjectList& list = GetParent()->m_objects;
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end())
        return;
    GetParent()->DropIdIndex();
    list.erase(it);
    list.insert(list.begin(), this);
}

void cTracer::MoveOderBackward()
{
    if (!GetParent())
        return;
    // The same as moving forward, except the tracer goes to the back of the list.
    cKvdObjectList& list = GetParent()->m_objects;
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end())
        return;
    GetParent()->DropIdIndex();
    list.erase(it);
    list.push_back(this);
}

void cTracer::SetSize(int32_t size)
{
    // The size is clamped to 1 through 255: 0 becomes 1 and 300 becomes 255.
    m_size = std::clamp(size, 1, 255);
}

void cTracer::SetScanRadius(int32_t radius)
{
    m_scanRadius = std::clamp(radius, 1, 255);
}

void cTracer::SetCutoffPoint(double cutoff)
{
    // NaN becomes 0, and every other value is clamped to 0 through 1.
    m_cutoffPoint = std::isnan(cutoff) ? 0.0 : std::clamp(cutoff, 0.0, 1.0);
}

void cTracer::GetROISize(int32_t& width, int32_t& height) const
{
    width = m_roiWidth;
    height = m_roiHeight;
}

void cTracer::SetROISize(int32_t width, int32_t height)
{
    // Negative sizes become 0.
    m_roiWidth = std::max(width, 0);
    m_roiHeight = std::max(height, 0);
}

bool cTracer::Parse(const char* key, const char* value)
{
    if (!key)
        return false;
    const std::string_view text = value ? value : "";
    // Each key matches either spelling, with or without the blank. Size, scan radius and cutoff
    // point are stored as read, without the setters' clamping, so a zero Size or ScanRadius makes
    // IsValid false.
    if (kvd::keyIs(key, "Size")) {
        m_size = kvd::readInt(text);
    } else if (kvd::keyIs(key, "Scan Radius", "ScanRadius")) {
        m_scanRadius = kvd::readInt(text);
    } else if (kvd::keyIs(key, "Cutoff Point", "CutoffPoint")) {
        m_cutoffPoint = kvd::readReal(text);
    } else if (kvd::keyIs(key, "Number Begin", "NumberBegin")) {
        SetNumberBegin(kvd::readInt(text));
    } else if (kvd::keyIs(key, "Number End", "NumberEnd")) {
        SetNumberEnd(kvd::readInt(text));
    } else if (kvd::keyIs(key, "Locked")) {
        m_locked = kvd::readBool(text);
    } else if (kvd::keyIs(key, "Subpixel")) {
        m_subpixel = kvd::readBool(text);
    } else if (kvd::keyIs(key, "Region")) {
        // A readable GUID is looked up among the parent's regions, giving null when none matches.
        // An unreadable one leaves the region as it was.
        if (auto id = kvd::readGuid(text))
            m_region = GetParent() ? GetParent()->FindRegion(*id) : nullptr;
    } else if (kvd::keyIs(key, "Position")) {
        // Example: "10, 40.5, 41.25" stores 40.5 and 41.25 at frame 10. An unparsed frame becomes
        // -1, which SetPosition refuses, and missing coordinates are 0; the arrays must exist and
        // the frame must lie in the range read so far.
        const auto parts = fields(text);
        const auto frame = ql::parseInt(parts[0]);
        const double x = parts.size() > 1 ? kvd::readReal(parts[1]) : 0.0;
        const double y = parts.size() > 2 ? kvd::readReal(parts[2]) : 0.0;
        SetPosition(frame.parsed ? frame.value : -1, x, y);
    } else if (kvd::keyIs(key, "ROI")) {
        // An unparsed width or height leaves that value unchanged, and a negative one becomes 0.
        const auto parts = fields(text);
        const auto width = ql::parseInt(parts[0]);
        const auto height = parts.size() > 1 ? ql::parseInt(parts[1]) : ql::ParsedNumber<int>{};
        if (width.parsed)
            m_roiWidth = std::max(width.value, 0);
        if (height.parsed)
            m_roiHeight = std::max(height.value, 0);
    } else {
        // Any other key goes to the base class, whose result is returned.
        return cKvdObject::Parse(key, value);
    }
    return true;
}

// ---- fix points

cFixPoint::cFixPoint(cKvdData* parent) : cTracer(parent)
{
    SetColor(0x0000FFFF);
}

cFixPoint::~cFixPoint() = default;

const char* cFixPoint::GetTypeName() const
{
    return "FixPoint";
}

bool cFixPoint::IsValidNumber(int32_t frame) const
{
    // Only the range matters, because a fix point has no arrays or flags.
    return frame >= m_numberBegin && frame <= m_numberEnd;
}

bool cFixPoint::IsValid() const
{
    // The point is valid whenever both fixed coordinates are numbers. The checks of
    // cTracer::IsValid are not applied.
    return !std::isnan(m_fixedX) && !std::isnan(m_fixedY);
}

bool cFixPoint::Initialize()
{
    // This adds only the position items and allocates no arrays, so it succeeds with zero frames.
    for (const GUID* id : kFixPointItems)
        if (!GetItemPtr(*id) && !AddItem(*id))
            return false;
    return true;
}

bool cFixPoint::GetPosition(int32_t frame, double* x, double* y) const
{
    if (!IsValidNumber(frame))
        return false;
    if (x)
        *x = m_fixedX;
    if (y)
        *y = m_fixedY;
    return true;
}

bool cFixPoint::SetPosition(int32_t frame, double x, double y)
{
    // Any frame of the range sets the one position that all frames share.
    if (!IsValidNumber(frame))
        return false;
    m_fixedX = x;
    m_fixedY = y;
    return true;
}

int32_t cFixPoint::GetFlag(int32_t frame) const
{
    // The result is 1 inside the range and 0 outside, unlike a tracer's -1.
    return IsValidNumber(frame) ? 1 : 0;
}

// Flags are not kept, so there is nothing to set.
void cFixPoint::SetFlag(int32_t, int32_t) {}

// The same steps and range rules as cTracer::Trim.
bool cFixPoint::Trim(int32_t first, int32_t last)
{
    if (first < 0 || last < first)
        return false;
    if (last < m_numberBegin || m_numberEnd < first)
        return Remove();
    ShiftRange(first);
    try {
        RefitFrames(static_cast<uint32_t>(first), FrameCount());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return Recalculate();
}

bool cFixPoint::Parse(const char* key, const char* value)
{
    if (!key)
        return false;
    const std::string_view text = value ? value : "";
    // Size, ScanRadius, Region and per-frame Position keys are not handled here and go to
    // cKvdObject::Parse. PositionX and PositionY set the fixed point directly, with no range
    // check, so they work even when the range is empty.
    if (kvd::keyIs(key, "Number Begin", "NumberBegin"))
        SetNumberBegin(kvd::readInt(text));
    else if (kvd::keyIs(key, "Number End", "NumberEnd"))
        SetNumberEnd(kvd::readInt(text));
    else if (kvd::keyIs(key, "Locked"))
        m_locked = kvd::readBool(text);
    else if (kvd::keyIs(key, "Subpixel"))
        m_subpixel = kvd::readBool(text);
    else if (kvd::keyIs(key, "Position X", "PositionX"))
        m_fixedX = kvd::readReal(text);
    else if (kvd::keyIs(key, "Position Y", "PositionY"))
        m_fixedY = kvd::readReal(text);
    else
        return cKvdObject::Parse(key, value);
    return true;
}
