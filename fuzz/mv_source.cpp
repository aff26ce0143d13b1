// The export graphs' MV source: the bytes are picture 0 of a three-picture set (read at Load,
// where its header sizes the buffers) and also picture 2 (read while streaming, after a good
// picture 1). A set that loads is played to its end into a null renderer.
#include <cstdlib>
#include <filesystem>

#include "avitools/mv_source.h"
#include "fuzz/fuzz.h"
#include "fuzz/mv_set.h"
#include "platform/media/graph.h"
#include "platform/text/encoding.h"
#include "testsupport/mv_fixture.h"

namespace qlfuzz {

namespace {

constexpr int kFrames = 3;

const std::string& fixtureBase() { return mvSetBase(kFrames); }

// Plays the source's pin into a null renderer; a bounded wait, so a stuck stream is a hang report.
void play(cMVSourceFilter* source)
{
    ql::ComPtr<IGraphBuilder> graph;
    ql::ComPtr<IBaseFilter> renderer;
    if (FAILED(ql::media::CreateFilterGraph(graph.put())) ||
        FAILED(ql::media::CreateMediaObject(CLSID_NullRenderer, renderer.put())))
        std::abort();
    graph->AddFilter(source, u"source");
    graph->AddFilter(renderer.get(), u"renderer");
    ql::ComPtr<IEnumPins> pins;
    ql::ComPtr<IPin> input;
    renderer->EnumPins(pins.put());
    pins->Next(1, input.put(), nullptr);
    if (FAILED(graph->ConnectDirect(source->Pin(), input.get(), nullptr)))
        return;
    ql::ComPtr<IMediaControl> control;
    ql::ComPtr<IMediaEvent> events;
    graph.as(&control);
    graph.as(&events);
    LONG code = 0;
    if (SUCCEEDED(control->Run()) && events->WaitForCompletion(10000, &code) != S_OK)
        std::abort();
    control->Stop();
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    const std::string& base = fixtureBase();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!qltest::writeTextFile(qltest::mvPictureName(base, 0), bytes) ||
        !qltest::writeTextFile(qltest::mvPictureName(base, 2), bytes))
        return 0;
    auto source = ql::makeObject<cMVSourceFilter>();
    if (source->Load(ql::utf8ToUtf16(base + ".mv").c_str(), nullptr) == S_OK)
        play(source.get());
    return 0;
}

void writeSeeds(const std::string& dir)
{
    struct Seed {
        const char* name;
        uint16_t bits;
        int32_t width;
        bool topDown;
    };
    static const Seed kSeeds[] = {
        {"bits1-width33", 1, 33, false}, {"bits4", 4, 9, false},  {"bits8", 8, 9, false},
        {"bits16", 16, 9, false},        {"bits24", 24, 9, false}, {"bits24-top-down", 24, 9, true},
        {"bits32", 32, 9, false},
    };
    for (const Seed& s : kSeeds) {
        qltest::MvPicture picture;
        picture.bitCount = s.bits;
        picture.width = s.width;
        picture.topDown = s.topDown;
        writeSeed(dir, std::string(s.name) + ".bmp", qltest::mvBitmapBytes(picture, 0));
    }
    for (uint16_t bits : {16, 24, 32})
        writeSeed(dir, "largest-size-bits" + std::to_string(bits) + ".bmp", qltest::mvLargestClaimedBitmap(bits));
}

} // namespace qlfuzz
