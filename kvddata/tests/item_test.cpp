// Measurement items, the item catalogue and the items of each object class.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "kvddata/itemids.h"
#include "kvddata/kvddata.h"
#include "kvddata/kvditem.h"
#include "kvddata/stick.h"
#include "kvddata/tracer.h"
#include "kvdtestutil.h"

TEST(KvdValues, NanHasTheQuietBitPatternAndPiIsExact)
{
    // 0x7FF8000000000000 is the IEEE 754 double with sign 0, all exponent bits set and only the
    // top fraction bit set, which is the quiet NaN.
    EXPECT_EQ(std::bit_cast<uint64_t>(KVD_VALUE_NAN), 0x7FF8000000000000u);
    EXPECT_DOUBLE_EQ(KVD_VALUE_PI, 3.14159265358979323846);
}

TEST(KvdItem, CatalogueNamesKeepTheirExactCharacters)
{
    struct Case {
        GUID id;
        const char* name;
    };
    // Names are compared byte for byte, so the ASCII parentheses of one name and the full-width
    // ones of another must not be swapped.
    const Case cases[] = {
        {kvd::kvdItemLuminanceSum, "輝度積算(ROI)"}, // ASCII parentheses
        {kvd::kvdItemPixelX, "Ｘ座標（ピクセル）"},   // full-width parentheses
        {kvd::kvdItemElapsedTime, "経過時間"},
        {kvd::kvdItemAngle180, "角度（±１８０）"},
        {kvd::kvdItemDeltaXAcceleration, "⊿Ｘ加速度"},
        {kvd::kvdItemCentroidY, "重心y座標"},
        {kvd::kvdTypeFixPoint, "FixPoint"},
        // The registry form of the GUID, to catch a mistyped constant.
        {*ql::guidFromString("{870B456C-A835-4243-A913-0A5E92A954E0}"), "輝度積算(ROI)"},
        {*ql::guidFromString("{B9D17BD9-B21B-45E4-861B-D0944ECDEA48}"), "重心y座標"},
        {ql::createGuid(), ""},
    };
    // Each item is built with 3 values and the public flag, and its name comes from the catalogue
    // by id. The freshly made GUID is in no catalogue, so its name is empty.
    for (const Case& c : cases) {
        cKvdItem item(c.id, 3, true);
        EXPECT_STREQ(item.GetName(), c.name) << ql::guidToString(c.id);
        EXPECT_EQ(item.GetID(), c.id);
        EXPECT_TRUE(item.IsPublic());
    }
}

TEST(KvdItem, ValuesStartNanAndFillKeepsIdentity)
{
    const GUID unknown = ql::createGuid();
    cKvdItem item(unknown, 4, false);
    ASSERT_NE(item.GetValuePtr(), nullptr);
    ASSERT_EQ(item.GetValueCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isnan(item.GetValuePtr()[i]));
    // Fill overwrites all four NaN values but keeps the id, the empty name and the non-public
    // flag.
    item.Fill(1.5);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(item.GetValuePtr()[i], 1.5);
    EXPECT_EQ(item.GetID(), unknown);
    EXPECT_STREQ(item.GetName(), "");
    EXPECT_FALSE(item.IsPublic());

    // With a count of 0 the item holds no buffer, so the pointer is null and Fill must not write
    // through it.
    cKvdItem empty(kvd::kvdItemSpeed, 0, true);
    EXPECT_EQ(empty.GetValuePtr(), nullptr);
    empty.Fill(2.0); // nothing to fill, nothing to break
}

namespace {

// Collects the names from first to last inclusive. A class whose first index is not 0 fails the
// check here.
std::vector<std::string> itemNames(const cKvdObject& object)
{
    int32_t first = -1;
    int32_t last = -1;
    object.GetItemRange(&first, &last);
    EXPECT_EQ(first, 0);
    std::vector<std::string> names;
    for (int32_t i = first; i <= last; ++i)
        names.emplace_back(object.GetItemName(i));
    return names;
}

} // namespace

TEST(KvdItem, EachClassCreatesItsItemsInTheDocumentedOrder)
{
    cKvdData data;
    kvdtest::setPlainConditions(data, 5);
    auto* tracer = new cTracer(&data);
    auto* point = new cFixPoint(&data);
    auto* stick = new cStick(&data);
    auto* angle = new cAngle(&data);
    // Items exist only after Initialize, so every object in the set is initialized before its
    // names are read.
    for (cKvdObject* object : *data.GetObjects())
        ASSERT_TRUE(object->Initialize());

    EXPECT_EQ(itemNames(*tracer),
              (std::vector<std::string>{"Ｘ座標（ピクセル）", "Ｙ座標（ピクセル）", "Ｘ座標", "Ｙ座標",
                                        "移動距離", "移動速度", "移動加速度", "移動距離積算",
                                        "Ｘ軸角度", "角度", "角速度", "角加速度"}));
    EXPECT_EQ(itemNames(*point),
              (std::vector<std::string>{"Ｘ座標（ピクセル）", "Ｙ座標（ピクセル）", "Ｘ座標", "Ｙ座標"}));
    EXPECT_EQ(itemNames(*stick),
              (std::vector<std::string>{"２点間距離", "２点間伸縮", "伸縮速度", "伸縮加速度", "回転角",
                                        "回転角速度", "回転角加速度", "⊿Ｘ", "⊿Ｙ", "⊿Ｘ積算", "⊿Ｙ積算",
                                        "⊿Ｘ速度", "⊿Ｙ速度", "⊿Ｘ加速度", "⊿Ｙ加速度"}));
    EXPECT_EQ(itemNames(*angle),
              (std::vector<std::string>{"角度（±１８０）", "角度（３６０）", "角速度", "角加速度"}));
    // Tracers and angles share one series identity for the angular rates.
    EXPECT_EQ(tracer->GetItemPtr(kvd::kvdItemAngularVelocity)->GetID(),
              angle->GetItemPtr(kvd::kvdItemAngularVelocity)->GetID());
}

TEST(KvdItem, ObjectItemLookupAddAndRemove)
{
    cKvdData data;
    kvdtest::setPlainConditions(data, 7);
    auto* tracer = new cTracer(&data);
    ASSERT_TRUE(tracer->Initialize());

    // Index 5 is the sixth tracer item in the order listed above. An unknown name and a null name
    // both give -1.
    EXPECT_EQ(tracer->GetItemIndex("移動速度"), 5);
    EXPECT_EQ(tracer->GetItemIndex("nothing"), -1);
    EXPECT_EQ(tracer->GetItemIndex(nullptr), -1);
    // The tracer has 12 items, numbered 0 to 11, so 12 is one past the end and gives an empty
    // name, as -1 does.
    EXPECT_STREQ(tracer->GetItemName(12), "");
    EXPECT_STREQ(tracer->GetItemName(-1), "");
    // Frame 0 of item 99, which does not exist, reads as NaN rather than failing.
    EXPECT_TRUE(std::isnan(tracer->GetItemValue(0, 99)));

    const GUID extra = ql::createGuid();
    // The second AddItem with the same id is refused. The new item gets one value per frame: 7
    // here, the frame count set above.
    EXPECT_TRUE(tracer->AddItem(extra));
    EXPECT_FALSE(tracer->AddItem(extra));
    ASSERT_NE(tracer->GetItemPtr(extra), nullptr);
    EXPECT_EQ(tracer->GetItemPtr(extra)->GetValueCount(), 7u);
    EXPECT_TRUE(tracer->RemoveItem(extra));
    EXPECT_FALSE(tracer->RemoveItem(extra));
    EXPECT_EQ(tracer->GetItemPtr(extra), nullptr);
}

TEST(KvdItem, ItemIndexIgnoresAsciiCase)
{
    cKvdData data;
    kvdtest::setPlainConditions(data, 3);
    auto* tracer = new cTracer(&data);
    // The tracer is not initialized, so these two added items are the only ones and sit at indices
    // 0 and 1.
    ASSERT_TRUE(tracer->AddItem(kvd::kvdTypeFixPoint));
    ASSERT_TRUE(tracer->AddItem(kvd::kvdTypeTracer));
    // "fixPOINT" finds the item named "FixPoint", because the lookup ignores ASCII case.
    EXPECT_EQ(tracer->GetItemIndex("fixPOINT"), 0);
    EXPECT_EQ(tracer->GetItemIndex("tracer"), 1);
}
