// The AVI export settings dialog on a real recording: what the AVI holds for the regions, tracks,
// codec and rate chosen, and the refusals that leave no file.
#include "movieplaycontrol/export/tests/avi_dialog_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include "avitools/korvel_chunk.h"
#include "movieplaycontrol/export/dialogs.h"
#include "testsupport/qt_application.h"

using namespace avidialogtest;
using ql::exportui::frmAVIExporterSetting;

namespace {

std::string tail(const std::string& path, size_t bytes)
{
    const std::string all = qltest::readTextFile(path);
    // Empty when the file is shorter than the requested tail.
    return all.size() < bytes ? std::string() : all.substr(all.size() - bytes);
}

QTreeWidgetItem* videoTrack(frmAVIExporterSetting* d, int i)
{
    // Assumes the tree's first top-level item holds the video tracks as children.
    return child<QTreeWidget>(d, "tvwStream")->topLevelItem(0)->child(i);
}

QTreeWidgetItem* audioRoot(frmAVIExporterSetting* d)
{
    auto* tree = child<QTreeWidget>(d, "tvwStream");
    // The audio root is the second top-level item when present; nullptr otherwise.
    return tree->topLevelItemCount() > 1 ? tree->topLevelItem(1) : nullptr;
}

// Stream `stream` of the AVI against the source track's pictures of frames 10.. cut at (x, y).
void expectPictures(const std::string& path, int stream, const movietest::RecordingTrack& track, int x0, int y0,
                    int width, int height, int frames)
{
    // decodeStream fails when the output size is not a whole number of pictures of this size, so a
    // wrong size fails here rather than in the pixel loop.
    const auto got = decodeStream(path, stream, width, height);
    ASSERT_TRUE(got) << "stream " << stream << " is not " << width << "x" << height;
    ASSERT_EQ(int(got->size()), frames);
    for (int k = 0; k < frames; ++k)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The pictures start at frame 10 because run exports frames 10..29 by default.
                const auto want = sourcePixel(track, 10 + k, x0 + x, y0 + y);
                const uint8_t* p = &(*got)[size_t(k)][size_t((y * width + x) * 4)];
                ASSERT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2])
                    << "stream " << stream << " picture " << k << " at " << x << "," << y;
            }
}

} // namespace

TEST_F(AviDialogTest, ExportsEachStreamCutToItsPaneAtTheRecordingsRate)
{
    // Pane 0 cuts a 32 x 24 region at (8, 4) from the 64 x 48 track; pane 1 has no region and
    // keeps the 32 x 24 track whole.
    setRegion(0, 8, 4, 40, 28);
    const fs::path folderBefore = fs::current_path();
    frmAVIExporterSetting dialog;
    ASSERT_TRUE(run(dialog, nullptr));
    EXPECT_EQ(fs::current_path(), folderBefore) << "no step changes the current folder";
    const std::string out = folder.file("rec 編集済1.avi");
    EXPECT_EQ(dialog.OutputFileName(), out);
    EXPECT_EQ(dialog.videoCompressionIndex(), 0);
    EXPECT_TRUE(boxes->shown().empty());

    EXPECT_EQ(probe(out, 0, "width"), "32");
    EXPECT_EQ(probe(out, 0, "height"), "24");
    EXPECT_EQ(probe(out, 1, "width"), "32");
    EXPECT_EQ(probe(out, 1, "height"), "24");
    // An empty codec_type for a third stream shows that exactly two video streams were written.
    EXPECT_EQ(probe(out, 2, "codec_type"), "") << "two video streams";
    for (int s = 0; s < 2; ++s)
        EXPECT_EQ(probe(out, s, "r_frame_rate"), "100/1") << s;
    // 20 pictures, for frames 10..29 inclusive.
    expectPictures(out, 0, kTrack0, 8, 4, 32, 24, 20);
    expectPictures(out, 1, kTrack1, 0, 0, 32, 24, 20);
    // The file must end with the chunk built for the recording's 100.0 sample rate.
    EXPECT_EQ(tail(out, ql::avitools::kKorvelChunkBytes), [] {
        const auto chunk = ql::avitools::korvelChunk(100.0);
        return std::string(chunk.begin(), chunk.end());
    }()) << "the recording's sample rate closes the file";
}

TEST_F(AviDialogTest, PlaybackRateNeedsTheAudioUnticked)
{
    ASSERT_EQ(player->setPlayRate(2.0), S_OK);
    // With the sound ticked: refused, nothing written, the dialog stays.
    frmAVIExporterSetting refused;
    const auto before = filesIn(folder.path());
    EXPECT_FALSE(run(refused, [](frmAVIExporterSetting* d) {
        // Radio button 1 is "現在の再生レートで書き出す", export at the current play rate, here 2.0.
        child<QRadioButton>(d, "optVideoRate", 1)->setChecked(true);
        return true;
    }));
    EXPECT_TRUE(stayedOpen);
    const auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "音声の書き出しを行う場合には再生レートを変更することができません。");
    EXPECT_EQ(shown[0].caption, "再生範囲の形式を変更して保存");
    // The refusal writes nothing: the folder's listing is unchanged.
    EXPECT_EQ(filesIn(folder.path()), before);

    frmAVIExporterSetting dialog;
    ASSERT_TRUE(run(dialog, [](frmAVIExporterSetting* d) {
        child<QRadioButton>(d, "optVideoRate", 1)->setChecked(true);
        audioRoot(d)->setCheckState(0, Qt::Unchecked);
        return true;
    }));
    const std::string out = dialog.OutputFileName();
    // 100 pictures per second at play rate 2.0 gives "200/1".
    EXPECT_EQ(probe(out, 0, "r_frame_rate"), "200/1");
    EXPECT_EQ(probe(out, 1, "r_frame_rate"), "200/1");
    EXPECT_EQ(qltest::ffprobeStream(out, "a:0"), "") << "the sound was left out";
    EXPECT_NE(tail(out, 56).substr(0, 4), "RIFF") << "no sample rate for a changed rate";
}

TEST_F(AviDialogTest, EveryCompressorWritesItsFormatAndComesBack)
{
    const struct {
        int index;
        const char* codec;
        const char* pixFmt; // "" = not checked
        const char* width;
    } cases[] = {
        {1, "rawvideo", "uyvy422", "64"},
        {2, "rawvideo", "pal8", "64"}, // 8 bits per pixel through a grey table
        {3, "huffyuv", "", "64"},
        {4, "dvvideo", "", "720"},
    };
    for (const auto& c : cases) {
        frmAVIExporterSetting dialog;
        // The index is set before the dialog is shown; the lambda checks that the combo box shows
        // it.
        dialog.setVideoCompressionIndex(c.index);
        int entries = 0;
        ASSERT_TRUE(run(dialog, [&](frmAVIExporterSetting* d) {
            entries = child<QComboBox>(d, "cboVideoCompression")->count();
            EXPECT_EQ(child<QComboBox>(d, "cboVideoCompression")->currentIndex(), c.index);
            // Unticking track 1 leaves a single video stream to probe.
            videoTrack(d, 1)->setCheckState(0, Qt::Unchecked);
            return true;
        })) << c.codec;
        EXPECT_EQ(entries, 5);
        EXPECT_EQ(dialog.videoCompressionIndex(), c.index);
        const std::string out = dialog.OutputFileName();
        EXPECT_EQ(probe(out, 0, "codec_name"), c.codec) << c.index;
        EXPECT_EQ(probe(out, 0, "width"), c.width) << c.index;
        if (*c.pixFmt) {
            EXPECT_EQ(probe(out, 0, "pix_fmt"), c.pixFmt) << c.index;
        }
        if (c.index == 3) {
            EXPECT_EQ(probe(out, 0, "codec_tag_string"), "HFYU");
        }
        if (c.index == 4) {
            // The DV case is also pinned at 480 rows, beside its 720 width.
            EXPECT_EQ(probe(out, 0, "height"), "480");
        }
    }
}

TEST_F(AviDialogTest, AStoredCompressorBeyondTheListSelectsRgb)
{
    frmAVIExporterSetting dialog;
    // An index past the five entries falls back to entry 0; the test also pins that entry's data
    // value.
    dialog.setVideoCompressionIndex(9);
    EXPECT_EQ(dialog.videoCompressionIndex(), 0);
    EXPECT_EQ(child<QComboBox>(&dialog, "cboVideoCompression")->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>(&dialog, "cboVideoCompression")->currentData().toInt(), 4);
}

TEST(AviExportDialogs, TheFactoryGivesBothVariants)
{
    qltest::ScopedApplication app;
    const auto& factory = ql::exportui::exportDialogs();
    // Both factory entries must be set and must produce the file and folder dialog types.
    ASSERT_TRUE(factory.aviExporterSetting && factory.aviFolderExporterSetting);
    const auto file = factory.aviExporterSetting();
    const auto folder = factory.aviFolderExporterSetting();
    auto* fileForm = dynamic_cast<frmAVIExporterSetting*>(file.get());
    auto* folderForm = dynamic_cast<ql::exportui::frmAVIFolderExporterSetting*>(folder.get());
    ASSERT_TRUE(fileForm && folderForm);
    // Only the name label differs between the two variants; the window title is shared.
    EXPECT_EQ(child<QLabel>(fileForm, "lblFileName")->text(), QStringLiteral("出力ファイル名(&F):"));
    EXPECT_EQ(child<QLabel>(folderForm, "lblFileName")->text(), QStringLiteral("出力フォルダ名(&F):"));
    EXPECT_EQ(fileForm->windowTitle(), QStringLiteral("再生範囲の形式を変更して保存"));
    EXPECT_EQ(folderForm->windowTitle(), fileForm->windowTitle());
    EXPECT_TRUE(child<QLineEdit>(fileForm, "txtFileName")->isReadOnly());
    EXPECT_TRUE(child<QRadioButton>(fileForm, "optVideoRate", 0)->isChecked());
    EXPECT_EQ(child<QRadioButton>(fileForm, "optVideoRate", 1)->text(), QStringLiteral("現在の再生レートで書き出す(&C)"));
    EXPECT_EQ(child<QPushButton>(fileForm, "cmdOK")->text(), QStringLiteral("書き出し(&E)"));
}
