#pragma once
// The FFmpeg-backed system filters: their identities and creation functions. The table the
// graph builder reads is ql::media::ffmpegSystemFilters() (systemfilters.h), defined in
// ffmpeg_filters.cpp. Every creation function has the CreateFunction signature, refuses
// aggregation and answers E_OUTOFMEMORY when the filter cannot be made.
#include <new>
#include <utility>

#include "platform/media/systemfilters.h"

// Identities of the FFmpeg filters that systemfilters.h does not name (our own values).
constexpr CLSID CLSID_FFVideoDecoder{0x9B1C5E3A, 0x64D2, 0x4F7B, {0xA1, 0x8E, 0x3C, 0x52, 0x0D, 0x97, 0xB4, 0x61}};
constexpr CLSID CLSID_FFAudioDecoder{0x2E8F4A71, 0xC3B9, 0x4D05, {0x8A, 0x27, 0x91, 0x6E, 0x5F, 0x0C, 0x3B, 0xD8}};
constexpr CLSID CLSID_HuffyuvEncoder{0x5D7A2C94, 0x1E68, 0x4B3F, {0x9C, 0x45, 0xA2, 0x8B, 0x70, 0xE1, 0x6D, 0x33}};

namespace ql::media::ff {

HRESULT createAsyncSource(IUnknown* outer, REFIID iid, void** out);
HRESULT createAviSplitter(IUnknown* outer, REFIID iid, void** out);
HRESULT createWaveParser(IUnknown* outer, REFIID iid, void** out);
HRESULT createDvSplitter(IUnknown* outer, REFIID iid, void** out);
HRESULT createVideoDecoder(IUnknown* outer, REFIID iid, void** out);
HRESULT createAudioDecoder(IUnknown* outer, REFIID iid, void** out);
HRESULT createColourConverter(IUnknown* outer, REFIID iid, void** out);
HRESULT createHuffyuvEncoder(IUnknown* outer, REFIID iid, void** out);
HRESULT createDvEncoder(IUnknown* outer, REFIID iid, void** out);
HRESULT createMjpegEncoder(IUnknown* outer, REFIID iid, void** out);
HRESULT createAviMux(IUnknown* outer, REFIID iid, void** out);
HRESULT createFileWriter(IUnknown* outer, REFIID iid, void** out);

// A filter of type T made with its constructor arguments, answering iid.
template <class T, class... Args>
HRESULT createFilter(IUnknown* outer, REFIID iid, void** out, Args&&... args)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    T* filter = nullptr;
    try {
        filter = new T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = filter->QueryInterface(iid, out);
    filter->Release();
    return hr;
}

}  // namespace ql::media::ff
