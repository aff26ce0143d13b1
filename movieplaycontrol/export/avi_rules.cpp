/*
 * Pure helpers for the AVI export dialogs: a compressor list whose order gives a stored index its
 * meaning, frame durations in 100-nanosecond units rounded and range-checked by positiveLong, and
 * crop rectangles clipped edge by edge by clampedEdge.
 */
#include "movieplaycontrol/export/avi_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>


namespace ql::exportui {

namespace {

// Basic's rounding to a Long: half to even (the default rounding mode).
std::optional<int32_t> positiveLong(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // nearbyint rounds half to even under the default mode, so 2.5 gives 2 and 3.5 gives 4;
    // anything below 1 after rounding, such as 0.4, is refused.
    const double rounded = std::nearbyint(value);
    if (rounded < 1 || rounded > double(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return int32_t(rounded);
}

int32_t clampedEdge(double edge, int32_t size)
{
    if (!std::isfinite(edge))
        return 0;
    return int32_t(std::clamp(std::nearbyint(edge), 0.0, double(size)));
}

} // namespace

std::vector<CompressorEntry> compressorList(const std::function<bool(int32_t)>& supported)
{
    const auto has = [&](int32_t code) { return supported && supported(code); };
    // The three fixed entries come first so positions 0 to 2 never move; Huffyuv and DV follow
    // only when supported, and an empty callback counts as unsupported.
    std::vector<CompressorEntry> list{{"RGB(24bit)", 4}, {"YUV(4:2:2)", 5}, {"モノクロ(8bit)", 6}};
    if (has(1))
        list.push_back({"Huffyuv", 1});
    if (has(2))
        list.push_back({"DV", 2});
    return list;
}

int32_t compressorIndexOrFirst(int32_t index, size_t entries)
{
    return index >= 0 && size_t(index) < entries ? index : 0;
}

std::optional<int32_t> frameDuration(double durationSeconds, double frames)
{
    if (!(frames > 0))
        return std::nullopt;
    // Example: 10 seconds over 300 frames is 333333.33, stored as 333333; at a play rate of 2 the
    // playback version gives 166667.
    return positiveLong(durationSeconds * 10000000.0 / frames);
}

std::optional<int32_t> playbackFrameDuration(double durationSeconds, double frames, double playRate)
{
    if (!(frames > 0) || !(playRate > 0))
        return std::nullopt;
    return positiveLong(durationSeconds * 10000000.0 / (frames * playRate));
}

std::array<int32_t, 4> cropRegion(double sx, double sy, double ex, double ey, int32_t width, int32_t height)
{
    const int32_t w = std::max(width, 0);
    // std::abs of the most negative int32 overflows, so that height is taken as 0.
    const int32_t h = height == std::numeric_limits<int32_t>::min() ? 0 : std::abs(height);
    const int32_t left = clampedEdge(std::min(sx, ex), w), right = clampedEdge(std::max(sx, ex), w);
    const int32_t top = clampedEdge(std::min(sy, ey), h), bottom = clampedEdge(std::max(sy, ey), h);
    // Example: sx 10.4 and ex 3.6 on width 640 give left 4, right 10, width 6; equal edges, or a
    // region wholly past one side, clamp to one value and fall back to the full picture.
    if (right <= left || bottom <= top)
        return {0, 0, w, h};
    return {left, top, right - left, bottom - top};
}

} // namespace ql::exportui
