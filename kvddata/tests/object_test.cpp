// Tracked objects: ranges, positions, flags, settings, names, removal and drawing order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kvddata/itemids.h"
#include "kvddata/kvditem.h"
#include "kvddata/stick.h"
#include "kvdtestutil.h"

using kvdtest::addTracer;

// Fixture whose data set is prepared by setPlainConditions with 50 frames; the tests below expect
// frame indices 0 to 49, so 49 is the last end any range can reach.
class KvdTracerTest : public ::testing::Test {
protected:
    void SetUp() override { kvdtest::setPlainConditions(data, 50); }
    cKvdData data;
};

TEST_F(KvdTracerTest, NewTracerHasNoValidFrame)
{
    // With an empty position list the tracer spans the whole range 0 to 49 but holds no position
    // at any frame.
    auto* tracer = addTracer(data, "t", {});
    EXPECT_EQ(tracer->GetNumberBegin(), 0);
    EXPECT_EQ(tracer->GetNumberEnd(), 49);
    EXPECT_EQ(tracer->GetColor(), 0x000000FFu);
    EXPECT_TRUE(tracer->IsVisible());
    EXPECT_TRUE(tracer->IsValid());
    double x = -1;
    double y = -1;
    // A failed GetPosition leaves its outputs alone (x stays -1), while a failed GetPositionForce
    // sets both to zero, as the next lines check.
    EXPECT_FALSE(tracer->GetPosition(3, &x, &y));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(tracer->GetFlag(3), -1);
    EXPECT_FALSE(tracer->GetPositionForce(3, x, y));
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    // Items read NaN at a frame without a position.
    EXPECT_TRUE(std::isnan(tracer->GetItemValue(3, 0)));
}

// A data set given no frames: Initialize fails and leaves the tracer invalid, and every later
// per-frame call is refused.
TEST(KvdTracer, InitializeFailsWithoutFrames)
{
    cKvdData data;
    auto* tracer = new cTracer(&data);
    EXPECT_FALSE(tracer->Initialize());
    EXPECT_FALSE(tracer->IsValid());
    EXPECT_FALSE(tracer->SetPosition(0, 1, 1));
    EXPECT_FALSE(tracer->Recalculate());
    EXPECT_EQ(tracer->GetFlag(0), -1);
    tracer->SetFlag(0, 5); // refused quietly: there is no frame 0
}

// Both setters clamp into 0..49 and drag the other end along so begin never exceeds end:
// SetNumberBegin(60) clamps to 49 and pushes the end from 5 up to 49, then SetNumberEnd(-4) clamps
// to 0 and pulls the begin down to 0.
TEST_F(KvdTracerTest, RangeSettersClampAndPushTheOtherEnd)
{
    auto* tracer = addTracer(data, "t", {});
    tracer->SetNumberBegin(0);
    tracer->SetNumberEnd(5);
    tracer->SetNumberBegin(50 + 10);
    EXPECT_EQ(tracer->GetNumberBegin(), 49);
    EXPECT_EQ(tracer->GetNumberEnd(), 49);
    tracer->SetNumberEnd(-4);
    EXPECT_EQ(tracer->GetNumberBegin(), 0);
    EXPECT_EQ(tracer->GetNumberEnd(), 0);
}

TEST_F(KvdTracerTest, SetPositionRoundsDownWithoutSubpixelAndRefusesOutsideTheRange)
{
    auto* tracer = addTracer(data, "t", {});
    tracer->SetNumberBegin(2);
    tracer->SetNumberEnd(8);
    double x = 0;
    double y = 0;
    ASSERT_TRUE(tracer->GetSubpixelFlag());
    // With the subpixel flag on, coordinates are stored exactly and the frame's flag becomes 1.
    ASSERT_TRUE(tracer->SetPosition(3, 10.7, -0.5));
    ASSERT_TRUE(tracer->GetPosition(3, &x, &y));
    EXPECT_EQ(x, 10.7);
    EXPECT_EQ(y, -0.5);
    EXPECT_EQ(tracer->GetFlag(3), 1);

    // With it off, both coordinates are rounded down, so -0.5 becomes -1 rather than the 0 that
    // truncation would give.
    tracer->SetSubpixelFlag(false);
    ASSERT_TRUE(tracer->SetPosition(4, 10.7, -0.5));
    ASSERT_TRUE(tracer->GetPosition(4, &x, &y));
    EXPECT_EQ(x, 10.0);
    EXPECT_EQ(y, -1.0);

    // Frames 1 and 9 lie just outside the range 2..8, while -1 and 1000 lie outside the frame
    // count; all four are refused.
    EXPECT_FALSE(tracer->SetPosition(1, 5, 5));
    EXPECT_FALSE(tracer->SetPosition(9, 5, 5));
    EXPECT_FALSE(tracer->SetPosition(-1, 5, 5));
    EXPECT_FALSE(tracer->SetPosition(1000, 5, 5));
    EXPECT_EQ(tracer->GetFlag(1), -1);
    // Raising a flag at frame 9, outside the range, still gives no readable position there.
    tracer->SetFlag(9, 1);
    EXPECT_FALSE(tracer->GetPosition(9, &x, &y));
}

TEST_F(KvdTracerTest, FlagsAtOrBelowZeroMeanNoPosition)
{
    auto* tracer = addTracer(data, "t", {{5, 1, 2}});
    // Flag 0 reads back as -1, meaning no position, whereas a positive flag such as 7 is kept and
    // makes the frame valid.
    tracer->SetFlag(5, 0);
    EXPECT_EQ(tracer->GetFlag(5), -1);
    EXPECT_FALSE(tracer->IsValidNumber(5));
    tracer->SetFlag(5, 7);
    EXPECT_EQ(tracer->GetFlag(5), 7);
    EXPECT_TRUE(tracer->IsValidNumber(5));
}

TEST_F(KvdTracerTest, PositionForceTakesTheNearestEarlierThenLaterPosition)
{
    auto* tracer = addTracer(data, "t", {{10, 1, 1}, {20, 2, 2}});
    tracer->SetNumberBegin(5);
    tracer->SetNumberEnd(30);
    struct Case {
        int32_t frame;
        bool found;
        double x;
    };
    // Positions exist at 10 (x 1) and 20 (x 2). Frame 15 takes the nearer earlier one, 10; frame
    // 29 takes 20. Frame 7 has nothing earlier, so it takes the later 10. Frames 45 and 0 lie
    // outside the range 5..30 yet still answer true.
    const Case cases[] = {{10, true, 1}, {15, true, 1}, {20, true, 2}, {29, true, 2},
                          {7, true, 1},  {45, true, 2}, {0, true, 1}};
    for (const Case& c : cases) {
        double x = -1;
        double y = -1;
        EXPECT_EQ(tracer->GetPositionForce(c.frame, x, y), c.found) << c.frame;
        EXPECT_EQ(x, c.x) << c.frame;
    }
}

TEST_F(KvdTracerTest, SettingsAreClamped)
{
    auto* tracer = addTracer(data, "t", {});
    struct SizeCase {
        int32_t given;
        int32_t stored;
    };
    // Size and scan radius both clamp into 1..255: 0 and -5 become 1, and 300 becomes 255.
    for (const SizeCase c : {SizeCase{0, 1}, {300, 255}, {-5, 1}, {40, 40}}) {
        tracer->SetSize(c.given);
        EXPECT_EQ(tracer->GetSize(), c.stored);
        tracer->SetScanRadius(c.given);
        EXPECT_EQ(tracer->GetScanRadius(), c.stored);
    }
    struct CutoffCase {
        double given;
        double stored;
    };
    // The cutoff point clamps into 0..1, and NaN is stored as 0.
    for (const CutoffCase c : {CutoffCase{1.5, 1.0}, {-2.0, 0.0}, {NAN, 0.0}, {0.25, 0.25}}) {
        tracer->SetCutoffPoint(c.given);
        EXPECT_EQ(tracer->GetCutoffPoint(), c.stored);
    }
    // A negative ROI width is stored as 0, while the height is kept.
    tracer->SetROISize(-3, 7);
    int32_t w = -1;
    int32_t h = -1;
    tracer->GetROISize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 7);
}

TEST_F(KvdTracerTest, HitTestIsStrictlyInsideTheMarker)
{
    auto* tracer = addTracer(data, "t", {{4, 100, 100}});
    // Size 20 gives a half side of 10 around (100, 100), and every edge is excluded. 110 on the
    // right and 90 on the top both miss, while 109.99 and 90.01 hit.
    ASSERT_EQ(tracer->GetSize(), 20);
    EXPECT_FALSE(tracer->HitTest(4, 110, 100));
    EXPECT_TRUE(tracer->HitTest(4, 109.99, 100));
    EXPECT_TRUE(tracer->HitTest(4, 90.01, 109.99));
    EXPECT_FALSE(tracer->HitTest(4, 100, 90));
    EXPECT_FALSE(tracer->HitTest(5, 100, 100)); // no position at that frame
}

TEST_F(KvdTracerTest, StateBits)
{
    // Selection and activation are separate bits. Activate makes the tracer the data set's active
    // tracer, and Deactivate clears that again. Deselect leaves the active bit set.
    auto* tracer = addTracer(data, "t", {});
    EXPECT_EQ(cTracer::StateNormal, 0u);
    EXPECT_EQ(cTracer::StateSelect, 1u);
    EXPECT_EQ(cTracer::StateActive, 2u);
    tracer->Select();
    tracer->Activate();
    EXPECT_TRUE(tracer->IsSelected());
    EXPECT_TRUE(tracer->IsActive());
    EXPECT_EQ(data.GetActiveTracer(), tracer);
    tracer->Deselect();
    EXPECT_FALSE(tracer->IsSelected());
    EXPECT_TRUE(tracer->IsActive());
    tracer->Deactivate();
    EXPECT_EQ(data.GetActiveTracer(), nullptr);
}

TEST_F(KvdTracerTest, FixPointIsOnePositionForEveryFrame)
{
    // A fixed point answers flag 1 at every frame in its range 10..20 and 0 outside it. SetFlag
    // cannot clear that. One position serves all frames, so a value set at frame 12 reads back at
    // frame 20, unrounded.
    auto* point = new cFixPoint(&data);
    ASSERT_TRUE(point->Initialize());
    EXPECT_EQ(point->GetColor(), 0x0000FFFFu);
    point->SetNumberBegin(10);
    point->SetNumberEnd(20);
    EXPECT_EQ(point->GetFlag(15), 1);
    EXPECT_EQ(point->GetFlag(5), 0);
    point->SetFlag(15, 0);
    EXPECT_EQ(point->GetFlag(15), 1);
    ASSERT_TRUE(point->SetPosition(12, 3.7, 4.2));
    EXPECT_FALSE(point->SetPosition(25, 9, 9));
    double x = 0;
    double y = 0;
    ASSERT_TRUE(point->GetPosition(20, &x, &y));
    EXPECT_EQ(x, 3.7); // no rounding, and every frame moves
    EXPECT_EQ(y, 4.2);
    EXPECT_TRUE(point->IsValid());
    // A NaN coordinate makes the fixed point invalid.
    point->SetPosition(12, NAN, 1);
    EXPECT_FALSE(point->IsValid());
}

TEST_F(KvdTracerTest, DescriptionAndNameTexts)
{
    auto* tracer = addTracer(data, "t", {});
    // This description is read back empty, as it is after passing nullptr, while plain ASCII text
    // is kept.
    tracer->SetDescription("コメント");
    EXPECT_STREQ(tracer->GetDescription(), "");
    tracer->SetDescription("note");
    EXPECT_STREQ(tracer->GetDescription(), "note");
    tracer->SetDescription(nullptr);
    EXPECT_STREQ(tracer->GetDescription(), "");
    // 259 bytes in the files' code page: 129 two-byte characters and one more byte fit.
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "あ";
    tracer->SetName(("x" + longName).c_str());
    // Each "あ" takes three bytes in this source, so the 129 kept characters are the first 387
    // bytes of longName.
    EXPECT_EQ(std::string(tracer->GetName()), "x" + longName.substr(0, 129 * 3));
}

TEST_F(KvdTracerTest, RenameCollisionsCountUpInParentheses)
{
    auto* a = addTracer(data, "", {});
    auto* b = addTracer(data, "", {});
    auto* c = addTracer(data, "", {});
    // Without a format, Rename refuses a name another object holds and leaves the old name in
    // place.
    ASSERT_TRUE(a->Rename("x"));
    EXPECT_FALSE(b->Rename("x"));
    EXPECT_STREQ(b->GetName(), "");
    // With "%s(%d)" the number counts up from 0 to the first free name: b gets x(0), then c gets
    // x(1).
    EXPECT_TRUE(b->Rename("x", "%s(%d)"));
    EXPECT_STREQ(b->GetName(), "x(0)");
    EXPECT_TRUE(c->Rename("x", "%s(%d)"));
    EXPECT_STREQ(c->GetName(), "x(1)");
    EXPECT_TRUE(a->Rename("x")); // its own name
    // Surrounding newlines are trimmed before the name is stored.
    EXPECT_TRUE(a->Rename("\ny\n"));
    EXPECT_STREQ(a->GetName(), "y");
    // A caller's format never reaches printf.
    EXPECT_FALSE(c->Rename("y", "%s%n%x"));
    EXPECT_STREQ(c->GetName(), "x(1)");
    // The number may come first in the format. Here "y" belongs to a, so c gets the number 0 and
    // becomes "0-y".
    EXPECT_TRUE(c->Rename("y", "%d-%s"));
    EXPECT_STREQ(c->GetName(), "0-y");
}

TEST_F(KvdTracerTest, NamesComeFreeWithTheirLastHolder)
{
    // Numbered names: a number freed by a removal is the first one taken again.
    std::vector<cTracer*> numbered;
    for (int i = 0; i < 4; ++i) {
        numbered.push_back(addTracer(data, "", {}));
        ASSERT_TRUE(numbered.back()->Rename("n", "%s(%d)"));
    }
    // The four renames give n, n(0), n(1) and n(2). Removing numbered[2] frees n(1), the lowest
    // number, and the next numbered rename takes it. The one after that gets n(3).
    EXPECT_STREQ(numbered[3]->GetName(), "n(2)");
    ASSERT_TRUE(numbered[2]->Remove());
    auto* next = addTracer(data, "", {});
    ASSERT_TRUE(next->Rename("n", "%s(%d)"));
    EXPECT_STREQ(next->GetName(), "n(1)");
    auto* last = addTracer(data, "", {});
    ASSERT_TRUE(last->Rename("n", "%s(%d)"));
    EXPECT_STREQ(last->GetName(), "n(3)");

    // SetName does not check, so two may share a name; it stays taken until neither holds it.
    auto* a = addTracer(data, "d", {});
    auto* b = addTracer(data, "d", {});
    auto* c = addTracer(data, "c", {});
    EXPECT_FALSE(c->Rename("d"));
    ASSERT_TRUE(a->Remove());
    // Removing a still leaves b holding "d", so the name stays taken until SetName moves b off it.
    EXPECT_FALSE(c->Rename("d"));
    EXPECT_EQ(data.Find("d"), b);
    b->SetName("e");
    EXPECT_EQ(data.Find("d"), nullptr);
    EXPECT_TRUE(c->Rename("d"));
    EXPECT_EQ(data.Find("d"), c);
    EXPECT_FALSE(b->Rename("d"));
}

// Where two objects share a name, the one Find answers may keep it by Rename; the other may not,
// unless it carries the same identifier.
TEST_F(KvdTracerTest, RenameToTheSharedNameFollowsFind)
{
    auto* first = addTracer(data, "d", {});
    auto* second = addTracer(data, "d", {});
    ASSERT_EQ(data.Find("d"), first);
    EXPECT_TRUE(first->Rename("d"));
    // The newlines are trimmed before the comparison, so this counts as keeping its own name.
    EXPECT_TRUE(first->Rename("\nd\n"));
    EXPECT_STREQ(first->GetName(), "d");
    EXPECT_FALSE(second->Rename("d"));
    EXPECT_TRUE(second->Rename("d", "%s(%d)"));
    EXPECT_STREQ(second->GetName(), "d(0)");
    second->SetName("d");
    // MoveOderBackward sends first to the end of the list, so Find now answers second.
    first->MoveOderBackward(); // second, first
    ASSERT_EQ(data.Find("d"), second);
    EXPECT_TRUE(second->Rename("d"));
    EXPECT_FALSE(first->Rename("d"));
    EXPECT_STREQ(first->GetName(), "d");
    // Once first carries second's identifier, it may keep the shared name again.
    ASSERT_TRUE(first->SetProperty("UUID", ql::guidToPlainString(second->GetUuid()).c_str()));
    EXPECT_TRUE(first->Rename("d"));
}

// A damaged file may give two objects one identifier: Find answers the first in list order, as
// identifiers change, objects go and the order moves.
TEST_F(KvdTracerTest, FindByIdentifierAnswersTheFirstInListOrder)
{
    auto* a = addTracer(data, "a", {});
    auto* b = addTracer(data, "b", {});
    auto* c = addTracer(data, "c", {});
    const GUID id = a->GetUuid();
    const std::string idText = ql::guidToPlainString(id);
    const GUID formerC = c->GetUuid();
    EXPECT_EQ(data.Find(id), a);
    // Both b and c take a's identifier, so c's former identifier is no longer found.
    ASSERT_TRUE(b->SetProperty("UUID", idText.c_str()));
    ASSERT_TRUE(c->SetProperty("UUID", idText.c_str()));
    EXPECT_EQ(data.Find(id), a);
    EXPECT_EQ(data.Find(formerC), nullptr);
    ASSERT_TRUE(a->Remove());
    EXPECT_EQ(data.Find(id), b);
    // MoveOderBackward puts b last, so c becomes the first holder of the identifier.
    b->MoveOderBackward(); // c, b
    EXPECT_EQ(data.Find(id), c);
    ASSERT_TRUE(c->Remove());
    EXPECT_EQ(data.Find(id), b);
    ASSERT_TRUE(b->Remove());
    EXPECT_EQ(data.Find(id), nullptr);
    auto* d = addTracer(data, "d", {});
    EXPECT_EQ(data.Find(d->GetUuid()), d);
}

TEST_F(KvdTracerTest, LoadedNamesReplaceTheFormerOnes)
{
    kvdtest::TempDir dir;
    const std::string path = dir.path() + "/names.kvd";
    {
        cKvdData saved;
        kvdtest::setPlainConditions(saved, 5);
        addTracer(saved, "a", {{0, 1, 1}});
        addTracer(saved, "b", {{0, 1, 1}});
        ASSERT_TRUE(saved.SaveAs(path.c_str()));
    }
    addTracer(data, "before", {});
    // Loading replaces the objects in the data set, so "before" is gone and its name comes free,
    // while the loaded names "a" and "b" count as taken.
    ASSERT_TRUE(data.Load(path.c_str()));
    EXPECT_EQ(data.Find("before"), nullptr);
    cKvdObject* b = data.Find("b");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->Rename("a"));
    EXPECT_TRUE(b->Rename("before"));
    EXPECT_EQ(data.Find("before"), b);
}

TEST_F(KvdTracerTest, FindByNameIsCaseSensitiveAndTypeListsIgnoreCase)
{
    auto* tracer = addTracer(data, "Tracer1", {});
    auto* point = new cFixPoint(&data);
    auto* stick = new cStick(&data);
    // Lookup by name is case-sensitive, so "tracer1" finds nothing.
    EXPECT_EQ(data.Find("Tracer1"), tracer);
    EXPECT_EQ(data.Find("tracer1"), nullptr);
    EXPECT_EQ(data.Find(tracer->GetUuid()), tracer);
    // The type list holds only the tracer, while GetTracers also returns the fixed point. Both
    // lists are released with FreeArray, which also accepts nullptr.
    cKvdObjectList* tracers = data.GetObjects("tracer");
    EXPECT_EQ(*tracers, cKvdObjectList{tracer});
    cKvdData::FreeArray(tracers);
    cKvdObjectList* both = data.GetTracers();
    EXPECT_EQ(*both, (cKvdObjectList{tracer, point}));
    cKvdData::FreeArray(both);
    cKvdData::FreeArray(nullptr);
    // The unfiltered list keeps creation order, so the stick comes last.
    EXPECT_EQ(data.GetObjects()->size(), 3u);
    EXPECT_EQ(data.GetObjects()->back(), stick);
}

TEST_F(KvdTracerTest, RemovingATracerRemovesItsSticksAndAnglesFirst)
{
    auto* a = addTracer(data, "a", {});
    auto* b = addTracer(data, "b", {});
    auto* c = addTracer(data, "c", {});
    auto* stick = new cStick(&data);
    stick->SetTracer1(a);
    stick->SetTracer2(b);
    auto* angle = new cAngle(&data);
    angle->SetTracer0(c);
    angle->SetTracer1(a);
    angle->SetTracer2(b);
    auto* other = new cStick(&data);
    other->SetTracer1(b);
    other->SetTracer2(c);

    // HasRelation points only from the stick to its tracers: the stick relates to a, but a does
    // not relate to the stick.
    EXPECT_TRUE(stick->HasRelation(a));
    EXPECT_FALSE(stick->HasRelation(c));
    EXPECT_FALSE(a->HasRelation(stick));
    // Removing a also removes the stick and the angle that use it. The other stick, which uses
    // only b and c, stays in the list.
    ASSERT_TRUE(a->Remove());
    EXPECT_EQ(*data.GetObjects(), (cKvdObjectList{b, c, other}));
    ASSERT_TRUE(other->Remove());
    EXPECT_EQ(*data.GetObjects(), (cKvdObjectList{b, c}));
}

TEST_F(KvdTracerTest, RemoveOfAnObjectOutsideTheListFails)
{
    // This tracer belongs to no data set, so Remove fails and the test deletes it itself.
    auto* tracer = new cTracer(nullptr);
    EXPECT_FALSE(tracer->Remove());
    delete tracer;
}

TEST_F(KvdTracerTest, DrawingOrderMoves)
{
    auto* a = addTracer(data, "a", {});
    auto* b = addTracer(data, "b", {});
    auto* c = addTracer(data, "c", {});
    // MoveOderForward sends c to the front and MoveOderBackward sends an object to the back: c,a,b
    // becomes a,b,c and then b,c,a.
    c->MoveOderForward();
    EXPECT_EQ(*data.GetObjects(), (cKvdObjectList{c, a, b}));
    c->MoveOderBackward();
    a->MoveOderBackward();
    EXPECT_EQ(*data.GetObjects(), (cKvdObjectList{b, c, a}));
}

TEST_F(KvdTracerTest, SticksAndAnglesWithoutTracersAnswerEmptyRanges)
{
    auto* stick = new cStick(&data);
    auto* angle = new cAngle(&data);
    ASSERT_TRUE(stick->Initialize());
    ASSERT_TRUE(angle->Initialize());
    for (cKvdObject* object : {static_cast<cKvdObject*>(stick), static_cast<cKvdObject*>(angle)}) {
        // Without tracers, the end lies below the begin and nothing is valid or recalculable.
        EXPECT_LT(object->GetNumberEnd(), object->GetNumberBegin());
        EXPECT_FALSE(object->IsValidNumber(0));
        EXPECT_FALSE(object->IsValid());
        EXPECT_FALSE(object->HasRelation(nullptr));
        EXPECT_FALSE(object->Recalculate());
    }
    auto* a = addTracer(data, "a", {});
    auto* b = addTracer(data, "b", {});
    a->SetNumberBegin(3);
    a->SetNumberEnd(30);
    b->SetNumberBegin(10);
    b->SetNumberEnd(40);
    stick->SetTracer1(a);
    stick->SetTracer2(b);
    // Once linked, the stick's range is the overlap of its tracers' ranges: begin max(3, 10) = 10
    // and end min(30, 40) = 30.
    EXPECT_EQ(stick->GetNumberBegin(), 10);
    EXPECT_EQ(stick->GetNumberEnd(), 30);
    EXPECT_EQ(stick->GetColor(), 0x00FF0000u);
    EXPECT_EQ(angle->GetColor(), 0x0000FF00u);
}

TEST_F(KvdTracerTest, FrameCountChangesResizeEveryArrayAndItem)
{
    auto* tracer = addTracer(data, "t", {{3, 1, 2}, {49, 5, 6}});
    auto* stick = new cStick(&data);
    ASSERT_TRUE(stick->Initialize());

    // Cutting to 10 frames clamps the tracer's end to 9 and resizes every item series to 10
    // values.
    ASSERT_TRUE(data.SetFrameCount(10));
    EXPECT_EQ(tracer->GetNumberEnd(), 9);
    EXPECT_EQ(tracer->GetItemPtr(kvd::kvdItemSpeed)->GetValueCount(), 10u);
    EXPECT_EQ(stick->GetItemPtr(kvd::kvdItemRotation)->GetValueCount(), 10u);
    EXPECT_TRUE(tracer->Recalculate());

    ASSERT_TRUE(data.SetFrameCount(100));
    EXPECT_EQ(tracer->GetItemPtr(kvd::kvdItemSpeed)->GetValueCount(), 100u);
    tracer->SetNumberEnd(99);
    // Growing to 100 adds real frames. The position at 49, cut off by the shrink, does not come
    // back, while the one at frame 3 survives both resizes.
    EXPECT_TRUE(tracer->SetPosition(99, 7, 8)); // the new frames are really there
    EXPECT_FALSE(tracer->IsValidNumber(49));    // and the cut ones are gone
    double x = 0;
    double y = 0;
    EXPECT_TRUE(tracer->GetPosition(3, &x, &y));
    EXPECT_EQ(x, 1.0);
    EXPECT_TRUE(tracer->Recalculate());

    // A count above the maximum is refused outright. At the maximum, the storage ceiling refuses
    // it, and the count and series stay at 100.
    EXPECT_FALSE(data.SetFrameCount(kvd::kMaxFrameCount + 1));
    // Within the count limit, but the two objects' series would pass the storage ceiling; refused
    // before anything is allocated.
    EXPECT_FALSE(data.SetFrameCount(kvd::kMaxFrameCount));
    EXPECT_EQ(data.GetFrameCount(), 100u);
    EXPECT_EQ(tracer->GetItemPtr(kvd::kvdItemSpeed)->GetValueCount(), 100u);
}
