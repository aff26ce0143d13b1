#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "movieplaycontrol/views/cropdialog.h"
#include "movieplaycontrol/views/handlers.h"
#include "movieplaycontrol/views/tests/views_fixture.h"
#include "movieplaycontrol/views/videoview.h"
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
        dialog.show();
        // Focus moves (and their refusal) need the active window.
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    std::array<QString, 4> boxes() const
    {
        return {dialog.box(0)->text(), dialog.box(1)->text(), dialog.box(2)->text(), dialog.box(3)->text()};
    }
    void type(int row, const char* text)
    {
        dialog.box(row)->selectAll();
        QTest::keyClicks(dialog.box(row), text);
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
    dialog.setButton()->click();
    EXPECT_EQ(view.roi().rect(), (ql::views::RoiRect{600, 20, 640, 70}));
    EXPECT_EQ(boxes(), (Texts{"600", "20", "40", "50"}));

    // A width of 0 empties the region, and the crop caption says so.
    QLabel label;
    ql::views::OverlayShape shape;
    ql::views::qlVSCropModeHandler crop;
    crop.Initialize(&view, &shape, &label);
    type(2, "0");
    dialog.setButton()->click();
    EXPECT_TRUE(view.IsEmptyROI());
    EXPECT_EQ(boxes(), (Texts{"0", "0", "0", "0"}));
    EXPECT_EQ(label.text(), QStringLiteral("切り取りモード"));
}

TEST_F(ViewsCropDialog, KeysAndFocusOfTheBoxes)
{
    QLineEdit* x = dialog.box(0);
    x->setFocus();
    x->setCursorPosition(2);
    x->deselect();
    QTest::keyClicks(x, "a-");
    QTest::keyClick(x, Qt::Key_Backspace);
    EXPECT_EQ(x->text(), "10");
    QTest::keyClicks(x, ".5");
    EXPECT_EQ(x->text(), "10.5");
    QTest::keyClick(x, Qt::Key_Return);
    EXPECT_EQ(x->selectedText(), "10.5");
    EXPECT_TRUE(dialog.isVisible()); // Enter neither closes nor sets

    // "1.2.3" is not numeric: leaving the box is refused.
    x->setText("1.2.3");
    dialog.box(1)->setFocus();
    QTest::qWait(20);
    EXPECT_TRUE(x->hasFocus());
    EXPECT_EQ(x->selectedText(), "1.2.3");
}

} // namespace
