// A script's long session, every object reached by ProgID and member name as a script host
// reaches it: names and texts that the data file cannot keep, failed loads, two threads on one
// data set, numbers that are no addresses, and positions no device point can hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "testsupport/tempfolder.h"

namespace {

using namespace ql::kvd;
using kvdctltest::Canvas;
using kvdctltest::objectOf;
using ql::AutomationClient;
using ql::Variant;

AutomationClient byProgId(const char* progId)
{
    // On failure the error is recorded and an empty client is returned, so the test goes on and
    // fails at the first use.
    AutomationClient made;
    EXPECT_EQ(AutomationClient::create(progId, &made), S_OK) << progId;
    return made;
}

Variant result(AutomationClient& object, const char* name, std::initializer_list<Variant> args = {})
{
    Variant out;
    // The dispatch call itself must succeed; a refusal that a member reports through its result
    // value is left to the caller.
    EXPECT_EQ(object.call(name, args, &out), S_OK) << name;
    return out;
}

AutomationClient item(AutomationClient& data, const char* collection, int32_t index)
{
    AutomationClient items = objectOf(kvdctltest::get(data, collection));
    return objectOf(result(items, "Item", {index}));
}

int32_t countOf(AutomationClient& data, const char* collection)
{
    AutomationClient items = objectOf(kvdctltest::get(data, collection));
    return kvdctltest::get(items, "Count").asInt32();
}

// A text given as UTF-16, as a script holds it (lone surrogates included).
Variant wide(std::u16string_view text)
{
    // The BSTR is built straight from UTF-16, so lone surrogates and an embedded NUL reach the
    // server as given, which a round trip through UTF-8 could not carry.
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = ql::bstrFromUtf16(text);
    return v;
}

std::u16string wideOf(const Variant& v)
{
    // A result that is not a BSTR reads as the empty string, so it compares unequal to any
    // non-empty expected text.
    return v.vt == VT_BSTR ? std::u16string(ql::bstrView(v.bstrVal)) : std::u16string();
}

// A new data set made the way a script makes one: 10 frames for a movie in folder.
AutomationClient newSet(const qltest::TempFolder& folder)
{
    // Create's second argument is 0 here; the frame count of 10 is what the load test later checks
    // is kept.
    AutomationClient data = byProgId(kKvdDataProgId);
    EXPECT_TRUE(result(data, "Create", {Variant(folder.file("clip.avi")), int32_t(0)}).asBool());
    EXPECT_EQ(data.put("FrameCount", int32_t(10)), S_OK);
    return data;
}

AutomationClient loaded(const std::string& path)
{
    AutomationClient data = byProgId(kKvdDataProgId);
    EXPECT_TRUE(result(data, "Load", {Variant(path)}).asBool()) << path;
    return data;
}

struct TextCase {
    const char* what;
    std::u16string text;
    bool kept; // stored and read back as given; otherwise refused at the call
};

// kept is what every entry of kMembers must answer: true means the text reads back exactly, both
// in memory and after SaveAs and Load; false means the call refuses it and the previous value
// stays.
const TextCase kTexts[] = {
    {"ASCII", u"Tracer 1", true},
    {"kanji and kana", u"追跡点ア", true},
    {"half-width kana", u"ｶﾒﾗ", true},
    {"half-width kana whose CP932 bytes are UTF-8", u"ﾃｽ", true},
    {"full-width tilde", u"～", true},
    {"backslash", u"a\\b", true},
    {"comma inside", u"a, b", true},
    {"trailing blank", u"x ", true},
    {"e acute", u"café", false},
    {"e grave", u"cafè", false},
    {"emoji", u"run\U0001F3C3", false},
    {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", false},
    {"lone low surrogate of a byte", std::u16string(u"a") + char16_t(0xDC81) + u"b", false},
    {"wave dash", u"〜", false},
    {"yen sign", u"¥100", false},
    {"leading blank", u" x", false},
    {"leading tab", u"\tx", false},
    {"leading comma", u",x", false},
    {"CR LF inside", u"a\r\nb", false},
    {"NUL inside", std::u16string(u"a\0b", 3), false},
};

// Where a script puts a name or text that the data file stores.
struct Session {
    // The first tracer, graph and region of the set held in data.
    AutomationClient data, tracer, graph, region;

    // Reattaches to a loaded set by taking item 1 of Tracers, Graphs and Regions.
    static Session of(AutomationClient data)
    {
        Session s{data, item(data, "Tracers", 1), item(data, "Graphs", 1), item(data, "Regions", 1)};
        return s;
    }
};

// A put and a get on one stored name or text, so every member runs through the same checks.
struct TextMember {
    const char* what;
    // S_OK with accepted set, or the refusal the member answers.
    HRESULT (*put)(Session&, const Variant&, bool* accepted);
    std::u16string (*get)(Session&);
};

HRESULT putProperty(AutomationClient& object, const char* name, const Variant& v, bool* accepted)
{
    // E_INVALIDARG counts as a clean refusal: it comes back as S_OK with accepted false, so the
    // caller's S_OK check holds both when the text is taken and when it is refused, while any
    // other failure passes through.
    const HRESULT hr = object.put(name, v);
    *accepted = hr == S_OK;
    return hr == E_INVALIDARG ? S_OK : hr;
}

const TextMember kMembers[] = {
    {"Rename",
     [](Session& s, const Variant& v, bool* accepted) {
         // Rename and SetProperty answer a refusal through their boolean result, so accepted comes
         // from ok and the HRESULT is passed on unchanged.
         Variant ok;
         const HRESULT hr = s.tracer.call("Rename", {v}, &ok);
         *accepted = ok.asBool();
         return hr;
     },
     [](Session& s) { return wideOf(kvdctltest::get(s.tracer, "Name")); }},
    {"tracer Description",
     [](Session& s, const Variant& v, bool* accepted) { return putProperty(s.tracer, "Description", v, accepted); },
     [](Session& s) { return wideOf(kvdctltest::get(s.tracer, "Description")); }},
    {"graph Name", [](Session& s, const Variant& v, bool* accepted) { return putProperty(s.graph, "Name", v, accepted); },
     [](Session& s) { return wideOf(kvdctltest::get(s.graph, "Name")); }},
    {"region Name",
     [](Session& s, const Variant& v, bool* accepted) { return putProperty(s.region, "Name", v, accepted); },
     [](Session& s) { return wideOf(kvdctltest::get(s.region, "Name")); }},
    {"UnitScale", [](Session& s, const Variant& v, bool* accepted) { return putProperty(s.data, "UnitScale", v, accepted); },
     [](Session& s) { return wideOf(kvdctltest::get(s.data, "UnitScale")); }},
    {"UnitTime", [](Session& s, const Variant& v, bool* accepted) { return putProperty(s.data, "UnitTime", v, accepted); },
     [](Session& s) { return wideOf(kvdctltest::get(s.data, "UnitTime")); }},
    {"SetProperty DataView",
     [](Session& s, const Variant& v, bool* accepted) {
         Variant ok;
         const HRESULT hr = s.data.call("SetProperty", {Variant("DataView"), v}, &ok);
         *accepted = ok.asBool();
         return hr;
     },
     [](Session& s) {
         // DataView is read through an out BSTR that this lambda owns and frees after copying it.
         BSTR text = nullptr;
         Variant found;
         EXPECT_EQ(s.data.call("GetProperty", {Variant("DataView"), ql::byRef(text)}, &found), S_OK);
         std::u16string out(ql::bstrView(text));
         SysFreeString(text);
         return out;
     }},
};

// A set holding one tracer with a position, one graph and one region with a shape, each named.
Session newSession(const qltest::TempFolder& folder)
{
    // The tracer named "T" at (1, 2) in frame 0 is what the load test later checks survives failed
    // loads; the region handle goes through a script as a 32-bit number.
    Session s = {newSet(folder), {}, {}, {}};
    s.tracer = objectOf(result(s.data, "CreateTracer"));
    EXPECT_TRUE(result(s.tracer, "Rename", {Variant("T")}).asBool());
    EXPECT_TRUE(result(s.tracer, "SetPosition", {int32_t(0), 1.0, 2.0}).asBool());
    s.graph = objectOf(result(s.data, "CreateGraph"));
    s.region = objectOf(result(s.data, "CreateRegion"));
    EXPECT_EQ(s.region.call("SetHandle", {int32_t(CreateRectRgn(0, 0, 8, 8))}), S_OK);
    return s;
}

TEST(ScriptTexts, EachNameOrTextIsRefusedOrReadBackAsGiven)
{
    kvdctltest::ServerModule server;
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.what);
        // A fresh folder and session per case, so a text accepted in one case cannot be the before
        // value of the next.
        qltest::TempFolder folder;
        Session s = newSession(folder);
        // The values before any put are what each member must still answer after a refusal.
        std::vector<std::u16string> before;
        for (const TextMember& m : kMembers)
            before.push_back(m.get(s));
        for (const TextMember& m : kMembers) {
            bool accepted = false;
            // Each member answers S_OK at the call whether it takes or refuses the text; only
            // accepted differs.
            EXPECT_EQ(m.put(s, wide(c.text), &accepted), S_OK) << m.what;
            EXPECT_EQ(accepted, c.kept) << m.what;
        }
        const std::string path = folder.file("saved.kvd");
        ASSERT_TRUE(result(s.data, "SaveAs", {Variant(path)}).asBool());
        Session back = Session::of(loaded(path));
        for (size_t i = 0; i < std::size(kMembers); ++i) {
            const TextMember& m = kMembers[i];
            // Checked both in memory and on the reloaded set, so a text that is accepted but
            // stored differently fails the second check.
            EXPECT_TRUE(m.get(s) == (c.kept ? c.text : before[i])) << m.what << " in memory";
            EXPECT_TRUE(m.get(back) == (c.kept ? c.text : before[i])) << m.what << " after SaveAs and Load";
        }
        if (c.kept) {
            // The graph and region now carry the same name as the tracer, yet Find with it must
            // answer the tracer.
            AutomationClient found = objectOf(result(back.data, "Find", {wide(c.text)}));
            EXPECT_EQ(kvdctltest::handleOf(found), kvdctltest::handleOf(back.tracer));
        }
    }
}

TEST(ScriptTexts, NoTwoAcceptedNamesBecomeOne)
{
    kvdctltest::ServerModule server;
    qltest::TempFolder folder;
    AutomationClient data = newSet(folder);
    // Near twins side by side: each keeps its own name in the file, or is refused and keeps the
    // name it had.
    std::vector<std::u16string> expected;
    // n numbers the tracers, so their own names run tA, tB and so on, one per case and all
    // distinct.
    int n = 0;
    for (const TextCase& c : kTexts) {
        AutomationClient tracer = objectOf(result(data, "CreateTracer"));
        const std::u16string own = u"t" + std::u16string(1, char16_t(u'A' + n++));
        ASSERT_TRUE(result(tracer, "Rename", {wide(own)}).asBool());
        // One tracer per case, so near twins such as the two e accents or the two tildes sit side
        // by side in one file.
        EXPECT_EQ(result(tracer, "Rename", {wide(c.text)}).asBool(), c.kept) << c.what;
        expected.push_back(c.kept ? c.text : own);
    }
    const std::string path = folder.file("twins.kvd");
    ASSERT_TRUE(result(data, "SaveAs", {Variant(path)}).asBool());
    AutomationClient back = loaded(path);
    AutomationClient objects = objectOf(kvdctltest::get(back, "Objects"));
    std::vector<Variant> items;
    ASSERT_EQ(objects.items(&items), S_OK);
    std::vector<std::u16string> names;
    for (const Variant& v : items) {
        AutomationClient object = objectOf(v);
        names.push_back(wideOf(kvdctltest::get(object, "Name")));
    }
    // Comparing whole vectors catches two names that merged into one as well as any change of
    // order on the reload.
    EXPECT_TRUE(names == expected);
}

TEST(ScriptLoad, AFailedLoadOrCreateKeepsTheSetAndItsWrappers)
{
    kvdctltest::ServerModule server;
    qltest::TempFolder folder;
    Session s = newSession(folder);
    // A wrapper taken from the Objects collection is checked alongside the direct ones.
    AutomationClient collected = item(s.data, "Objects", 1);
    const int32_t set = kvdctltest::handleOf(s.data);
    const std::string damaged = folder.file("damaged.kvd");
    // The file carries only a header and no body.
    std::ofstream(damaged, std::ios::binary) << "[KVD]\r\nVersion, 3.0\r\n";
    // A movie path of 260 characters at the root.
    const std::string longMovie = "/" + std::string(255, 'm') + ".avi";

    struct {
        const char* member;
        Variant argument;
    } failures[] = {
        {"Load", Variant(folder.file("missing.kvd"))},
        {"Load", Variant(damaged)},
        {"Load", Variant(folder.path())},
        {"Create", Variant(longMovie)},
    };
    // Each failure must be reported as a false result with the dispatch call succeeding, and
    // afterwards the handle, frame count, tracer name and position, graph and region must all be
    // as before.
    for (auto& f : failures) {
        SCOPED_TRACE(f.argument.asUtf8().substr(0, 80));
        Variant ok;
        if (std::string(f.member) == "Create")
            ASSERT_EQ(s.data.call("Create", {f.argument, int32_t(0)}, &ok), S_OK);
        else
            ASSERT_EQ(s.data.call("Load", {f.argument}, &ok), S_OK);
        EXPECT_FALSE(ok.asBool());
        EXPECT_EQ(kvdctltest::handleOf(s.data), set);
        EXPECT_EQ(kvdctltest::get(s.data, "FrameCount").asInt32(), 10);
        EXPECT_EQ(kvdctltest::get(s.tracer, "Name").asUtf8(), "T");
        EXPECT_EQ(kvdctltest::get(collected, "Name").asUtf8(), "T");
        double x = 0, y = 0;
        EXPECT_TRUE(result(s.tracer, "GetPosition", {int32_t(0), ql::byRef(x), ql::byRef(y)}).asBool());
        EXPECT_EQ(x, 1.0);
        EXPECT_EQ(y, 2.0);
        EXPECT_EQ(s.graph.put("Name", Variant("g")), S_OK);
        EXPECT_NE(result(s.region, "GetHandle").asInt32(), 0);
    }
    // The set is still whole: it saves and reloads.
    const std::string path = folder.file("kept.kvd");
    // The Objects count of 1 on the reloaded set is checked after all four failures.
    ASSERT_TRUE(result(s.data, "SaveAs", {Variant(path)}).asBool());
    AutomationClient back = loaded(path);
    EXPECT_EQ(countOf(back, "Objects"), 1);
}

// One thread of a script host: mixed calls on one data object shared with another thread. Every
// call answers cleanly: S_OK, or E_FAIL (E_INVALIDARG as an argument) for an object the other
// thread removed meanwhile.
void scriptThread(IDispatch* shared, char tag, int rounds, int* unclean)
{
    AutomationClient data(shared);
    // Any HRESULT other than S_OK, E_FAIL or E_INVALIDARG counts as unclean, and the count is what
    // the test asserts is zero.
    auto clean = [&](HRESULT hr) { *unclean += hr != S_OK && hr != E_FAIL && hr != E_INVALIDARG; };
    for (int i = 0; i < rounds; ++i) {
        Variant made;
        clean(data.call("CreateTracer", {}, &made));
        AutomationClient tracer;
        // A round whose CreateTracer failed has no tracer to work with, so it is skipped.
        if (AutomationClient::fromVariant(made, &tracer) != S_OK)
            continue;
        Variant ok;
        clean(tracer.call("Rename", {Variant(std::string(1, tag) + std::to_string(i))}, &ok));
        clean(tracer.call("SetPosition", {int32_t(i % 10), double(i), double(tag)}, &ok));
        double x = 0, y = 0;
        clean(tracer.call("GetPosition", {int32_t(i % 10), ql::byRef(x), ql::byRef(y)}, &ok));
        Variant objects;
        clean(data.get("Objects", &objects));
        AutomationClient list;
        if (AutomationClient::fromVariant(objects, &list) == S_OK) {
            Variant count, first;
            clean(list.get("Count", &count));
            // Every third round removes whatever object is item 1, which may belong to the other
            // thread or already be gone.
            if (list.call("Item", {int32_t(1)}, &first) == S_OK && i % 3 == 0) {
                AutomationClient oldest = objectOf(first);
                clean(oldest.call("Remove", {}, &ok));
            }
        }
        Variant found, name;
        // Looks up a name from about half as many rounds back, which may have been removed by
        // then.
        clean(data.call("Find", {Variant(std::string(1, tag) + std::to_string(i / 2))}, &found));
        clean(tracer.get("Name", &name));
        // Rounds 1, 5, 9 and so on attach a new stick to this round's tracer, which the other
        // thread may remove, leaving the stick without it.
        if (i % 4 == 1) {
            Variant stick;
            clean(data.call("CreateStick", {}, &stick));
            AutomationClient s;
            if (AutomationClient::fromVariant(stick, &s) == S_OK)
                clean(s.putRef("Tracer1", made));
        }
        // Rounds 2, 7, 12 and so on remove this round's own tracer after it has been used.
        if (i % 5 == 2)
            clean(tracer.call("Remove", {}, &ok));
    }
}

TEST(ScriptThreads, TwoThreadsOnOneDataSetAndTheSetSavesAndReloads)
{
    kvdctltest::ServerModule server;
    qltest::TempFolder folder;
    AutomationClient data = newSet(folder);
    // Each thread counts into its own element, so the counters are never written by both threads.
    int unclean[2] = {0, 0};
    constexpr int kRounds = 400; // about ten calls a round
    // Both threads call through the same IDispatch pointer of one data object.
    std::thread worker(scriptThread, data.object(), 'w', kRounds, &unclean[0]);
    scriptThread(data.object(), 'm', kRounds, &unclean[1]);
    worker.join();
    EXPECT_EQ(unclean[0], 0);
    EXPECT_EQ(unclean[1], 0);

    const int32_t count = countOf(data, "Objects");
    EXPECT_GT(count, 0);
    const std::string path = folder.file("threads.kvd");
    ASSERT_TRUE(result(data, "SaveAs", {Variant(path)}).asBool());
    AutomationClient back = loaded(path);
    // Sticks that lost a tracer are not stored; every tracer is.
    EXPECT_EQ(countOf(back, "Tracers"), countOf(data, "Tracers"));
    const std::string again = folder.file("again.kvd");
    ASSERT_TRUE(result(back, "SaveAs", {Variant(again)}).asBool());
    AutomationClient twice = loaded(again);
    EXPECT_EQ(countOf(twice, "Objects"), countOf(back, "Objects"));
}

TEST(ScriptAddresses, NumbersThatCannotBeAddressesAreRefused)
{
    kvdctltest::ServerModule server;
    kvdctltest::ensureGuiApplication();
    qltest::TempFolder folder;
    AutomationClient data = newSet(folder);
    AutomationClient graph = objectOf(result(data, "CreateGraph"));
    AutomationClient helper = byProgId(kKvdDrawHelperProgId);
    // The helper draws with this set, onto the canvas opened by BeginDraw.
    ASSERT_EQ(helper.putRef("KvdData", Variant(data.object())), S_OK);
    Canvas canvas(16, 16);
    ASSERT_EQ(helper.call("BeginDraw", {canvas.id(), int32_t(0), int32_t(0), int32_t(0), 1.0}), S_OK);

    // Real memory: a 4 x 4 picture with its header, and a copy of the header 2 bytes off.
    static struct alignas(8) {
        // Static and 8-aligned, so the header is a readable picture header at an aligned address,
        // while raw + 2 holds a byte-for-byte copy of it that is off by 2.
        BITMAPINFO info;
        uint8_t pixels[64];
        uint8_t raw[64];
    } memory;
    memory.info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(memory.raw + 2, &memory.info, sizeof(BITMAPINFOHEADER));
    // Turns a real pointer, plus an optional byte offset, into the 64-bit number a script would
    // pass.
    auto at = [](const void* p, intptr_t delta = 0) { return int64_t(reinterpret_cast<intptr_t>(p) + delta); };
    const Variant info(at(&memory.info)), bits(at(memory.pixels));
    const struct {
        Variant number;
        bool forBits; // also refused as the address of pixel bits, which need no alignment
    } notAddresses[] = {
        {Variant(int32_t(1)), true},
        {Variant(int32_t(0xFFFF)), true},
        {Variant(int32_t(-4)), true},
        {Variant(int64_t(0x0000800000000000)), true},
        {Variant(int64_t(0xFFFF800000001000ULL)), true},
        {Variant(at(memory.raw, 2)), false},
    };
    // Each number must be refused with E_INVALIDARG by every member that takes a picture header
    // address, and those marked forBits also as a pixel bits address; the off-by-2 header copy is
    // only tried as a header.
    for (const auto& bad : notAddresses) {
        // Shows the number in whichever width the case holds.
        SCOPED_TRACE(bad.number.vt == VT_I8 ? bad.number.llVal : bad.number.lVal);
        const Variant& n = bad.number;
        Variant made;
        EXPECT_EQ(data.call("CreateRenderer", {n, bits}, &made), E_INVALIDARG);
        EXPECT_EQ(graph.call("Draw", {canvas.id(), n, int32_t(0xFF), int32_t(0), int32_t(9)}), E_INVALIDARG);
        EXPECT_EQ(helper.call("DrawBitmap", {n, bits, int32_t(0), int32_t(0), int32_t(16), int32_t(16)}), E_INVALIDARG);
        if (bad.forBits) {
            EXPECT_EQ(data.call("CreateRenderer", {info, n}, &made), E_INVALIDARG);
            EXPECT_EQ(helper.call("DrawBitmap", {info, n, int32_t(0), int32_t(0), int32_t(16), int32_t(16)}),
                      E_INVALIDARG);
        }
    }
    // The real ones are still read.
    EXPECT_EQ(helper.call("DrawBitmap", {info, bits, int32_t(0), int32_t(0), int32_t(16), int32_t(16)}), S_OK);
    // Static so the address stays readable memory while Draw reads the rectangle.
    static RECT rect{0, 0, 16, 16};
    EXPECT_EQ(graph.call("Draw", {canvas.id(), at(&rect), int32_t(0xFF), int32_t(0), int32_t(9)}), S_OK);
    Variant made;
    // Makes a renderer with both numbers 0, which Build then tries to rebuild.
    ASSERT_EQ(data.call("CreateRenderer", {int32_t(0), int32_t(0)}, &made), S_OK);
    AutomationClient renderer = objectOf(made);
    // A refused Build leaves the renderer as it was, so the Render below still answers S_OK.
    EXPECT_EQ(renderer.call("Build", {Variant(data.object()), int32_t(1), int32_t(1)}), E_INVALIDARG);
    EXPECT_EQ(renderer.call("Render", {canvas.id(), int32_t(0), 1.0, int32_t(0), int32_t(0)}), S_OK)
        << "the renderer built before stays";
}

TEST(ScriptDrawing, ALocusDrawsOnlyItsFinitePath)
{
    kvdctltest::ServerModule server;
    kvdctltest::ensureGuiApplication();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN, both infinities and values far past any device coordinate.
    const double odd[] = {std::nan(""), inf, -inf, 1e300, 3e9, -3e9};
    for (double bad : odd) {
        SCOPED_TRACE(bad);
        qltest::TempFolder folder;
        // data gets every frame from x = 2 + 5f, y = 40 - 3f, except that frame 4 has a bad x and
        // frame 5 has (27, bad), where 27 = 2 + 5 * 5 is the right x. expected gets the same path
        // but never sets frame 4.
        AutomationClient data = newSet(folder), expected = newSet(folder);
        for (AutomationClient* d : {&data, &expected}) {
            AutomationClient tracer = objectOf(result(*d, "CreateTracer"));
            ASSERT_EQ(tracer.put("Subpixel", true), S_OK);
            for (int32_t f = 0; f < 10; ++f) {
                if (f != 4) {
                    EXPECT_TRUE(result(tracer, "SetPosition", {f, 2.0 + 5 * f, 40.0 - 3 * f}).asBool());
                }
            }
            if (d == &data) {
                EXPECT_TRUE(result(tracer, "SetPosition", {int32_t(4), bad, 20.0}).asBool());
                EXPECT_TRUE(result(tracer, "SetPosition", {int32_t(5), 27.0, bad}).asBool());
            }
        }
        AutomationClient tracer = item(expected, "Tracers", 1);
        // Clearing the flag of frame 5 in expected stands for the bad y in data, so the two locus
        // drawings must match pixel for pixel.
        ASSERT_EQ(tracer.call("SetFlag", {int32_t(5), int32_t(0)}), S_OK);
        Canvas drawn(64, 48), reference(64, 48);
        EXPECT_TRUE(result(data, "DrawLocus", {drawn.id()}).asBool());
        EXPECT_TRUE(result(expected, "DrawLocus", {reference.id()}).asBool());
        // A non-empty reference keeps two blank canvases from passing as equal.
        EXPECT_GT(reference.countNot(0), 0);
        EXPECT_EQ(drawn.image(), reference.image());
    }
}

TEST(ScriptDrawing, RenderWithOffsetsAtTheEndsOfTheRange)
{
    kvdctltest::ServerModule server;
    kvdctltest::ensureGuiApplication();
    qltest::TempFolder folder;
    AutomationClient data = newSet(folder);
    AutomationClient tracer = objectOf(result(data, "CreateTracer"));
    // The tracer sits at (3f, 2f) for frames 0 to 9, so at frame 5 it is at (15, 10), inside the
    // 32 x 32 canvas before any offset.
    for (int32_t f = 0; f < 10; ++f)
        EXPECT_TRUE(result(tracer, "SetPosition", {f, 3.0 * f, 2.0 * f}).asBool());
    Variant made;
    ASSERT_EQ(data.call("CreateRenderer", {int32_t(0), int32_t(0)}, &made), S_OK);
    AutomationClient renderer = objectOf(made);
    const int32_t max = std::numeric_limits<int32_t>::max(), min = std::numeric_limits<int32_t>::min();
    // Offsets at both ends of the 32-bit range; any point shifted by one of them lies far outside
    // the canvas, so none may land back on it.
    const int32_t offsets[][2] = {{max, max}, {max - 5, 0}, {min, min}, {0, min + 5}};
    for (const auto& o : offsets) {
        Canvas canvas(32, 32);
        // Frame 5 at scale 4.0 must answer S_OK and leave every pixel 0.
        EXPECT_EQ(renderer.call("Render", {canvas.id(), int32_t(5), 4.0, o[0], o[1]}), S_OK);
        EXPECT_EQ(canvas.countNot(0), 0) << o[0] << ", " << o[1] << ": everything lies far outside";
    }
}

} // namespace
