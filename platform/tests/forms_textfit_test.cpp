/*
 * Checks fitTextWidths on a fixed-size form. A caption narrower than its text grows to
 * textWidthNeeded, and the controls after it in its row move along. A control in the same column
 * below moves too, and the form widens to keep its right margin. A combo box widens to its widest
 * item and its frame's minimum width follows, a widget in a layout gets its needed width as its
 * minimum, and widgets with no text need 0.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/forms/textfit.h"
#include "testsupport/qt_application.h"
#include "testsupport/text_fit.h"

namespace {

using ql::forms::fitTextWidths;
using ql::forms::textWidthNeeded;

// A fixed-size form of two rows: a caption too narrow for its text with a box right after it and a
// button near the right edge; below, a caption wider than its text and a box in the first box's
// column.
class FormsTextFit : public ::testing::Test {
protected:
    FormsTextFit()
    {
        form.setFixedSize(300, 100);
        // 30 pixels are too few for this caption; it ends at x 37 and its buddy box starts at 44.
        narrow = place(new QLabel(QStringLiteral("開始タイムコード(&T):"), &form), {8, 8, 30, 18});
        box = place(new QLineEdit(&form), {44, 8, 120, 21});
        narrow->setBuddy(box);
        // Designed right margin: 300 − (220 + 72) = 8.
        button = place(new QPushButton(QStringLiteral("閉じる(&C)"), &form), {220, 8, 72, 24});
        wide = place(new QLabel(QStringLiteral("幅:"), &form), {8, 50, 200, 18});
        below = place(new QLineEdit(&form), {44, 70, 120, 21});
    }
    template <class W>
    W* place(W* w, QRect r)
    {
        w->setGeometry(r);
        return w;
    }

    qltest::ScopedApplication app;
    QDialog form;
    QLabel* narrow;
    QLineEdit* box;
    QPushButton* button;
    QLabel* wide;
    QLineEdit* below;
};

TEST_F(FormsTextFit, ACutCaptionGrowsAndPushesItsRowAlongAndTheFormWithIt)
{
    const int need = textWidthNeeded(narrow);
    ASSERT_GT(need, 30);
    fitTextWidths(&form);

    EXPECT_EQ(narrow->geometry(), QRect(8, 8, need, 18));
    EXPECT_EQ(box->x(), 8 + need + 4) << "the box keeps its gap (4) after the grown caption";
    EXPECT_EQ(box->width(), 120);
    EXPECT_EQ(button->x(), box->geometry().right() + 1 + 4) << "the button follows the box, 4 pixels apart";
    EXPECT_EQ(form.width(), button->geometry().right() + 1 + 8) << "the form keeps its right margin";
    EXPECT_EQ(form.minimumWidth(), form.maximumWidth()) << "and stays fixed";
    // below was designed at x 44 like box, and must end up at box's new x.
    EXPECT_EQ(below->pos(), QPoint(box->x(), 70)) << "the box below, in the same column, moves with it";
    EXPECT_EQ(wide->geometry(), QRect(8, 50, 200, 18)) << "a designed width wider than the text stays";
    form.show();
    EXPECT_TRUE(qltest::cutTexts(&form).empty());
    EXPECT_TRUE(qltest::overlappingTexts(&form).empty());
}

TEST_F(FormsTextFit, AGrownControlKeepsItsWidthWhenTheFormPlacesItAgain)
{
    fitTextWidths(&form);
    const int grown = narrow->width();
    // Placing the caption again at its designed 30 pixels must not undo the fit.
    narrow->setGeometry(8, 8, 30, 18);
    EXPECT_EQ(narrow->width(), grown);
}

TEST_F(FormsTextFit, ACaptionThatAlreadyRanUnderItsBoxPushesTheBoxOff)
{
    // Sized to its text, but the box was placed on its last characters.
    narrow->adjustSize();
    // The box now covers the caption's last 4 pixels, from right() − 3 to right().
    box->move(narrow->geometry().right() - 3, 8);
    fitTextWidths(&form);
    EXPECT_GE(box->x(), narrow->geometry().right() + 1);
}

TEST(FormsTextFitLists, AComboBoxTakesItsWidestItemAndALayoutPlacesIt)
{
    qltest::ScopedApplication app;
    QWidget form;
    auto* row = new QHBoxLayout(&form);
    auto* frame = new QFrame(&form);
    row->addWidget(frame);
    auto* list = new QComboBox(frame);
    list->setGeometry(4, 4, 60, 22);
    list->addItems({QStringLiteral("映像トラック - 01"), QStringLiteral("映像トラック - 12")});
    auto* laidOut = new QPushButton(QStringLiteral("再生範囲の形式を変更して保存(&E)..."), &form);
    // A fixed 40 pixels cannot hold this text; in a layout the fit raises the minimum width
    // instead of moving the widget.
    laidOut->setFixedWidth(40);
    row->addWidget(laidOut);

    fitTextWidths(&form);
    EXPECT_GE(list->width(), textWidthNeeded(list));
    EXPECT_GT(list->width(), 60);
    EXPECT_GE(frame->minimumWidth(), list->geometry().right() + 1) << "the frame holding it grows too";
    EXPECT_EQ(laidOut->minimumWidth(), textWidthNeeded(laidOut));
    form.show();
    EXPECT_TRUE(qltest::cutTexts(&form).empty());
}

TEST(FormsTextFitLists, WidgetsWithoutTextNeedNothing)
{
    qltest::ScopedApplication app;
    QLineEdit edit;
    QLabel empty;
    QComboBox noItems;
    // An empty line edit, a label without text and a combo box without items each need 0.
    for (QWidget* w : std::initializer_list<QWidget*>{&edit, &empty, &noItems})
        EXPECT_EQ(textWidthNeeded(w), 0) << w->metaObject()->className();
}

} // namespace
