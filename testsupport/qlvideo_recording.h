#pragma once
// ".qlvideo" recordings for the movie tests, as the recorder leaves them: tracks of RGB24, RGB32
// or RGB8 (grey) pictures, each carrying the appended frame's number in the blocks that
// qltest::readFrameNumber reads back.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/media/mediatype.h"
#include "testsupport/frame_number.h"
#include "testsupport/qlvideo_fixture.h"

namespace movietest {

struct RecordingTrack {
    int bits = 24;      // 8 (grey), 24 or 32
    int32_t width = 64;
    int32_t height = 48; // negative: rows stored top-down
};

struct Recording {
    std::vector<RecordingTrack> tracks{RecordingTrack{}};
    int64_t ring = 0;     // slots before the trigger
    int64_t capacity = 0; // slots after it
    int before = 0;       // frames appended before the trigger
    int after = 0;        // frames appended after it
    int64_t frameDuration = 333'667;
    std::vector<std::pair<std::string, int>> intItems; // metadata

    // The appended number of each frame of the file, in file order.
    std::vector<int> expectedNumbers() const
    {
        std::vector<int> numbers;
        const int kept = ring > 0 ? int(std::min<int64_t>(before, ring)) : 0;
        for (int n = before - kept; n < before; ++n)
            numbers.push_back(n);
        for (int n = before; n < before + after; ++n)
            numbers.push_back(n);
        return numbers;
    }
};

inline std::vector<uint8_t> trackPicture(const RecordingTrack& t, int n)
{
    const int rows = t.height < 0 ? -t.height : t.height;
    const std::vector<uint8_t> topDown = qltest::numberedFrameBgr24(t.width, rows, n);
    const int bytesPerPixel = t.bits / 8;
    const size_t stride = (size_t(t.width) * size_t(t.bits) + 31) / 32 * 4;
    std::vector<uint8_t> out(stride * size_t(rows));
    for (int y = 0; y < rows; ++y) {
        const int row = t.height < 0 ? y : rows - 1 - y;
        for (int x = 0; x < t.width; ++x) {
            const uint8_t* in = &topDown[(size_t(y) * size_t(t.width) + size_t(x)) * 3];
            uint8_t* p = &out[size_t(row) * stride + size_t(x) * size_t(bytesPerPixel)];
            if (t.bits == 8) {
                p[0] = in[1];
            } else {
                p[0] = in[0];
                p[1] = in[1];
                p[2] = in[2];
                if (t.bits == 32)
                    p[3] = 0;
            }
        }
    }
    return out;
}

inline bool writeRecording(const std::string& path, const Recording& r)
{
    // The layout the recorder leaves: ring slots first, post-trigger slots after them.
    const std::vector<int> numbers = r.expectedNumbers();
    const int64_t kept = int64_t(numbers.size()) - r.after;
    qltest::QlvFixture f;
    f.frameCount = int64_t(numbers.size());
    f.frameDuration = r.frameDuration;
    f.preTriggerFrames = kept;
    f.ringSize = r.ring;
    f.ringStart = r.ring > 0 ? (r.before - kept) % r.ring : 0;
    f.firstPostTriggerSlot = r.ring;
    f.tracks.clear();
    for (const RecordingTrack& t : r.tracks) {
        qltest::QlvTrack track;
        track.subtype = ql::guidToBytes(t.bits == 8 ? MEDIASUBTYPE_RGB8 : t.bits == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
        track.width = t.width;
        track.height = t.height;
        track.bitsPerPixel = t.bits;
        track.bytes = uint32_t(trackPicture(t, 0).size());
        f.tracks.push_back(track);
    }
    for (const auto& [name, value] : r.intItems)
        f.items.push_back(qltest::QlvItem{1, name, value});
    f.trackContent = [&](uint8_t* data, size_t bytes, int64_t n, uint32_t track) {
        const std::vector<uint8_t> picture = trackPicture(r.tracks[track], numbers[size_t(n)]);
        std::copy_n(picture.begin(), std::min(bytes, picture.size()), data);
    };
    return f.writeTo(path);
}

} // namespace movietest
