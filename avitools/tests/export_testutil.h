#pragma once
// Helpers of the export tests: fixture AVIs from the ffmpeg tool, per-packet hashes of a stream as
// ffmpeg copies it, decoded sound, and an extraction through the flat exports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "avitools/extractor_exports.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/require_tool.h"
#include "testsupport/tempfolder.h"
#include "testsupport/file_bytes.h"

namespace exporttest {

inline constexpr auto& readAll = qltest::fileBytes;

// True when the folder holds no hidden (temporary) file.
inline bool noTemporaryFiles(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string()[0] == '.')
            return false;
    return true;
}

// The threads of this process: a job that went must leave none of its own.
inline size_t threadCount()
{
    namespace fs = std::filesystem;
    return size_t(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The thread count once it is back at expected, or as it stands after a few seconds: a joined
// thread may still be listed for a moment after the join returned, a thread left stays.
inline size_t threadCountSettledAt(size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t now = threadCount();
    while (now != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = threadCount();
    }
    return now;
}

// The names in a folder, hidden ones included.
inline std::set<std::string> folderNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Where the chunk of picture n of stream 0 starts in an AVI of the ffmpeg tool, or -1: a place to
// cut the file short, as a copy that stopped early.
inline int64_t pictureOffset(const std::string& path, int n)
{
    const std::string bytes = readAll(path);
    size_t at = bytes.find("movi");
    if (at == std::string::npos)
        return -1;
    at += 4;
    for (int picture = 0; at + 8 <= bytes.size();) {
        const std::string tag = bytes.substr(at, 4);
        if (tag == "LIST") { // a list of chunks ("rec "): its chunks follow its header
            at += 12;
            continue;
        }
        if (tag.rfind("00d", 0) == 0 && picture++ == n)
            return int64_t(at);
        const uint32_t size = uint8_t(bytes[at + 4]) | uint8_t(bytes[at + 5]) << 8 | uint8_t(bytes[at + 6]) << 16 |
                              uint32_t(uint8_t(bytes[at + 7])) << 24;
        at += 8 + size + (size & 1);
    }
    return -1;
}

struct Packet {
    int64_t size = 0;
    std::string hash;
};

// Every packet of one stream (selector "v:0", "a:0" ...) as ffmpeg reads it, without decoding.
inline std::vector<Packet> packets(const std::string& path, const std::string& selector)
{
    std::vector<Packet> list;
    auto r = qltest::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:" + selector, "-c", "copy",
                              "-f", "framemd5", "pipe:1"});
    if (!r.ok())
        return list;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // stream, dts, pts, duration, size, hash[, side data]
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ','))
            fields.push_back(cell.substr(cell.find_first_not_of(' ')));
        if (fields.size() >= 6) // side data may follow
            list.push_back({std::stoll(fields[4]), fields[5]});
    }
    return list;
}

// The ways a source ends before the range does: cut short before the run (where a chunk starts, or
// inside a picture) or at a chunk's start once the run has started.
struct EarlyEnd {
    const char* label;
    int64_t into; // bytes into the picture's chunk
    bool whileRunning;
};
inline constexpr EarlyEnd kEarlyEnds[] = {
    {"cut at a chunk", 0, false},
    {"cut inside a picture", 100, false},
    {"cut while running", 0, true},
};

// One export per early end, from a copy of whole at source cut before picture n, over an older
// file at out: exportFailed starts the export, calls cutNow once it runs and answers whether the
// export reported a failure. Afterwards the older file is as it was and the folder holds names.
// With endsWithHeld, a source cut before the export opens it is a movie of its n pictures, and
// the export, whose range ends with the movie, writes those n instead of failing.
template <class Export>
void exportEachEarlyEnd(const std::string& whole, int n, const std::string& source, const std::string& out,
                        const std::set<std::string>& names, Export exportFailed, bool endsWithHeld = false)
{
    namespace fs = std::filesystem;
    const int64_t cut = pictureOffset(whole, n);
    ASSERT_GT(cut, 0);
    for (const EarlyEnd& c : kEarlyEnds) {
        SCOPED_TRACE(c.label);
        fs::copy_file(whole, source, fs::copy_options::overwrite_existing);
        if (!c.whileRunning)
            fs::resize_file(source, uint64_t(cut + c.into));
        std::ofstream(out, std::ios::binary) << "older";
        const bool failed = exportFailed([&] {
            if (c.whileRunning)
                fs::resize_file(source, uint64_t(cut));
        });
        EXPECT_EQ(folderNames(fs::path(out).parent_path().string()), names);
        if (endsWithHeld && !c.whileRunning) {
            EXPECT_FALSE(failed);
            EXPECT_EQ(packets(out, "v:0").size(), size_t(n)) << "the pictures held";
            continue;
        }
        EXPECT_TRUE(failed);
        EXPECT_TRUE(readAll(out) == "older") << "the older file changed";
    }
}

// The sample indexes a countingPcm track carries, decoded by ffmpeg (left channel first).
inline std::vector<int64_t> soundIndexes(const std::string& path)
{
    std::vector<int64_t> out;
    auto r = qltest::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "s16le",
                              "-ac", "2", "pipe:1"});
    if (!r.ok())
        return out;
    for (size_t at = 0; at + 4 <= r.out.size(); at += 4) {
        const auto left = int16_t(uint8_t(r.out[at]) | uint8_t(r.out[at + 1]) << 8);
        const auto right = int16_t(uint8_t(r.out[at + 2]) | uint8_t(r.out[at + 3]) << 8);
        out.push_back(qltest::pcmSampleIndex(left, right));
    }
    return out;
}

inline int streamCount(const std::string& path, const char* kind)
{
    auto r = qltest::runTool({"ffprobe", "-v", "error", "-select_streams", kind, "-show_entries", "stream=index",
                              "-of", "csv=p=0", path});
    int n = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        n += !line.empty();
    return n;
}

// Tests over the recordings of other programs (qltest::outsideAvis): source holds the file of
// the parameter.
class OutsideAviTest : public ::testing::TestWithParam<qltest::OutsideAvi> {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
        const auto made = qltest::writeFixtureAvi(source, fixture);
        ASSERT_TRUE(made.ok()) << made.err;
    }
    const qltest::FixtureSpec& fixture = GetParam().fixture;
    qltest::TempFolder folder{"outside_"};
    std::string source = folder.file("source.avi");
};

struct StreamChoice {
    int enabled = 1;
    int compressor = 0;
};

// Source -> out over first..last with the given options (all enabled, compressor 0 where the list
// is short); answers the WaitForCompletion result, or -1 when a step before it failed.
inline int extract(const std::string& source, const std::string& out, int first, int last,
                   const std::vector<StreamChoice>& video = {}, const std::vector<StreamChoice>& audio = {},
                   bool ntsc = false)
{
    const int32_t h = qlavivb6CreateHandle(source.c_str());
    if (!h)
        return -1;
    int result = -1;
    bool ok = qlavivb6SetOutputFileName(h, out.c_str(), first, last) == 1;
    for (int i = 0; ok && i < qlavivb6GetVideoStreamCount(h); ++i) {
        const StreamChoice c = i < int(video.size()) ? video[size_t(i)] : StreamChoice{};
        ok = qlavivb6SetVideoStreamOptions(h, i, c.enabled, c.compressor, 100) == 1;
    }
    for (int i = 0; ok && i < qlavivb6GetAudioStreamCount(h); ++i) {
        const StreamChoice c = i < int(audio.size()) ? audio[size_t(i)] : StreamChoice{};
        ok = qlavivb6SetAudioStreamOptions(h, i, c.enabled, c.compressor, 0) == 1;
    }
    if (ok && ntsc)
        ok = qlavivb6EnableOption(h, 0) == 1;
    if (ok && qlavivb6Run(h) == 1) {
        result = qlavivb6WaitForCompletion(h);
        qlavivb6Stop(h);
    }
    qlavivb6CloseHandle(h);
    return result;
}

}  // namespace exporttest
