#pragma once
// What the AVI mux ("AVI Mux", CLSID_AviDest) answers besides IBaseFilter and IMediaSeeking.
#include <cstdint>

#include "platform/com/unknown.h"

// Whether a run that is stopped before every stream ended keeps what was written. By default
// Stop finishes a readable AVI of it; abandoned, the writer removes its temporary file instead, so
// no file appears and an older file at the path stays as it was. Takes effect at the next Stop.
struct IAviMuxOutput : IUnknown {
    static constexpr IID iid{0x3B8E1F26, 0xC4D0, 0x4A79, {0x95, 0x1E, 0x07, 0xAB, 0x62, 0xD3, 0x48, 0xF1}};
    virtual HRESULT SetAbandonIncomplete(BOOL abandon) = 0;
    virtual HRESULT GetAbandonIncomplete(BOOL* abandon) = 0;
    // The pictures each video input must have written when every stream ended (0, the default:
    // any number). A run whose streams end short of it (a source cut short) fails with
    // HRESULT_FROM_WIN32(ERROR_HANDLE_EOF): EC_ERRORABORT, and the writer removes its file.
    virtual HRESULT SetRequiredPictures(int64_t pictures) = 0;

protected:
    ~IAviMuxOutput() = default;
};
