/*
 * Exposes the file information loaders as C-style exports: GetAVIInfo picks a loader by extension
 * through MakeInfoLoader, loads it and converts its record into the caller's optional outputs, and
 * TimecodeInfoOf derives a time-code radix from frames per second, letting a ".qlvideo" file's
 * stored TCRadix and TCInterval replace it. GetTimecodeInfo chains the two, and the qlm exports
 * only forward to them. Every body runs inside GuardedExport under an export name.
 */
#include "movies/info_exports.h"

#include <cmath>
#include <cstring>

#include "common/qlvideo_reader.h"
#include "movies/file_kinds.h"
#include "movies/handles.h"
#include "movies/info_loader.h"
#include "movies/qlmovies.h"

int32_t GetAVIInfo(const char* path, double* seconds, double* frames, int32_t* width, int32_t* height,
                   char* timecode) noexcept
{
    return GuardedExport("qlmGetAVIInfo", [&] {
        const std::unique_ptr<cInfoLoader> loader = MakeInfoLoader(path);
        // No loader for the extension or a failed Load answers 0 and leaves every output
        // untouched.
        if (!loader || !loader->Load())
            return 0;
        if (seconds)
            *seconds = double(loader->m_duration) * 1e-7;
        if (frames)
            *frames = double(loader->m_frameCount);
        if (width)
            *width = loader->m_width;
        if (height)
            *height = loader->m_height;
        if (timecode) {
            // The loader's field holds at most 15 bytes and its terminator.
            std::memcpy(timecode, loader->m_timeCode, std::strlen(loader->m_timeCode) + 1);
        }
        return 1;
    });
}

int32_t GetTimecodeInfo(const char* path, int32_t* radix, int32_t* interval, char* timecode) noexcept
{
    return GuardedExport("qlmGetTimecodeInfo", [&] {
        if (!path || !radix || !interval || !timecode)
            return 0;
        double seconds = 0, frames = 0;
        int32_t width = 0, height = 0;
        // The time code goes straight into the caller's buffer here, so it is already written when
        // the radix step below answers 0.
        if (!GetAVIInfo(path, &seconds, &frames, &width, &height, timecode))
            return 0;
        return TimecodeInfoOf(path, seconds, frames, radix, interval);
    });
}

int32_t TimecodeInfoOf(const char* path, double seconds, double frames, int32_t* radix, int32_t* interval) noexcept
{
    return GuardedExport("qlmGetTimecodeInfo", [&] {
        if (!path || !radix || !interval)
            return 0;
        // A movie without length has no rate to derive a radix from.
        const double rate = std::floor(frames / seconds + 0.5);
        // The rate is rounded to the nearest whole number: 2,997 frames over 100 s gives 29.97, so
        // radix 30; zero seconds fails this check and answers 0.
        if (!(seconds > 0) || !std::isfinite(rate) || rate < 0 || rate > INT32_MAX)
            return 0;
        int32_t r = int32_t(rate);
        int32_t i = 1;
        // For ".qlvideo" files the stored values replace the derived radix and the default
        // interval of 1, each only when its key is present and the headers open.
        if (MatchesExtension(path, ".qlvideo")) {
            cqlVideoFileReader1 reader(AnsiToWide(path));
            if (reader.OpenHeaders()) {
                int value = 0;
                if (reader.Metadata().Read("TCRadix", value))
                    r = value;
                if (reader.Metadata().Read("TCInterval", value))
                    i = value;
            }
        }
        *radix = r;
        *interval = i;
        return 1;
    });
}

QL_EXPORT int32_t qlmGetAVIInfo(const char* path, double* seconds, double* frames, int32_t* width,
                                int32_t* height, char* timecode)
{
    return GetAVIInfo(path, seconds, frames, width, height, timecode);
}

QL_EXPORT int32_t qlmGetTimecodeInfo(const char* path, int32_t* radix, int32_t* interval, char* timecode)
{
    return GetTimecodeInfo(path, radix, interval, timecode);
}
