// The server as a registered module: its registry entries, creation by ProgID, unloading,
// error-info support and aggregation.
#include <gtest/gtest.h>

#include "kvddatacontrol/kvddatacontrol.h"
#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "platform/com/create.h"
#include "platform/com/registry.h"

namespace {

using kvdctltest::ServerModule;

// One expected registry row per class; all 15 classes of the server are listed in kEntries.
struct Expected {
    const char* progId;          // version-independent
    const char* versionedProgId; // ".1"
    const char* threading;
    bool laterClass; // the three with Programmable, TypeLib and "<class> Class"
    const char* name;
    bool creatable; // implemented here and creatable by ProgID
};

const Expected kEntries[] = {
    {"QlKvdDataControl.qlKvdData", "QlKvdDataControl.qlKvdData.1", "both", false, "2D-KVD データ クラス", true},
    {"QlKvdDataControl.qlKvdObjects", "QlKvdDataControl.qlKvdObjects.1", "both", false, "2D-KVD オブジェクト コレクション", true},
    {"QlKvdDataControl.qlKvdTracer", "QlKvdDataControl.qlKvdTracer.1", "both", false, "2D-KVD トレーサ クラス", true},
    {"QlKvdDataControl.qlKvdFixPoint", "QlKvdDataControl.qlKvdFixPoint.1", "both", false, "2D-KVD 固定点クラス", true},
    {"QlKvdDataControl.qlKvdStick", "QlKvdDataControl.qlKvdStick.1", "both", false, "2D-KVD 線分クラス", true},
    {"QlKvdDataControl.qlKvdAngle", "QlKvdDataControl.qlKvdAngle.1", "both", false, "2D-KVD 二辺挟角クラス", true},
    {"QlKvdDataControl.qlKvdGraph", "QlKvdDataControl.qlKvdGraph.1", "both", false, "2D-KVD グラフ クラス", true},
    {"QlKvdDataControl.qlKvdGraphs", "QlKvdDataControl.qlKvdGraphs.1", "both", false, "2D-KVD グラフ コレクション", true},
    {"QlKvdDataControl.qlKvdHelper", "QlKvdDataControl.qlKvdHelper.1", "both", false, "2D-KVD ヘルパー クラス", true},
    {"QlKvdDataControl.qlKvdRegion", "QlKvdDataControl.qlKvdRegion.1", "both", false, "2D-KVD 追跡領域クラス", true},
    {"QlKvdDataControl.qlKvdRegions", "QlKvdDataControl.qlKvdRegions.1", "both", false, "2D-KVD 追跡領域コレクション", true},
    {"QlKvdDataControl.KvdDrawHelper", "QlKvdDataControl.KvdDrawHelper.1", "both", false, "2D-KVD グラフ ヘルパー クラス", true},
    {"qlKvdDataControl.qlKvdGridHelper", "qlKvdDataControl.qlKvdGridHelper.1", "Apartment", true, "qlKvdGridHelper Class", true},
    {"qlKvdDataControl.qlKvdRenderer", "qlKvdDataControl.qlKvdRenderer.1", "Apartment", true, "qlKvdRenderer Class", true},
    {"qlKvdDataControl.qlKvdMouseHandler7_Tra", "qlKvdDataControl.qlKvdMouseHandler7_T.1", "Apartment", true,
     "qlKvdMouseHandler7_TracerSelect Class", true},
};

// Swaps the case of each ASCII letter, so "QlKvd" becomes "qLkVD". The cast to unsigned char keeps
// bytes above 127 valid input for islower.
std::string flipCase(std::string s)
{
    for (char& c : s)
        c = std::islower(static_cast<unsigned char>(c)) ? char(std::toupper(c)) : char(std::tolower(c));
    return s;
}

TEST(Registration, FifteenEntriesWithProgIdsThreadingAndExtras)
{
    ServerModule server;
    const ql::ClassRegistry registry = ql::ClassRegistry::fromEnvironment();
    // The registry must hold exactly one class per row of kEntries, with nothing extra.
    EXPECT_EQ(registry.all().size(), std::size(kEntries));
    const std::string libid = ql::guidToString(ql::kvd::LIBID_KVD2D);
    for (const Expected& e : kEntries) {
        SCOPED_TRACE(e.progId);
        auto byIndependent = registry.findProgId(e.progId);
        auto byVersioned = registry.findProgId(e.versionedProgId);
        ASSERT_TRUE(byIndependent && byVersioned);
        EXPECT_TRUE(ql::sameGuid(byIndependent->clsid, byVersioned->clsid));
        EXPECT_EQ(byVersioned->progId, e.versionedProgId);
        EXPECT_EQ(byVersioned->versionIndependentProgId, e.progId);
        EXPECT_EQ(byVersioned->threadingModel, e.threading);
        EXPECT_EQ(byVersioned->name, e.name);
        // CurVer of each class points at its versioned ProgID.
        EXPECT_EQ(byVersioned->curVer, e.versionedProgId);
        using Extras = std::vector<std::pair<std::string, std::string>>;
        // Only rows marked laterClass carry extra values: an empty Programmable and a TypeLib
        // equal to the library id.
        const Extras expected = e.laterClass ? Extras{{"Programmable", ""}, {"TypeLib", libid}} : Extras{};
        EXPECT_EQ(byVersioned->extras, expected);
    }
}

TEST(Registration, EachCreatableClassByEachProgIdInAnyCase)
{
    ServerModule server;
    for (const Expected& e : kEntries) {
        // Each class is created by its version-independent ProgID, its versioned ProgID and the
        // case-swapped ProgID, so ProgID lookup must ignore case.
        for (std::string name : {std::string(e.progId), std::string(e.versionedProgId), flipCase(e.progId)}) {
            SCOPED_TRACE(name);
            ql::ComPtr<IUnknown> object;
            HRESULT hr = ql::createInstance(name, nullptr, IUnknown::iid, object.putVoid());
            if (e.creatable) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_TRUE(object);
            } else {
                // Rows not marked creatable must be refused with CLASS_E_CLASSNOTAVAILABLE rather
                // than any other failure.
                EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
            }
        }
    }
}

TEST(Registration, UnregisterRemovesEveryEntryAndUnloadWaitsForObjects)
{
    ServerModule server;
    auto canUnload = server.function<ql::DllCanUnloadNowFunction>("DllCanUnloadNow");
    ASSERT_NE(canUnload, nullptr);
    // With no objects alive, the module reports that it can be unloaded.
    EXPECT_EQ(canUnload(), S_OK);
    {
        ql::ComPtr<IUnknown> data, tracer;
        ASSERT_EQ(ql::createInstance("QlKvdDataControl.qlKvdData", nullptr, IUnknown::iid, data.putVoid()), S_OK);
        ASSERT_EQ(ql::createInstance("QlKvdDataControl.qlKvdTracer", nullptr, IUnknown::iid, tracer.putVoid()), S_OK);
        EXPECT_EQ(canUnload(), S_FALSE);
        data.reset();
        // After the data object is released, the tracer still alive keeps the module from
        // unloading.
        EXPECT_EQ(canUnload(), S_FALSE);
    }
    // Once the scope ends and the tracer is released, unloading is allowed again.
    EXPECT_EQ(canUnload(), S_OK);

    // Unregistering must leave the registry empty and no ProgID findable.
    server.unregister();
    const ql::ClassRegistry registry = ql::ClassRegistry::fromEnvironment();
    EXPECT_TRUE(registry.all().empty());
    for (const Expected& e : kEntries)
        EXPECT_FALSE(registry.findProgId(e.progId)) << e.progId;
}

TEST(Registration, ErrorInfoOnlyForTheDefaultInterfaceOfTheTwelve)
{
    ServerModule server;
    ql::ComPtr<ISupportErrorInfo> info;
    ASSERT_EQ(ql::createInstance("QlKvdDataControl.qlKvdTracer", nullptr, ISupportErrorInfo::iid,
                                         info.putVoid()),
              S_OK);
    // The tracer reports error info for its default interface only, not for the base object
    // interface it also implements.
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(ql::kvd::IqlKvdTracer::iid), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(ql::kvd::IqlKvdObject::iid), S_FALSE);

    ql::ComPtr<IUnknown> fix;
    ASSERT_EQ(ql::createInstance("QlKvdDataControl.qlKvdFixPoint", nullptr, IUnknown::iid, fix.putVoid()), S_OK);
    ASSERT_EQ(fix.as(&info), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(ql::kvd::IqlKvdFixPoint::iid), S_OK);
    // Likewise, the fix point reports error info for its own interface but not for the tracer
    // interface.
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(ql::kvd::IqlKvdTracer::iid), S_FALSE);

    for (const char* progId : {"qlKvdDataControl.qlKvdRenderer", "qlKvdDataControl.qlKvdMouseHandler7_Tra"}) {
        ql::ComPtr<IUnknown> object;
        ASSERT_EQ(ql::createInstance(progId, nullptr, IUnknown::iid, object.putVoid()), S_OK) << progId;
        void* p = nullptr;
        // The renderer and the mouse handler do not expose ISupportErrorInfo at all.
        EXPECT_EQ(object->QueryInterface(ISupportErrorInfo::iid, &p), E_NOINTERFACE) << progId;
    }
}

// An outer object that owns an aggregated qlKvdData and answers its interfaces through it.
class Outer final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // The outer answers IUnknown and its private IID itself; every other interface is asked of
        // the inner object.
        if (ql::sameGuid(iid, IUnknown::iid) || ql::sameGuid(iid, kOuterOnly)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        // Before the inner object exists, any other IID gets E_NOINTERFACE.
        return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Release only counts down; the outer lives on the stack, so its count is checked, not used to
    // free it.
    ULONG Release() override { return --refs; }

    // An IID only the outer knows, so finding it through the inner object proves the query was
    // delegated.
    static constexpr IID kOuterOnly{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    ULONG refs = 1;
    ql::ComPtr<IUnknown> inner;
};

TEST(Registration, AggregatedDataDelegatesToItsOuterObject)
{
    ServerModule server;
    Outer outer;
    // Passing &outer makes the data object aggregated; outer.inner then receives the inner's own
    // IUnknown.
    ASSERT_EQ(ql::createInstance("QlKvdDataControl.qlKvdData", &outer, IUnknown::iid, outer.inner.putVoid()),
              S_OK);
    ql::kvd::IqlKvdData* data = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(ql::kvd::IqlKvdData::iid, reinterpret_cast<void**>(&data)), S_OK);
    // The count starts at 1, and the IqlKvdData pointer from the inner adds 1 on the outer, giving
    // 2.
    EXPECT_EQ(outer.refs, 2u) << "the inner object's interfaces count on the outer";
    void* viaInner = nullptr;
    ASSERT_EQ(data->QueryInterface(Outer::kOuterOnly, &viaInner), S_OK);
    // The delegated query returns the outer itself and adds a reference, taking refs to 3.
    EXPECT_EQ(viaInner, &outer);
    outer.Release();
    data->Release();
    // outer.Release takes 3 to 2, and data->Release delegates to the outer and takes 2 to 1.
    EXPECT_EQ(outer.refs, 1u);
    // Releases the inner object's own IUnknown, the last reference to the aggregated data object.
    outer.inner.reset();
}

} // namespace
