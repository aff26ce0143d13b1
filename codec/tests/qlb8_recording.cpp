#include "codec/tests/qlb8_recording.h"

#include "avitools/qlvideo_writer.h"
#include "codec/bayer8_decoder.h"
#include "platform/kernel/event.h"
#include "platform/text/encoding.h"

namespace qlb8test {

bool writeQlb8Recording(const std::string& path, int32_t width, int32_t height,
                        const std::vector<std::vector<uint8_t>>& samples, int64_t frameDuration)
{
    if (samples.empty())
        return false;
    cqlVideoFileWriter1 writer(ql::utf8ToUtf16(path), frameDuration, 0, int64_t(samples.size()));
    qlVideoTrackRecord1 track{};
    track.subtype = qlcodec::MEDIASUBTYPE_QLB8;
    track.width = width;
    track.height = height;
    track.bitsPerPixel = 8;
    track.bytes = uint32_t(samples[0].size());
    writer.AddTrack(track);
    if (!writer.SetupBuffer(size_t(1) << 20, 1))
        return false;
    writer.Start();
    ql::Event* events[2] = {writer.Writing().Handle(), writer.Done().Handle()};
    if (ql::waitForAny(events, 2, INFINITE) != WAIT_OBJECT_0)
        return false;
    if (!writer.Trigger(0))
        return false;
    for (const auto& s : samples) {
        const void* data[1] = {s.data()};
        if (writer.FIFO().SpaceFree().Wait(INFINITE) != WAIT_OBJECT_0 || !writer.AppendFrame(data))
            return false;
    }
    writer.Stop();
    return writer.Result() == 1;
}

} // namespace qlb8test
