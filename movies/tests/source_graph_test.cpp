// The one way the library builds its private graphs: sources by file kind, the stream walk and
// what a refused or failed stream leaves behind.
#include <gtest/gtest.h>

#include <fstream>

#include "movies/avi_movie.h"
#include "movies/source_graph.h"
#include "movies/tests/movie_test_util.h"
#include "platform/text/encoding.h"
#include "testsupport/qlvideo_recording.h"
#include "testsupport/wav_writer.h"

namespace {

using ql::ComPtr;
using qltest::WavSpec;

// The kind comes from the extension alone, with any letter case. Anything other than ".qlvideo",
// ".tif" or ".wav", including ".tiff" and a name "wav" without a dot, goes to the AVI splitter.
TEST(SourceGraph, SourceByFileKind)
{
    const struct {
        const char* path;
        GraphSource source;
    } cases[] = {
        {"/a/rec.qlvideo", GraphSource::qlVideo}, {"/a/REC.QLVIDEO", GraphSource::qlVideo},
        {"/a/cam.tif", GraphSource::AndorTIFF},   {"/a/b.WAV", GraphSource::WaveParser},
        {"/a/Sound.wav", GraphSource::WaveParser}, {"/a/b.avi", GraphSource::AviSplitter},
        {"/a/wav", GraphSource::AviSplitter},      {"/a/b.tiff", GraphSource::AviSplitter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphSourceOf(c.path), c.source) << c.path;
}

// The names of the graph's filters, in the graph's order; only: only those answering that interface.
std::vector<std::u16string> filterNames(IGraphBuilder* graph, const IID* only = nullptr)
{
    // A null graph or a failed EnumFilters gives an empty list.
    std::vector<std::u16string> names;
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put())))
        return names;
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    while (filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
        ComPtr<IUnknown> face;
        FILTER_INFO info{};
        // When only is null the interface test is skipped; face exists only for that test.
        if ((!only || SUCCEEDED(filter->QueryInterface(*only, reinterpret_cast<void**>(face.put())))) &&
            SUCCEEDED(filter->QueryFilterInfo(&info))) {
            names.emplace_back(info.achName);
            // QueryFilterInfo adds a reference to the graph, so it is released here, and every
            // enumerated filter is released after it is inspected.
            if (info.pGraph)
                info.pGraph->Release();
        }
        filter->Release();
    }
    return names;
}

class SourceGraphTest : public ::testing::Test {
protected:
    std::u16string stereoWav(const char* name, uint16_t blockAlign = 0)
    {
        WavSpec desc;
        desc.channels = 2;
        desc.blockAlign = blockAlign;
        std::vector<int32_t> samples;
        for (int i = 0; i < 800; ++i)
            samples.push_back(i % 2 ? 1000 : -1000);
        EXPECT_TRUE(qltest::writeWav(m_dir.file(name), desc, samples));
        return ql::utf8ToUtf16(m_dir.file(name));
    }

    // Runs the graph to its end; true when it completed.
    static bool completes(IGraphBuilder* graph)
    {
        ComPtr<IGraphBuilder> held(graph);
        ComPtr<IMediaControl> control;
        ComPtr<IMediaEvent> events;
        ComPtr<IMediaFilter> filter;
        if (FAILED(held.as(&control)) || FAILED(held.as(&events)) || FAILED(held.as(&filter)))
            return false;
        // Removing the reference clock lets the graph run as fast as its streams can go, instead
        // of in real time.
        filter->SetSyncSource(nullptr);
        LONG code = 0;
        // Completion needs Run to succeed and EC_COMPLETE to arrive within 5 s; a timeout or any
        // other event code counts as failure.
        const bool done = SUCCEEDED(control->Run()) && events->WaitForCompletion(5000, &code) == S_OK && code == EC_COMPLETE;
        // Stop runs in every case, so no graph is left running.
        control->Stop();
        return done;
    }

    movietest::TempDir m_dir;
};

TEST_F(SourceGraphTest, WaveStreamsReachTheGrabberWithTheirFormat)
{
    const std::u16string path = stereoWav("s.wav");
    // The WAVE parser and the parser chosen by media type must give the same single 16-bit stereo
    // stream.
    for (GraphSource source : {GraphSource::WaveParser, GraphSource::ParserByType}) {
        SourceGraph built;
        ASSERT_EQ(openSourceGraph(path, pcmGrabberPlan(source, 4), built), S_OK) << int(source);
        ASSERT_EQ(built.streams.size(), 1u) << int(source);
        const GraphStream& stream = built.streams.front();
        EXPECT_EQ(stream.typeIndex, 0);
        ASSERT_TRUE(stream.grabber);
        const WAVEFORMATEX* format = ql::media::waveFormat(stream.connected);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->nChannels, 2);
        EXPECT_EQ(format->wBitsPerSample, 16);
        EXPECT_TRUE(completes(built.graph.get())) << int(source);
    }
}

// The AVI movie's grabbers, one per stream, carry the name it gives them in its graph (the graph
// numbers the second one of a name).
TEST_F(SourceGraphTest, TheAviMoviesGrabbersAreNamedInItsGraph)
{
    movietest::Recording r;
    // Two tracks: 64x48 at 24 bits and 32x16 grey. A capacity of 2 with 2 frames after the trigger
    // makes both frames land in the file.
    r.tracks = {{24, 64, 48}, {8, 32, 16}};
    r.capacity = 2;
    r.after = 2;
    const std::string path = m_dir.file("two.qlvideo");
    ASSERT_TRUE(movietest::writeRecording(path, r));
    auto* movie = new cAVIMovie2;
    ASSERT_TRUE(movie->Open(path.c_str(), cAVIMovie2::SourceKind::qlVideo));
    EXPECT_EQ(movie->GetStreamCount(), 2);
    // The second grabber's name is the first one's with " 1" added.
    EXPECT_EQ(filterNames(movie->Graph(), &ISampleGrabber::iid),
              (std::vector<std::u16string>{u"SampleGrabber", u"SampleGrabber 1"}));
    // The movie was made with new, so Release ends it, not delete.
    movie->Release();
}

TEST_F(SourceGraphTest, RefusedStreamsAreLeftOutButStillPlaySoTheGraphCompletes)
{
    const std::u16string path = stereoWav("s.wav");
    int asked = 0;
    SourceGraph built;
    ASSERT_EQ(openSourceGraph(path, pcmGrabberPlan(GraphSource::WaveParser, 4), built,
                              [&](GraphStream& s) {
                                  ++asked;
                                  // Each stream here has a grabber, so the callback answers false
                                  // and refuses it. asked shows it is called once for the one
                                  // stream.
                                  return !s.grabber; // refuses every stream
                              }),
              S_OK);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(built.streams.empty());
    // A refused stream is left out of streams but still plays, so the graph reaches EC_COMPLETE.
    EXPECT_TRUE(completes(built.graph.get()));
}

TEST_F(SourceGraphTest, StreamsThatDoNotConnectTakeTheirFiltersAway)
{
    // A video grabber behind a sound file: nothing connects, and the graph holds no grabber or
    // renderer of the attempt.
    const std::u16string path = stereoWav("s.wav");
    SourceGraphPlan plan;
    plan.source = GraphSource::WaveParser;
    // Only a video grabber is offered, which a sound stream cannot connect to.
    plan.grabberTypes = {grabberType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo)};
    SourceGraph built;
    ASSERT_EQ(openSourceGraph(path, plan, built), S_OK);
    EXPECT_TRUE(built.streams.empty());
    const std::vector<std::u16string> names = filterNames(built.graph.get());
    for (const std::u16string& name : names) {
        EXPECT_NE(name, u"Sample Grabber");
        EXPECT_NE(name, u"Null Renderer");
    }
    // Only the file source and the parser remain after the failed attempt.
    EXPECT_EQ(names.size(), 2u) << "the file source and the parser stay";
}

TEST_F(SourceGraphTest, SourcesThatCannotBeHadFailAndLeaveTheResultAlone)
{
    SourceGraph built;
    // One preset entry reveals whether a failed open touches the result.
    built.streams.resize(1);
    // An empty path is refused with E_INVALIDARG before any source is tried.
    EXPECT_EQ(openSourceGraph(u"", pcmGrabberPlan(GraphSource::WaveParser, 1), built), E_INVALIDARG);
    // Each source kind fails on a file that does not exist.
    for (GraphSource source : {GraphSource::WaveParser, GraphSource::AviSplitter, GraphSource::FileOnly, GraphSource::qlVideo,
                               GraphSource::AndorTIFF})
        EXPECT_TRUE(FAILED(openSourceGraph(ql::utf8ToUtf16(m_dir.file("none.wav")), pcmGrabberPlan(source, 1), built)))
            << int(source);
    // A file the WAVE parser cannot read.
    const std::u16string text = ql::utf8ToUtf16(m_dir.file("t.wav"));
    // The temporary stream writes and closes at the end of this statement, before the open below
    // reads the file.
    std::ofstream(m_dir.file("t.wav")) << "not a sound file";
    EXPECT_TRUE(FAILED(openSourceGraph(text, pcmGrabberPlan(GraphSource::WaveParser, 1), built)));
    EXPECT_FALSE(built.graph);
    // After the failure there is no graph, and streams still holds the one preset entry.
    EXPECT_EQ(built.streams.size(), 1u);
}

} // namespace
