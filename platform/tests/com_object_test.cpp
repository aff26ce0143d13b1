// Reference counts, QueryInterface and aggregation of ComObject.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/object.h"

namespace {

struct IShape : IUnknown {
    static constexpr IID iid{0x28ec5467, 0x6a80, 0x4c66, {0x92, 0x7d, 0x97, 0x75, 0x0f, 0x07, 0xe0, 0x79}};
    virtual int sides() = 0;
};

// Derives from another interface: names it as Parent so that it is found too.
struct IPolygon : IShape {
    static constexpr IID iid{0x166dfcab, 0x4291, 0x4556, {0xb4, 0x93, 0x18, 0x0e, 0x68, 0x13, 0xbf, 0xd7}};
    using Parent = IShape;
    virtual int corners() = 0;
};

// Deriving from IDispatch lets a query for IDispatch be answered by this interface.
struct IColoured : IDispatch {
    static constexpr IID iid{0xdb606b25, 0xfa71, 0x4680, {0xb2, 0x39, 0x75, 0x1e, 0xc2, 0x83, 0x90, 0x05}};
    virtual int colour() = 0;
};

// An IDispatch part that is never called through; QueryInterface is what these tests look at.
template <class I>
struct NoDispatch : I {
    using Interface = I;
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

class Square final : public ql::ComObject<IPolygon, NoDispatch<IColoured>> {
public:
    // The pointer lets a test see when the destructor runs, so the flag must outlive the object.
    explicit Square(IUnknown* outer = nullptr, bool* destroyed = nullptr)
        : ComObject(outer), m_destroyed(destroyed)
    {
    }
    ~Square() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    int sides() override { return 4; }
    int corners() override { return 4; }
    int colour() override { return 7; }

private:
    bool* m_destroyed;
};

// An outer object that aggregates a Square and exposes its IShape as its own.
class Frame final : public ql::ComObject<IColoured> {
public:
    Frame()
    {
        // Square is given this Frame as its outer, so its AddRef, Release and QueryInterface
        // delegate to the Frame.
        m_inner = new Square(static_cast<IColoured*>(this));
    }
    // Releases through the non-delegating unknown. A plain Release on the Square would delegate
    // back to the Frame being destroyed.
    ~Frame() override { m_inner->nonDelegatingUnknown()->Release(); }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    int colour() override { return 1; }
    IUnknown* inner() { return m_inner->nonDelegatingUnknown(); }

protected:
    void* queryExtra(REFIID iid) override
    {
        // Every other IID returns nullptr here, which ends in E_NOINTERFACE.
        if (!ql::sameGuid(iid, IShape::iid) && !ql::sameGuid(iid, IPolygon::iid))
            return nullptr;
        // The inner object's pointer; the reference is taken back on the outer below.
        void* p = nullptr;
        if (FAILED(inner()->QueryInterface(iid, &p)))
            return nullptr;
        Release();
        return p;
    }

private:
    Square* m_inner;
};

// The reference is released at once, and the pointer is only compared. The caller's own reference
// keeps the object alive.
IUnknown* identity(IUnknown* p)
{
    IUnknown* u = nullptr;
    EXPECT_EQ(p->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&u)), S_OK);
    u->Release();
    return u;
}

// Every test must leave no object of this program alive.
class ComObjectTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(ql::thisModule().count(), 0) << "an object leaked"; }
};

TEST_F(ComObjectTest, QueryInterfaceFindsListedInterfacesTheirBasesAndOneIdentity)
{
    bool destroyed = false;
    ql::ComPtr<Square> square = ql::makeObject<Square>(nullptr, &destroyed);
    ASSERT_TRUE(square);
    // Counts live objects of this program.
    EXPECT_EQ(ql::thisModule().count(), 1);

    ql::ComPtr<IShape> shape;
    ASSERT_EQ(square.as(&shape), S_OK);
    EXPECT_EQ(shape->sides(), 4);
    ql::ComPtr<IPolygon> polygon;
    ASSERT_EQ(shape.as(&polygon), S_OK);
    EXPECT_EQ(polygon->corners(), 4);
    ql::ComPtr<IDispatch> dispatch;
    ASSERT_EQ(shape.as(&dispatch), S_OK) << "IDispatch from the dispatch interface further down the list";
    ql::ComPtr<IColoured> coloured;
    ASSERT_EQ(dispatch.as(&coloured), S_OK);
    EXPECT_EQ(coloured->colour(), 7);
    // IColoured derives from IDispatch in the same base, so both queries give one pointer.
    EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(coloured.get()));

    // Every interface answers the same IUnknown.
    IUnknown* id = identity(shape.get());
    EXPECT_EQ(identity(polygon.get()), id);
    EXPECT_EQ(identity(coloured.get()), id);
    EXPECT_EQ(identity(dispatch.get()), id);

    // Set to a non-null value first, so the test sees that a failed query clears the output.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(square->QueryInterface(IClassFactory::iid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(square->QueryInterface(IShape::iid, nullptr), E_POINTER);

    // Five references are held. The object must survive the first four releases.
    square.reset();
    shape.reset();
    polygon.reset();
    dispatch.reset();
    EXPECT_FALSE(destroyed);
    coloured.reset();
    EXPECT_TRUE(destroyed) << "the last Release destroys the object";
}

TEST_F(ComObjectTest, AddRefAndReleaseAreAtomic)
{
    bool destroyed = false;
    ql::ComPtr<Square> square = ql::makeObject<Square>(nullptr, &destroyed);
    IShape* shape = square.get();
    std::vector<std::thread> threads;
    // Four threads each make 20000 AddRef and Release pairs. If every step is atomic, the count is
    // back to 1 afterwards, so the next AddRef answers 2.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([shape] {
            for (int i = 0; i < 20000; ++i) {
                shape->AddRef();
                shape->Release();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(shape->AddRef(), 2u);
    EXPECT_EQ(shape->Release(), 1u);
    square.reset();
    EXPECT_TRUE(destroyed);
}

TEST_F(ComObjectTest, AggregatedObjectDelegatesToItsOuterUnknown)
{
    ql::ComPtr<Frame> frame = ql::makeObject<Frame>();
    ASSERT_TRUE(frame);
    // Both the Frame and its inner Square count as live objects.
    EXPECT_EQ(ql::thisModule().count(), 2);

    ql::ComPtr<IShape> shape;
    ASSERT_EQ(frame.as(&shape), S_OK) << "the outer hands out the inner object's interface";
    EXPECT_EQ(shape->sides(), 4);
    // The inner interface's IUnknown is the outer's identity, and its QueryInterface reaches the
    // outer's own interfaces.
    EXPECT_EQ(identity(shape.get()), identity(frame.get()));
    ql::ComPtr<IColoured> coloured;
    ASSERT_EQ(shape.as(&coloured), S_OK);
    EXPECT_EQ(coloured->colour(), 1) << "IColoured of the outer, not of the aggregated square";

    // References taken through the inner interface count on the outer.
    ULONG outerRefs = frame->AddRef();
    frame->Release();
    shape->AddRef();
    // An AddRef made through the inner interface raised the outer's count by one.
    EXPECT_EQ(frame->AddRef(), outerRefs + 1);
    frame->Release();
    shape->Release();

    // The non-delegating unknown answers for the inner object alone.
    IUnknown* inner = frame->inner();
    IUnknown* innerId = nullptr;
    ASSERT_EQ(inner->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&innerId)), S_OK);
    // The non-delegating unknown answers IUnknown with itself, not with the Frame.
    EXPECT_EQ(innerId, inner);
    innerId->Release();

    shape.reset();
    coloured.reset();
    frame.reset();
}

TEST_F(ComObjectTest, CreateObjectHonoursTheAggregationRules)
{
    ql::ComPtr<Frame> outer = ql::makeObject<Frame>();
    void* out = nullptr;
    // An aggregated object must be asked for its IUnknown.
    EXPECT_EQ(ql::createObject<Square>(outer.get(), IShape::iid, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    // The returned reference is to the inner object's own unknown. It is released separately from
    // the outer.
    ASSERT_EQ(ql::createObject<Square>(outer.get(), IUnknown::iid, &out), S_OK);
    auto* inner = static_cast<IUnknown*>(out);
    ql::ComPtr<IPolygon> polygon;
    ASSERT_EQ(inner->QueryInterface(IPolygon::iid, polygon.putVoid()), S_OK);
    EXPECT_EQ(identity(polygon.get()), identity(outer.get()));
    polygon.reset();
    inner->Release();

    ASSERT_EQ(ql::createObject<Square>(nullptr, IColoured::iid, &out), S_OK);
    // adopt takes over the reference that createObject returned, without adding another.
    auto coloured = ql::ComPtr<IColoured>::adopt(static_cast<IColoured*>(out));
    EXPECT_EQ(coloured->colour(), 7);
    // A failed creation also leaves the output null.
    EXPECT_EQ(ql::createObject<Square>(nullptr, IClassFactory::iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

} // namespace
