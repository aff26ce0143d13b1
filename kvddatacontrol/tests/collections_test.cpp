// Snapshot collections: counts, item kinds, index types, enumeration order, Add and Remove.
#include <gtest/gtest.h>

#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "testsupport/tempfolder.h"

namespace {

using namespace ql::kvd;

// A set of 5 frames made through the server: tracer, fix point, stick and angle, in that order.
class Collections : public ::testing::Test {
protected:
    void SetUp() override
    {
        VARIANT_BOOL ok = 0;
        ql::Bstr movie(m_folder.path() + "/c.avi");
        ASSERT_EQ(m_data->Create(movie.get(), 0, &ok), S_OK);
        ASSERT_EQ(m_data->put_FrameCount(5), S_OK);
        ASSERT_EQ(m_data->CreateTracer(m_tracer.put()), S_OK);
        ASSERT_EQ(m_data->CreateFixPoint(m_fix.put()), S_OK);
        ASSERT_EQ(m_data->CreateStick(m_stick.put()), S_OK);
        ASSERT_EQ(m_data->CreateAngle(m_angle.put()), S_OK);
    }

    // Starts at -1 so that a failing get_Count, which may leave n untouched, shows up as -1
    // instead of a plausible 0.
    int32_t count(IqlKvdObjects* c)
    {
        int32_t n = -1;
        EXPECT_EQ(c->get_Count(&n), S_OK);
        return n;
    }
    // Walks the collection through automation enumeration in the order the items come back. Each
    // element must be a VT_DISPATCH object, and each is reduced to its handle so that orders can
    // be compared as plain integer lists.
    std::vector<int32_t> enumerated(IqlKvdObjects* c)
    {
        ql::AutomationClient client(c);
        std::vector<ql::Variant> items;
        EXPECT_EQ(client.items(&items), S_OK);
        std::vector<int32_t> ids;
        for (const ql::Variant& v : items) {
            EXPECT_EQ(v.vt, VT_DISPATCH);
            ql::AutomationClient item = kvdctltest::objectOf(v);
            ids.push_back(kvdctltest::handleOf(item));
        }
        return ids;
    }
    // Each call asks the data set for a new Objects collection. EnumerationFollowsTheObjectOrder
    // shows that such a collection keeps the order it had when it was fetched.
    ql::ComPtr<IqlKvdObjects> objects()
    {
        ql::ComPtr<IqlKvdObjects> c;
        EXPECT_EQ(m_data->get_Objects(c.put()), S_OK);
        return c;
    }

    qltest::TempFolder m_folder;
    // Created in the member initializer, so the data object exists before SetUp runs. It is
    // declared after m_folder and members are destroyed in reverse order, so it is released before
    // the temporary folder goes.
    ql::ComPtr<IqlKvdData> m_data = newKvdData();
    ql::ComPtr<IqlKvdTracer> m_tracer;
    ql::ComPtr<IqlKvdFixPoint> m_fix;
    ql::ComPtr<IqlKvdStick> m_stick;
    ql::ComPtr<IqlKvdAngle> m_angle;
};

template <class I>
bool answers(IUnknown* object)
{
    void* p = nullptr;
    if (FAILED(object->QueryInterface(I::iid, &p)))
        return false;
    static_cast<IUnknown*>(p)->Release();
    return true;
}

// Builds a Variant of the given integer kind and narrows value by a cast to that kind's width. For
// example, VT_UI4 with 0xFFFFFFFF holds 4294967295, and VT_I2 with -1 holds -1. A non-integer kind
// records a test failure and returns a Variant whose vt is set but whose value is left as
// constructed.
ql::Variant integerOf(VARTYPE vt, int64_t value)
{
    ql::Variant v;
    v.vt = vt;
    switch (vt) {
    case VT_I1: v.cVal = int8_t(value); break;
    case VT_UI1: v.bVal = uint8_t(value); break;
    case VT_I2: v.iVal = int16_t(value); break;
    case VT_UI2: v.uiVal = uint16_t(value); break;
    case VT_I4: v.lVal = int32_t(value); break;
    case VT_UI4: v.ulVal = uint32_t(value); break;
    case VT_INT: v.intVal = int32_t(value); break;
    case VT_UINT: v.uintVal = uint32_t(value); break;
    default: ADD_FAILURE() << "not an integer kind";
    }
    return v;
}

TEST_F(Collections, CountsAndTheInterfacesOfFixPoints)
{
    // Objects counts the fix point once, so there are 4 items. Tracers gives 2 because it counts
    // the fix point as well as the tracer.
    EXPECT_EQ(count(objects().get()), 4);
    ql::ComPtr<IqlKvdObjects> tracers, fixes, sticks, angles;
    ASSERT_EQ(m_data->get_Tracers(tracers.put()), S_OK);
    ASSERT_EQ(m_data->get_FixPoints(fixes.put()), S_OK);
    ASSERT_EQ(m_data->get_Sticks(sticks.put()), S_OK);
    ASSERT_EQ(m_data->get_Angles(angles.put()), S_OK);
    EXPECT_EQ(count(tracers.get()), 2);
    EXPECT_EQ(count(fixes.get()), 1);
    EXPECT_EQ(count(sticks.get()), 1);
    EXPECT_EQ(count(angles.get()), 1);

    ql::ComPtr<IqlKvdObject> fromFixPoints, fromObjects;
    // Indices start at 1. The same fix point, reached through FixPoints, answers only
    // IqlKvdTracer; reached through Objects at index 2, it answers IqlKvdFixPoint too. The
    // interfaces a wrapper offers depend on the collection that made it.
    ASSERT_EQ(fixes->Item(ql::Variant(int32_t(1)), fromFixPoints.put()), S_OK);
    EXPECT_TRUE(answers<IqlKvdTracer>(fromFixPoints.get()));
    EXPECT_FALSE(answers<IqlKvdFixPoint>(fromFixPoints.get()));
    ASSERT_EQ(objects()->Item(ql::Variant(int32_t(2)), fromObjects.put()), S_OK);
    EXPECT_TRUE(answers<IqlKvdTracer>(fromObjects.get()));
    EXPECT_TRUE(answers<IqlKvdFixPoint>(fromObjects.get()));
    int32_t a = 0, b = 0;
    fromFixPoints->get_Handle(&a);
    fromObjects->get_Handle(&b);
    // Both wrappers carry the same handle, so they refer to the same model object.
    EXPECT_EQ(a, b);
    EXPECT_NE(fromFixPoints.get(), fromObjects.get()) << "each getter makes fresh wrappers";
}

TEST_F(Collections, ItemTakesEveryIntegerKindAndNothingElse)
{
    ql::ComPtr<IqlKvdObjects> all = objects();
    int32_t first = 0;
    m_tracer->get_Handle(&first);
    // With 4 items the valid indices are 1 to 4. For every integer kind, index 1 gives the first
    // created object (the tracer), while 0 and 5 fall outside the range and give E_FAIL.
    for (VARTYPE vt : {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT}) {
        ql::ComPtr<IqlKvdObject> item;
        ASSERT_EQ(all->Item(integerOf(vt, 1), item.put()), S_OK) << vt;
        int32_t id = 0;
        item->get_Handle(&id);
        EXPECT_EQ(id, first) << vt;
        EXPECT_EQ(all->Item(integerOf(vt, 0), item.put()), E_FAIL) << vt;
        EXPECT_EQ(all->Item(integerOf(vt, 5), item.put()), E_FAIL) << vt;
    }
    // Unsigned kinds are taken unsigned: 0xFFFFFFFF is no small index.
    ql::ComPtr<IqlKvdObject> item;
    // As VT_UI4 the value is read as 4294967295, which is out of range. As VT_I2, -1 is out of
    // range on the low side.
    EXPECT_EQ(all->Item(integerOf(VT_UI4, 0xFFFFFFFF), item.put()), E_FAIL);
    EXPECT_EQ(all->Item(integerOf(VT_I2, -1), item.put()), E_FAIL);
    // A string, a double and an empty Variant are each refused with E_FAIL, even when their value
    // would read as 1, and the out pointer is left null.
    for (const ql::Variant& bad : {ql::Variant("1"), ql::Variant(1.0), ql::Variant()}) {
        EXPECT_EQ(all->Item(bad, item.put()), E_FAIL) << bad.vt;
        EXPECT_FALSE(item);
    }
    // By name the index goes through the dispatch table's Variant parameter unchanged.
    ql::AutomationClient client(all.get());
    ql::Variant result;
    EXPECT_EQ(client.call("Item", {"1"}, &result), E_FAIL);
    ASSERT_EQ(client.call("Item", {integerOf(VT_I2, 4)}, &result), S_OK);
    ql::AutomationClient fourth = kvdctltest::objectOf(result);
    EXPECT_EQ(kvdctltest::get(fourth, "TypeName").asUtf8(), "Angle");
}

TEST_F(Collections, EnumerationFollowsTheObjectOrder)
{
    // The handles of the four objects that SetUp created, in creation order.
    int32_t t = 0, f = 0, s = 0, a = 0;
    m_tracer->get_Handle(&t);
    m_fix->get_Handle(&f);
    m_stick->get_Handle(&s);
    m_angle->get_Handle(&a);
    ql::ComPtr<IqlKvdObjects> before = objects();
    EXPECT_EQ(enumerated(before.get()), (std::vector<int32_t>{t, f, s, a}));
    // MoveOderBackward takes the tracer from the first place to the last in a newly fetched
    // collection. The collection fetched earlier still lists the old order.
    ASSERT_EQ(m_tracer->MoveOderBackward(), S_OK);
    EXPECT_EQ(enumerated(objects().get()), (std::vector<int32_t>{f, s, a, t}));
    EXPECT_EQ(enumerated(before.get()), (std::vector<int32_t>{t, f, s, a})) << "a snapshot does not follow";
}

TEST_F(Collections, RemoveAnswersAndAddedItemsStayAlive)
{
    ql::ComPtr<IqlKvdObjects> all = objects();
    // Remove on Objects answers E_NOTIMPL and leaves the count at 4.
    EXPECT_EQ(all->Remove(ql::Variant(int32_t(1))), E_NOTIMPL);
    EXPECT_EQ(count(all.get()), 4);

    ql::ComPtr<IqlKvdGraph> graph;
    ASSERT_EQ(m_data->CreateGraph(graph.put()), S_OK);
    ql::ComPtr<IqlKvdGraphs> graphs;
    ASSERT_EQ(m_data->get_Graphs(graphs.put()), S_OK);
    int32_t n = 0;
    // Graphs.Remove answers S_OK to the integer index 1 and E_FAIL to the string "1". The count
    // read in between is 1.
    EXPECT_EQ(graphs->Remove(ql::Variant(int32_t(1))), S_OK);
    graphs->get_Count(&n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(graphs->Remove(ql::Variant("1")), E_FAIL);
    // A standalone Regions collection answers S_OK to Remove(1) without anything having been added
    // to it.
    ql::ComPtr<IqlKvdRegions> regions = newKvdRegions();
    EXPECT_EQ(regions->Remove(ql::Variant(int32_t(1))), S_OK);

    // The collection holds its own reference to what it was given.
    int32_t id = 0;
    m_stick->get_Handle(&id);
    {
        // The added stick wrapper is bound by put_Handle to the existing stick and handed over as
        // IqlKvdObject. Both local pointers are released at the closing brace, so item 5 can still
        // be read below only if the collection kept its own reference.
        ql::ComPtr<IqlKvdStick> added = newKvdStick();
        ASSERT_EQ(added->put_Handle(id), S_OK);
        ql::ComPtr<IqlKvdObject> asObject;
        ASSERT_EQ(added.as(&asObject), S_OK);
        ASSERT_EQ(all->Add(asObject.get()), S_OK);
    }
    EXPECT_EQ(count(all.get()), 5);
    ql::ComPtr<IqlKvdObject> fifth;
    // The added item comes after the 4 created ones. It keeps the bound handle and reports the
    // type name Stick.
    ASSERT_EQ(all->Item(ql::Variant(int32_t(5)), fifth.put()), S_OK);
    int32_t got = 0;
    EXPECT_EQ(fifth->get_Handle(&got), S_OK);
    EXPECT_EQ(got, id);
    ql::Bstr type;
    EXPECT_EQ(fifth->get_TypeName(type.put()), S_OK);
    EXPECT_EQ(type.utf8(), "Stick");
}

} // namespace
