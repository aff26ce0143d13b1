// The AVI splitter and the WAVE parser on their own terms: time formats and positions, playback
// with segments and seeks while running, damaged files, DV type-1 files, sound through the WAVE
// parser and through the audio decoder.
#include <gtest/gtest.h>

#include "testsupport/require_tool.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "platform/kernel/clock.h"
#include "platform/tests/ffmpeg_testutil.h"
#include "testsupport/blocking_call.h"
#include "testsupport/dv_avi.h"
#include "testsupport/file_bytes.h"

namespace {

using namespace qltest::media;

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
    }
    std::string fixture(const char* name, qltest::FixtureSpec desc)
    {
        const std::string path = scratch.file(name);
        const auto r = qltest::writeFixtureAvi(path, desc);
        EXPECT_TRUE(r.ok()) << r.err;
        return path;
    }
    static qltest::FixtureSpec mjpeg(int frames = 12)
    {
        qltest::FixtureSpec s;
        s.codec = "mjpeg";
        s.pixFmt = "yuvj422p";
        s.frames = frames;
        s.withPcm = true;
        return s;
    }
    static std::tuple<ComPtr<IMediaSeeking>, ComPtr<IMediaControl>, ComPtr<IMediaEvent>> controls(GrabGraph& g)
    {
        std::tuple<ComPtr<IMediaSeeking>, ComPtr<IMediaControl>, ComPtr<IMediaEvent>> c;
        g.graph.as(&std::get<0>(c));
        g.graph.as(&std::get<1>(c));
        g.graph.as(&std::get<2>(c));
        return c;
    }
    ScratchFolder scratch;
};

TEST_F(ParserTest, FrameAndMediaTimeFormats)
{
    const std::string path = fixture("seek.avi", mjpeg());
    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    auto pins = pinsOf(g.splitter.get(), PINDIR_OUTPUT);
    ASSERT_EQ(pins.size(), 2u);
    ComPtr<IMediaSeeking> video, audio;
    ASSERT_EQ(pins[0].as(&video), S_OK);
    ASSERT_EQ(pins[1].as(&audio), S_OK);
    EXPECT_EQ(video->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(audio->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(video->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK) << "the graph set it";

    // 30000/1001: frame n starts at n x 333,666.67 rounded; a time shows the frame it falls in.
    struct Row {
        GUID to;
        LONGLONG from;
        GUID fromFormat;
        LONGLONG expected;
    };
    const Row rows[] = {
        {TIME_FORMAT_MEDIA_TIME, 1, TIME_FORMAT_FRAME, 333667},
        {TIME_FORMAT_MEDIA_TIME, 3, TIME_FORMAT_FRAME, 1001000},
        {TIME_FORMAT_FRAME, 333666, TIME_FORMAT_MEDIA_TIME, 0},
        {TIME_FORMAT_FRAME, 333667, TIME_FORMAT_MEDIA_TIME, 1},
        {TIME_FORMAT_FRAME, 1001000, TIME_FORMAT_MEDIA_TIME, 3},
        {TIME_FORMAT_FRAME, 1000999, TIME_FORMAT_MEDIA_TIME, 2},
    };
    for (const Row& r : rows) {
        LONGLONG out = -1;
        ASSERT_EQ(video->ConvertTimeFormat(&out, &r.to, r.from, &r.fromFormat), S_OK);
        EXPECT_EQ(out, r.expected) << r.from;
    }
    LONGLONG d = 0;
    ASSERT_EQ(video->GetDuration(&d), S_OK);
    EXPECT_EQ(d, 12);
    ASSERT_EQ(audio->GetDuration(&d), S_OK);
    EXPECT_NEAR(static_cast<double>(d), 12 * 333666.67, 200000.0);
    EXPECT_EQ(audio->ConvertTimeFormat(&d, &TIME_FORMAT_MEDIA_TIME, 1, &TIME_FORMAT_FRAME), E_INVALIDARG);

    // A position past the end shows the last picture; a media time inside frame 5 shows frame 5.
    ASSERT_EQ(g.seek(100), S_OK);
    auto last = g.buffer(0);
    EXPECT_EQ(qltest::readFrameNumber(last.data(), 64, 48, 4, 256, true), 11);
    LONGLONG current = -1;
    ComPtr<IMediaSeeking> graphSeeking;
    g.graph.as(&graphSeeking);
    ASSERT_EQ(graphSeeking->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 11);
    ASSERT_EQ(graphSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    ASSERT_EQ(g.seek(5 * 333667 + 1000), S_OK);
    auto five = g.buffer(0);
    EXPECT_EQ(qltest::readFrameNumber(five.data(), 64, 48, 4, 256, true), 5);
}

// A capture that dropped a frame: the ffmpeg tool's muxer wrote an empty chunk and its index entry
// for it. The frame counts, in frames and in time, and shows the picture before it; every later
// frame keeps its own picture, the last one included.
TEST_F(ParserTest, AnEmptyChunkIsAFrameShowingThePictureBeforeIt)
{
    qltest::FixtureSpec capture = mjpeg(31);
    capture.droppedFrames = {12};
    const std::string path = fixture("dropped.avi", capture);
    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    EXPECT_EQ(g.frameCount(), 31);
    ComPtr<IMediaSeeking> video;
    ASSERT_EQ(pinsOf(g.splitter.get(), PINDIR_OUTPUT)[0].as(&video), S_OK);
    ASSERT_EQ(video->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(video->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 10343667) << "31 frames of 30000/1001, rounded";
    for (const auto& [frame, picture] : {std::pair{30, 30}, {12, 11}, {11, 11}, {13, 13}, {12, 11}, {31, 30}}) {
        ASSERT_EQ(g.seek(frame), S_OK) << frame;
        const auto shown = g.buffer(0);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(qltest::readFrameNumber(shown.data(), 64, 48, 4, 256, true), picture) << "frame " << frame;
    }
}

TEST_F(ParserTest, PlaysSegmentsAndRestartsOnSeekWhileRunning)
{
    const std::string path = fixture("play.avi", mjpeg(30));
    Recorder rec;  // outlives the graph, whose grabber holds it
    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    rec.width = 64;
    rec.height = 48;
    ASSERT_EQ(g.grabbers[0]->SetCallback(&rec, 0), S_OK);
    auto [seeking, control, events] = controls(g);

    // Frames 2 up to (not including) 5, stamped from 0.
    LONGLONG first = 2, stop = 5;
    ASSERT_EQ(seeking->SetPositions(&first, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
              S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
    EXPECT_EQ(rec.frames, (std::vector<int>{2, 3, 4}));
    ASSERT_EQ(rec.starts.size(), 3u);
    EXPECT_EQ(rec.starts[0], 0);
    EXPECT_EQ(rec.starts[1], 333667);

    // The whole file, with a seek to frame 20 once frame 0 is through: the stream restarts there.
    rec.frames.clear();
    rec.starts.clear();
    first = 0;
    stop = 30;
    seeking->SetPositions(&first, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
    ASSERT_EQ(control->Pause(), S_OK);
    OAFilterState state = 0;
    while (control->GetState(10, &state) == VFW_S_STATE_INTERMEDIATE) {
    }
    LONGLONG twenty = 20;
    ASSERT_EQ(seeking->SetPositions(&twenty, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
    ASSERT_FALSE(rec.frames.empty());
    // Possibly frame 0 (cued before the seek), then 20..29 with times from 0 again.
    std::vector<int> tail(rec.frames.end() - 10, rec.frames.end());
    EXPECT_EQ(tail, (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
    EXPECT_LE(rec.frames.size(), 11u);
    EXPECT_EQ(rec.starts[rec.starts.size() - 10], 0);
}

// Bytes this process has read from files so far.
long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

TEST_F(ParserTest, PausedGraphReadsOnlyThePictureItCues)
{
    // Reading on in Paused would fill buffers that every seek throws away; Run goes on from there.
    qltest::FixtureSpec raw;
    raw.codec = "rawvideo";
    raw.pixFmt = "bgr24";
    raw.width = 640;
    raw.height = 480;
    raw.frames = 8;
    const std::string path = fixture("cue.avi", raw);
    const long long frameBytes = 640 * 480 * 3;
    Recorder rec;
    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    rec.width = 640;
    rec.height = 480;
    // The thread that delivers the cued picture names itself just before the renderer holds it.
    std::atomic<pid_t> streaming{0};
    rec.onSample = [&] {
        pid_t none = 0;
        streaming.compare_exchange_strong(none, qltest::currentThreadId());
    };
    ASSERT_EQ(g.grabbers[0]->SetCallback(&rec, 0), S_OK);
    auto [seeking, control, events] = controls(g);
    LONGLONG three = 3;
    ASSERT_EQ(seeking->SetPositions(&three, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    const long long before = bytesRead();
    ASSERT_GE(before, 0) << "no /proc/self/io";
    ASSERT_EQ(control->Pause(), S_OK);
    OAFilterState state = 0;
    ASSERT_EQ(control->GetState(10000, &state), S_OK);
    ASSERT_NE(streaming.load(), 0) << "the pause completes with the cued picture delivered";
    ASSERT_TRUE(qltest::waitUntilAsleep(streaming.load())) << "the streaming thread waits in Paused";
    {
        std::lock_guard lock(rec.m);
        EXPECT_EQ(rec.frames, std::vector<int>{3}) << "nothing after the cued picture";
    }
    EXPECT_LT(bytesRead() - before, 2 * frameBytes);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
    EXPECT_EQ(rec.frames, (std::vector<int>{3, 4, 5, 6, 7}));
}

TEST_F(ParserTest, DamagedFilesFailCleanly)
{
    const std::string good = fixture("good.avi", mjpeg());
    std::string bytes = qltest::fileBytes(good);
    ASSERT_GT(bytes.size(), 4000u);
    struct Damage {
        const char* label;
        std::string content;
        bool opens;  // the header survives
        size_t cutWhileOpen = 0;  // the file shrinks to this many bytes once it is open
    };
    std::string flippedHeader = bytes;
    for (size_t i = 24; i < 200; i += 7)
        flippedHeader[i] = static_cast<char>(flippedHeader[i] ^ 0x5A);
    std::string garbage(20000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string riffGarbage = garbage;
    std::memcpy(riffGarbage.data(), "RIFF\x10\x4e\x00\x00" "AVI ", 12);
    const Damage cases[] = {
        {"garbage", garbage, false},
        {"riffGarbage", riffGarbage, false},
        {"header300", bytes.substr(0, 300), false},
        {"half", bytes, true, bytes.size() / 2},
        {"flippedHeader", flippedHeader, false},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.label);
        const std::string path = scratch.file(std::string(d.label) + ".avi");
        std::ofstream(path, std::ios::binary) << d.content;
        GrabGraph g;
        const HRESULT hr = g.open(path);
        if (!d.opens) {
            // Either refused at once or left without a picture stream; never a crash.
            EXPECT_TRUE(FAILED(hr) || g.grabbers.empty()) << std::hex << hr;
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(g.seek(0), S_OK);
        auto frame = g.buffer(0);
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(qltest::readFrameNumber(frame.data(), 64, 48, 4, 256, true), 0);
        std::filesystem::resize_file(path, d.cutWhileOpen);
        // The file lost frames the open counted: the seek ends in an error, not an old picture.
        ComPtr<IMediaEvent> events;
        g.graph.as(&events);
        g.seek(11);
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        bool aborted = false;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            aborted |= code == EC_ERRORABORT;
            events->FreeEventParams(code, p1, p2);
        }
        EXPECT_TRUE(aborted);
    }

    // Single bytes changed anywhere in the headers and the index: opening answers, and a graph
    // that opened still completes every seek (with the picture or with an error event).
    uint32_t seed = 12345;
    for (int variant = 0; variant < 30; ++variant) {
        std::string damaged = bytes;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const size_t at = (seed >> 8) % 4096;
            damaged[at] = static_cast<char>(damaged[at] ^ (1 + (seed & 0x7F)));
        }
        seed = seed * 1664525u + 1013904223u;
        const size_t tail = bytes.size() - 1 - (seed >> 8) % 2048;  // the index at the end
        damaged[tail] = static_cast<char>(~damaged[tail]);
        const std::string path = scratch.file("variant.avi");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        GrabGraph g;
        if (FAILED(g.open(path)) || g.grabbers.empty())
            continue;
        for (LONGLONG n : {0, 5, 11})
            EXPECT_EQ(g.seek(n), S_OK) << "variant " << variant << " frame " << n;
    }
}

// A file that ends before the picture asked for fails the run without ending its streams: an end
// of stream would let a writer downstream keep the run's output as complete.
TEST_F(ParserTest, FailedReadEndsNoStream)
{
    const std::string path = fixture("cut.avi", mjpeg(30));
    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    // Cut while open: a file cut before counts only the frames it holds.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
    auto [seeking, control, events] = controls(g);
    LONGLONG first = 25;
    ASSERT_EQ(seeking->SetPositions(&first, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    // The renderers would report an end of stream at once; none comes.
    LONG_PTR p1 = 0, p2 = 0;
    bool completed = false;
    const auto until = ql::monotonicMs() + 300;
    while (ql::monotonicMs() < until) {
        if (events->GetEvent(&code, &p1, &p2, 20) != S_OK)
            continue;
        completed |= code == EC_COMPLETE;
        events->FreeEventParams(code, p1, p2);
    }
    control->Stop();
    EXPECT_FALSE(completed);
}

// A file through the WAVE parser into a PCM grabber and a null renderer.
struct WaveGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<ISampleGrabber> grabber;

    HRESULT open(const std::string& path, ISampleGrabberCB* callback)
    {
        ComPtr<ICaptureGraphBuilder2> builder;
        HRESULT hr = ql::media::CreateFilterGraph(graph.put());
        if (SUCCEEDED(hr))
            hr = ql::media::CreateCaptureGraphBuilder(builder.put());
        if (FAILED(hr))
            return hr;
        builder->SetFiltergraph(graph.get());
        ComPtr<IBaseFilter> source;
        if (FAILED(hr = graph->AddSourceFilter(u16(path).c_str(), nullptr, source.put())))
            return hr;
        auto parser = create<IBaseFilter>(CLSID_WAVEParser);
        graph->AddFilter(parser.get(), u"Wave Parser");
        if (FAILED(hr = builder->RenderStream(nullptr, nullptr, source.get(), nullptr, parser.get())))
            return hr;
        auto grabberFilter = create<IBaseFilter>(CLSID_SampleGrabber);
        grabberFilter.as(&grabber);
        AM_MEDIA_TYPE pcm{};
        pcm.majortype = MEDIATYPE_Audio;
        pcm.subtype = MEDIASUBTYPE_PCM;
        pcm.formattype = FORMAT_WaveFormatEx;
        grabber->SetMediaType(&pcm);
        grabber->SetCallback(callback, 0);
        graph->AddFilter(grabberFilter.get(), u"Sample Grabber");
        auto null = create<IBaseFilter>(CLSID_NullRenderer);
        graph->AddFilter(null.get(), u"Null Renderer");
        return builder->RenderStream(nullptr, nullptr, parser.get(), grabberFilter.get(), null.get());
    }
};

TEST_F(ParserTest, WaveParserDeliversTheSamples)
{
    const std::string path = scratch.file("tone.wav");
    ASSERT_TRUE(qltest::runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                 "sine=frequency=300:sample_rate=22050", "-t", "0.5", "-ac", "2",
                                 "-c:a", "pcm_s16le", path})
                    .ok());
    const auto reference = qltest::runTool({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"});
    ASSERT_TRUE(reference.ok());

    Recorder rec;  // outlives the graph, whose grabber holds it
    WaveGraph g;
    ASSERT_EQ(g.open(path, &rec), S_OK);
    ComPtr<IMediaSeeking> seeking;
    g.graph.as(&seeking);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 5000000);
    LONG code = 0;
    LONG_PTR param = 0;
    ASSERT_EQ(runToCompletion(g.graph.get(), &code, &param), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(rec.bytes.size(), reference.out.size());
    EXPECT_TRUE(rec.bytes == reference.out);
}

// The first sound of a long PCM file comes without the file being read whole to learn its codec:
// a stop or a seek waits for that read, seconds on a loaded machine.
TEST_F(ParserTest, WaveParserCuesWithoutReadingTheWholeFile)
{
    const std::string path = scratch.file("long.wav");
    ASSERT_TRUE(qltest::runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo",
                                 "-t", "30", "-c:a", "pcm_s16le", path})
                    .ok());
    const long long fileBytes = static_cast<long long>(std::filesystem::file_size(path));
    Recorder rec;
    WaveGraph g;
    ASSERT_EQ(g.open(path, &rec), S_OK);
    ComPtr<IMediaControl> control;
    g.graph.as(&control);
    const long long before = bytesRead();
    ASSERT_GE(before, 0) << "no /proc/self/io";
    ASSERT_EQ(control->Pause(), S_OK);
    OAFilterState state = 0;
    ASSERT_EQ(control->GetState(10000, &state), S_OK);
    EXPECT_LT(bytesRead() - before, fileBytes / 8) << "of a file of " << fileBytes << " bytes";
    control->Stop();
}

TEST_F(ParserTest, CompressedSoundGoesThroughTheAudioDecoder)
{
    qltest::FixtureSpec desc = mjpeg(15);
    desc.withPcm = true;
    const std::string path = fixture("adpcm.avi", desc);
    // The same file with its sound as Microsoft ADPCM.
    const std::string adpcm = scratch.file("adpcm2.avi");
    ASSERT_TRUE(qltest::runTool({"ffmpeg", "-v", "error", "-i", path, "-c:v", "copy", "-c:a",
                                 "adpcm_ms", adpcm})
                    .ok());
    const auto reference = qltest::runTool({"ffmpeg", "-v", "error", "-i", adpcm, "-map", "0:a",
                                            "-f", "s16le", "-"});
    ASSERT_TRUE(reference.ok());

    Recorder rec;  // outlives the graph, whose grabber holds it
    GrabGraph g;
    ASSERT_EQ(g.open(adpcm), S_OK);
    auto pins = pinsOf(g.splitter.get(), PINDIR_OUTPUT);
    ASSERT_EQ(pins.size(), 2u);
    auto grabberFilter = create<IBaseFilter>(CLSID_SampleGrabber);
    ComPtr<ISampleGrabber> grabber;
    grabberFilter.as(&grabber);
    AM_MEDIA_TYPE pcm{};
    pcm.majortype = MEDIATYPE_Audio;
    pcm.subtype = MEDIASUBTYPE_PCM;
    grabber->SetMediaType(&pcm);
    grabber->SetCallback(&rec, 0);
    g.graph->AddFilter(grabberFilter.get(), u"Audio Grabber");
    auto null = create<IBaseFilter>(CLSID_NullRenderer);
    g.graph->AddFilter(null.get(), u"Audio Null");
    ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, pins[1].get(), grabberFilter.get(), null.get()), S_OK);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
    const WAVEFORMATEX* wf = ql::media::waveFormat(connected);
    ASSERT_NE(wf, nullptr);
    EXPECT_EQ(wf->wBitsPerSample, 16);
    EXPECT_EQ(wf->nSamplesPerSec, 48000u);
    FreeMediaType(connected);

    LONG code = 0;
    LONG_PTR param = 0;
    ASSERT_EQ(runToCompletion(g.graph.get(), &code, &param), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(rec.bytes.size(), reference.out.size());
    EXPECT_TRUE(rec.bytes == reference.out);
}

// 8-bit gray video as the ffmpeg tool writes it: top-down, no colour table after the header (a
// stream without extra data). Its type gets a gray table and the pictures come out gray, top row
// first.
TEST_F(ParserTest, GrayVideoWithoutAColourTableIsShownInGrays)
{
    const uint8_t rows[2][4] = {{0x00, 0x40, 0x80, 0xc0}, {0x20, 0x60, 0xa0, 0xff}};
    const std::string path = scratch.file("gray.avi");
    std::ofstream(path, std::ios::binary) << qltest::grayTopDownAvi(4, 2, {std::string(reinterpret_cast<const char*>(rows), 8)});

    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    auto pins = pinsOf(g.splitter.get(), PINDIR_OUTPUT);
    ASSERT_EQ(pins.size(), 1u);
    ASSERT_EQ(g.grabbers.size(), 1u);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(pins[0]->ConnectionMediaType(&connected), S_OK);
    ASSERT_TRUE(connected.formattype == FORMAT_VideoInfo && connected.cbFormat >= sizeof(VIDEOINFOHEADER) + 256 * 4);
    const VIDEOINFO& info = *reinterpret_cast<const VIDEOINFO*>(connected.pbFormat);
    EXPECT_EQ(info.bmiHeader.biBitCount, 8);
    EXPECT_EQ(info.bmiHeader.biHeight, -2);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 256u);
    for (int i : {0, 0x40, 0xff}) {
        const RGBQUAD& c = info.bmiColors[i];
        EXPECT_TRUE(c.rgbBlue == i && c.rgbGreen == i && c.rgbRed == i) << i;
    }
    FreeMediaType(connected);

    ASSERT_EQ(g.seek(0), S_OK);
    const auto frame = g.buffer(0);
    ASSERT_EQ(frame.size(), size_t(4 * 2 * 4));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            const uint8_t* px = frame.data() + (1 - y) * 16 + x * 4; // the grabber's rows run bottom-up
            EXPECT_TRUE(px[0] == rows[y][x] && px[1] == rows[y][x] && px[2] == rows[y][x])
                << x << "," << y << ": " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
        }
    }
}

TEST_F(ParserTest, TypeOneDvIsSplitIntoPictureAndSound)
{
    const int frames = 8;
    const std::string path = scratch.file("type1.avi");
    const auto tool = qltest::writeTypeOneDvAvi(path, frames);
    ASSERT_TRUE(tool.ok()) << tool.err;

    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    auto pins = pinsOf(g.splitter.get(), PINDIR_OUTPUT);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(g.grabbers.size(), 1u);
    EXPECT_EQ(g.refusedPins, 1) << "the sound pin";
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(pins[1]->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(g.frameCount(), frames);
    for (int n : {0, 5, 7}) {
        ASSERT_EQ(g.seek(n), S_OK);
        auto frame = g.buffer(0);
        ASSERT_EQ(frame.size(), size_t(720 * 480 * 4));
        EXPECT_EQ(qltest::readFrameNumber(frame.data(), 720, 480, 4, 720 * 4, true), n);
    }
}

}  // namespace
