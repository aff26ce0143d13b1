#pragma once
// The file writer ("File writer", CLSID_FileWriter): the renderer at the end of the AVI mux. It
// answers IFileSinkFilter2 for its file name and IAMFilterMiscFlags (a renderer). Its input pin
// ("in", MEDIATYPE_Stream) receives no samples: the filter upstream writes through the
// IFileStreamWriter that the pin answers.
//
// The file is opened when the filter leaves Stopped (Pause, and so Run), never when the name is
// set: it is written through a folder transaction (platform/kernel/transaction.h) in the target's
// folder and takes the target's name only when Finish(S_OK) found every write, the sync, the close
// and the commit successful (so a failed export leaves an existing file as it was and no partial
// one, and a killed one is cleared by the next transaction in that folder). A name the file system
// refuses is refused by SetFileName. An end of stream on the pin then notifies
// EC_COMPLETE. Write failures are answered as HRESULTs from errno (a full disk or a file-size
// limit: HRESULT_DISK_FULL).
#include "platform/media/basefilter.h"

struct IFileStreamWriter : IUnknown {
    static constexpr IID iid{0x6F0A3E52, 0x91C4, 0x4B7D, {0x8E, 0x13, 0x5A, 0x2C, 0xD9, 0x47, 0x60, 0xB8}};
    // Writes at position in the file of this run. Any thread, one at a time.
    virtual HRESULT WriteAt(LONGLONG position, const BYTE* data, LONG length) = 0;
    // The writing is over: status S_OK keeps the file under its name (answering the first failure
    // of the sync, close or rename), a failure removes it. Idempotent until the next run.
    virtual HRESULT Finish(HRESULT status) = 0;

protected:
    ~IFileStreamWriter() = default;
};
