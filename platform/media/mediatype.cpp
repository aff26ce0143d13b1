/*
 * Implements task memory and the lifetime of AM_MEDIA_TYPE records: freeing, deep copying and
 * making heap copies. CMediaType builds its construction, copy and move on top of these free
 * functions. CopyMediaType is the one deep-copy path, and every copying constructor and assignment
 * falls back to clearType's empty state when it fails. Moves hand over the format block and pUnk
 * by nulling them in the source, so the source's destructor frees nothing. The rest matches full
 * or partial types, gives typed views of the format block, and derives a subtype and image size
 * from a bitmap header.
 */
#include "platform/media/mediatype.h"

#include <cstdlib>
#include <cstring>
#include <utility>

// A zero-byte request is raised to one byte, so a null result means only that memory ran out.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void CoTaskMemFree(void* block) { std::free(block); }

void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.pbFormat)
        CoTaskMemFree(mt.pbFormat);
    // The fields are cleared even when already null, so a later FreeMediaType or destructor on the
    // same record does nothing.
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk)
        mt.pUnk->Release();
    mt.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return;
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source)
{
    if (!target || !source)
        return E_POINTER;
    // Without this early return, clearing pbFormat below would drop the shared block and the copy
    // would find no format to copy.
    if (target == source)
        return S_OK;
    *target = *source;
    // The struct copy shares pUnk, so the target takes its own reference; pbFormat is then nulled
    // so the target never points at the source's block.
    if (target->pUnk)
        target->pUnk->AddRef();
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    // A source with a length but no block, or a block of length zero, leaves the target with no
    // format block.
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat)
            return E_OUTOFMEMORY;
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        target->cbFormat = source->cbFormat;
    }
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source)
{
    if (!source)
        return nullptr;
    // The uninitialised record is fully overwritten by the struct copy inside CopyMediaType before
    // anything reads it.
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt)
        return nullptr;
    if (FAILED(CopyMediaType(mt, source))) {
        DeleteMediaType(mt);
        return nullptr;
    }
    return mt;
}

namespace ql::media {

bool isFourccSubtype(const GUID& g)
{
    // Only Data1 is ignored, so any fourccSubtype value, including MEDIATYPE_Video, passes.
    const GUID base = fourccSubtype(0);
    return g.Data2 == base.Data2 && g.Data3 == base.Data3 && std::memcmp(g.Data4, base.Data4, 8) == 0;
}

namespace {
void clearType(AM_MEDIA_TYPE& mt)
{
    // Zeroes every GUID, so IsValid is false, and frees nothing; callers free the old content
    // first.
    mt = AM_MEDIA_TYPE{};
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
}
} // namespace

CMediaType::CMediaType() : AM_MEDIA_TYPE{} { clearType(*this); }

CMediaType::CMediaType(const GUID* major) : CMediaType()
{
    if (major)
        majortype = *major;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE{}
{
    if (FAILED(CopyMediaType(this, &other)))
        clearType(*this);
}

CMediaType::CMediaType(const CMediaType& other) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

// A shallow copy of the fields; the source is then stripped so only this object frees the block.
CMediaType::CMediaType(CMediaType&& other) noexcept : AM_MEDIA_TYPE(other)
{
    other.pbFormat = nullptr;
    other.cbFormat = 0;
    other.pUnk = nullptr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other)
{
    if (&other == this)
        return *this;
    // CopyMediaType overwrites without freeing, so the old block is released here; the check above
    // keeps a self-assignment from freeing its own source.
    FreeMediaType(*this);
    if (FAILED(CopyMediaType(this, &other)))
        clearType(*this);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other)
{
    return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType& CMediaType::operator=(CMediaType&& other) noexcept
{
    if (&other != this) {
        FreeMediaType(*this);
        static_cast<AM_MEDIA_TYPE&>(*this) = other;
        other.pbFormat = nullptr;
        other.cbFormat = 0;
        other.pUnk = nullptr;
    }
    return *this;
}

bool CMediaType::operator==(const CMediaType& other) const
{
    if (!(majortype == other.majortype) || !(subtype == other.subtype) || !(formattype == other.formattype) ||
        cbFormat != other.cbFormat)
        return false;
    // A length of zero skips memcmp, so two types without blocks compare equal; pUnk, sample size
    // and flags are not compared.
    return cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

bool CMediaType::IsValid() const { return !(majortype == GUID_NULL); }

// For example, 4096 gives fixed 4096-byte samples, while 0 marks samples as variable size.
void CMediaType::SetSampleSize(ULONG size)
{
    if (size == 0) {
        bFixedSizeSamples = FALSE;
        lSampleSize = 0;
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length)
{
    if (length == 0) {
        ResetFormatBuffer();
        return true;
    }
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return false;
    if (format)
        std::memcpy(block, format, length);
    else
        std::memset(block, 0, length);
    // The new block is filled before the old one is freed, so a failed allocation keeps the old
    // block, and format may point into the current block.
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    if (length == 0)
        return nullptr;
    // Same length: the block is reused and zeroed. Any other length gets a fresh zeroed block, and
    // the old bytes are lost.
    if (pbFormat && cbFormat == length) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    if (!SetFormat(nullptr, length))
        return nullptr;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    // Shrinking only lowers cbFormat: an 88-byte block asked for 40 keeps its first 40 bytes.
    // Asking for 0 leaves the block allocated with cbFormat 0. Growing gives a zeroed block.
    if (pbFormat && cbFormat >= length) {
        cbFormat = length;
        return pbFormat;
    }
    return AllocFormatBuffer(length);
}

void CMediaType::ResetFormatBuffer()
{
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType()
{
    FreeMediaType(*this);
    clearType(*this);
}

// A null partial matches anything. GUID_NULL fields are wildcards. Format bytes are compared only
// when the partial sets formattype and has a block.
bool CMediaType::MatchesPartial(const CMediaType* partial) const
{
    if (!partial)
        return true;
    if (!(partial->majortype == GUID_NULL) && !(partial->majortype == majortype))
        return false;
    if (!(partial->subtype == GUID_NULL) && !(partial->subtype == subtype))
        return false;
    if (!(partial->formattype == GUID_NULL)) {
        if (!(partial->formattype == formattype))
            return false;
        if (partial->cbFormat != 0 &&
            (partial->cbFormat != cbFormat || std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0))
            return false;
    }
    return true;
}

bool CMediaType::IsPartiallySpecified() const
{
    // A type with all three GUIDs set but no block still counts as partial.
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL || pbFormat == nullptr;
}

const VIDEOINFOHEADER* videoInfo(const AM_MEDIA_TYPE& mt)
{
    // The size check makes the whole header readable.
    if (!(mt.formattype == FORMAT_VideoInfo) || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

const WAVEFORMATEX* waveFormat(const AM_MEDIA_TYPE& mt)
{
    // The cbSize member may be missing in 16-byte PCM blocks; the first 16 bytes are enough.
    if (!(mt.formattype == FORMAT_WaveFormatEx) || !mt.pbFormat || mt.cbFormat < 16)
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

GUID GetBitmapSubtype(const BITMAPINFOHEADER* header)
{
    if (!header)
        return GUID_NULL;
    // At 16 bits BI_RGB means 5-5-5, so it maps to RGB555.
    if (header->biCompression == BI_RGB) {
        switch (header->biBitCount) {
        case 1: return MEDIASUBTYPE_RGB1;
        case 4: return MEDIASUBTYPE_RGB4;
        case 8: return MEDIASUBTYPE_RGB8;
        case 16: return MEDIASUBTYPE_RGB555;
        case 24: return MEDIASUBTYPE_RGB24;
        case 32: return MEDIASUBTYPE_RGB32;
        default: return GUID_NULL;
        }
    }
    if (header->biCompression == BI_BITFIELDS) {
        if (header->biBitCount == 16)
            return MEDIASUBTYPE_RGB565;
        if (header->biBitCount == 32)
            return MEDIASUBTYPE_RGB32;
        return GUID_NULL;
    }
    // Any other compression value is read as a FOURCC, e.g. 'MJPG' gives MEDIASUBTYPE_MJPG.
    return fourccSubtype(header->biCompression);
}

DWORD GetBitmapSize(const BITMAPINFOHEADER* header)
{
    if (!header)
        return 0;
    // For compressed data, biSizeImage is returned as stored.
    if (header->biCompression != BI_RGB && header->biCompression != BI_BITFIELDS)
        return header->biSizeImage;
    const uint64_t width = header->biWidth < 0 ? 0 : uint64_t(header->biWidth);
    const int64_t h = header->biHeight;
    // The height goes through int64_t so negating a top-down height cannot overflow.
    const uint64_t height = uint64_t(h < 0 ? -h : h);
    // Rows round up to 32 bits: 33 pixels at 24 bits gives (792 + 31) / 32 * 4 = 100 bytes.
    const uint64_t row = (width * header->biBitCount + 31) / 32 * 4;
    // Compares against 2^31 / height instead of multiplying, so the check cannot overflow; a
    // height of 0 gives size 0.
    if (height != 0 && row > (uint64_t(1) << 31) / height)
        return 0;
    return static_cast<DWORD>(row * height);
}

} // namespace ql::media
