#pragma once
// The ffmpeg and ffprobe command-line tools as an independent reference for the media tests:
// they write fixture AVIs with real codecs and decode frames that our filters are compared with.
// The tools are started with an argument vector (posix_spawnp, searched on PATH), never through a
// shell. Every function is blocking and thread-safe. Fixture files the tool makes are kept in a
// cache folder of the build tree, keyed by their command line, and copied from there while that
// command line stays the same.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/frame_number.h"

namespace qltest {

struct ToolResult {
    int exitCode = -1;  // -1 when the tool could not be started or died of a signal
    std::string out;    // everything written to stdout
    std::string err;    // everything written to stderr
    bool ok() const { return exitCode == 0; }
};

// Runs argv[0] (searched on PATH) with argv, feeds input to its stdin and collects both outputs.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = {});

// True when `name -version` runs (asked once per process).
bool toolAvailable(const char* name);
// True where a missing tool is a fault of the set-up rather than a reason to skip (CI is set).
bool toolsRequired();

// Runs argv to make the file path, or copies the file an earlier run of the same argv and input
// made. "<output>" in argv stands for the file, "<input>" for a file holding input; both lie in a
// temp folder of their own, and the finished file is copied to path in one sequential write.
ToolResult makeWithTool(const std::vector<std::string>& argv, const std::string& path,
                        const std::string& input = {});

// A further video stream of the same numbered pictures, encoded its own way.
struct VideoTrack {
    std::string codec;
    std::string pixFmt;
};

struct FixtureSpec {
    std::string codec;        // ffmpeg encoder: rawvideo, mjpeg, dvvideo, huffyuv, ...
    std::string pixFmt;       // encoder input pixel format (bgr24, yuvj422p, yuv411p, uyvy422 ...)
    std::string codecTag;     // forced FOURCC ("" = the muxer's default)
    int width = 64;
    int height = 48;
    int frames = 12;
    std::string rate = "30000/1001";
    bool withPcm = false;     // adds a 48 kHz stereo PCM track of the same length
    std::string pcmCodec = "pcm_s16le";  // that track's encoder: pcm_s24le, pcm_f32le ...
    bool countingPcm = false; // that track's sample k holds k (pcmSampleIndex), not a tone
    std::vector<VideoTrack> moreVideo;  // video streams 1, 2 ... after the first
    std::vector<std::string> extraArgs;  // inserted before the output path
    // Input pictures a capture dropped: the tool's muxer keeps the rate with an empty chunk and
    // its index entry in each one's place, so chunk n still holds picture n.
    std::vector<int> droppedFrames;
    // Set into every video stream header (dwRate / dwScale, and the main header's period) after
    // the tool has written the file: the tool writes no video rate above 1000 per second.
    int headerRate = 0;
    int headerScale = 1;
};

// The plainest fixture: width x height raw BGR24 numbered pictures at 30 a second, with a PCM
// track when asked.
inline FixtureSpec rawFixture(int width, int height, int frames, bool withPcm = false)
{
    FixtureSpec desc;
    desc.codec = "rawvideo";
    desc.pixFmt = "bgr24";
    desc.width = width;
    desc.height = height;
    desc.frames = frames;
    desc.rate = "30/1";
    desc.withPcm = withPcm;
    return desc;
}

// Sets rate / scale into the stream header of every video stream of an AVI and the period of the
// main header. False when the file holds no such header.
bool patchAviVideoRate(const std::string& path, int rate, int scale);

// Writes an AVI of numbered frames (numberedFrameBgr24) with the ffmpeg tool (makeWithTool).
// Answers the tool's result.
ToolResult writeFixtureAvi(const std::string& path, const FixtureSpec& desc);

// The index a sample of a countingPcm track carries: left = k mod 32768, right = k / 32768.
inline int64_t pcmSampleIndex(int16_t left, int16_t right) { return int64_t(right) * 32768 + left; }

// ffmpeg's own decode of picture n of the first video stream, converted to B G R A top-down
// (width x 4 bytes per row). flags are passed as -sws_flags. nullopt when the tool fails or
// returns the wrong size.
std::optional<std::vector<uint8_t>> ffmpegDecodeFrameBgra(const std::string& path, int n,
                                                          int width, int height,
                                                          const std::string& swsFlags = {});

// ffmpeg's own decode of every picture of the first video stream in one run, as above.
std::optional<std::vector<std::vector<uint8_t>>> ffmpegDecodeFramesBgra(const std::string& path, int width,
                                                                        int height,
                                                                        const std::string& swsFlags = {});

// Recordings as cameras and other programs write them: MJPEG 4:2:0 with 16-bit PCM at width 322,
// MJPEG 4:2:2 with 24-bit PCM at 328, Huffyuv 4:2:2 with 8-bit PCM at 1000 (widths that are no
// multiple of 16) and MJPEG 4:2:2 with 16-bit PCM at 1920 x 1080 (3 frames).
// name suits a test name.
struct OutsideAvi {
    std::string name;
    FixtureSpec fixture;
};
std::vector<OutsideAvi> outsideAvis();
inline void PrintTo(const OutsideAvi& a, std::ostream* os) { *os << a.name; }

// PSNR in dB of the B, G and R bytes of columns [x0, x1) of two top-down B G R A pictures of
// width x height; infinity when they are equal.
double psnrBgra(const uint8_t* a, const uint8_t* b, int width, int height, int x0, int x1);
// The lowest psnrBgra of the whole pictures and of their first 8 and last 16 columns on their
// own: a few wrong columns at an edge hardly move the whole picture's figure.
double psnrBgraWithEdges(const uint8_t* a, const uint8_t* b, int width, int height);

// The worst PSNR over the pictures of out (width x height each, as the tool decodes them)
// against the rectangle at (x, y) of the tool's decode of source pictures first, first + 1 ...
// (psnrBgraWithEdges); -1 when a decode fails or out holds another number of pictures than count.
double worstPsnrOfCrop(const std::string& source, int sourceWidth, int sourceHeight, const std::string& out, int x,
                       int y, int width, int height, int first, int count);

// ffprobe's view of one stream: `key=value` lines of -show_streams for stream index
// (v:0, a:0 ...); empty when ffprobe fails.
std::string ffprobeStream(const std::string& path, const std::string& selector);
// One value out of ffprobeStream's text ("codec_name", "r_frame_rate", "nb_frames" ...).
std::string probeValue(const std::string& probeText, const std::string& key);

}  // namespace qltest
