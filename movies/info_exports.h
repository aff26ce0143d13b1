#pragma once
// The movie information exports as C++ functions, for the metadata decorator. Same contracts as
// qlmGetAVIInfo / qlmGetTimecodeInfo (qlmovies.h); each reports its exceptions under the
// export's name and answers 0.
#include <cstdint>

int32_t GetAVIInfo(const char* path, double* seconds, double* frames, int32_t* width, int32_t* height,
                   char* timecode) noexcept;
int32_t GetTimecodeInfo(const char* path, int32_t* radix, int32_t* interval, char* timecode) noexcept;
// The radix and interval part of GetTimecodeInfo, for a caller that has the movie's seconds and
// frames from GetAVIInfo already (loading them again would build the information graph twice).
int32_t TimecodeInfoOf(const char* path, double seconds, double frames, int32_t* radix, int32_t* interval) noexcept;
