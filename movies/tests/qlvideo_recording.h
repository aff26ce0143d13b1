/*
 * Builds small ".qlvideo" files for tests. A Recording describes the tracks, the ring and capacity
 * sizes and how many frames are appended before and after the trigger. trackPicture renders frame
 * n as one track's pixel bytes. writeRecording drives the writer through track setup, metadata,
 * buffer setup, start, appending, trigger and stop. expectedNumbers predicts which appended
 * numbers the file keeps, so a test can compare them with what it reads back.
 */
#pragma once
// ".qlvideo" recordings for the movie tests, written by the suite's own writer: tracks of RGB24,
// RGB32 or RGB8 (grey) pictures, each carrying the appended frame's number in the blocks that
// qltest::readFrameNumber reads back.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "avitools/qlvideo_writer.h"
#include "common/qlvideo_format.h"
#include "platform/kernel/event.h"
#include "platform/media/mediatype.h"
#include "platform/text/encoding.h"
#include "testsupport/ffmpeg_tool.h"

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
        // Only the last `ring` frames appended before the trigger stay in the file, and none stay
        // when ring is 0. Example: before 5 and ring 3 keep 2, 3, 4, followed by the frames from 5
        // on.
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
    // The numbered source is top-down BGR at 3 bytes per pixel; the loop below repacks it to the
    // track's depth and row order.
    const std::vector<uint8_t> topDown = qltest::numberedFrameBgr24(t.width, rows, n);
    const int bytesPerPixel = t.bits / 8;
    // Rows are padded to a multiple of 4 bytes. Example: width 6 at 24 bits gives (144 + 31) / 32
    // * 4 = 20 bytes per row.
    const size_t stride = (size_t(t.width) * size_t(t.bits) + 31) / 32 * 4;
    std::vector<uint8_t> out(stride * size_t(rows));
    for (int y = 0; y < rows; ++y) {
        // A positive height means rows are stored bottom-up, so source row y goes to row rows - 1
        // - y.
        const int row = t.height < 0 ? y : rows - 1 - y;
        for (int x = 0; x < t.width; ++x) {
            const uint8_t* in = &topDown[(size_t(y) * size_t(t.width) + size_t(x)) * 3];
            uint8_t* p = &out[size_t(row) * stride + size_t(x) * size_t(bytesPerPixel)];
            if (t.bits == 8) {
                // Grey keeps only the middle byte of each BGR pixel.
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
    cqlVideoFileWriter1 writer(ql::utf8ToUtf16(path), r.frameDuration, r.ring, r.capacity);
    for (const RecordingTrack& t : r.tracks) {
        qlVideoTrackRecord1 record{};
        record.subtype = t.bits == 8 ? MEDIASUBTYPE_RGB8 : t.bits == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
        record.width = t.width;
        record.height = t.height;
        record.bitsPerPixel = t.bits;
        // A track's picture size depends only on its width, height and bits, so frame 0 gives the
        // size of every frame.
        record.bytes = uint32_t(trackPicture(t, 0).size());
        writer.AddTrack(record);
    }
    for (const auto& [name, value] : r.intItems)
        if (!writer.Metadata().Write(name.c_str(), value))
            return false;
    if (!writer.SetupBuffer(1 << 20, 1))
        return false;
    writer.Start();
    ql::Event* events[2] = {writer.Writing().Handle(), writer.Done().Handle()};
    // Appending starts only once the writer signals Writing; Done firing first (index 1) or a
    // failed wait gives up.
    if (ql::waitForAny(events, 2, INFINITE) != WAIT_OBJECT_0)
        return false;
    const auto append = [&](int n) {
        std::vector<std::vector<uint8_t>> data;
        std::vector<const void*> pointers;
        for (const RecordingTrack& t : r.tracks)
            data.push_back(trackPicture(t, n));
        for (const auto& d : data)
            pointers.push_back(d.data());
        // data and pointers are locals of the lambda, so the frame buffers stay alive through
        // AppendFrame. Each frame first waits for free FIFO space.
        return writer.FIFO().SpaceFree().Wait(INFINITE) == WAIT_OBJECT_0 && writer.AppendFrame(pointers.data());
    };
    for (int n = 0; n < r.before; ++n)
        if (!append(n))
            return false;
    if (r.capacity > 0) {
        // The trigger is placed at the count of frames appended so far.
        if (!writer.Trigger(r.before))
            return false;
        for (int n = r.before; n < r.before + r.after; ++n)
            if (!append(n))
                return false;
    }
    writer.Stop();
    // Only a Result of exactly 1 after Stop counts as success.
    return writer.Result() == 1;
}

} // namespace movietest
