// The capture graph builder and intelligent connection: registered transforms by subtype and
// merit, clean failure, pin choice by major type, interface and pin searches, the InfTee.
#include "platform/com/registry.h"
#include "testsupport/com_testutil.h"
#include "platform/tests/media_testfilters.h"

using namespace mediatest;
using ql::ComPtr;

namespace {

// Subtypes no system filter knows, so that only the filters registered here can bridge them.
const GUID kTest1 = fourccSubtype(MAKEFOURCC('T', 'S', 'T', '1'));
// Only BrokenConverter is built with kTest3, and no registration lists kTest3, so a kTest3 source
// has no candidate at all.
const GUID kTest2 = fourccSubtype(MAKEFOURCC('T', 'S', 'T', '2'));
const GUID kTest3 = fourccSubtype(MAKEFOURCC('T', 'S', 'T', '3'));

// Three class ids that differ only in the last byte. Each is both the key for registration and
// removal and the id that classes() reads back from the graph.
constexpr CLSID kGoodClsid{0x1A6E1F50, 0x2B1C, 0x4E7A, {0x9C, 0x11, 0x2D, 0x61, 0x0B, 0x4A, 0x77, 0x01}};
constexpr CLSID kWorseClsid{0x1A6E1F50, 0x2B1C, 0x4E7A, {0x9C, 0x11, 0x2D, 0x61, 0x0B, 0x4A, 0x77, 0x02}};
constexpr CLSID kBrokenClsid{0x1A6E1F50, 0x2B1C, 0x4E7A, {0x9C, 0x11, 0x2D, 0x61, 0x0B, 0x4A, 0x77, 0x03}};

// GoodConverter and WorseConverter take the same subtypes and differ only in class id, so their
// registered merits alone decide which one RenderStream inserts.
struct GoodConverter : PassThrough {
    GoodConverter() : PassThrough(kTest1, kTest2, kGoodClsid) {}
};
struct WorseConverter : PassThrough {
    WorseConverter() : PassThrough(kTest1, kTest2, kWorseClsid) {}
};
// Registered for kTest1 but refuses it when asked.
struct BrokenConverter : PassThrough {
    BrokenConverter() : PassThrough(kTest3, kTest2, kBrokenClsid) {}
};

// Registration pin lists: every converter is listed as taking video kTest1 and giving video
// kTest2, whatever its object really accepts.
const MediaPinType kIn1[] = {{MEDIATYPE_Video, kTest1}};
const MediaPinType kOut2[] = {{MEDIATYPE_Video, kTest2}};

// Fixture that registers the three converters in the process filter list and makes a graph with a
// capture builder bound to it. TearDown stops the graph and unregisters all three after every
// test.
class Registered : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Merits rank Broken above Good above Worse. Broken is tried first and must be rejected,
        // which leaves Good over Worse by one merit step.
        addProcessFilter({"Good", kGoodClsid, MERIT_NORMAL + 2, &ql::createObject<GoodConverter>, kIn1, kOut2});
        addProcessFilter({"Worse", kWorseClsid, MERIT_NORMAL + 1, &ql::createObject<WorseConverter>, kIn1, kOut2});
        addProcessFilter({"Broken", kBrokenClsid, MERIT_PREFERRED, &ql::createObject<BrokenConverter>, kIn1, kOut2});
        ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
        ASSERT_EQ(CreateCaptureGraphBuilder(builder.put()), S_OK);
        // RenderStream, FindInterface and FindPin search this graph, so the builder is bound
        // before any test adds filters.
        ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    }
    void TearDown() override
    {
        // Stopped only when SetUp got as far as creating the graph.
        if (graph)
            bounded([&] { as<IMediaControl>(graph)->Stop(); }, "Stop");
        // Registrations live in the process filter list rather than in the fixture, so they are
        // removed here after each test.
        for (const CLSID& c : {kGoodClsid, kWorseClsid, kBrokenClsid})
            removeProcessFilter(c);
    }

    // Lists the class id of every filter now in the graph, duplicates kept, so tests can count how
    // many filters of a given class were inserted.
    std::vector<CLSID> classes()
    {
        std::vector<CLSID> list;
        ComPtr<IEnumFilters> e;
        graph->EnumFilters(e.put());
        IBaseFilter* f = nullptr;
        ULONG got = 0;
        // Next fetches one filter at a time with a reference owned by the caller; the loop stops
        // on the first result other than S_OK.
        while (e->Next(1, &f, &got) == S_OK) {
            CLSID c{};
            f->GetClassID(&c);
            list.push_back(c);
            // Each filter is released once its class id is read, so the listing leaves no extra
            // references behind.
            f->Release();
        }
        return list;
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
};

} // namespace

TEST_F(Registered, RenderStreamInsertsTheBestTransformThatAccepts)
{
    // The source delivers 6 samples on one video kTest1 pin, and the recorder takes only kTest2.
    // No direct connection is possible, so a registered converter must be inserted between them.
    auto source = make<NumberSource>(6, std::vector<MediaPinType>{{MEDIATYPE_Video, kTest1}});
    auto recorder = make<Recorder>(kTest2);
    graph->AddFilter(source.get(), u"Source");
    graph->AddFilter(recorder.get(), u"Recorder");
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(source.get()), nullptr,
                                    recorder.get()),
              S_OK);
    // The preferred one refused and was taken out again; of the two that accept, the higher merit.
    const auto list = classes();
    // Three filters means source, recorder and exactly one converter.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(std::count(list.begin(), list.end(), kGoodClsid), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), kWorseClsid), 0);
    EXPECT_EQ(std::count(list.begin(), list.end(), kBrokenClsid), 0);

    // Running to completion shows the chosen converter really passes data: all 6 samples must
    // reach the recorder.
    ASSERT_EQ(as<IMediaControl>(graph)->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(as<IMediaEvent>(graph)->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(recorder->snapshot().size(), 6u);
}

TEST_F(Registered, AFailedRenderLeavesTheGraphAsItWas)
{
    // With a kTest3 source no registered candidate applies, so RenderStream must fail.
    auto source = make<NumberSource>(2, std::vector<MediaPinType>{{MEDIATYPE_Video, kTest3}});
    auto recorder = make<Recorder>(kTest2);
    graph->AddFilter(source.get(), u"Source");
    graph->AddFilter(recorder.get(), u"Recorder");
    EXPECT_TRUE(FAILED(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(source.get()), nullptr,
                                             recorder.get())));
    // Only the two filters the test added remain, and the source pin is still unconnected. Nothing
    // tried during the failed search is left behind.
    EXPECT_EQ(classes().size(), 2u);
    ComPtr<IPin> peer;
    EXPECT_EQ(pinOf(source.get(), 0)->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
}

TEST_F(Registered, MajorTypeChoosesThePinAndOtherPinsStayFree)
{
    // Audio PCM is pin 0 and video RGB32 is pin 1, the indexes pinOf uses below.
    auto source = make<NumberSource>(
        4, std::vector<MediaPinType>{{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}});
    auto grabber = ComPtr<IBaseFilter>();
    // The sample grabber is set to a full video RGB32 type with VideoInfo format, so only the
    // video pin can connect to it.
    ASSERT_EQ(CreateMediaObject(CLSID_SampleGrabber, grabber.put()), S_OK);
    CMediaType rgb32;
    rgb32.majortype = MEDIATYPE_Video;
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    rgb32.formattype = FORMAT_VideoInfo;
    as<ISampleGrabber>(grabber)->SetMediaType(&rgb32);
    // A PCM recorder, used as the audio destination for the later renders.
    auto audioSink = make<Recorder>(MEDIASUBTYPE_PCM);
    graph->AddFilter(source.get(), u"Source");
    graph->AddFilter(grabber.get(), u"SampleGrabber");
    graph->AddFilter(audioSink.get(), u"Audio");

    // The audio pin is first; it cannot reach the video grabber, the video pin can.
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(source.get()), nullptr, grabber.get()),
              S_OK);
    ComPtr<IPin> peer;
    EXPECT_EQ(pinOf(source.get(), 0)->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pinOf(source.get(), 1)->ConnectedTo(peer.put()), S_OK);
    // Three filters means the video pin connected straight to the grabber with no converter
    // inserted.
    EXPECT_EQ(classes().size(), 3u);

    // A major type picks the next free pin of that type.
    EXPECT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, static_cast<IBaseFilter*>(source.get()), nullptr,
                                    audioSink.get()),
              E_FAIL);
    // The Video request just before fails with E_FAIL because the only video pin is taken. Audio
    // selects pin 0, which is still free and connects directly to the PCM recorder.
    EXPECT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, static_cast<IBaseFilter*>(source.get()), nullptr,
                                    audioSink.get()),
              S_OK);
    EXPECT_EQ(pinOf(source.get(), 0)->ConnectedTo(peer.put()), S_OK);
}

TEST_F(Registered, FindInterfaceAndFindPinSearchTheGraph)
{
    // A source with its default pin types; the grabber and the tee are created by class id as
    // system objects.
    auto source = make<NumberSource>(2);
    ComPtr<IBaseFilter> grabber, tee;
    ASSERT_EQ(CreateMediaObject(CLSID_SampleGrabber, grabber.put()), S_OK);
    ASSERT_EQ(CreateMediaObject(CLSID_InfTee, tee.put()), S_OK);
    auto recorder = make<Recorder>();
    graph->AddFilter(source.get(), u"Source");
    graph->AddFilter(grabber.get(), u"Grabber");
    graph->AddFilter(tee.get(), u"Tee");
    graph->AddFilter(recorder.get(), u"Recorder");
    // Passing the grabber as the middle filter builds source, grabber, tee. The next render adds
    // tee to recorder, giving a four-filter chain to search.
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(source.get()), grabber.get(), tee.get()),
              S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, tee.get(), nullptr, recorder.get()), S_OK);

    ComPtr<IMediaSeeking> seeking;
    // Searching upstream from the recorder must reach an IMediaSeeking, which lies three filters
    // back.
    EXPECT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, recorder.get(), IMediaSeeking::iid,
                                     seeking.putVoid()),
              S_OK); // on the source's pin
    ComPtr<ISampleGrabber> found;
    // Downstream from the source reaches the grabber, but nothing lies upstream of the source, so
    // the upstream search gives E_NOINTERFACE.
    EXPECT_EQ(builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, source.get(), ISampleGrabber::iid,
                                     found.putVoid()),
              S_OK);
    EXPECT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, source.get(), ISampleGrabber::iid,
                                     found.putVoid()),
              E_NOINTERFACE);
    // With a null criterion the search still reaches the grabber, which lies upstream of the
    // recorder, so it is not limited to one direction.
    EXPECT_EQ(builder->FindInterface(nullptr, nullptr, recorder.get(), ISampleGrabber::iid, found.putVoid()), S_OK);

    // The tee keeps one free output: Output1 is taken, Output2 is the free one.
    ComPtr<IPin> pin;
    // TRUE asks for unconnected pins only, and 0 is the index among the matches.
    ASSERT_EQ(builder->FindPin(tee.get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, pin.put()), S_OK);
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // QueryPinInfo hands back a reference to the owning filter, which must be released here.
    info.pFilter->Release();
    EXPECT_EQ(std::u16string(info.achName), u"Output2");
    // Index 1 among unconnected outputs does not exist, since only one is free. With FALSE,
    // connected pins count too, so index 1 finds Output2.
    EXPECT_EQ(builder->FindPin(tee.get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 1, pin.put()), E_FAIL);
    EXPECT_EQ(builder->FindPin(tee.get(), PINDIR_OUTPUT, nullptr, nullptr, FALSE, 1, pin.put()), S_OK);
    // An input restricted to the audio major type matches no pin of the tee here.
    EXPECT_EQ(builder->FindPin(tee.get(), PINDIR_INPUT, nullptr, &MEDIATYPE_Audio, FALSE, 0, pin.put()), E_FAIL);
}

TEST_F(Registered, TeeBranchesEachReceiveEveryFrame)
{
    // 30 samples, so that any frame a branch drops or gets twice shows in the per-branch counts.
    auto source = make<NumberSource>(30);
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CreateMediaObject(CLSID_InfTee, tee.put()), S_OK);
    auto a = make<Recorder>(), b = make<Recorder>();
    graph->AddFilter(source.get(), u"Source");
    graph->AddFilter(tee.get(), u"Tee");
    graph->AddFilter(a.get(), u"A");
    graph->AddFilter(b.get(), u"B");
    // The first render feeds the tee. Each later render from the tee takes its free output, and a
    // new free one appears, so A and B get separate branches.
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(source.get()), nullptr, tee.get()), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, tee.get(), nullptr, a.get()), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, tee.get(), nullptr, b.get()), S_OK);
    ASSERT_EQ(as<IMediaControl>(graph)->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(as<IMediaEvent>(graph)->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(a->snapshot().size(), 30u);
    EXPECT_EQ(b->snapshot().size(), 30u);
    // Each branch sees end of stream exactly once, so the tee forwards it on every output.
    EXPECT_EQ(a->eos, 1);
    EXPECT_EQ(b->eos, 1);
}

TEST_F(Registered, OutputFileNameOnlyForAvi)
{
    ComPtr<IBaseFilter> mux;
    ComPtr<IFileSinkFilter> sink;
    // The WAVE subtype is refused with E_INVALIDARG even though a file name is given.
    EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_WAVE, u"/tmp/x.wav", mux.put(), sink.put()), E_INVALIDARG);
    // AVI with a null file name is a null-pointer error rather than an invalid argument.
    EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, nullptr, mux.put(), sink.put()), E_POINTER);
    // Neither failed call left a multiplexer or a writer in the graph.
    EXPECT_EQ(classes().size(), 0u);
}

TEST(MediaBuilder, AGraphIsMadeWhenNoneWasGiven)
{
    ComPtr<ICaptureGraphBuilder2> builder;
    // Not the fixture: this builder is made without a graph.
    ASSERT_EQ(CreateMediaObject(CLSID_CaptureGraphBuilder2, builder.put()), S_OK);
    ComPtr<IGraphBuilder> graph, again;
    // The first GetFiltergraph creates a graph and later calls return that same object, as the
    // pointer comparison shows.
    ASSERT_EQ(builder->GetFiltergraph(graph.put()), S_OK);
    ASSERT_EQ(builder->GetFiltergraph(again.put()), S_OK);
    EXPECT_EQ(graph.get(), again.get());
    // Once a graph exists, SetFiltergraph is refused with E_UNEXPECTED, even when given that same
    // graph.
    EXPECT_EQ(builder->SetFiltergraph(graph.get()), E_UNEXPECTED);
}

TEST_F(Registered, ClassRegistryFiltersJoinAndOneThatCannotLoadIsPassedOver)
{
    // DebugCapture collects the debug output searched below for the report about the damaged
    // record.
    comtest::ScopedRegistryFolder folder;
    comtest::DebugCapture debug;
    const ql::ClassRegistry registry = ql::ClassRegistry::fromEnvironment();
    // Builds one class record per class id pointing at a module path that does not exist, turning
    // each "key=value" line into an extra pair.
    auto write = [&](const CLSID& clsid, const std::vector<std::string>& lines) {
        ql::ClassRecord r;
        r.clsid = clsid;
        r.name = "Module filter";
        r.modulePath = "/nonexistent/libmodulefilter.so";
        r.factorySymbol = "DllGetClassObject";
        for (const std::string& line : lines) {
            // The split is at the first '=', so a value may itself contain '='; every line passed
            // here has one.
            const size_t eq = line.find('=');
            r.extras.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        return registry.write(r);
    };
    constexpr CLSID kModuleDecoder{0x1A6E1F50, 0x2B1C, 0x4E7A, {0x9C, 0x11, 0x2D, 0x61, 0x0B, 0x4A, 0x77, 0x10}};
    constexpr CLSID kDamaged{0x1A6E1F50, 0x2B1C, 0x4E7A, {0x9C, 0x11, 0x2D, 0x61, 0x0B, 0x4A, 0x77, 0x11}};
    constexpr CLSID kPlainClass{0x1A6E1F50, 0x2B1C, 0x4E7A, {0x9C, 0x11, 0x2D, 0x61, 0x0B, 0x4A, 0x77, 0x12}};
    // Four records: a proper filter at merit NORMAL+5, one whose pin line is damaged, a class with
    // no filter lines, and one reusing the InfTee class id at preferred merit.
    ASSERT_EQ(write(kModuleDecoder, filterRegistryLines(MERIT_NORMAL + 5, kIn1, kOut2)), S_OK);
    ASSERT_EQ(write(kDamaged, {"FilterMerit=0x600000", "FilterPin0=in nonsense"}), S_OK);
    ASSERT_EQ(write(kPlainClass, {}), S_OK);
    ASSERT_EQ(write(CLSID_InfTee, filterRegistryLines(MERIT_PREFERRED, kIn1, kOut2)), S_OK);

    const auto list = registeredFilters();
    auto count = [&](const CLSID& c) {
        return std::count_if(list.begin(), list.end(), [&](const FilterRegistration& r) { return r.clsid == c; });
    };
    EXPECT_EQ(count(kModuleDecoder), 1);
    // The damaged record is dropped as a whole rather than in part, and its rejection is reported
    // in the debug output.
    EXPECT_EQ(count(kDamaged), 0);
    // A class record without filter lines is an ordinary class, not a filter.
    EXPECT_EQ(count(kPlainClass), 0);
    EXPECT_EQ(count(CLSID_InfTee), 1); // the system entry; the registry cannot replace it
    auto it = std::find_if(list.begin(), list.end(), [&](const FilterRegistration& r) { return r.clsid == kModuleDecoder; });
    EXPECT_EQ(it->merit, MERIT_NORMAL + 5);
    // The entry read from the registry is not marked as a system filter.
    EXPECT_FALSE(it->system);
    bool reported = false;
    // Scans every captured debug line for the damaged-record report.
    for (const std::string& line : debug.lines())
        reported = reported || line.find("damaged filter lines") != std::string::npos;
    EXPECT_TRUE(reported);

    // The module filter ranks first but its module does not load: the next candidate serves.
    auto source = make<NumberSource>(3, std::vector<MediaPinType>{{MEDIATYPE_Video, kTest1}});
    // Candidates that fail to load or refuse the type are passed over, so the search goes on to
    // the next registration.
    auto recorder = make<Recorder>(kTest2);
    graph->AddFilter(source.get(), u"Source");
    graph->AddFilter(recorder.get(), u"Recorder");
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, static_cast<IBaseFilter*>(source.get()), nullptr,
                                    recorder.get()),
              S_OK);
    const auto in = classes();
    // Good is in the graph, so the module filter's failed load did not end the search.
    EXPECT_EQ(std::count(in.begin(), in.end(), kGoodClsid), 1);
}
