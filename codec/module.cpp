// The codec module: two classes, the Bayer-8 decoder and the ".qlvideo" source filter, with the
// four plain exports. Registration writes both into the class registry with their merit and pin
// types, so that the graph builder inserts the decoder wherever QLB8 video has to be rendered.
#include <array>
#include <string>
#include <vector>

#include "codec/bayer8_decoder.h"
#include "common/qlvideo_source.h"
#include "platform/com/module.h"
#include "platform/media/systemfilters.h"

namespace {

// The names both the class table and the filter records use.
constexpr const char* kDecoderName = "Korvel qlBayer8 Decorder";
constexpr const char* kSourceName = "Korvel qlVideo Source Filter";

// Registry lines of a filter, kept for the life of the module (ClassEntry holds pointers).
struct FilterLines {
    std::vector<std::string> text;
    std::vector<const char*> pointers;

    FilterLines(DWORD merit, std::span<const ql::media::MediaPinType> inputs,
                std::span<const ql::media::MediaPinType> outputs)
        : text(ql::media::filterRegistryLines(merit, inputs, outputs))
    {
        for (const std::string& line : text)
            pointers.push_back(line.c_str());
    }
};

// Decoder: Video/QLB8 in, Video of any subtype out. Source: the same output record, no input.
constexpr ql::media::MediaPinType kQlb8Video[] = {{MEDIATYPE_Video, qlcodec::MEDIASUBTYPE_QLB8}};
constexpr ql::media::MediaPinType kAnyVideo[] = {{MEDIATYPE_Video, GUID_NULL}};

// The class table's creation function over cBayer8Decorder::CreateInstance; an outer unknown
// gets the non-delegating unknown of the aggregated filter.
HRESULT createDecoder(IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer && !(iid == IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    cBayer8Decorder* decoder = cBayer8Decorder::CreateInstance(outer, &hr);
    if (!decoder)
        return hr;
    if (outer) {
        *out = decoder->nonDelegatingUnknown();
        return S_OK;
    }
    hr = decoder->QueryInterface(iid, out);
    decoder->Release();
    return hr;
}

std::span<const ql::ClassEntry> classTable()
{
    static const FilterLines decoderLines(MERIT_NORMAL, kQlb8Video, kAnyVideo);
    static const FilterLines sourceLines(MERIT_NORMAL, {}, kAnyVideo);
    static const std::array<ql::ClassEntry, 2> table{{
        {qlcodec::CLSID_qlBayer8Decorder, kDecoderName, nullptr, nullptr, "Both", &createDecoder,
         ql::Aggregation::Allow, decoderLines.pointers.data(), decoderLines.pointers.size()},
        // Made empty: the graph builder loads the file through IFileSourceFilter.
        {CLSID_qlVideoSourceFilter, kSourceName, nullptr, nullptr, "Both", &cqlVideoSourceFilter::CreateObject,
         ql::Aggregation::Ignore, sourceLines.pointers.data(), sourceLines.pointers.size()},
    }};
    return table;
}

} // namespace

QL_COM_MODULE_EXPORTS(classTable())
