#pragma once
// Helpers of the movie tests: a scratch folder per test, and the library loaded by its path as
// the control library loads it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/diagnostics.h"
#include "platform/kernel/library.h"

namespace movietest {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qlmovies-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data()))
            m_path = made;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Records the debug output while it lives.
class DebugRecorder {
public:
    DebugRecorder()
    {
        m_previous = ql::setDebugSink([this](std::string_view text) { m_lines.emplace_back(text); });
    }
    ~DebugRecorder() { ql::setDebugSink(m_previous); }
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    ql::DebugSink m_previous;
    std::vector<std::string> m_lines;
};

// libqlMovies.so beside the test executable, loaded once for the process.
// Never unloaded: its worker threads and objects may outlive the tests' own static data.
inline const ql::SharedLibrary& moviesLibrary()
{
    static const ql::SharedLibrary* library = [] {
        const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        auto* loaded = new ql::SharedLibrary;
        loaded->open(std::filesystem::path(exe).parent_path() / "libqlMovies.so");
        return loaded;
    }();
    return *library;
}

// The export of that name as a function pointer of type F; fails the test when it is missing.
template <class F>
F exportOf(const char* name)
{
    const ql::SharedLibrary& library = moviesLibrary();
    EXPECT_TRUE(library.isOpen()) << library.error();
    void* symbol = library.symbol(name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F>(symbol);
}

} // namespace movietest
