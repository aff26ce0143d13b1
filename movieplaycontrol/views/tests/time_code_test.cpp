// qlTimeCodeControl: time codes shown split by their radix, built back from the fields, carried on
// Enter, and the keys of the fields, typed through QTest.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <array>
#include <string>

#include "movieplaycontrol/views/timecode_control.h"
#include "platform/com/basic.h"
#include "platform/com/comerror.h"
#include "platform/forms/metrics.h"
#include "testsupport/qt_application.h"

namespace {

using Control = ql::views::qlTimeCodeControl;

// Builds a separate time code with the given notation and radix and then sets the picture number;
// a failing step is recorded by EXPECT but the time code is still returned.
ql::ComPtr<ql::_qlTimeCode> timeCode(int32_t picture, int32_t radix, int32_t format = ql::HMSF)
{
    ql::ComPtr<ql::_qlTimeCode> tc = ql::newTimeCode();
    EXPECT_EQ(tc->SetTimeCodeStringFormat(&format, &radix), S_OK);
    EXPECT_EQ(tc->put_PictureNumber(picture), S_OK);
    return tc;
}

// Reads back the control's time code, giving -1 when getTimeCode yields no object.
int32_t pictureOf(const Control& control)
{
    ql::ComPtr<ql::_qlTimeCode> tc;
    EXPECT_EQ(control.getTimeCode(tc.put()), S_OK);
    int32_t picture = -1;
    if (tc)
        tc->get_PictureNumber(&picture);
    return picture;
}

class TimeCodeControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        control.show();
        QApplication::setActiveWindow(&control);
    }
    // Joins the four field texts with commas, hours first and frames last.
    std::string fields()
    {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s += (i ? "," : "") + control.box(i)->text().toStdString();
        return s;
    }
    // setText bypasses key filtering and does no carry, so out-of-range values can be placed
    // directly.
    void setFields(std::array<const char*, 4> texts)
    {
        for (int i = 0; i < 4; ++i)
            control.box(i)->setText(QString::fromUtf8(texts[size_t(i)]));
    }

    // Declared before control, so the application outlives the widget.
    qltest::ScopedApplication app;
    Control control;
};

TEST_F(TimeCodeControl, ShowsThePictureNumberSplitByTheRadix)
{
    // A new control shows a seven-digit frames field.
    EXPECT_EQ(fields(), "00,00,00,0000000");
    // Fields follow from picture ÷ radix: 107999 at 30 is 3599 s and 29 frames, so 00:59:59 and
    // 29; 108000 is exactly 3600 s; the frames width follows the radix, three digits at 1000 and
    // one at 10; hours may take three digits.
    struct Case {
        int32_t picture;
        int32_t radix;
        const char* fields;
    } cases[] = {
        {107999, 30, "00,59,59,29"},
        {108000, 30, "01,00,00,00"},
        {7, 1000, "00,00,00,007"},
        {123 * 3600 * 25 + 3, 25, "123,00,00,03"},
        {19, 10, "00,00,01,9"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(control.setTimeCode(timeCode(c.picture, c.radix).get()), S_OK);
        EXPECT_EQ(fields(), c.fields) << c.picture << " at radix " << c.radix;
        EXPECT_EQ(pictureOf(control), c.picture);
    }
    // A null time code is refused with kObjectNotSet.
    EXPECT_EQ(control.setTimeCode(nullptr), ql::basic::kObjectNotSet);
}

TEST_F(TimeCodeControl, TimeCodeCarriesTheNotationAndRoundTripsFieldCounts)
{
    // Field notation: the picture number counts fields and the control splits it all the same.
    ASSERT_EQ(control.setTimeCode(timeCode(12345, 30, ql::HMSFF_01).get()), S_OK);
    // getTimeCode hands back the notation and radix that were set, with the same picture count, so
    // a field-count time code survives the round trip.
    ql::ComPtr<ql::_qlTimeCode> tc;
    ASSERT_EQ(control.getTimeCode(tc.put()), S_OK);
    int32_t format = -1, radix = 0, picture = 0;
    tc->get_TimeCodeStringFormat(&format);
    tc->get_RadixOfFrame(&radix);
    tc->get_PictureNumber(&picture);
    EXPECT_EQ(format, ql::HMSFF_01);
    EXPECT_EQ(radix, 30);
    EXPECT_EQ(picture, 12345);
}

TEST_F(TimeCodeControl, TimeCodeAndNormalizeAreReachableByName)
{
    // TimeCode is a Qt property carrying a ComPtr inside a QVariant, and Normalize is invokable by
    // name with an HRESULT result.
    control.setProperty("TimeCode", QVariant::fromValue(timeCode(107999, 30)));
    EXPECT_EQ(fields(), "00,59,59,29");
    const auto byName = control.property("TimeCode").value<ql::ComPtr<ql::_qlTimeCode>>();
    ASSERT_TRUE(byName);
    int32_t picture = -1;
    byName->get_PictureNumber(&picture);
    EXPECT_EQ(picture, 107999);
    // At radix 30, 45 frames is 1 s and 15 frames; 75 + 1 = 76 s is 1 min 16 s, giving
    // 00,01,16,15.
    setFields({"00", "00", "75", "45"});
    HRESULT hr = E_FAIL;
    ASSERT_TRUE(QMetaObject::invokeMethod(&control, "Normalize", Q_RETURN_ARG(HRESULT, hr)));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(fields(), "00,01,16,15");
}

TEST_F(TimeCodeControl, EnterCarriesButTheTimeCodeCountsOnBefore)
{
    ASSERT_EQ(control.setTimeCode(timeCode(0, 30).get()), S_OK);
    setFields({"00", "00", "75", "45"});
    // getTimeCode counts the fields as they stand, 75 × 30 + 45 = 2295, without carrying first.
    EXPECT_EQ(pictureOf(control), 75 * 30 + 45);
    EXPECT_EQ(fields(), "00,00,75,45") << "reading the time code rewrites nothing";
    control.box(3)->setFocus();
    // Enter in the frames field does the same carry Normalize does.
    QTest::keyClick(control.box(3), Qt::Key_Return);
    EXPECT_EQ(fields(), "00,01,16,15");
}

TEST_F(TimeCodeControl, OverflowingFieldsFailInCodeAndAreLeftOnEnter)
{
    ASSERT_EQ(control.setTimeCode(timeCode(0, 1000).get()), S_OK);
    // At radix 1000, 999 hours is 999 × 3600 × 1000 = 3596400000 pictures, past the 32-bit
    // maximum, so getTimeCode and Normalize fail with kOverflow and Enter leaves the text as
    // typed.
    setFields({"999", "00", "00", "000"});
    ql::ComPtr<ql::_qlTimeCode> tc;
    EXPECT_EQ(control.getTimeCode(tc.put()), ql::basic::kOverflow);
    EXPECT_EQ(control.Normalize(), ql::basic::kOverflow);
    control.box(0)->setFocus();
    QTest::keyClick(control.box(0), Qt::Key_Return);
    EXPECT_EQ(fields(), "999,00,00,000");
}

TEST_F(TimeCodeControl, ArrowKeysStepWithinEachFieldsLimit)
{
    ASSERT_EQ(control.setTimeCode(timeCode(0, 30).get()), S_OK);
    // Each row types into one field and presses an arrow: frames stop at 29 (radix 30 less one),
    // hours at 999, seconds at 0 going down; text that is no number counts as 0, so Up gives 1; a
    // step drops leading zeros, "05" to "6"; an out-of-range 75 goes to the limit 59 on Up yet
    // steps to 74 on Down.
    struct Case {
        int field;
        const char* text;
        Qt::Key key;
        const char* result;
    } cases[] = {
        {3, "29", Qt::Key_Up, "29"},   {0, "999", Qt::Key_Up, "999"}, {2, "0", Qt::Key_Down, "0"},
        {1, "abc", Qt::Key_Up, "1"},   {1, "05", Qt::Key_Up, "6"},    {2, "75", Qt::Key_Up, "59"},
        {2, "75", Qt::Key_Down, "74"},
    };
    for (const Case& c : cases) {
        QLineEdit* edit = control.box(c.field);
        edit->setText(QString::fromUtf8(c.text));
        edit->setFocus();
        QTest::keyClick(edit, c.key);
        EXPECT_EQ(edit->text().toStdString(), c.result) << c.text;
        EXPECT_FALSE(edit->hasSelectedText());
    }
}

TEST_F(TimeCodeControl, CaretMovesBetweenFields)
{
    ASSERT_EQ(control.setTimeCode(timeCode(100, 30).get()), S_OK);
    QLineEdit* seconds = control.box(2);
    seconds->setFocus();
    // With the caret at the end of its text, Right moves into the frames field at position 0.
    seconds->setCursorPosition(int(seconds->text().size()));
    QTest::keyClick(seconds, Qt::Key_Right);
    ASSERT_TRUE(control.box(3)->hasFocus());
    EXPECT_EQ(control.box(3)->cursorPosition(), 0);
    // The frames field is last, so Right at its end keeps the focus there.
    QTest::keyClick(control.box(3), Qt::Key_End);
    QTest::keyClick(control.box(3), Qt::Key_Right);
    EXPECT_TRUE(control.box(3)->hasFocus()) << "the frames field is the last";

    // The keypad point and the colon key move on with the text selected, typing nothing.
    for (Qt::Key key : {Qt::Key_Period, Qt::Key_Colon}) {
        control.box(0)->setFocus();
        QTest::keyClick(control.box(0), key, key == Qt::Key_Period ? Qt::KeypadModifier : Qt::NoModifier);
        ASSERT_TRUE(control.box(1)->hasFocus());
        // Pending events are run before the selection is read.
        QApplication::processEvents();
        EXPECT_EQ(control.box(1)->selectedText(), control.box(1)->text());
        EXPECT_EQ(control.box(0)->text(), "00");
    }
    // Non-digits typed into a field are dropped.
    QTest::keyClicks(control.box(1), "4x2");
    EXPECT_EQ(control.box(1)->text(), "42");
}

TEST_F(TimeCodeControl, EnabledAndLayout)
{
    control.setProperty("Enabled", false);
    EXPECT_FALSE(control.isEnabled());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(control.box(i)->isEnabled()) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(control.label(i)->isEnabled()) << i;

    control.resize(10, 10);
    // The size stays 2590 × 345 twips whatever the resize.
    EXPECT_EQ(control.twipsSize(), QSize(2590, 345));
    EXPECT_EQ(control.size(), QSize(ql::forms::twipsToPixels(2590), ql::forms::twipsToPixels(345)));
    EXPECT_EQ(control.label(0)->text(), ":");
    EXPECT_EQ(control.label(1)->text(), QString::fromUtf8("："));
    // The frames box sits after three 320-twip fields and labels of 90, 180 and 180 twips, each
    // separated by 60-twip gaps.
    EXPECT_EQ(control.box(3)->x(), ql::forms::twipsToPixels(60 + 320 + 60 + 90 + 60 + 320 + 60 + 180 + 60 + 320 + 60 + 180 + 60));
    EXPECT_EQ(control.box(3)->width(), ql::forms::twipsToPixels(640));
    // Hours take at most 3 digits and frames at most 7.
    EXPECT_EQ(control.box(0)->maxLength(), 3);
    EXPECT_EQ(control.box(3)->maxLength(), 7);
}

} // namespace
