// The libFuzzer entry points of every target: debug reports and message boxes go nowhere (a
// reader may report every damaged input), "-seeds=DIR" writes the target's seeds and exits.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qlfuzz::silenceReports();
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = (*argv)[i];
        if (arg.rfind("-seeds=", 0) == 0) {
            const std::string dir(arg.substr(7));
            std::filesystem::create_directories(dir);
            qlfuzz::writeSeeds(dir);
            std::exit(0);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return qlfuzz::testOne(data, size);
}
