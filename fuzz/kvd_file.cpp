// ".kvd" files (tracking data, version 3 and the older layouts): Load, then what a user does with
// a loaded data set - look at the objects and their series, find the movie, recalculate, trim - and
// SaveAs to another path. A file this library wrote must load again.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz.h"
#include "fuzz/kvd_look.h"
#include "kvddata/graph.h"
#include "kvddata/kvddata.h"
#include "kvddata/kvditem.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvddata/tracer.h"
#include "platform/kernel/files.h"
#include "testsupport/kvd_old_writer.h"

namespace qlfuzz {

constexpr uint32_t kMaxWorkedFrames = 1u << 16;

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".kvd");
    cKvdData loaded;
    if (!loaded.Load(path.c_str()))
        return 0;
    look(loaded);
    // A long data set loads (its frame count alone sizes it), but working through millions of
    // frames would only slow the fuzzer down.
    if (loaded.GetFrameCount() > kMaxWorkedFrames)
        return 0;
    loaded.Recalculate();
    const std::string saved = scratchFolder() + "/saved.kvd";
    if (loaded.SaveAs(saved.c_str())) {
        cKvdData again;
        if (!again.Load(saved.c_str())) {
            std::fprintf(stderr, "kvd_file: a file this library saved does not load\n");
            std::abort();
        }
        look(again);
    }
    if (loaded.GetFrameCount() > 2)
        loaded.Trim(1, 2);
    return 0;
}

void writeSeeds(const std::string& dir)
{
    // The current layout, from the data model's own writer.
    {
        cKvdData data;
        data.SetFrameCount(12);
        data.SetFramesPerSecond(29.97);
        data.SetImageWidth(640);
        data.SetImageHeight(480);
        data.SetScaleWidth(64.0);
        data.SetScaleHeight(48.0);
        data.SetDescription("計測 1, 右足");
        data.SetUnitScale("ｍｍ");
        data.SetOrigin(3, -4);
        data.SetProperty("ScaleLengthPixels", "100");
        data.SetProperty("DataView", "zoom=2");
        auto* region = new cKvdRegion(&data);
        region->SetProperty("Rect", "0, 0, 10, 10");
        region->SetProperty("Rect", "5, 5, 20, 20");
        region->SetName("領域");
        auto* a = new cTracer(&data);
        a->Initialize();
        a->SetName("つま先");
        a->SetPosition(2, 10.5, 20.25);
        a->SetPosition(3, 11, 21);
        a->SetPosition(4, 13.125, 22);
        a->SetNumberBegin(1);
        a->SetNumberEnd(6);
        a->SetFlag(4, 3);
        a->SetRegion(region);
        a->SetDescription("説明");
        auto* b = new cTracer(&data);
        b->Initialize();
        b->SetName("かかと");
        b->SetPosition(0, 100, 100);
        b->SetPosition(11, 50, 60);
        auto* point = new cFixPoint(&data);
        point->Initialize();
        point->SetName("基準");
        point->SetPosition(0, 7.5, 8.5);
        auto* stick = new cStick(&data);
        stick->SetTracer1(a);
        stick->SetTracer2(b);
        stick->Initialize();
        stick->SetName("線");
        auto* angle = new cAngle(&data);
        angle->SetTracer0(point);
        angle->SetTracer1(a);
        angle->SetTracer2(b);
        angle->Initialize();
        angle->SetName("角");
        auto* graph = new cKvdGraph(&data);
        graph->SetName("トレーサ - 移動速度");
        graph->SetRange(-1.5, 250);
        data.EnableLuminanceROI();
        data.Recalculate();
        const std::string path = dir + "/current.kvd";
        if (!data.SaveAs(path.c_str()))
            std::fprintf(stderr, "kvd_file: the current-layout seed was not written\n");
    }
    // The older layouts.
    for (const char* version : {"1.0", "1.6", "2.0"})
        for (bool labelled : {false, true})
            writeSeed(dir, std::string("v") + version + (labelled ? "-labelled" : "") + ".kvd",
                      qltest::kvdOldFileBytes(version, labelled));
}

} // namespace qlfuzz
