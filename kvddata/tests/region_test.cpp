// Regions: their properties, their shape as a platform region, and unbinding on removal.
#include <gtest/gtest.h>

#include <vector>

#include "kvddata/region.h"
#include "kvddata/textio.h"
#include "kvdtestutil.h"
#include "platform/gdi/gdi.h"

namespace {

// The result is empty when regionRects gives nothing, for example for a region without a handle.
std::vector<RECT> rectsOf(const cKvdRegion& region)
{
    auto rects = ql::gdi::regionRects(region.GetHandle());
    return rects ? *rects : std::vector<RECT>{};
}

// The rectangles are compared in order, so the same rectangles listed in another order count as
// different.
bool sameRects(const std::vector<RECT>& a, const std::vector<RECT>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].left != b[i].left || a[i].top != b[i].top || a[i].right != b[i].right
            || a[i].bottom != b[i].bottom)
            return false;
    return true;
}

} // namespace

TEST(KvdRegion, NewRegionDefaults)
{
    cKvdData data;
    auto* region = new cKvdRegion(&data);
    EXPECT_STREQ(region->GetName(), "名称未設定");
    EXPECT_EQ(region->GetColor(), 0xFFFF00u);
    EXPECT_EQ(region->GetHandle(), 0);
    EXPECT_EQ(data.GetRegions()->back(), region);
    // The trailing line feed is trimmed. A null name is accepted, returns true and keeps the old
    // name.
    EXPECT_TRUE(region->SetName("area\n"));
    EXPECT_STREQ(region->GetName(), "area");
    EXPECT_TRUE(region->SetName(nullptr));
    EXPECT_STREQ(region->GetName(), "area");
    // Only line feeds are trimmed: a carriage return stays where it stands.
    const struct {
        const char* given;
        const char* kept;
    } names[] = {{"\n\nb\n", "b"}, {"\r\nc\r\n", "\r\nc\r"}, {"d\r", "d\r"}, {"\n\n", ""}, {"e\nf", "e\nf"}};
    for (const auto& n : names) {
        region->SetName(n.given);
        EXPECT_STREQ(region->GetName(), n.kept);
    }
}

TEST(KvdRegion, CopiesOwnTheirShape)
{
    cKvdData data;
    auto* region = new cKvdRegion(&data);
    region->SetName("source");
    region->SetColor(0x123456);
    ASSERT_TRUE(region->SetProperty("Description", "d"));
    ASSERT_TRUE(region->SetProperty("Rect", "0, 0, 10, 10"));
    ASSERT_TRUE(region->SetProperty("Rect", "5, 5, 20, 20"));
    const std::vector<RECT> shape = rectsOf(*region);
    ASSERT_EQ(shape.size(), 3u);
    {
        // The copy shares the UUID and parent and gets a shape of its own (a different handle with
        // the same rectangles).
        const cKvdRegion copy(*region);
        EXPECT_EQ(copy.GetUuid(), region->GetUuid());
        EXPECT_EQ(copy.GetParent(), &data);
        EXPECT_STREQ(copy.GetName(), "source");
        EXPECT_EQ(copy.GetColor(), 0x123456u);
        EXPECT_NE(copy.GetHandle(), 0);
        EXPECT_NE(copy.GetHandle(), region->GetHandle());
        EXPECT_TRUE(sameRects(rectsOf(copy), shape));
        KvdTextWriter a, b;
        ASSERT_TRUE(region->Save(a));
        ASSERT_TRUE(copy.Save(b));
        // Saving the source and the copy gives identical text.
        EXPECT_EQ(a.Text(), b.Text());
    }
    EXPECT_TRUE(sameRects(rectsOf(*region), shape)) << "the copy's end left the source's shape alone";
    EXPECT_EQ(*data.GetRegions(), cKvdRegionList{region}) << "a copy does not join the list";

    auto* other = new cKvdRegion(&data);
    const HRGN replaced = CreateRectRgn(1, 1, 2, 2);
    ASSERT_TRUE(other->SetHandle(replaced));
    *other = *region;
    // DeleteObject returns FALSE on a handle that is already gone, which shows the assignment
    // freed it.
    EXPECT_EQ(DeleteObject(replaced), FALSE) << "assignment deletes the shape it replaces";
    EXPECT_NE(other->GetHandle(), region->GetHandle());
    EXPECT_TRUE(sameRects(rectsOf(*other), shape));
    EXPECT_STREQ(other->GetName(), "source");
    // Once the source is removed and its shape released, the assigned region's rectangles must be
    // unchanged.
    ASSERT_TRUE(region->Remove());
    EXPECT_TRUE(sameRects(rectsOf(*other), shape)) << "the source's end left the copy's shape alone";
    *other = *other;
    EXPECT_TRUE(sameRects(rectsOf(*other), shape));

    auto* empty = new cKvdRegion(&data);
    empty->SetName("empty");
    *other = *empty;
    EXPECT_EQ(other->GetHandle(), 0);
    EXPECT_STREQ(other->GetName(), "empty");
}

TEST(KvdRegion, RectPropertiesBuildTheUnionAndARecordReadsItBack)
{
    cKvdData data;
    auto* region = new cKvdRegion(&data);
    ASSERT_TRUE(region->SetProperty("Rect", "0, 0, 10, 10"));
    // The key is matched without regard to case, and the blanks after the commas are optional.
    ASSERT_TRUE(region->SetProperty("rect", "5,5,20,20"));
    // Three numbers or an unknown key are refused, and the shape is left as it was.
    EXPECT_FALSE(region->SetProperty("Rect", "1, 2, 3"));
    EXPECT_FALSE(region->SetProperty("Shape", "1"));
    const std::vector<RECT> expected = {{0, 0, 10, 5}, {0, 5, 20, 10}, {5, 10, 20, 20}};
    EXPECT_TRUE(sameRects(rectsOf(*region), expected));

    KvdTextWriter writer;
    ASSERT_TRUE(region->Save(writer));
    // The record holds a Count line, a blank line, one line per rectangle and a closing blank
    // line.
    EXPECT_NE(writer.Text().find("Count, 3\r\n\r\n0, 0, 10, 5\r\n0, 5, 20, 10\r\n5, 10, 20, 20\r\n\r\n"),
              std::string::npos);
    auto* copy = new cKvdRegion(&data);
    KvdTextReader reader(writer.Text());
    ASSERT_TRUE(copy->Load(reader));
    EXPECT_TRUE(sameRects(rectsOf(*copy), expected));
    EXPECT_EQ(copy->GetUuid(), region->GetUuid());
    // Loading consumes the whole record, up to and including the closing blank line.
    EXPECT_TRUE(reader.AtEnd());
}

TEST(KvdRegion, RecordsWithoutRectanglesAreRefused)
{
    kvdtest::DebugRecorder debug;
    cKvdData data;
    struct Case {
        const char* record;
        bool loads;
    };
    // Records with no Count, a count of zero or below, or a count above the ceiling fail. A short
    // file, or an extra unknown key, still loads.
    const Case cases[] = {
        {"UUID, x\r\nName, n\r\n\r\n", false},                 // no Count
        {"Count, 0\r\n\r\n\r\n", false},
        {"Count, -2\r\n\r\n1, 1, 2, 2\r\n", false},
        {"Count, 99999999\r\n\r\n1, 1, 2, 2\r\n", false},     // above the ceiling
        {"Count, 5\r\n\r\n1, 1, 2, 2\r\n", true},              // the file ends early
        {"Count, 1\r\nShape, 3\r\n\r\n1, 1, 2, 2\r\n", true},  // an unknown key is reported
    };
    for (const Case& c : cases) {
        auto* region = new cKvdRegion(&data);
        KvdTextReader reader(c.record);
        EXPECT_EQ(region->Load(reader), c.loads) << c.record;
    }
    // The unknown key is reported through the debug output, which DebugRecorder captures.
    EXPECT_NE(debug.text().find("未定義のリージョン エントリ 'Shape' が見つかりました。"), std::string::npos);
    auto* region = new cKvdRegion(&data);
    KvdTextReader reader("UUID, not a guid\r\nCount, 1\r\n\r\n0, 0, 1, 1\r\n");
    ASSERT_TRUE(region->Load(reader));
    // An unreadable UUID does not stop the load; it becomes GUID_NULL.
    EXPECT_EQ(region->GetUuid(), GUID_NULL);
}

TEST(KvdRegion, SetHandleOwnsTheShapeAndRemoveUnbindsTracers)
{
    cKvdData data;
    kvdtest::setPlainConditions(data, 5);
    auto* region = new cKvdRegion(&data);
    const HRGN first = CreateRectRgn(0, 0, 4, 4);
    ASSERT_TRUE(region->SetHandle(first));
    const HRGN second = CreateRectRgn(1, 1, 2, 2);
    ASSERT_TRUE(region->SetHandle(second));
    // Replacing the handle deleted the first one, so deleting it again fails.
    EXPECT_EQ(DeleteObject(first), FALSE); // already deleted by the region
    EXPECT_EQ(region->GetHandle(), second);

    auto* tracer = kvdtest::addTracer(data, "t", {});
    auto* point = new cFixPoint(&data);
    tracer->SetRegion(region);
    point->SetRegion(region);
    auto* other = new cKvdRegion(&data);
    // Removing the region clears the links of every tracer and fixed point bound to it, and takes
    // it out of the list.
    ASSERT_TRUE(region->Remove());
    EXPECT_EQ(tracer->GetRegion(), nullptr);
    EXPECT_EQ(point->GetRegion(), nullptr);
    EXPECT_EQ(*data.GetRegions(), cKvdRegionList{other});
    // Removal also released the region's current shape.
    EXPECT_EQ(DeleteObject(second), FALSE);
}
