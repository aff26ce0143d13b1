// qlTimeDisp: the display text of a time, driven the way the player and automation clients do.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "movieplaycontrol/views/timedisp.h"
#include "platform/com/autoclient.h"
#include "platform/com/basic.h"
#include "platform/com/bstr.h"

namespace {

// Wraps one object made through createTimeDispObject with no outer object, asked for its
// _qlTimeDisp interface.
struct TimeDisp {
    TimeDisp() { EXPECT_EQ(ql::views::createTimeDispObject(nullptr, ql::_qlTimeDisp::iid, object.putVoid()), S_OK); }
    // Returns ToString's text as UTF-8, recording a failure if the call is not S_OK.
    std::string text()
    {
        ql::Bstr out;
        EXPECT_EQ(object->ToString(out.put()), S_OK);
        return out.utf8();
    }
    ql::ComPtr<ql::_qlTimeDisp> object;
};

TEST(TimeDisp, TextTable)
{
    // Initialize picks the shape from the range: without it, hours with milliseconds; a 100 s
    // maximum drops the hours, so 3725 s shows as 62 minutes; a 30 s maximum shows seconds only; a
    // 2 s step shows no fraction; a 0.00001 step cuts 3.123456789 to five digits, 12345, without
    // rounding.
    struct Case {
        double minimum; // 0: a new object, never initialized
        double maximum;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 0, 3723.4567, "01h02m03s456"},
        {0, 0, 0, "00h00m00s000"},
        {0, 0, 4.35, "00h00m04s350"},
        {0, 0, 123 * 3600.0 + 61.25, "123h01m01s250"},
        {1.0 / 30, 100, 75.5, "01m15s500"},
        {1.0 / 30, 100, 3725, "62m05s000"},
        {0.5, 30, 12.25, "12s250"},
        {0.5, 30, 75, "75s000"},
        {2, 7200, 5.9, "00h00m05s"},
        {0.00001, 10, 3.123456789, "03s12345"},
        {0.000001, 10, 3.123456789, "03s123456"},
    };
    for (const Case& c : cases) {
        // A fresh object per row, so one row's Initialize cannot carry into the next.
        TimeDisp t;
        if (c.minimum > 0) {
            ASSERT_EQ(t.object->Initialize(c.minimum, c.maximum), S_OK);
        }
        ASSERT_EQ(t.object->put_Seconds(c.seconds), S_OK) << c.seconds;
        EXPECT_EQ(t.text(), c.text) << c.minimum << " " << c.maximum << " " << c.seconds;
    }
}

TEST(TimeDisp, FractionDigitsFromTheSmallestStep)
{
    // Digits follow the smallest step: 0.001, 1/30 and 0.5 all give 3, 0.0001 gives 4, 0.00001
    // gives 5, and steps of 1 s, 2 s or 3600 s give 0.
    struct Case {
        double minimum;
        int digits;
    } cases[] = {{0.001, 3}, {1.0 / 30, 3}, {0.5, 3}, {0.0001, 4}, {0.00001, 5}, {1, 0}, {2, 0}, {3600, 0}};
    for (const Case& c : cases) {
        ql::views::TimeText text;
        EXPECT_EQ(text.fractionDigits(), 3) << "a new object shows milliseconds";
        ASSERT_TRUE(text.initialize(c.minimum, 3600));
        EXPECT_EQ(text.fractionDigits(), c.digits) << c.minimum;
    }
}

TEST(TimeDisp, BadArgumentsStoreNothing)
{
    TimeDisp t;
    ASSERT_EQ(t.object->put_Seconds(12.5), S_OK);
    // A zero or negative minimum and negative or NaN seconds are refused with E_INVALIDARG and
    // change nothing: the 12.5 s put before still reads back and shows in the default format.
    EXPECT_EQ(t.object->Initialize(0, 10), E_INVALIDARG);
    EXPECT_EQ(t.object->Initialize(-1, 10), E_INVALIDARG);
    EXPECT_EQ(t.object->put_Seconds(-1), E_INVALIDARG);
    EXPECT_EQ(t.object->put_Seconds(std::nan("")), E_INVALIDARG);
    double seconds = 0;
    ASSERT_EQ(t.object->get_Seconds(&seconds), S_OK);
    EXPECT_EQ(seconds, 12.5);
    EXPECT_EQ(t.text(), "00h00m12s500") << "the maximum and digits of a new object are kept";

    // Hours beyond 32 bits: the text fails rather than wrapping.
    ASSERT_EQ(t.object->put_Seconds(3600.0 * 3e9), S_OK);
    // 3e9 hours is accepted as seconds but cannot be printed as 32-bit hours, so ToString fails
    // with kOverflow.
    ql::Bstr out;
    EXPECT_EQ(t.object->ToString(out.put()), ql::basic::kOverflow);
}

TEST(TimeDisp, LateBoundMembers)
{
    TimeDisp t;
    ql::AutomationClient client;
    // Goes through IDispatch by name, as an automation client would; "initialize" is called in
    // lowercase and is still found.
    ASSERT_EQ(ql::AutomationClient::fromVariant(ql::Variant(static_cast<IDispatch*>(t.object.get())), &client), S_OK);
    ASSERT_EQ(client.call("initialize", {ql::Variant(1.0 / 30), ql::Variant(100.0)}), S_OK);
    ASSERT_EQ(client.put("Seconds", ql::Variant(75.5)), S_OK);
    ql::Variant text;
    ASSERT_EQ(client.call("ToString", {}, &text), S_OK);
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(ql::bstrToUtf8(text.bstrVal), "01m15s500");
    EXPECT_EQ(client.put("Seconds", ql::Variant(-2.0)), E_INVALIDARG);
    // Each member's dispatch id must equal the fixed value listed.
    for (auto [name, id] : {std::pair{"Seconds", 0x68030000}, {"Initialize", 0x60030002}, {"ToString", 0x60030003}}) {
        DISPID got = 0;
        EXPECT_EQ(client.idOf(name, &got), S_OK);
        EXPECT_EQ(got, id) << name;
    }
}

} // namespace
