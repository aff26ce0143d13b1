#pragma once
// The movie interfaces. A movie is a set of at most 16 video streams whose frames are numbered from
// 0; each stream has one frame buffer holding the current frame as a 32-bit bitmap: a
// BITMAPINFOHEADER (biBitCount 32) and rows of width x 4 bytes, blue, green, red, alpha, without
// gaps. A positive biHeight means the last row in memory is the top of the picture; a negative one
// means the first row is the top.
//
// Ownership: a movie has one owner and no reference count; Release destroys it and everything it
// owns (a decorator owns the movie it wraps until Detach gives it back).
// Threads: one thread seeks and queries a movie. The only cross-thread protection is one recursive
// lock per stream: Seek holds it while it refills the stream's buffer, and a reader on another
// thread reads a frame only between LockBuffer and UnlockBuffer of that stream.
// Side interfaces are reached with dynamic_cast from IqlMovie2; a class without one has none.
#include <cstdint>

#include "platform/base/guid.h"
#include "platform/base/wintypes.h"

namespace ql {
class FileKeys;
}

// The field order of a deinterlaced movie: 1 makes the first picture of each frame from rows 0, 2,
// 4 ... (counted from the top), any other non-zero value from rows 1, 3, 5 ...; 0 is refused.
enum _QLM_DEINTERLACE_FLAGS : int32_t {};

class IqlMovie2 {
public:
    virtual void Release() = 0;
    virtual int GetStreamCount() = 0;
    // Makes frame the current frame of every stream and refills the buffers.
    virtual bool Seek(int64_t frame) = 0;
    // False for a null pointer.
    virtual bool GetFrameCount(int64_t* count) = 0;
    virtual bool GetWidth(int stream, int* width) = 0;
    // As the header holds it: negative when the first row in memory is the top.
    virtual bool GetHeight(int stream, int* height) = 0;
    // Pointers into the movie's own buffer of the stream: valid while the movie lives, their
    // contents change with the next Seek.
    virtual bool GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits) = 0;
    // Writes the stream's current frame as a BMP file; false when nothing was written.
    virtual bool SaveAsDIB(int stream, const char* path) = 0;
    // Enter and leave the stream's buffer lock (recursive); an unknown stream does nothing.
    virtual void LockBuffer(int stream) = 0;
    virtual void UnlockBuffer(int stream) = 0;

protected:
    ~IqlMovie2() = default;
};

// The older single-stream face: every operation acts on stream 0.
class IqlMovie {
public:
    virtual void Release() = 0;
    virtual int GetWidth() = 0;           // 0 when there is no frame
    virtual int GetHeight() = 0;          // 0 when there is no frame
    virtual int64_t GetFrameCount() = 0;  // 0 when not available
    virtual bool Seek(int64_t frame) = 0;
    virtual bool GetDibPtr(BITMAPINFOHEADER** header, BYTE** bits) = 0;
    virtual bool SaveAsDIB(const char* path) = 0;
    virtual ~IqlMovie() = default;
};

// The level mapping of a movie read through the Andor TIFF source filter.
class iAndorTIFF {
public:
    // Whether a stream's pictures come from an Andor TIFF source; asked of the graph once.
    virtual bool IsAndorTIFF() = 0;
    // Maps 16-bit samples from source low..high onto output low..high from the next frame on.
    // False for a movie that is no Andor TIFF or a mapping the source refuses.
    virtual bool SetLevelMapping(int sourceLow, int sourceHigh, int outputLow, int outputHigh) = 0;

protected:
    ~iAndorTIFF() = default;
};

// The files a movie reads its pictures from, so that a writer asked to replace one refuses while
// the movie reads it. A decorator answers for the movie it wraps.
class iMovieFiles {
public:
    // Adds each file the movie reads to keys: its own file, or an MV set's information file and
    // its numbered pictures.
    virtual void AddMovieFiles(ql::FileKeys& keys) = 0;

protected:
    ~iMovieFiles() = default;
};

// A decorator's way to give its wrapped movie back.
class iMovieAdapter2 {
public:
    // The caller owns the returned movie from then on; the decorator afterwards answers only
    // Release, which no longer touches it. Null when there is nothing (left) to give.
    virtual IqlMovie2* Detach() = 0;

protected:
    ~iMovieAdapter2() = default;
};

// Figures of the movie's file, fixed when the movie was opened.
class iMovieMetadataReader2 {
public:
    static constexpr int kFilenameUnits = 260;
    static constexpr int kTimecodeUnits = 64;

    // The path as opened, into kFilenameUnits units (terminator included).
    virtual void GetFilename(char16_t* buffer) = 0;
    // 100-ns units.
    virtual int64_t GetDuration() = 0;
    virtual int64_t GetFrameCount() = 0;
    // Time code of the first frame, into kTimecodeUnits units (terminator included).
    virtual void GetTimecode(char16_t* buffer) = 0;
    virtual int GetTimecodeRadix() = 0;     // frames per time-code second
    virtual int GetTimecodeInterval() = 0;  // time-code frames per movie frame
    virtual int GetWidth(int stream) = 0;   // 0 when not available
    virtual int GetHeight(int stream) = 0;  // with its sign; 0 when not available
    virtual GUID GetGuid(int value) = 0;

protected:
    ~iMovieMetadataReader2() = default;
};
