/*
 * Gives each exporter kind a flat C surface of integer handles over shared-owned objects.
 * QL_EXPORTER_EXPORTS stamps out one kind's extern "C" functions, and each one forwards to create,
 * remove or with. Those three reach the kind's exporters only through table<T, Family>, a per-kind
 * handle table created on first use. create turns both UTF-8 paths into UTF-16, initialises a new
 * exporter and registers it. with looks a handle up and runs one member call on the exporter while
 * holding a reference to it. Only a successful Create yields a handle the other exports accept.
 */
#pragma once
// What the flat exports of both exporter kinds share: one handle table per kind and the wrappers
// that keep every exception inside. Internal to the library.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/exportguard.h"
#include "platform/base/handletable.h"
#include "platform/base/neverdestroyed.h"
#include "platform/text/encoding.h"

namespace exporterexports {

// Paths cross the boundary as at most 259 characters.
constexpr size_t kPathUnits = 260;

// Fails for null or invalid UTF-8 before converting. After that it succeeds only when the UTF-16
// result is short enough; out holds the converted text even when it is too long.
inline bool widePath(const char* path, std::u16string& out)
{
    // The null test comes first, so isValidUtf8 never sees a null pointer.
    if (!path || !ql::isValidUtf8(path))
        return false;
    out = ql::utf8ToUtf16(path);
    // The test is strict: a 259-unit path passes and a 260-unit path fails, leaving room for a
    // terminator in a 260-unit buffer.
    return out.size() < kPathUnits;
}

// The exporters of one kind, by id.
template <class T, uint8_t Family>
ql::HandleTable<T>& table()
{
    // Each instantiation has its own function-local static, so each (T, Family) pair gets exactly
    // one table. C++ initialises it once, safely, even if two threads call first at the same
    // moment. Family is passed to the table's constructor.
    static ql::NeverDestroyed<ql::HandleTable<T>> handles(Family);
    return *handles;
}

// Creates, initialises and registers an exporter; 0 when any step fails.
template <class T, uint8_t Family>
int32_t create(const char* source, const char* target, int32_t first, int32_t last)
{
    // Any exception thrown inside the lambda turns into the default 0, so nothing escapes across
    // the C boundary.
    return ql::guardExport(int32_t{0}, [&] {
        std::u16string from, to;
        // Both paths must convert. Because of short-circuiting, the target is not even converted
        // when the source fails.
        if (!widePath(source, from) || !widePath(target, to))
            return 0;
        // The exporter is shared-owned so that a call running through with keeps it alive even if
        // remove runs at the same time.
        auto exporter = std::make_shared<T>();
        // A negative result means failure. The new exporter is then dropped unregistered, so no
        // handle ever names a half-initialised one. first and last are passed through unchanged.
        if (exporter->Initialize(from.c_str(), to.c_str(), first, last) < 0)
            return 0;
        // The table takes ownership, and the id it assigns is what the caller receives.
        return table<T, Family>().add(std::move(exporter));
    });
}

// Removes the exporter; it is destroyed (aborting a run first) when the last user lets go.
template <class T, uint8_t Family>
int32_t remove(int32_t h)
{
    // Handle 0 is skipped without searching the table. Exceptions are swallowed here.
    ql::guardExportVoid([&] {
        if (h)
            table<T, Family>().remove(h);
    });
    // Answers 1 in every case: for handle 0, for an unknown handle and after an exception.
    return 1;
}

// call(exporter) for a known handle; 0 for an unknown one or an exception.
template <class T, uint8_t Family, class Call>
int32_t with(int32_t h, Call call)
{
    return ql::guardExport(int32_t{0}, [&] {
        // exporter is a shared reference held for the whole call. A remove on another thread
        // meanwhile only drops the table's reference, and the object is destroyed after the call
        // returns.
        auto exporter = h ? table<T, Family>().find(h) : nullptr;
        // The setter wrappers return 1, so their 0 means an unknown handle or an exception. For
        // getters, 0 is ambiguous: a video stream count of 0 and an unknown handle both answer 0.
        return exporter ? int32_t(call(*exporter)) : 0;
    });
}

} // namespace exporterexports

// The twelve exports of one exporter kind, named by Kind ("AVIExporter", "AVICropExporter").
#define QL_EXPORTER_EXPORTS(Class, Kind, Family)                                                                   \
    extern "C" QLAVITOOLS_API int32_t qlavb6Create##Kind(const char* source, const char* target, int32_t first,   \
                                                         int32_t last)                                           \
    {                                                                                                              \
        return exporterexports::create<Class, Family>(source, target, first, last);                               \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Delete##Kind(int32_t h) { return exporterexports::remove<Class, Family>(h); } \
    extern "C" QLAVITOOLS_API int32_t qlavb6Get##Kind##Status(int32_t h)                                         \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [](Class& e) { return int32_t(e.GetStatus()); });          \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Get##Kind##Progress(int32_t h)                                       \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [](Class& e) { return int32_t(e.GetProgress()); });        \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Get##Kind##ErrorResult(int32_t h)                                    \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [](Class& e) { return int32_t(e.GetErrorResult()); });     \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Get##Kind##VideoStreamCount(int32_t h)                               \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [](Class& e) { return int32_t(e.GetVideoStreamCount()); }); \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Get##Kind##AudioStreamCount(int32_t h)                               \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [](Class& e) { return int32_t(e.GetAudioStreamCount()); }); \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Set##Kind##VideoStreamOptions(int32_t h, int32_t index, int32_t enabled, \
                                                                         int32_t compressor, int32_t quality)     \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [&](Class& e) {                                            \
            e.SetVideoStreamOptions(uint32_t(index), enabled, uint32_t(compressor), uint32_t(quality));           \
            return 1;                                                                                              \
        });                                                                                                        \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Set##Kind##AudioStreamOptions(int32_t h, int32_t index, int32_t enabled, \
                                                                         int32_t compressor, int32_t value)       \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [&](Class& e) {                                            \
            e.SetAudioStreamOptions(uint32_t(index), enabled, uint32_t(compressor), uint32_t(value));             \
            return 1;                                                                                              \
        });                                                                                                        \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Set##Kind##CustomVideoRate(int32_t h, int32_t period)                \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [&](Class& e) {                                            \
            e.SetCustomVideoRate(period);                                                                          \
            return 1;                                                                                              \
        });                                                                                                        \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Start##Kind(int32_t h)                                               \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [](Class& e) {                                             \
            e.Start();                                                                                             \
            return 1;                                                                                              \
        });                                                                                                        \
    }                                                                                                              \
    extern "C" QLAVITOOLS_API int32_t qlavb6Abort##Kind(int32_t h)                                               \
    {                                                                                                              \
        return exporterexports::with<Class, Family>(h, [](Class& e) {                                             \
            e.Abort();                                                                                             \
            return 1;                                                                                              \
        });                                                                                                        \
    }
