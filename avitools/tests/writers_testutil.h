#pragma once
// The writers of a frame range into a new file, side by side for tests that hold each to the same
// promise: the stream extractor, the AVI exporter (copy and MJPEG), the crop exporter and the save
// of a play range (the trim-copy of the whole file set).
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "avitools/avi_exporter.h"
#include "avitools/crop_exporter.h"
#include "avitools/edit_exports.h"
#include "avitools/tests/export_testutil.h"
#include "movies/qlmovies.h"
#include "platform/base/diagnostics.h"
#include "testsupport/debug_recorder.h"

namespace exporttest {

enum class Writer { Extractor, ExporterCopy, ExporterMjpeg, Crop, Save };
constexpr Writer kWriters[] = {Writer::Extractor, Writer::ExporterCopy, Writer::ExporterMjpeg, Writer::Crop,
                               Writer::Save};
inline const char* nameOf(Writer w)
{
    switch (w) {
    case Writer::Extractor: return "extractor";
    case Writer::ExporterCopy: return "exporter copy";
    case Writer::ExporterMjpeg: return "exporter MJPEG";
    case Writer::Crop: return "crop exporter";
    case Writer::Save: return "save";
    }
    return "";
}

// dwScale and dwRate of the first video stream header of an AVI; {0, 0} without one.
inline std::pair<uint32_t, uint32_t> aviVideoRate(const std::string& path)
{
    const std::string head = readAll(path).substr(0, 64 * 1024);
    const auto u32 = [&head](size_t at) {
        return uint32_t(uint8_t(head[at])) | uint32_t(uint8_t(head[at + 1])) << 8 |
               uint32_t(uint8_t(head[at + 2])) << 16 | uint32_t(uint8_t(head[at + 3])) << 24;
    };
    for (size_t at = head.find("strh"); at != std::string::npos && at + 36 <= head.size(); at = head.find("strh", at + 1))
        if (head.compare(at + 8, 4, "vids") == 0)
            return {u32(at + 28), u32(at + 32)};
    return {0, 0};
}

inline int32_t waitForStatus(int32_t (*status)(int32_t), int32_t h)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int32_t s = status(h);
    while (s < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        s = status(h);
    }
    return s;
}

// Writes frames first..last of source to out with one writer, with the sound or without it; true
// when it reported success. rate: pictures per second (the crop exporter's period).
inline bool write(Writer writer, const std::string& source, const std::string& out, int rate, int first, int last,
                  bool sound)
{
    switch (writer) {
    case Writer::Extractor:
        return extract(source, out, first, last, {}, {{sound ? 1 : 0}}) == 1;
    case Writer::ExporterCopy:
    case Writer::ExporterMjpeg: {
        const int32_t h = qlavb6CreateAVIExporter(source.c_str(), out.c_str(), first, last);
        if (!h)
            return false;
        for (int i = 0; i < qlavb6GetAVIExporterAudioStreamCount(h); ++i)
            qlavb6SetAVIExporterAudioStreamOptions(h, i, sound, 0, 0);
        qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, writer == Writer::ExporterMjpeg ? 3 : 0, 100);
        const bool ok = qlavb6StartAVIExporter(h) == 1 && waitForStatus(qlavb6GetAVIExporterStatus, h) == 3 &&
                        qlavb6GetAVIExporterErrorResult(h) == 0;
        qlavb6DeleteAVIExporter(h);
        return ok;
    }
    case Writer::Crop: {
        const int32_t movie = qlmMovieFromFile2(source.c_str());
        const int32_t h = movie ? qlavb6CreateAVICropExporter(source.c_str(), out.c_str(), first, last) : 0;
        bool ok = h && qlavb6AddAVICropExporter(h, movie, 0, 0, 0, qlmGetWidth2(movie, 0), qlmGetHeight2(movie, 0), first, last,
                                                (10'000'000 + rate / 2) / rate) == 1;
        if (ok) {
            for (int i = 0; i < qlavb6GetAVICropExporterAudioStreamCount(h); ++i)
                qlavb6SetAVICropExporterAudioStreamOptions(h, i, sound, 0, 0);
            qlavb6SetAVICropExporterVideoStreamOptions(h, 0, 1, 0, 0);
            ok = qlavb6StartAVICropExporter(h) == 1 && waitForStatus(qlavb6GetAVICropExporterStatus, h) == 3 &&
                 qlavb6GetAVICropExporterErrorResult(h) == 0;
        }
        qlavb6DeleteAVICropExporter(h);
        qlmRelease2(movie);
        return ok;
    }
    case Writer::Save: {
        ql::ScopedMessageBoxRecorder boxes;
        qltest::DebugRecorder quiet;
        int32_t video[33] = {1};
        int32_t audio[33] = {sound ? 1 : 0};
        return qlavivb6TrimMovieFile(0, source.c_str(), out.c_str(), first, last, video, audio) == 1;
    }
    }
    return false;
}

// The tool's decode of the first video stream (as top-down B G R A pictures) or the first sound
// stream (as interleaved 16-bit samples) of every file, in one run: the bytes per file; empty
// when the run fails.
inline std::vector<std::string> decodeEach(const std::vector<std::string>& paths, const std::string& folder,
                                           bool sound)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    for (const std::string& p : paths)
        argv.insert(argv.end(), {"-i", p});
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string n = std::to_string(i);
        if (sound)
            argv.insert(argv.end(), {"-map", n + ":a:0", "-c:a", "pcm_s16le", "-f", "s16le"});
        else
            argv.insert(argv.end(), {"-map", n + ":v:0", "-f", "rawvideo", "-pix_fmt", "bgra"});
        argv.push_back(folder + "/decoded" + n + ".raw");
    }
    if (!qltest::runTool(argv).ok())
        return {};
    std::vector<std::string> all;
    for (size_t i = 0; i < paths.size(); ++i)
        all.push_back(readAll(folder + "/decoded" + std::to_string(i) + ".raw"));
    return all;
}

} // namespace exporttest
