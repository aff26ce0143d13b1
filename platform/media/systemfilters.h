#pragma once
// The system's filters: a table of the filters built into the platform (ours, then FFmpeg's),
// each with its merit and the media types its pins accept and give, and the registered filters
// of other modules read from the class registry. The graph builder inserts transforms from both
// by subtype and merit; CreateMediaObject creates any of them by CLSID.
//
// A module registers a filter (module.h ClassEntry::extras) with these lines:
//   FilterMerit=0x00600000
//   FilterPin0=in {major type} {subtype}
//   FilterPin1=out {major type} {subtype}
// numbered from 0 without gaps; GUID_NULL as subtype means any subtype. A class without a
// FilterMerit line is not a filter for the graph builder; a damaged line drops that class with
// a report on the debug output.
#include <span>
#include <string>
#include <vector>

#include "platform/com/module.h"
#include "platform/media/interfaces.h"
#include "platform/media/samplegrabber.h"

constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;

// Our own identities for the system's filters and objects.
constexpr CLSID CLSID_FilterGraph{0xD68289C9, 0x7D19, 0x457F, {0x94, 0x12, 0xFE, 0x09, 0xA6, 0x68, 0xB8, 0xAB}};
constexpr CLSID CLSID_CaptureGraphBuilder2{0x60C8F932, 0x26C3, 0x44A3, {0xB1, 0x88, 0xF0, 0x5E, 0x1C, 0x2C, 0x0B, 0x90}};
constexpr CLSID CLSID_SampleGrabber{0xC8EDD11D, 0xF11D, 0x4D57, {0x8D, 0xCA, 0xC5, 0xE3, 0xDE, 0x41, 0x6D, 0xC5}};
constexpr CLSID CLSID_NullRenderer{0xD6440137, 0x0E3E, 0x4147, {0xBC, 0x18, 0xC6, 0x32, 0x40, 0x2C, 0x70, 0x8A}};
constexpr CLSID CLSID_InfTee{0xEE96607E, 0x55A3, 0x4396, {0xB5, 0x97, 0x25, 0x24, 0x70, 0xC2, 0x3E, 0x05}};
// Provided by the FFmpeg filters (platform/media/ffmpeg).
constexpr CLSID CLSID_AsyncReader{0x7E2B0BC0, 0x0666, 0x4127, {0xA7, 0x33, 0x20, 0xD3, 0x31, 0x67, 0x56, 0xE7}};
constexpr CLSID CLSID_AviSplitter{0x46A3E9DF, 0x98FB, 0x4915, {0xA4, 0x7E, 0x65, 0x10, 0xC7, 0xAD, 0xCE, 0x2A}};
constexpr CLSID CLSID_DVSplitter{0xB4B1610F, 0x0B78, 0x4EB7, {0xB5, 0xC2, 0xE0, 0x9D, 0x6B, 0x3B, 0xC8, 0x73}};
constexpr CLSID CLSID_WAVEParser{0xC1465389, 0x1D3D, 0x4F01, {0xA0, 0x00, 0x9C, 0xFD, 0x52, 0xCF, 0xAF, 0x6E}};
constexpr CLSID CLSID_AviDest{0x44C6063D, 0x5D2D, 0x4054, {0xA1, 0x99, 0x72, 0x63, 0xA2, 0x8D, 0xEA, 0x2F}};
constexpr CLSID CLSID_FileWriter{0x281BA2CA, 0x9CAF, 0x4B64, {0x8D, 0x12, 0x22, 0xDB, 0xB7, 0x55, 0xFC, 0x09}};
constexpr CLSID CLSID_DVVideoEnc{0xB3F7060F, 0xF6A2, 0x41F7, {0xBD, 0x59, 0xA9, 0xA3, 0xC0, 0x97, 0x35, 0x64}};
constexpr CLSID CLSID_MJPGEnc{0xCA8553DC, 0x71D0, 0x4F7C, {0xA8, 0x6A, 0xDF, 0x32, 0x83, 0x98, 0xEF, 0x91}};
constexpr CLSID CLSID_Colour{0x7AF6C861, 0x1C2E, 0x4B43, {0x96, 0xF3, 0x36, 0xD6, 0x6C, 0x06, 0x8B, 0xC8}};

namespace ql::media {

struct MediaPinType {
    GUID major;
    GUID subtype; // GUID_NULL: any
};

struct SystemFilterEntry {
    const char* name;
    CLSID clsid;
    DWORD merit;
    // A new filter answering iid (ql::createObject<T> fits).
    CreateFunction create;
    // The types its input pins accept and its output pins give (empty: none / not a filter).
    std::span<const MediaPinType> inputs;
    std::span<const MediaPinType> outputs;
    DWORD flags = 0; // kSystemFilter* bits
};

// The entry is listed in the video compressor category of the device enumerator (devenum.h).
constexpr DWORD kSystemFilterVideoCompressor = 0x1;

// The platform's own system filters (Sample Grabber, Null Renderer, InfTee) and objects (filter
// graph, capture graph builder).
QLP_API std::span<const SystemFilterEntry> coreSystemFilters();
// The FFmpeg-backed filters; defined in platform/media/ffmpeg (an empty default otherwise).
QLP_API std::span<const SystemFilterEntry> ffmpegSystemFilters();
// Both, ours first.
QLP_API std::vector<SystemFilterEntry> systemFilters();
// The entry for clsid, or null.
QLP_API const SystemFilterEntry* findSystemFilter(REFCLSID clsid);

// Filters a program offers to its own graphs besides the two tables and the registry (its own
// decoders; tests). The entry is copied; what its spans point to must stay. Adding a CLSID again
// replaces the entry. Thread-safe.
QLP_API void addProcessFilter(const SystemFilterEntry& entry);
QLP_API void removeProcessFilter(REFCLSID clsid);

// A system object by CLSID, then a process filter, else a class of the registry (ql::createInstance). The names the
// suite's code uses: CoCreateInstance for media classes should come here.
QLP_API HRESULT CreateMediaObject(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);
template <class T>
HRESULT CreateMediaObject(REFCLSID clsid, T** out)
{
    return CreateMediaObject(clsid, nullptr, T::iid, reinterpret_cast<void**>(out));
}

// A filter the graph builder may insert: from the system table or the class registry.
struct FilterRegistration {
    CLSID clsid{};
    std::string name;
    DWORD merit = 0;
    std::vector<MediaPinType> inputs;
    std::vector<MediaPinType> outputs;
    bool system = false;
};

// System entries first, then process filters, then registry classes with a FilterMerit line (a
// registry class with the CLSID of an entry before it is skipped). Read afresh on every call.
QLP_API std::vector<FilterRegistration> registeredFilters();

// Registry lines for a filter, in the format above.
QLP_API std::vector<std::string> filterRegistryLines(DWORD merit, std::span<const MediaPinType> inputs,
                                                     std::span<const MediaPinType> outputs);
// Parses the extras of one registry class; false when it has no merit line or a damaged one.
QLP_API bool parseFilterRegistry(const std::vector<std::pair<std::string, std::string>>& extras,
                                 FilterRegistration* out);

} // namespace ql::media
