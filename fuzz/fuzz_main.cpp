// The libFuzzer entry points of every target: debug reports and message boxes go nowhere (a
// reader may report every damaged input), "-seeds=DIR" writes the target's seeds and exits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "fuzz/fuzz.h"
#include "platform/base/diagnostics.h"

namespace qlfuzz {

class SilentBoxes : public ql::MessageBoxService {
public:
    int show(const ql::MessageBoxRequest& request) override { return ql::defaultAnswer(request.style); }
};

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "qlfuzzXXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    return folder;
}

const std::string& inputFile(const uint8_t* data, size_t size, const char* extension)
{
    static std::string path;
    path = scratchFolder() + "/input" + extension;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

bool writeSeed(const std::string& dir, const std::string& name, const std::string& bytes)
{
    std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

} // namespace qlfuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static qlfuzz::SilentBoxes boxes;
    ql::setMessageBoxService(&boxes);
    ql::setDebugSink([](std::string_view) {});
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
