/*
 * Drives the print path of the GDI layer: a DeviceContext built over a page target accepts
 * StartDocA, StartPage, EndPage, EndDoc and AbortDoc, and each test checks what the target
 * recorded. ImagePageTarget keeps each finished page as a QImage, along with the document name and
 * whether the job ended or was aborted. PagedDeviceTarget sends pages to a QPdfWriter. The calls
 * must come in order: document, page, end of page, end of document. A call repeated or made out of
 * that order returns SP_ERROR, and destroying the DeviceContext in the middle of a job aborts it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPdfWriter>

#include <filesystem>

#include "platform/gdi/devicecontext.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/printtarget.h"
#include "testsupport/tempfolder.h"

namespace {

using ql::gdi::DeviceContext;
using ql::gdi::ImagePageTarget;

// A QGuiApplication is made only when no application exists yet. argc and argv are static because
// the application keeps referring to them for its whole life, and the application is never
// deleted.
void ensureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "platform_gdi_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
}

DOCINFOA docNamed(const char* name)
{
    DOCINFOA info;
    info.lpszDocName = name;
    return info;
}

// FillRect covers [left, right) x [top, bottom), so RECT{10, 20, 30, 40} paints x 10..29 and y
// 20..39, which is exactly what the first-page checks expect.
void fill(HDC dc, RECT r, COLORREF colour)
{
    const HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

TEST(GdiPrint, PagesOfADocumentLandOnTheTarget)
{
    ImagePageTarget target(QSize(200, 100));
    DeviceContext printer(target);
    const HDC dc = printer.handle();
    // The page size is known before the job, as a print routine reads it first.
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 200);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 100);

    const DOCINFOA info = docNamed("フルページ写真印刷");
    ASSERT_GT(StartDocA(dc, &info), 0);
    // While a document is open a second StartDocA is refused; the same applies to StartPage inside
    // a page and to EndPage outside one.
    EXPECT_EQ(StartDocA(dc, &info), SP_ERROR);
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_EQ(StartPage(dc), SP_ERROR);
    fill(dc, RECT{10, 20, 30, 40}, RGB(255, 0, 0));
    ASSERT_GT(EndPage(dc), 0);
    EXPECT_EQ(EndPage(dc), SP_ERROR);
    // Outside a page nothing is drawn and nothing fails hard.
    fill(dc, RECT{0, 0, 200, 100}, RGB(0, 0, 255));
    // The second page shows only the green pixel on white. The blue fill made between pages
    // therefore left no trace, and every new page starts out white.
    ASSERT_GT(StartPage(dc), 0);
    fill(dc, RECT{0, 0, 1, 1}, RGB(0, 255, 0));
    // EndDoc closes the open page.
    ASSERT_GT(EndDoc(dc), 0);

    // There are two pages because EndDoc closed the second page, which was still open.
    ASSERT_EQ(target.pages().size(), 2u);
    EXPECT_EQ(target.documentName(), QString::fromUtf8("フルページ写真印刷"));
    EXPECT_TRUE(target.documentEnded());
    const QImage& first = target.pages()[0];
    EXPECT_EQ(first.pixel(10, 20), qRgb(255, 0, 0));
    EXPECT_EQ(first.pixel(29, 39), qRgb(255, 0, 0));
    EXPECT_EQ(first.pixel(30, 40), qRgb(255, 255, 255));
    EXPECT_EQ(target.pages()[1].pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(target.pages()[1].pixel(5, 5), qRgb(255, 255, 255));
}

TEST(GdiPrint, RefusalsAndAborts)
{
    ImagePageTarget target(QSize(20, 20));
    DeviceContext printer(target);
    const HDC dc = printer.handle();
    const DOCINFOA info = docNamed("x");
    EXPECT_EQ(StartPage(dc), SP_ERROR); // no document
    EXPECT_EQ(EndDoc(dc), SP_ERROR);
    EXPECT_EQ(AbortDoc(dc), SP_ERROR);
    // None of the refused calls above opens a document, which is why the StartDocA below succeeds.
    EXPECT_EQ(StartDocA(dc, nullptr), SP_ERROR);

    // With failStartPageAt set to 0, the target refuses the first StartPage. The document stays
    // open, so AbortDoc succeeds, and because no page was finished none is kept.
    target.failStartPageAt = 0;
    ASSERT_GT(StartDocA(dc, &info), 0);
    EXPECT_EQ(StartPage(dc), SP_ERROR);
    EXPECT_GT(AbortDoc(dc), 0);
    EXPECT_TRUE(target.aborted());
    EXPECT_TRUE(target.pages().empty());

    // Not a printer DC, or no DC at all.
    ensureGuiApplication();
    // A DeviceContext over a plain QImage is not a printer DC, so StartDocA refuses it.
    QImage image(4, 4, QImage::Format_RGB32);
    DeviceContext screen(image);
    EXPECT_EQ(StartDocA(screen.handle(), &info), SP_ERROR);
    EXPECT_EQ(StartPage(nullptr), SP_ERROR);
}

TEST(GdiPrint, DestroyingThePrinterDcAbortsTheJob)
{
    ImagePageTarget target(QSize(20, 20));
    {
        DeviceContext printer(target);
        const DOCINFOA info = docNamed("x");
        ASSERT_GT(StartDocA(printer.handle(), &info), 0);
        ASSERT_GT(StartPage(printer.handle()), 0);
    }
    // The DC was destroyed with a page open, so the job counts as aborted, not ended.
    EXPECT_TRUE(target.aborted());
    EXPECT_FALSE(target.documentEnded());
}

TEST(GdiPrint, PdfWriterGetsTheTitleAndPaintRectangle)
{
    ensureGuiApplication();
    qltest::TempFolder folder;
    const QString path = QString::fromStdString(folder.file("out.pdf"));
    {
        QPdfWriter writer(path);
        writer.setResolution(300);
        // A4 is about 8.27 inches wide, so at 300 dpi it is roughly 2480 pixels, which clears the
        // 2000 check below.
        writer.setPageSize(QPageSize(QPageSize::A4));
        ql::gdi::PagedDeviceTarget target(writer);
        DeviceContext printer(target);
        const HDC dc = printer.handle();
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), writer.width());
        EXPECT_EQ(GetDeviceCaps(dc, VERTRES), writer.height());
        EXPECT_GT(writer.width(), 2000);
        const DOCINFOA info = docNamed("題名");
        ASSERT_GT(StartDocA(dc, &info), 0);
        ASSERT_GT(StartPage(dc), 0);
        fill(dc, RECT{0, 0, 100, 100}, RGB(0, 0, 0));
        ASSERT_GT(EndPage(dc), 0);
        ASSERT_GT(EndDoc(dc), 0);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    // Writers separate "/Type /Page" from what follows in different ways, so three spellings are
    // counted. "/Type /Pages" is not counted because the character after "Page" must be a newline,
    // a slash or a space.
    EXPECT_EQ(pdf.count("/Type /Page\n") + pdf.count("/Type /Page/") + pdf.count("/Type /Page "), 1) << pdf.left(2000).toStdString();
    // Text strings in a PDF are UTF-16BE after a byte-order mark.
    const QString title = QString::fromUtf8("題名");
    // Each UTF-16 unit is appended high byte first after the FE FF mark. The title may be stored
    // as raw bytes or as an uppercase hex string, so both forms are accepted.
    QByteArray utf16be("\xFE\xFF", 2);
    for (QChar c : title)
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    EXPECT_TRUE(pdf.contains(utf16be) || pdf.contains(utf16be.toHex().toUpper()));
}

TEST(GdiPrint, PdfThatCannotBeWrittenFailsTheFirstPageAndLeavesNoFile)
{
    ensureGuiApplication();
    qltest::TempFolder folder;
    // The "missing" subfolder does not exist, so the writer cannot create the file. The first
    // StartPage fails, and after AbortDoc no file is left behind.
    const std::string path = folder.file("missing/out.pdf");
    {
        QPdfWriter writer(QString::fromStdString(path));
        ql::gdi::PagedDeviceTarget target(writer);
        DeviceContext printer(target);
        const DOCINFOA info = docNamed("x");
        ASSERT_GT(StartDocA(printer.handle(), &info), 0);
        EXPECT_EQ(StartPage(printer.handle()), SP_ERROR);
        EXPECT_GT(AbortDoc(printer.handle()), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
