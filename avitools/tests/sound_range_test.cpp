// The sound every writer keeps of a frame range: it begins at the first picture's time and ends at
// the time after the last picture, found on a chirp (no stretch of it repeats) to the sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "avitools/tests/writers_testutil.h"

namespace {

using namespace exporttest;

struct SoundCase {
    const char* name;
    const char* codec;  // ffmpeg's PCM encoder
    int channels;
    int sampleRate;
    const char* rate;   // pictures per second, as the tool takes it
    double fps;
    int first, last;
    int headerRate = 0;  // set into the video header afterwards (the tool writes none above 1000)
};
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

// Interleaved 16-bit sample frames of the first sound stream of each file as the tool decodes
// them, in one run; empty when the run fails.
std::vector<std::vector<int16_t>> decodeSounds(const std::vector<std::string>& paths, const std::string& folder)
{
    std::vector<std::vector<int16_t>> all;
    for (const std::string& bytes : decodeEach(paths, folder, true)) {
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        all.push_back(std::move(samples));
    }
    return all;
}

// Where got (whole sample frames of `channels`) lies in whole, in frames; -1 when nowhere.
int64_t offsetIn(const std::vector<int16_t>& whole, const std::vector<int16_t>& got, int channels)
{
    if (got.empty() || got.size() > whole.size())
        return -1;
    for (size_t at = 0; at + got.size() <= whole.size(); at += size_t(channels))
        if (std::equal(got.begin(), got.end(), whole.begin() + std::ptrdiff_t(at)))
            return int64_t(at) / channels;
    return -1;
}

class SoundRange : public ::testing::TestWithParam<SoundCase> {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
    }
    qltest::TempFolder folder{"sound_"};
};

TEST_P(SoundRange, StartsAtTheFirstPictureAndLastsTheRange)
{
    const SoundCase& c = GetParam();
    const std::string source = folder.file("chirp.avi");
    const double seconds = (c.last + 12) / c.fps;
    const std::string length = std::to_string(seconds);
    // A rising tone in every channel, each a little apart: 100 Hz rising by 2 kHz per second.
    std::string exprs;
    for (int ch = 0; ch < c.channels; ++ch)
        exprs += (ch ? "|" : "") + std::string("0.8*sin(2*PI*(100*t+1000*t*t)+") + std::to_string(ch) + ")";
    const auto made = qltest::makeWithTool(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", std::string("color=c=gray:s=16x16:r=") + c.rate + ":d=" + length,
         "-f", "lavfi", "-i", "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(c.sampleRate) + ":d=" + length,
         "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", c.codec, "<output>"},
        source);
    ASSERT_TRUE(made.ok()) << made.err;
    if (c.headerRate) {
        ASSERT_TRUE(qltest::patchAviVideoRate(source, c.headerRate, 1));
    }
    const double fps = c.headerRate ? c.headerRate : c.fps;

    std::vector<std::pair<Writer, std::string>> outs;
    std::vector<std::string> paths = {source};
    for (Writer w : {Writer::Extractor, Writer::ExporterCopy, Writer::Crop, Writer::Save}) {
        SCOPED_TRACE(nameOf(w));
        outs.emplace_back(w, folder.file(std::string("out") + std::to_string(int(w)) + ".avi"));
        ASSERT_TRUE(write(w, source, outs.back().second, int(std::lround(fps)), c.first, c.last, true));
        paths.push_back(outs.back().second);
    }
    const auto sounds = decodeSounds(paths, folder.path());
    ASSERT_EQ(sounds.size(), paths.size());
    // Sample-exact expectations, and the 1 ms they must hold to whatever the rounding.
    const double start = c.first / fps * c.sampleRate;
    const double span = (c.last + 1 - c.first) / fps * c.sampleRate;
    const double ms = c.sampleRate / 1000.0;
    for (size_t i = 0; i < outs.size(); ++i) {
        SCOPED_TRACE(nameOf(outs[i].first));
        const std::vector<int16_t>& got = sounds[i + 1];
        const int64_t frames = int64_t(got.size()) / c.channels;
        const int64_t at = offsetIn(sounds[0], got, c.channels);
        ASSERT_GE(at, 0) << "the sound is not a piece of the source's";
        EXPECT_LE(std::abs(double(at) - start), 1.0) << "starts at sample " << at << ", the picture at " << start;
        EXPECT_LE(std::abs(double(frames) - span), 1.0) << frames << " samples for a range of " << span;
        EXPECT_LE(std::abs(double(at) - start), ms);
        EXPECT_LE(std::abs(double(frames) - span), ms);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoundRange,
    ::testing::Values(SoundCase{"U8Mono8k", "pcm_u8", 1, 8000, "25", 25.0, 10, 59},
                      SoundCase{"S16Stereo44k", "pcm_s16le", 2, 44100, "30000/1001", 30000.0 / 1001, 10, 59},
                      SoundCase{"S16Six48k", "pcm_s16le", 6, 48000, "1000", 1000.0, 10, 59},
                      SoundCase{"S16Six48kAt5000", "pcm_s16le", 6, 48000, "25", 25.0, 10, 59, 5000},
                      SoundCase{"OneFrame", "pcm_s16le", 2, 44100, "25", 25.0, 10, 10}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
