#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include "movieplaycontrol/views/cropdialog.h"
#include "movieplaycontrol/views/handlers.h"
#include "movieplaycontrol/views/tests/views_fixture.h"
#include "movieplaycontrol/views/videoview.h"
#include "testsupport/focus_input.h"
#include "testsupport/qt_application.h"

namespace {

using ql::views::frmCropDialog;
using ql::views::qlVideoView;

class ViewsCropDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(video);
        view.resize(320, 240);
        view.setVideo(video.get());
        view.SetROI(10, 20, 110, 70);
        dialog.load(&view, 0);
        // Focus moves (and their refusal) need the active window.
        ASSERT_TRUE(qltest::activate(&dialog));
    }
    std::array<QString, 4> boxes() const
    {
        return {dialog.box(0)->text(), dialog.box(1)->text(), dialog.box(2)->text(), dialog.box(3)->text()};
    }
    // Clicks into the box, selects its text (the click selects it only when the box did not
    // have the focus yet) and types over it.
    void type(int row, const char* text)
    {
        qltest::clickOn(dialog.box(row));
        ASSERT_EQ(QApplication::focusWidget(), dialog.box(row));
        qltest::pressKey(Qt::Key_A, Qt::ControlModifier);
        qltest::typeText(text);
    }
    // The set button's shortcut clicks it the way a shortcut does, a moment later.
    void pressSetShortcut()
    {
        QSignalSpy clicked(dialog.setButton(), &QPushButton::clicked);
        qltest::pressKey(Qt::Key_S, Qt::AltModifier);
        EXPECT_TRUE(clicked.wait(1000)) << "Alt+S";
    }

    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    ql::ComPtr<ql::_qlVideo> video = viewstest::openRecording(folder, {viewstest::track()});
    qlVideoView view;
    frmCropDialog dialog;
};

using Texts = std::array<QString, 4>;

TEST_F(ViewsCropDialog, ShowsTheRegionAndTheMaximaOfTheStream)
{
    EXPECT_EQ(dialog.size(), QSize(225, 145)); // 3375 x 2175 twips
    EXPECT_EQ(boxes(), (Texts{"10", "20", "100", "50"}));
    const std::array<int, 4> maxima{639, 479, 640, 480};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(dialog.upDown(row)->maximum(), maxima[size_t(row)]) << row;
    // An up-down step writes its box.
    dialog.upDown(2)->stepUp();
    EXPECT_EQ(dialog.box(2)->text(), "101");
}

TEST_F(ViewsCropDialog, SetClipsToThePictureAndShowsWhatTheViewHolds)
{
    type(0, "600");
    type(2, "100");
    qltest::clickOn(dialog.setButton());
    EXPECT_EQ(view.roi().rect(), (ql::views::RoiRect{600, 20, 640, 70}));
    EXPECT_EQ(boxes(), (Texts{"600", "20", "40", "50"}));

    // A width of 0 empties the region, and the crop caption says so.
    QLabel label;
    ql::views::OverlayShape shape;
    ql::views::qlVSCropModeHandler crop;
    crop.Initialize(&view, &shape, &label);
    type(2, "0");
    pressSetShortcut();
    EXPECT_TRUE(view.IsEmptyROI());
    EXPECT_EQ(boxes(), (Texts{"0", "0", "0", "0"}));
    EXPECT_EQ(label.text(), QStringLiteral("切り取りモード"));
}

// Esc leaves the dialog open wherever the focus is; the close button ends ShowDialog.
TEST_F(ViewsCropDialog, OnlyTheCloseButtonClosesIt)
{
    auto* close = dialog.findChild<QPushButton*>(QStringLiteral("cmdClose"));
    ASSERT_TRUE(close);
    for (QWidget* w : std::initializer_list<QWidget*>{dialog.setButton(), dialog.upDown(1), close, dialog.box(3)}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible()) << w->objectName().toStdString();
    }
    dialog.hide();
    bool openAfterEsc = false;
    bool closedByButton = false;
    QTimer::singleShot(0, &dialog, [&] {
        QTest::keyClick(dialog.setButton(), Qt::Key_Escape);
        openAfterEsc = dialog.isVisible();
        QTest::mouseClick(close, Qt::LeftButton);
        closedByButton = !dialog.isVisible();
    });
    QTimer::singleShot(5000, &dialog, &QDialog::hide); // a failing close must not hang the run
    dialog.ShowDialog(&view, 0);
    EXPECT_TRUE(openAfterEsc);
    EXPECT_TRUE(closedByButton);
}

// A box that is not a number is refused before the set button reads it, whether the button is
// pressed by its shortcut (the focus never leaves the box) or clicked before the refusal of the
// focus change has come back: the region stays, the box keeps the focus with its text selected.
TEST_F(ViewsCropDialog, SetRefusesABoxThatIsNotANumber)
{
    const std::function<void()> presses[] = {
        [this] { pressSetShortcut(); },
        [this] { qltest::clickOn(dialog.setButton()); },
    };
    for (int row : {0, 2}) {
        for (const auto& press : presses) {
            SCOPED_TRACE(row);
            type(row, "1.2.");
            press();
            QTest::qWait(20);
            EXPECT_EQ(view.roi().rect(), (ql::views::RoiRect{10, 20, 110, 70}));
            EXPECT_EQ(QApplication::focusWidget(), dialog.box(row));
            EXPECT_EQ(dialog.box(row)->selectedText(), "1.2.");
            dialog.box(row)->setText(row == 0 ? "10" : "100");
        }
    }
}

TEST_F(ViewsCropDialog, KeysAndFocusOfTheBoxes)
{
    QLineEdit* x = dialog.box(0);
    type(0, "10");
    x->deselect();
    qltest::typeText("a-");
    qltest::pressKey(Qt::Key_Backspace);
    qltest::pressKey(Qt::Key_Escape);
    EXPECT_EQ(x->text(), "10");
    EXPECT_TRUE(dialog.isVisible());
    qltest::typeText(".5");
    EXPECT_EQ(x->text(), "10.5");
    qltest::pressKey(Qt::Key_Return);
    EXPECT_EQ(x->selectedText(), "10.5");
    EXPECT_TRUE(dialog.isVisible()); // Enter neither closes nor sets
    EXPECT_EQ(view.roi().rect(), (ql::views::RoiRect{10, 20, 110, 70}));

    // Left, Delete, Home and End edit as in the time controls.
    qltest::pressKey(Qt::Key_End);
    qltest::pressKey(Qt::Key_Left);
    qltest::pressKey(Qt::Key_Delete);
    EXPECT_EQ(x->text(), "10.");
    qltest::pressKey(Qt::Key_Home);
    qltest::pressKey(Qt::Key_Delete);
    EXPECT_EQ(x->text(), "0.");

    // "1.2.3" is not numeric: leaving the box is refused.
    qltest::pressKey(Qt::Key_A, Qt::ControlModifier);
    qltest::typeText("1.2.3");
    qltest::pressKey(Qt::Key_Tab);
    QTest::qWait(20);
    EXPECT_TRUE(x->hasFocus());
    EXPECT_EQ(x->selectedText(), "1.2.3");
}

} // namespace
