#include "codec/tests/qlb8_recording.h"

#include <algorithm>

#include "codec/bayer8_decoder.h"
#include "platform/base/guid.h"
#include "testsupport/qlvideo_fixture.h"

namespace qlb8test {

// Describes a one-track .qlvideo fixture for the QLB8 subtype and lets the fixture write it,
// asking trackContent for the bytes of frame n.
bool writeQlb8Recording(const std::string& path, int32_t width, int32_t height,
                        const std::vector<std::vector<uint8_t>>& samples, int64_t frameDuration)
{
    if (samples.empty())
        return false;
    qltest::QlvFixture f;
    f.frameCount = int64_t(samples.size());
    f.frameDuration = frameDuration;
    qltest::QlvTrack& track = f.tracks.front();
    track.subtype = ql::guidToBytes(qlcodec::MEDIASUBTYPE_QLB8);
    track.width = width;
    track.height = height;
    track.bitsPerPixel = 8;
    // The track's frame size comes from the first sample, so every sample is expected to match it;
    // the callback copies at most that many bytes of sample n.
    track.bytes = uint32_t(samples[0].size());
    f.trackContent = [&](uint8_t* data, size_t bytes, int64_t n, uint32_t) {
        const std::vector<uint8_t>& s = samples[size_t(n)];
        std::copy_n(s.begin(), std::min(bytes, s.size()), data);
    };
    return f.writeTo(path);
}

} // namespace qlb8test
