// The deletion notice: a data set names every object, graph and region it deletes, and itself
// when it goes, so holders of ids can mark them dead.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kvddata/graph.h"
#include "kvddata/kvddata.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvddata/tests/kvdtestutil.h"

namespace {

std::vector<const void*>& notices()
{
    static std::vector<const void*> seen;
    return seen;
}

class DeletionNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clear the record before installing the observer, so notices from an earlier test never
        // count toward this test's expectations.
        notices().clear();
        cKvdData::SetDeletionObserver([](const void* address) { notices().push_back(address); });
    }
    // Uninstall the observer, or later tests outside this fixture would keep pushing addresses
    // into the shared record.
    void TearDown() override { cKvdData::SetDeletionObserver(nullptr); }

    // Membership only, with order ignored. Tests that care about order compare the whole vector
    // instead.
    static bool noticed(const void* address)
    {
        return std::find(notices().begin(), notices().end(), address) != notices().end();
    }
};

TEST_F(DeletionNotice, RemoveNamesTheObjectAndWhatDependsOnIt)
{
    cKvdData data;
    kvdtest::setPlainConditions(data, 5);
    cTracer* a = kvdtest::addTracer(data, "a", {{0, 1, 1}});
    cTracer* b = kvdtest::addTracer(data, "b", {{0, 2, 2}});
    auto* stick = new cStick(&data);
    ASSERT_TRUE(stick->Initialize());
    stick->SetTracer1(a);
    stick->SetTracer2(b);
    auto* graph = new cKvdGraph(&data);
    auto* region = new cKvdRegion(&data);

    ASSERT_TRUE(a->Remove());
    // Removing a names the stick that joins a and b before a itself. Removing b was never asked
    // for, so b is not named.
    EXPECT_EQ(notices(), (std::vector<const void*>{stick, a}));
    notices().clear();
    graph->Remove();
    region->Remove();
    EXPECT_EQ(notices(), (std::vector<const void*>{graph, region}));
    EXPECT_FALSE(noticed(b));
}

TEST_F(DeletionNotice, ClearTrimLoadAndTheDestructorNameWhatGoes)
{
    kvdtest::TempDir folder;
    const std::string path = folder.path() + "/n.kvd";
    {
        cKvdData saved;
        kvdtest::setPlainConditions(saved, 5);
        kvdtest::addTracer(saved, "x", {{0, 1, 1}});
        ASSERT_TRUE(saved.SaveAs(path.c_str()));
    }
    auto data = std::make_unique<cKvdData>();
    kvdtest::setPlainConditions(*data, 5);
    cTracer* early = kvdtest::addTracer(*data, "early", {{0, 1, 1}, {1, 2, 2}});
    cTracer* late = kvdtest::addTracer(*data, "late", {{4, 3, 3}});
    late->SetNumberBegin(4);
    auto* graph = new cKvdGraph(data.get());

    notices().clear();
    // Only frames 0 and 1 are kept. late begins at frame 4, so it goes; early has positions at
    // frames 0 and 1, so it stays.
    data->Trim(0, 1);
    EXPECT_TRUE(noticed(late)) << "a tracer outside the kept frames";
    EXPECT_FALSE(noticed(early));

    notices().clear();
    // Load throws away everything the set held, the graph included, and names each piece it drops.
    ASSERT_TRUE(data->Load(path.c_str()));
    EXPECT_TRUE(noticed(early)) << "the content Load replaced";
    EXPECT_TRUE(noticed(graph));

    cKvdObject* loaded = data->Find("x");
    ASSERT_NE(loaded, nullptr);
    notices().clear();
    data->Clear();
    // Clear names exactly one address, the object that Load brought in, and nothing else.
    EXPECT_EQ(notices(), (std::vector<const void*>{loaded}));

    kvdtest::setPlainConditions(*data, 2);
    kvdtest::addTracer(*data, "y", {});
    const cKvdData* set = data.get();
    cKvdObject* y = data->Find("y");
    notices().clear();
    // Destroying the set names the set's own address first and then its one object y, so the
    // record holds exactly two entries.
    data.reset();
    ASSERT_EQ(notices().size(), 2u);
    EXPECT_EQ(notices()[0], set) << "the set names itself first";
    EXPECT_EQ(notices()[1], y);
}

void otherObserver(const void*) {}

TEST_F(DeletionNotice, RemovingAnObserverLeavesAnotherInstalledOne)
{
    auto set = std::make_unique<cKvdData>();
    const cKvdData* address = set.get();
    // otherObserver was never installed, so removing it leaves the recording observer in place,
    // and the set is still named when it is destroyed.
    cKvdData::RemoveDeletionObserver(&otherObserver);
    set.reset();
    EXPECT_TRUE(noticed(address)) << "removing an observer that is not installed changes nothing";

    // Installing otherObserver replaces the recording observer. Removing it afterwards leaves no
    // observer at all, so destroying quiet records nothing.
    cKvdData::SetDeletionObserver(&otherObserver);
    cKvdData::RemoveDeletionObserver(&otherObserver);
    notices().clear();
    { cKvdData quiet; }
    EXPECT_TRUE(notices().empty());
}

} // namespace
