// Renderer and mouse handler objects against the model's own renderer and handler on a twin set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvddata/mousehandler.h"
#include "kvddata/renderer.h"
#include "kvddatacontrol/helpers.h"
#include "kvddatacontrol/tests/kvdctl_testutil.h"
#include "testsupport/tempfolder.h"

namespace {

using namespace ql::kvd;
using kvdctltest::Canvas;

// A caller-owned DIB of the sample's size with a pattern in it.
struct Dib {
    // The header is zeroed first, so every field not set below (biClrUsed, biSizeImage and the
    // rest) is 0. A negative biHeight marks a top-down DIB; a positive one is bottom-up.
    Dib(int bits, bool topDown)
    {
        std::memset(&info, 0, sizeof info);
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = topDown ? -kHeight : kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = WORD(bits);
        info.bmiHeader.biCompression = BI_RGB;
        // Each row is rounded up to a multiple of 4 bytes. For 24-bit, 64 * 24 / 8 = 192 bytes per
        // row, already a multiple of 4, giving 192 * 48 = 9216 bytes in all; for 32-bit, 256 * 48
        // = 12288.
        const int stride = (kWidth * bits / 8 + 3) & ~3;
        pixels.resize(size_t(stride) * kHeight);
        // The pixels are filled with a varying pattern, so a renderer that ignored or misread the
        // picture would not match the model.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7 % 251);
    }
    // Addresses are exposed as 64-bit integers, the form in which callers by name pass memory to
    // CreateRenderer, Build and DrawBitmap.
    int64_t infoAddress() const { return int64_t(reinterpret_cast<intptr_t>(&info)); }
    int64_t bitsAddress() const { return int64_t(reinterpret_cast<intptr_t>(pixels.data())); }

    // Both sides lie well inside the 1 .. 65536 range that dibHeaderUsable accepts.
    static constexpr int kWidth = 64, kHeight = 48;
    // The renderer keeps a pointer to this header and rereads it on every Render, so a Dib must
    // outlive every renderer built on it.
    BITMAPINFO info;
    std::vector<uint8_t> pixels;
};

// Fixture that loads one sample file twice: as the plain model `m_twin` and through the COM data
// object `m_data`. The tests then compare what the COM objects do with what the model's own
// renderer and mouse handler do on the twin.
class View : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before anything that needs the GUI application, such as the canvases the tests draw
        // on.
        kvdctltest::ensureGuiApplication();
        m_sample = m_folder.path() + "/sample.kvd";
        kvdctltest::writeSample(m_sample);
        ASSERT_TRUE(m_twin.Load(m_sample.c_str()));
        VARIANT_BOOL ok = 0;
        ql::Bstr name(m_sample);
        // Load reports failure in two ways, the HRESULT and the VARIANT_BOOL out value, so both
        // are checked.
        ASSERT_EQ(m_data->Load(name.get(), &ok), S_OK);
        ASSERT_TRUE(ok);
    }

    // Asks the data object for a renderer by name, passing the header and bits addresses as
    // numbers. EXPECT is used rather than ASSERT because this helper returns a value.
    ql::AutomationClient renderer(const Dib& dib)
    {
        ql::AutomationClient data(m_data.get());
        ql::Variant made;
        EXPECT_EQ(data.call("CreateRenderer", {dib.infoAddress(), dib.bitsAddress()}, &made), S_OK);
        return kvdctltest::objectOf(made);
    }

    qltest::TempFolder m_folder;
    std::string m_sample;
    cKvdData m_twin;
    // Declared last, so the data object is released before the twin and before the temporary
    // folder goes.
    ql::ComPtr<IqlKvdData> m_data = newKvdData();
};

TEST_F(View, RenderEqualsTheModelsRendererEveryPixel)
{
    struct Case {
        int bits;
        bool topDown;
        double zoom;
    };
    // The cases cover both bit depths, both row orders and two zooms.
    const Case cases[] = {{32, false, 1.0}, {32, false, 2.0}, {24, true, 1.0}, {24, true, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit " << (c.topDown ? "top-down" : "bottom-up") << " zoom " << c.zoom);
        Dib dib(c.bits, c.topDown);
        ql::AutomationClient server = renderer(dib);
        Canvas byServer(150, 110), byModel(150, 110);
        // Arguments: DC id, frame 3, zoom, then view offset (5, 7). The model below gets exactly
        // the same arguments.
        ASSERT_EQ(server.call("Render", {byServer.id(), int32_t(3), c.zoom, int32_t(5), int32_t(7)}), S_OK);
        // The model renderer is built directly on the twin set and on the same DIB memory the
        // server renderer reads.
        cKvdRenderer7 model(&m_twin, &dib.info, dib.pixels.data());
        model.Render(byModel.dc(), 3, c.zoom, 5, 7);
        // At least one pixel must be other than black, so two canvases that were never drawn on
        // cannot pass as equal.
        EXPECT_GT(byServer.countNot(qRgb(0, 0, 0)), 0);
        EXPECT_TRUE(byServer.image() == byModel.image());
    }
}

TEST_F(View, SwitchesAndTheHeaderCheckedAtEveryRender)
{
    Dib dib(32, false);
    ql::AutomationClient server = renderer(dib);
    auto render = [&](Canvas& canvas) {
        return server.call("Render", {canvas.id(), int32_t(2), 1.0, int32_t(0), int32_t(0)});
    };
    Canvas shown(80, 60), hidden(80, 60), again(80, 60);
    ASSERT_EQ(render(shown), S_OK);
    // The toggle changes the output only for the renders that follow it; `shown` was already
    // drawn.
    ASSERT_EQ(server.put("HideName", true), S_OK);
    ASSERT_EQ(render(hidden), S_OK);
    ASSERT_EQ(server.put("HideName", false), S_OK);
    ASSERT_EQ(render(again), S_OK);
    EXPECT_FALSE(shown.image() == hidden.image()) << "names are drawn by default";
    EXPECT_TRUE(shown.image() == again.image()) << "False shows the names again";

    // The client changed the header in place: nothing is drawn.
    dib.info.bmiHeader.biWidth = 0;
    Canvas refused(80, 60);
    // Render rechecks the header at every call: width 0 fails dibHeaderUsable, so the call returns
    // E_INVALIDARG before drawing anything.
    EXPECT_EQ(render(refused), E_INVALIDARG);
    EXPECT_EQ(refused.countNot(qRgb(0, 0, 0)), 0);
    dib.info.bmiHeader.biWidth = Dib::kWidth;
    // Restoring the width makes the same renderer usable again, so the refusal is decided per call
    // and not kept.
    EXPECT_EQ(render(refused), S_OK);
    // 12345 is no live DC id, so dcOfId yields null and Render refuses.
    EXPECT_EQ(server.call("Render", {int32_t(12345), int32_t(2), 1.0, int32_t(0), int32_t(0)}), E_INVALIDARG);
}

TEST_F(View, BuildRefusesBadInputAndKeepsTheRendererItHad)
{
    ql::ComPtr<IqlKvdRenderer> renderer = newKvdRenderer();
    Canvas canvas(80, 60);
    // Before any Build there is no model renderer, so Render and every Hide toggle answer E_FAIL.
    EXPECT_EQ(renderer->Render(canvas.id(), 0, 1.0, 0, 0), E_FAIL) << "before Build";
    EXPECT_EQ(renderer->put_HideName(VARIANT_TRUE), E_FAIL);

    Dib dib(32, false);
    // A null header with null bits is allowed (the pairing check only refuses one without the
    // other) and gives a renderer without a picture.
    ASSERT_EQ(renderer->Build(m_data.get(), nullptr, nullptr), S_OK) << "no picture";
    ASSERT_EQ(renderer->Render(canvas.id(), 0, 1.0, 0, 0), S_OK);
    // This is the reference image: every refused Build below must leave this renderer in place.
    const QImage withoutPicture = canvas.image();

    Dib bad(32, false);
    // 16 bits is not one of the accepted depths (8, 24, 32).
    bad.info.bmiHeader.biBitCount = 16;
    Dib noPlanes(24, true);
    noPlanes.info.bmiHeader.biPlanes = 0;
    Dib huge(32, false);
    // 65537 is one more than the largest side dibHeaderUsable allows.
    huge.info.bmiHeader.biHeight = 65537;
    // This data object is never loaded, so it has no live set and setOf answers E_FAIL.
    ql::ComPtr<IqlKvdData> empty = newKvdData();
    struct Case {
        const char* what;
        IqlKvdData* data;
        const BITMAPINFO* info;
        const void* bits;
        HRESULT expected;
    };
    // The expected codes follow the order of checks in Build: data first, then header/bits
    // pairing, then the header contents.
    const Case cases[] = {
        {"Nothing", nullptr, &dib.info, dib.pixels.data(), E_POINTER},
        {"data without set", empty.get(), &dib.info, dib.pixels.data(), E_FAIL},
        {"header without bits", m_data.get(), &dib.info, nullptr, E_POINTER},
        {"bits without header", m_data.get(), nullptr, dib.pixels.data(), E_POINTER},
        {"16-bit", m_data.get(), &bad.info, bad.pixels.data(), E_INVALIDARG},
        {"no planes", m_data.get(), &noPlanes.info, noPlanes.pixels.data(), E_INVALIDARG},
        {"too tall", m_data.get(), &huge.info, huge.pixels.data(), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // Build replaces its renderer only after every check and the allocation succeed, so after
        // a refusal the image still equals `withoutPicture`.
        EXPECT_EQ(renderer->Build(c.data, c.info, c.bits), c.expected) << c.what;
        Canvas after(80, 60);
        ASSERT_EQ(renderer->Render(after.id(), 0, 1.0, 0, 0), S_OK) << c.what;
        EXPECT_TRUE(after.image() == withoutPicture) << c.what;
    }
    ql::AutomationClient byName(renderer.get());
    // Called by name with a null data object and zero addresses; the null data object is reported
    // first, as E_POINTER.
    EXPECT_EQ(byName.call("Build", {ql::Variant(static_cast<IDispatch*>(nullptr)), int64_t(0), int64_t(0)}), E_POINTER);
}

TEST_F(View, AddressesByNameAreNumbersOnly)
{
    // Every member that takes caller memory, called by name with the argument at index `at` replaced.
    Dib dib(32, false);
    Canvas canvas(80, 60);
    // Caller memory for the graph's Draw, passed by address like the DIB.
    const RECT rect{0, 0, 80, 60};
    const int64_t rectAddress = int64_t(reinterpret_cast<intptr_t>(&rect));
    ql::AutomationClient data(m_data.get());
    ql::Variant made;
    ASSERT_EQ(data.call("CreateGraph", {}, &made), S_OK);
    ql::AutomationClient graph = kvdctltest::objectOf(made);
    ql::ComPtr<IqlKvdRenderer> rendererObject = newKvdRenderer();
    ql::AutomationClient renderer(rendererObject.get());
    ql::ComPtr<IKvdDrawHelper> helperObject = newKvdDrawHelper();
    ASSERT_EQ(helperObject->putref_KvdData(m_data.get()), S_OK);
    ql::AutomationClient helper(helperObject.get());
    // DrawBitmap is exercised with a drawing already begun on this canvas.
    ASSERT_EQ(helper.call("BeginDraw", {canvas.id(), int32_t(0), int32_t(0), int32_t(0), 1.0}), S_OK);
    // The data object as a dispatch Variant: a valid first argument to Build, and also one of the
    // values refused where an address is expected.
    const ql::Variant dataObject(static_cast<IDispatch*>(m_data.get()));

    struct Member {
        const char* what;
        ql::AutomationClient* object;
        const char* name;
        std::vector<ql::Variant> args;
        std::vector<size_t> addresses; // argument indexes that are addresses
    };
    // Four members, covering 2-, 3-, 5- and 6-argument calls.
    std::vector<Member> members = {
        {"CreateRenderer", &data, "CreateRenderer", {dib.infoAddress(), dib.bitsAddress()}, {0, 1}},
        {"Build", &renderer, "Build", {dataObject, dib.infoAddress(), dib.bitsAddress()}, {1, 2}},
        {"graph Draw", &graph, "Draw", {canvas.id(), rectAddress, int32_t(0xFF), int32_t(0), int32_t(9)}, {1}},
        {"DrawBitmap", &helper, "DrawBitmap",
         {dib.infoAddress(), dib.bitsAddress(), int32_t(0), int32_t(0), int32_t(80), int32_t(60)}, {0, 1}},
    };
    // Spreads a vector into the call's initializer list by count. Only the counts used above are
    // handled; any other count falls into the 6-argument case.
    const auto call = [](Member& m, const std::vector<ql::Variant>& args) {
        ql::Variant result;
        switch (args.size()) {
        case 2: return m.object->call(m.name, {args[0], args[1]}, &result);
        case 3: return m.object->call(m.name, {args[0], args[1], args[2]}, &result);
        case 5: return m.object->call(m.name, {args[0], args[1], args[2], args[3], args[4]}, &result);
        default: return m.object->call(m.name, {args[0], args[1], args[2], args[3], args[4], args[5]}, &result);
        }
    };
    for (Member& m : members) {
        SCOPED_TRACE(m.what);
        // Baseline: with plain 64-bit integers, every member succeeds.
        EXPECT_EQ(call(m, m.args), S_OK) << "pointer-sized numbers";
        for (size_t at : m.addresses) {
            std::vector<ql::Variant> args = m.args;
            // Reading llVal is valid because every address argument above was built from an
            // int64_t.
            int64_t address = m.args[at].llVal;
            // The data object's default member is its Handle, which must never be read as memory;
            // nor is a text or a real that holds the address.
            const ql::Variant refusals[] = {dataObject, ql::Variant(std::to_string(address)),
                                            ql::Variant(double(address))};
            // An object is not turned into a number through its default member, and neither a
            // string nor a double is accepted as an address; each is a type mismatch.
            for (const ql::Variant& refused : refusals) {
                args[at] = refused;
                EXPECT_EQ(call(m, args), DISP_E_TYPEMISMATCH) << "argument " << at << " of kind " << refused.vt;
            }
            args[at] = ql::Variant(int64_t(0));
            // Zero has the right type but is no memory, so the call gives E_POINTER rather than a
            // type mismatch.
            EXPECT_EQ(call(m, args), E_POINTER) << "argument " << at << " 0";
            args[at] = ql::byRef(address);
            // An integer passed by reference is accepted: the value it refers to is used as the
            // address.
            EXPECT_EQ(call(m, args), S_OK) << "argument " << at << " by reference";
        }
    }
}

TEST_F(View, RendererKeepsItsDataSetAfterTheOwnerIsReleased)
{
    Dib dib(24, true);
    ql::AutomationClient server = renderer(dib);
    Canvas before(80, 60), after(80, 60);
    ASSERT_EQ(server.call("Render", {before.id(), int32_t(5), 1.0, int32_t(0), int32_t(0)}), S_OK);
    // Releasing the fixture's data object leaves the renderer's shared hold on the set, so the
    // next Render still draws the same image.
    m_data.reset();
    ASSERT_EQ(server.call("Render", {after.id(), int32_t(5), 1.0, int32_t(0), int32_t(0)}), S_OK);
    EXPECT_TRUE(before.image() == after.image());
}

TEST_F(View, ScriptedDragMovesTheTracerAsTheModelsHandler)
{
    ql::AutomationClient direct(static_cast<IDispatch*>(newKvdMouseHandler().get()));
    ql::Variant v;
    ql::ComPtr<IqlKvdMouseHandler7> directMouse;
    ASSERT_EQ(direct.object()->QueryInterface(IqlKvdMouseHandler7::iid, directMouse.putVoid()), S_OK);
    // Before Create the handler has no model handler, so events answer E_FAIL.
    EXPECT_EQ(directMouse->Move(0, 1, 1, 0, 1.0, 0, 0), E_FAIL);
    // Create is called by name with the data object; afterwards the same interface pointer accepts
    // events.
    ASSERT_EQ(direct.call("Create", {ql::Variant(static_cast<IDispatch*>(m_data.get()))}), S_OK);
    EXPECT_EQ(directMouse->Move(0, 1, 1, 0, 1.0, 0, 0), S_OK);

    ql::AutomationClient data(m_data.get());
    ASSERT_EQ(data.call("CreateMouseHandler", {}, &v), S_OK);
    // The result is the handler's IqlKvdMouseHandler7 dispatch interface; a script calls it as
    // received (asking for IDispatch again would give the class's default interface).
    ASSERT_EQ(v.vt, VT_DISPATCH);
    ql::AutomationClient mouse(v.pdispVal);
    // The model handler on the twin receives the same events, for comparison.
    cKvdMouseHandler7 twin(&m_twin);

    // Frame 2: T1 at (9, 8), shown at zoom 2 with offset (3, 4): view (21, 20).
    struct Event {
        const char* name;
        double x, y;
        bool movingAfter;
    };
    // The script hovers over T1, presses on it, drags twice, releases, then moves away. Only the
    // events from LButtonDown through the last LMove leave the tracer moving.
    const Event script[] = {{"Move", 21, 20, false},   {"LButtonDown", 21, 20, true}, {"LMove", 27, 24, true},
                            {"LMove", 35, 30, true},   {"LButtonUp", 35, 30, false},   {"Move", 60, 50, false}};
    for (const Event& e : script) {
        SCOPED_TRACE(e.name);
        // Arguments: frame 2, view x and y, keys 0, zoom 2, offset (3, 4).
        ASSERT_EQ(mouse.call(e.name, {int32_t(2), e.x, e.y, int32_t(0), 2.0, int32_t(3), int32_t(4)}), S_OK);
        const std::string name = e.name;
        // Maps the event name to the model's member. Any name other than the first three falls to
        // LButtonUp, which suits the four names the script uses.
        auto event = name == "Move" ? &cKvdMouseHandler7::Move
                     : name == "LButtonDown" ? &cKvdMouseHandler7::LButtonDown
                     : name == "LMove" ? &cKvdMouseHandler7::LMove
                                       : &cKvdMouseHandler7::LButtonUp;
        (twin.*event)(2, e.x, e.y, 0, 2.0, 3, 4);
        ASSERT_EQ(mouse.call("IsTracerMoving", {}, &v), S_OK);
        EXPECT_EQ(v.asBool(), e.movingAfter);
        EXPECT_EQ(twin.IsTracerMoving(), e.movingAfter);
    }
    ql::Variant t1;
    ASSERT_EQ(data.call("Find", {"T1"}, &t1), S_OK);
    ql::AutomationClient tracer = kvdctltest::objectOf(t1);
    double x = 0, y = 0;
    // GetPosition writes frame 2's position through the by-reference doubles; its boolean result
    // says whether there was one.
    ASSERT_EQ(tracer.call("GetPosition", {int32_t(2), ql::byRef(x), ql::byRef(y)}, &v), S_OK);
    ASSERT_TRUE(v.asBool());
    double tx = 0, ty = 0;
    ASSERT_TRUE(static_cast<cTracer*>(m_twin.Find("T1"))->GetPosition(2, &tx, &ty));
    // Exact equality is expected, since both sides ran the same model code on the same events.
    EXPECT_EQ(x, tx);
    EXPECT_EQ(y, ty);
    // 9 is T1's x before the drag, as in the frame-2 comment above.
    EXPECT_NE(x, 9.0) << "the drag moved it";
}

} // namespace
