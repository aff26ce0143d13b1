#pragma once
// Helpers of the tracking data tests: a scratch folder per test and whole-file bytes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "kvddata/kvddata.h"
#include "kvddata/tracer.h"
#include "platform/base/diagnostics.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/tempfolder.h"
#include "testsupport/file_bytes.h"

namespace kvdtest {

using TempDir = qltest::TempFolder;

inline constexpr auto& readBytes = qltest::fileBytes;

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using DebugRecorder = qltest::DebugRecorder;

// A data set of `frames` frames at 30 per second whose scaled coordinates equal the pixels.
inline void setPlainConditions(cKvdData& data, uint32_t frames)
{
    ASSERT_TRUE(data.SetFrameCount(frames));
    data.SetFramesPerSecond(30.0);
    data.SetImageWidth(640);
    data.SetImageHeight(480);
    data.SetScaleWidth(640.0);
    data.SetScaleHeight(480.0);
}

// A new initialised tracer with positions at the given frames.
struct Position {
    int32_t frame;
    double x;
    double y;
};
inline cTracer* addTracer(cKvdData& data, const char* name, std::initializer_list<Position> positions)
{
    auto* tracer = new cTracer(&data);
    EXPECT_TRUE(tracer->Initialize());
    tracer->SetName(name);
    for (const Position& p : positions)
        EXPECT_TRUE(tracer->SetPosition(p.frame, p.x, p.y));
    return tracer;
}

} // namespace kvdtest
