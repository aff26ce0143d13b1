/*
 * Finds the WAV recording that belongs to a qlvideo movie and writes a copy of it cut to a range
 * of frames. FindQlvideoWave records the sound path and the movie's frame duration.
 * TrimWaveFileRange converts the frame range into 100 ns times and copies the sound next to the
 * target movie, then cuts the copy to that span.
 */
#include "avitools/qlvideo_sound.h"

#include <optional>

#include "avitools/file_ops.h"
#include "common/qlvideo_reader.h"
#include "platform/base/intmath.h"
#include "platform/kernel/files.h"
#include "platform/text/encoding.h"
#include "wavecompo/wavecompo.h"

namespace ql::avitools {

namespace {

// Frames times 100 ns; nullopt when the product leaves 64 bits.
std::optional<int64_t> frameUnits(int64_t frames, int64_t frameDuration)
{
    int64_t units = 0;
    if (!ql::checkedMul(frames, frameDuration, &units))
        return std::nullopt;
    return units;
}

} // namespace

bool FindQlvideoWave(const std::string& moviePath, QlvideoWave& wave)
{
    if (!HasExtension(moviePath, "qlvideo"))
        return false;
    const std::string folder = ParentFolder(moviePath);
    // The movie's own ".WAV" side file is preferred. Otherwise a "Sound.wav" in the folder is
    // used, matched in any case.
    std::optional<std::string> sound = FindSideFile(moviePath, ".WAV");
    if (!sound)
        sound = ql::findFileIgnoringCase(folder, "Sound.wav");
    if (!sound)
        return false;
    cqlVideoFileReader1 reader(ql::utf8ToUtf16(moviePath));
    // The sound is reported only when the movie's header opens, because the frame duration is
    // needed.
    if (!reader.OpenHeaders())
        return false;
    wave.path = *sound;
    wave.frameDuration = reader.Header().frameDuration;
    return true;
}

bool TrimWaveFileRange(const QlvideoWave& wave, const std::string& targetMoviePath, int64_t first, int64_t last)
{
    // The sound of the frames: from the first frame's time to the time after the last, to the sample.
    const std::optional<int64_t> start = frameUnits(first, wave.frameDuration);
    // A last of -1 passes -1 to keepWaveSpan as the end unchanged. For example, first 2, last 4
    // and a duration of 400000 give the span 800000 to 2000000.
    std::optional<int64_t> end = -1;
    if (last != -1) {
        int64_t after = 0;
        end = ql::checkedAdd(last, int64_t{1}, &after) ? frameUnits(after, wave.frameDuration) : std::nullopt;
    }
    const std::string target = BasePath(targetMoviePath) + ".WAV";
    if (!start || !end || *start < 0 || FAILED(ForceCopyFile(target, wave.path)))
        return false;
    const HRESULT hr = ql::wave::keepWaveSpan(target.c_str(), *start, *end);
    if (SUCCEEDED(hr))
        return true;
    // A copy that could not be cut is removed, so a failure leaves no sound file beside the
    // target.
    ForceDeleteFile(target);
    return false;
}

} // namespace ql::avitools
