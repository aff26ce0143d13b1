#pragma once
// The async file source ("File Source (Async.)", CLSID_AsyncReader): a file offered as
// MEDIATYPE_Stream on its output pin "Output" (subtype MEDIASUBTYPE_Avi for "RIFF....AVI ",
// MEDIASUBTYPE_WAVE for "RIFF....WAVE", else GUID_NULL). The pin delivers nothing; the parser
// connected to it pulls bytes through IAsyncReader, which the pin answers.
//
// The file is opened by IFileSourceFilter::Load (read-only) and stays open until the filter goes;
// a filter loads one file (a second Load answers E_UNEXPECTED). The pin exists once it is loaded.
#include "platform/media/basefilter.h"

// Positioned reads from an upstream pull pin. Thread-safe; any thread.
struct IAsyncReader : IUnknown {
    static constexpr IID iid{0x3C7E4A1F, 0x8B52, 0x4D0E, {0x9A, 0x61, 0x27, 0xD4, 0x5B, 0x90, 0x1E, 0x6C}};
    // Reads up to length bytes at position; *read (may be null) gets the count. S_OK for all of
    // them, S_FALSE for fewer (the end of the file), or the I/O failure.
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer, LONG* read) = 0;
    // Total bytes, and the bytes available now (the same for a file).
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;

protected:
    ~IAsyncReader() = default;
};

namespace ql::media::ff {

// The subtype a file's first 12 bytes announce (MEDIASUBTYPE_Avi, MEDIASUBTYPE_WAVE or GUID_NULL).
GUID streamSubtypeFromHeader(const BYTE* head, size_t length);

}  // namespace ql::media::ff
