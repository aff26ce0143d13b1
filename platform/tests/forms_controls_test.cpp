/*
 * Tests twip conversion, colour mapping, style sizes and fonts, then NumericEdit. NumericEdit is
 * attached to an existing QLineEdit and filters its keys, focus changes and Enter handling. The
 * FormsNumericEdit fixture builds an active window with two line edits and a button. attach()
 * wraps one of them, optionally with NumericEditOptions, and the tests drive it with synthetic key
 * and focus events. focusAfterEvents waits briefly so queued focus changes settle before the focus
 * widget is read. The last test deletes forms and boxes while they hold the focus.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <string>
#include <utility>

#include "testsupport/qt_application.h"
#include "platform/forms/metrics.h"
#include "platform/forms/numericedit.h"

namespace {

using ql::forms::NumericEdit;
using ql::forms::NumericEditOptions;

TEST(FormsMetrics, TwipsRoundToTheNearestPixel)
{
    // Pairs an input in twips with the expected pixel count.
    struct Row {
        double twips;
        int pixels;
    };
    // The rows fit 15 twips per pixel, rounded to nearest. 1455/15 = 97; 2184/15 = 145.6 gives
    // 146; 7/15 ≈ 0.47 gives 0; 8/15 ≈ 0.53 gives 1; -8 rounds symmetrically to -1.
    for (const Row r : {Row{1455, 97}, Row{2184, 146}, Row{0, 0}, Row{7, 0}, Row{8, 1}, Row{-8, -1}, Row{15, 1}})
        EXPECT_EQ(ql::forms::twipsToPixels(r.twips), r.pixels) << r.twips;
    // The reverse direction: 97 × 15 = 1455.
    EXPECT_EQ(ql::forms::pixelsToTwips(97), 1455);
    // static_assert proves that twipsToPixels can be evaluated at compile time.
    static_assert(ql::forms::twipsToPixels(2184) == 146);
}

TEST(FormsMetrics, OleColoursAndSystemColours)
{
    // Red sits in the low byte: 0x00FF8040 is red 0x40, green 0x80, blue 0xFF.
    EXPECT_EQ(ql::forms::oleColour(0x00FF8040u), QColor(0x40, 0x80, 0xFF));
    EXPECT_EQ(ql::forms::toOleColour(QColor(0x40, 0x80, 0xFF)), 0x00FF8040u);
    // Values the mapping cannot resolve come back as an invalid QColor.
    EXPECT_FALSE(ql::forms::oleColour(0x80000019u).isValid());
    EXPECT_FALSE(ql::forms::oleColour(0x01000000u).isValid());

    qltest::ScopedApplication app;
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Active, QPalette::Button, QColor(1, 2, 3));
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(4, 5, 6));
    // Distinct palette colours show that the system colour constants are read from the live
    // application palette.
    QApplication::setPalette(palette);
    EXPECT_EQ(ql::forms::oleColour(ql::forms::kButtonFace), QColor(1, 2, 3));
    EXPECT_EQ(ql::forms::oleColour(ql::forms::kHighlight), QColor(4, 5, 6));
}

TEST(FormsMetrics, StyleSizesAndJapaneseFonts)
{
    // The defaults can only be observed before any application exists.
    if (!QCoreApplication::instance()) {
        // No application yet: the defaults.
        EXPECT_EQ(ql::forms::scrollBarArrowSize(), 17);
        EXPECT_EQ(ql::forms::largeIconSize(), 32);
    }

    qltest::ScopedApplication app;
    EXPECT_GT(ql::forms::scrollBarArrowSize(), 0);
    EXPECT_GT(ql::forms::smallIconSize(), 0);
    EXPECT_GE(ql::forms::largeIconSize(), ql::forms::smallIconSize());

    const QFont gui = ql::forms::guiFont();
    // The GUI font must resolve to the expected Japanese family at 9 points and cover hiragana.
    EXPECT_EQ(QFontInfo(gui).family(), "Noto Sans CJK JP");
    EXPECT_EQ(gui.pointSizeF(), 9.0);
    EXPECT_TRUE(QFontMetrics(gui).inFont(QChar(0x3042))); // あ
    const QFont fixed = ql::forms::fixedFont();
    EXPECT_EQ(QFontInfo(fixed).family(), "Noto Sans Mono CJK JP");
    const QFontMetrics fixedMetrics(fixed);
    // Equal advances for a narrow and a wide letter show that the fixed font is monospaced.
    EXPECT_EQ(fixedMetrics.horizontalAdvance('i'), fixedMetrics.horizontalAdvance('W'));
    EXPECT_TRUE(QFontMetrics(fixed).inFont(QChar(0x65E5))); // 日
}

// Two numeric boxes and a Cancel-like button in an active window.
class FormsNumericEdit : public ::testing::Test {
protected:
    FormsNumericEdit()
    {
        // Every child is parented to m_window and deleted with it, so the raw pointers need no
        // cleanup of their own.
        auto* layout = new QVBoxLayout(&m_window);
        first = new QLineEdit(&m_window);
        second = new QLineEdit(&m_window);
        cancel = new QPushButton("Cancel", &m_window);
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addWidget(cancel);
        m_window.show();
        // Focus only reaches widgets of the active window, so activation is awaited before any
        // test body runs.
        QApplication::setActiveWindow(&m_window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }
    QWidget* focusAfterEvents()
    {
        // The wait lets posted focus events, including any focus the filter takes back, settle
        // before the focus widget is read.
        QTest::qWait(20);
        return QApplication::focusWidget();
    }

    // Declared before m_window, so the application is built before the window and destroyed after
    // it.
    qltest::ScopedApplication m_app;
    QWidget m_window;
    QLineEdit* first;
    QLineEdit* second;
    QPushButton* cancel;
};

TEST_F(FormsNumericEdit, OnlyDigitsAreTyped)
{
    NumericEditOptions options;
    options.maxLength = 4;
    NumericEdit::attach(first, options);
    // Letters are dropped and digits kept: "a1b2" leaves "12".
    QTest::keyClicks(first, "a1b2");
    EXPECT_EQ(first->text(), "12");
    // A full-width digit is not a digit key.
    QTest::sendKeyEvent(QTest::Click, first, Qt::Key_unknown, QString::fromUtf8("３"), Qt::NoModifier);
    // Minus, point, comma, e and space are dropped. Of 3, 4 and 5, only two fit under maxLength 4,
    // giving "1234".
    QTest::keyClicks(first, "-.,e 345");
    EXPECT_EQ(first->text(), "1234");
    // Editing keys still work: Left then Delete removes the last digit.
    QTest::keyClick(first, Qt::Key_Left);
    QTest::keyClick(first, Qt::Key_Delete);
    EXPECT_EQ(first->text(), "123");
    QTest::keyClick(first, Qt::Key_Backspace);
    EXPECT_EQ(first->text(), "12");
    // Pasted text is held to digits as well.
    first->selectAll();
    // Inserting "9x" over the whole text is refused as a unit, keeping "12" rather than filtering
    // it down to "9".
    first->insert("9x");
    EXPECT_EQ(first->text(), "12");
}

TEST_F(FormsNumericEdit, BackspaceIsDiscardedWhereConfigured)
{
    NumericEditOptions options;
    options.allowBackspace = false;
    NumericEdit::attach(first, options);
    QTest::keyClicks(first, "56");
    // With allowBackspace false the key is swallowed, so "56" stays.
    QTest::keyClick(first, Qt::Key_Backspace);
    EXPECT_EQ(first->text(), "56");
}

TEST_F(FormsNumericEdit, EmptiedBoxKeepsTheFocus)
{
    NumericEdit* numeric = NumericEdit::attach(first);
    first->setText("12");
    first->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(focusAfterEvents(), first);
    first->clear();
    second->setFocus(Qt::TabFocusReason);
    // The emptied box is not a number, so a Tab to another box is undone and the focus returns to
    // first.
    EXPECT_EQ(focusAfterEvents(), first);
    EXPECT_FALSE(numeric->isNumber());

    // A Cancel button may still take it.
    NumericEdit::setSkipsValidation(cancel);
    cancel->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(focusAfterEvents(), cancel);

    // Once the box holds a digit, leaving it by Tab is allowed again.
    first->setText("3");
    first->setFocus(Qt::OtherFocusReason);
    focusAfterEvents();
    second->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focusAfterEvents(), second);
}

TEST_F(FormsNumericEdit, FocusSelectsAllUnlessNavigating)
{
    // A click (not Tab, where the line edit selects all by itself) gives the focus.
    NumericEdit* numeric = NumericEdit::attach(first);
    first->setText("1234");
    second->setFocus(Qt::OtherFocusReason);
    focusAfterEvents();
    // A caret at position 2 would survive a plain focus-in; the click must still select all four
    // digits.
    first->setCursorPosition(2);
    first->setFocus(Qt::MouseFocusReason);
    focusAfterEvents();
    EXPECT_EQ(first->selectedText(), "1234");

    second->setFocus(Qt::OtherFocusReason);
    focusAfterEvents();
    first->deselect();
    // While navigating, the focus-in must leave the selection empty.
    numeric->setNavigating(true);
    first->setFocus(Qt::MouseFocusReason);
    focusAfterEvents();
    EXPECT_EQ(QApplication::focusWidget(), first);
    EXPECT_EQ(first->selectedText(), "");
}

TEST_F(FormsNumericEdit, EnterCallsTheHook)
{
    int entered = 0;
    bool swallow = true;
    NumericEdit::attach(first, {.onEnter = [&] {
                                    ++entered;
                                    // Returning true swallows the key so returnPressed is not
                                    // emitted; returning false lets it through.
                                    return swallow;
                                }});
    int returnPressed = 0;
    QObject::connect(first, &QLineEdit::returnPressed, [&] { ++returnPressed; });
    first->setText("5");
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(returnPressed, 0);
    swallow = false;
    // The keypad Enter key reaches the same hook as Return.
    QTest::keyClick(first, Qt::Key_Enter);
    EXPECT_EQ(entered, 2);
    EXPECT_EQ(returnPressed, 1);
}

// A form closed with the focus in its numeric box: the box loses the focus inside its own
// destruction, after its line edit part has gone, and the box's filter must leave it alone then
// (the sanitizer build reports a read of it as a line edit). A box left empty and one holding a
// number, in a form that was hidden first (a modal dialog's end) and in one that was not.
TEST_F(FormsNumericEdit, AFormDestroyedWithTheFocusInItsBoxIsLeftAlone)
{
    // Covers four cases: a hidden or shown form, each with an empty box and one holding digits. An
    // empty box is the kind that otherwise holds on to the focus.
    for (const bool hiddenFirst : {true, false})
        for (const char* text : {"", "12"}) {
            SCOPED_TRACE(std::string(hiddenFirst ? "hidden, " : "shown, ") + "text '" + text + "'");
            auto* form = new QDialog(&m_window);
            auto* box = new QLineEdit(form);
            auto* other = new QLineEdit(form);
            NumericEdit::attach(box);
            NumericEdit::attach(other);
            box->setText(QString::fromLatin1(text));
            form->show();
            QApplication::setActiveWindow(form);
            ASSERT_TRUE(QTest::qWaitForWindowActive(form));
            box->setFocus(Qt::OtherFocusReason);
            ASSERT_EQ(focusAfterEvents(), box);
            if (hiddenFirst)
                form->hide();
            // Deleting the form destroys both boxes while box holds the focus. This must not
            // crash, and the focus must end elsewhere.
            delete form;
            QApplication::processEvents();
            EXPECT_NE(QApplication::focusWidget(), static_cast<QWidget*>(box));
        }
    // The box of a window that stays up, deleted on its own.
    QApplication::setActiveWindow(&m_window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    NumericEdit::attach(first);
    first->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(focusAfterEvents(), first);
    // first is cleared before deletion, so the fixture no longer points at the deleted widget.
    const QWidget* gone = std::exchange(first, nullptr);
    delete gone;
    // Only the address is compared; the deleted widget is never dereferenced.
    EXPECT_NE(focusAfterEvents(), gone);
}

} // namespace
