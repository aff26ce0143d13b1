// Tracked object wrappers: tracer values, ROI, region and stick ends, renaming and removal, and
// the refusal of foreign or cross-set handles.
#include <gtest/gtest.h>

#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "testsupport/tempfolder.h"

namespace {

using namespace ql::kvd;
using kvdctltest::get;
using kvdctltest::handleOf;
using kvdctltest::objectOf;

// A set of 5 frames made through the server, driven by name.
class Objects : public ::testing::Test {
protected:
    // Each test starts with set "a", which lands at index 0 of m_sets; sets made later by makeSet
    // follow it in creation order.
    void SetUp() override
    {
        m_data = makeSet("a");
    }

    ql::AutomationClient makeSet(const char* name)
    {
        // The newly created data object is kept in m_sets so it outlives the client that wraps its
        // IDispatch. Dropping a set therefore means erasing its entry there as well as releasing
        // its clients.
        ql::AutomationClient data(static_cast<IDispatch*>(m_sets.emplace_back(newKvdData()).get()));
        ql::Variant ok;
        // The set is made for a movie path in the temporary folder, with 0 as the second argument.
        // It is given 5 frames so that per-frame members have a range to work on.
        EXPECT_EQ(data.call("Create", {ql::Variant(m_folder.path() + "/" + name + ".avi"), int32_t(0)}, &ok), S_OK);
        EXPECT_EQ(data.put("FrameCount", int32_t(5)), S_OK);
        return data;
    }
    // Creates an object through a Create member of the set, such as "CreateTracer". When a name is
    // given, it renames the object and expects Rename to report true.
    static ql::AutomationClient make(ql::AutomationClient& data, const char* member, const char* name = nullptr)
    {
        ql::Variant made;
        EXPECT_EQ(data.call(member, {}, &made), S_OK) << member;
        ql::AutomationClient object = objectOf(made);
        if (name) {
            ql::Variant renamed;
            EXPECT_EQ(object.call("Rename", {name}, &renamed), S_OK);
            EXPECT_TRUE(renamed.asBool());
        }
        return object;
    }
    // Reads the collection property of the set by name, then its Count.
    static int32_t count(ql::AutomationClient& data, const char* collection)
    {
        ql::AutomationClient c = objectOf(get(data, collection));
        return get(c, "Count").asInt32();
    }

    qltest::TempFolder m_folder;
    // Entries stay in creation order, so index 1 is the first set made by makeSet after SetUp.
    std::vector<ql::ComPtr<IqlKvdData>> m_sets;
    ql::AutomationClient m_data;
};

// A negative size clamps only the side it is written to. The trace is 30 x 20, then -5 on X gives
// 0 x 20, then -1 on Y gives 0 x 0.
TEST_F(Objects, RoiSidesClampAtZeroAndKeepTheOtherSide)
{
    ql::AutomationClient tracer = make(m_data, "CreateTracer");
    ASSERT_EQ(tracer.put("ROISizeX", int32_t(30)), S_OK);
    ASSERT_EQ(tracer.put("ROISizeY", int32_t(20)), S_OK);
    ASSERT_EQ(tracer.put("ROISizeX", int32_t(-5)), S_OK);
    EXPECT_EQ(get(tracer, "ROISizeX").asInt32(), 0);
    EXPECT_EQ(get(tracer, "ROISizeY").asInt32(), 20);
    ASSERT_EQ(tracer.put("ROISizeY", int32_t(-1)), S_OK);
    EXPECT_EQ(get(tracer, "ROISizeX").asInt32(), 0);
    EXPECT_EQ(get(tracer, "ROISizeY").asInt32(), 0);
}

// A tracer made on its own is bound to no set. Both getters fail for it before they look at the
// result pointer.
TEST(ObjectChecks, ActiveAndSelectedLookForTheTracerBeforeTheResultLocation)
{
    using Get = HRESULT (IqlKvdTracer::*)(VARIANT_BOOL*);
    for (Get member : {Get(&IqlKvdTracer::get_Active), Get(&IqlKvdTracer::get_Selected)}) {
        ql::ComPtr<IqlKvdTracer> unbound = newKvdTracer();
        // A null result pointer still gives E_FAIL rather than a pointer error, which shows the
        // unbound tracer is detected first.
        EXPECT_EQ((unbound.get()->*member)(nullptr), E_FAIL);
        VARIANT_BOOL v = VARIANT_TRUE;
        EXPECT_EQ((unbound.get()->*member)(&v), E_FAIL);
        // Even on failure, the result is written back as VARIANT_FALSE rather than left at its
        // starting VARIANT_TRUE.
        EXPECT_EQ(v, VARIANT_FALSE);
    }
}

TEST_F(Objects, StickEndsAndTracerRegion)
{
    ql::AutomationClient stick = make(m_data, "CreateStick");
    ql::AutomationClient end = objectOf(get(stick, "Tracer1"));
    EXPECT_EQ(handleOf(end), 0) << "a missing end is a tracer wrapper with Handle 0";

    ql::AutomationClient tracer = make(m_data, "CreateTracer");
    // putRef binds the second end to the tracer; reading it back must give a wrapper with the same
    // handle.
    ASSERT_EQ(stick.putRef("Tracer2", ql::Variant(tracer.object())), S_OK);
    ql::AutomationClient second = objectOf(get(stick, "Tracer2"));
    EXPECT_EQ(handleOf(second), handleOf(tracer));

    ql::Variant region = get(tracer, "Region");
    // A tracer without a region reads as a VT_DISPATCH holding null, not as a failed call.
    EXPECT_TRUE(region.vt == VT_DISPATCH && region.pdispVal == nullptr);
    ql::AutomationClient made = make(m_data, "CreateRegion");
    ASSERT_EQ(tracer.putRef("Region", ql::Variant(made.object())), S_OK);
    ql::AutomationClient bound = objectOf(get(tracer, "Region"));
    EXPECT_EQ(handleOf(bound), handleOf(made));
    // Putting a null dispatch unbinds the region again.
    ASSERT_EQ(tracer.putRef("Region", ql::Variant(static_cast<IDispatch*>(nullptr))), S_OK);
    region = get(tracer, "Region");
    EXPECT_TRUE(region.vt == VT_DISPATCH && region.pdispVal == nullptr);
}

// A fix point reports "FixPoint" whether it is reached through its own interface or through the
// tracer and object interfaces it also answers.
TEST_F(Objects, FixPointTypeNameThroughEachInterface)
{
    ql::ComPtr<IqlKvdFixPoint> fix;
    ql::ComPtr<IqlKvdData> data;
    ASSERT_EQ(m_data.object()->QueryInterface(IqlKvdData::iid, data.putVoid()), S_OK);
    ASSERT_EQ(data->CreateFixPoint(fix.put()), S_OK);
    ql::ComPtr<IqlKvdTracer> asTracer;
    ql::ComPtr<IqlKvdObject> asObject;
    ASSERT_EQ(fix.as(&asTracer), S_OK);
    ASSERT_EQ(fix.as(&asObject), S_OK);
    for (IDispatch* through : {static_cast<IDispatch*>(fix.get()), static_cast<IDispatch*>(asTracer.get()),
                               static_cast<IDispatch*>(asObject.get())}) {
        ql::AutomationClient c(through);
        EXPECT_EQ(get(c, "TypeName").asUtf8(), "FixPoint");
    }
    ql::Bstr name;
    ASSERT_EQ(asObject->get_TypeName(name.put()), S_OK);
    EXPECT_EQ(name.utf8(), "FixPoint");
}

TEST_F(Objects, RenameToATakenNameKeepsTheName)
{
    ql::AutomationClient first = make(m_data, "CreateTracer", "first");
    ql::AutomationClient second = make(m_data, "CreateTracer", "second");
    ql::Variant ok;
    ASSERT_EQ(second.call("Rename", {"first"}, &ok), S_OK);
    // A rename to a name another object holds returns false. Both objects then keep their names.
    EXPECT_FALSE(ok.asBool());
    EXPECT_EQ(get(second, "Name").asUtf8(), "second");
    EXPECT_EQ(get(first, "Name").asUtf8(), "first");
}

TEST_F(Objects, RemovingATracerRemovesItsStickAndKillsTheStickWrapper)
{
    ql::AutomationClient a = make(m_data, "CreateTracer", "a");
    ql::AutomationClient b = make(m_data, "CreateTracer", "b");
    ql::AutomationClient stick = make(m_data, "CreateStick", "ab");
    ASSERT_EQ(stick.putRef("Tracer1", ql::Variant(a.object())), S_OK);
    ASSERT_EQ(stick.putRef("Tracer2", ql::Variant(b.object())), S_OK);
    ASSERT_EQ(count(m_data, "Objects"), 3);

    ql::Variant removed;
    // Removing tracer a also removes the stick that uses it. Objects goes from 3 to 1, leaving
    // only b.
    ASSERT_EQ(a.call("Remove", {}, &removed), S_OK);
    EXPECT_TRUE(removed.asBool());
    EXPECT_EQ(count(m_data, "Objects"), 1);
    EXPECT_EQ(count(m_data, "Sticks"), 0);
    ql::Variant v;
    // Wrappers of removed objects stay usable as COM objects, but each of their calls fails with
    // E_FAIL.
    EXPECT_EQ(stick.get("Name", &v), E_FAIL);
    EXPECT_EQ(stick.get("Tracer2", &v), E_FAIL);
    EXPECT_EQ(a.get("TypeName", &v), E_FAIL);
    EXPECT_EQ(get(b, "Name").asUtf8(), "b");
}

TEST_F(Objects, CrossSetAndWrongKindLinksAreRefused)
{
    ql::AutomationClient other = makeSet("other");
    ql::AutomationClient foreignTracer = make(other, "CreateTracer");
    ql::AutomationClient foreignRegion = make(other, "CreateRegion");
    ql::AutomationClient tracer = make(m_data, "CreateTracer");
    ql::AutomationClient angle = make(m_data, "CreateAngle");
    ql::AutomationClient graph = make(m_data, "CreateGraph");
    ASSERT_EQ(angle.putRef("Tracer0", ql::Variant(tracer.object())), S_OK);

    // Tracer0 starts bound; Tracer1 and Tracer2 start unbound. For each end, a tracer from another
    // set and an object of the wrong kind are both refused with E_INVALIDARG, and the end keeps
    // the handle it had before.
    for (const char* end : {"Tracer0", "Tracer1", "Tracer2"}) {
        SCOPED_TRACE(end);
        ql::AutomationClient current = objectOf(get(angle, end));
        const int32_t before = handleOf(current);
        EXPECT_EQ(angle.putRef(end, ql::Variant(foreignTracer.object())), E_INVALIDARG);
        EXPECT_EQ(angle.putRef(end, ql::Variant(graph.object())), E_INVALIDARG);
        ql::AutomationClient after = objectOf(get(angle, end));
        EXPECT_EQ(handleOf(after), before);
    }
    // A region from the other set is refused the same way, and the tracer stays without a region.
    EXPECT_EQ(tracer.putRef("Region", ql::Variant(foreignRegion.object())), E_INVALIDARG);
    ql::Variant region = get(tracer, "Region");
    EXPECT_EQ(region.pdispVal, nullptr);

    // Once the other set goes, nothing of this one points into it.
    other.reset();
    foreignTracer.reset();
    // Index 1 is the "other" set from makeSet; erasing it drops the last set reference the test
    // holds. Recalculate on the angle must still succeed afterwards.
    m_sets.erase(m_sets.begin() + 1);
    ql::Variant ok;
    EXPECT_EQ(angle.call("Recalculate", {}, &ok), S_OK);
}

TEST_F(Objects, HandleLetRebindsWithinAKindAndRefusesForeignIds)
{
    ql::AutomationClient tracer = make(m_data, "CreateTracer", "t");
    ql::AutomationClient graph = make(m_data, "CreateGraph");
    kvdctltest::Canvas canvas(4, 4);

    ql::ComPtr<IqlKvdTracer> twin = newKvdTracer();
    ql::AutomationClient twinClient(twin.get());
    EXPECT_EQ(handleOf(twinClient), 0);
    // Writing Handle rebinds a fresh wrapper onto an existing tracer. A Description written
    // through the twin is then seen through the original.
    ASSERT_EQ(twinClient.put("Handle", handleOf(tracer)), S_OK);
    ASSERT_EQ(twinClient.put("Description", "shared"), S_OK);
    EXPECT_EQ(get(tracer, "Description").asUtf8(), "shared");

    ql::AutomationClient gone = make(m_data, "CreateTracer", "gone");
    const int32_t dead = handleOf(gone);
    ql::Variant removed;
    ASSERT_EQ(gone.call("Remove", {}, &removed), S_OK);
    // None of these ids names a live tracer of this set: an arbitrary number, a graph, a DC, the
    // set itself, -1 and a removed tracer's id. Each one is refused, and the twin keeps the
    // tracer's handle.
    const int32_t foreign[] = {12345, handleOf(graph), canvas.id(), handleOf(m_data), -1, dead};
    for (int32_t id : foreign) {
        EXPECT_EQ(twinClient.put("Handle", id), E_INVALIDARG) << id;
        EXPECT_EQ(handleOf(twinClient), handleOf(tracer)) << id;
    }
    // A stick wrapper takes no tracer id, a tracer wrapper takes a fix point's.
    ql::AutomationClient fix = make(m_data, "CreateFixPoint");
    ql::AutomationClient stick(static_cast<IDispatch*>(newKvdStick().get()));
    EXPECT_EQ(stick.put("Handle", handleOf(tracer)), E_INVALIDARG);
    // A tracer wrapper accepts a fix point's id and then reports "FixPoint"; a fix point wrapper
    // refuses a plain tracer's id.
    EXPECT_EQ(twinClient.put("Handle", handleOf(fix)), S_OK);
    EXPECT_EQ(get(twinClient, "TypeName").asUtf8(), "FixPoint");
    ql::AutomationClient fixOnly(static_cast<IDispatch*>(newKvdFixPoint().get()));
    EXPECT_EQ(fixOnly.put("Handle", handleOf(tracer)), E_INVALIDARG);
    // A handle of 0 is accepted, which unbinds the wrapper.
    EXPECT_EQ(twinClient.put("Handle", int32_t(0)), S_OK);
}

} // namespace
