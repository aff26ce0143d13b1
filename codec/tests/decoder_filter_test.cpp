// The decoder filter: type checks and proposals, and samples through real graphs (push source ->
// decoder -> Sample Grabber or a renderer that changes its type mid-stream).
#include <gtest/gtest.h>

#include <cstring>

#include "codec/bayer8_decoder.h"
#include "codec/tests/bayer_reference.h"
#include "testsupport/graph_fixtures.h"
#include "codec/tests/qlb8_samples.h"

using bayerref::Gains;
using ql::media::CMediaType;
using namespace qlb8test;
using namespace graphtest;

namespace {

// Each test builds its own decoder.
ql::ComPtr<cBayer8Decorder> newDecoder() { return ql::makeObject<cBayer8Decorder>(); }

// Takes the type by value, so the caller's type stays intact and only the returned type has the
// new format type.
CMediaType withFormatType(CMediaType mt, const GUID& format)
{
    mt.SetFormatType(&format);
    return mt;
}

// Treats the format block as a VIDEOINFOHEADER and overwrites its bit count, so the type must
// carry such a block.
CMediaType withBitCount(CMediaType mt, WORD bits)
{
    reinterpret_cast<VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biBitCount = bits;
    return mt;
}

// Each row changes one property of an accepted QLB8 type and gives the result CheckInputType must
// return. Another bit count, format type or subtype, or a missing format block, is refused, while
// negative (top-down) sizes pass. A side of 1, 0 or INT32_MIN is refused; 65536 passes and 65537
// does not. 65536 x 8193 fails on its pixel count even though each side alone is allowed.
TEST(DecoderTypes, InputChecks)
{
    struct Row {
        const char* what;
        CMediaType type;
        HRESULT expected;
    };
    // Built from an accepted type with its format buffer reset, so the missing block is the only
    // difference.
    CMediaType noFormat = qlb8Type(640, 480);
    noFormat.ResetFormatBuffer();
    CMediaType otherSubtype = qlb8Type(640, 480);
    otherSubtype.SetSubtype(&MEDIASUBTYPE_RGB8);
    const Row rows[] = {
        {"640x480", qlb8Type(640, 480), S_OK},
        {"top-down, negative width", qlb8Type(-640, -480), S_OK},
        {"smallest", qlb8Type(2, 2), S_OK},
        {"16 bits", withBitCount(qlb8Type(640, 480), 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"another format type", withFormatType(qlb8Type(640, 480), FORMAT_WaveFormatEx), VFW_E_TYPE_NOT_ACCEPTED},
        {"no format block", noFormat, VFW_E_TYPE_NOT_ACCEPTED},
        {"another subtype", otherSubtype, VFW_E_TYPE_NOT_ACCEPTED},
        {"width 1", qlb8Type(1, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"height 1", qlb8Type(640, -1), VFW_E_TYPE_NOT_ACCEPTED},
        {"width 0", qlb8Type(0, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"huge", qlb8Type(INT32_MIN, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"largest side", qlb8Type(65536, 2), S_OK},
        {"side too long", qlb8Type(65537, 2), VFW_E_TYPE_NOT_ACCEPTED},
        {"too many pixels", qlb8Type(65536, 8193), VFW_E_TYPE_NOT_ACCEPTED},
    };
    // One unconnected decoder serves every row, so CheckInputType needs no connection.
    auto decoder = newDecoder();
    for (const Row& r : rows)
        EXPECT_EQ(decoder->CheckInputType(&r.type), r.expected) << r.what;
}

// Output sizes must equal the input's in magnitude: a top-down 641 x -3 input takes a bottom-up
// 641 x 3 RGB24 output, but a negative output width is refused. UYVY needs an even width above 2,
// whereas RGB accepts width 2. A refused input makes any pair fail.
TEST(DecoderTypes, TransformChecks)
{
    struct Row {
        const char* what;
        CMediaType in, out;
        HRESULT expected;
    };
    // A valid RGB32 output type with only its major type changed.
    CMediaType audio = outputType(MEDIASUBTYPE_RGB32, 640, 480);
    audio.SetType(&MEDIATYPE_Audio);
    const Row rows[] = {
        {"RGB32 bottom-up", qlb8Type(640, 480), outputType(MEDIASUBTYPE_RGB32, 640, 480), S_OK},
        {"RGB32 top-down", qlb8Type(640, 480), outputType(MEDIASUBTYPE_RGB32, 640, -480), S_OK},
        {"RGB24 for a top-down input", qlb8Type(641, -3), outputType(MEDIASUBTYPE_RGB24, 641, 3), S_OK},
        {"UYVY", qlb8Type(640, 480), outputType(MEDIASUBTYPE_UYVY, 640, 480), S_OK},
        {"UYVY width 4", qlb8Type(4, 2), outputType(MEDIASUBTYPE_UYVY, 4, 2), S_OK},
        {"UYVY odd width", qlb8Type(641, 480), outputType(MEDIASUBTYPE_UYVY, 641, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"UYVY width 2", qlb8Type(2, 2), outputType(MEDIASUBTYPE_UYVY, 2, 2), VFW_E_TYPE_NOT_ACCEPTED},
        {"RGB width 2", qlb8Type(2, 2), outputType(MEDIASUBTYPE_RGB24, 2, 2), S_OK},
        {"other width", qlb8Type(640, 480), outputType(MEDIASUBTYPE_RGB32, 642, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"other height", qlb8Type(640, 480), outputType(MEDIASUBTYPE_RGB32, 640, 482), VFW_E_TYPE_NOT_ACCEPTED},
        {"negative output width", qlb8Type(640, 480), outputType(MEDIASUBTYPE_RGB32, -640, 480),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"YUY2", qlb8Type(640, 480), outputType(MEDIASUBTYPE_YUY2, 640, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"audio", qlb8Type(640, 480), audio, VFW_E_TYPE_NOT_ACCEPTED},
        {"RGB32 with 24 bits", qlb8Type(640, 480), withBitCount(outputType(MEDIASUBTYPE_RGB32, 640, 480), 24),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"output block of another kind", qlb8Type(640, 480),
         withFormatType(outputType(MEDIASUBTYPE_RGB32, 640, 480), FORMAT_DvInfo), VFW_E_TYPE_NOT_ACCEPTED},
        {"input refused", withBitCount(qlb8Type(640, 480), 16), outputType(MEDIASUBTYPE_RGB32, 640, 480),
         VFW_E_TYPE_NOT_ACCEPTED},
    };
    auto decoder = newDecoder();
    for (const Row& r : rows)
        EXPECT_EQ(decoder->CheckTransform(&r.in, &r.out), r.expected) << r.what;
}

// A decoder whose input is connected to a push source of the given type (in a graph).
struct ConnectedDecoder {
    ql::ComPtr<IGraphBuilder> graph;
    ql::ComPtr<PushSource> source;
    ql::ComPtr<cBayer8Decorder> decoder;

    // The source has no samples and only offers the type. The direct connection with a null type
    // sets the decoder's input type, which the proposal tests rely on. Failures are recorded with
    // EXPECT, and construction goes on.
    explicit ConnectedDecoder(const CMediaType& input)
        : source(ql::makeObject<PushSource>(input, std::vector<std::vector<uint8_t>>{})), decoder(newDecoder())
    {
        EXPECT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
        graph->AddFilter(source.get(), u"source");
        graph->AddFilter(decoder.get(), u"decoder");
        EXPECT_EQ(graph->ConnectDirect(source->OutputPin(), findPin(decoder.get(), PINDIR_INPUT).get(), nullptr),
                  S_OK);
    }
};

// Every position, valid or not, gives VFW_E_NOT_CONNECTED, so the connection check comes before
// the range check.
TEST(DecoderTypes, ProposalsNeedAConnectedInput)
{
    auto decoder = newDecoder();
    CMediaType mt;
    for (int position : {-1, 0, 2, 3})
        EXPECT_EQ(decoder->GetMediaType(position, &mt), VFW_E_NOT_CONNECTED) << position;
}

TEST(DecoderTypes, ProposalsInOrderWithSizeAndBitRate)
{
    // The third argument becomes the AvgTimePerFrame checked below; the input is top-down.
    ConnectedDecoder c(qlb8Type(640, -480, 333333));
    CMediaType mt;
    // While connected, -1 is an invalid argument, and 3, one past the three proposals, ends the
    // list.
    EXPECT_EQ(c.decoder->GetMediaType(-1, &mt), E_INVALIDARG);
    EXPECT_EQ(c.decoder->GetMediaType(3, &mt), VFW_S_NO_MORE_ITEMS);

    struct Row {
        const GUID* subtype;
        WORD bits;
        DWORD compression;
        DWORD size;
    };
    // Sizes are 640 x 480 at 4, 3 and 2 bytes a pixel. Since 640 x 3 = 1920 is already a multiple
    // of 4, RGB24 has no padding here.
    const Row rows[] = {{&MEDIASUBTYPE_RGB32, 32, BI_RGB, 1228800},
                        {&MEDIASUBTYPE_RGB24, 24, BI_RGB, 921600},
                        {&MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'), 614400}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(c.decoder->GetMediaType(i, &mt), S_OK);
        EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
        EXPECT_EQ(mt.subtype, *rows[i].subtype);
        EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
        EXPECT_TRUE(mt.IsFixedSize());
        EXPECT_FALSE(mt.IsTemporalCompressed());
        EXPECT_EQ(mt.GetSampleSize(), rows[i].size);
        // 88 and 40 are the sizes of VIDEOINFOHEADER and BITMAPINFOHEADER, so the block carries
        // nothing after the header.
        ASSERT_EQ(mt.FormatLength(), 88u);
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
        EXPECT_EQ(vih->bmiHeader.biSize, 40u);
        EXPECT_EQ(vih->bmiHeader.biWidth, 640);
        EXPECT_EQ(vih->bmiHeader.biHeight, 480) << "proposed bottom-up";
        EXPECT_EQ(vih->bmiHeader.biPlanes, 1);
        EXPECT_EQ(vih->bmiHeader.biBitCount, rows[i].bits);
        EXPECT_EQ(vih->bmiHeader.biCompression, rows[i].compression);
        EXPECT_EQ(vih->bmiHeader.biSizeImage, rows[i].size);
        EXPECT_EQ(vih->AvgTimePerFrame, 333333);
        // The rate assumes 30 frames a second for a frame time of 333333 (100 ns units); for RGB32
        // that is 30 x 1228800 x 8 = 294912000.
        EXPECT_EQ(vih->dwBitRate, 30u * rows[i].size * 8);
        // An empty source rectangle, which in DirectShow means the whole image.
        EXPECT_EQ(vih->rcSource.right, 0);
        // Each proposal must also pass the decoder's own transform check against the connected
        // input.
        EXPECT_EQ(c.decoder->CheckTransform(&c.decoder->InputPin()->CurrentMediaType(), &mt), S_OK);
    }
}

TEST(DecoderTypes, BitRateWithoutFrameTimeIsZeroAndSaturatesForFastStreams)
{
    CMediaType mt;
    {
        ConnectedDecoder c(qlb8Type(64, 48, 0));
        ASSERT_EQ(c.decoder->GetMediaType(0, &mt), S_OK);
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
        EXPECT_EQ(vih->AvgTimePerFrame, 0);
        EXPECT_EQ(vih->dwBitRate, 0u);
    }
    ConnectedDecoder fast(qlb8Type(1920, 1080, 10000)); // 1000 frames a second
    ASSERT_EQ(fast.decoder->GetMediaType(0, &mt), S_OK);
    // 1920 x 1080 x 4 bytes x 8 bits at 1000 frames a second is 66355200000, beyond 32 bits, so
    // the rate is clamped to UINT32_MAX.
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->dwBitRate, UINT32_MAX);
}

// ---- Streaming -----------------------------------------------------------------------------

std::vector<uint8_t> bottomUp(std::vector<uint8_t> frame, size_t row)
{
    // Reverses the row order: row y of the input lands at row rows-1-y, so in a 4-row frame the
    // first row ends up at offset 3 x row.
    const size_t rows = frame.size() / row;
    std::vector<uint8_t> out(frame.size());
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(out.data() + (rows - 1 - y) * row, frame.data() + y * row, row);
    return out;
}

// Equal frames, leaving aside RGB24 row padding (which the decoder does not write).
bool samePixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bayerref::Out out, int w)
{
    // Different sizes never match. For RGB24 only the first 3 x w bytes of each row count (w = 18
    // compares 54 of 56); the other layouts compare whole rows.
    if (a.size() != b.size())
        return false;
    const size_t row = size_t(bayerref::rowSize(out, w));
    const size_t used = out == bayerref::Out::RGB24 ? size_t(3 * w) : row;
    for (size_t y = 0; y < a.size() / row; ++y) {
        if (std::memcmp(a.data() + y * row, b.data() + y * row, used) != 0)
            return false;
    }
    return true;
}

// mosaics holds the raw frames the reference develops, and samples holds the buffers the source
// sends; each test fills samples itself.
struct Stream {
    int w, h;
    std::vector<std::vector<uint8_t>> mosaics;
    std::vector<std::vector<uint8_t>> samples;
};

Stream makeStream(int w, int h, int count)
{
    Stream s{w, h, {}, {}};
    // Seeds 100, 101 and so on, so equal counts give equal mosaics in every test.
    for (int i = 0; i < count; ++i)
        s.mosaics.push_back(bayerref::randomMosaic(w, h, uint32_t(100 + i)));
    return s;
}

// For each output subtype, three layout-2 samples go through a real graph. The first uses unit
// gains and the other two use {1.5, 1, 2}, and each frame must match the reference developed with
// that frame's gains.
TEST(DecoderStreaming, EveryOutputThroughAGraphEqualsTheReference)
{
    for (const GUID* subtype : {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_UYVY}) {
        Stream s = makeStream(18, 6, 3);
        const Gains gains[] = {{1, 1, 1}, {1.5, 1, 2}, {1.5, 1, 2}};
        for (int i = 0; i < 3; ++i)
            s.samples.push_back(sample2({2, 1, 0, gains[i]}, s.mosaics[size_t(i)]));
        auto source = ql::makeObject<PushSource>(qlb8Type(s.w, s.h), s.samples);
        auto decoder = newDecoder();
        auto g = buildDecoderGraph(source.get(), source->OutputPin(), decoder.get(), *subtype);
        ASSERT_EQ(g.connectResult, S_OK);
        EXPECT_EQ(runToEnd(g.graph.get()), EC_COMPLETE);

        const auto frames = g.collector->frames();
        ASSERT_EQ(frames.size(), 3u);
        const auto out = outOf(*subtype);
        const size_t row = size_t(bayerref::rowSize(out, s.w));
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            auto expected = bayerref::develop(s.mosaics[i].data(), s.w, s.h, 2, out, true, gains[i]);
            if (out != bayerref::Out::UYVY)
                expected = bottomUp(expected, row); // the proposals are bottom-up
            EXPECT_TRUE(samePixels(frames[i].bytes, expected, out, s.w));
            // Media times number the frames: frame i spans i to i + 1.
            EXPECT_EQ(frames[i].mediaStart, LONGLONG(i));
            EXPECT_EQ(frames[i].mediaEnd, LONGLONG(i + 1));
        }
    }
}

TEST(DecoderStreaming, UnknownTagsAreSkippedAndTagChangesMakeNewHandlers)
{
    Stream s = makeStream(8, 4, 5);
    // Layout 2 reads its pattern and colour only when a handler builds its converter, so the
    // frames after a layout-1 sample show whether the handler was made anew.
    s.samples = {sample2({0, 1, 0, {}}, s.mosaics[0]), sample1({}, s.mosaics[1]), sampleWithTag(0x3000, s.mosaics[2]),
                 sample2({3, 0, 0, {}}, s.mosaics[3]), sample1({}, s.mosaics[4])};
    // A top-down input. UYVY output keeps the developed row order and has no padding at width 8,
    // so frames compare whole.
    auto source = ql::makeObject<PushSource>(qlb8Type(s.w, -s.h), s.samples);
    auto decoder = newDecoder();
    auto g = buildDecoderGraph(source.get(), source->OutputPin(), decoder.get(), MEDIASUBTYPE_UYVY);
    ASSERT_EQ(g.connectResult, S_OK);
    EXPECT_EQ(runToEnd(g.graph.get()), EC_COMPLETE);

    const auto frames = g.collector->frames();
    ASSERT_EQ(frames.size(), 4u) << "the 0x3000 sample is not delivered";
    const bayerref::Out uyvy = bayerref::Out::UYVY;
    // Layout-1 samples develop with pattern 1 and colour on, as frames 1 and 3 show. Frame 2 is
    // mosaic 3 in pattern 3 without colour. Frame 3 returning to pattern 1 shows that those
    // layout-2 settings did not carry into the next handler.
    EXPECT_EQ(frames[0].bytes, bayerref::develop(s.mosaics[0].data(), 8, 4, 0, uyvy, true, {}));
    EXPECT_EQ(frames[1].bytes, bayerref::develop(s.mosaics[1].data(), 8, 4, 1, uyvy, true, {}));
    EXPECT_EQ(frames[2].bytes, bayerref::develop(s.mosaics[3].data(), 8, 4, 3, uyvy, false, {}));
    EXPECT_TRUE(frames[2].discontinuity) << "the gap is marked";
    // The skipped sample still takes a position, so the next frame starts at 3, not 2.
    EXPECT_EQ(frames[2].mediaStart, 3);
    EXPECT_EQ(frames[3].bytes, bayerref::develop(s.mosaics[4].data(), 8, 4, 1, uyvy, true, {}));
}

TEST(DecoderStreaming, ShortSamplesAreSkippedAndTheStreamGoesOn)
{
    Stream s = makeStream(6, 4, 3);
    auto shortSample = sample1({}, s.mosaics[1]);
    // One byte short of a full layout-1 sample.
    shortSample.resize(shortSample.size() - 1);
    s.samples = {sample1({}, s.mosaics[0]), shortSample, sample1({}, s.mosaics[2])};
    auto source = ql::makeObject<PushSource>(qlb8Type(s.w, s.h), s.samples);
    auto decoder = newDecoder();
    auto g = buildDecoderGraph(source.get(), source->OutputPin(), decoder.get(), MEDIASUBTYPE_RGB32);
    ASSERT_EQ(g.connectResult, S_OK);
    EXPECT_EQ(runToEnd(g.graph.get()), EC_COMPLETE);
    const auto frames = g.collector->frames();
    ASSERT_EQ(frames.size(), 2u);
    // The short sample is dropped and the third still arrives; 24 is the RGB32 row of 6 pixels.
    EXPECT_EQ(frames[1].bytes, bottomUp(bayerref::develop(s.mosaics[2].data(), 6, 4, 1, bayerref::Out::RGB32, true, {}),
                                        24));
}

// A reconnection with another output type while stopped: the next run develops in the new layout.
TEST(DecoderStreaming, ReconnectingWithAnotherTypeDevelopsInTheNewLayout)
{
    Stream s = makeStream(10, 4, 2);
    for (const auto& m : s.mosaics)
        s.samples.push_back(sample1({}, m));
    auto source = ql::makeObject<PushSource>(qlb8Type(s.w, -s.h), s.samples);
    auto decoder = newDecoder();
    // The first run is RGB32 and yields two frames. The collector keeps them, so the second run
    // brings the total to four.
    auto g = buildDecoderGraph(source.get(), source->OutputPin(), decoder.get(), MEDIASUBTYPE_RGB32);
    ASSERT_EQ(g.connectResult, S_OK);
    EXPECT_EQ(runToEnd(g.graph.get()), EC_COMPLETE);
    ASSERT_EQ(g.collector->frames().size(), 2u);

    auto decoderOut = findPin(decoder.get(), PINDIR_OUTPUT);
    ql::ComPtr<IPin> grabberIn;
    // The grabber's input is found through the existing connection, so the same grabber and
    // collector serve the second run.
    ASSERT_EQ(decoderOut->ConnectedTo(grabberIn.put()), S_OK);
    g.graph->Disconnect(decoderOut.get());
    g.graph->Disconnect(grabberIn.get());
    CMediaType uyvy;
    uyvy.SetType(&MEDIATYPE_Video);
    uyvy.SetSubtype(&MEDIASUBTYPE_UYVY);
    // The grabber now accepts only video of subtype UYVY with no format, so the reconnection with
    // a null type has to settle on the decoder's UYVY proposal.
    g.grabber->SetMediaType(&uyvy);
    ASSERT_EQ(g.graph->ConnectDirect(decoderOut.get(), grabberIn.get(), nullptr), S_OK);
    EXPECT_EQ(runToEnd(g.graph.get()), EC_COMPLETE);

    const auto frames = g.collector->frames();
    ASSERT_EQ(frames.size(), 4u);
    // Frames 2 and 3 come from the second run: the same mosaics in UYVY, pattern 1, colour on.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(frames[2 + i].bytes, bayerref::develop(s.mosaics[i].data(), s.w, s.h, 1, bayerref::Out::UYVY, true, {}))
            << i;
}

// ---- Output type changed by the downstream filter ------------------------------------------

struct SwitchCase {
    const char* what;
    CMediaType switchTo;
    bayerref::Out out;
    // True where delivered rows are in developed order (top-down RGB32 and UYVY); the RGB24 of
    // positive height arrives bottom-up.
    bool topDown;
};

// The renderer connects in bottom-up RGB32, then asks for switchTo so that frames 1 and 2 arrive
// in it. The decoder must rebuild its converter, and every frame must match the reference in its
// own layout.
TEST(DecoderStreaming, DownstreamTypeChangesRebuildTheConverter)
{
    const int w = 10, h = 4;
    const SwitchCase cases[] = {
        {"top-down RGB32", outputType(MEDIASUBTYPE_RGB32, w, -h), bayerref::Out::RGB32, true},
        {"RGB24 of the same size", outputType(MEDIASUBTYPE_RGB24, w, h), bayerref::Out::RGB24, false},
        {"UYVY of the same size", outputType(MEDIASUBTYPE_UYVY, w, h), bayerref::Out::UYVY, true},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s = makeStream(w, h, 3);
        for (const auto& m : s.mosaics)
            s.samples.push_back(sample1({}, m));
        auto source = ql::makeObject<PushSource>(qlb8Type(w, h), s.samples);
        auto decoder = newDecoder();
        auto renderer = ql::makeObject<SwitchingRenderer>(1, c.switchTo);
        ql::ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
        graph->AddFilter(source.get(), u"source");
        graph->AddFilter(decoder.get(), u"decoder");
        graph->AddFilter(renderer.get(), u"renderer");
        ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), findPin(decoder.get(), PINDIR_INPUT).get(), nullptr), S_OK);
        const CMediaType rgb32 = outputType(MEDIASUBTYPE_RGB32, w, h);
        // The type is fixed to bottom-up RGB32, so the first frame's layout is known.
        ASSERT_EQ(graph->ConnectDirect(findPin(decoder.get(), PINDIR_OUTPUT).get(), renderer->InputPin(), &rgb32), S_OK);
        EXPECT_EQ(runToEnd(graph.get()), EC_COMPLETE);

        const auto frames = renderer->frames();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].bytes,
                  bottomUp(bayerref::develop(s.mosaics[0].data(), w, h, 1, bayerref::Out::RGB32, true, {}), 4 * w));
        EXPECT_EQ(frames[1].subtype, c.switchTo.subtype) << "the new type travels with the sample";
        for (size_t i = 1; i < 3; ++i) {
            auto expected = bayerref::develop(s.mosaics[i].data(), w, h, 1, c.out, true, {});
            if (!c.topDown)
                expected = bottomUp(expected, size_t(bayerref::rowSize(c.out, w)));
            EXPECT_TRUE(samePixels(frames[i].bytes, expected, c.out, w)) << i;
        }
        // The output pin keeps the new type, so a handler made later starts from it.
        EXPECT_EQ(decoder->OutputPin()->CurrentMediaType().subtype, c.switchTo.subtype);
    }
}

// YUY2, which the transform check refuses, is asked for after the first frame. The graph aborts
// with VFW_E_TYPE_NOT_ACCEPTED, and only that first frame is rendered.
TEST(DecoderStreaming, DownstreamTypeTheDecoderCannotMakeEndsTheStream)
{
    const int w = 10, h = 4;
    Stream s = makeStream(w, h, 3);
    for (const auto& m : s.mosaics)
        s.samples.push_back(sample1({}, m));
    auto source = ql::makeObject<PushSource>(qlb8Type(w, h), s.samples);
    auto decoder = newDecoder();
    auto renderer = ql::makeObject<SwitchingRenderer>(1, outputType(MEDIASUBTYPE_YUY2, w, h));
    ql::ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
    graph->AddFilter(source.get(), u"source");
    graph->AddFilter(decoder.get(), u"decoder");
    graph->AddFilter(renderer.get(), u"renderer");
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), findPin(decoder.get(), PINDIR_INPUT).get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(findPin(decoder.get(), PINDIR_OUTPUT).get(), renderer->InputPin(), nullptr), S_OK);
    HRESULT abort = S_OK;
    EXPECT_EQ(runToEnd(graph.get(), &abort), EC_ERRORABORT);
    EXPECT_EQ(abort, VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(renderer->frames().size(), 1u);
}

} // namespace
