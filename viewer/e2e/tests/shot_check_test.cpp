// The screenshot checker on screens composed in memory: sample frames scaled into panes (nearest
// and smooth), a grey pane, waveform strips, and the pictures it must not take for panes.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

#include "viewer/e2e/shot_check.h"
#include "viewer/tools/sample_picture.h"

namespace {

QImage frameImage(int n, bool grey)
{
    const std::vector<uint8_t> rgb = qlsample::drawFrame(n);
    QImage img(qlsample::kWidth, qlsample::kHeight, QImage::Format_RGB32);
    for (int y = 0; y < qlsample::kHeight; ++y)
        for (int x = 0; x < qlsample::kWidth; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * qlsample::kWidth + size_t(x)) * 3];
            const int v = qlsample::luma(p);
            img.setPixel(x, y, grey ? qRgb(v, v, v) : qRgb(p[0], p[1], p[2]));
        }
    return img;
}

// A window-like screen: three panes of frame n in a row, optionally two waveform strips below.
QImage screen(int n, int paneWidth, Qt::TransformationMode mode, bool strips)
{
    QImage shot(1280, 1024, QImage::Format_RGB32);
    shot.fill(qRgb(240, 240, 240));
    QPainter painter(&shot);
    const int paneHeight = paneWidth * 3 / 4;
    for (int i = 0; i < 3; ++i) {
        const QImage pane = frameImage(n, i == 1).scaled(paneWidth, paneHeight, Qt::IgnoreAspectRatio, mode);
        painter.fillRect(20 + i * (paneWidth + 10) - 2, 38, paneWidth + 4, paneHeight + 4, Qt::black);
        painter.drawImage(20 + i * (paneWidth + 10), 40, pane);
    }
    if (strips) {
        for (int s = 0; s < 2; ++s) {
            const int top = 60 + paneHeight + s * 70;
            painter.fillRect(20, top, 700, 60, Qt::black);
            painter.setPen(QColor(0, 170, 0));
            for (int x = 0; x < 699; ++x)
                painter.drawLine(20 + x, top + 30 + int(25 * std::sin(x * 0.3)), 21 + x,
                                 top + 30 + int(25 * std::sin((x + 1) * 0.3)));
        }
    }
    return shot;
}

TEST(ShotCheck, FindsThreePanesAndReadsTheirNumbers)
{
    struct Case {
        int number, paneWidth;
        Qt::TransformationMode mode;
    };
    for (const Case& c : {Case{0, 240, Qt::FastTransformation}, Case{149, 240, Qt::SmoothTransformation},
                          Case{37, 170, Qt::FastTransformation}, Case{65535, 400, Qt::SmoothTransformation}}) {
        SCOPED_TRACE(testing::Message() << c.number << " at " << c.paneWidth);
        const QImage shot = screen(c.number, c.paneWidth, c.mode, false);
        const auto panes = qle2e::findPanes(shot);
        ASSERT_EQ(panes.size(), 3u);
        EXPECT_TRUE(panes[0].colour);
        EXPECT_FALSE(panes[1].colour);
        EXPECT_TRUE(panes[2].colour);
        for (const auto& p : panes) {
            EXPECT_EQ(p.number, c.number);
            EXPECT_NEAR(p.band.width(), c.paneWidth, 2);
            EXPECT_NEAR(p.band.pictureBottom(), 40 + c.paneWidth * 3 / 4, 3);
        }
        EXPECT_EQ(qle2e::findWaveforms(shot, panes[0].band.pictureBottom()).pixels, 0);
    }
}

TEST(ShotCheck, CountsWaveformStripsBelowThePictures)
{
    const QImage shot = screen(5, 240, Qt::FastTransformation, true);
    const auto panes = qle2e::findPanes(shot);
    ASSERT_EQ(panes.size(), 3u);
    const auto waves = qle2e::findWaveforms(shot, panes[0].band.pictureBottom());
    EXPECT_EQ(waves.strips, 2);
    EXPECT_GT(waves.pixels, 1000);
}

TEST(ShotCheck, TakesNoOtherPictureForAPane)
{
    QImage shot(1280, 1024, QImage::Format_RGB32);
    shot.fill(qRgb(105, 105, 105)); // the grey band's value everywhere
    EXPECT_TRUE(qle2e::findPanes(shot).empty());
    shot.fill(qRgb(240, 240, 240));
    QPainter painter(&shot);
    painter.fillRect(100, 100, 300, 20, QColor(255, 0, 255)); // too flat for the band's shape
    painter.fillRect(100, 300, 30, 3, QColor(255, 0, 255));   // too short a run
    painter.end();
    EXPECT_TRUE(qle2e::findPanes(shot).empty());
}

} // namespace

namespace {

// A toolbar row: a grey strip with a white field framed in grey, a wider white stripe too thin for
// a field, and a white field that is too narrow.
TEST(ShotCheck, FindsTheTopmostEditField)
{
    QImage shot(1280, 1024, QImage::Format_RGB32);
    shot.fill(qRgb(239, 239, 239));
    QPainter painter(&shot);
    painter.fillRect(10, 5, 400, 4, Qt::white);     // a stripe, not a field
    painter.fillRect(20, 30, 30, 20, Qt::white);    // too narrow
    painter.fillRect(239, 29, 82, 22, Qt::gray);    // the frame
    painter.fillRect(240, 30, 80, 20, Qt::white);   // the field
    painter.fillRect(240, 300, 80, 20, Qt::white);  // a lower one
    painter.end();
    const qle2e::FieldBox field = qle2e::findEditField(shot, 0, 0, 1280, 1024);
    EXPECT_EQ(field.x0, 240);
    EXPECT_EQ(field.x1, 320);
    EXPECT_EQ(field.y0, 30);
    EXPECT_EQ(field.y1, 50);
    EXPECT_TRUE(qle2e::findEditField(shot, 0, 60, 1280, 200).empty());
}

} // namespace
