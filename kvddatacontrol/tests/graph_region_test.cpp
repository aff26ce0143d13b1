// Graph and region wrappers, and the loci that the data set draws.
#include <gtest/gtest.h>

#include "kvddata/graph.h"
#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "testsupport/tempfolder.h"

namespace {

using namespace ql::kvd;
using kvdctltest::Canvas;

// Fixture that loads one sample file twice: into the model-level cKvdData m_twin and into the
// automation data set m_data. Tests draw through both and compare the results pixel for pixel, so
// both copies must come from the same file.
class Drawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh temporary folder, so the sample file is rewritten per test and no
        // state is shared between tests.
        m_sample = m_folder.path() + "/sample.kvd";
        kvdctltest::writeSample(m_sample);
        ASSERT_TRUE(m_twin.Load(m_sample.c_str()));
        VARIANT_BOOL ok = 0;
        ql::Bstr name(m_sample);
        // Load reports failure in two places: the HRESULT, and the VARIANT_BOOL out flag. Both are
        // checked.
        ASSERT_EQ(m_data->Load(name.get(), &ok), S_OK);
        ASSERT_TRUE(ok);
    }

    qltest::TempFolder m_folder;
    std::string m_sample;
    cKvdData m_twin;
    // Created at construction, before SetUp runs, so that SetUp can load into it.
    ql::ComPtr<IqlKvdData> m_data = newKvdData();
};

TEST_F(Drawing, GraphDrawEqualsTheModelsDrawPixelForPixel)
{
    const char* name = "トレーサ - Ｘ座標（ピクセル）";
    ql::ComPtr<IqlKvdGraph> graph;
    ASSERT_EQ(m_data->CreateGraph(graph.put()), S_OK);
    ql::Bstr text(name);
    ASSERT_EQ(graph->put_Name(text.get()), S_OK);
    ASSERT_EQ(graph->SetRange(0, 40), S_OK);
    // The model graph is given the same name and range as the server graph, so both draw the same
    // content.
    auto* twin = new cKvdGraph(&m_twin);
    twin->SetName(name);
    twin->SetRange(0, 40);

    Canvas server(80, 60), model(80, 60);
    RECT rect{5, 4, 75, 55};
    ql::AutomationClient byName(graph.get());
    // The rectangle goes over late binding as its address widened to int64. The colour 0xFFFFFF
    // and the 0 and 9 arguments are passed unchanged to the model Draw below.
    ASSERT_EQ(byName.call("Draw", {server.id(), int64_t(reinterpret_cast<intptr_t>(&rect)), int32_t(0xFFFFFF),
                                   int32_t(0), int32_t(9)}),
              S_OK);
    ASSERT_TRUE(twin->Prepare());
    twin->Draw(model.dc(), rect, 0xFFFFFF, 0, 9);
    twin->Cleanup();
    // Proves that something was drawn, so the equality below is not just two blank canvases
    // matching.
    EXPECT_GT(server.countNot(qRgb(0, 0, 0)), 0);
    EXPECT_EQ(server.image(), model.image());

    // A null rectangle address is answered with E_POINTER. A zero or unknown device-context handle
    // is answered with E_INVALIDARG (next two lines).
    EXPECT_EQ(byName.call("Draw", {server.id(), int64_t(0), int32_t(0), int32_t(0), int32_t(9)}), E_POINTER);
    EXPECT_EQ(graph->Draw(0, &rect, 0, 0, 9), E_INVALIDARG);
    EXPECT_EQ(graph->Draw(12345, &rect, 0, 0, 9), E_INVALIDARG);
}

TEST_F(Drawing, MoveUpOnTheFirstGraphKeepsTheOrder)
{
    ql::ComPtr<IqlKvdGraph> first, second;
    ASSERT_EQ(m_data->CreateGraph(first.put()), S_OK);
    ASSERT_EQ(m_data->CreateGraph(second.put()), S_OK);
    // Reads the handles of collection items 1 and 2. Item indexes are 1-based.
    auto order = [&] {
        ql::ComPtr<IqlKvdGraphs> graphs;
        EXPECT_EQ(m_data->get_Graphs(graphs.put()), S_OK);
        std::vector<int32_t> ids;
        for (int32_t i = 1; i <= 2; ++i) {
            ql::ComPtr<IqlKvdGraph> g;
            EXPECT_EQ(graphs->Item(ql::Variant(i), g.put()), S_OK);
            int32_t id = 0;
            g->get_Handle(&id);
            ids.push_back(id);
        }
        return ids;
    };
    const std::vector<int32_t> before = order();
    // Moving up the graph that is already first leaves the order unchanged. Moving up the second
    // graph swaps the two.
    ASSERT_EQ(first->MoveUp(), S_OK);
    EXPECT_EQ(order(), before);
    ASSERT_EQ(second->MoveUp(), S_OK);
    EXPECT_EQ(order(), (std::vector<int32_t>{before[1], before[0]}));
}

TEST_F(Drawing, RegionShapeChangesHandsAndRefusals)
{
    ql::ComPtr<IqlKvdRegion> region, other;
    ASSERT_EQ(m_data->CreateRegion(region.put()), S_OK);
    ASSERT_EQ(m_data->CreateRegion(other.put()), S_OK);
    const HRGN h1 = CreateRectRgn(0, 0, 10, 10);
    const HRGN h2 = CreateRectRgn(20, 20, 30, 30);
    const HRGN h3 = CreateRectRgn(0, 0, 5, 5);
    // SetHandle takes over the shape. Replacing it deletes the previous region, which is why
    // PtInRegion on h1 fails afterwards.
    ASSERT_EQ(region->SetHandle(h1), S_OK);
    ASSERT_TRUE(PtInRegion(h1, 1, 1));
    ASSERT_EQ(region->SetHandle(h2), S_OK);
    EXPECT_FALSE(PtInRegion(h1, 1, 1)) << "the old shape is deleted";
    int32_t now = 0;
    ASSERT_EQ(region->GetHandle(&now), S_OK);
    EXPECT_EQ(now, h2);
    EXPECT_TRUE(PtInRegion(h2, 25, 25));

    const HPEN pen = CreatePen(PS_SOLID, 1, 0);
    // Refused in turn: a pen (not a region), the already deleted h1, h2 while another region holds
    // it, and a number that is no handle. None of these refusals changes the current shape, which
    // is still h2.
    EXPECT_EQ(region->SetHandle(pen), E_INVALIDARG);
    EXPECT_EQ(region->SetHandle(h1), E_INVALIDARG) << "a deleted region";
    EXPECT_EQ(other->SetHandle(h2), E_INVALIDARG) << "owned by another region";
    EXPECT_EQ(region->SetHandle(12345), E_INVALIDARG);
    ASSERT_EQ(region->GetHandle(&now), S_OK);
    EXPECT_EQ(now, h2);
    // h3 is free, so the second region accepts it.
    EXPECT_EQ(other->SetHandle(h3), S_OK);
    DeleteObject(pen);

    // A removed region leaves its tracer without one.
    ql::ComPtr<IqlKvdObject> found;
    ql::Bstr t1("T1");
    ASSERT_EQ(m_data->Find(t1.get(), found.put()), S_OK);
    ql::ComPtr<IqlKvdTracer> tracer;
    ASSERT_EQ(found.as(&tracer), S_OK);
    ASSERT_EQ(tracer->putref_Region(region.get()), S_OK);
    ql::ComPtr<IqlKvdRegion> bound;
    ASSERT_EQ(tracer->get_Region(bound.put()), S_OK);
    ASSERT_TRUE(bound);
    VARIANT_BOOL removed = 0;
    // Removal also deletes the shape, as PtInRegion on h2 shows below.
    ASSERT_EQ(region->Remove(&removed), S_OK);
    EXPECT_TRUE(removed);
    ASSERT_EQ(tracer->get_Region(bound.put()), S_OK);
    EXPECT_FALSE(bound);
    EXPECT_FALSE(PtInRegion(h2, 25, 25)) << "the region took its shape along";
}

TEST_F(Drawing, RegionShapeOfAnotherDataSetIsRefusedByName)
{
    // Two data sets live in one server: m_data, and a second one created by ProgID that loads the
    // same sample file.
    kvdctltest::ServerModule server;
    ql::AutomationClient first(m_data.get());
    ql::AutomationClient second;
    ASSERT_EQ(ql::AutomationClient::create("QlKvdDataControl.qlKvdData", &second), S_OK);
    ql::Variant loaded;
    ASSERT_EQ(second.call("Load", {ql::Variant(m_sample)}, &loaded), S_OK);
    ql::Variant made;
    ASSERT_EQ(first.call("CreateRegion", {}, &made), S_OK);
    ql::AutomationClient mine = kvdctltest::objectOf(made);
    ASSERT_EQ(second.call("CreateRegion", {}, &made), S_OK);
    ql::AutomationClient theirs = kvdctltest::objectOf(made);

    const HRGN shape = CreateRectRgn(0, 0, 10, 10);
    ASSERT_EQ(mine.call("SetHandle", {int32_t(shape)}), S_OK);
    // The second data set refuses a shape already held by a region of the first. A handle of 0
    // shows that the refused region still holds no shape.
    EXPECT_EQ(theirs.call("SetHandle", {int32_t(shape)}), E_INVALIDARG);
    ASSERT_EQ(theirs.call("GetHandle", {}, &made), S_OK);
    EXPECT_EQ(made.asInt32(), 0);
    // Either region changing its own shape later must leave the other's intact.
    const HRGN own = CreateRectRgn(20, 20, 30, 30);
    ASSERT_EQ(theirs.call("SetHandle", {int32_t(own)}), S_OK);
    RECT box{};
    // shape's box still ends at x 10, so it was neither deleted nor replaced when theirs took its
    // own shape.
    EXPECT_NE(GetRgnBox(shape, &box), RGN_ERROR);
    EXPECT_EQ(box.right, 10);
}

// The expected loci: each tracer's valid positions, truncated, as one polyline in its colour.
void drawExpectedLoci(cKvdData& data, HDC dc)
{
    // Only Tracer objects are drawn. Every other object type, such as the fix points, is skipped.
    for (cKvdObject* o : *data.GetObjects()) {
        if (std::string(o->GetTypeName()) != "Tracer")
            continue;
        std::vector<POINT> points;
        // Frames without a position are left out, and the casts truncate: for example, x 5.9 gives
        // pixel 5.
        for (int32_t f = 0; f < int32_t(data.GetFrameCount()); ++f) {
            double x = 0, y = 0;
            if (static_cast<cTracer*>(o)->GetPosition(f, &x, &y))
                points.push_back(POINT{LONG(x), LONG(y)});
        }
        HPEN pen = CreatePen(PS_SOLID, 0, o->GetColor());
        // The previous pen is selected back into the device context before the new pen is deleted.
        HGDIOBJ old = SelectObject(dc, pen);
        Polyline(dc, points.data(), int(points.size()));
        SelectObject(dc, old);
        DeleteObject(pen);
    }
}

TEST_F(Drawing, DrawLocusDrawsEachTracerInItsColourAndNoFixPoint)
{
    Canvas server(64, 48), expected(64, 48);
    ql::AutomationClient data(m_data.get());
    ql::Variant drawn;
    // DrawLocus reports through its out flag whether it drew, and the test expects true for the
    // sample.
    ASSERT_EQ(data.call("DrawLocus", {server.id()}, &drawn), S_OK);
    EXPECT_TRUE(drawn.asBool());
    drawExpectedLoci(m_twin, expected.dc());
    EXPECT_EQ(server.image(), expected.image());
    int red = 0, blue = 0, green = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // The top byte is masked off so that only RGB is compared against the colours.
            const QRgb p = server.image().pixel(x, y) & 0xFFFFFF;
            red += p == 0xFF0000;
            blue += p == 0x0000FF;
            green += p == 0x00FF00;
        }
    EXPECT_GT(red, 0);
    EXPECT_GT(blue, 0);
    EXPECT_EQ(green, 0) << "fix points draw no locus";

    // An unknown device-context handle is refused.
    EXPECT_EQ(data.call("DrawLocus", {int32_t(12345)}, &drawn), E_INVALIDARG);
}

TEST(DrawLocus, ASetWithoutFramesDrawsNothing)
{
    qltest::TempFolder folder;
    ql::ComPtr<IqlKvdData> data = newKvdData();
    VARIANT_BOOL ok = 0;
    ql::Bstr movie(folder.path() + "/e.avi");
    // A new data set is created over a movie file that does not exist, and so it has no frames.
    // DrawLocus still succeeds but leaves every pixel black.
    ASSERT_EQ(data->Create(movie.get(), 0, &ok), S_OK);
    Canvas canvas(16, 16);
    VARIANT_BOOL drawn = 0;
    EXPECT_EQ(data->DrawLocus(canvas.id(), &drawn), S_OK);
    EXPECT_EQ(canvas.countNot(qRgb(0, 0, 0)), 0);
}

} // namespace
