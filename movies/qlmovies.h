#pragma once
// The movie access library (libqlMovies.so): plain C exports for the control library, the viewer
// and the editing tools, and the C++ factories for code that works with the movie objects.
//
// Handles are 32-bit ids of the library's handle tables (0 = none), never pointers: an unknown,
// stale or released id answers 0 (or E_HANDLE) and nothing else happens. Version-1 handles
// (qlmMovieFromFile) and version-2 handles (everything else) are separate families.
// Paths are UTF-8. The exports run on the caller's thread and add no locking of their own; the
// lock exports let a reader on another thread hold a stream's buffer (movie.h).
// No export lets an exception out: those that answer a value or a handle report
// "<export> で例外が発生しました。" to the debug output and answer 0; the HRESULT exports answer E_FAIL
// without a report.
#include <cstdint>
#include <memory>
#include <string>

#include "movies/export.h"
#include "movies/movie.h"
#include "platform/base/export.h"
#include "platform/base/hresult.h"

// Start and end: enter / leave the COM-style apartment of the calling thread; both answer 1.
QL_EXPORT int32_t qlmInitialize();
QL_EXPORT int32_t qlmUninitialize();

// Version 1: single-stream movies of ".avi" and ".mv" files, without decorators.
QL_EXPORT int32_t qlmMovieFromFile(const char* path);
QL_EXPORT int32_t qlmRelease(int32_t movie);
// The count when it lies in 0..99,999, else 0.
QL_EXPORT int32_t qlmGetFrameCount(int32_t movie);
QL_EXPORT int32_t qlmSeek(int32_t movie, int32_t frame);
QL_EXPORT int32_t qlmGetWidth(int32_t movie);
QL_EXPORT int32_t qlmGetHeight(int32_t movie);
// On success both variables receive the movie's pointers; otherwise they are untouched.
QL_EXPORT int32_t qlmGetDibPtr(int32_t movie, BITMAPINFOHEADER** header, BYTE** bits);
QL_EXPORT int32_t qlmSaveAsDIB(int32_t movie, const char* path);

// Version 2: the movie with its decorators, up to 16 streams.
QL_EXPORT int32_t qlmMovieFromFile2(const char* path);
QL_EXPORT int32_t qlmRelease2(int32_t movie);
QL_EXPORT int32_t qlmGetStreamCount2(int32_t movie);
// Capped at 2,147,483,647.
QL_EXPORT int32_t qlmGetFrameCount2(int32_t movie);
QL_EXPORT int32_t qlmSeek2(int32_t movie, int32_t frame);
QL_EXPORT int32_t qlmGetWidth2(int32_t movie, int32_t stream);
QL_EXPORT int32_t qlmGetHeight2(int32_t movie, int32_t stream);
// The variables given are set to 0, then (when both are given) to the movie's pointers; 0 when a
// pointer is null or the movie has no frame for the stream.
QL_EXPORT int32_t qlmGetDibPtr2(int32_t movie, int32_t stream, BITMAPINFOHEADER** header, BYTE** bits);
QL_EXPORT int32_t qlmSaveAsDIB2(int32_t movie, int32_t stream, const char* path);
QL_EXPORT int32_t qlmLockBuffer2(int32_t movie, int32_t stream);
QL_EXPORT int32_t qlmUnlockBuffer2(int32_t movie, int32_t stream);

// Movie information without opening the movie. qlmGetAVIInfo fills each non-null output
// (timecode: at least 16 bytes; at most 15 characters and a terminator); qlmGetTimecodeInfo
// derives radix = frames / seconds rounded, interval 1, or the "TCRadix" / "TCInterval" items of
// a ".qlvideo" file. 1 or 0.
QL_EXPORT int32_t qlmGetAVIInfo(const char* path, double* seconds, double* frames, int32_t* width,
                                int32_t* height, char* timecode);
QL_EXPORT int32_t qlmGetTimecodeInfo(const char* path, int32_t* radix, int32_t* interval, char* timecode);

// The factories. MovieFromFile2 answers the decorated chain (comment decorator outermost, then
// the metadata decorator), or null; MovieFromFile the bare reader of an ".avi" or ".mv" file, or null. The caller owns the
// result and ends it with Release.
QLM_API IqlMovie2* MovieFromFile2(const char* path);
QLM_API IqlMovie* MovieFromFile(const char* path);
// E_POINTER for a null movie; *movie is null unless S_OK; E_FAIL when the file does not open.
QLM_API HRESULT QLMCreateMovieFromFile2(const char16_t* path, IqlMovie2** movie);

// The movie behind a version-2 handle, kept alive for as long as the caller holds it; null for
// an unknown handle. For the editing and export tools, which work on the movie through IqlMovie2.
QLM_API std::shared_ptr<IqlMovie2> MovieFromHandle2(int32_t movie);

// Whether writing path would replace a file the movie reads (iMovieFiles), by the platform's
// answer to "one file" (also where a folder of path is spelt in another case on a mount that
// ignores case). False when nothing is at path or the movie tells no files.
QLM_API bool MovieReadsFile(IqlMovie2* movie, const std::string& path);
// The movie's iMovieFiles answer; nothing for a movie without one (or null).
QLM_API void AddMovieFiles(IqlMovie2* movie, ql::FileKeys& keys);
// Adds an MV set's files to keys: the information file at mvPath and every file of its folder
// named as one of its pictures (its base in any case, digits, ".bmp" in any case).
QLM_API void AddMvSetFiles(const std::string& mvPath, ql::FileKeys& keys);

// Comments, play range, frame lists, crop and deinterlacing.
#include "movies/qlmovies_side.h"
// Audio waveforms and sound playback.
#include "movies/qlmovies_audio.h"
