#pragma once
// The flat exports through which the control library deletes, renames and saves a play range of
// a movie with every file that belongs to it. Each shows its own messages (owned by `owner`, the
// native id of a widget of this process, 0 for none) and answers 1 (done, or go on) or 0 (failed,
// refused or cancelled). Paths are UTF-8. Every refusal is decided before anything is deleted.
#include <cstdint>

#include "platform/base/export.h"

QL_EXPORT int32_t qlavivb6DeleteMovieFile(uintptr_t owner, const char* path);
// The rename dialog: 1 with the new full path in out (260 bytes) when the user confirmed a name.
QL_EXPORT int32_t qlavivb6GetRenameMovieFileName(uintptr_t owner, const char* path, char* out);
QL_EXPORT int32_t qlavivb6RenameMovieFile(uintptr_t owner, const char* oldPath, const char* newPath);
QL_EXPORT int32_t qlavivb6CheckTrimMovieFile(uintptr_t owner, const char* source, const char* target);
// 1 when the movie's set can be built and its folder holds no sync files.
QL_EXPORT int32_t qlavivb6ExistsAttachmentFile(const char* path);
// rects: 32 x {x, y, width, height}, taken and never read: the copy keeps the whole picture. video /
// audio: the first 32 keep-flags are read. The new set is written beside the target under a name of
// its own and replaces an existing target set only when complete: a failure leaves the old target
// as it was and no new file.
QL_EXPORT int32_t qlavivb6TrimMovieFile2(uintptr_t owner, const char* source, const char* target,
                                         const int32_t* rects, int32_t first, int32_t last, const int32_t* video,
                                         const int32_t* audio);
QL_EXPORT int32_t qlavivb6TrimMovieFile(uintptr_t owner, const char* source, const char* target, int32_t first,
                                        int32_t last, const int32_t* video, const int32_t* audio);
// Every file of the source's set but the movie, trim-copied under the target's name.
QL_EXPORT int32_t qlavivb6TrimDataFile(uintptr_t owner, const char* source, const char* target, int32_t first,
                                       int32_t last);
// The sync text files of the movie's folder cut to the two time codes into destinationFolder
// (with or without a trailing '/' or '\'); nothing into the movie's own folder. 1, or 0 for a
// null path or time code.
QL_EXPORT int32_t qlavivb6TrimSyncDataFiles(const char* moviePath, const char* destinationFolder,
                                            const char* startTimeCode, const char* endTimeCode);
