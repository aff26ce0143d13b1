/*
 * Drives a single video pane, which wraps a video view between a toolbar above and an information
 * bar below. The tests cover zoom steps, typed zoom, cropping, layout, painting, copy, print and
 * export. The fixture shows the pane with a one-track recording so layout applies at once. The
 * crop helper enters crop mode, sets the view's region and leaves it again, which is when the pane
 * takes the region as its crop. Pixel checks compare what the view grabs with the frame the source
 * draws itself, within a small tolerance where scaling blends colours.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>

#include "movieplaycontrol/views/cropdialog.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/tests/views_fixture.h"
#include "movieplaycontrol/views/videoview.h"
#include "platform/forms/printdialog.h"
#include "testsupport/focus_input.h"
#include "testsupport/pdf_pages.h"
#include "testsupport/qt_application.h"

namespace {

using ql::views::qlVideoStream;
using ql::views::qlVideoView;
using viewstest::openRecording;
using viewstest::track;

class ViewsStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test early if the recording could not be opened, since every test needs a
        // source.
        ASSERT_TRUE(video);
        // Shown, so that sizes apply at once: the view is then 640 x 480 under the two strips.
        pane.resize(640, 480 + 28 + 25);
        pane.setIsVisibleInformationBar(true);
        pane.show();
        pane.setVideo(video.get());
    }
    // The information bar's text, found by object name.
    QString info() const { return pane.findChild<QLabel*>("lblMessage")->text(); }
    QComboBox* zoomBox() const { return pane.findChild<QComboBox*>("cboZoom"); }
    qlVideoView& view() const { return *pane.view(); }
    // The frame as the source draws it, unscaled.
    QImage sourceFrame(ql::_qlVideo* v) const
    {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(Qt::black);
        // Stream 0 drawn into a black 640 x 480 image gives the reference pixels for the view's
        // output.
        modeltest::drawInto(image, [&](HDC dc) { v->Draw(0, dc); });
        return image;
    }
    // The region is set while in crop mode and becomes the pane's crop only when crop mode is
    // switched off.
    void crop(double sx, double sy, double ex, double ey)
    {
        pane.setCropMode(true);
        view().SetROI(sx, sy, ex, ey);
        pane.setCropMode(false);
    }

    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    ql::ComPtr<ql::_qlVideo> video = openRecording(folder, {track()});
    qlVideoStream pane;
};

// Compares red, green and blue separately and ignores alpha, so scaled pixels within the tolerance
// count as equal.
bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(ViewsStream, ZoomStepsStartFromTheActualZoom)
{
    struct Row {
        double actual;
        double in;
        double out;
    };
    // Each row gives a starting zoom and where one step in or out goes. The steps include 0.1,
    // 0.25, 0.5, 40 and 50. Stepping out stops at 0.1 and stepping in stops at 50, and 0.3 lies
    // between 0.25 and 0.5.
    for (const Row row : {Row{0.05, 0.25, 0.1}, Row{0.3, 0.5, 0.25}, Row{50, 50, 40}, Row{0.1, 0.25, 0.1}}) {
        for (const bool zoomIn : {true, false}) {
            // Setting the zoom and then switching a fit on and off leaves the actual zoom equal to
            // the requested one before the step.
            view().setFitMode(0);
            view().setZoom(row.actual);
            view().setFitMode(3);
            view().setFitMode(0);
            ASSERT_DOUBLE_EQ(view().ActualZoom(), row.actual);
            pane.setFitMode(true);
            view().setFitMode(0); // the zoom steps switch a fit off; start from the plain zoom
            zoomIn ? pane.zoomIn() : pane.zoomOut();
            EXPECT_DOUBLE_EQ(view().Zoom(), zoomIn ? row.in : row.out) << row.actual << (zoomIn ? " in" : " out");
            EXPECT_EQ(view().FitMode(), 0);
        }
    }
    // From a fitted zoom the fit goes off.
    view().setFitMode(3);
    pane.zoomIn();
    EXPECT_FALSE(pane.FitMode());
}

// Keys reach the zoom box as a user's do: the click gives the focus to the combo box itself,
// which hands keys on to its line edit.
TEST_F(ViewsStream, TypedZoomAppliesOnEnterAndSwallowsEveryOtherKey)
{
    // The pane must be active for the simulated keys to reach it, and it starts fitted.
    ASSERT_TRUE(qltest::activate(&pane));
    ASSERT_TRUE(pane.FitMode());
    // The keys follow the click before the event loop runs again (a fast typist, a slow machine):
    // they still replace the whole text.
    QLineEdit* under = zoomBox()->lineEdit();
    QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->rect().center());
    ASSERT_EQ(QApplication::focusWidget(), zoomBox());
    QLineEdit* edit = zoomBox()->lineEdit();
    // Digits pass and the letters, % and - are swallowed, so seven keys leave 250.
    qltest::typeText("2a5%x0-");
    EXPECT_EQ(edit->text(), "250");
    qltest::pressKey(Qt::Key_V, Qt::ControlModifier); // no paste around the filter
    EXPECT_EQ(edit->text(), "250");
    // Enter reads 250 as a percent and sets zoom 2.5 with the fit off. The box is rewritten as
    // 250%, all selected, so the next key replaces it.
    qltest::pressKey(Qt::Key_Return);
    EXPECT_DOUBLE_EQ(view().Zoom(), 2.5);
    EXPECT_FALSE(pane.FitMode());
    EXPECT_EQ(zoomBox()->currentText(), "250%");
    EXPECT_EQ(edit->selectedText(), "250%");

    // An emptied box restores the zoom on Enter.
    qltest::pressKey(Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "");
    qltest::pressKey(Qt::Key_Return);
    EXPECT_EQ(zoomBox()->currentText(), "250%");
    EXPECT_DOUBLE_EQ(view().Zoom(), 2.5);

    // Leaving the box with Tab applies what was typed.
    qltest::typeText("12x%");
    qltest::pressKey(Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), zoomBox());
    EXPECT_DOUBLE_EQ(view().Zoom(), 0.12);
    EXPECT_EQ(zoomBox()->currentText(), "12%");

    // The requested zoom typed while fitted keeps the fit.
    pane.setFitMode(true);
    qltest::clickOn(zoomBox());
    // Waits briefly so the click's focus change is processed before typing.
    QTest::qWait(10);
    qltest::typeText("12");
    qltest::pressKey(Qt::Key_Return);
    EXPECT_TRUE(pane.FitMode());
}

TEST_F(ViewsStream, ZoomPropertyIsTheRequestedPercentAndAutoFitOffKeepsThePicture)
{
    qlVideoStream fresh;
    // A pane never given a zoom reports 100, the percent for zoom 1.
    EXPECT_EQ(fresh.Zoom(), 100);
    ASSERT_TRUE(pane.FitMode());
    // The pane's zoom is a percent: 200 sets the view's zoom to 2, and the fit stays on.
    pane.setZoom(200);
    EXPECT_DOUBLE_EQ(view().Zoom(), 2);
    EXPECT_TRUE(pane.FitMode());

    // The fitted zoom and centre are recorded before auto fit goes off, to show the picture does
    // not move when the fit mode becomes 0.
    const double az = view().ActualZoom();
    const double cx = view().ActualCenterOfViewX();
    const double cy = view().ActualCenterOfViewY();
    pane.setAutoFit(false);
    EXPECT_EQ(view().FitMode(), 0);
    EXPECT_DOUBLE_EQ(view().ActualZoom(), az);
    EXPECT_DOUBLE_EQ(view().ActualCenterOfViewX(), cx);
    EXPECT_DOUBLE_EQ(view().ActualCenterOfViewY(), cy);
}

TEST_F(ViewsStream, InformationTextFollowsTheCrop)
{
    EXPECT_EQ(info(), QStringLiteral("画像サイズ W:640 H:480"));
    // The width 110.4 - 10 = 100.4 shows as W:100, and the stored region comes back in whole
    // pixels, ex 110.
    crop(10, 20, 110.4, 70);
    EXPECT_EQ(info(), QStringLiteral("画像サイズ W:100 H:50"));
    double sx, sy, ex, ey;
    pane.GetROI(sx, sy, ex, ey);
    EXPECT_EQ((std::array{sx, sy, ex, ey}), (std::array{10.0, 20.0, 110.0, 70.0}));
}

TEST_F(ViewsStream, ToolbarWrapsAtItsWidthAndCropToolsTakeARowOfTheirOwn)
{
    auto* toolbar = pane.findChild<QWidget*>("picToolbar");
    struct Row {
        int width;
        bool cropTools;
        int height;
    };
    // The first row holds 493 pixels with a track list of its designed 113; a list widened for
    // its track names widens the row.
    const int list = pane.findChild<QComboBox*>("cboVideoIndex")->width();
    ASSERT_GE(list, 113);
    // With a list of 113 the first row needs exactly 493 pixels, and each extra pixel of list adds
    // one.
    const int one = 493 - 113 + list;
    // Rows are 28 pixels high. One pixel short of one row wraps to two, and crop tools add a row
    // of their own even at 800. At 150 the toolbar needs six rows.
    for (const Row row : {Row{one, false, 28}, Row{one - 1, false, 56}, Row{800, true, 56}, Row{one - 1, true, 84},
                          Row{150, true, 168}}) {
        pane.setIsVisibleCropMode(row.cropTools);
        pane.resize(row.width, 400);
        EXPECT_EQ(toolbar->height(), row.height) << row.width << " " << row.cropTools;
        if (row.cropTools) {
            // The crop tools start at x 4, the start of a row.
            EXPECT_EQ(pane.findChild<QWidget*>("chkCrop")->x(), 4);
        }
        // The 25-pixel information bar sits between toolbar and view, so the view moves with the
        // toolbar's height.
        EXPECT_EQ(view().y(), toolbar->height() + 25);
    }
}

TEST_F(ViewsStream, CroppedPaneShowsTheRegionFittedAndZoomed)
{
    const QImage source = sourceFrame(video.get());
    // The region 100..300 x 100..250 is centred on image (200, 175), which is checked at the
    // view's centre both fitted and zoomed.
    crop(100, 100, 300, 250);
    // A zoom of 0 skips the change, so the first pass checks the fitted picture.
    for (const double zoom : {0.0, 4.0}) {
        if (zoom > 0) {
            pane.setFitMode(false);
            view().setZoom(zoom);
        }
        const QImage shown = view().grab().toImage();
        const QRgb centre = shown.pixel(shown.width() / 2, shown.height() / 2);
        EXPECT_TRUE(near(centre, source.pixel(200, 175), 2)) << zoom << " " << std::hex << centre;
    }
}

TEST_F(ViewsStream, CropOutlineIsXorOfTheFrameAndGoesWithCropMode)
{
    ASSERT_EQ(view().size(), QSize(640, 480));
    // At zoom 1 centred on (320, 240) view and image pixels coincide, so (200, 100) is on the
    // outline's top edge, (100, 175) on its left edge and (200, 175) inside.
    pane.setCropMode(true);
    view().setFitMode(0);
    view().setZoom(1);
    view().SetCenterOfView(320, 240);
    view().SetROI(100, 100, 300, 250);
    view().Update();
    const QImage frame = sourceFrame(video.get());
    QImage shown = view().grab().toImage();
    // XOR with 0x00ffffff inverts red, green and blue and keeps the top byte.
    EXPECT_EQ(shown.pixel(200, 100), frame.pixel(200, 100) ^ 0x00ffffffu);
    EXPECT_EQ(shown.pixel(100, 175), frame.pixel(100, 175) ^ 0x00ffffffu);
    EXPECT_EQ(shown.pixel(200, 175), frame.pixel(200, 175));
    pane.setCropMode(false);
    crop(0, 0, 0, 0); // back to the whole picture
    view().setFitMode(0);
    view().setZoom(1);
    view().SetCenterOfView(320, 240);
    shown = view().grab().toImage();
    // Out of crop mode and with the whole picture, no outline remains.
    EXPECT_EQ(shown.pixel(200, 100), frame.pixel(200, 100));
}

// The outline is part of the view's picture: a region changed by リセット or by the crop dialog
// repaints it at once, so the view shows what a fresh repaint shows.
TEST_F(ViewsStream, CropOutlineFollowsARegionChangedOutsideARepaint)
{
    ASSERT_TRUE(qltest::activate(&pane));
    pane.setIsVisibleCropMode(true);
    qltest::clickOn(pane.findChild<QPushButton*>("chkCrop"));
    ASSERT_TRUE(pane.inCropMode());
    // Each change alters the region outside a paint: one through the crop-all button, one by
    // setting the crop dialog's first box to 50.
    const std::function<void()> changes[] = {
        [&] { qltest::clickOn(pane.findChild<QPushButton*>("cmdCropAll")); },
        [&] {
            ql::views::frmCropDialog dialog;
            dialog.load(&view(), 0);
            ASSERT_TRUE(qltest::activate(&dialog));
            qltest::clickOn(dialog.box(0));
            // Lets the click's focus take effect before typing.
            QTest::qWait(10);
            qltest::typeText("50");
            qltest::clickOn(dialog.setButton());
            EXPECT_EQ(view().roi().rect().sx, 50);
        },
    };
    int index = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE(index++);
        view().SetROI(100, 100, 300, 250);
        view().Update();
        // The picture with the outline of the region set just before.
        const QImage outlined = view().grab().toImage();
        change();
        const QImage shown = view().grab().toImage();
        // The change must show at once, not only on the next paint.
        EXPECT_NE(shown, outlined);
        // A fresh repaint must reproduce exactly what the view already shows, so no old outline is
        // left behind.
        view().Update();
        EXPECT_EQ(shown, view().grab().toImage()) << "the old outline stays drawn";
    }
}

TEST_F(ViewsStream, CopyPrintAndExportUseTheCropWrapper)
{
    // Crops to 200 x 150, the size the clipboard image must have.
    crop(100, 100, 300, 250);
    QGuiApplication::clipboard()->clear();
    pane.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(200, 150));

    const QString pdf = QString::fromStdString(folder.file("page.pdf"));
    // Replaces the print dialog with a script: no path cancels, and a path prints a PDF to it.
    ql::forms::ScopedPrintDialogScript script;
    script->script(std::nullopt);
    pane.print(); // cancelled
    EXPECT_FALSE(QFile::exists(pdf));
    script->script(pdf);
    pane.print();
    EXPECT_EQ(qltest::pdfPageCount(pdf), 1);

    // Records each export request's stream index and clip.
    std::vector<std::pair<int, ql::_qlVideo*>> requests;
    QObject::connect(&pane, &qlVideoStream::RequestExportAVI,
                     [&](int index, ql::_qlVideo* clip) { requests.emplace_back(index, clip); });
    pane.setIsEnabledSaveAsAVI(true);
    auto* button = pane.findChild<QAbstractButton*>("cmdExport");
    ASSERT_TRUE(button && button->isEnabled());
    button->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, 0);
    // The clip is the pane's ViewVideo, the crop wrapper, not the source.
    EXPECT_EQ(requests[0].second, pane.ViewVideo());
}

TEST_F(ViewsStream, ExportButtonFollowsTheSettingWithASourceAlsoInCropMode)
{
    auto* button = pane.findChild<QAbstractButton*>("cmdExport");
    ASSERT_TRUE(button);
    pane.setCropMode(true);
    // Crop mode alone turns the button off; from here on it follows the setting while a source is
    // set.
    EXPECT_FALSE(button->isEnabled()) << "crop mode disables it";
    pane.setIsEnabledSaveAsAVI(true);
    EXPECT_TRUE(button->isEnabled()) << "the setting enables it whenever a source is set";
    pane.setIsEnabledSaveAsAVI(false);
    EXPECT_FALSE(button->isEnabled());
    pane.setCropMode(false);
    pane.setVideo(nullptr);
    pane.setIsEnabledSaveAsAVI(true);
    // Without a source, the setting cannot enable it.
    EXPECT_FALSE(button->isEnabled()) << "no source";
}

TEST_F(ViewsStream, NewSourceWhileCroppingShowsTheNewPictureWhole)
{
    auto other = openRecording(folder, {track()}, "other");
    ASSERT_TRUE(other);
    pane.setCropMode(true);
    view().SetROI(100, 100, 300, 250);
    // A new source leaves crop mode and empties the region. The size text shows the new picture's
    // full size, and the view draws the pane's ViewVideo.
    pane.setVideo(other.get());
    EXPECT_FALSE(pane.inCropMode());
    EXPECT_EQ(info(), QStringLiteral("画像サイズ W:640 H:480"));
    EXPECT_TRUE(view().IsEmptyROI());
    EXPECT_EQ(view().Video(), pane.ViewVideo());
}

TEST_F(ViewsStream, ANewSourceOrTrackIsDrawnOnceAndWhole)
{
    auto other = openRecording(folder, {track(), track(320, 240)}, "two");
    ASSERT_TRUE(other);
    const auto centreOf = [](const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); };
    QImage second(320, 240, QImage::Format_RGB32);
    second.fill(Qt::black);
    modeltest::drawInto(second, [&](HDC dc) { other->Draw(1, dc); });
    // Counts the view's renders, to check that each change draws once.
    QSignalSpy render(&view(), &qlVideoView::Render);

    pane.setVideo(other.get());
    // One render for the new source, whose centre pixel must match the source's own frame.
    EXPECT_EQ(render.count(), 1);
    EXPECT_TRUE(near(centreOf(view().grab().toImage()), centreOf(sourceFrame(other.get())), 2));
    // Switching to the 320 x 240 track 1 renders once more and updates the size text.
    pane.setVideoIndex(1);
    EXPECT_EQ(render.count(), 2);
    EXPECT_EQ(info(), QStringLiteral("画像サイズ W:320 H:240"));
    EXPECT_TRUE(near(centreOf(view().grab().toImage()), centreOf(second), 2));
    // Without a source the batch still clears the view once.
    pane.setVideo(nullptr);
    // No render is added, and the size text is emptied.
    EXPECT_EQ(render.count(), 2);
    EXPECT_EQ(info(), QString());
}

TEST_F(ViewsStream, TopDownStreamCropsTheSameRegionUpright)
{
    // A negative height opens the track top-down; its crop must show the same picture as the
    // bottom-up pane's.
    auto topDown = openRecording(folder, {track(640, -480)}, "topdown");
    ASSERT_TRUE(topDown);
    // A second pane sized and shown like the fixture's, so both views get the same size.
    qlVideoStream twin;
    twin.resize(pane.size());
    twin.setIsVisibleInformationBar(true);
    twin.show();
    twin.setVideo(topDown.get());
    for (qlVideoStream* p : {&pane, &twin}) {
        p->setCropMode(true);
        p->view()->SetROI(100, 100, 300, 250);
        p->setCropMode(false);
    }
    const QImage a = view().grab().toImage();
    const QImage b = twin.view()->grab().toImage();
    // Same region and same size must give identical pixels.
    EXPECT_EQ(a, b);
    EXPECT_EQ(twin.findChild<QLabel*>("lblMessage")->text(), QStringLiteral("画像サイズ W:200 H:150"));
}

} // namespace
