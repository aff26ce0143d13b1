#pragma once
// Helpers of the save-dialog tests: a movie with two video streams (64 x 48 and 32 x 24, frame
// numbers in the pixels) and stereo PCM made by the ffmpeg tool, its comment and tracking files,
// a player that opened it, and a tools table that records what reaches the tools and passes it on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvddata/kvddata.h"
#include "kvddata/tracer.h"
#include "movieplaycontrol/export/avi_tools.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "platform/base/diagnostics.h"
#include "platform/text/numbers.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qt_application.h"
#include "testsupport/require_tool.h"
#include "testsupport/tempfolder.h"

namespace exporttest {

// "<folder>/<base>.avi" of `frames` numbered pictures at 30 per second, or "" when the tool
// failed. The second stream is the first scaled to 32 x 24.
inline std::string writeTwoStreamAvi(const std::string& folder, const std::string& base, int frames = 60,
                                     bool withSound = true, int width = 64, int height = 48,
                                     const std::string& codec = "rawvideo")
{
    std::string input;
    for (int n = 0; n < frames; ++n) {
        const auto frame = qltest::numberedFrameBgr24(width, height, n);
        input.append(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                                     std::to_string(width) + "x" + std::to_string(height), "-framerate", "30",
                                     "-i", "<input>"};
    if (withSound)
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    argv.insert(argv.end(), {"-filter_complex", "[0:v]split[a][b];[b]scale=32:24:flags=neighbor[c]", "-map", "[a]",
                             "-map", "[c]"});
    if (withSound)
        argv.insert(argv.end(), {"-map", "1:a", "-ac", "2", "-c:a", "pcm_s16le", "-shortest"});
    argv.insert(argv.end(), {"-c:v", codec});
    if (codec == "rawvideo")
        argv.insert(argv.end(), {"-pix_fmt", "bgr24"});
    argv.push_back("<output>");
    const std::string path = folder + "/" + base + ".avi";
    return qltest::makeWithTool(argv, path, input).ok() ? path : "";
}

// The comment file beside the movie: comments at 5, 12 and 15, the play range 10..19.
inline bool writeRunComments(const std::string& moviePath)
{
    const std::string text = "[Format]\r\nVersion=1.2\r\n\r\n[Playback]\r\nPlayback_StartFrame=10\r\n"
                             "Playback_EndFrame=19\r\n\r\n[Flag]\r\nDeinterlace=0\r\n\r\n[Comment]\r\n"
                             "5=five\r\n12=twelve\r\n15=fifteen\r\n";
    return qltest::writeTextFile(moviePath.substr(0, moviePath.rfind('.')) + ".qlcomment", text);
}

// Tracking data of `frames` frames with one tracer at (f, 2f).
inline bool writeKvd(const std::string& path, int32_t frames)
{
    cKvdData data;
    if (!data.SetFrameCount(uint32_t(frames)))
        return false;
    data.SetFramesPerSecond(30.0);
    auto* tracer = new cTracer(&data);
    if (!tracer->Initialize())
        return false;
    tracer->SetName("t");
    tracer->SetNumberBegin(0);
    tracer->SetNumberEnd(frames - 1);
    for (int32_t f = 0; f < frames; ++f)
        tracer->SetPosition(f, f, 2 * f);
    return data.SaveAs(path.c_str());
}

inline int32_t kvdFrames(const std::string& path)
{
    cKvdData data;
    return data.Load(path.c_str()) ? int32_t(data.GetFrameCount()) : -1;
}

// What reached the tools' trim export.
struct TrimCall {
    std::string source, target;
    std::array<int32_t, 33 * 4> rects{};
    int32_t first = 0, last = 0;
    std::array<int32_t, 33> video{}, audio{};
};

// The real tools, with every trim recorded and, when set, the check answered by `checkAnswers`
// in order (then by the real check).
class RecordingTools {
public:
    RecordingTools() : m_scope(make()) {}

    std::vector<TrimCall> trims;
    std::vector<std::string> checked;
    std::vector<int32_t> checkAnswers;
    std::function<void()> onCheck;

private:
    ql::exportui::AviTools make()
    {
        ql::exportui::AviTools tools = ql::exportui::realAviTools();
        const auto realCheck = tools.checkTrimMovieFile;
        tools.checkTrimMovieFile = [this, realCheck](uintptr_t owner, const char* source, const char* target) {
            checked.emplace_back(target);
            if (onCheck)
                onCheck();
            if (!checkAnswers.empty()) {
                const int32_t answer = checkAnswers.front();
                checkAnswers.erase(checkAnswers.begin());
                return answer;
            }
            return realCheck(owner, source, target);
        };
        const auto realTrim = tools.trimMovieFile2;
        tools.trimMovieFile2 = [this, realTrim](uintptr_t owner, const char* source, const char* target,
                                                const int32_t* rects, int32_t first, int32_t last,
                                                const int32_t* video, const int32_t* audio) {
            TrimCall call;
            call.source = source;
            call.target = target;
            std::copy(rects, rects + call.rects.size(), call.rects.begin());
            call.first = first;
            call.last = last;
            std::copy(video, video + call.video.size(), call.video.begin());
            std::copy(audio, audio + call.audio.size(), call.audio.begin());
            trims.push_back(call);
            return realTrim(owner, source, target, rects, first, last, video, audio);
        };
        return tools;
    }

    ql::exportui::ScopedAviTools m_scope;
};

template <typename T>
T* child(QWidget* form, const char* name)
{
    return form->findChild<T*>(QString::fromUtf8(name));
}

// Frame numbers of the first video stream as ffmpeg decodes them.
inline std::vector<int> decodedNumbers(const std::string& path, int width, int height)
{
    std::vector<int> numbers;
    const auto frames = qltest::ffmpegDecodeFramesBgra(path, width, height);
    if (!frames)
        return numbers;
    for (const auto& frame : *frames)
        numbers.push_back(qltest::readFrameNumber(frame.data(), width, height, 4, width * 4, false));
    return numbers;
}

inline double probeDouble(const std::string& path, const std::string& selector, const std::string& key)
{
    const std::string value = qltest::probeValue(qltest::ffprobeStream(path, selector), key);
    // The tests run inside a Qt application, which may have set a decimal-comma locale.
    const auto number = ql::parseDouble(value);
    return number.parsed ? number.value : -1;
}

} // namespace exporttest
