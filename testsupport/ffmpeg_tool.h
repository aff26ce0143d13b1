#pragma once
// The ffmpeg and ffprobe command-line tools as an independent reference for the media tests:
// they write fixture AVIs with real codecs and decode frames that our filters are compared with.
// The tools are started with an argument vector (posix_spawnp, searched on PATH), never through a
// shell. Every function is blocking and thread-safe; nothing is cached between calls.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qltest {

struct ToolResult {
    int exitCode = -1;  // -1 when the tool could not be started or died of a signal
    std::string out;    // everything written to stdout
    std::string err;    // everything written to stderr
    bool ok() const { return exitCode == 0; }
};

// Runs argv[0] (searched on PATH) with argv, feeds input to its stdin and collects both outputs.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = {});

// True when `name -version` runs.
bool toolAvailable(const char* name);

// Picture with frame number n in it: a smooth background plus, from the top-left corner, a row of
// 8 x 8 blocks, one per bit of n (white = 1, black = 0, lowest bit first), so that the number
// survives lossy codecs. Top-down rows of width x 3 bytes, B G R.
std::vector<uint8_t> numberedFrameBgr24(int width, int height, int n);
// Reads the number back from a decoded picture; bytesPerPixel 3 or 4 (B G R [X]), rows of
// stride bytes, bottomUp when the first row in memory is the lowest row of the picture.
int readFrameNumber(const uint8_t* pixels, int width, int height, int bytesPerPixel, int stride,
                    bool bottomUp);

struct FixtureSpec {
    std::string codec;        // ffmpeg encoder: rawvideo, mjpeg, dvvideo, huffyuv, ...
    std::string pixFmt;       // encoder input pixel format (bgr24, yuvj422p, yuv411p, uyvy422 ...)
    std::string codecTag;     // forced FOURCC ("" = the muxer's default)
    int width = 64;
    int height = 48;
    int frames = 12;
    std::string rate = "30000/1001";
    bool withPcm = false;     // adds a 48 kHz 16-bit stereo PCM track of the same length
    std::vector<std::string> extraArgs;  // inserted before the output path
};

// Writes an AVI of numbered frames (numberedFrameBgr24) with the ffmpeg tool. The raw input goes
// through a temporary file beside the output. Answers the tool's result.
ToolResult writeFixtureAvi(const std::string& path, const FixtureSpec& desc);

// ffmpeg's own decode of picture n of the first video stream, converted to B G R A top-down
// (width x 4 bytes per row). flags are passed as -sws_flags. nullopt when the tool fails or
// returns the wrong size.
std::optional<std::vector<uint8_t>> ffmpegDecodeFrameBgra(const std::string& path, int n,
                                                          int width, int height,
                                                          const std::string& swsFlags = {});

// ffprobe's view of one stream: `key=value` lines of -show_streams for stream index
// (v:0, a:0 ...); empty when ffprobe fails.
std::string ffprobeStream(const std::string& path, const std::string& selector);
// One value out of ffprobeStream's text ("codec_name", "r_frame_rate", "nb_frames" ...).
std::string probeValue(const std::string& probeText, const std::string& key);

}  // namespace qltest
