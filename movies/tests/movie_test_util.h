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
#include "testsupport/debug_recorder.h"
#include "testsupport/tempfolder.h"

namespace movietest {

using TempDir = qltest::TempFolder;
using DebugRecorder = qltest::DebugRecorder;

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
