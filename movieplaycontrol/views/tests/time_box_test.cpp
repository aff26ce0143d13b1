// qlTimeDispBox: totals split into five fields and read back in decimal, carries, clamps, keys and
// layout, driven through QTest keys as a user types.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <array>
#include <cmath>

#include "movieplaycontrol/views/timedisp_box.h"
#include "platform/com/basic.h"
#include "testsupport/qt_application.h"

namespace {

using Box = ql::views::qlTimeDispBox;
using Fields = std::array<const char*, 5>;

// Each test gets a shown, active box so that focus, caret and key events reach its line edits as
// they would for a user.
class TimeBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.show();
        QApplication::setActiveWindow(&box);
    }

    // Copies the five texts into m_texts and hands out pointers into those copies, so the pointers
    // stay valid only until the next call; field 0 is hours and field 4 microseconds.
    Fields texts()
    {
        for (int i = 0; i < 5; ++i)
            m_texts[size_t(i)] = box.box(i)->text().toStdString();
        return {m_texts[0].c_str(), m_texts[1].c_str(), m_texts[2].c_str(), m_texts[3].c_str(), m_texts[4].c_str()};
    }
    void expectFields(const Fields& expected, const char* what)
    {
        Fields got = texts();
        for (size_t i = 0; i < 5; ++i)
            EXPECT_STREQ(got[i], expected[i]) << what << ", field " << i;
    }
    // Selecting all first makes the typed keys replace the field's whole text rather than insert
    // into it.
    void type(int field, const char* keys)
    {
        QLineEdit* edit = box.box(field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(keys));
    }

    // Declared before box, so the application is built before the widget and destroyed after it.
    qltest::ScopedApplication app;
    Box box;
    std::array<std::string, 5> m_texts;
};

TEST_F(TimeBox, TotalsSplitAndReadBackInDecimal)
{
    // 3723456.789 ms is 3600000 (1 h) + 120000 (2 min) + 3000 (3 s) + 456 ms, and the 0.789 ms
    // left over becomes 789 µs.
    ASSERT_EQ(box.setTotalMilliSeconds(3723456.789), S_OK);
    expectFields({"1", "2", "3", "456", "789"}, "3723456.789 ms");
    // Seconds use a tolerant compare because 3723.456789 has no exact double, while the
    // microsecond and millisecond totals are expected back exactly.
    EXPECT_DOUBLE_EQ(box.TotalSeconds(), 3723.456789);
    EXPECT_EQ(box.TotalMicroseconds(), 3723456789.0);
    EXPECT_EQ(box.TotalMilliSeconds(), 3723456.789);

    // 36000000 s is 10000 hours, one past the hours field's 9999, so every field shows its
    // maximum; -1 s splits as -1 h plus 59 min 59 s.
    struct Case {
        double seconds;
        Fields fields;
    } cases[] = {
        {4.35, {"0", "0", "4", "350", "0"}},
        {36000000, {"9999", "59", "59", "999", "999"}},
        {-1, {"-1", "59", "59", "0", "0"}},
        {0.000001, {"0", "0", "0", "0", "1"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(box.setTotalSeconds(c.seconds), S_OK);
        expectFields(c.fields, "total seconds");
    }
    // The last case put 0.000001 s, and it reads back exactly.
    EXPECT_EQ(box.TotalSeconds(), 0.000001);
    ASSERT_EQ(box.setTotalSeconds(-1), S_OK);
    EXPECT_EQ(box.TotalSeconds(), -1);

    // 1500 µs is 1 ms and 500 µs.
    ASSERT_EQ(box.setTotalMicroseconds(1500), S_OK);
    expectFields({"0", "0", "0", "1", "500"}, "1500 us");
}

// What callers compare a typed time with: the very total the box reads back after the put.
TEST_F(TimeBox, ShownMilliSecondsIsWhatTheBoxReadsBack)
{
    // Each total is put, then shownMilliSeconds of the same input must equal the box's read-back
    // exactly, so a caller's comparison of a typed time matches what the box holds.
    for (const double ms : {0.0, 33.33333333333333, 999.9999999999975, 1000.0, 1001.0010010010009, 4350.0,
                            13346.680013346681, 0.0009999, 3723456.789}) {
        ASSERT_EQ(box.setTotalMilliSeconds(ms), S_OK);
        EXPECT_EQ(ql::views::qlTimeDispBox::shownMilliSeconds(ms), box.TotalMilliSeconds()) << ms;
    }
    // 999.9999999999975 ms keeps whole microseconds only, giving 999.999 and not 1000.
    EXPECT_EQ(ql::views::qlTimeDispBox::shownMilliSeconds(999.9999999999975), 999.999) << "cut, not rounded";
    EXPECT_TRUE(std::isnan(ql::views::qlTimeDispBox::shownMilliSeconds(1e300)));
}

// 3600 × 3e9 s is 3e9 hours, above the 32-bit maximum of 2147483647, so both puts fail with
// kOverflow and the 12.5 s put before stays shown.
TEST_F(TimeBox, TotalsBeyond32BitsFailAndLeaveTheFields)
{
    ASSERT_EQ(box.setTotalSeconds(12.5), S_OK);
    EXPECT_EQ(box.setTotalSeconds(3600.0 * 3e9), ql::basic::kOverflow);
    EXPECT_EQ(box.setTotalSeconds(1e300), ql::basic::kOverflow);
    expectFields({"0", "0", "12", "500", "0"}, "after the failed totals");
}

// Each row calls a field setter through a member pointer and reads the field back: hours clamp to
// 9999 and a negative minute to 0, while 75 minutes and 2500 µs stay as given with no carry into
// the next field.
TEST_F(TimeBox, FieldPutsClampAndDoNotCarry)
{
    struct Case {
        void (Box::*put)(int);
        int (Box::*get)() const;
        int value;
        int stored;
    } cases[] = {
        {&Box::setHours, &Box::Hours, 12345, 9999},
        {&Box::setMinutes, &Box::Minutes, -3, 0},
        {&Box::setMinutes, &Box::Minutes, 75, 75},
        {&Box::setMicroseconds, &Box::Microseconds, 2500, 2500},
    };
    for (const Case& c : cases) {
        (box.*c.put)(c.value);
        EXPECT_EQ((box.*c.get)(), c.stored) << c.value;
    }
    // The hours row ran first; the later rows touched other fields only.
    EXPECT_EQ(box.Hours(), 9999) << "a field put leaves the others";
    // Field 1 last got "75", two characters.
    EXPECT_EQ(box.box(1)->cursorPosition(), 2) << "the caret goes to the end";
    EXPECT_EQ(box.setProperty("Hours", 3), true);
    EXPECT_EQ(box.property("Hours").toInt(), 3);
}

TEST_F(TimeBox, CarriesOnEnterAndNormalize)
{
    // 75 minutes carries on Enter into 1 h 15 min.
    type(1, "75");
    QTest::keyClick(box.box(1), Qt::Key_Return);
    expectFields({"1", "15", "0", "0", "0"}, "minutes 75 + Enter");

    // Normalize carries upward: 2500 µs gives 2 ms and 500 µs, 1500 + 2 ms gives 1 s and 502 ms,
    // and the hours and minutes from the Enter stay.
    box.setMilliseconds(1500);
    box.setMicroseconds(2500);
    ASSERT_TRUE(QMetaObject::invokeMethod(&box, "Normalize"));
    expectFields({"1", "15", "1", "502", "500"}, "Normalize");

    box.box(0)->setText("x1");
    EXPECT_EQ(box.Hours(), 0) << "text that is not a number counts as 0";
}

TEST_F(TimeBox, KeysInTheFields)
{
    // Only digits are typed.
    type(2, "1a.-2");
    // Only digits get in; the point, the minus and the letter are dropped, leaving "12".
    EXPECT_EQ(box.box(2)->text(), "12");

    // Up steps the minutes from 59 to 60 without carrying, while Up stops at the hours maximum
    // 9999 and Down stops at 0.
    box.setMinutes(59);
    box.box(1)->setFocus();
    QTest::keyClick(box.box(1), Qt::Key_Up);
    EXPECT_EQ(box.Minutes(), 60);
    box.setHours(9999);
    QTest::keyClick(box.box(0), Qt::Key_Up);
    EXPECT_EQ(box.Hours(), 9999);
    box.setSeconds(0);
    QTest::keyClick(box.box(2), Qt::Key_Down);
    EXPECT_EQ(box.Seconds(), 0);

    // Right at the end of a field moves into the next one, caret at its start.
    box.setSeconds(42);
    box.box(2)->setFocus();
    // Position 2 is the end of "42"; the milliseconds text set next must not come up selected once
    // Right lands there.
    box.box(2)->setCursorPosition(2);
    box.setMilliseconds(123);
    QTest::keyClick(box.box(2), Qt::Key_Right);
    EXPECT_TRUE(box.box(3)->hasFocus());
    EXPECT_EQ(box.box(3)->cursorPosition(), 0);
    EXPECT_FALSE(box.box(3)->hasSelectedText());

    // Left at the start goes back, caret at the end.
    QTest::keyClick(box.box(3), Qt::Key_Left);
    EXPECT_TRUE(box.box(2)->hasFocus());
    EXPECT_EQ(box.box(2)->cursorPosition(), 2);

    // The microseconds field is the last: neither Right nor the keypad point leave it.
    box.setMicroseconds(7);
    box.box(4)->setFocus();
    // Position 1 is the end of "7", the spot where Right would leave any earlier field.
    box.box(4)->setCursorPosition(1);
    QTest::keyClick(box.box(4), Qt::Key_Right);
    QTest::keyClick(box.box(4), Qt::Key_Period, Qt::KeypadModifier);
    EXPECT_TRUE(box.box(4)->hasFocus());
    EXPECT_EQ(box.box(4)->text(), "7");

    // The keypad point in the hours moves on to the minutes, typing no point.
    box.box(0)->setFocus();
    QTest::keyClick(box.box(0), Qt::Key_Period, Qt::KeypadModifier);
    EXPECT_TRUE(box.box(1)->hasFocus());
    // The hours still read "9999", so the keypad point typed nothing.
    EXPECT_EQ(box.box(0)->text(), "9999");
}

TEST_F(TimeBox, EnabledActsOnlyOnAChange)
{
    // Disabling one field directly leaves the box's Enabled true, so setting true again is no
    // change and the field stays disabled.
    box.box(2)->setEnabled(false);
    box.setProperty("Enabled", true);
    EXPECT_FALSE(box.box(2)->isEnabled()) << "setting the value it has touches nothing";
    box.setProperty("Enabled", false);
    box.setProperty("Enabled", true);
    // A real change, false then true, re-enables all five fields and labels, including the one
    // disabled directly.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(box.box(i)->isEnabled()) << i;
        EXPECT_TRUE(box.label(i)->isEnabled()) << i;
    }
}

TEST_F(TimeBox, LayoutInTwips)
{
    // The 50 × 50 resize does not stick: the box keeps 5160 × 345 twips, read here at 15 twips per
    // pixel.
    box.resize(50, 50);
    EXPECT_EQ(box.twipsSize(), QSize(5160, 345));
    EXPECT_EQ(box.width() * 15, 5160);
    EXPECT_EQ(box.height() * 15, 345);
    const char* captions[] = {"時間", "分", "秒", "㍉秒", "μ秒"};
    const int labelTwips[] = {360, 180, 180, 360, 360};
    // Fields run left to right from a 60-twip margin: each box is 600 twips, then a 60 gap, its
    // label and another 60 gap; the five steps reach 60 + 5 × 720 + 1440 = 5100, and a 60 margin
    // on the right gives the 5160 width.
    int left = 60;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(box.box(i)->objectName(), "txtBox");
        EXPECT_EQ(box.box(i)->property("Index").toInt(), i);
        EXPECT_EQ(box.box(i)->x() * 15, left) << i;
        EXPECT_EQ(box.box(i)->y() * 15, 60);
        EXPECT_EQ(box.box(i)->height() * 15, 180);
        left += 600 + 60;
        EXPECT_EQ(box.label(i)->text(), QString::fromUtf8(captions[i]));
        EXPECT_EQ(box.label(i)->x() * 15, left) << i;
        EXPECT_EQ(box.label(i)->width() * 15, labelTwips[i]) << i;
        left += labelTwips[i] + 60;
    }
    EXPECT_EQ(box.box(0)->maxLength(), 4);
    EXPECT_TRUE(box.box(0)->alignment() & Qt::AlignRight);
}

} // namespace
