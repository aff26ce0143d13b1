#pragma once
// Exports of the movie access library for the side faces of a version-2 movie (metadata,
// comments, deinterlace flag, detaching, deinterlacing), the stored play range, frame lists and
// crop decorators. Included by qlmovies.h. Handles are 32-bit ids as there; texts are UTF-8.
//
// HRESULT family, in this order: a null output pointer gives E_POINTER; the output is set to its
// empty value (0, "", -1, handle 0); a null or unknown handle gives E_HANDLE; a movie without the
// face gives E_NOINTERFACE; an exception gives E_FAIL without a report; success is S_OK.
#include <cstdint>

#include "movies/export.h"
#include "movies/movie.h"
#include "platform/base/export.h"
#include "platform/base/hresult.h"

// The wrapped movie, handed back as a new handle; the old handle then holds an empty decorator
// that only qlmRelease2 still makes sense for.
QL_EXPORT HRESULT qlmDetach2Ex(int32_t movie, int32_t* inner);
// buffer: 260 bytes; a filename that does not fit whole answers HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER).
QL_EXPORT HRESULT qlmGetFilename2Ex(int32_t movie, char* buffer);
// The whole path into a buffer of size bytes (terminator included). When it does not fit (or
// buffer is null, which asks only the size), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) with
// the buffer emptied; *needed (may be null) receives the bytes the path takes on success and failure.
QL_EXPORT HRESULT qlmGetFilenameSized2Ex(int32_t movie, char* buffer, int32_t size, int32_t* needed);
QL_EXPORT HRESULT qlmGetDuration2Ex(int32_t movie, double* seconds);
QL_EXPORT HRESULT qlmGetFrameCount2Ex(int32_t movie, double* count);
// buffer: 64 bytes; a time code that does not fit whole fails as the filename does.
QL_EXPORT HRESULT qlmGetTimecode2Ex(int32_t movie, char* buffer);
QL_EXPORT HRESULT qlmGetTimecodeRadix2Ex(int32_t movie, int32_t* radix);
QL_EXPORT HRESULT qlmGetTimecodeInterval2Ex(int32_t movie, int32_t* interval);
QL_EXPORT HRESULT qlmGetDeinterlaceFlag2Ex(int32_t movie, int32_t* flag);
QL_EXPORT HRESULT qlmSetDeinterlaceFlag2Ex(int32_t movie, int32_t flag);
// S_OK when the frame has a comment, S_FALSE (buffer emptied) when it has none.
QL_EXPORT HRESULT qlmGetComment2Ex(int32_t movie, int32_t frame, char* buffer, int32_t size);
// A null text removes the comment.
QL_EXPORT HRESULT qlmSetComment2Ex(int32_t movie, int32_t frame, const char* text);
QL_EXPORT HRESULT qlmRemoveComment2Ex(int32_t movie, int32_t frame);
QL_EXPORT HRESULT qlmResetCommentFinding2Ex(int32_t movie);
// frame: the next matching frame, -1 at the end (S_OK either way).
QL_EXPORT HRESULT qlmFindNextComment2Ex(int32_t movie, const char* text, int32_t* frame);
// The failure of writing the comment file is passed on; QL_S_COMMENTS_MERGED_OVER (comment_file.h)
// when another writer's changes were merged in and both had changed one frame's comment.
QL_EXPORT HRESULT qlmSaveComments2Ex(int32_t movie);
// A new frame list of every matching frame, ascending; the caller frees it with
// qlresultDeleteInstance.
QL_EXPORT HRESULT qlmFindComments2Ex(int32_t movie, const char* text, int32_t* list);
// On success the old handle is gone (the new decorator owns its movie) and *result is the new
// handle; on failure the old handle stays as it was.
QL_EXPORT HRESULT qlmCreateDeinterlacedMovie2Ex(int32_t movie, int32_t flags, int32_t* result);

// The stored play range of a movie opened by qlmMovieFromFile2 (0 and nothing stored for any
// other handle). The setters answer their argument.
QL_EXPORT int32_t qlmGetPlaybackStartFrame(int32_t movie);
QL_EXPORT int32_t qlmSetPlaybackStartFrame(int32_t movie, int32_t frame);
QL_EXPORT int32_t qlmGetPlaybackEndFrame(int32_t movie);
QL_EXPORT int32_t qlmSetPlaybackEndFrame(int32_t movie, int32_t frame);

// Frame lists. Null or unknown handles answer 0 (qlresultNext: 0) and do nothing.
QL_EXPORT int32_t qlresultDeleteInstance(int32_t list);
// 1 when the file was read, else 0.
QL_EXPORT int32_t qlresultLoad(int32_t list, const char* path);
// 1 when the file was written completely, else 0.
QL_EXPORT int32_t qlresultSave(int32_t list, const char* path);
QL_EXPORT int32_t qlresultMergeOr(int32_t a, int32_t b);
QL_EXPORT int32_t qlresultMergeAnd(int32_t a, int32_t b);
QL_EXPORT int32_t qlresultMergeXor(int32_t a, int32_t b);
QL_EXPORT int32_t qlresultReset(int32_t list);
// The frame at the cursor, -1 at the end.
QL_EXPORT int32_t qlresultNext(int32_t list);
QL_EXPORT int32_t qlresultGetCount(int32_t list);
// 0 (nothing added) also for a negative frame.
QL_EXPORT int32_t qlresultAdd(int32_t list, int32_t frame);
QL_EXPORT int32_t qlresultRemove(int32_t list, int32_t frame);

// Crop decorators: version-2 handles (released with qlmRelease2) of one stream of a source movie,
// which each keeps alive until it is released or attached elsewhere. 1 or 0.
QL_EXPORT int32_t qlmCreateVideoProcessingMovie2Ex();
QL_EXPORT int32_t qlmInitializeVideoProcessingMovie2Ex(int32_t crop, int32_t source, int32_t stream);
QL_EXPORT int32_t qlmCropVideo2Ex(int32_t crop, int32_t x, int32_t y, int32_t width, int32_t height);
QL_EXPORT int32_t qlmGetCroppedVideoArea2Ex(int32_t crop, int32_t* x, int32_t* y, int32_t* width, int32_t* height);

// The deinterlacing decorator over movie (flags: movie.h; E_INVALIDARG for 0). E_POINTER for a null result;
// on success *result owns movie, on failure the caller still does.
QLM_API HRESULT QLMCreateDeinterlacedMovie2(IqlMovie2* movie, _QLM_DEINTERLACE_FLAGS flags, IqlMovie2** result);
