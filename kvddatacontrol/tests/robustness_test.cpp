// Every member of every interface, called by name on a wrapper with no model object (Handle 0,
// or an object that was removed, or a set that was released), fails cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "testsupport/tempfolder.h"

namespace {

using namespace ql::kvd;

// Arguments of the declared kinds for one call; by-reference ones point at storage kept here.
class Arguments {
public:
    // Builds one value per declared parameter, in declaration order; each by-reference long or
    // double takes the next unused element of m_longs or m_doubles, so two out-parameters of one
    // member never share storage.
    explicit Arguments(const ql::DispMember& m)
    {
        m_values.reserve(m.paramCount);
        for (uint16_t i = 0; i < m.paramCount; ++i)
            m_values.push_back(make(m.params[i], m.kind));
    }
    ~Arguments()
    {
        // An out-parameter may have filled m_text or m_object during Invoke, so both are released
        // here along with the object.
        SysFreeString(m_text);
        VariantClear(&m_object);
    }
    // rgvarg order: the last argument first.
    std::vector<VARIANTARG> reversed() const
    {
        // The copies are plain copies of the VARIANTARG structs: any string or pointer in them
        // still belongs to m_values, so this Arguments must outlive the Invoke that reads them.
        std::vector<VARIANTARG> out;
        for (auto it = m_values.rbegin(); it != m_values.rend(); ++it)
            out.push_back(*it);
        return out;
    }

private:
    ql::Variant make(const ql::DispParam& p, ql::DispKind kind)
    {
        // Each by-value kind gets a fixed harmless value; for example a DispLet of a parameter
        // named "value" of type VT_I4 gets 12345, which is how Handle let is swept, while every
        // other VT_I4 argument, such as an index of a get, gets 1.
        switch (p.type) {
        case VT_I4: return ql::Variant(int32_t(kind == ql::DispLet && std::string(p.name) == "value" ? 12345 : 1));
        case VT_UI4: return ql::Variant(int32_t(1));
        case VT_R8: return ql::Variant(1.0);
        case VT_BOOL: return ql::Variant(true);
        case VT_BSTR: return ql::Variant("x");
        case VT_DISPATCH: return ql::Variant(static_cast<IDispatch*>(nullptr));
        // The swept VARIANT parameters are addresses: readable memory, so a failure can only come
        // from the missing model object.
        case VT_VARIANT: return ql::Variant(int64_t(reinterpret_cast<intptr_t>(&m_rect)));
        case VT_BYREF | VT_I4: return ql::byRef(m_longs[m_nextLong++]);
        case VT_BYREF | VT_R8: return ql::byRef(m_doubles[m_nextDouble++]);
        case VT_BYREF | VT_BSTR: return ql::byRef(m_text);
        // The slot starts as a VT_DISPATCH with a null pointer, so the destructor's VariantClear
        // has nothing to release unless the member stored an object there.
        case VT_BYREF | VT_DISPATCH: {
            m_object.vt = VT_DISPATCH;
            m_object.pdispVal = nullptr;
            return ql::byRef(m_object);
        }
        default:
            // Records the gap as a test failure but returns an empty value, so the sweep goes on
            // with the remaining members.
            ADD_FAILURE() << "no argument for kind " << p.type << " of " << p.name;
            return ql::Variant();
        }
    }

    // The rectangle whose address every VT_VARIANT argument carries.
    RECT m_rect{0, 0, 10, 10};
    int32_t m_longs[4] = {};
    double m_doubles[4] = {};
    int m_nextLong = 0, m_nextDouble = 0;
    BSTR m_text = nullptr;
    VARIANT m_object{};
    std::vector<ql::Variant> m_values;
};

// The member's own HRESULT (from the exception info), or the dispatch error.
HRESULT invoke(IDispatch* object, const ql::DispMember& m)
{
    // args holds the storage the by-reference arguments point into, so it lives to the end of this
    // function, past Invoke.
    Arguments args(m);
    std::vector<VARIANTARG> v = args.reversed();
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params;
    params.rgvarg = v.data();
    params.cArgs = UINT(v.size());
    // A property put must name its value argument DISPID_PROPERTYPUT; without it the dispatcher
    // would refuse the call before the member ran.
    if (m.kind == ql::DispLet || m.kind == ql::DispSet) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    ql::Variant result;
    EXCEPINFO info;
    UINT argErr = 0;
    DISPID id = 0;
    std::u16string name(m.name, m.name + std::strlen(m.name));
    const OLECHAR* names[] = {name.c_str()};
    // The name must resolve to the id in the table, so the table and the interface's name lookup
    // are checked to agree before the id is used.
    EXPECT_EQ(object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK) << m.name;
    EXPECT_EQ(id, m.id) << m.name;
    // m.kind is passed unchanged as the Invoke flags.
    HRESULT hr = object->Invoke(m.id, GUID_NULL, 0, WORD(m.kind), &params, &result, &info, &argErr);
    // A member that fails raises an exception whose scode is its own HRESULT; returning that lets
    // sweep tell the member's refusal from a dispatch error. clearExcepInfo releases the strings
    // Invoke put in info.
    if (hr == DISP_E_EXCEPTION) {
        hr = info.scode;
        ql::clearExcepInfo(&info);
    }
    return hr;
}

// One interface of one object to sweep, with the table that lists the members to call through it.
struct Target {
    const char* what;
    ql::ComPtr<IDispatch> object; // through the interface of the table
    const ql::DispTable* table;
    // Entries are the member name plus the kindName suffix, for example "Handle get" or "Create".
    std::vector<std::string> skip; // members that need no model object
};

std::string kindName(ql::DispKind k)
{
    // Method calls get no suffix, so a skip entry for a method is its bare name; Handle read
    // through DispGet gives the label "tracer.Handle get".
    return k == ql::DispGet ? " get" : k == ql::DispLet ? " let" : k == ql::DispSet ? " putref" : "";
}

void sweep(const Target& t)
{
    // Every listed member must fail, and not with one of the three dispatch errors, since those
    // mean the arguments or the member were refused before the member's code ran.
    for (size_t i = 0; i < t.table->count; ++i) {
        const ql::DispMember& m = t.table->members[i];
        const std::string label = std::string(t.what) + "." + m.name + kindName(m.kind);
        if (std::find(t.skip.begin(), t.skip.end(), std::string(m.name) + kindName(m.kind)) != t.skip.end())
            continue;
        const HRESULT hr = invoke(t.object.get(), m);
        EXPECT_TRUE(FAILED(hr)) << label;
        EXPECT_FALSE(hr == DISP_E_TYPEMISMATCH || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_MEMBERNOTFOUND)
            << label << " did not reach the member: " << std::hex << hr;
    }
}

template <class I, class P>
ql::ComPtr<IDispatch> through(const P& object)
{
    ql::ComPtr<I> i;
    EXPECT_EQ(object.as(&i), S_OK);
    return ql::ComPtr<IDispatch>(static_cast<IDispatch*>(i.get()));
}

// Handle get answers the stored id without a model object; Handle let is swept with 12345.
const std::vector<std::string> kHandleGet = {"Handle get"};

std::vector<Target> objectTargets(const ql::ComPtr<IqlKvdTracer>& tracer, const ql::ComPtr<IqlKvdFixPoint>& fix,
                                  const ql::ComPtr<IqlKvdStick>& stick, const ql::ComPtr<IqlKvdAngle>& angle,
                                  const ql::ComPtr<IqlKvdGraph>& graph, const ql::ComPtr<IqlKvdRegion>& region)
{
    // The tracer and the fix point are swept twice: once through their own interface and once
    // through IqlKvdObject. Both tests build their targets through this one list.
    return {
        {"tracer", through<IqlKvdTracer>(tracer), &IqlKvdTracer::dispatchTable(), kHandleGet},
        {"tracer as object", through<IqlKvdObject>(tracer), &IqlKvdObject::dispatchTable(), kHandleGet},
        {"fix point", through<IqlKvdFixPoint>(fix), &IqlKvdTracer::dispatchTable(), kHandleGet},
        {"fix point as object", through<IqlKvdObject>(fix), &IqlKvdObject::dispatchTable(), kHandleGet},
        {"stick", through<IqlKvdStick>(stick), &IqlKvdStick::dispatchTable(), kHandleGet},
        {"stick as object", through<IqlKvdObject>(stick), &IqlKvdObject::dispatchTable(), kHandleGet},
        {"angle", through<IqlKvdAngle>(angle), &IqlKvdAngle::dispatchTable(), kHandleGet},
        {"graph", through<IqlKvdGraph>(graph), &IqlKvdGraph::dispatchTable(), kHandleGet},
        {"region", through<IqlKvdRegion>(region), &IqlKvdRegion::dispatchTable(), kHandleGet},
    };
}

// Create and Load make a set of their own; they are what a data object without one is for.
const std::vector<std::string> kDataSkips = {"Handle get", "Create", "Load"};

TEST(Robustness, EveryMemberOfAWrapperWithHandleZeroFails)
{
    // Freshly made wrappers hold Handle 0, so each member has no model object to act on.
    for (const Target& t : objectTargets(newKvdTracer(), newKvdFixPoint(), newKvdStick(), newKvdAngle(),
                                         newKvdGraph(), newKvdRegion()))
        sweep(t);
    sweep({"data", through<IqlKvdData>(newKvdData()), &IqlKvdData::dispatchTable(), kDataSkips});
    sweep({"renderer", through<IqlKvdRenderer>(newKvdRenderer()), &IqlKvdRenderer::dispatchTable(), {}});
    // One handler object is swept through two interfaces, each with its own table.
    ql::ComPtr<IqlKvdMouseHandler7_TracerSelect> handler = newKvdMouseHandler();
    sweep({"mouse handler", through<IqlKvdMouseHandler7>(handler), &IqlKvdMouseHandler7::dispatchTable(), {}});
    sweep({"mouse handler create", through<IqlKvdMouseHandler7_TracerSelect>(handler),
           &IqlKvdMouseHandler7_TracerSelect::dispatchTable(), {}});
}

TEST(Robustness, EveryMemberOfAWrapperOfARemovedObjectFails)
{
    qltest::TempFolder folder;
    ql::ComPtr<IqlKvdData> data = newKvdData();
    VARIANT_BOOL ok = 0;
    ql::Bstr movie(folder.path() + "/r.avi");
    // A set needs a movie and a frame count before objects can be made in it.
    ASSERT_EQ(data->Create(movie.get(), 0, &ok), S_OK);
    ASSERT_EQ(data->put_FrameCount(4), S_OK);
    ql::ComPtr<IqlKvdTracer> tracer;
    ql::ComPtr<IqlKvdFixPoint> fix;
    ql::ComPtr<IqlKvdStick> stick;
    ql::ComPtr<IqlKvdAngle> angle;
    ql::ComPtr<IqlKvdGraph> graph;
    ql::ComPtr<IqlKvdRegion> region;
    ASSERT_EQ(data->CreateTracer(tracer.put()), S_OK);
    ASSERT_EQ(data->CreateFixPoint(fix.put()), S_OK);
    ASSERT_EQ(data->CreateStick(stick.put()), S_OK);
    ASSERT_EQ(data->CreateAngle(angle.put()), S_OK);
    ASSERT_EQ(data->CreateGraph(graph.put()), S_OK);
    ASSERT_EQ(data->CreateRegion(region.put()), S_OK);
    // Linking the stick to the tracer and the angle to the fix point makes the two Remove calls
    // below take them along, so all six wrappers end up over removed objects.
    ASSERT_EQ(stick->putref_Tracer1(tracer.get()), S_OK);
    ASSERT_EQ(angle->putref_Tracer0(fix.get()), S_OK);
    VARIANT_BOOL removed = 0;
    ASSERT_EQ(tracer->Remove(&removed), S_OK); // takes the stick along
    ASSERT_EQ(fix->Remove(&removed), S_OK);    // takes the angle along
    ASSERT_EQ(graph->Remove(&removed), S_OK);
    ASSERT_EQ(region->Remove(&removed), S_OK);
    // The same sweep as for Handle 0, now on wrappers whose handles once named objects.
    for (const Target& t : objectTargets(tracer, fix, stick, angle, graph, region))
        sweep(t);

    // A data object whose set was released by its owner.
    int32_t id = 0;
    // view adopts the set by its handle; resetting data releases the owner, which releases the set
    // and leaves view holding the id of a released set.
    ASSERT_EQ(data->get_Handle(&id), S_OK);
    ql::ComPtr<IqlKvdData> view = newKvdData();
    ASSERT_EQ(view->put_Handle(id), S_OK);
    data.reset();
    sweep({"released data", through<IqlKvdData>(view), &IqlKvdData::dispatchTable(), kDataSkips});
}

} // namespace
