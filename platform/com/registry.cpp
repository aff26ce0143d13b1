#include "platform/com/registry.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "platform/kernel/folders.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace ql {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSuffix = ".class";
// A registration is a dozen short lines; anything near this is not ours.
constexpr uint64_t kMaxEntryBytes = 64 * 1024;

constexpr const char* kFixedKeys[] = {"CLSID", "Name", "ProgID", "VersionIndependentProgID",
                                      "CurVer", "Module", "Factory", "ThreadingModel"};

bool isFixedKey(std::string_view key)
{
    return std::find(std::begin(kFixedKeys), std::end(kFixedKeys), key) != std::end(kFixedKeys);
}

bool hasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

std::string fileNameFor(const CLSID& clsid)
{
    return guidToString(clsid) + kSuffix;
}

void reportDamaged(const std::string& path, std::string_view why)
{
    outputDebugString("class registry: skipped damaged entry " + path + ": " + std::string(why));
}

// The record in text, or an empty optional with the reason in *why.
std::optional<ClassRecord> parseRecord(std::string_view text, const std::string& path, std::string* why)
{
    if (!isValidUtf8(text)) {
        *why = "not UTF-8 text";
        return std::nullopt;
    }
    ClassRecord r;
    std::set<std::string, std::less<>> seen;
    bool haveClsid = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            *why = "line without key=value";
            return std::nullopt;
        }
        std::string_view key = line.substr(0, eq);
        std::string value(line.substr(eq + 1));
        if (!isFixedKey(key)) {
            r.extras.emplace_back(std::string(key), std::move(value));
            continue;
        }
        if (!seen.emplace(key).second) {
            *why = "key " + std::string(key) + " given twice";
            return std::nullopt;
        }
        if (key == "CLSID") {
            auto g = guidFromString(value);
            if (!g) {
                *why = "bad CLSID";
                return std::nullopt;
            }
            r.clsid = *g;
            haveClsid = true;
        } else if (key == "Name") {
            r.name = std::move(value);
        } else if (key == "ProgID") {
            r.progId = std::move(value);
        } else if (key == "VersionIndependentProgID") {
            r.versionIndependentProgId = std::move(value);
        } else if (key == "CurVer") {
            r.curVer = std::move(value);
        } else if (key == "Module") {
            r.modulePath = std::move(value);
        } else if (key == "Factory") {
            r.factorySymbol = std::move(value);
        } else {
            r.threadingModel = std::move(value);
        }
    }
    if (!haveClsid || sameGuid(r.clsid, GUID_NULL)) {
        *why = "no CLSID";
        return std::nullopt;
    }
    if (fs::path(path).filename().string() != fileNameFor(r.clsid)) {
        *why = "CLSID does not match the file name";
        return std::nullopt;
    }
    if (r.modulePath.empty() || r.modulePath.front() != '/') {
        *why = "module path is not absolute";
        return std::nullopt;
    }
    if (r.factorySymbol.empty())
        r.factorySymbol = kDefaultFactorySymbol;
    r.file = path;
    return r;
}

// nullopt when the file is missing (silently) or damaged (reported).
std::optional<ClassRecord> readRecord(const std::string& path)
{
    std::string text;
    HRESULT hr = readWholeFile(path, kMaxEntryBytes, text);
    if (FAILED(hr)) {
        if (hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && hr != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            reportDamaged(path, "cannot be read");
        return std::nullopt;
    }
    std::string why;
    auto r = parseRecord(text, path, &why);
    if (!r)
        reportDamaged(path, why);
    return r;
}

std::string formatRecord(const ClassRecord& r)
{
    std::string out = "# Class registration, written when the module registered itself.\n";
    auto line = [&out](std::string_view key, std::string_view value) {
        out.append(key).append("=").append(value).append("\n");
    };
    line("CLSID", guidToString(r.clsid));
    if (!r.name.empty())
        line("Name", r.name);
    if (!r.progId.empty())
        line("ProgID", r.progId);
    if (!r.versionIndependentProgId.empty()) {
        line("VersionIndependentProgID", r.versionIndependentProgId);
        line("CurVer", r.curVer.empty() ? r.progId : r.curVer);
    }
    line("Module", r.modulePath);
    line("Factory", r.factorySymbol.empty() ? kDefaultFactorySymbol : r.factorySymbol);
    if (!r.threadingModel.empty())
        line("ThreadingModel", r.threadingModel);
    for (const auto& [key, value] : r.extras)
        line(key, value);
    return out;
}

bool validRecord(const ClassRecord& r)
{
    if (sameGuid(r.clsid, GUID_NULL) || r.modulePath.empty() || r.modulePath.front() != '/')
        return false;
    if (r.progId.size() > kMaxProgIdLength || r.versionIndependentProgId.size() > kMaxProgIdLength)
        return false;
    for (const std::string* s : {&r.name, &r.progId, &r.versionIndependentProgId, &r.curVer,
                                 &r.modulePath, &r.factorySymbol, &r.threadingModel}) {
        if (hasLineBreak(*s))
            return false;
    }
    for (const auto& [key, value] : r.extras) {
        if (key.empty() || key.front() == '#' || key.find('=') != std::string::npos ||
            hasLineBreak(key) || hasLineBreak(value) || isFixedKey(key))
            return false;
    }
    return true;
}

std::string installFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&installFolder), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    fs::path lib = fs::canonical(info.dli_fname, ec);
    if (ec)
        return {};
    return (lib.parent_path().parent_path() / "share" / "Quasarline" / "classes").string();
}

} // namespace

ClassRegistry::ClassRegistry(std::vector<std::string> folders) : m_folders(std::move(folders)) {}

ClassRegistry ClassRegistry::fromEnvironment()
{
    if (const char* env = std::getenv(kRegistryFolderVariable); env && *env) {
        if (env[0] == '/')
            return ClassRegistry({env});
        outputDebugString(std::string("class registry: ignored relative ") + kRegistryFolderVariable);
    }
    std::vector<std::string> folders{configHomeFolder() + "/Quasarline/classes"};
    if (std::string install = installFolder(); !install.empty())
        folders.push_back(std::move(install));
    return ClassRegistry(std::move(folders));
}

HRESULT ClassRegistry::write(const ClassRecord& record) const
{
    if (m_folders.empty())
        return E_UNEXPECTED;
    if (!validRecord(record))
        return E_INVALIDARG;
    std::error_code ec;
    fs::create_directories(m_folders.front(), ec);
    if (ec)
        return hresultFromErrno(ec.value());
    return replaceFileContents(m_folders.front() + "/" + fileNameFor(record.clsid), formatRecord(record));
}

HRESULT ClassRegistry::remove(const CLSID& clsid) const
{
    if (m_folders.empty())
        return E_UNEXPECTED;
    std::error_code ec;
    bool removed = fs::remove(m_folders.front() + "/" + fileNameFor(clsid), ec);
    if (ec)
        return hresultFromErrno(ec.value());
    return removed ? S_OK : S_FALSE;
}

std::optional<ClassRecord> ClassRegistry::find(const CLSID& clsid) const
{
    for (const std::string& folder : m_folders) {
        if (auto r = readRecord(folder + "/" + fileNameFor(clsid)))
            return r;
    }
    return std::nullopt;
}

std::vector<ClassRecord> ClassRegistry::all() const
{
    std::vector<ClassRecord> records;
    std::set<CLSID> seen;
    for (const std::string& folder : m_folders) {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.size() > 6 && name.compare(name.size() - 6, 6, kSuffix) == 0)
                names.push_back(std::move(name));
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            auto r = readRecord(folder + "/" + name);
            if (r && seen.insert(r->clsid).second)
                records.push_back(std::move(*r));
        }
    }
    return records;
}

std::optional<ClassRecord> ClassRegistry::findProgId(std::string_view progId) const
{
    if (progId.empty())
        return std::nullopt;
    std::vector<ClassRecord> records = all();
    for (ClassRecord& r : records) {
        if (equalsIgnoringAsciiCase(r.progId, progId))
            return std::move(r);
    }
    const ClassRecord* candidate = nullptr;
    for (const ClassRecord& r : records) {
        if (!equalsIgnoringAsciiCase(r.versionIndependentProgId, progId))
            continue;
        const std::string& current = r.curVer.empty() ? r.progId : r.curVer;
        for (const ClassRecord& target : records) {
            if (!current.empty() && equalsIgnoringAsciiCase(target.progId, current))
                return target;
        }
        if (!candidate)
            candidate = &r;
    }
    if (candidate)
        return *candidate;
    return std::nullopt;
}

} // namespace ql
