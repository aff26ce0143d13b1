#pragma once
// Media types of the filter graph: major type, subtype, format block; the public GUID values of
// the types and subtypes that files and other programs carry; result codes of the graph layer.
//
// The major types, subtypes and format types below carry their public values because files
// (".qlvideo" track records, AVI stream headers through the FOURCC rule) and other programs hold
// them. A FOURCC subtype is {FOURCC-0000-0010-8000-00AA00389B71}.
//
// AM_MEDIA_TYPE is a plain record whose format block comes from CoTaskMemAlloc; whoever fills one
// for a caller (ConnectionMediaType, GetConnectedMediaType, enumerators) hands the block over and
// the caller frees it with FreeMediaType. CMediaType is the owning C++ form (copies its block).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"
#include "platform/com/unknown.h"

using REFERENCE_TIME = int64_t; // 100-ns units
using LONGLONG = int64_t;
using LONG_PTR = intptr_t;

constexpr REFERENCE_TIME UNITS = 10000000; // per second

// Task memory: plain malloc/free, so blocks may cross modules.
QLP_API void* CoTaskMemAlloc(size_t bytes);
QLP_API void CoTaskMemFree(void* block);

// Result codes of the graph layer (documented values).
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT VFW_E_INVALIDSUBTYPE = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = static_cast<HRESULT>(0x80040203u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
constexpr HRESULT VFW_E_FILTER_ACTIVE = static_cast<HRESULT>(0x80040205u);
constexpr HRESULT VFW_E_NO_TYPES = static_cast<HRESULT>(0x80040206u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208u);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020Au);
constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020Bu);
constexpr HRESULT VFW_E_BUFFER_NOTSET = static_cast<HRESULT>(0x8004020Cu);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Du);
constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020Eu);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020Fu);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210u);
constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212u);
constexpr HRESULT VFW_E_NO_CLOCK = static_cast<HRESULT>(0x80040213u);
constexpr HRESULT VFW_E_NO_SINK = static_cast<HRESULT>(0x80040214u);
constexpr HRESULT VFW_E_NO_INTERFACE = static_cast<HRESULT>(0x80040215u);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
constexpr HRESULT VFW_E_START_TIME_AFTER_END = static_cast<HRESULT>(0x80040228u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022Bu);
constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = static_cast<HRESULT>(0x8004022Cu);
constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004022Du);
constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = static_cast<HRESULT>(0x80040249u);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251u);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265u);
// A write that found the disk full, as the file writer reports it.
constexpr HRESULT HRESULT_DISK_FULL = static_cast<HRESULT>(0x80070070u);

namespace ql::media {
// Data1 = FOURCC, the rest fixed: the subtype of a FOURCC-coded stream.
constexpr GUID fourccSubtype(FOURCC fourcc)
{
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// True when g follows the FOURCC rule (any Data1).
QLP_API bool isFourccSubtype(const GUID& g);
} // namespace ql::media

constexpr GUID MEDIATYPE_Video = ql::media::fourccSubtype(MAKEFOURCC('v', 'i', 'd', 's'));
constexpr GUID MEDIATYPE_Audio = ql::media::fourccSubtype(MAKEFOURCC('a', 'u', 'd', 's'));
constexpr GUID MEDIATYPE_Interleaved = ql::media::fourccSubtype(MAKEFOURCC('i', 'a', 'v', 's'));
constexpr GUID MEDIATYPE_Stream{0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

constexpr GUID MEDIASUBTYPE_RGB1{0xE436EB78, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB4{0xE436EB79, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB8{0xE436EB7A, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB565{0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB555{0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB24{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_RGB32{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_Avi{0xE436EB88, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_WAVE{0xE436EB8B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID MEDIASUBTYPE_UYVY = ql::media::fourccSubtype(MAKEFOURCC('U', 'Y', 'V', 'Y'));
constexpr GUID MEDIASUBTYPE_YUY2 = ql::media::fourccSubtype(MAKEFOURCC('Y', 'U', 'Y', '2'));
constexpr GUID MEDIASUBTYPE_MJPG = ql::media::fourccSubtype(MAKEFOURCC('M', 'J', 'P', 'G'));
constexpr GUID MEDIASUBTYPE_dvsd = ql::media::fourccSubtype(MAKEFOURCC('d', 'v', 's', 'd'));
constexpr GUID MEDIASUBTYPE_PCM = ql::media::fourccSubtype(0x00000001);
constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = ql::media::fourccSubtype(0x00000003);

constexpr GUID FORMAT_VideoInfo{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID FORMAT_WaveFormatEx{0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID FORMAT_DvInfo{0x05589F84, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID FORMAT_None = GUID_NULL;

constexpr GUID MEDIATYPE_NULL = GUID_NULL;
constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;

#pragma pack(push, 1)
struct TRUECOLORINFO {
    DWORD dwBitMasks[3];
    RGBQUAD bmiColors[256];
};
// VIDEOINFOHEADER followed by the palette (or the three bit masks) at byte 88: 1128 bytes, the
// size the naturally aligned layout has.
struct VIDEOINFO {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    int64_t AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
    union {
        RGBQUAD bmiColors[256];
        DWORD dwBitMasks[3];
        TRUECOLORINFO TrueColorInfo;
    };
    DWORD tailPadding;
};
#pragma pack(pop)
static_assert(sizeof(VIDEOINFO) == 1128);

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk; // never used here; kept null
    ULONG cbFormat;
    BYTE* pbFormat; // CoTaskMemAlloc block of cbFormat bytes, or null
};

// Frees the format block (and pUnk) and clears both fields; the record itself stays.
QLP_API void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the record (which came from CreateMediaType).
QLP_API void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy into target (whose previous content is overwritten, not freed). E_OUTOFMEMORY
// leaves target without a format block.
QLP_API HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A new task-memory record holding a deep copy; null when out of memory.
QLP_API AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);

// A record handed over by an enumerator or a sample, deleted however the holder leaves.
struct MediaTypeDeleter {
    void operator()(AM_MEDIA_TYPE* mt) const noexcept { DeleteMediaType(mt); }
};
using OwnedMediaType = std::unique_ptr<AM_MEDIA_TYPE, MediaTypeDeleter>;

namespace ql::media {

// The owning form. Copies deep; a failed copy leaves an empty (invalid) type.
class QLP_API CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* major);
    CMediaType(const AM_MEDIA_TYPE& other);
    CMediaType(const CMediaType& other);
    CMediaType(CMediaType&& other) noexcept;
    ~CMediaType();
    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    CMediaType& operator=(CMediaType&& other) noexcept;

    // Same major type, subtype, format type and format bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // A major type is set.
    bool IsValid() const;
    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* major) { majortype = *major; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* sub) { subtype = *sub; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* format) { formattype = *format; }
    bool IsFixedSize() const { return bFixedSizeSamples != 0; }
    bool IsTemporalCompressed() const { return bTemporalCompression != 0; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG size); // 0 means variable-size samples
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the block with a copy of length bytes; false when out of memory.
    bool SetFormat(const BYTE* format, ULONG length);
    // A zeroed block of length bytes (kept when already that long); null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // Keeps the block when at least length long, else a new zeroed one; null when out of memory.
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    void InitMediaType();

    // Every field of this type that is set (not GUID_NULL) equals the other's: partial matching.
    bool MatchesPartial(const CMediaType* partial) const;
    bool IsPartiallySpecified() const;
};

// The VIDEOINFOHEADER of a FORMAT_VideoInfo type whose block is big enough, else null.
QLP_API const VIDEOINFOHEADER* videoInfo(const AM_MEDIA_TYPE& mt);
// The WAVEFORMATEX of a FORMAT_WaveFormatEx type whose block is big enough, else null.
QLP_API const WAVEFORMATEX* waveFormat(const AM_MEDIA_TYPE& mt);

// The subtype a bitmap header implies: RGB1/4/8/555/24/32 for BI_RGB by bit count, RGB565 for
// BI_BITFIELDS at 16 bits (RGB32 at 32), else the FOURCC subtype of biCompression. GUID_NULL
// for a null header or a BI_RGB bit count without a subtype.
QLP_API GUID GetBitmapSubtype(const BITMAPINFOHEADER* header);
// Bytes of a DIB of that header: DWORD-aligned rows times |biHeight|; 0 on overflow (> 2^31).
QLP_API DWORD GetBitmapSize(const BITMAPINFOHEADER* header);

} // namespace ql::media
