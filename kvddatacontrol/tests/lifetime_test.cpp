// How long the server's ids and its module live: ids of deleted objects are freed and reused, a
// full id table refuses creation, and a host that links the model outlives the server's module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvddatacontrol/handles.h"
#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/tempfolder.h"

namespace {

// The id table holds at most size ids while the object lives.
class SmallIdTable {
public:
    explicit SmallIdTable(size_t size) : m_before(ql::kvd::setIdTableSizeForTest(size)) {}
    ~SmallIdTable() { ql::kvd::setIdTableSizeForTest(m_before); }
    SmallIdTable(const SmallIdTable&) = delete;
    SmallIdTable& operator=(const SmallIdTable&) = delete;

private:
    size_t m_before;
};

TEST(IdTable, FreedIdsComeBackAndAFullTableRefusesCreation)
{
    kvdctltest::ServerModule server;
    qltest::TempFolder folder;
    constexpr size_t kSize = 8;
    SmallIdTable small(kSize);
    ql::AutomationClient data;
    ASSERT_EQ(ql::AutomationClient::create("QlKvdDataControl.qlKvdData", &data), S_OK);
    ql::Variant v;
    ASSERT_EQ(data.call("Create", {ql::Variant(folder.file("m.avi")), int32_t(0)}, &v), S_OK);
    ASSERT_EQ(data.put("FrameCount", int32_t(4)), S_OK);

    // Many more objects made and removed than the table holds: each new one gets a live id.
    for (int i = 0; i < int(kSize) * 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(data.call(i % 2 ? "CreateTracer" : "CreateRegion", {}, &v), S_OK);
        ql::AutomationClient made = kvdctltest::objectOf(v);
        EXPECT_NE(kvdctltest::handleOf(made), 0);
        EXPECT_EQ(made.get("Name", &v), S_OK) << "the id names the new object";
        ASSERT_EQ(made.call("Remove", {}, &v), S_OK);
    }

    // The set takes one id; the rest fill up with live tracers, and then creation is refused.
    std::vector<ql::AutomationClient> kept;
    for (size_t i = 1; i < kSize; ++i) {
        ASSERT_EQ(data.call("CreateTracer", {}, &v), S_OK) << i;
        kept.push_back(kvdctltest::objectOf(v));
        EXPECT_NE(kvdctltest::handleOf(kept.back()), 0);
    }
    for (const char* member : {"CreateTracer", "CreateFixPoint", "CreateStick", "CreateAngle", "CreateGraph",
                               "CreateRegion"})
        EXPECT_EQ(data.call(member, {}, &v), E_OUTOFMEMORY) << member;
    ql::AutomationClient objects = kvdctltest::objectOf(kvdctltest::get(data, "Objects"));
    EXPECT_EQ(kvdctltest::get(objects, "Count").asInt32(), int32_t(kSize - 1)) << "refused objects are gone again";
    for (const char* list : {"Graphs", "Regions"}) {
        ql::AutomationClient none = kvdctltest::objectOf(kvdctltest::get(data, list));
        EXPECT_EQ(kvdctltest::get(none, "Count").asInt32(), 0) << list;
    }
    ql::AutomationClient other;
    ASSERT_EQ(ql::AutomationClient::create("QlKvdDataControl.qlKvdData", &other), S_OK);
    EXPECT_EQ(other.call("Create", {ql::Variant(folder.file("n.avi")), int32_t(0)}, &v), E_OUTOFMEMORY);

    // One removed: the next one is made again.
    ASSERT_EQ(kept.back().call("Remove", {}, &v), S_OK);
    ASSERT_EQ(data.call("CreateTracer", {}, &v), S_OK);
    ql::AutomationClient again = kvdctltest::objectOf(v);
    EXPECT_NE(kvdctltest::handleOf(again), 0);
}

TEST(ServerModuleLifetime, HostDeletesItsDataSetsAfterTheModuleWent)
{
    kvdctltest::ServerModule server;
    const struct {
        std::vector<std::string> argv;
        const char* what;
    } runs[] = {
        {{QL_KVDDATACONTROL_HOST, "unload", QL_KVDDATACONTROL_MODULE}, "unloaded, then a data set of the host deleted"},
        {{QL_KVDDATACONTROL_HOST, "exit"}, "a global data set of the host deleted at exit"},
    };
    for (const auto& run : runs) {
        const qltest::ToolResult result = qltest::runTool(run.argv);
        EXPECT_EQ(result.exitCode, 0) << run.what << " (-1: the host crashed)\n" << result.err;
    }
}

} // namespace
