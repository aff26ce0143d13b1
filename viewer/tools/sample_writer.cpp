/*
 * Writes the sample as two files: a three-track .qlvideo recording and a stereo WAV beside it.
 * writeSample checks the options, then runs writeMovie and, only when that succeeds, writeSound.
 * writeMovie draws each frame with drawFrame, has FrameTracks turn it into the colour, grey and
 * Bayer buffers, and passes the same three buffer pointers to the writer on every append, so the
 * buffers are refilled in place between frames.
 */
#include "viewer/tools/sample_writer.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <vector>

#include "avitools/qlvideo_writer.h"
#include "codec/bayer8_decoder.h"
#include "platform/kernel/files.h"
#include "platform/media/mediatype.h"
#include "platform/text/encoding.h"
#include "viewer/tools/sample_picture.h"

namespace qlsample {

namespace {

// Durations are counted at 10,000,000 units a second, so one frame at 15 fps lasts 666,666 units.
constexpr int64_t kUnitsPerSecond = 10'000'000;
constexpr uint32_t kSoundRate = 44100;
// The Bayer frame is this header followed by one byte per pixel; the constructor puts the tag at
// offset 0 and three doubles at offset 8, which end at byte 32.
constexpr size_t kQlb8HeaderBytes = 32;

// The record starts zeroed, so any field not set here stays 0.
qlVideoTrackRecord1 track(const char16_t* name, const GUID& subtype, int bits, int width, int height, uint32_t bytes)
{
    qlVideoTrackRecord1 t{};
    qlVideoSetFieldText(t.name, 64, name);
    t.subtype = subtype;
    t.width = width;
    t.height = height; // bottom-up rows, as DIBs keep them (the Bayer mosaic is top-down)
    t.bitsPerPixel = bits;
    t.bytes = bytes;
    return t;
}

// The three tracks of one frame from its top-down R G B picture (kWidth x kHeight), scaled to
// width x height.
struct FrameTracks {
    const int width, height;
    std::vector<uint8_t> colour, grey, bayer;
    std::vector<int> columns; // source column of each target column

    FrameTracks(int w, int h)
        : width(w), height(h), colour(size_t(w) * size_t(h) * 3), grey(size_t(w) * size_t(h)),
          bayer(kQlb8HeaderBytes + size_t(w) * size_t(h)), columns(size_t(w))
    {
        // Layout 1 (GRBG, colour) with unit gains.
        const uint32_t tag = 0x1000;
        const double gains[3] = {1.0, 1.0, 1.0};
        std::memcpy(bayer.data(), &tag, sizeof tag);
        std::memcpy(bayer.data() + 8, gains, sizeof gains);
        for (int x = 0; x < w; ++x)
            columns[size_t(x)] = x * kWidth / w;
    }

    void fill(const std::vector<uint8_t>& rgb)
    {
        for (int y = 0; y < height; ++y) {
            // Colour and grey are stored bottom-up, so target row 0 lands in their last row; the
            // Bayer mosaic uses topDown instead.
            const size_t bottomUp = size_t(height - 1 - y) * size_t(width);
            const size_t topDown = size_t(y) * size_t(width);
            // Nearest-row scaling: at height 1080, target row 1079 reads source row 1079 * 480 /
            // 1080 = 479.
            const uint8_t* source = &rgb[size_t(y * kHeight / height) * kWidth * 3];
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = source + size_t(columns[size_t(x)]) * 3;
                uint8_t* c = &colour[(bottomUp + size_t(x)) * 3];
                // The stored bytes are swapped to B G R, the reverse of the source's R G B.
                c[0] = p[2];
                c[1] = p[1];
                c[2] = p[0];
                grey[bottomUp + size_t(x)] = luma(p);
                // G R / B G
                const int site = (y & 1) ? ((x & 1) ? 1 : 2) : ((x & 1) ? 0 : 1);
                bayer[kQlb8HeaderBytes + topDown + size_t(x)] = p[site];
            }
        }
    }
};

bool writeMovie(const std::string& path, const SampleOptions& o, std::string& error)
{
    // Integer division drops the remainder: 15 fps gives 666,666 units a frame.
    const int64_t duration = kUnitsPerSecond / o.rate;
    // A pre-trigger count above frames is clamped, so post is never negative.
    const int pre = std::min(o.preTrigger, o.frames);
    const int post = o.frames - pre;
    FrameTracks frame(o.width, o.height);
    cqlVideoFileWriter1 writer(ql::utf8ToUtf16(path), duration, pre, post);
    writer.AddTrack(track(u"Colour", MEDIASUBTYPE_RGB24, 24, o.width, o.height, uint32_t(frame.colour.size())));
    writer.AddTrack(track(u"Grey", MEDIASUBTYPE_RGB8, 8, o.width, o.height, uint32_t(frame.grey.size())));
    writer.AddTrack(track(u"Bayer", qlcodec::MEDIASUBTYPE_QLB8, 8, o.width, o.height, uint32_t(frame.bayer.size())));
    writer.Metadata().Write("TCRadix", o.rate);
    writer.Metadata().Write("TCInterval", 1);
    writer.SetStartTimeCode(u"00:00:00:00");
    // The per-frame size is 8 bytes plus the three track buffers; the writer's buffer is requested
    // at eight times that.
    const size_t block = 8 + frame.colour.size() + frame.grey.size() + frame.bayer.size();
    if (!writer.SetupBuffer(block * 8, 2)) {
        error = "the writer refused the layout";
        return false;
    }
    writer.Start();
    // Waits for either the writing or the done event. Only the first, writing, counts as success;
    // done arriving first means the file could not be created.
    ql::Event* started[2] = {writer.Writing().Handle(), writer.Done().Handle()};
    if (ql::waitForAny(started, 2, INFINITE) != WAIT_OBJECT_0) {
        error = "cannot create " + path;
        return false;
    }
    const void* data[3] = {frame.colour.data(), frame.grey.data(), frame.bayer.data()};
    for (int n = 0; n < o.frames; ++n) {
        // The trigger comes just before frame pre is appended; when pre equals frames it is never
        // called. A refused trigger stops the loop and lets Result decide.
        if (n == pre && !writer.Trigger(pre))
            break;
        frame.fill(drawFrame(n));
        // Blocks until the writer's FIFO has room, so frames are drawn no faster than they are
        // written.
        writer.FIFO().SpaceFree().Wait(INFINITE);
        if (!writer.AppendFrame(data))
            break;
    }
    writer.Stop();
    // Stop runs even after a break, so Result is only read once the writer has finished.
    if (writer.Result() != 1) {
        error = "writing " + path + " failed: " + std::strerror(writer.LastError());
        return false;
    }
    return true;
}

template <class T>
void put(std::string& bytes, T value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// 16-bit stereo PCM: a 440 Hz tone swelling once a second on the left, a 660 Hz tone rising over
// the whole movie on the right, so both strips show a waveform that changes along the movie.
bool writeSound(const std::string& path, const SampleOptions& o, std::string& error)
{
    // Sample frames matching the movie's length: 150 frames at 15 fps give 150 * 44100 / 15 =
    // 441,000.
    const uint64_t frames = uint64_t(o.frames) * kSoundRate / uint64_t(o.rate);
    // 4 bytes a frame: two 16-bit channels.
    const uint32_t dataBytes = uint32_t(frames * 4);
    std::string bytes;
    bytes.reserve(44 + dataBytes);
    bytes += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    put<uint32_t>(bytes, 36 + dataBytes);
    bytes += "WAVEfmt ";
    put<uint32_t>(bytes, 16);
    put<uint16_t>(bytes, 1);
    put<uint16_t>(bytes, 2);
    put<uint32_t>(bytes, kSoundRate);
    // Byte rate and block align follow from 2 channels of 2 bytes: 176,400 bytes a second, 4 bytes
    // a frame.
    put<uint32_t>(bytes, kSoundRate * 4);
    put<uint16_t>(bytes, 4);
    put<uint16_t>(bytes, 16);
    bytes += "data";
    put<uint32_t>(bytes, dataBytes);
    constexpr double tau = 2 * std::numbers::pi;
    for (uint64_t i = 0; i < frames; ++i) {
        const double t = double(i) / kSoundRate;
        // swell goes from 0.15 up to 0.85 and back once a second; at t = 0.5 it is 0.15 + 0.7 =
        // 0.85.
        const double swell = 0.15 + 0.7 * (0.5 - 0.5 * std::cos(tau * t));
        // rise grows linearly from 0.1 toward 0.9 over the whole sound.
        const double rise = 0.1 + 0.8 * double(i) / double(frames);
        put<int16_t>(bytes, int16_t(std::lround(32767 * swell * std::sin(tau * 440 * t))));
        put<int16_t>(bytes, int16_t(std::lround(32767 * rise * std::sin(tau * 660 * t))));
    }
    // The whole file is built in memory first and then handed over in one call.
    if (FAILED(ql::replaceFileContents(path, bytes))) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

std::string soundPathOf(const std::string& moviePath)
{
    // Example: "/m/sample.qlvideo" becomes "/m/sample.WAV"; a path without an extension gets
    // ".WAV" appended.
    return std::filesystem::path(moviePath).replace_extension(".WAV").string();
}

bool writeSample(const std::string& moviePath, const SampleOptions& options, std::string& error)
{
    // Accepts an even value from low to 4096 inclusive.
    const auto evenIn = [](int v, int low) { return v >= low && v <= 4096 && v % 2 == 0; };
    if (options.frames < 1 || options.frames > 65535 || options.rate < 1 || options.rate > 1000 ||
        options.preTrigger < 0 || !evenIn(options.width, 64) || !evenIn(options.height, 48)) {
        error = "frames 1 to 65535, rate 1 to 1000, pre-trigger frames not negative, even sizes up to 4096";
        return false;
    }
    // The sound is written only after the movie succeeds; error then holds the message of
    // whichever step failed.
    return writeMovie(moviePath, options, error) && writeSound(soundPathOf(moviePath), options, error);
}

} // namespace qlsample
