// What every target shares, with libFuzzer (fuzz_main.cpp) or as a test (replay_main.cpp).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "fuzz/fuzz.h"
#include "platform/base/diagnostics.h"
#include "testsupport/tempfolder.h"

namespace qlfuzz {

namespace {

class SilentBoxes : public ql::MessageBoxService {
public:
    // Returns the default answer for the request's style without showing anything.
    int show(const ql::MessageBoxRequest& request) override { return ql::defaultAnswer(request.style); }
};

} // namespace

void silenceReports()
{
    // Static, so the pointer given to the service stays valid for the whole process.
    static SilentBoxes boxes;
    ql::setMessageBoxService(&boxes);
    ql::setDebugSink([](std::string_view) {});
}

const std::string& scratchFolder()
{
    // Gone with the process, however it ends normally.
    static const qltest::TempFolder folder("qlfuzz");
    return folder.path();
}

const std::string& inputFile(const uint8_t* data, size_t size, const char* extension)
{
    // One string per process: each call rewrites the path and the file, so a reference kept from
    // an earlier call shows the newest extension.
    static std::string path;
    path = scratchFolder() + "/input" + extension;
    // The stream closes when the function returns, so the bytes are flushed before the caller
    // opens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

bool writeSeed(const std::string& dir, const std::string& name, const std::string& bytes)
{
    std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // True only when the open and the write succeeded.
    return bool(out);
}

} // namespace qlfuzz

