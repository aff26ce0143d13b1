// qlTextBoxEx: the key filter as a table, then once on a real (off-screen) QLineEdit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <memory>

#include "apputilities/qltextboxex.h"
#include "platform/com/autoclient.h"

namespace {

using ql::filterTextBoxKey;

// One row of the filter table: the typed key, the text already in the box, the caret position, and
// whether the key should be let through.
struct KeyCase {
    int32_t mode;
    char16_t key;
    const char16_t* text;
    int32_t selectionStart;
    bool passes;
};

// Lets gtest show a failing row as readable values instead of raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << "mode " << c.mode << " key " << int(c.key) << " at " << c.selectionStart;
}

class TextBoxKeys : public ::testing::TestWithParam<KeyCase> {};
TEST_P(TextBoxKeys, Table)
{
    const KeyCase& c = GetParam();
    // The filter returns the key's own code when it accepts the key and 0 when it refuses it.
    EXPECT_EQ(filterTextBoxKey(c.mode, c.key, c.text, c.selectionStart), c.passes ? int32_t(c.key) : 0);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, TextBoxKeys,
    ::testing::Values(
        KeyCase{ql::rmSignedReal, u'-', u"12", 1, false}, KeyCase{ql::rmSignedReal, u'-', u"12", 0, true},
        KeyCase{ql::rmSignedReal, u'.', u"1.5", 3, false}, KeyCase{ql::rmSignedReal, u'.', u"15", 1, true},
        KeyCase{ql::rmSignedReal, u'5', u"1.5", 3, true}, KeyCase{ql::rmSignedReal, u'e', u"1", 1, false},
        KeyCase{ql::rmSignedInteger, u'-', u"", 0, true}, KeyCase{ql::rmSignedInteger, u'.', u"", 0, false},
        KeyCase{ql::rmUnsignedInteger, u'-', u"", 0, false}, KeyCase{ql::rmUnsignedInteger, u'.', u"", 0, false},
        KeyCase{ql::rmUnsignedInteger, u'7', u"", 0, true}, KeyCase{ql::rmUnsignedInteger, u' ', u"", 0, false},
        KeyCase{ql::rmUnsignedInteger, u'+', u"", 0, false},
        KeyCase{ql::rmUnsignedInteger, u'\uFF15', u"", 0, false}, // a full-width 5 is not in the subset
        KeyCase{ql::rmUnsignedReal, u'.', u"3", 1, true}, KeyCase{ql::rmUnsignedReal, u'.', u"3.", 2, false},
        KeyCase{ql::rmUnsignedReal, u'-', u"", 0, false},
        // Backspace always; Enter goes through the filter like any key.
        KeyCase{ql::rmUnsignedInteger, 8, u"12", 2, true}, KeyCase{ql::rmUnsignedInteger, 13, u"12", 0, false},
        KeyCase{ql::rmNoRestriction, 13, u"12", 0, true}, KeyCase{ql::rmNoRestriction, u'-', u"12", 2, true},
        KeyCase{ql::rmFileName, u'?', u"a", 1, true}, KeyCase{ql::rmFileName, u'*', u"a", 1, false},
        KeyCase{ql::rmFileName, u'\\', u"a", 1, false}, KeyCase{ql::rmFileName, u'/', u"a", 1, false},
        KeyCase{ql::rmFileName, u':', u"a", 1, false}, KeyCase{ql::rmFileName, u';', u"a", 1, false},
        KeyCase{ql::rmFileName, u',', u"a", 1, false}, KeyCase{ql::rmFileName, u'<', u"a", 1, false},
        KeyCase{ql::rmFileName, u'>', u"a", 1, false}, KeyCase{ql::rmFileName, u'|', u"a", 1, false},
        KeyCase{ql::rmFileName, u'-', u"a", 1, true}, KeyCase{ql::rmFileName, u'.', u"a.b", 3, false},
        KeyCase{ql::rmFileName, u'\u3042', u"a", 1, true}, KeyCase{99, u'x', u"", 0, true}));

class TextBoxWidget : public ::testing::Test {
protected:
    // One application for the process, never destroyed: tearing it down at exit, after other
    // statics are gone, crashes.
    static void SetUpTestSuite()
    {
        if (!QApplication::instance()) {
            // The offscreen platform has to be set before the application exists, so the tests run
            // without a display.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // The application keeps references to argc and argv for its whole life, so they are
            // static and outlive this function.
            static int argc = 1;
            static char name[] = "apputilities_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    static void type(QLineEdit& edit, const QString& keys)
    {
        for (QChar c : keys) {
            // Qt's key codes of ASCII characters are their upper-case codes.
            QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            // sendEvent delivers synchronously, so the text can be checked right after typing.
            QApplication::sendEvent(&edit, &press);
        }
    }
};

TEST_F(TextBoxWidget, FiltersTypingAndSelectsOnFocus)
{
    QLineEdit edit;
    auto box = ql::newTextBoxEx();
    auto host = ql::newLineEditObject(&edit);
    ASSERT_EQ(box->put_RestrictionMode(ql::rmSignedReal), S_OK);
    ASSERT_EQ(box->putref_TextBox(host.get()), S_OK);

    // The minus is refused away from position 0, the letter is always refused, and the second dot
    // is refused because the text already has one, which leaves 12.5.
    type(edit, "1-2.a.5");
    EXPECT_EQ(edit.text(), "12.5");
    edit.setCursorPosition(0);
    type(edit, "-");
    EXPECT_EQ(edit.text(), "-12.5");
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, "\b");
    edit.setCursorPosition(5);
    QApplication::sendEvent(&edit, &backspace);
    // Backspace passes even in a restricted mode, removing the 5 before the caret.
    EXPECT_EQ(edit.text(), "-12.");

    edit.deselect();
    // A mouse focus, for which the line edit itself selects nothing.
    QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(&edit, &focus);
    // Pending events run before the check, so a selection queued by the focus handling also
    // counts.
    QApplication::processEvents();
    EXPECT_EQ(edit.selectedText(), "-12.");

    // The box is reachable through automation, and dropping it ends the filtering.
    ql::AutomationClient client(box.get());
    ql::Variant boxObject;
    ASSERT_EQ(client.get("TextBox", &boxObject), S_OK);
    EXPECT_EQ(boxObject.vt, VT_DISPATCH);
    // Setting the property to null through automation detaches the box, and after that letters the
    // signed-real mode would refuse go through.
    ASSERT_EQ(client.putRef("TextBox", ql::Variant(static_cast<IDispatch*>(nullptr))), S_OK);
    edit.setText("");
    type(edit, "ab");
    EXPECT_EQ(edit.text(), "ab");
}

TEST_F(TextBoxWidget, RefusesObjectsThatAreNoTextBoxAndOutlivesItsWidget)
{
    auto box = ql::newTextBoxEx();
    auto other = ql::newTextBoxEx();
    // Another TextBoxEx is not a text box, so attaching it is rejected with a type mismatch.
    EXPECT_EQ(box->putref_TextBox(other.get()), DISP_E_TYPEMISMATCH);

    auto edit = std::make_unique<QLineEdit>();
    auto host = ql::newLineEditObject(edit.get());
    ASSERT_EQ(box->putref_TextBox(host.get()), S_OK);
    box->put_RestrictionMode(ql::rmUnsignedInteger);
    edit.reset();
    // The host lets go of its widget when the widget is destroyed, instead of keeping a dangling
    // pointer.
    EXPECT_EQ(host->lineEdit(), nullptr);
    int32_t mode = -1;
    EXPECT_EQ(box->get_RestrictionMode(&mode), S_OK);
    // Losing the widget leaves the box's own settings as they were.
    EXPECT_EQ(mode, ql::rmUnsignedInteger);
    box.reset(); // releasing after the widget went must not touch it
}

} // namespace
