/*
 * Checks that a PictureBox keeps its own image with a device context. Drawing through hdc()
 * outside paint events lands in that image and shows when the widget is grabbed. A new size
 * remakes both image and DC, and Cls clears through the DC even while a copy of the image is held.
 * The last two tests run the print dialog service: a scripted answer gives a printer whose DC
 * writes a one-page PDF, a cancelled or used-up script gives null, and the Qt dialog gives null
 * when no application exists.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QPrinter>
#include <QSignalSpy>

#include "platform/forms/picturebox.h"
#include "platform/forms/printdialog.h"
#include "platform/gdi/devicecontext.h"
#include "testsupport/pdf_pages.h"
#include "testsupport/qt_application.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::forms::PictureBox;

// FillRect leaves out the right and bottom edges, so RECT{10, 5, 20, 15} covers x 10 to 19 and y 5
// to 14: pixel (15, 10) is inside and (25, 10) outside. The brush is deleted after each fill.
void fill(HDC dc, RECT r, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

TEST(FormsPictureBox, DrawingOutsidePaintEventsStaysOnThePicture)
{
    qltest::ScopedApplication app;
    PictureBox box;
    box.setBackColor(Qt::black);
    box.resize(40, 30);
    box.Cls();
    // The id is kept to show below that grabbing and later drawing still use this same DC.
    const int32_t id = box.hdcId();
    ASSERT_NE(ql::gdi::DeviceContext::fromId(id), nullptr);

    fill(box.hdc(), RECT{10, 5, 20, 15}, RGB(255, 0, 0));
    // Painting shows the image and leaves the DC where it was.
    const QImage shown = box.grab().toImage();
    EXPECT_EQ(shown.pixelColor(15, 10), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(25, 10), QColor(Qt::black));
    EXPECT_EQ(box.hdcId(), id);
    // Drawing after the grab still reaches box.image(), and the red drawn before survives it.
    fill(box.hdc(), RECT{0, 0, 2, 2}, RGB(0, 0, 255));
    EXPECT_EQ(box.image().pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(box.image().pixelColor(15, 10), QColor(Qt::red));
}

TEST(FormsPictureBox, ResizeRemakesImageAndDc)
{
    qltest::ScopedApplication app;
    PictureBox box;
    box.setBackColor(QColor(10, 20, 30));
    box.resize(40, 30);
    const int32_t oldId = box.hdcId();
    fill(box.hdc(), RECT{0, 0, 40, 30}, RGB(255, 255, 255));
    QSignalSpy resized(&box, &PictureBox::resized);

    // A new size gives a 50×20 image filled with the back colour, one resized signal and a new DC;
    // the old id no longer resolves, and the white drawn before is gone.
    box.resize(50, 20);
    EXPECT_EQ(box.image().size(), QSize(50, 20));
    EXPECT_EQ(resized.count(), 1);
    EXPECT_EQ(ql::gdi::DeviceContext::fromId(oldId), nullptr);
    EXPECT_NE(ql::gdi::DeviceContext::fromId(box.hdcId()), nullptr);
    EXPECT_EQ(box.image().pixelColor(5, 5), QColor(10, 20, 30));

    // Same size again: nothing remade. A widget squeezed to nothing keeps a usable DC.
    box.hdc();
    EXPECT_EQ(resized.count(), 1);
    // A 0×0 size still leaves a 1×1 image, so hdc() returns a handle that resolves to a DC.
    box.resize(0, 0);
    EXPECT_EQ(box.image().size(), QSize(1, 1));
    EXPECT_NE(ql::gdi::DeviceContext::fromHandle(box.hdc()), nullptr);
}

TEST(FormsPictureBox, ClsReachesTheDcEvenWhileACopyIsHeld)
{
    qltest::ScopedApplication app;
    PictureBox box;
    box.setBackColor(Qt::green);
    box.resize(8, 8);
    fill(box.hdc(), RECT{0, 0, 8, 8}, RGB(255, 0, 0));
    // With this copy alive, Cls must still clear the box's own image, and the DC must still draw
    // into what grab() shows.
    const QImage held = box.image();
    box.Cls();
    EXPECT_EQ(box.image().pixelColor(3, 3), QColor(Qt::green));
    // The DC still draws into the image the box shows.
    fill(box.hdc(), RECT{0, 0, 1, 1}, RGB(0, 0, 255));
    EXPECT_EQ(box.grab().toImage().pixelColor(0, 0), QColor(Qt::blue));
}

TEST(FormsPrintDialog, ScriptedPrinterWritesAPdfAndCancelGivesNothing)
{
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    const QString pdf = QString::fromStdString(folder.path() + "/page.pdf");
    ql::forms::ScopedPrintDialogScript script;
    // Two queued answers: a PDF path for the first run, then a cancel; a third run finds the
    // script used up.
    script->script(pdf);
    script->script(std::nullopt);

    ql::forms::PrintDialogRequest request;
    request.title = QStringLiteral("印刷");
    {
        // Printer and DC end with this block, before the page count reads the PDF.
        std::unique_ptr<QPrinter> printer = ql::forms::printDialogs().run(request);
        ASSERT_NE(printer, nullptr);
        auto target = ql::forms::printerTarget(*printer);
        ql::gdi::DeviceContext dc(*target);
        DOCINFOA info;
        info.lpszDocName = "テスト";
        ASSERT_GT(StartDocA(dc.handle(), &info), 0);
        ASSERT_GT(StartPage(dc.handle()), 0);
        fill(dc.handle(), RECT{0, 0, 100, 100}, RGB(0, 0, 0));
        ASSERT_GT(EndPage(dc.handle()), 0);
        ASSERT_GT(EndDoc(dc.handle()), 0);
        EXPECT_EQ(printer->docName(), QStringLiteral("テスト"));
    }
    EXPECT_EQ(qltest::pdfPageCount(pdf), 1);

    EXPECT_EQ(ql::forms::printDialogs().run(request), nullptr); // cancelled
    EXPECT_EQ(ql::forms::printDialogs().run(request), nullptr); // script exhausted
    // Every run is recorded with the request as given, the cancelled and the used-up one included.
    ASSERT_EQ(script->requests().size(), 3u);
    EXPECT_EQ(script->requests()[0].title, QStringLiteral("印刷"));
}

TEST(FormsPrintDialog, QtDialogWithoutApplicationAnswersNull)
{
    QLTEST_REQUIRE_NO_APPLICATION();
    EXPECT_EQ(ql::forms::QtPrintDialogService().run({}), nullptr);
}

} // namespace
