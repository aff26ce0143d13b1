// End to end with the test-only module: registration from another process, lookup by ProgID and
// CLSID, creation through dlopen, late-bound use, enumeration, unregistration, bad entries.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/com/autoclient.h"
#include "platform/com/create.h"
#include "platform/com/module.h"
#include "platform/tests/com_testmodule/testmodule_ids.h"
#include "testsupport/com_testutil.h"

// Declared so that posix_spawn can hand the child this process's own environment, so that the
// registration tool sees the same variables as this test, including whichever of them choose the
// registry folders.
extern char** environ;

namespace {

// The module's path comes from the build. It is used both as the argument to the registration tool
// and for the RTLD_NOLOAD probes below, so the tool registers exactly the file these probes look
// for.
const std::string kModule = QL_COM_TESTMODULE;

// Runs the registration tool as its own process; answers its exit status.
int regtool(const char* action)
{
    // The argument vector ends in nullptr, as posix_spawn requires. The const_cast only fits its
    // char* parameter type; the strings themselves are not changed.
    const char* argv[] = {QL_COM_REGTOOL, action, kModule.c_str(), nullptr};
    pid_t pid = 0;
    // A nonzero result means the child never started. -1 can never be an exit status (those are 0
    // to 255), so a SetUp that asserts 0 fails in both cases.
    if (posix_spawn(&pid, QL_COM_REGTOOL, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    // waitpid blocks until the tool ends. A child ended by a signal has no exit status to read, so
    // it is reported as -1 like a spawn failure.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool moduleLoaded()
{
    // RTLD_NOLOAD only returns a handle when the module is already mapped and never loads it. That
    // handle still counts as a reference, so it is closed again at once to leave the load count as
    // it was.
    void* h = dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

HRESULT moduleCanUnloadNow()
{
    void* h = dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A module that is not mapped holds no objects, so it counts as free to unload.
    if (!h)
        return S_OK;
    auto canUnload = reinterpret_cast<ql::DllCanUnloadNowFunction>(dlsym(h, "DllCanUnloadNow"));
    // A module without the export answers E_FAIL, which fails TearDown's expectation of S_OK.
    HRESULT hr = canUnload ? canUnload() : E_FAIL;
    // The handle is closed only after the call, because canUnload points into the module and must
    // stay mapped while it runs.
    dlclose(h);
    return hr;
}

std::string text(ql::AutomationClient& object, const char* property)
{
    ql::Variant v;
    // A failing get is recorded as a non-fatal failure tagged with the property name. The test
    // then goes on with whatever v holds.
    EXPECT_EQ(object.get(property, &v), S_OK) << property;
    return v.asUtf8();
}

// An object of this program that aggregates whatever inner object it is given.
struct IOuter : IUnknown {
    // IOuter adds no methods; it only gives Outer an interface and IID of its own to list in
    // ComObject.
    static constexpr IID iid{0x3c2d1e0f, 0x1a2b, 0x4c5d, {0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};
};

// Any IID that ComObject does not find among its listed interfaces reaches queryExtra, which asks
// the aggregated inner object.
class Outer final : public ql::ComObject<IOuter> {
public:
    // Holds the inner object's non-delegating IUnknown, as returned by CreateInstance. It must be
    // reset before the last reference to Outer goes, as the test does before outer.reset().
    ql::ComPtr<IUnknown> inner;

protected:
    void* queryExtra(REFIID iid) override
    {
        void* p = nullptr;
        if (!inner || FAILED(inner->QueryInterface(iid, &p)))
            return nullptr;
        // Worked count: the outer is at 1. The inner's QueryInterface AddRefs through its outer,
        // giving 2. This Release brings it back to 1, and the core's AddRef for the caller makes
        // 2, one per holder.
        Release(); // the inner added it on us; ObjectCore adds the one handed out
        return p;
    }
};

class ComModuleTest : public ::testing::Test {
protected:
    // Fixture members are built before SetUp and destroyed after TearDown, so m_registry is in
    // place before the tool writes and stays for the whole test.
    void SetUp() override { ASSERT_EQ(regtool("register"), 0); }
    void TearDown() override
    {
        // Every object of the module is gone: it may unload, and does.
        EXPECT_EQ(moduleCanUnloadNow(), S_OK) << "an object or lock of the module leaked";
        ql::freeUnusedLibraries();
        EXPECT_FALSE(moduleLoaded());
        // Counts this program's own objects, such as Outer, separately from the module's.
        EXPECT_EQ(ql::thisModule().count(), 0);
    }

    comtest::ScopedRegistryFolder m_registry;
};

TEST_F(ComModuleTest, RegisteredInAnotherProcessFoundCreatedAndUsedByName)
{
    // The registering process has ended; what it wrote is all this one has.
    ql::ClassRegistry registry = ql::ClassRegistry::fromEnvironment();
    // The lookup uses a differently cased ProgID from the one later passed to create, so the test
    // expects ProgIDs to match without regard to case.
    auto bagByProgId = registry.findProgId("qlcomtest.BAG.1");
    ASSERT_TRUE(bagByProgId);
    EXPECT_TRUE(ql::sameGuid(bagByProgId->clsid, comtest::kBagClsid));
    // The stored path is canonical, so the expectation canonicalises kModule too.
    EXPECT_EQ(bagByProgId->modulePath, std::filesystem::canonical(kModule).string());
    EXPECT_EQ(bagByProgId->threadingModel, "Both");
    auto item = registry.find(comtest::kItemClsid);
    ASSERT_TRUE(item);
    // Extras must come back in their registered order, each compared as one key=value string.
    ASSERT_EQ(item->extras.size(), std::size(comtest::kItemExtras));
    for (size_t i = 0; i < item->extras.size(); ++i)
        EXPECT_EQ(item->extras[i].first + "=" + item->extras[i].second, comtest::kItemExtras[i]);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"QLCOMTEST.item", &clsid), S_OK);
    EXPECT_TRUE(ql::sameGuid(clsid, comtest::kItemClsid));
    EXPECT_FALSE(moduleLoaded()) << "lookups alone load nothing";

    ql::AutomationClient bag;
    // Creating by ProgID is what first maps the module, as moduleLoaded shows before and after.
    ASSERT_EQ(ql::AutomationClient::create("qlcomtest.bag", &bag), S_OK);
    EXPECT_TRUE(moduleLoaded());

    // Properties: write, read back; values coerced to the declared kinds.
    EXPECT_EQ(bag.put("caption", "箱"), S_OK);
    EXPECT_EQ(text(bag, "Caption"), "箱");
    // The string "2.5" is coerced to the declared double (VT_R8, 2.5). "abc" cannot be coerced,
    // and Count has no setter.
    EXPECT_EQ(bag.put("Scale", "2.5"), S_OK);
    ql::Variant scale;
    EXPECT_EQ(bag.get("SCALE", &scale), S_OK);
    EXPECT_EQ(scale.vt, VT_R8);
    EXPECT_EQ(scale.dblVal, 2.5);
    EXPECT_EQ(bag.put("Scale", "abc"), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bag.put("Count", 3), DISP_E_MEMBERNOTFOUND) << "read-only";

    // A method with an optional argument (default 7) and one given.
    ql::Variant first, second;
    // Add("a") takes the default value 7, and Add("b", 3) sets it. Add with no arguments misses
    // the required name.
    ASSERT_EQ(bag.call("Add", {"a"}, &first), S_OK);
    ASSERT_EQ(bag.call("Add", {"b", 3}, &second), S_OK);
    ql::AutomationClient a, b;
    ASSERT_EQ(ql::AutomationClient::fromVariant(first, &a), S_OK);
    ASSERT_EQ(ql::AutomationClient::fromVariant(second, &b), S_OK);
    EXPECT_EQ(text(a, "Name"), "a");
    EXPECT_EQ(text(a, "Value"), "7");
    EXPECT_EQ(text(b, "Value"), "3");
    EXPECT_EQ(bag.call("Add"), DISP_E_BADPARAMCOUNT);

    // A by-reference argument written back, with the optional suffix omitted and then given.
    int32_t count = 10;
    ql::Variant tally;
    // Each call adds 2 through the reference (10 to 12, then 12 to 14). The result is the caption
    // plus the suffix, "!" when it is omitted.
    ASSERT_EQ(bag.call("Tally", {ql::byRef(count)}, &tally), S_OK);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(tally.asUtf8(), "箱!");
    ASSERT_EQ(bag.call("Tally", {ql::byRef(count), "?"}, &tally), S_OK);
    EXPECT_EQ(count, 14);
    EXPECT_EQ(tally.asUtf8(), "箱?");

    // The collection through _NewEnum / IEnumVARIANT, and by index.
    std::vector<ql::Variant> items;
    ASSERT_EQ(bag.items(&items), S_OK);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].asUtf8(), "a") << "an item's default member is its name";
    EXPECT_EQ(items[1].asUtf8(), "b");
    ql::Variant byIndex;
    // Index 2 returns the same object as the second Add, so indexes start at 1. Index 5 is past
    // the two items, and its error comes back unchanged.
    ASSERT_EQ(bag.call("Item", {2}, &byIndex), S_OK);
    EXPECT_EQ(byIndex.pdispVal, second.pdispVal);
    EXPECT_EQ(bag.call("Item", {5}, &byIndex), E_INVALIDARG) << "the member's own error";

    // Object reference property.
    ASSERT_EQ(bag.putRef("Owner", first), S_OK);
    ql::Variant owner;
    ASSERT_EQ(bag.get("Owner", &owner), S_OK);
    EXPECT_EQ(owner.pdispVal, first.pdispVal);

    // Fail returns the HRESULT it is given as the call's result. The object then denies rich error
    // info for IDispatch.
    EXPECT_EQ(bag.call("Fail", {int32_t(E_ACCESSDENIED)}), E_ACCESSDENIED);
    ql::ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(bag.object()->QueryInterface(ISupportErrorInfo::iid, sei.putVoid()), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IDispatch::iid), S_FALSE);

    // Creation by CLSID gives a separate object.
    ql::ComPtr<IDispatch> other;
    ASSERT_EQ(CoCreateInstance(comtest::kBagClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               other.putVoid()),
              S_OK);
    ql::AutomationClient otherBag(other.get());
    // The new object's empty caption shows it shares no state with bag.
    EXPECT_EQ(text(otherBag, "Caption"), "");

    // Still alive objects keep the module.
    EXPECT_EQ(ql::freeUnusedLibraries(), 0u);
    EXPECT_TRUE(moduleLoaded());
    // Every Variant, client and pointer holding a module object is released here. Any one left
    // would make TearDown's unload check fail.
    for (ql::Variant* v : {&first, &second, &byIndex, &owner})
        VariantClear(v);
    items.clear();
    for (ql::AutomationClient* c : {&bag, &a, &b, &otherBag})
        c->reset();
    sei.reset();
    other.reset();

    // Unregistration, also from another process, removes the entries.
    ASSERT_EQ(regtool("unregister"), 0);
    // A fresh registry is read from the environment, so it sees what the other process removed.
    EXPECT_FALSE(ql::ClassRegistry::fromEnvironment().find(comtest::kBagClsid));
    ql::AutomationClient gone;
    // A ProgID that is not found gives CO_E_CLASSSTRING, while a CLSID that is not found gives
    // REGDB_E_CLASSNOTREG.
    EXPECT_EQ(ql::AutomationClient::create("QlComTest.Bag", &gone), CO_E_CLASSSTRING);
    EXPECT_EQ(CoCreateInstance(comtest::kBagClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               other.putVoid()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ComModuleTest, FactoriesAggregateWhereAllowedAndLockTheModule)
{
    ql::ComPtr<IClassFactory> itemFactory, bagFactory;
    // Getting a class object maps the module through its factory export, without creating an
    // instance.
    ASSERT_EQ(ql::getClassObject(comtest::kItemClsid, IClassFactory::iid, itemFactory.putVoid()), S_OK);
    ASSERT_EQ(ql::getClassObject(comtest::kBagClsid, IClassFactory::iid, bagFactory.putVoid()), S_OK);

    // An outer object from this program; the item becomes part of it.
    ql::ComPtr<Outer> outer = ql::makeObject<Outer>();
    // The static_cast selects the IOuter base. Its pointer is the outer identity that the
    // aggregated item must report.
    IUnknown* outerId = static_cast<IOuter*>(outer.get());
    // When aggregating, only IUnknown may be asked for. The result is the inner object's own
    // unknown, kept in outer->inner.
    ASSERT_EQ(itemFactory->CreateInstance(outerId, IUnknown::iid, outer->inner.putVoid()), S_OK);
    ql::ComPtr<IDispatch> asDispatch;
    // Outer does not list IDispatch, so this request goes through queryExtra to the aggregated
    // item.
    ASSERT_EQ(outerId->QueryInterface(IDispatch::iid, asDispatch.putVoid()), S_OK);
    ql::AutomationClient client(asDispatch.get());
    EXPECT_EQ(client.put("Name", "inner"), S_OK);
    EXPECT_EQ(text(client, "Name"), "inner");
    IUnknown* id = nullptr;
    ASSERT_EQ(asDispatch->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&id)), S_OK);
    EXPECT_EQ(id, outerId) << "the aggregated item answers the outer identity";
    id->Release();

    void* out = nullptr;
    // The item factory refuses to aggregate for any IID other than IUnknown, and the bag factory
    // refuses aggregation outright. out stays null throughout.
    EXPECT_EQ(itemFactory->CreateInstance(outerId, IDispatch::iid, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(bagFactory->CreateInstance(outerId, IUnknown::iid, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // client and asDispatch hold references on the outer. The inner pointer is dropped before the
    // outer so the outer's last Release finds nothing pending.
    client.reset();
    asDispatch.reset();
    outer->inner.reset();
    outer.reset();

    // A server lock keeps the module after its objects and factories are gone.
    ASSERT_EQ(bagFactory->LockServer(TRUE), S_OK);
    bagFactory.reset();
    itemFactory.reset();
    EXPECT_EQ(moduleCanUnloadNow(), S_FALSE);
    EXPECT_EQ(ql::freeUnusedLibraries(), 0u);
    ASSERT_EQ(ql::getClassObject(comtest::kBagClsid, IClassFactory::iid, bagFactory.putVoid()), S_OK);
    EXPECT_EQ(bagFactory->LockServer(FALSE), S_OK);
    bagFactory.reset();

    // A null output pointer is refused before any lookup.
    EXPECT_EQ(ql::getClassObject(comtest::kItemClsid, IClassFactory::iid, nullptr), E_POINTER);
}

TEST_F(ComModuleTest, BadEntriesGiveClearResults)
{
    ql::ClassRegistry registry = ql::ClassRegistry::fromEnvironment();
    // Every row reuses this CLSID, so each registry.write replaces the previous row's entry.
    const CLSID unknownClass{0x01234567, 0x89ab, 0x4cde, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
    comtest::TempFolder scratch;
    const std::string notElf = scratch.path() + "/libnot.so";
    // The file exists but holds text, so loading fails just as it does for a missing file.
    std::ofstream(notElf) << "not a library";

    struct Row {
        const char* what;
        std::string module;
        std::string factory;
        HRESULT hr;
        const char* reported; // part of the debug report, or null
    };
    // Expected results: a module that cannot load gives CO_E_DLLNOTFOUND; a missing factory symbol
    // gives CO_E_ERRORINDLL; a real module whose factory does not know the class gives
    // CLASS_E_CLASSNOTAVAILABLE, with nothing required in the debug report.
    const Row rows[] = {
        {"missing module", scratch.path() + "/libgone.so", "DllGetClassObject", CO_E_DLLNOTFOUND, "cannot load"},
        {"not a library", notElf, "DllGetClassObject", CO_E_DLLNOTFOUND, "cannot load"},
        {"no factory symbol", kModule, "NoSuchFactory", CO_E_ERRORINDLL, "NoSuchFactory"},
        {"class not in the module", kModule, "DllGetClassObject", CLASS_E_CLASSNOTAVAILABLE, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ql::ClassRecord r;
        r.clsid = unknownClass;
        r.progId = "QlComTest.Broken.1";
        r.modulePath = row.module;
        r.factorySymbol = row.factory;
        ASSERT_EQ(registry.write(r), S_OK);
        comtest::DebugCapture debug;
        ql::ComPtr<IUnknown> object;
        // The ProgID is given in lower case, so a failure here comes from loading, not from the
        // lookup.
        EXPECT_EQ(ql::createInstance("qlcomtest.broken.1", nullptr, IUnknown::iid, object.putVoid()), row.hr);
        EXPECT_FALSE(object);
        if (row.reported) {
            EXPECT_TRUE(debug.any(row.reported));
        }
    }
    ql::ComPtr<IUnknown> object;
    // The entry only describes a module to load in this process, so a request for a local server
    // alone finds nothing registered.
    EXPECT_EQ(CoCreateInstance(unknownClass, nullptr, 0x4 /* local server */, IUnknown::iid, object.putVoid()),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(registry.remove(unknownClass), S_OK);
    EXPECT_EQ(ql::createInstance(unknownClass, nullptr, IUnknown::iid, object.putVoid()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ql::createInstance("No.Such.Class", nullptr, IUnknown::iid, object.putVoid()), CO_E_CLASSSTRING);
}

} // namespace
