// Style files (tracking data set-ups): LoadStyleFile into an empty and into a populated data set,
// then what a user does next - look at the objects, recalculate, save the style and the data. A
// style this library wrote must load again.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz.h"
#include "fuzz/kvd_look.h"
#include "kvddata/graph.h"
#include "kvddata/kvddata.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvddata/tracer.h"

namespace qlfuzz {

namespace {

// A set-up of every kind of object, as a user would make one before saving it as a style.
void buildSetup(cKvdData& data)
{
    data.SetFrameCount(20);
    data.SetFramesPerSecond(30.0);
    data.SetImageWidth(640);
    data.SetImageHeight(480);
    data.SetScaleWidth(640.0);
    data.SetScaleHeight(480.0);
    data.SetDescription("歩行テンプレート <&'\">");
    data.SetUnitScale("mm");
    data.SetProperty("DataView", "zoom=2");
    auto* region = new cKvdRegion(&data);
    region->SetName("領域");
    region->SetProperty("Rect", "0, 0, 100, 100");
    region->SetProperty("Rect", "50, 20, 120, 90");
    auto* a = new cTracer(&data);
    a->Initialize();
    a->SetName("膝");
    a->SetPosition(12, 40.5, 41.25);
    a->SetNumberBegin(10);
    a->SetRegion(region);
    a->SetSize(16);
    auto* b = new cTracer(&data);
    b->Initialize();
    b->SetName("足首");
    auto* point = new cFixPoint(&data);
    point->Initialize();
    point->SetName("床");
    point->SetPosition(0, 5.5, 470);
    auto* stick = new cStick(&data);
    stick->SetTracer1(a);
    stick->SetTracer2(b);
    stick->Initialize();
    stick->SetName("すね");
    auto* angle = new cAngle(&data);
    angle->SetTracer0(a);
    angle->SetTracer1(b);
    angle->SetTracer2(point);
    angle->Initialize();
    angle->SetName("膝角度");
    auto* graph = new cKvdGraph(&data);
    graph->SetName("線分 - ２点間距離");
    graph->SetRange(0, 80);
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".xml");
    {
        cKvdData empty;
        if (empty.LoadStyleFile(path.c_str())) {
            look(empty);
            empty.Recalculate();
            const std::string saved = scratchFolder() + "/saved.xml";
            if (empty.SaveStyleFile(saved.c_str())) {
                cKvdData again;
                if (!again.LoadStyleFile(saved.c_str())) {
                    std::fprintf(stderr, "kvd_style: a style this library saved does not load\n");
                    std::abort();
                }
            }
        }
    }
    cKvdData populated;
    buildSetup(populated);
    if (populated.LoadStyleFile(path.c_str())) {
        look(populated);
        populated.Recalculate();
        populated.SaveAs((scratchFolder() + "/saved.kvd").c_str());
    }
    return 0;
}

void writeSeeds(const std::string& dir)
{
    cKvdData data;
    buildSetup(data);
    if (!data.SaveStyleFile((dir + "/setup.xml").c_str()))
        std::fprintf(stderr, "kvd_style: the seed was not written\n");
    cKvdData plain;
    plain.SaveStyleFile((dir + "/empty.xml").c_str());
}

} // namespace qlfuzz
