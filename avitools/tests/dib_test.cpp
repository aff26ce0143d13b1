/*
 * Tests two bitmap exports: one copies a rectangle of a caller's picture to the clipboard as a BMP
 * file and as an image, and one prints a picture fitted to a single page. Each test builds a
 * Bitmap with makeBitmap and hands it to copy or print. clipboardBmp and Bmp read the BMP back,
 * and inkBox finds the printed area on a page image. The clipboard tests need a running
 * application, which the DibClipboard fixture supplies. The print tests pass the handle of a
 * DeviceContext bound to a page target and then inspect that target's pages.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPdfWriter>

#include <cstring>
#include <filesystem>
#include <vector>

#include "avitools/dib_exports.h"
#include "platform/gdi/devicecontext.h"
#include "platform/gdi/printtarget.h"
#include "testsupport/qt_application.h"
#include "testsupport/tempfolder.h"

namespace {

// A caller's bitmap: header with its colour table in one block, rows in another.
struct Bitmap {
    // Holds a BITMAPINFOHEADER followed by 4 bytes per colour-table entry; header() reads the
    // start of this block.
    std::vector<uint8_t> info; // header + colours
    std::vector<uint8_t> rows;
    const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(info.data()); }
    // Rows are padded to whole 32-bit words. For example, 1 bit at 33 pixels gives (33+31)/32*4 =
    // 8 bytes, and 24 bits at 30 pixels gives (720+31)/32*4 = 92 bytes.
    int64_t stride() const { return (int64_t(header()->biBitCount) * header()->biWidth + 31) / 32 * 4; }
    // Row y of the picture (0 = top), whatever the row order.
    const uint8_t* row(int y) const
    {
        const int height = std::abs(header()->biHeight);
        // A positive biHeight means rows are stored bottom-up, so picture row y is stored row
        // height-1-y (height 20, y 0 → stored row 19); a negative height stores rows in picture
        // order.
        return rows.data() + (header()->biHeight > 0 ? height - 1 - y : y) * stride();
    }
};

// Pixel bytes of picture position (x, y): never white, different along both axes.
uint8_t pattern(int x, int y, int byte)
{
    // The modulo gives 0..199 and the offset shifts that to 20..219, so no byte reaches 255 and no
    // pixel is white; inkBox and the print checks rely on this. The x and y terms make a shifted
    // or flipped copy differ from its source.
    return uint8_t((x * 7 + y * 13 + byte * 31) % 200 + 20);
}

// colours sets how many table entries are written; clrUsed goes into biClrUsed on its own, so a
// header can claim fewer colours than the table the caller allocated.
Bitmap makeBitmap(int bits, int width, int height, bool topDown = false, int colours = 0, uint32_t clrUsed = 0)
{
    Bitmap b;
    b.info.resize(sizeof(BITMAPINFOHEADER) + size_t(colours) * 4);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = topDown ? -height : height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biClrUsed = clrUsed;
    std::memcpy(b.info.data(), &h, sizeof h);
    // Entry i is blue i, green 255-i and red i*3 cut to a byte. The fourth byte stays zero from
    // the resize.
    for (int i = 0; i < colours; ++i) {
        uint8_t* entry = b.info.data() + sizeof h + size_t(i) * 4;
        entry[0] = uint8_t(i);
        entry[1] = uint8_t(255 - i);
        entry[2] = uint8_t(i * 3);
    }
    b.rows.resize(size_t(b.stride() * height));
    for (int y = 0; y < height; ++y) {
        // Rows are filled through row(y), so a top-down and a bottom-up bitmap of the same size
        // hold the same picture. The padding bytes get filled too.
        uint8_t* row = const_cast<uint8_t*>(b.row(y));
        for (int64_t i = 0; i < b.stride(); ++i)
            row[i] = pattern(int(i), y, 0);
    }
    return b;
}

int32_t copy(const Bitmap& b, int x, int y, int w, int h)
{
    // The export returns 1 when it copied and 0 when it refused, as the tests below check.
    return qlavivb6DIBCopyToClipboard(0, b.header(), b.rows.data(), x, y, w, h);
}

QByteArray clipboardBmp()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Returns an empty array when the clipboard holds no mime data.
    return data ? data->data("image/bmp") : QByteArray();
}

// The parts of a BMP file.
struct Bmp {
    explicit Bmp(const QByteArray& bytes) : bytes(bytes)
    {
        // Copies the 14-byte file header and the 40-byte info header out of the front of the
        // bytes.
        std::memcpy(&file, bytes.constData(), sizeof file);
        std::memcpy(&header, bytes.constData() + sizeof file, sizeof header);
    }
    int64_t stride() const { return (int64_t(header.biBitCount) * header.biWidth + 31) / 32 * 4; }
    const uint8_t* row(int y) const // picture row, bottom-up storage
    {
        // Assumes bottom-up storage (positive biHeight) and counts rows from bfOffBits.
        return reinterpret_cast<const uint8_t*>(bytes.constData()) + file.bfOffBits + (header.biHeight - 1 - y) * stride();
    }
    const uint8_t* colours() const
    {
        // The colour table starts right after the info header, at offset 54.
        return reinterpret_cast<const uint8_t*>(bytes.constData()) + sizeof file + sizeof header;
    }
    QByteArray bytes;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER header{};
};

class DibClipboard : public ::testing::Test {
protected:
    // Each clipboard test gets its own application, which the clipboard needs.
    qltest::ScopedApplication app;
};

TEST_F(DibClipboard, WholeFrameGoesOnTheClipboardAsABmpAndAnImage)
{
    const Bitmap frame = makeBitmap(32, 640, 480);
    ASSERT_EQ(copy(frame, 0, 0, 640, 480), 1);
    const QByteArray bytes = clipboardBmp();
    // The size is 14 + 40 header bytes plus 640*480*4 row bytes, with no colour table at 32 bits.
    ASSERT_EQ(bytes.size(), 14 + 40 + 1228800);
    const Bmp bmp(bytes);
    EXPECT_EQ(bmp.file.bfType, 0x4D42);
    EXPECT_EQ(bmp.file.bfSize, DWORD(bytes.size()));
    EXPECT_EQ(bmp.file.bfOffBits, 54u);
    EXPECT_EQ(bmp.header.biSize, 40u);
    EXPECT_EQ(bmp.header.biWidth, 640);
    EXPECT_EQ(bmp.header.biHeight, 480);
    EXPECT_EQ(bmp.header.biBitCount, 32);
    EXPECT_EQ(bmp.header.biCompression, BI_RGB);
    // Both bottom-up: the rows are the same bytes in the same order.
    EXPECT_EQ(std::memcmp(bytes.constData() + 54, frame.rows.data(), 1228800), 0);

    // The same picture as an image for other programs.
    const QImage image = qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
    ASSERT_EQ(image.size(), QSize(640, 480));
    const uint8_t* top = frame.row(0);
    // At 4 bytes per pixel, pixel 3 starts at byte 12, stored as blue, green, red.
    EXPECT_EQ(image.pixel(3, 0), qRgb(top[14], top[13], top[12]));
}

TEST_F(DibClipboard, RectanglesAreCutFromThePictureAndClipped)
{
    const Bitmap frame = makeBitmap(32, 640, 480);
    struct Row {
        int x, y, w, h;
        int expectX, expectY, expectW, expectH;
    };
    // A negative origin moves to 0 with its width kept (x -3, w 10 → 0, 10). A rectangle past the
    // edge is cut: 600+100 > 640 gives width 40, and 400+100 > 480 gives height 80.
    for (const Row r : {Row{100, 50, 200, 100, 100, 50, 200, 100}, Row{-3, 0, 10, 10, 0, 0, 10, 10},
                        Row{0, -7, 5, 3, 0, 0, 5, 3}, Row{600, 400, 100, 100, 600, 400, 40, 80}}) {
        ASSERT_EQ(copy(frame, r.x, r.y, r.w, r.h), 1) << r.x << "," << r.y;
        const Bmp bmp(clipboardBmp());
        EXPECT_EQ(bmp.header.biWidth, r.expectW);
        EXPECT_EQ(bmp.header.biHeight, r.expectH);
        for (int y = 0; y < r.expectH; ++y)
            ASSERT_EQ(std::memcmp(bmp.row(y), frame.row(r.expectY + y) + r.expectX * 4, size_t(r.expectW) * 4), 0)
                << "row " << y << " of " << r.x << "," << r.y;
    }
}

TEST_F(DibClipboard, TopDownSourceComesOutBottomUpWithTheSamePicture)
{
    for (int bits : {8, 24, 32}) {
        const int colours = bits == 8 ? 256 : 0;
        // The same 25 x 15 rectangle from a bottom-up and a top-down source must give identical
        // BMP bytes, stored bottom-up.
        ASSERT_EQ(copy(makeBitmap(bits, 30, 20, false, colours), 2, 3, 25, 15), 1);
        const QByteArray fromBottomUp = clipboardBmp();
        ASSERT_EQ(copy(makeBitmap(bits, 30, 20, true, colours), 2, 3, 25, 15), 1);
        EXPECT_EQ(clipboardBmp(), fromBottomUp) << bits;
        EXPECT_GT(Bmp(fromBottomUp).header.biHeight, 0);
    }
}

TEST_F(DibClipboard, ColourTablesHaveTheSourcesOwnSize)
{
    const Bitmap full = makeBitmap(8, 16, 4, false, 256);
    ASSERT_EQ(copy(full, 0, 0, 16, 4), 1);
    Bmp bmp(clipboardBmp());
    // A full 8-bit table is 256*4 = 1024 bytes, so the rows start at 14 + 40 + 1024.
    EXPECT_EQ(bmp.file.bfOffBits, 14u + 40 + 1024);
    EXPECT_EQ(std::memcmp(bmp.colours(), full.info.data() + 40, 1024), 0);

    // 16 colours used: those, then zeros; nothing past the caller's 16 entries is read.
    const Bitmap sixteen = makeBitmap(8, 16, 4, false, 16, 16);
    ASSERT_EQ(copy(sixteen, 0, 0, 16, 4), 1);
    bmp = Bmp(clipboardBmp());
    // The output keeps a full 1024-byte table: the source's 64 bytes, then 960 zero bytes, with
    // biClrUsed reset to 0.
    EXPECT_EQ(bmp.header.biClrUsed, 0u);
    EXPECT_EQ(std::memcmp(bmp.colours(), sixteen.info.data() + 40, 64), 0);
    EXPECT_EQ(std::vector<uint8_t>(bmp.colours() + 64, bmp.colours() + 1024), std::vector<uint8_t>(960, 0));
    EXPECT_EQ(std::memcmp(bmp.row(1), sixteen.row(1), 16), 0);
}

TEST_F(DibClipboard, SubByteRowsUseWholeDoubleWords)
{
    // 1 bit, 33 pixels: 8 bytes a row (not 4).
    const Bitmap mono = makeBitmap(1, 33, 3, false, 2);
    ASSERT_EQ(mono.stride(), 8);
    ASSERT_EQ(copy(mono, 0, 0, 33, 3), 1);
    Bmp bmp(clipboardBmp());
    // The size is the headers, 2 colours * 4, and 3 rows of 8 bytes.
    EXPECT_EQ(bmp.bytes.size(), 14 + 40 + 8 + 3 * 8);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(std::memcmp(bmp.row(y), mono.row(y), 4), 0);
        // Only the top bit of byte 4 is pixel 32; the rest of that byte is padding, so only that
        // bit is compared.
        EXPECT_EQ(bmp.row(y)[4] & 0x80, mono.row(y)[4] & 0x80); // pixel 32
    }
    // Starting inside a byte: pixel x of the copy is pixel x + 3 of the source.
    ASSERT_EQ(copy(mono, 3, 1, 20, 2), 1);
    bmp = Bmp(clipboardBmp());
    // Pixel x sits at bit 7 - x%8 of byte x/8, most significant bit first.
    const auto bit = [](const uint8_t* row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(bit(bmp.row(y), x), bit(mono.row(y + 1), x + 3)) << x << "," << y;
    // 4 bits, 5 pixels: 4 bytes a row.
    ASSERT_EQ(copy(makeBitmap(4, 5, 2, false, 16), 0, 0, 5, 2), 1);
    // At 4 bits, 5 pixels take 20 bits, which rounds up to 4 bytes; the table is 16*4 = 64 bytes.
    EXPECT_EQ(clipboardBmp().size(), 14 + 40 + 64 + 2 * 4);
}

TEST_F(DibClipboard, NothingToCopyLeavesTheClipboardAlone)
{
    QGuiApplication::clipboard()->setText("before");
    const Bitmap frame = makeBitmap(32, 64, 48);
    Bitmap compressed = makeBitmap(32, 64, 48);
    reinterpret_cast<BITMAPINFOHEADER*>(compressed.info.data())->biCompression = 1; // run-length
    struct Row {
        const char* label;
        const BITMAPINFOHEADER* header;
        const uint8_t* bits;
        int x, y, w, h;
    };
    for (const Row& r : {Row{"width 0", frame.header(), frame.rows.data(), 0, 0, 0, 10},
                         Row{"height -1", frame.header(), frame.rows.data(), 0, 0, 10, -1},
                         Row{"past the right edge", frame.header(), frame.rows.data(), 64, 0, 10, 10},
                         Row{"past the bottom", frame.header(), frame.rows.data(), 0, 48, 10, 10},
                         Row{"no header", nullptr, frame.rows.data(), 0, 0, 10, 10},
                         Row{"no bits", frame.header(), nullptr, 0, 0, 10, 10},
                         Row{"compressed", compressed.header(), compressed.rows.data(), 0, 0, 10, 10}}) {
        // Every bad input must return 0 and leave the text set before the call in place.
        EXPECT_EQ(qlavivb6DIBCopyToClipboard(0, r.header, r.bits, r.x, r.y, r.w, r.h), 0) << r.label;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << r.label;
    }
}

TEST(DibClipboardHeadless, NoApplicationNoCopy)
{
    QLTEST_REQUIRE_NO_APPLICATION();
    const Bitmap frame = makeBitmap(32, 8, 8);
    // With no application the copy is refused.
    EXPECT_EQ(copy(frame, 0, 0, 8, 8), 0);
}

// ---- printing

int32_t print(HDC dc, const Bitmap& b, int x, int y, int w, int h)
{
    return qlavivb6DIBPrintFullPage(0, dc, b.header(), b.rows.data(), x, y, w, h);
}

// The box of pixels that are not white.
QRect inkBox(const QImage& page)
{
    // The starting values make an all-white page leave right at -1 and return a null rectangle.
    int left = page.width(), top = page.height(), right = -1, bottom = -1;
    for (int y = 0; y < page.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            // The alpha byte is masked off so only colour decides whether a pixel is ink.
            if ((line[x] & 0xFFFFFF) != 0xFFFFFF) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Both corner points are inclusive, so the width is right - left + 1.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

struct PageCase {
    int frameWidth, frameHeight;
    int pageWidth, pageHeight;
    QRect covered; // left, top, width, height on the page
};

class DibPrint : public ::testing::TestWithParam<PageCase> {};

TEST_P(DibPrint, FrameIsFittedAndCentredOnOnePage)
{
    const PageCase& c = GetParam();
    ql::gdi::ImagePageTarget target(QSize(c.pageWidth, c.pageHeight));
    ql::gdi::DeviceContext printer(target);
    const Bitmap frame = makeBitmap(32, c.frameWidth, c.frameHeight);
    ASSERT_EQ(print(printer.handle(), frame, 0, 0, c.frameWidth, c.frameHeight), 1);
    ASSERT_EQ(target.pages().size(), 1u);
    // The export names the print job, and the target records that name.
    EXPECT_EQ(target.documentName(), QString::fromUtf8("フルページ写真印刷"));
    const QImage& page = target.pages()[0];
    EXPECT_EQ(inkBox(page), c.covered);
    // Every pixel inside is the picture's (none is white), so the box is covered exactly.
    for (int y : {c.covered.top(), c.covered.center().y(), c.covered.bottom()})
        for (int x = c.covered.left(); x <= c.covered.right(); ++x)
            ASSERT_NE(page.pixel(x, y) & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
    // Upright: the picture's top-left colour is at the box's top left.
    const uint8_t* top = frame.row(0);
    const QColor corner = page.pixelColor(c.covered.topLeft() + QPoint(1, 1));
    // The tolerance allows for colour changes from scaling.
    EXPECT_NEAR(corner.blue(), top[0], 8);
    EXPECT_NEAR(corner.green(), top[1], 8);
}

// 640 x 480 on a 4800 x 6600 page scales by 7.5 to 4800 x 3600, centred at top (6600-3600)/2 =
// 1500. The tall frame on the wide page mirrors this.
INSTANTIATE_TEST_SUITE_P(Pages, DibPrint,
                         ::testing::Values(PageCase{640, 480, 4800, 6600, QRect(0, 1500, 4800, 3600)},
                                           PageCase{480, 640, 6600, 4800, QRect(1500, 0, 3600, 4800)}));

TEST(DibPrintJob, PdfGetsOnePageNamedForTheJob)
{
    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    const QString path = QString::fromStdString(folder.file("page.pdf"));
    {
        QPdfWriter writer(path);
        ql::gdi::PagedDeviceTarget target(writer);
        ql::gdi::DeviceContext printer(target);
        ASSERT_EQ(print(printer.handle(), makeBitmap(24, 64, 48), 0, 0, 64, 48), 1);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    // The three suffixes match page objects but not "/Type /Pages".
    EXPECT_EQ(pdf.count("/Type /Page\n") + pdf.count("/Type /Page/") + pdf.count("/Type /Page "), 1);
    // The title is searched as UTF-16 big-endian with a FE FF mark, either as raw bytes or as
    // uppercase hex.
    QByteArray title("\xFE\xFF", 2);
    for (QChar ch : QString::fromUtf8("フルページ写真印刷"))
        title.append(char(ch.unicode() >> 8)).append(char(ch.unicode() & 0xFF));
    EXPECT_TRUE(pdf.contains(title) || pdf.contains(title.toHex().toUpper()));
}

TEST(DibPrintJob, NothingPrintedWhenThereIsNothingToPrintOrThePrinterRefuses)
{
    qltest::ScopedApplication app;
    const Bitmap frame = makeBitmap(32, 64, 48);
    {
        ql::gdi::ImagePageTarget target(QSize(400, 300));
        ql::gdi::DeviceContext printer(target);
        EXPECT_EQ(print(printer.handle(), frame, 0, 0, 64, 0), 0);
        EXPECT_EQ(print(printer.handle(), frame, 0, 0, 0, 48), 0);
        EXPECT_EQ(target.documentName(), QString());
        EXPECT_TRUE(target.pages().empty());
    }
    {
        ql::gdi::ImagePageTarget target(QSize(400, 300));
        // Setting this to 0 makes the first page start fail, so the job must be aborted with no
        // pages.
        target.failStartPageAt = 0;
        ql::gdi::DeviceContext printer(target);
        EXPECT_EQ(print(printer.handle(), frame, 0, 0, 64, 48), 0);
        EXPECT_TRUE(target.aborted());
        EXPECT_TRUE(target.pages().empty());
    }
    {
        ql::gdi::ImagePageTarget target(QSize(400, 300));
        target.failEndPageAt = 0;
        ql::gdi::DeviceContext printer(target);
        EXPECT_EQ(print(printer.handle(), frame, 0, 0, 64, 48), 0);
        EXPECT_TRUE(target.aborted());
        EXPECT_FALSE(target.documentEnded());
    }
    // A PDF that cannot be made: the first page fails, the job is aborted, no file is left.
    qltest::TempFolder folder;
    // The folder "missing" is never created, so the writer cannot make the file.
    const std::string path = folder.file("missing/page.pdf");
    {
        QPdfWriter writer(QString::fromStdString(path));
        ql::gdi::PagedDeviceTarget target(writer);
        ql::gdi::DeviceContext printer(target);
        EXPECT_EQ(print(printer.handle(), frame, 0, 0, 64, 48), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // Not a DC.
    int notADc = 0;
    // An address that is not a device context must be refused.
    EXPECT_EQ(print(reinterpret_cast<HDC>(&notADc), frame, 0, 0, 64, 48), 0);
}

TEST(DibPrintJob, OneAndFourBitFramesPrintThroughAWideCopy)
{
    qltest::ScopedApplication app;
    for (int bits : {1, 4, 16}) {
        ql::gdi::ImagePageTarget target(QSize(200, 200));
        ql::gdi::DeviceContext printer(target);
        // 1- and 4-bit frames get 2^bits table entries; 16-bit frames get none. 20 x 10 on a 200 x
        // 200 page scales by 10 to 200 x 100, with its top at 50.
        const Bitmap frame = makeBitmap(bits, 20, 10, false, bits <= 8 ? 1 << bits : 0);
        ASSERT_EQ(print(printer.handle(), frame, 0, 0, 20, 10), 1) << bits;
        ASSERT_EQ(target.pages().size(), 1u);
        EXPECT_EQ(inkBox(target.pages()[0]), QRect(0, 50, 200, 100)) << bits;
    }
}

} // namespace
