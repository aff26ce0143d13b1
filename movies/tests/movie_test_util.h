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

#include "movies/movie.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/library.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/tempfolder.h"

namespace movietest {

using TempDir = qltest::TempFolder;
using DebugRecorder = qltest::DebugRecorder;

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

// The reader under the decorators of a movie that MovieFromFile2 opened; the decorators are
// released on the way in.
inline IqlMovie2* innermostOf(IqlMovie2* movie)
{
    while (auto* adapter = dynamic_cast<iMovieAdapter2*>(movie)) {
        IqlMovie2* inner = adapter->Detach();
        movie->Release();
        movie = inner;
    }
    return movie;
}

} // namespace movietest
