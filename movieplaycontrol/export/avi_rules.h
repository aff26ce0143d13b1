#pragma once
// The rules of the AVI export dialogs that need no window: the compressor list, the frame
// durations and the region a stream is cut to. Pure functions.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "movieplaycontrol/model/export.h"

namespace ql::exportui {

struct CompressorEntry {
    const char* text; // UTF-8
    int32_t code;     // the tools' video format code
};

// RGB, UYVY and 8-bit grey always; Huffyuv (1) and DV (2) when supported(code) says so.
QLMPC_API std::vector<CompressorEntry> compressorList(const std::function<bool(int32_t)>& supported);
// The stored position when it is in the list, else the first entry (RGB).
QLMPC_API int32_t compressorIndexOrFirst(int32_t index, size_t entries);

// One picture in 100-nanosecond units: duration (seconds) x 10^7 / frames, half to even; nullopt
// when that is no positive 32-bit count (no frames, no duration, a rate of 0).
QLMPC_API std::optional<int32_t> frameDuration(double durationSeconds, double frames);
// The same at the current playback rate: duration x 10^7 / (frames x rate).
QLMPC_API std::optional<int32_t> playbackFrameDuration(double durationSeconds, double frames, double playRate);

// {x, y, width, height} of a pane's region (sx, sy)-(ex, ey) clipped to a picture of width x
// |height|; an empty region (none drawn, collapsed or outside) is the whole picture.
QLMPC_API std::array<int32_t, 4> cropRegion(double sx, double sy, double ex, double ey, int32_t width,
                                            int32_t height);

} // namespace ql::exportui
