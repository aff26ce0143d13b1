// Graphs that write AVI files through the AVI mux and the file writer, read back with ffprobe and
// ffmpeg: codec, frame count, the exact rate, the pictures, a full target file system.
#include <gtest/gtest.h>

#include "testsupport/child_process.h"
#include "testsupport/require_tool.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/media/ffmpeg/avimux.h"
#include "platform/tests/ffmpeg_testutil.h"
#include "platform/kernel/clock.h"
#include "testsupport/file_bytes.h"

namespace {

using namespace qltest::media;

// Each test builds one graph through makeOutput; graph, builder and mux are members, so a loop
// that writes several files must reset all three before it calls makeOutput again, as the loops
// below do.
class MuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both tools are needed because every check reads the written file back through ffmpeg or
        // ffprobe.
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
    }

    // graph + builder + AVI output to path.
    void makeOutput(const std::string& path)
    {
        ASSERT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
        ASSERT_EQ(ql::media::CreateCaptureGraphBuilder(builder.put()), S_OK);
        ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
        ComPtr<IFileSinkFilter> sink;
        // Asking for MEDIASUBTYPE_Avi puts the AVI mux, tied to a file writer for path, into mux;
        // the sink interface is dropped on return and only the mux is kept, for RenderStream and
        // its own interfaces.
        ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u16(path).c_str(), mux.put(),
                                             sink.put()),
                  S_OK);
    }

    // The AVI splitter's output pins for a file added as a source.
    std::vector<ComPtr<IPin>> openSource(const std::string& path)
    {
        ComPtr<IBaseFilter> source;
        // EXPECT rather than ASSERT here and below: gtest's ASSERT macros only work in functions
        // returning void, and this one returns the pins.
        EXPECT_EQ(graph->AddSourceFilter(u16(path).c_str(), nullptr, source.put()), S_OK);
        auto splitter = create<IBaseFilter>(CLSID_AviSplitter);
        graph->AddFilter(splitter.get(), u"AVI Splitter");
        EXPECT_EQ(builder->RenderStream(nullptr, nullptr, source.get(), nullptr, splitter.get()), S_OK);
        // The tests take pins[0] as the picture stream and pins[1], when there is one, as the
        // sound.
        return pinsOf(splitter.get(), PINDIR_OUTPUT);
    }

    ScratchFolder scratch;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IBaseFilter> mux;
};

struct EncodeCase {
    const char* label;
    // With GUID_NULL no encoder is made, and RenderStream gets a null intermediate filter.
    CLSID encoder;        // GUID_NULL: the stream goes to the mux as it comes
    const char* codec;    // ffprobe's codec_name of the result
    // Lossless cases must decode to exactly the pictures of the input; lossy ones only need the
    // readable frame number.
    bool lossless;
    int width, height;
    // The ffmpeg codec and pixel format of the input fixture, not of the result.
    const char* sourceCodec;
    const char* sourcePixFmt;
};

// Dv alone is 720x480, the 525/60 DV picture size, and starts from MJPEG instead of raw pictures.
const EncodeCase kEncodeCases[] = {
    {"Huffyuv", CLSID_HuffyuvEncoder, "huffyuv", true, 64, 48, "rawvideo", "bgr24"},
    {"Mjpeg", CLSID_MJPGEnc, "mjpeg", false, 64, 48, "rawvideo", "bgr24"},
    {"Copy", GUID_NULL, "rawvideo", true, 64, 48, "rawvideo", "bgr24"},
    {"CopyPal8", GUID_NULL, "rawvideo", true, 64, 48, "rawvideo", "pal8"},
    {"CopyUyvy", GUID_NULL, "rawvideo", true, 64, 48, "rawvideo", "uyvy422"},
    {"Dv", CLSID_DVVideoEnc, "dvvideo", false, 720, 480, "mjpeg", "yuvj422p"},
};

class EncodeTest : public MuxTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeTest, WritesTheCodecFramesAndExactRate)
{
    const EncodeCase& c = GetParam();
    qltest::FixtureSpec desc;
    desc.codec = c.sourceCodec;
    desc.pixFmt = c.sourcePixFmt;
    desc.width = c.width;
    desc.height = c.height;
    desc.frames = 10;
    desc.withPcm = true;
    const std::string in = scratch.file("in.avi"), out = scratch.file("out.avi");
    // Ten pictures with a PCM track, so the splitter offers exactly two pins.
    ASSERT_TRUE(qltest::writeFixtureAvi(in, desc).ok());

    makeOutput(out);
    auto pins = openSource(in);
    ASSERT_EQ(pins.size(), 2u);
    ComPtr<IBaseFilter> encoder;
    if (!(c.encoder == GUID_NULL)) {
        encoder = create<IBaseFilter>(c.encoder);
        ASSERT_TRUE(encoder);
        ASSERT_EQ(graph->AddFilter(encoder.get(), u"Encoder"), S_OK);
        ComPtr<IAMVideoCompression> compression;
        // The search starts at the encoder and looks downstream only, so it finds the compression
        // interface of this encoder and not of any other filter.
        ASSERT_EQ(builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, encoder.get(),
                                         IAMVideoCompression::iid, compression.putVoid()),
                  S_OK);
        // The quality is set before the encoder is connected.
        EXPECT_EQ(compression->put_Quality(0.95), S_OK);
    }
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, pins[0].get(), encoder.get(), mux.get()), S_OK);
    // The sound goes straight to the mux, uncompressed, whatever the case.
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, pins[1].get(), nullptr, mux.get()), S_OK);

    LONG code = 0;
    LONG_PTR param = 0;
    ASSERT_EQ(runToCompletion(graph.get(), &code, &param), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The mux reports how far it wrote, in media time: the end of the tenth frame.
    ComPtr<IMediaSeeking> progress;
    ASSERT_EQ(mux.as(&progress), S_OK);
    LONGLONG written = 0;
    ASSERT_EQ(progress->GetCurrentPosition(&written), S_OK);
    // Ten frames of 333,666.67 end at 3,336,666.7; the tolerance of 1 accepts either rounding,
    // 3,336,666 or 3,336,667.
    EXPECT_NEAR(static_cast<double>(written), 10 * 333666.67, 1.0);

    const std::string video = qltest::ffprobeStream(out, "v:0");
    EXPECT_EQ(qltest::probeValue(video, "codec_name"), c.codec);
    // The exact rational rate is required, not an approximation such as 2997/100.
    EXPECT_EQ(qltest::probeValue(video, "r_frame_rate"), "30000/1001");
    // nb_frames comes from the file's headers and nb_read_frames from actually reading the stream;
    // both must agree on ten.
    EXPECT_EQ(qltest::probeValue(video, "nb_frames"), "10");
    EXPECT_EQ(qltest::probeValue(video, "nb_read_frames"), "10");
    const std::string audio = qltest::ffprobeStream(out, "a:0");
    EXPECT_EQ(qltest::probeValue(audio, "codec_name"), "pcm_s16le");
    EXPECT_EQ(qltest::probeValue(audio, "sample_rate"), "48000");

    // Output and input are decoded by the same ffmpeg path to BGRA, so the lossless comparison is
    // byte for byte.
    const auto encoded = qltest::ffmpegDecodeFramesBgra(out, c.width, c.height);
    ASSERT_TRUE(encoded.has_value());
    ASSERT_EQ(encoded->size(), 10u);
    const auto source = qltest::ffmpegDecodeFramesBgra(in, c.width, c.height);
    ASSERT_TRUE(source.has_value());
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t>& picture = (*encoded)[size_t(n)];
        // Four bytes per pixel and a stride of width x 4, matching the BGRA decode.
        EXPECT_EQ(qltest::readFrameNumber(picture.data(), c.width, c.height, 4, c.width * 4, false), n);
        if (c.lossless) {
            EXPECT_EQ(picture, (*source)[size_t(n)]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncodeTest, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(MuxTest, RateComesFromTheTypeOrElseFromTheSampleLength)
{
    struct Case {
        REFERENCE_TIME avg, duration;
        const char* rate;
    };
    // 333,666 is the rate changer's period for 29.97; 333,667 what a rounding source declares.
    for (const Case& c : {Case{0, 333666, "30000/1001"}, Case{333667, 333667, "30000/1001"},
                          Case{400000, 400000, "25/1"}, Case{0, 1000000, "10/1"}}) {
        SCOPED_TRACE(c.rate);
        // Every iteration rewrites the same file.
        const std::string out = scratch.file("rate.avi");
        makeOutput(out);
        auto source = ComPtr<NumberedSource>::adopt(new NumberedSource(8, 64, 48, c.avg, c.duration));
        ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
        ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source->pin(), nullptr, mux.get()), S_OK);
        LONG code = 0;
        LONG_PTR param = 0;
        ASSERT_EQ(runToCompletion(graph.get(), &code, &param), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        const std::string probe = qltest::ffprobeStream(out, "v:0");
        EXPECT_EQ(qltest::probeValue(probe, "r_frame_rate"), c.rate);
        // All eight pictures must be readable, not merely counted in the header.
        EXPECT_EQ(qltest::probeValue(probe, "nb_read_frames"), "8");
        // The file is made as a temporary one but ends with the mode of a new file.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
        // Raw RGB32 written bottom-up reads back upright.
        const auto frames = qltest::ffmpegDecodeFramesBgra(out, 64, 48);
        ASSERT_TRUE(frames.has_value());
        ASSERT_EQ(frames->size(), 8u);
        // The last of the eight pictures carries number 7.
        EXPECT_EQ(qltest::readFrameNumber(frames->back().data(), 64, 48, 4, 64 * 4, false), 7);
        // Releasing all three lets the next makeOutput start from empty pointers.
        graph.reset();
        builder.reset();
        mux.reset();
    }
}

TEST_F(MuxTest, MjpegQualityFollowsTheCompressionSetting)
{
    // Writes six 320x240 pictures at 25 frames a second through the MJPEG encoder at the given
    // quality, stores the quality read back, and returns the size of the finished file.
    auto encode = [&](double quality, double* readBack) -> uintmax_t {
        const std::string out = scratch.file("q.avi");
        makeOutput(out);
        auto source = ComPtr<NumberedSource>::adopt(new NumberedSource(6, 320, 240, 400000, 400000));
        graph->AddFilter(source.get(), u"Source");
        auto encoder = create<IBaseFilter>(CLSID_MJPGEnc);
        graph->AddFilter(encoder.get(), u"Encoder");
        ComPtr<IAMVideoCompression> compression;
        encoder.as(&compression);
        EXPECT_EQ(compression->put_Quality(quality), S_OK);
        // The value read back is checked after both runs, against what was set.
        compression->get_Quality(readBack);
        EXPECT_EQ(builder->RenderStream(nullptr, nullptr, source->pin(), encoder.get(), mux.get()), S_OK);
        LONG code = 0;
        LONG_PTR param = 0;
        EXPECT_EQ(runToCompletion(graph.get(), &code, &param), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        const auto frames = qltest::ffmpegDecodeFramesBgra(out, 320, 240);
        EXPECT_TRUE(frames && frames->size() == 6u &&
                    qltest::readFrameNumber(frames->back().data(), 320, 240, 4, 320 * 4, false) == 5);
        graph.reset();
        builder.reset();
        mux.reset();
        // The graph is released before the size is read.
        return std::filesystem::file_size(out);
    };
    double q1 = 0, q2 = 0;
    const auto coarse = encode(0.1, &q1);
    const auto fine = encode(1.0, &q2);
    EXPECT_DOUBLE_EQ(q1, 0.1);
    EXPECT_DOUBLE_EQ(q2, 1.0);
    // Quality 1.0 must give more than twice the bytes of 0.1; a coarse file of 100,000 bytes needs
    // a fine one above 200,000.
    EXPECT_LT(coarse * 2, fine);
}

TEST_F(MuxTest, FullTargetAbortsWithDiskFullAndLeavesNoFile)
{
    const std::string out = scratch.file("full.avi");
    // An existing file of that name must survive the failed export.
    qltest::runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5",
                     "-t", "1", "-c:v", "rawvideo", out});
    // The size of the existing file is what must remain after the failed export.
    const auto before = std::filesystem::file_size(out);

    makeOutput(out);
    // Sixty raw 64x48 RGB32 pictures of 12,288 bytes each, about 737 KB, far past the 64 KiB
    // limit.
    auto source = ComPtr<NumberedSource>::adopt(new NumberedSource(60, 64, 48, 333667, 333667));
    ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source->pin(), nullptr, mux.get()), S_OK);

    // Writes past 64 KiB fail as on a full volume.
    LONG code = 0;
    LONG_PTR param = 0;
    HRESULT hr;
    {
        // The limit lasts only for the run; the checks after the block read and list files without
        // it.
        qltest::ScopedFileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        hr = runToCompletion(graph.get(), &code, &param);
    }

    // The run call itself succeeds; the failure shows in the completion code and its parameter.
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    // The parameter of EC_ERRORABORT carries the HRESULT of the failed write.
    EXPECT_EQ(static_cast<HRESULT>(param), HRESULT_DISK_FULL);
    // The graph goes first so that the writer lets go of the file before it is checked.
    graph.reset();
    EXPECT_EQ(std::filesystem::file_size(out), before);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        files += entry.is_regular_file();
    // The folder must hold the original file and nothing else.
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST_F(MuxTest, StopBeforeTheEndKeepsAPartialFileUnlessTheOutputIsAbandoned)
{
    for (const bool abandon : {false, true}) {
        SCOPED_TRACE(abandon ? "abandoned" : "kept");
        const std::string out = scratch.file(abandon ? "abandoned.avi" : "kept.avi");
        const std::string older = "an older file";
        // Each mode starts over an existing file, which the abandoned output must leave untouched.
        std::ofstream(out, std::ios::binary) << older;

        makeOutput(out);
        ComPtr<IAviMuxOutput> output;
        ASSERT_EQ(mux.as(&output), S_OK);
        BOOL flag = TRUE;
        ASSERT_EQ(output->GetAbandonIncomplete(&flag), S_OK);
        EXPECT_EQ(flag, FALSE) << "a partial file is kept by default";
        ASSERT_EQ(output->SetAbandonIncomplete(abandon ? TRUE : FALSE), S_OK);
        // Far more pictures than are written before the stop.
        auto source = ComPtr<NumberedSource>::adopt(new NumberedSource(1000000, 64, 48, 400000, 400000));
        ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
        ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source->pin(), nullptr, mux.get()), S_OK);
        ComPtr<IMediaControl> control;
        ComPtr<IMediaSeeking> muxSeeking;
        ASSERT_EQ(graph.as(&control), S_OK);
        ASSERT_EQ(mux.as(&muxSeeking), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        LONGLONG position = 0;
        // The loop polls the mux until ten pictures (4,000,000 units) have been written or 20
        // seconds pass.
        const auto deadline = ql::monotonicMs() + 20000;
        while (position < 10 * 400000 && ql::monotonicMs() < deadline)
            muxSeeking->GetCurrentPosition(&position);
        ASSERT_GE(position, 10 * 400000) << "pictures were written before the stop";
        ASSERT_EQ(control->Stop(), S_OK);
        graph.reset();
        builder.reset();
        mux.reset();

        // An abandoned output leaves the older bytes exactly; a kept one is a readable rawvideo
        // file of at least the ten pictures seen.
        if (abandon) {
            EXPECT_EQ(qltest::fileBytes(out), older);
        } else {
            const std::string probe = qltest::ffprobeStream(out, "v:0");
            EXPECT_EQ(qltest::probeValue(probe, "codec_name"), "rawvideo");
            // The leading "0" makes an empty probe value parse as 0 rather than throw.
            EXPECT_GE(std::stoi("0" + qltest::probeValue(probe, "nb_read_frames")), 10);
        }
        // The folder also holds the file of the earlier mode; no name starting with a dot may be
        // present in either.
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
    }
}

// Video that ends short of the required pictures (a source cut short) is no complete file.
TEST_F(MuxTest, VideoShortOfTheRequiredPicturesFailsAndLeavesTheOlderFile)
{
    struct Case {
        int64_t required;
        LONG code;
    };
    // The source always sends five pictures: requiring six must abort the run, requiring five must
    // complete it.
    for (const Case& c : {Case{6, EC_ERRORABORT}, Case{5, EC_COMPLETE}}) {
        SCOPED_TRACE(c.required);
        const std::string out = scratch.file("short.avi");
        std::ofstream(out, std::ios::binary | std::ios::trunc) << "older";
        makeOutput(out);
        ComPtr<IAviMuxOutput> output;
        ASSERT_EQ(mux.as(&output), S_OK);
        // Abandoning is switched on so that a failed run has to leave the older file in place.
        ASSERT_EQ(output->SetAbandonIncomplete(TRUE), S_OK);
        ASSERT_EQ(output->SetRequiredPictures(c.required), S_OK);
        auto source = ComPtr<NumberedSource>::adopt(new NumberedSource(5, 64, 48, 333667, 333667));
        ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
        ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source->pin(), nullptr, mux.get()), S_OK);
        LONG code = 0;
        LONG_PTR param = 0;
        ASSERT_EQ(runToCompletion(graph.get(), &code, &param), S_OK);
        EXPECT_EQ(code, c.code);
        graph.reset();
        builder.reset();
        mux.reset();
        if (c.code == EC_ERRORABORT) {
            // A run short of pictures fails with ERROR_HANDLE_EOF.
            EXPECT_EQ(static_cast<HRESULT>(param), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
            std::ifstream in(out, std::ios::binary);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "older");
        } else {
            // On success the older content is replaced by the five-picture file.
            EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(out, "v:0"), "nb_frames"), "5");
        }
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();
    }
}

TEST_F(MuxTest, UnknownFourccIsSplitAndCopiedAsItIs)
{
    qltest::FixtureSpec desc;
    desc.codec = "rawvideo";
    desc.pixFmt = "gray";
    desc.codecTag = "QLB8";
    desc.frames = 6;
    // "-strict -1" lets the ffmpeg tool write a FOURCC it does not know.
    desc.extraArgs = {"-strict", "-1"};
    const std::string in = scratch.file("bayer.avi"), out = scratch.file("copy.avi");
    const auto tool = qltest::writeFixtureAvi(in, desc);
    ASSERT_TRUE(tool.ok()) << tool.err;

    makeOutput(out);
    auto pins = openSource(in);
    ASSERT_EQ(pins.size(), 1u);
    AM_MEDIA_TYPE mt{};
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pins[0]->EnumMediaTypes(types.put()), S_OK);
    AM_MEDIA_TYPE* first = nullptr;
    ULONG n = 0;
    ASSERT_EQ(types->Next(1, &first, &n), S_OK);
    mt = *first;
    // The splitter passes the unknown FOURCC on as a subtype built from it, not as a known type.
    EXPECT_TRUE(mt.subtype == ql::media::fourccSubtype(MAKEFOURCC('Q', 'L', 'B', '8')));
    const VIDEOINFOHEADER* vih = ql::media::videoInfo(*first);
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biCompression, MAKEFOURCC('Q', 'L', 'B', '8'));
    EXPECT_EQ(vih->bmiHeader.biWidth, 64);
    // vih points into first, so it is used before first is freed.
    DeleteMediaType(first);

    // No decoder knows it, so it cannot become RGB32...
    auto grabberFilter = create<IBaseFilter>(CLSID_SampleGrabber);
    ComPtr<ISampleGrabber> grabber;
    grabberFilter.as(&grabber);
    AM_MEDIA_TYPE rgb32{};
    rgb32.majortype = MEDIATYPE_Video;
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    grabber->SetMediaType(&rgb32);
    graph->AddFilter(grabberFilter.get(), u"SampleGrabber");
    // Connecting to the RGB32 grabber has to fail.
    EXPECT_TRUE(FAILED(builder->RenderStream(nullptr, nullptr, pins[0].get(), nullptr, grabberFilter.get())));
    // Removing the grabber frees the pin for the mux.
    graph->RemoveFilter(grabberFilter.get());

    // ...but a copy keeps every byte under its FOURCC.
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, pins[0].get(), nullptr, mux.get()), S_OK);
    LONG code = 0;
    LONG_PTR param = 0;
    ASSERT_EQ(runToCompletion(graph.get(), &code, &param), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    const std::string probe = qltest::ffprobeStream(out, "v:0");
    EXPECT_EQ(qltest::probeValue(probe, "codec_tag_string"), "QLB8");
    EXPECT_EQ(qltest::probeValue(probe, "nb_frames"), "6");
    const auto a = qltest::runTool({"ffmpeg", "-v", "error", "-i", in, "-map", "0:v", "-c", "copy", "-f", "rawvideo", "-"});
    const auto b = qltest::runTool({"ffmpeg", "-v", "error", "-i", out, "-map", "0:v", "-c", "copy", "-f", "rawvideo", "-"});
    ASSERT_TRUE(a.ok() && b.ok());
    // Gray is one byte a pixel: 64 x 48 x 6 = 18,432 bytes of payload, copied out of both files
    // without decoding.
    EXPECT_EQ(a.out.size(), size_t(64 * 48 * 6));
    EXPECT_EQ(a.out, b.out);
}

}  // namespace
