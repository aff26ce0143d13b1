// Ini files (private-profile engine): every section, key and value is read with the buffer
// conventions and the convenient API, then one value is written. The write must keep every other
// value as it read before, and the written value must read back.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/kernel/ini.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace qlfuzz {

namespace {

constexpr size_t kMaxSections = 16;
constexpr size_t kMaxKeys = 32;

using Values = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "ini_file: %s\n", what);
    std::abort();
}

// The value of every (section, key) named in the file, as the engine reads them now.
Values readAllValues(const std::string& path, const std::vector<std::string>& sections)
{
    Values values;
    for (size_t s = 0; s < sections.size() && s < kMaxSections; ++s) {
        const std::vector<std::string> keys = ql::readIniKeyNames(path, sections[s]);
        for (size_t k = 0; k < keys.size() && k < kMaxKeys; ++k)
            values[{sections[s], keys[k]}] = ql::readIniValue(path, sections[s], keys[k]);
    }
    return values;
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".ini");

    // The buffer conventions: lists and values into a small and a roomy buffer.
    char small[8];
    char roomy[4096];
    ql::getPrivateProfileString(nullptr, nullptr, nullptr, small, sizeof small, path.c_str());
    ql::getPrivateProfileString(nullptr, nullptr, nullptr, roomy, sizeof roomy, path.c_str());
    const std::vector<std::string> sections = ql::readIniSectionNames(path);
    for (size_t s = 0; s < sections.size() && s < kMaxSections; ++s) {
        const char* section = sections[s].c_str();
        ql::getPrivateProfileString(section, nullptr, nullptr, small, sizeof small, path.c_str());
        ql::getPrivateProfileString(section, nullptr, nullptr, roomy, sizeof roomy, path.c_str());
        const std::vector<std::string> keys = ql::readIniKeyNames(path, section);
        for (size_t k = 0; k < keys.size() && k < kMaxKeys; ++k) {
            const char* key = keys[k].c_str();
            ql::getPrivateProfileString(section, key, "default", small, sizeof small, path.c_str());
            ql::getPrivateProfileInt(section, key, -1, path.c_str());
        }
    }

    // One write: the first key of the first section, else a new key in it, else a new section.
    const Values before = readAllValues(path, sections);
    std::string section = sections.empty() ? std::string("Fuzz") : sections.front();
    std::string key = "FuzzKey";
    if (!sections.empty()) {
        const std::vector<std::string> keys = ql::readIniKeyNames(path, section);
        if (!keys.empty())
            key = keys.front();
    }
    const std::string value = ql::IniDocument::parse(std::string_view(reinterpret_cast<const char*>(data), size))
                                          .encoding() == ql::IniDocument::Encoding::Cp932
                                  ? "値 123" // CP932 can hold it
                                  : "値 ✓ 123";
    const HRESULT hr = ql::writeIniValue(path, section, key, std::string_view(value));
    if (FAILED(hr))
        return 0; // names this engine refuses to store (E_INVALIDARG); the file must be as it was
    if (ql::readIniValue(path, section, key) != value)
        broken("the written value does not read back");
    const std::vector<std::string> after = ql::readIniSectionNames(path);
    const Values now = readAllValues(path, after);
    for (const auto& [name, old] : before) {
        if (ql::equalsIgnoringAsciiCase(name.first, section) && ql::equalsIgnoringAsciiCase(name.second, key))
            continue;
        const auto it = now.find(name);
        if (it == now.end() || it->second != old)
            broken("a write changed another value");
    }
    return 0;
}

void writeSeeds(const std::string& dir)
{
    writeSeed(dir, "plain.ini",
              "[Settings]\r\nWidth=640\r\nHeight = 480 \r\n; comment\r\nName=\"quoted value\"\r\n\r\n"
              "[Recent]\r\nFile1=/home/user/movie.avi\r\nFile2='/tmp/b.mv'\r\n");
    writeSeed(dir, "lf.ini", "key before any section=1\n[a]\nx=1\n[A]\nx=2\ny=-12abc\n[b]\n\n");
    writeSeed(dir, "bom.ini", "\xEF\xBB\xBF[設定]\r\n名前=コルベル\r\n数=+2147483648\r\n");
    writeSeed(dir, "cp932.ini", ql::utf8ToCp932("[表示]\r\n倍率=２倍\r\n色=赤\r\n[空]\r\n"));
    writeSeed(dir, "odd.ini", "[unterminated\r\n=no key\r\n[ spaced ]\r\n  k  =  v  \r\n[x]y]\r\nq==\r\n");
}

} // namespace qlfuzz
