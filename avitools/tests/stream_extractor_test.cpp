// The stream extractor through its flat exports: stream discovery per source kind, the copy of a
// frame range (every packet as it was, the sound's span), disabled streams, the option table,
// handles, compressors, progress and the runs that must leave no file.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "avitools/stream_extractor.h"
#include "avitools/tests/export_testutil.h"
#include "platform/text/encoding.h"
#include "testsupport/dv_avi.h"
#include "testsupport/child_process.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"

namespace {

using namespace exporttest;
namespace fs = std::filesystem;

// Fixture for each extractor test: every test gets its own temporary folder, prefixed
// "extractor_", and writes its sources and outputs there.
class ExtractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixtures are written with the ffmpeg tool and every output is inspected with
        // ffprobe, so the whole fixture depends on both tools.
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
    }

    // An AVI of numbered 64 x 48 pictures at 30000/1001 from the ffmpeg tool.
    std::string avi(const std::string& name, qltest::FixtureSpec fixture)
    {
        // On a failed write the EXPECT records the failure but the path is still returned, so the
        // caller goes on and fails at its next check of the file.
        const std::string path = folder.file(name);
        const auto r = qltest::writeFixtureAvi(path, fixture);
        EXPECT_TRUE(r.ok()) << r.err;
        return path;
    }

    // Raw BGR24 and MJPEG pictures of the same frames, and 48 kHz stereo PCM counting its samples.
    std::string twoVideoAvi(int frames = 24)
    {
        // The raw BGR24 stream is v:0 and the MJPEG entry in moreVideo becomes v:1. countingPcm
        // makes each sample carry its own index, which soundIndexes reads back from an output.
        qltest::FixtureSpec fixture;
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        fixture.frames = frames;
        fixture.withPcm = true;
        fixture.countingPcm = true;
        fixture.moreVideo = {{"mjpeg", "yuvj422p"}};
        return avi("two.avi", fixture);
    }

    // Like twoVideoAvi but with a single raw stream; pcm false drops the sound and its counting
    // together, which gives a video-only source.
    std::string oneVideoAvi(const std::string& name, int frames, const std::string& rate = "30000/1001",
                            bool pcm = true)
    {
        qltest::FixtureSpec fixture;
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        fixture.frames = frames;
        fixture.rate = rate;
        fixture.withPcm = pcm;
        fixture.countingPcm = pcm;
        return avi(name, fixture);
    }

    // Fails on any name starting with '.', as a leftover hidden or temporary file would, and then
    // requires the named file to exist. Other visible names are not checked.
    bool onlyTheFile(const std::string& name)
    {
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string()[0] == '.')
                return false;
        return fs::exists(folder.file(name));
    }

    qltest::TempFolder folder{"extractor_"};
};

// Opens a handle only to confirm the source holds two video streams and one audio stream, and
// closes it before extract opens a handle of its own.
TEST_F(ExtractorTest, CopiesEveryPacketOfTheRangeAndTheSoundOfItsSpan)
{
    const std::string source = twoVideoAvi();
    const std::string out = folder.file("out.avi");
    const int32_t h = qlavivb6CreateHandle(source.c_str());
    ASSERT_NE(h, 0);
    EXPECT_EQ(qlavivb6GetVideoStreamCount(h), 2);
    EXPECT_EQ(qlavivb6GetAudioStreamCount(h), 1);
    qlavivb6CloseHandle(h);

    // The range is inclusive at both ends, so frames 10..19 must give exactly 10 packets in each
    // video stream.
    ASSERT_EQ(extract(source, out, 10, 19), 1);
    for (const char* stream : {"v:0", "v:1"}) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(out, stream), "codec_tag_string"),
                  qltest::probeValue(qltest::ffprobeStream(source, stream), "codec_tag_string"));
        const auto in = packets(source, stream);
        const auto got = packets(out, stream);
        ASSERT_EQ(got.size(), 10u);
        // At least 20 source packets guarantee that in[10 + k] is valid for every k up to 9.
        ASSERT_GE(in.size(), 20u);
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k].hash, in[10 + k].hash) << "picture " << k;
    }

    // Frames 10..19 are samples 16,016..32,031; the splitter delivers whole source chunks.
    int64_t chunk = 0;
    // Each packet's bytes divided by 4 gives its length in samples. The largest packet is the
    // slack allowed at either end, because the splitter cannot cut inside a chunk.
    for (const auto& p : packets(source, "a:0"))
        chunk = std::max(chunk, p.size / 4);
    ASSERT_GT(chunk, 0);
    // 10 × 48000 × 1001 / 30000 = 16016 is the first sample of frame 10, and 32032 is the first
    // sample of frame 20. The output must run without a gap from at or before the first sample to
    // at or after the last one, and overshoot by less than one chunk at each end.
    const auto sound = soundIndexes(out);
    ASSERT_FALSE(sound.empty());
    for (size_t i = 1; i < sound.size(); ++i)
        ASSERT_EQ(sound[i], sound[i - 1] + 1) << "a gap at output sample " << i;
    EXPECT_LE(sound.front(), 16016);
    EXPECT_LT(16016 - sound.front(), chunk);
    EXPECT_GE(sound.back(), 32031);
    EXPECT_LT(sound.back() - 32031, chunk);
}

TEST_F(ExtractorTest, DisabledStreamsAreLeftOut)
{
    // Each StreamChoice pairs an enable flag with a compressor id, the same order
    // OutsideExtractTest uses for {1, compressor}.
    struct Case {
        const char* label;
        bool twoVideos;
        std::vector<StreamChoice> video;
        int videoOut, audioOut;
    };
    // With the second of two videos off, one video and the sound remain. With the only video off,
    // the sound is still written alone.
    const Case cases[] = {
        {"second video off", true, {{1, 0}, {0, 0}}, 1, 1},
        {"only video off", false, {{0, 0}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = c.twoVideos ? twoVideoAvi() : oneVideoAvi("one.avi", 24);
        const std::string out = folder.file(std::string(c.label) + ".avi");
        ASSERT_EQ(extract(source, out, 10, 19, c.video), 1);
        EXPECT_EQ(streamCount(out, "v"), c.videoOut);
        EXPECT_EQ(streamCount(out, "a"), c.audioOut);
        // Only when a video stream remains is it checked, and it must be the first source stream
        // starting at frame 10.
        if (c.videoOut) {
            const auto got = packets(out, "v:0");
            ASSERT_EQ(got.size(), 10u);
            EXPECT_EQ(got[0].hash, packets(source, "v:0")[10].hash) << "the first video stays";
        }
    }
}

TEST_F(ExtractorTest, SourcesGiveTheirStreams)
{
    using Make = std::function<std::string()>;
    // Three tracks of different sizes and RGB subtypes. withWav puts X.WAV beside X.qlvideo under
    // the same base name. Its bytes are those of an AVI, and both qlvideo cases expect no audio
    // stream.
    auto qlvideo = [&](bool withWav) {
        qltest::QlvFixture f;
        f.tracks = {qltest::QlvTrack{u"A", 32, 8, 4, 8, ql::guidToBytes(MEDIASUBTYPE_RGB8)},
                    qltest::QlvTrack{u"B", 96, 8, 4, 24, ql::guidToBytes(MEDIASUBTYPE_RGB24)},
                    qltest::QlvTrack{u"C", 32, 8, 4, 8, ql::guidToBytes(MEDIASUBTYPE_RGB8)}};
        const std::string path = folder.file(withWav ? "X.qlvideo" : "Y.qlvideo");
        EXPECT_TRUE(f.writeTo(path));
        if (withWav)
            std::ofstream(folder.file("X.WAV"), std::ios::binary) << readAll(oneVideoAvi("snd.avi", 4));
        return path;
    };
    // Writes an MV set of 100 frames under base, with headerSize as the bitmap header size, and
    // optionally base.wav beside it. It returns the set's .mv path.
    auto mvSet = [&](const std::string& base, uint32_t headerSize, bool sound) {
        qltest::MvSet set;
        set.frames = 100;
        set.picture.headerSize = headerSize;
        EXPECT_TRUE(qltest::writeMvSet(folder.file(base), set));
        if (sound) {
            EXPECT_TRUE(qltest::writeMvSound(folder.file(base + ".wav"), 3400));
        }
        return folder.file(base + ".mv");
    };
    struct Case {
        const char* label;
        Make make;
        int video, audio; // -1: no handle
    };
    // The cases cover unreadable or empty files, an upper-case extension that is still accepted, 1
    // + 32 video streams that report 32, and a bitmap header size of 124 that gets no handle at
    // all.
    const Case cases[] = {
        {"text file", [&] { std::ofstream(folder.file("a.txt")) << "x"; return folder.file("a.txt"); }, -1, -1},
        {"missing AVI", [&] { return folder.file("missing.avi"); }, -1, -1},
        {"empty AVI", [&] { std::ofstream(folder.file("empty.avi")); return folder.file("empty.avi"); }, -1, -1},
        {"upper-case AVI", [&] { fs::copy_file(oneVideoAvi("u.avi", 4), folder.file("U.AVI")); return folder.file("U.AVI"); }, 1, 1},
        {"type-1 DV", [&] {
             const std::string p = folder.file("dv.avi");
             const auto r = qltest::writeTypeOneDvAvi(p, 4);
             EXPECT_TRUE(r.ok()) << r.err;
             return p; }, 1, 1},
        {"33 video streams", [&] {
             qltest::FixtureSpec fixture;
             fixture.codec = "rawvideo";
             fixture.pixFmt = "bgr24";
             fixture.frames = 2;
             fixture.width = 8;
             fixture.height = 8;
             fixture.moreVideo.assign(32, qltest::VideoTrack{"rawvideo", "bgr24"});
             return avi("many.avi", fixture); }, 32, 0},
        {"MV set with its sound", [&] { return mvSet("X", 40, true); }, 1, 1},
        {"MV set alone", [&] { return mvSet("Y", 40, false); }, 1, 0},
        {"MV set of version-5 bitmaps", [&] { return mvSet("Z", 124, false); }, -1, -1},
        {"qlvideo", [&] { return qlvideo(false); }, 3, 0},
        {"qlvideo with its WAV", [&] { return qlvideo(true); }, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = c.make();
        const int32_t h = qlavivb6CreateHandle(path.c_str());
        // A negative count in the table means the source must be refused with handle 0, so no
        // counts are read.
        if (c.video < 0) {
            EXPECT_EQ(h, 0);
            continue;
        }
        ASSERT_NE(h, 0);
        EXPECT_EQ(qlavivb6GetVideoStreamCount(h), c.video);
        EXPECT_EQ(qlavivb6GetAudioStreamCount(h), c.audio);
        qlavivb6CloseHandle(h);
    }
}

// The set's pictures are numbered by frame, so decoding frames 50..99 must give 50 pictures whose
// embedded numbers run from 50 to 99.
TEST_F(ExtractorTest, MvSetRangeComesOutAsItsPictures)
{
    qltest::MvSet set;
    set.frames = 100;
    set.picture.width = 64;
    set.picture.height = 48;
    ASSERT_TRUE(qltest::writeMvSet(folder.file("set"), set));
    const std::string out = folder.file("mv.avi");
    ASSERT_EQ(extract(folder.file("set.mv"), out, 50, 99), 1);
    const auto frames = qltest::ffmpegDecodeFramesBgra(out, 64, 48);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 50u);
    // The decoded frames are BGRA, so each pixel takes 4 bytes and each row 64 × 4 bytes.
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(qltest::readFrameNumber((*frames)[size_t(k)].data(), 64, 48, 4, 64 * 4, false), 50 + k);

    // A 1-bit picture 33 pixels wide has rows of 8 bytes.
    qltest::MvSet mono;
    // 33 pixels at 1 bit are 33 bits, which round up to two 32-bit words. That is 8 bytes per row,
    // so a packet must be 8 × height bytes.
    mono.frames = 3;
    mono.picture.width = 33;
    mono.picture.bitCount = 1;
    ASSERT_TRUE(qltest::writeMvSet(folder.file("mono"), mono));
    const std::string monoOut = folder.file("mono.avi");
    ASSERT_EQ(extract(folder.file("mono.mv"), monoOut, 0, 2), 1);
    const auto got = packets(monoOut, "v:0");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size, 8 * mono.picture.height);
}

// The source is 25 per second with no sound. The last argument turns the NTSC option on, so the
// output must report 30000/1001 while every picture's bytes stay as they were, checked at the last
// packet.
TEST_F(ExtractorTest, NtscOptionRetimesEveryPicture)
{
    const std::string source = oneVideoAvi("pal.avi", 100, "25", false);
    const std::string out = folder.file("ntsc.avi");
    ASSERT_EQ(extract(source, out, 0, 99, {}, {}, true), 1);
    const std::string probe = qltest::ffprobeStream(out, "v:0");
    EXPECT_EQ(qltest::probeValue(probe, "r_frame_rate"), "30000/1001");
    const auto in = packets(source, "v:0");
    const auto got = packets(out, "v:0");
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got[99].hash, in[99].hash);
}

// With one video stream, index 1 equals the count and is refused, as is -1. Index 0 is accepted.
// GetPosition already answers 100 before any run.
TEST_F(ExtractorTest, HandlesAndIndexesOutsideAnswerZero)
{
    const std::string source = oneVideoAvi("one.avi", 4);
    const int32_t h = qlavivb6CreateHandle(source.c_str());
    ASSERT_NE(h, 0);
    EXPECT_EQ(qlavivb6SetVideoStreamOptions(h, 1, 1, 0, 100), 0) << "index = count";
    EXPECT_EQ(qlavivb6SetAudioStreamOptions(h, 1, 1, 0, 0), 0);
    EXPECT_EQ(qlavivb6SetVideoStreamOptions(h, -1, 1, 0, 100), 0);
    EXPECT_EQ(qlavivb6SetVideoStreamOptions(h, 0, 1, 0, 100), 1);
    EXPECT_EQ(qlavivb6GetPosition(h), 100) << "not running yet";
    // CloseHandle answers 0 here for a live handle and below for bad ones alike, so its result
    // does not report success.
    EXPECT_EQ(qlavivb6CloseHandle(h), 0);

    // h is stale now; 0 was never a handle; a made-up id finds nothing either.
    const std::string out = folder.file("never.avi");
    // Every export must answer 0 for a handle that was closed, for 0, and for an id that was never
    // issued, and none of them may create the output file.
    for (int32_t bad : {h, 0, 0x7F000001}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(qlavivb6SetOutputFileName(bad, out.c_str(), 0, 1), 0);
        EXPECT_EQ(qlavivb6GetVideoStreamCount(bad), 0);
        EXPECT_EQ(qlavivb6GetAudioStreamCount(bad), 0);
        EXPECT_EQ(qlavivb6SetVideoStreamOptions(bad, 0, 1, 0, 100), 0);
        EXPECT_EQ(qlavivb6SetAudioStreamOptions(bad, 0, 1, 0, 0), 0);
        EXPECT_EQ(qlavivb6GetPosition(bad), 0);
        EXPECT_EQ(qlavivb6Run(bad), 0);
        EXPECT_EQ(qlavivb6Stop(bad), 0);
        EXPECT_EQ(qlavivb6WaitForCompletion(bad), 0);
        EXPECT_EQ(qlavivb6IsEnabledOption(bad, 0), 0);
        EXPECT_EQ(qlavivb6EnableOption(bad, 0), 0);
        EXPECT_EQ(qlavivb6DisableOption(bad, 0), 0);
        EXPECT_EQ(qlavivb6CloseHandle(bad), 0);
    }
    EXPECT_EQ(qlavivb6CreateHandle(nullptr), 0);
    EXPECT_FALSE(fs::exists(out));
}

TEST(ExtractorCompressorTest, SupportedCompressors)
{
    // Video compressor ids 0 to 3 are accepted and anything outside that range is not. No audio id
    // is accepted, so sound can only be copied.
    for (int32_t id : {0, 1, 2, 3})
        EXPECT_EQ(qlavivb6IsSupportedVideoCompressor(id), 1) << id;
    for (int32_t id : {4, 5, 6, 7, -1})
        EXPECT_EQ(qlavivb6IsSupportedVideoCompressor(id), 0) << id;
    for (int32_t id : {0, 1})
        EXPECT_EQ(qlavivb6IsSupportedAudioCompressor(id), 0) << id;
}

// Drives the object behind the flat exports directly to see its HRESULTs: S_OK for a change or an
// option that is on, S_FALSE for no change or an option that is off, and E_INVALIDARG for any
// option id other than 0.
TEST_F(ExtractorTest, OptionTableHoldsOnlyTheNtscTiming)
{
    const std::string source = oneVideoAvi("long.avi", 301, "25");
    cAVIStreamExtractor* raw = nullptr;
    const std::u16string path = ql::utf8ToUtf16(source);
    ASSERT_EQ(cAVIStreamExtractor::Create(path.c_str(), &raw), S_OK);
    // adopt takes over the reference that Create handed back through raw, so it is released when
    // the test ends.
    auto extractor = ql::ComPtr<cAVIStreamExtractor>::adopt(raw);
    EXPECT_EQ(extractor->QueryOption(0), S_FALSE);
    EXPECT_EQ(extractor->EnableOption(0), S_OK);
    EXPECT_EQ(extractor->EnableOption(0), S_FALSE);
    EXPECT_EQ(extractor->QueryOption(0), S_OK);
    for (int32_t id : {1, -1}) {
        EXPECT_EQ(extractor->EnableOption(id), E_INVALIDARG);
        EXPECT_EQ(extractor->DisableOption(id), E_INVALIDARG);
        EXPECT_EQ(extractor->QueryOption(id), E_INVALIDARG);
    }
    EXPECT_EQ(extractor->DisableOption(0), S_OK);
    EXPECT_EQ(extractor->DisableOption(0), S_FALSE);

    // The progress end of 0..300 at 29.97: 300 x 333,666.67 without rounding a period first.
    // (Only the sound is copied, so the run needs no re-timing filter.)
    EXPECT_EQ(extractor->EnableOption(0), S_OK);
    const std::u16string out = ql::utf8ToUtf16(folder.file("end.avi"));
    ASSERT_EQ(extractor->SetOutputFileName(out.c_str(), 0, 300), S_OK);
    // Run refuses with VFW_E_NOT_CONNECTED while no stream is enabled. Enabling the sound alone is
    // enough for the run to start.
    ASSERT_EQ(extractor->Run(), HRESULT(VFW_E_NOT_CONNECTED)) << "no stream is enabled";
    ASSERT_EQ(extractor->SetAudioStreamOptions(0, 1, 0, 0), S_OK);
    ASSERT_EQ(extractor->Run(), S_OK);
    // 300 × 10,000,000 × 1001 / 30000 = 100,100,000 in 100 ns units. Rounding the period to
    // 333,667 first would give 100,100,100.
    EXPECT_EQ(extractor->Graph().ProgressEnd(), 100100000);
    EXPECT_EQ(extractor->Stop(), S_OK);

    const int32_t h = qlavivb6CreateHandle(source.c_str());
    ASSERT_NE(h, 0);
    // Through the flat exports, both S_OK and S_FALSE come out as 1, so enabling an option that is
    // already on still answers 1. Only an unknown id answers 0.
    EXPECT_EQ(qlavivb6EnableOption(h, 0), 1);
    EXPECT_EQ(qlavivb6EnableOption(h, 0), 1) << "already on is not a failure";
    EXPECT_EQ(qlavivb6IsEnabledOption(h, 0), 1);
    EXPECT_EQ(qlavivb6IsEnabledOption(h, 1), 0);
    EXPECT_EQ(qlavivb6EnableOption(h, 1), 0);
    EXPECT_EQ(qlavivb6DisableOption(h, 0), 1);
    EXPECT_EQ(qlavivb6IsEnabledOption(h, 0), 0);
    qlavivb6CloseHandle(h);
}

TEST_F(ExtractorTest, SecondOutputReplacesTheFirstUntilTheChainsExist)
{
    const std::string source = oneVideoAvi("one.avi", 8);
    const std::string first = folder.file("first.avi"), second = folder.file("second.avi");
    const int32_t h = qlavivb6CreateHandle(source.c_str());
    ASSERT_NE(h, 0);
    // A second output name set before the run replaces the first, so first.avi is never written
    // and second.avi holds frames 2..5.
    ASSERT_EQ(qlavivb6SetOutputFileName(h, first.c_str(), 0, 7), 1);
    ASSERT_EQ(qlavivb6SetOutputFileName(h, second.c_str(), 2, 5), 1);
    ASSERT_EQ(qlavivb6SetVideoStreamOptions(h, 0, 1, 0, 100), 1);
    ASSERT_EQ(qlavivb6Run(h), 1);
    // After completion the position stays at 100 and status 3 means finished. From then on the
    // output name can no longer be changed.
    EXPECT_EQ(qlavivb6WaitForCompletion(h), 1);
    EXPECT_EQ(qlavivb6GetPosition(h), 100);
    EXPECT_EQ(qlavivb6GetStatus(h), 3) << "finished";
    EXPECT_EQ(qlavivb6SetOutputFileName(h, first.c_str(), 0, 7), 0) << "the chains exist";
    // A Stop after completion changes neither the position nor the status, and the finished file
    // stays in place.
    EXPECT_EQ(qlavivb6Stop(h), 1);
    EXPECT_EQ(qlavivb6GetPosition(h), 100) << "stopped";
    EXPECT_EQ(qlavivb6GetStatus(h), 3) << "stopped after it completed: its file is in place";
    qlavivb6CloseHandle(h);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(packets(second, "v:0").size(), 4u);
    EXPECT_EQ(streamCount(second, "v"), 1) << "one mux, one file";
}

// A range with nothing of the movie in it is refused before anything is written; one that starts
// inside the movie ends with it.
TEST_F(ExtractorTest, RangesOutsideTheMovieAreRefusedAndALongOneIsCut)
{
    struct Case {
        const char* name;
        int32_t first, last;
        std::vector<size_t> pictures; // empty: refused
    };
    const std::string source = oneVideoAvi("thirty.avi", 30, "30000/1001", false);
    const auto in = packets(source, "v:0");
    ASSERT_EQ(in.size(), 30u);
    // The source has frames 0..29. A range is refused when its first frame is above its last, when
    // it starts at 30 or later, or when its first frame is negative. 25..40 is cut to 25..29.
    for (const Case& c : {Case{"first after last", 10, 5, {}}, Case{"wholly past the end", 40, 50, {}},
                          Case{"starts at the end", 30, 30, {}}, Case{"negative first", -1, 5, {}},
                          Case{"runs past the end", 25, 40, {25, 26, 27, 28, 29}}}) {
        SCOPED_TRACE(c.name);
        const std::string out = folder.file("out.avi");
        const int32_t h = qlavivb6CreateHandle(source.c_str());
        ASSERT_NE(h, 0);
        // The refusal comes from SetOutputFileName itself, before any run, so the handle is only
        // closed.
        EXPECT_EQ(qlavivb6SetOutputFileName(h, out.c_str(), c.first, c.last), c.pictures.empty() ? 0 : 1);
        qlavivb6CloseHandle(h);
        if (c.pictures.empty()) {
            // Only the source may be present and no hidden file may be left, which shows a refused
            // range wrote nothing.
            EXPECT_TRUE(onlyTheFile("thirty.avi")) << "nothing is written";
            continue;
        }
        // The accepted case is run again through extract, and the packets are compared by hash
        // against the source frames listed for the case.
        ASSERT_EQ(extract(source, out, c.first, c.last), 1);
        const auto got = packets(out, "v:0");
        ASSERT_EQ(got.size(), c.pictures.size());
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k].hash, in[c.pictures[k]].hash) << "picture " << k;
    }
}

TEST_F(ExtractorTest, OneFrameRangeEndsAt100)
{
    const std::string source = oneVideoAvi("one.avi", 8);
    const std::string out = folder.file("single.avi");
    const int32_t h = qlavivb6CreateHandle(source.c_str());
    ASSERT_NE(h, 0);
    ASSERT_EQ(qlavivb6SetOutputFileName(h, out.c_str(), 3, 3), 1);
    ASSERT_EQ(qlavivb6SetVideoStreamOptions(h, 0, 1, 0, 100), 1);
    ASSERT_EQ(qlavivb6Run(h), 1);
    // With only one frame to copy, the position can jump straight from 0 to 100, so either value
    // is accepted while the run is under way.
    const int32_t running = qlavivb6GetPosition(h);
    EXPECT_TRUE(running == 0 || running == 100) << running;
    EXPECT_EQ(qlavivb6WaitForCompletion(h), 1);
    EXPECT_EQ(qlavivb6GetPosition(h), 100);
    qlavivb6Stop(h);
    qlavivb6CloseHandle(h);
    const auto got = packets(out, "v:0");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hash, packets(source, "v:0")[3].hash);
}

TEST_F(ExtractorTest, StreamThatCannotConnectFailsTheRun)
{
    // No decoder knows this FOURCC, so it cannot become the RGB24 that compressor 4 asks for.
    // (QLB8 would not do: the build tree's registry holds the Bayer decoder for it.)
    qltest::FixtureSpec fixture;
    fixture.codec = "rawvideo";
    fixture.pixFmt = "gray";
    fixture.codecTag = "QLZZ";
    fixture.frames = 4;
    // Passed to the ffmpeg tool together with the made-up codec tag when the fixture is written.
    fixture.extraArgs = {"-strict", "-1"};
    const std::string source = avi("bayer.avi", fixture);
    const std::string out = folder.file("out.avi");
    const int32_t h = qlavivb6CreateHandle(source.c_str());
    ASSERT_NE(h, 0);
    ASSERT_EQ(qlavivb6SetOutputFileName(h, out.c_str(), 0, 3), 1);
    // Asking for RGB24 needs a decoder for the tag, so Run answers 0 and no output file may
    // appear. Copying the same stream needs no decoder.
    ASSERT_EQ(qlavivb6SetVideoStreamOptions(h, 0, 1, cExportGraph::kRgb24, 100), 1);
    EXPECT_EQ(qlavivb6Run(h), 0);
    qlavivb6CloseHandle(h);
    EXPECT_FALSE(fs::exists(out));
    // Copied as it is, the same stream is fine.
    EXPECT_EQ(extract(source, out, 0, 3), 1);
    EXPECT_EQ(packets(out, "v:0").size(), 4u);
}

TEST_F(ExtractorTest, TrialSetUpCreatesNothing)
{
    const std::string source = oneVideoAvi("one.avi", 4);
    const std::string missing = folder.file("missing");
    // A name inside a folder that does not exist yet. Setting it must succeed without creating
    // either the folder or the file.
    const std::string target = missing + "/.DUMMY.AVI";
    const int32_t h = qlavivb6CreateHandle(source.c_str());
    ASSERT_NE(h, 0);
    EXPECT_EQ(qlavivb6SetOutputFileName(h, target.c_str(), 0, 1), 1) << "the writer opens at Run";
    qlavivb6CloseHandle(h);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ExtractorTest, StopMidRunLeavesNoFileAndTheOlderOne)
{
    qltest::FixtureSpec fixture;
    fixture.codec = "mjpeg";
    fixture.pixFmt = "yuvj422p";
    fixture.width = 320;
    fixture.height = 240;
    fixture.frames = 300;
    const std::string source = avi("long.avi", fixture);
    const std::string out = folder.file("out.avi");
    // An existing file named like the output, which a stopped run must leave as it was.
    std::ofstream(out, std::ios::binary) << "older";
    const int32_t h = qlavivb6CreateHandle(source.c_str());
    ASSERT_NE(h, 0);
    ASSERT_EQ(qlavivb6SetOutputFileName(h, out.c_str(), 0, 299), 1);
    // Re-encoding 300 pictures takes far longer than the next call.
    ASSERT_EQ(qlavivb6SetVideoStreamOptions(h, 0, 1, 1, 100), 1);
    ASSERT_EQ(qlavivb6Run(h), 1);
    EXPECT_LT(qlavivb6GetPosition(h), 100);
    // Stopping mid-run must leave "older" in place and no temporary name behind.
    EXPECT_EQ(qlavivb6Stop(h), 1);
    qlavivb6CloseHandle(h);
    EXPECT_EQ(readAll(out), "older");
    EXPECT_TRUE(onlyTheFile("out.avi")) << "no temporary file is left";
}

// The export runs in a child process whose files may not grow past 64 KiB, as on a full disk.
// Its progress stays where the copy stopped, also after Stop; the status tells the failure.
TEST_F(ExtractorTest, FailedRunStaysBelow100AndLeavesTheOlderFile)
{
    const std::string source = oneVideoAvi("one.avi", 24);
    const std::string out = folder.file("out.avi");
    std::ofstream(out, std::ios::binary) << "older";
    // Status 5 is the failed state. Status 2 is the state the loop waits out while the run is
    // still going.
    constexpr int32_t kFailed = 5;
    // The lambda runs in the child, and its return value is the code checked below. A negative
    // code means the child did not end normally.
    const int code = qltest::runWithFileSizeLimit(64 * 1024, [&] {
        int code = 0;
        const int32_t h = qlavivb6CreateHandle(source.c_str());
        // Codes 10 and 11 report set-up and Run failures. Later problems each set their own bit,
        // so one run can report several at once.
        if (!h || qlavivb6SetOutputFileName(h, out.c_str(), 0, 23) != 1 ||
            qlavivb6SetVideoStreamOptions(h, 0, 1, 0, 100) != 1 || qlavivb6SetAudioStreamOptions(h, 0, 1, 0, 0) != 1)
            return 10;
        if (qlavivb6Run(h) != 1)
            return 11;
        int32_t status = 2;
        // Polls every 10 ms for at most 1000 rounds, about 10 s, until the status leaves 2.
        for (int i = 0; i < 1000 && status == 2; ++i) {
            status = qlavivb6GetStatus(h);
            ::usleep(10000);
        }
        if (status != kFailed)
            code |= 1;
        if (qlavivb6GetPosition(h) >= 100)
            code |= 4;
        // After a failed run, WaitForCompletion must answer 0.
        if (qlavivb6WaitForCompletion(h) != 0)
            code |= 2;
        qlavivb6Stop(h);
        if (qlavivb6GetPosition(h) >= 100 || qlavivb6GetStatus(h) != kFailed)
            code |= 8;
        qlavivb6CloseHandle(h);
        return code;
    });
    ASSERT_GE(code, 0) << "the child did not end normally";
    EXPECT_NE(code, 10) << "set-up failed";
    EXPECT_NE(code, 11) << "Run failed";
    EXPECT_EQ(code & 1, 0) << "the status never said failed";
    EXPECT_EQ(code & 4, 0) << "the failed run reported 100";
    EXPECT_EQ(code & 2, 0) << "WaitForCompletion did not report the failure";
    EXPECT_EQ(code & 8, 0) << "after Stop the failed run reported 100 or another status";
    EXPECT_EQ(readAll(out), "older");
    EXPECT_TRUE(onlyTheFile("out.avi"));
}


// Long re-encoded runs: the source can be cut short, or the process killed, while they run.
class ExtractorLongRunTest : public ExtractorTest {
protected:
    // 300 MJPEG pictures of 320 × 240, the same source that StopMidRun uses.
    std::string longAvi()
    {
        qltest::FixtureSpec fixture;
        fixture.codec = "mjpeg";
        fixture.pixFmt = "yuvj422p";
        fixture.width = 320;
        fixture.height = 240;
        fixture.frames = 300;
        return avi("long.avi", fixture);
    }

    // Source -> out over every picture, re-encoded with Huffyuv; 0 when it could not start.
    int32_t start(const std::string& source, const std::string& out)
    {
        // Returns the handle only when every step succeeds. On any failure it closes the handle,
        // including 0, which CloseHandle answers harmlessly, and returns 0.
        const int32_t h = qlavivb6CreateHandle(source.c_str());
        if (h && qlavivb6SetOutputFileName(h, out.c_str(), 0, 299) == 1 &&
            qlavivb6SetVideoStreamOptions(h, 0, 1, 1, 100) == 1 && qlavivb6Run(h) == 1)
            return h;
        qlavivb6CloseHandle(h);
        return 0;
    }
};

// A source that ends before the range does while the copy runs answers a failure, and the older
// file stays alone. One cut before it is opened is a movie of the pictures it holds, and the
// range, which ends with the movie, copies those.
TEST_F(ExtractorLongRunTest, SourceThatEndsEarlyFailsAndLeavesTheOlderFile)
{
    const std::string source = folder.file("source.avi"), out = folder.file("out.avi");
    // Each early-end run starts the export from the copied source, cuts that source through cutNow
    // while the export is running, and reports whether WaitForCompletion answered 0. Stop and
    // Close run whatever the result.
    exportEachEarlyEnd(
        longAvi(), 40, source, out, {"long.avi", "source.avi", "out.avi"},
        [&](auto cutNow) {
            const int32_t h = start(source, out);
            if (!h)
                return false;
            cutNow();
            const bool failed = qlavivb6WaitForCompletion(h) == 0;
            qlavivb6Stop(h);
            qlavivb6CloseHandle(h);
            return failed;
        },
        true);
}

TEST_F(ExtractorLongRunTest, KilledRunLeavesNoFileInTheTargetFolder)
{
    const std::string source = longAvi();
    const std::string target = folder.file("target");
    fs::create_directory(target);
    // The child kills itself with SIGKILL, so runInChild should answer -1. Returning 11 is reached
    // only if the kill does not end it.
    const int code = qltest::runInChild([&] {
        const int32_t h = start(source, target + "/out.avi");
        if (!h)
            return 10;
        // Killed once pictures are being written.
        for (int i = 0; i < 2000 && qlavivb6GetPosition(h) < 5; ++i)
            ::usleep(5000);
        ::kill(::getpid(), SIGKILL);
        return 11;
    });
    EXPECT_EQ(code, -1) << "the child was not killed (10: it could not start)";
    // The next run into the folder clears what the killed one left.
    ASSERT_EQ(extract(source, target + "/next.avi", 0, 1), 1);
    // Afterwards the folder must hold only next.avi, so whatever the killed run left there has to
    // be gone.
    EXPECT_EQ(folderNames(target), std::set<std::string>{"next.avi"});
}
// Recordings of other programs: a range copied as it is and decoded to RGB24 and Huffyuv, the
// sound copied beside it.
class OutsideExtractTest : public OutsideAviTest {};

TEST_P(OutsideExtractTest, CopiesAndDecodesTheRange)
{
    // Copies frames 1 through the last frame, which skips frame 0 so the range starts inside the
    // recording.
    const int first = 1, last = fixture.frames - 1, count = last - first + 1;
    for (const int compressor : {int(cExportGraph::kCopy), int(cExportGraph::kRgb24), int(cExportGraph::kHuffyuv)}) {
        SCOPED_TRACE(compressor);
        const std::string out = folder.file("c" + std::to_string(compressor) + ".avi");
        ASSERT_EQ(extract(source, out, first, last, {{1, compressor}}), 1);
        // Whatever the video compressor, the sound must keep the recording's PCM codec.
        EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(out, "a:0"), "codec_name"), fixture.pcmCodec);
        if (compressor == cExportGraph::kCopy) {
            const auto in = packets(source, "v:0");
            const auto got = packets(out, "v:0");
            ASSERT_EQ(got.size(), size_t(count));
            for (int k = 0; k < count; ++k)
                EXPECT_EQ(got[size_t(k)].hash, in[size_t(first + k)].hash) << k;
        } else {
            // Decoded and re-encoded outputs differ from the source bytes, so they are compared
            // picture by picture over the whole frame. The worst PSNR must be at least 30 dB.
            EXPECT_GE(qltest::worstPsnrOfCrop(source, fixture.width, fixture.height, out, 0, 0, fixture.width,
                                              fixture.height, first, count),
                      30.0);
        }
    }
}

// Each recording becomes its own test, named after its param name.
INSTANTIATE_TEST_SUITE_P(Recordings, OutsideExtractTest, ::testing::ValuesIn(qltest::outsideAvis()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
