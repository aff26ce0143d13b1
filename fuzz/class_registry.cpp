// The class registry's files (one "<{CLSID}>.class" per class, edited by hand at times): every
// lookup a creation makes, and the filter lines the graph builder reads from them.
#include <filesystem>

#include "fuzz/fuzz.h"
#include "platform/base/guid.h"
#include "platform/com/registry.h"
#include "platform/media/systemfilters.h"

namespace qlfuzz {

namespace {

constexpr const char* kFileName = "{6B1E2A30-5C7D-4E8F-9A0B-1C2D3E4F5A6B}.class";
// Same digits as kFileName, so find(kClsid) below asks for the class the fuzzed file is named
// after.
constexpr CLSID kClsid{0x6B1E2A30, 0x5C7D, 0x4E8F, {0x9A, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x6B}};

const std::string& registryFolder()
{
    // Built and created once per process; every input reuses the folder.
    static const std::string folder = [] {
        const std::string f = scratchFolder() + "/classes";
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    // Each input overwrites the same file, so earlier inputs leave nothing behind under this name.
    writeSeed(registryFolder(), kFileName, std::string(reinterpret_cast<const char*>(data), size));
    const ql::ClassRegistry registry({registryFolder()});
    // For each class read, the filter lines from its extra entries are parsed and both of its
    // ProgIDs are looked up again.
    for (const ql::ClassRecord& record : registry.all()) {
        ql::media::FilterRegistration filter;
        ql::media::parseFilterRegistry(record.extras, &filter);
        registry.findProgId(record.progId);
        registry.findProgId(record.versionIndependentProgId);
    }
    registry.find(kClsid);
    registry.findProgId("Fuzz.Class");
    return 0;
}

void writeSeeds(const std::string& dir)
{
    ql::ClassRecord record;
    record.clsid = kClsid;
    record.name = "Fuzz filter";
    record.progId = "Fuzz.Class.1";
    record.versionIndependentProgId = "Fuzz.Class";
    record.curVer = "Fuzz.Class.1";
    record.modulePath = "/usr/lib/fuzz.so";
    record.threadingModel = "Both";
    const ql::media::MediaPinType types[] = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}};
    for (const std::string& line : ql::media::filterRegistryLines(0x00600000, types, types)) {
        const size_t eq = line.find('=');
        record.extras.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    // The seed goes through the registry's own writer in a separate folder and is then copied, so
    // it has exactly the layout write produces.
    const std::string folder = scratchFolder() + "/registry-seed";
    const ql::ClassRegistry registry({folder});
    // Copied only when the write succeeded; an older seed of the same name is overwritten.
    if (SUCCEEDED(registry.write(record)))
        std::filesystem::copy_file(folder + "/" + kFileName, std::filesystem::path(dir) / kFileName,
                                   std::filesystem::copy_options::overwrite_existing);
}

} // namespace qlfuzz
