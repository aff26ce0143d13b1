#pragma once
// A valid MV set in this process's scratch folder, for the targets that fuzz one of its pictures.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz.h"
#include "testsupport/mv_fixture.h"

namespace qlfuzz {

// The base path of a set of `frames` 24-bit pictures ("<base>.mv", "<base>00000.bmp"...), written
// on the first call; later calls answer the same set.
inline const std::string& mvSetBase(int frames)
{
    static const std::string base = [frames] {
        const std::string folder = scratchFolder() + "/set";
        std::filesystem::create_directories(folder);
        qltest::MvSet set;
        set.frames = frames;
        if (!qltest::writeMvSet(folder + "/clip", set))
            std::abort();
        return folder + "/clip";
    }();
    return base;
}

} // namespace qlfuzz
