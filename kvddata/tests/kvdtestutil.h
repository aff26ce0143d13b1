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

namespace kvdtest {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvdtestXXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Records the debugger output while it lives (and keeps it off the test log).
class DebugRecorder {
public:
    DebugRecorder()
    {
        m_previous = ql::setDebugSink([this](std::string_view text) {
            std::lock_guard lock(m_lock);
            m_text += text;
        });
    }
    ~DebugRecorder() { ql::setDebugSink(m_previous); }
    DebugRecorder(const DebugRecorder&) = delete;
    DebugRecorder& operator=(const DebugRecorder&) = delete;
    std::string text() const
    {
        std::lock_guard lock(m_lock);
        return m_text;
    }

private:
    mutable std::mutex m_lock;
    std::string m_text;
    ql::DebugSink m_previous;
};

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
