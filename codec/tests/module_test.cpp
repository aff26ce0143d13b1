// The codec module end to end: registration from another process into a private registry, the
// class factory, and graphs that find the decoder by subtype and merit (a push source, a QLB8
// AVI through the AVI splitter, a ".qlvideo" recording through the registered source filter),
// until the codec is unregistered.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "codec/bayer8_decoder.h"
#include "codec/tests/bayer_reference.h"
#include "testsupport/graph_fixtures.h"
#include "codec/tests/qlb8_avi.h"
#include "codec/tests/qlb8_recording.h"
#include "codec/tests/qlb8_samples.h"
#include "common/qlvideo_source.h"
#include "platform/com/create.h"
#include "platform/com/module.h"
#include "platform/com/registry.h"
#include "platform/kernel/library.h"
#include "platform/media/systemfilters.h"
#include "platform/text/encoding.h"
#include "testsupport/file_bytes.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/tempfolder.h"

// Declared so the spawned tool inherits this process's environment, including the registry folder
// that SetUp points it at.
extern char** environ;

using ql::media::CMediaType;
using namespace qlb8test;
using namespace graphtest;

namespace {

// Path of the codec module, from a build-time macro.
const std::string kModule = QLCODEC_MODULE;

// Runs the registration tool as its own process, as an installer would; its exit status.
int regsvr(const char* action)
{
    // argv[0] is the tool's own path, followed by the action and the module.
    const char* argv[] = {QLCODEC_REGSVR, action, kModule.c_str(), nullptr};
    pid_t pid = 0;
    // A failed spawn, a wait that returns another pid, or an exit by signal all give -1, which no
    // exit status equals.
    if (posix_spawn(&pid, QLCODEC_REGSVR, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Each test gets an empty registry of its own, with the codec registered into it.
class CodecModule : public ::testing::Test {
protected:
    // Saves any previous registry folder, points the variable at this test's empty folder and
    // registers into it; the assertion ends the test if registration fails.
    void SetUp() override
    {
        if (const char* old = std::getenv(ql::kRegistryFolderVariable))
            m_previous = old;
        setenv(ql::kRegistryFolderVariable, m_registry.path().c_str(), 1);
        ASSERT_EQ(regsvr("register"), 0);
    }
    // Releases unused libraries first, then restores the variable, or unsets it when nothing was
    // saved.
    void TearDown() override
    {
        ql::freeUnusedLibraries();
        if (m_previous.empty())
            unsetenv(ql::kRegistryFolderVariable);
        else
            setenv(ql::kRegistryFolderVariable, m_previous.c_str(), 1);
    }

    // The mosaics of a short stream and its layout-2 samples (pattern 3, colour, some gains).
    struct Clip {
        int w = 16, h = 6;
        std::vector<std::vector<uint8_t>> mosaics, samples;
        bayerref::Gains gains{1.25, 1, 1.5};
    };
    static Clip clip(int frames)
    {
        Clip c;
        for (int i = 0; i < frames; ++i) {
            // Seeds 7, 8 and so on make the clip the same in every test. Each sample uses pattern
            // 3, colour and the clip's gains, matching what expectedRGB32 develops.
            c.mosaics.push_back(bayerref::randomMosaic(c.w, c.h, uint32_t(7 + i)));
            c.samples.push_back(sample2({3, 1, 0, c.gains}, c.mosaics.back()));
        }
        return c;
    }
    // RGB32 as the Sample Grabber asks for it: bottom-up rows.
    static std::vector<uint8_t> expectedRGB32(const Clip& c, size_t i)
    {
        auto top = bayerref::develop(c.mosaics[i].data(), c.w, c.h, 3, bayerref::Out::RGB32, true, c.gains);
        std::vector<uint8_t> out(top.size());
        // 16 pixels of 4 bytes need no padding, so rows of 64 bytes are reversed whole.
        const size_t row = size_t(4 * c.w);
        for (size_t y = 0; y < size_t(c.h); ++y)
            std::memcpy(out.data() + (size_t(c.h) - 1 - y) * row, top.data() + y * row, row);
        return out;
    }

    // Renders a pin or a filter (a file source: through its splitter) into a Sample Grabber that
    // takes RGB32; the frames it saw.
    static HRESULT renderToGrabber(IGraphBuilder* graph, IUnknown* source, std::vector<Frame>* frames,
                                   bool* decoderInserted)
    {
        ql::ComPtr<ICaptureGraphBuilder2> builder;
        ql::ComPtr<IBaseFilter> grabberFilter;
        ql::ComPtr<ISampleGrabber> grabber;
        // Any failure while setting up the builder or the grabber collapses to E_FAIL.
        if (FAILED(ql::media::CreateCaptureGraphBuilder(builder.put())) || FAILED(builder->SetFiltergraph(graph)) ||
            FAILED(ql::media::CreateMediaObject(CLSID_SampleGrabber, grabberFilter.put())) ||
            FAILED(grabberFilter.as(&grabber)))
            return E_FAIL;
        CMediaType rgb32;
        rgb32.SetType(&MEDIATYPE_Video);
        rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
        // Only the major type and subtype are set, so any RGB32 size offered upstream is accepted.
        grabber->SetMediaType(&rgb32);
        auto collector = ql::makeObject<FrameCollector>();
        // Mode 0 has the grabber call the collector's SampleCB for each sample.
        grabber->SetCallback(collector.get(), 0);
        graph->AddFilter(grabberFilter.get(), u"grabber");
        // With no category or media type given, the builder connects source to grabber through
        // whatever intermediate filters it finds; its error is returned as is.
        const HRESULT hr = builder->RenderStream(nullptr, nullptr, source, nullptr, grabberFilter.get());
        if (FAILED(hr))
            return hr;
        *decoderInserted = false;
        ql::ComPtr<IEnumFilters> filters;
        graph->EnumFilters(filters.put());
        ql::ComPtr<IBaseFilter> f;
        // Scans every filter in the graph for the decoder's class.
        while (filters->Next(1, f.put(), nullptr) == S_OK) {
            CLSID clsid{};
            if (SUCCEEDED(f->GetClassID(&clsid)) && clsid == qlcodec::CLSID_qlBayer8Decorder)
                *decoderInserted = true;
        }
        // Frames are copied out only after a complete run; an abort returns E_FAIL and leaves
        // frames untouched.
        if (runToEnd(graph) != EC_COMPLETE)
            return E_FAIL;
        *frames = collector->frames();
        return S_OK;
    }

    // A fresh temporary folder for each test instance, named in the registry variable during
    // SetUp.
    qltest::TempFolder m_registry{"qlcodecreg"};
    std::string m_previous;
};

// Reads the entries the tool wrote: the decoder's name, its canonical module path, merit 0x600000,
// one video input of subtype QLB8 (whose first GUID field is its FOURCC) and one output with a
// GUID_NULL subtype. The source filter has the same merit, no inputs and one video output. After
// unregistering, the handle finds neither class.
TEST_F(CodecModule, RegistrationWritesBothFiltersWithMeritAndPins)
{
    const auto registry = ql::ClassRegistry::fromEnvironment();
    const auto decoder = registry.find(qlcodec::CLSID_qlBayer8Decorder);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->name, "Korvel qlBayer8 Decorder");
    EXPECT_EQ(decoder->modulePath, std::filesystem::canonical(kModule).string());
    ql::media::FilterRegistration r;
    ASSERT_TRUE(ql::media::parseFilterRegistry(decoder->extras, &r));
    EXPECT_EQ(r.merit, 0x600000u);
    ASSERT_EQ(r.inputs.size(), 1u);
    EXPECT_EQ(r.inputs[0].major, MEDIATYPE_Video);
    EXPECT_EQ(r.inputs[0].subtype, qlcodec::MEDIASUBTYPE_QLB8);
    EXPECT_EQ(qlcodec::MEDIASUBTYPE_QLB8.Data1, MAKEFOURCC('Q', 'L', 'B', '8'));
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].subtype, GUID_NULL);

    const auto source = registry.find(CLSID_qlVideoSourceFilter);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->name, "Korvel qlVideo Source Filter");
    ASSERT_TRUE(ql::media::parseFilterRegistry(source->extras, &r));
    EXPECT_EQ(r.merit, 0x600000u);
    EXPECT_TRUE(r.inputs.empty());
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(r.outputs[0].major, MEDIATYPE_Video);
    EXPECT_EQ(r.outputs[0].subtype, GUID_NULL);

    ASSERT_EQ(regsvr("unregister"), 0);
    EXPECT_FALSE(registry.find(qlcodec::CLSID_qlBayer8Decorder));
    EXPECT_FALSE(registry.find(CLSID_qlVideoSourceFilter));
}

// Loads the module directly. Its factory refuses a class it does not serve, and DllCanUnloadNow
// answers S_FALSE while an object is alive and S_OK before and after.
TEST_F(CodecModule, ClassFactoryServesOnlyItsTwoClasses)
{
    ql::SharedLibrary module;
    ASSERT_EQ(module.open(kModule), S_OK) << module.error();
    auto getClassObject = module.function<ql::DllGetClassObjectFunction>("DllGetClassObject");
    auto canUnload = module.function<ql::DllCanUnloadNowFunction>("DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnload);
    void* factory = nullptr;
    EXPECT_EQ(getClassObject(CLSID_SampleGrabber, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(canUnload(), S_OK);
    {
        ql::ComPtr<IBaseFilter> decoder;
        ASSERT_EQ(ql::createInstance(qlcodec::CLSID_qlBayer8Decorder, nullptr, IBaseFilter::iid, decoder.putVoid()),
                  S_OK);
        CLSID clsid{};
        EXPECT_EQ(decoder->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, qlcodec::CLSID_qlBayer8Decorder);
        EXPECT_EQ(canUnload(), S_FALSE) << "a live object keeps the module";
    }
    EXPECT_EQ(canUnload(), S_OK);
}

// An outer object for aggregation: it only holds whatever inner object it is given.
struct IOuterProbe : IUnknown {
    static constexpr IID iid{0x6E1F2A3B, 0x4C5D, 0x4E6F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
};
class Outer final : public ql::ComObject<IOuterProbe> {};

// The decoder, created with an outer object, returns its inner IUnknown, and a query through its
// IBaseFilter finds the outer's probe. The source filter accepts the outer pointer but answers
// only for itself: no probe, no pins before a file is loaded, and IFileSourceFilter present.
TEST_F(CodecModule, DecoderAggregatesAndTheSourceFilterStandsAlone)
{
    auto outer = ql::makeObject<Outer>();
    IUnknown* outerUnknown = static_cast<IOuterProbe*>(outer.get());

    ql::ComPtr<IUnknown> inner;
    ASSERT_EQ(ql::createInstance(qlcodec::CLSID_qlBayer8Decorder, outerUnknown, IID_IUnknown, inner.putVoid()), S_OK);
    IBaseFilter* viaInner = nullptr;
    ASSERT_EQ(inner->QueryInterface(IBaseFilter::iid, reinterpret_cast<void**>(&viaInner)), S_OK);
    // The aggregated filter's interfaces delegate to the outer object.
    IOuterProbe* probe = nullptr;
    EXPECT_EQ(viaInner->QueryInterface(IOuterProbe::iid, reinterpret_cast<void**>(&probe)), S_OK);
    // The successful query added a reference, released here; the inner object is dropped before
    // the source-filter part.
    if (probe)
        probe->Release();
    viaInner->Release();
    inner.reset();

    ql::ComPtr<IUnknown> source;
    ASSERT_EQ(ql::createInstance(CLSID_qlVideoSourceFilter, outerUnknown, IID_IUnknown, source.putVoid()), S_OK)
        << "aggregation is not refused";
    IOuterProbe* notThere = nullptr;
    EXPECT_EQ(source->QueryInterface(IOuterProbe::iid, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE)
        << "the source filter stands alone";
    ql::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(source.as(&filter), S_OK);
    ql::ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
    ql::ComPtr<IPin> pin;
    EXPECT_NE(pins->Next(1, pin.put(), nullptr), S_OK) << "no file, no pins";
    ql::ComPtr<IFileSourceFilter> file;
    EXPECT_EQ(source.as(&file), S_OK);
}

TEST_F(CodecModule, GraphsInsertTheDecoderByMeritOnlyWhileRegistered)
{
    const Clip c = clip(3);
    // The first pass runs with the codec registered; the second unregisters first and expects
    // rendering to fail.
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "unregistered");
        if (!registered) {
            ASSERT_EQ(regsvr("unregister"), 0);
        }
        ql::ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
        auto source = ql::makeObject<PushSource>(qlb8Type(c.w, c.h), c.samples);
        graph->AddFilter(source.get(), u"source");
        std::vector<Frame> frames;
        bool inserted = false;
        // The test never adds the decoder, so finding it in the graph shows the builder inserted
        // it itself.
        const HRESULT hr = renderToGrabber(graph.get(), source->OutputPin(), &frames, &inserted);
        if (!registered) {
            EXPECT_TRUE(FAILED(hr)) << "nothing can turn QLB8 into RGB32";
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_TRUE(inserted);
        ASSERT_EQ(frames.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(frames[i].bytes, expectedRGB32(c, i)) << i;
    }
}

// The AVI is written once and rendered from its source filter in both passes; while the codec is
// registered, each frame must equal the bottom-up reference.
TEST_F(CodecModule, Qlb8AviRendersThroughTheSplitterAndTheCodecUntilUnregistered)
{
    const Clip c = clip(4);
    qltest::TempFolder folder("qlcodecavi");
    const std::string path = folder.file("bayer.avi");
    ASSERT_TRUE(writeQlb8Avi(path, c.w, c.h, c.samples));
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "unregistered");
        if (!registered) {
            ASSERT_EQ(regsvr("unregister"), 0);
        }
        ql::ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
        ql::ComPtr<IBaseFilter> source;
        // The graph picks the source filter for the file itself.
        ASSERT_EQ(graph->AddSourceFilter(ql::utf8ToUtf16(path).c_str(), nullptr, source.put()), S_OK);
        std::vector<Frame> frames;
        bool inserted = false;
        const HRESULT hr = renderToGrabber(graph.get(), source.get(), &frames, &inserted);
        if (!registered) {
            EXPECT_TRUE(FAILED(hr));
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_TRUE(inserted);
        ASSERT_EQ(frames.size(), c.samples.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].bytes, expectedRGB32(c, i)) << i;
    }
}

// The source filter is made through its registered class and loads the file before it joins the
// graph. Its output pin, which appears only after loading, is rendered into the grabber, and the
// decoder must be inserted.
TEST_F(CodecModule, QlvideoRecordingWithABayerTrackDecodesThroughTheRegisteredSource)
{
    const Clip c = clip(3);
    qltest::TempFolder folder("qlcodecqlv");
    const std::string path = folder.file("bayer.qlvideo");
    ASSERT_TRUE(writeQlb8Recording(path, c.w, c.h, c.samples));

    ql::ComPtr<IBaseFilter> source;
    ASSERT_EQ(ql::createInstance(CLSID_qlVideoSourceFilter, nullptr, IBaseFilter::iid, source.putVoid()), S_OK);
    ql::ComPtr<IFileSourceFilter> file;
    ASSERT_EQ(source.as(&file), S_OK);
    ASSERT_EQ(file->Load(ql::utf8ToUtf16(path).c_str(), nullptr), S_OK);
    ql::ComPtr<IPin> pin = findPin(source.get(), PINDIR_OUTPUT);
    ASSERT_TRUE(pin);

    ql::ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(source.get(), u"qlvideo")));
    std::vector<Frame> frames;
    bool inserted = false;
    ASSERT_EQ(renderToGrabber(graph.get(), pin.get(), &frames, &inserted), S_OK);
    EXPECT_TRUE(inserted);
    ASSERT_EQ(frames.size(), c.samples.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].bytes, expectedRGB32(c, i)) << i;
}

// The registered class refuses what the reader refuses: the same recording claiming 2^60 frames
// (a length no 64-bit time holds) does not load.
TEST_F(CodecModule, RegisteredSourceRefusesAHeaderBeyondTheTimeRange)
{
    qltest::TempFolder folder("qlcodecqlv");
    const std::string path = folder.file("long.qlvideo");
    ASSERT_TRUE(writeQlb8Recording(path, 16, 6, clip(1).samples));
    std::vector<uint8_t> bytes = qltest::fileByteVector(path);
    // Only the frame-count field changes; the rest of the file stays as written.
    qltest::put64(bytes, qltest::qlv::kFrameCount, uint64_t{1} << 60);
    ASSERT_TRUE(qltest::writeBytes(path, bytes));

    ql::ComPtr<IBaseFilter> source;
    ASSERT_EQ(ql::createInstance(CLSID_qlVideoSourceFilter, nullptr, IBaseFilter::iid, source.putVoid()), S_OK);
    ql::ComPtr<IFileSourceFilter> file;
    ASSERT_EQ(source.as(&file), S_OK);
    EXPECT_EQ(file->Load(ql::utf8ToUtf16(path).c_str(), nullptr), E_UNEXPECTED);
    // After the refused load, the filter exposes no output pin.
    EXPECT_FALSE(findPin(source.get(), PINDIR_OUTPUT));
}

} // namespace
