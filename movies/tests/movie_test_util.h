#pragma once
// Helpers of the movie tests: a scratch folder per test, and the library loaded with dlopen as
// the control library loads it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/diagnostics.h"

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
inline void* moviesLibrary()
{
    static void* library = [] {
        std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string path = std::filesystem::path(exe).parent_path() / "libqlMovies.so";
        return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    return library;
}

// The export of that name as a function pointer of type F; fails the test when it is missing.
template <class F>
F exportOf(const char* name)
{
    void* library = moviesLibrary();
    EXPECT_NE(library, nullptr) << ::dlerror();
    void* symbol = library ? ::dlsym(library, name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F>(symbol);
}

} // namespace movietest
