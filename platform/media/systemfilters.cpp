/*
 * Resolves class ids to creators and describes filters for the graph builder. Three sources are
 * consulted: the fixed core table followed by any FFmpeg entries (the system filters), entries
 * added for this process at run time, and records in the environment's class registry.
 * CreateMediaObject tries them in that order before falling back to createInstance. Registry
 * records carry a merit line and numbered pin lines, written by filterRegistryLines and read back
 * by parseFilterRegistry. registeredFilters merges all three sources, skipping registry records
 * whose clsid a system or process entry already has.
 */
#include "platform/media/systemfilters.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/base/diagnostics.h"
#include "platform/base/neverdestroyed.h"
#include "platform/com/create.h"
#include "platform/com/registry.h"
#include "platform/media/corefilters_internal.h"
#include "platform/media/devenum.h"

namespace ql::media {

namespace {

// The last three core entries have no pin types at all, which keeps them out of registeredFilters'
// list.
constexpr MediaPinType kAnyType[] = {{GUID_NULL, GUID_NULL}};

// Ours, in the order the graph builder considers them at equal merit. None of them is inserted
// by intelligent connection (MERIT_DO_NOT_USE); the graph objects are not filters (no pins).
const SystemFilterEntry kCoreFilters[] = {
    {"Sample Grabber", CLSID_SampleGrabber, MERIT_DO_NOT_USE, &createSampleGrabber, kAnyType, kAnyType},
    {"Null Renderer", CLSID_NullRenderer, MERIT_DO_NOT_USE, &createNullRenderer, kAnyType, {}},
    {"Infinite Pin Tee Filter", CLSID_InfTee, MERIT_DO_NOT_USE, &createInfTee, kAnyType, kAnyType},
    {"Filter Graph", CLSID_FilterGraph, 0, &createFilterGraphObject, {}, {}},
    {"Capture Graph Builder 2", CLSID_CaptureGraphBuilder2, 0, &createCaptureGraphBuilderObject, {}, {}},
    {"System Device Enum", CLSID_SystemDeviceEnum, 0, &createSystemDeviceEnum, {}, {}},
};

// A registry record stores its merit under kMeritKey and its pins under kPinKeyPrefix followed by
// 0, 1, 2 and so on.
constexpr const char* kMeritKey = "FilterMerit";
constexpr const char* kPinKeyPrefix = "FilterPin";

// Base 0 lets strtoull read decimal, 0x hex or leading-0 octal, and the whole text must be
// consumed. "0x00200000" gives 0x200000, while "12 " fails on the trailing space. A leading minus
// is refused rather than wrapped.
bool parseNumber(const std::string& text, DWORD* out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (!end || *end != 0 || v > 0xFFFFFFFFull || text[0] == '-')
        return false;
    *out = DWORD(v);
    return true;
}

// "in {major} {subtype}" / "out {major} {subtype}".
bool parsePin(const std::string& text, bool* input, MediaPinType* type)
{
    // The text is split at its first two spaces, and everything after the second space is passed
    // as the subtype.
    const size_t a = text.find(' ');
    if (a == std::string::npos)
        return false;
    const std::string direction = text.substr(0, a);
    if (direction == "in")
        *input = true;
    else if (direction == "out")
        *input = false;
    else
        return false;
    const size_t b = text.find(' ', a + 1);
    if (b == std::string::npos)
        return false;
    auto major = guidFromString(text.substr(a + 1, b - a - 1));
    auto sub = guidFromString(text.substr(b + 1));
    if (!major || !sub)
        return false;
    *type = MediaPinType{*major, *sub};
    return true;
}

struct ProcessFilters {
    std::mutex lock;
    std::vector<SystemFilterEntry> entries;
};

ProcessFilters& processFilters()
{
    static NeverDestroyed<ProcessFilters> filters;
    return *filters;
}

// out may be null to test presence only. The entry is copied out under the lock, so the caller
// does not touch the shared vector afterwards.
bool findProcessFilter(REFCLSID clsid, SystemFilterEntry* out)
{
    ProcessFilters& p = processFilters();
    std::lock_guard guard(p.lock);
    for (const auto& e : p.entries) {
        if (e.clsid == clsid) {
            if (out)
                *out = e;
            return true;
        }
    }
    return false;
}

} // namespace

void addProcessFilter(const SystemFilterEntry& entry)
{
    // Removing first makes a second add for the same clsid replace the earlier entry rather than
    // sit beside it.
    removeProcessFilter(entry.clsid);
    ProcessFilters& p = processFilters();
    std::lock_guard guard(p.lock);
    p.entries.push_back(entry);
}

void removeProcessFilter(REFCLSID clsid)
{
    ProcessFilters& p = processFilters();
    std::lock_guard guard(p.lock);
    std::erase_if(p.entries, [&](const SystemFilterEntry& e) { return e.clsid == clsid; });
}

// The FFmpeg filters define the strong version; without them the table ends with ours.
[[gnu::weak]] std::span<const SystemFilterEntry> ffmpegSystemFilters() { return {}; }

std::span<const SystemFilterEntry> coreSystemFilters() { return kCoreFilters; }

std::vector<SystemFilterEntry> systemFilters()
{
    std::vector<SystemFilterEntry> all(std::begin(kCoreFilters), std::end(kCoreFilters));
    auto more = ffmpegSystemFilters();
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// This returns a pointer into static tables. A core clsid shadows an FFmpeg entry with the same
// clsid.
const SystemFilterEntry* findSystemFilter(REFCLSID clsid)
{
    for (const auto& e : kCoreFilters)
        if (e.clsid == clsid)
            return &e;
    for (const auto& e : ffmpegSystemFilters())
        if (e.clsid == clsid)
            return &e;
    return nullptr;
}

HRESULT CreateMediaObject(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A system entry wins over a process entry with the same clsid. A found entry without create
    // yields REGDB_E_CLASSNOTREG instead of falling through to createInstance.
    if (const SystemFilterEntry* e = findSystemFilter(clsid))
        return e->create ? e->create(outer, iid, out) : REGDB_E_CLASSNOTREG;
    // The process entry is a copy, so its create runs without holding the process list's lock.
    SystemFilterEntry process{};
    if (findProcessFilter(clsid, &process))
        return process.create ? process.create(outer, iid, out) : REGDB_E_CLASSNOTREG;
    return createInstance(clsid, outer, iid, out);
}

std::vector<std::string> filterRegistryLines(DWORD merit, std::span<const MediaPinType> inputs,
                                             std::span<const MediaPinType> outputs)
{
    std::vector<std::string> lines;
    char meritText[16];
    // The merit is always written as eight hex digits: 0x200000 becomes "FilterMerit=0x00200000",
    // which parseNumber reads back through base 0.
    std::snprintf(meritText, sizeof meritText, "0x%08X", unsigned(merit));
    lines.push_back(std::string(kMeritKey) + "=" + meritText);
    // Pins are numbered consecutively, inputs first and then outputs. One input and one output
    // give FilterPin0=in ... and FilterPin1=out ..., so the reader's scan from 0 finds both.
    int n = 0;
    auto add = [&](const char* direction, const MediaPinType& t) {
        lines.push_back(std::string(kPinKeyPrefix) + std::to_string(n++) + "=" + direction + " " +
                        guidToString(t.major) + " " + guidToString(t.subtype));
    };
    for (const auto& t : inputs)
        add("in", t);
    for (const auto& t : outputs)
        add("out", t);
    return lines;
}

bool parseFilterRegistry(const std::vector<std::pair<std::string, std::string>>& extras, FilterRegistration* out)
{
    // When a key appears more than once, the map keeps the first occurrence.
    std::map<std::string, std::string> keys(extras.begin(), extras.end());
    auto merit = keys.find(kMeritKey);
    if (merit == keys.end())
        return false;
    FilterRegistration r;
    if (!parseNumber(merit->second, &r.merit))
        return false;
    // The scan stops at the first missing index, so pins after a gap are not read. One malformed
    // pin line rejects the whole record.
    for (int n = 0;; ++n) {
        auto pin = keys.find(std::string(kPinKeyPrefix) + std::to_string(n));
        if (pin == keys.end())
            break;
        bool input = false;
        MediaPinType type{};
        if (!parsePin(pin->second, &input, &type))
            return false;
        (input ? r.inputs : r.outputs).push_back(type);
    }
    // out is written only on success, and only its merit and pins are set; clsid and name are left
    // to the caller.
    if (out) {
        out->merit = r.merit;
        out->inputs = std::move(r.inputs);
        out->outputs = std::move(r.outputs);
    }
    return true;
}

std::vector<FilterRegistration> registeredFilters()
{
    std::vector<FilterRegistration> list;
    std::vector<SystemFilterEntry> entries = systemFilters();
    {
        ProcessFilters& p = processFilters();
        std::lock_guard guard(p.lock);
        entries.insert(entries.end(), p.entries.begin(), p.entries.end());
    }
    for (const SystemFilterEntry& e : entries) {
        // Entries without pin types (the graph objects) are not listed as filters.
        if (e.inputs.empty() && e.outputs.empty())
            continue;
        FilterRegistration r;
        r.clsid = e.clsid;
        r.name = e.name ? e.name : "";
        r.merit = e.merit;
        r.inputs.assign(e.inputs.begin(), e.inputs.end());
        r.outputs.assign(e.outputs.begin(), e.outputs.end());
        // system is true for clsids in the static tables. A process entry is marked system only
        // when it shares its clsid with one of them.
        r.system = findSystemFilter(e.clsid) != nullptr;
        list.push_back(std::move(r));
    }
    for (const ClassRecord& record : ClassRegistry::fromEnvironment().all()) {
        bool hasMerit = false;
        for (const auto& [key, value] : record.extras)
            hasMerit = hasMerit || key == kMeritKey;
        // Records without a merit line are not filters. Records whose clsid belongs to a system or
        // process entry are skipped, since those were listed above.
        if (!hasMerit || findSystemFilter(record.clsid) || findProcessFilter(record.clsid, nullptr))
            continue;
        FilterRegistration r;
        // A record with a merit line but unreadable lines is reported and skipped, not partly
        // listed.
        if (!parseFilterRegistry(record.extras, &r)) {
            outputDebugString("filter registry: damaged filter lines in " + record.file);
            continue;
        }
        r.clsid = record.clsid;
        r.name = record.name;
        list.push_back(std::move(r));
    }
    return list;
}

} // namespace ql::media
