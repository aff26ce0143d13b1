// The stream extractor's flat exports. Handles are ids of a tagged handle table, never pointers:
// null, stale and foreign ids find nothing and answer 0. No exception leaves an export.
#include <memory>

#include "avitools/export.h"
#include "avitools/export_graph.h"
#include "avitools/extractor_exports.h"
#include "avitools/stream_extractor.h"
#include "platform/base/exportguard.h"
#include "platform/base/handletable.h"
#include "platform/base/neverdestroyed.h"
#include "platform/media/devenum.h"
#include "platform/media/systemfilters.h"
#include "platform/text/encoding.h"

// Every export below combines C linkage with the library's export attribute through this macro.
#define QLAVITOOLS_EXPORT extern "C" QLAVITOOLS_API

using ql::ComPtr;

namespace {

// Paths cross the boundary as at most 259 characters, as the callers' buffers hold them.
constexpr size_t kPathUnits = 260;
// The family tag passed to the extractor table's constructor.
constexpr uint8_t kExtractorFamily = 0x19;

using ExtractorTable = ql::HandleTable<IStreamExtractor>;

ExtractorTable& extractors()
{
    static ql::NeverDestroyed<ExtractorTable> table(kExtractorFamily);
    return *table;
}

std::shared_ptr<IStreamExtractor> find(int32_t h)
{
    // Handle 0 answers null without touching the table. Every lookup in this file comes through
    // here.
    return h ? extractors().find(h) : nullptr;
}

// The path in the UTF-16 the objects take (a CP932 name keeps its bytes); false when too long.
bool widePath(const char* path, std::u16string& out)
{
    // Only null is refused before conversion; the bytes are not checked as UTF-8 first.
    if (!path)
        return false;
    out = ql::utf8ToUtf16(path);
    // As in the exporters' helper, a result of 260 units or more fails.
    return out.size() < kPathUnits;
}

// Runs call on the handle's extractor: 1 when it succeeded, 0 for an unknown handle, a failure
// or an exception.
template <class Call>
int32_t succeeded(int32_t h, Call call)
{
    return ql::guardExport(int32_t{0}, [&] {
        auto e = find(h);
        // SUCCEEDED accepts any non-negative result, S_FALSE included. IsEnabledOption differs: it
        // needs exactly S_OK.
        return e && SUCCEEDED(call(*e)) ? 1 : 0;
    });
}

}  // namespace

QLAVITOOLS_EXPORT int32_t qlavivb6CreateHandle(const char* path)
{
    return ql::guardExport(int32_t{0}, [&] {
        std::u16string wide;
        if (!widePath(path, wide))
            return 0;
        cAVIStreamExtractor* raw = nullptr;
        // Create hands back a raw pointer that carries a reference. On failure nothing is wrapped,
        // and 0 is answered.
        if (FAILED(cAVIStreamExtractor::Create(wide.c_str(), &raw)))
            return 0;
        // The deleter calls Release instead of delete. When the table and every in-flight call
        // have let go, the extractor's reference is given back through its interface.
        std::shared_ptr<IStreamExtractor> object(static_cast<IStreamExtractor*>(raw),
                                                 [](IStreamExtractor* p) { p->Release(); });
        return extractors().add(std::move(object));
    });
}

QLAVITOOLS_EXPORT int32_t qlavivb6CloseHandle(int32_t h)
{
    ql::guardExportVoid([&] {
        if (h)
            extractors().remove(h);
    });
    // Always answers 0, also after a successful close, unlike the exporters' Delete, which answers
    // 1.
    return 0;
}

QLAVITOOLS_EXPORT int32_t qlavivb6SetOutputFileName(int32_t h, const char* path, int32_t first, int32_t last)
{
    return ql::guardExport(int32_t{0}, [&] {
        std::u16string wide;
        // The path is checked before the handle is looked up, so a bad path answers 0 even for a
        // live handle.
        if (!widePath(path, wide))
            return 0;
        // wide outlives the call because succeeded runs the lambda synchronously.
        return succeeded(h, [&](IStreamExtractor& e) { return e.SetOutputFileName(wide.c_str(), first, last); });
    });
}

QLAVITOOLS_EXPORT int32_t qlavivb6GetVideoStreamCount(int32_t h)
{
    uint32_t count = 0;
    // The count is returned only when the query succeeded. A failed query and zero video streams
    // both answer 0.
    return succeeded(h, [&](IStreamExtractor& e) { return e.GetVideoStreamCount(&count); }) ? int32_t(count) : 0;
}

QLAVITOOLS_EXPORT int32_t qlavivb6GetAudioStreamCount(int32_t h)
{
    uint32_t count = 0;
    return succeeded(h, [&](IStreamExtractor& e) { return e.GetAudioStreamCount(&count); }) ? int32_t(count) : 0;
}

QLAVITOOLS_EXPORT int32_t qlavivb6SetVideoStreamOptions(int32_t h, int32_t index, int32_t enabled, int32_t compressor,
                                                        int32_t quality)
{
    return succeeded(h, [&](IStreamExtractor& e) {
        // Negative arguments are reinterpreted as unsigned: an index of -1 reaches the extractor
        // as 4294967295.
        return e.SetVideoStreamOptions(uint32_t(index), enabled, uint32_t(compressor), uint32_t(quality));
    });
}

QLAVITOOLS_EXPORT int32_t qlavivb6SetAudioStreamOptions(int32_t h, int32_t index, int32_t enabled, int32_t compressor,
                                                        int32_t value)
{
    return succeeded(h, [&](IStreamExtractor& e) {
        return e.SetAudioStreamOptions(uint32_t(index), enabled, uint32_t(compressor), uint32_t(value));
    });
}

QLAVITOOLS_EXPORT int32_t qlavivb6GetPosition(int32_t h)
{
    int64_t percent = 0;
    // The 64-bit percent is narrowed to 32 bits on return.
    return succeeded(h, [&](IStreamExtractor& e) { return e.GetPosition(&percent); }) ? int32_t(percent) : 0;
}

QLAVITOOLS_EXPORT int32_t qlavivb6GetStatus(int32_t h)
{
    int32_t status = 0;
    return succeeded(h, [&](IStreamExtractor& e) { return e.GetStatus(&status); }) ? status : 0;
}

QLAVITOOLS_EXPORT int32_t qlavivb6Run(int32_t h)
{
    return succeeded(h, [](IStreamExtractor& e) { return e.Run(); });
}

QLAVITOOLS_EXPORT int32_t qlavivb6Stop(int32_t h)
{
    return succeeded(h, [](IStreamExtractor& e) { return e.Stop(); });
}

QLAVITOOLS_EXPORT int32_t qlavivb6WaitForCompletion(int32_t h)
{
    return succeeded(h, [](IStreamExtractor& e) { return e.WaitForCompletion(); });
}

QLAVITOOLS_EXPORT int32_t qlavivb6IsEnabledOption(int32_t h, int32_t option)
{
    return ql::guardExport(int32_t{0}, [&] {
        auto e = find(h);
        // Requires exactly S_OK, so an extractor that answers S_FALSE for a disabled option gives
        // 0.
        return e && e->QueryOption(option) == S_OK ? 1 : 0;
    });
}

QLAVITOOLS_EXPORT int32_t qlavivb6EnableOption(int32_t h, int32_t option)
{
    return succeeded(h, [&](IStreamExtractor& e) { return e.EnableOption(option); });
}

QLAVITOOLS_EXPORT int32_t qlavivb6DisableOption(int32_t h, int32_t option)
{
    return succeeded(h, [&](IStreamExtractor& e) { return e.DisableOption(option); });
}

QLAVITOOLS_EXPORT int32_t qlavivb6IsSupportedVideoCompressor(int32_t id)
{
    return ql::guardExport(int32_t{0}, [&] {
        // kCopy is always supported, and Huffyuv only when available. DV and MJPEG are probed by
        // creating their encoder, which ComPtr releases at the end of the block. Any other id
        // answers 0.
        switch (id) {
        case cExportGraph::kCopy:
            return 1;
        case cExportGraph::kHuffyuv:
            return cExportGraph::HuffyuvAvailable() ? 1 : 0;
        case cExportGraph::kDv:
        case cExportGraph::kMjpeg: {
            ComPtr<IBaseFilter> encoder;
            return SUCCEEDED(ql::media::CreateMediaObject(id == cExportGraph::kDv ? CLSID_DVVideoEnc : CLSID_MJPGEnc,
                                                          encoder.put()))
                       ? 1
                       : 0;
        }
        default:
            return 0;
        }
    });
}

QLAVITOOLS_EXPORT int32_t qlavivb6IsSupportedAudioCompressor(int32_t)
{
    // Ignores its argument: no audio compressor is reported as supported.
    return 0;
}
