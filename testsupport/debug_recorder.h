#pragma once
// Records the debug output (platform/base/diagnostics.h) while it lives, and keeps it off the
// test log. Reports may come from any thread.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/diagnostics.h"

namespace qltest {

class DebugRecorder {
public:
    DebugRecorder()
    {
        m_previous = ql::setDebugSink([this](std::string_view line) {
            std::lock_guard lock(m_lock);
            m_lines.emplace_back(line);
        });
    }
    ~DebugRecorder() { ql::setDebugSink(m_previous); }
    DebugRecorder(const DebugRecorder&) = delete;
    DebugRecorder& operator=(const DebugRecorder&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    // Every report so far, each followed by a line feed.
    std::string text() const
    {
        std::string all;
        for (const std::string& line : lines())
            all.append(line).push_back('\n');
        return all;
    }
    // True when some report contains part.
    bool any(std::string_view part) const
    {
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    ql::DebugSink m_previous;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Drops the debug output while it lives, allocating nothing for it: an allocation sweep then
// meets only the allocations of the code under test (a recorder's copy of a report it could not
// make would end no call).
class QuietDebugOutput {
public:
    QuietDebugOutput() : m_previous(ql::setDebugSink([](std::string_view) {})) {}
    ~QuietDebugOutput() { ql::setDebugSink(m_previous); }
    QuietDebugOutput(const QuietDebugOutput&) = delete;
    QuietDebugOutput& operator=(const QuietDebugOutput&) = delete;

private:
    ql::DebugSink m_previous;
};

} // namespace qltest
