/*
 * Implements the stick, which joins two tracers, and the angle, which joins three, as cKvdObject
 * types that hold raw pointers into their parent data set. Every range and validity query combines
 * the answers of all referenced tracers through the shared helpers below, which take the pointers
 * as an initializer list so one body serves two or three tracers. Parse turns the text of a
 * TracerN key into a pointer by looking the GUID up in the parent and passes every other key to
 * the base class. Initialize only adds the items of its type that are not there yet.
 */
#include "kvddata/stick.h"

#include <algorithm>
#include <initializer_list>

#include "kvddata/fileformat.h"
#include "kvddata/itemids.h"
#include "kvddata/kvddata.h"
#include "kvddata/tracer.h"

namespace {

// Items a stick must carry, fifteen in all; Initialize adds the missing ones in this order.
const GUID* const kStickItems[] = {
    &kvd::kvdItemStickLength,         &kvd::kvdItemStickStretch,
    &kvd::kvdItemStretchVelocity,     &kvd::kvdItemStretchAcceleration,
    &kvd::kvdItemRotation,            &kvd::kvdItemRotationVelocity,
    &kvd::kvdItemRotationAcceleration, &kvd::kvdItemDeltaX,
    &kvd::kvdItemDeltaY,              &kvd::kvdItemDeltaXSum,
    &kvd::kvdItemDeltaYSum,           &kvd::kvdItemDeltaXVelocity,
    &kvd::kvdItemDeltaYVelocity,      &kvd::kvdItemDeltaXAcceleration,
    &kvd::kvdItemDeltaYAcceleration,
};

// Items an angle must carry, four in all, added by cAngle::Initialize in this order.
const GUID* const kAngleItems[] = {
    &kvd::kvdItemAngle180,
    &kvd::kvdItemAngle360,
    &kvd::kvdItemAngularVelocity,
    &kvd::kvdItemAngularAcceleration,
};

// The tracer or fix point of the data set with the identifier in text; null when there is none;
// `unchanged` when the text is no GUID.
cTracer* tracerById(cKvdData* data, std::string_view text, cTracer* unchanged)
{
    // Text that does not read as a GUID leaves the caller's pointer as it was.
    const auto id = kvd::readGuid(text);
    if (!id)
        return unchanged;
    // A GUID that names nothing, or names an object that is not a cTracer, gives null, so the
    // reference is cleared rather than kept.
    return data ? dynamic_cast<cTracer*>(data->Find(*id)) : nullptr;
}

// A null entry counts as invalid, so an unset tracer makes the whole stick or angle invalid; an
// empty list would give true.
bool allValid(std::initializer_list<const cTracer*> tracers)
{
    return std::all_of(tracers.begin(), tracers.end(),
                       [](const cTracer* t) { return t && t->IsValid(); });
}

// Callers check this before latestBegin, earliestEnd or IsValidNumber, because those dereference
// every pointer.
bool allSet(std::initializer_list<const cTracer*> tracers)
{
    return std::all_of(tracers.begin(), tracers.end(), [](const cTracer* t) { return t != nullptr; });
}

// Starts from 0, so the result is never negative; begins 3 and 8 give 8.
int32_t latestBegin(std::initializer_list<const cTracer*> tracers)
{
    int32_t begin = 0;
    for (const cTracer* t : tracers)
        begin = std::max(begin, t->GetNumberBegin());
    return begin;
}

// Ends 50 and 40 give 40; tracers on 0..10 and 20..30 give the empty range 20..10.
int32_t earliestEnd(std::initializer_list<const cTracer*> tracers)
{
    int32_t end = INT32_MAX;
    for (const cTracer* t : tracers)
        end = std::min(end, t->GetNumberEnd());
    return end;
}

// Compares by UUID, not by pointer, and skips unset entries, so an unset tracer never matches.
bool isOneOf(const cKvdObject* object, std::initializer_list<const cTracer*> tracers)
{
    if (!object)
        return false;
    return std::any_of(tracers.begin(), tracers.end(),
                       [&](const cTracer* t) { return t && t->GetUuid() == object->GetUuid(); });
}

} // namespace

// ---- sticks

cStick::cStick(cKvdData* parent) : cKvdObject(parent)
{
    SetColor(0x00FF0000);
}

cStick::~cStick() = default;

const char* cStick::GetTypeName() const
{
    return "Stick";
}

int32_t cStick::GetNumberBegin() const
{
    // With both tracers set the range is their overlap; otherwise 0, which pairs with the -1 end
    // below.
    return allSet({m_tracer1, m_tracer2}) ? latestBegin({m_tracer1, m_tracer2}) : 0;
}

int32_t cStick::GetNumberEnd() const
{
    return allSet({m_tracer1, m_tracer2}) ? earliestEnd({m_tracer1, m_tracer2}) : -1;
}

bool cStick::IsValidNumber(int32_t frame) const
{
    // The allSet test comes first so that the && chain never dereferences a null tracer.
    return allSet({m_tracer1, m_tracer2}) && m_tracer1->IsValidNumber(frame)
           && m_tracer2->IsValidNumber(frame);
}

bool cStick::IsValid() const
{
    return allValid({m_tracer1, m_tracer2});
}

bool cStick::HasRelation(const cKvdObject* other) const
{
    return isOneOf(other, {m_tracer1, m_tracer2});
}

bool cStick::Initialize()
{
    // An item already present is kept, so calling Initialize twice adds nothing; the first AddItem
    // that fails stops the loop and leaves the items added before it.
    for (const GUID* id : kStickItems)
        if (!GetItemPtr(*id) && !AddItem(*id))
            return false;
    return true;
}

bool cStick::Parse(const char* key, const char* value)
{
    if (!key)
        return false;
    // A null value becomes empty text, so a string_view is never built from a null pointer.
    const std::string_view text = value ? value : "";
    if (kvd::keyIs(key, "Tracer1"))
        m_tracer1 = tracerById(GetParent(), text, m_tracer1);
    else if (kvd::keyIs(key, "Tracer2"))
        m_tracer2 = tracerById(GetParent(), text, m_tracer2);
    else
        return cKvdObject::Parse(key, value);
    // A TracerN key is accepted even when its GUID names no tracer; the pointer is then null.
    return true;
}

// ---- angles

cAngle::cAngle(cKvdData* parent) : cKvdObject(parent)
{
    SetColor(0x0000FF00);
}

cAngle::~cAngle() = default;

const char* cAngle::GetTypeName() const
{
    return "Angle";
}

int32_t cAngle::GetNumberBegin() const
{
    // Same rule as the stick, over all three tracers.
    return allSet({m_tracer0, m_tracer1, m_tracer2}) ? latestBegin({m_tracer0, m_tracer1, m_tracer2})
                                                     : 0;
}

int32_t cAngle::GetNumberEnd() const
{
    return allSet({m_tracer0, m_tracer1, m_tracer2}) ? earliestEnd({m_tracer0, m_tracer1, m_tracer2})
                                                     : -1;
}

bool cAngle::IsValidNumber(int32_t frame) const
{
    // The allSet test guards the three dereferences that follow.
    return allSet({m_tracer0, m_tracer1, m_tracer2}) && m_tracer0->IsValidNumber(frame)
           && m_tracer1->IsValidNumber(frame) && m_tracer2->IsValidNumber(frame);
}

bool cAngle::IsValid() const
{
    return allValid({m_tracer0, m_tracer1, m_tracer2});
}

bool cAngle::HasRelation(const cKvdObject* other) const
{
    return isOneOf(other, {m_tracer0, m_tracer1, m_tracer2});
}

bool cAngle::Initialize()
{
    // Items already present are kept; the first failing AddItem ends the loop.
    for (const GUID* id : kAngleItems)
        if (!GetItemPtr(*id) && !AddItem(*id))
            return false;
    return true;
}

bool cAngle::Parse(const char* key, const char* value)
{
    if (!key)
        return false;
    const std::string_view text = value ? value : "";
    // Tracer0 is the vertex; all three keys go through tracerById with the current pointer as the
    // fallback.
    if (kvd::keyIs(key, "Tracer0"))
        m_tracer0 = tracerById(GetParent(), text, m_tracer0);
    else if (kvd::keyIs(key, "Tracer1"))
        m_tracer1 = tracerById(GetParent(), text, m_tracer1);
    else if (kvd::keyIs(key, "Tracer2"))
        m_tracer2 = tracerById(GetParent(), text, m_tracer2);
    else
        return cKvdObject::Parse(key, value);
    return true;
}
