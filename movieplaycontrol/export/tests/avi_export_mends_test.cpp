// The AVI export settings dialog where a pane shows another stream, regions are empty, the
// source's side files are at stake, the source cannot be exported, or the export is cancelled.
#include "movieplaycontrol/export/tests/avi_dialog_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <fstream>
#include <map>
#include <memory>

#include "avitools/string_table.h"
#include "avitools/tests/held_commit.h"
#include "movieplaycontrol/export/avi_tools.h"
#include "movieplaycontrol/export/frmaviexporterprocessing.h"
#include "testsupport/child_process.h"

using namespace avidialogtest;
using ql::exportui::frmAVIExporterProcessing;
using ql::exportui::frmAVIExporterSetting;

namespace {

// Tests of the AVI export settings dialog, driven through the fixture's run helper, which shows a
// frmAVIExporterSetting over the fixture's player and grid, calls the given callback while it is
// up and returns the dialog's answer. A null callback still leads to an output file in these
// tests. The helpers here read the stream tree, where top-level item 0 holds one child per video
// track, and press Cancel in the progress dialog at a chosen moment. The fixture's scripted
// pickers and recorded message boxes are checked afterwards. ScopedAviTools swaps single tool
// functions for one scope, so trims and rate appends can be counted or made to fail.
QTreeWidgetItem* videoRoot(frmAVIExporterSetting* d)
{
    return child<QTreeWidget>(d, "tvwStream")->topLevelItem(0);
}

bool checked(const QTreeWidgetItem* item)
{
    return item->checkState(0) == Qt::Checked;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> contents(const std::string& folder)
{
    // Keyed by file name, so a before/after comparison can name the file that changed or went
    // missing.
    std::map<std::string, std::string> all;
    for (const std::string& name : filesIn(folder))
        all[name] = qltest::readTextFile(folder + "/" + name);
    return all;
}

// Presses Export, and Cancel in the progress dialog once when(progress dialog) holds, polled every
// few milliseconds while the export runs.
void exportCancelledWhen(frmAVIExporterSetting* settings, const std::function<bool(frmAVIExporterProcessing*)>& when)
{
    // The timer is shared so that the connection's lambda keeps its own copy alive for as long as
    // the connection lasts; the progress dialog p is the connection's context, so the connection
    // ends when that dialog is destroyed.
    auto poll = std::make_shared<QTimer>();
    OnModal<frmAVIExporterProcessing> onProgress([&, poll](frmAVIExporterProcessing* p) {
        poll->setInterval(2);
        QObject::connect(poll.get(), &QTimer::timeout, p, [&, p, poll] {
            if (when(p)) {
                // Stopped before the click, so the condition is not tested again while the cancel
                // is being handled.
                poll->stop();
                child<QPushButton>(p, "cmdCancel")->click();
            }
        });
        poll->start();
    });
    // Export opens the progress dialog, and onProgress then starts the polling.
    child<QPushButton>(settings, "cmdOK")->click();
}

} // namespace

TEST_F(AviDialogTest, TracksStartTickedByTheirPanesMarkOnce)
{
    // Only pane 1's mark is cleared, so track 0 starts ticked and track 1 does not; with one child
    // of two ticked, the root does not read as Checked.
    grid->SetWriteStatus(1, false);
    frmAVIExporterSetting dialog;
    bool track0 = false, track1 = true, root = true, exportEnabled = false, kept = false;
    EXPECT_FALSE(run(dialog, [&](frmAVIExporterSetting* d) {
        track0 = checked(videoRoot(d)->child(0));
        track1 = checked(videoRoot(d)->child(1));
        root = checked(videoRoot(d));
        exportEnabled = child<QPushButton>(d, "cmdOK")->isEnabled();
        // A later activation keeps what the user ticked.
        videoRoot(d)->child(1)->setCheckState(0, Qt::Checked);
        // Hiding and showing again activates the dialog a second time; the tick set by hand just
        // above must survive that.
        d->hide();
        d->show();
        kept = checked(videoRoot(d)->child(1));
        return false;
    }));
    EXPECT_TRUE(track0);
    EXPECT_FALSE(track1);
    EXPECT_FALSE(root);
    EXPECT_TRUE(exportEnabled);
    EXPECT_TRUE(kept);

    // No marked pane: Export starts disabled; ticking a track enables it, unticking disables it.
    grid->SetWriteStatus(0, false);
    frmAVIExporterSetting none;
    std::vector<bool> enabled;
    EXPECT_FALSE(run(none, [&](frmAVIExporterSetting* d) {
        auto* ok = child<QPushButton>(d, "cmdOK");
        enabled.push_back(ok->isEnabled());
        videoRoot(d)->child(1)->setCheckState(0, Qt::Checked);
        enabled.push_back(ok->isEnabled());
        videoRoot(d)->child(1)->setCheckState(0, Qt::Unchecked);
        enabled.push_back(ok->isEnabled());
        // Ticking the root after the track was unticked enables Export again; the four readings
        // are expected as false, true, false, true.
        videoRoot(d)->setCheckState(0, Qt::Checked);
        enabled.push_back(ok->isEnabled());
        return false;
    }));
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, false, true}));
}

TEST_F(AviDialogTest, AStreamWithoutAPaneStartsUntickedAndGoesOutWhole)
{
    player->CloseFile();
    // The third stream has no pane in the grid, so no pane can mark it.
    ASSERT_TRUE(openRecording({kTrack0, kTrack1, movietest::RecordingTrack{24, 16, 16}}));
    // Pane 0's region runs from (8, 4) to (40, 28), so track 0 goes out 40 - 8 = 32 wide, while
    // the paneless stream 2 keeps its full 16 x 16.
    setRegion(0, 8, 4, 40, 28);
    frmAVIExporterSetting dialog;
    bool track2 = true;
    ASSERT_TRUE(run(dialog, [&](frmAVIExporterSetting* d) {
        track2 = checked(videoRoot(d)->child(2));
        videoRoot(d)->child(2)->setCheckState(0, Qt::Checked);
        return true;
    }));
    EXPECT_FALSE(track2);
    const std::string out = dialog.OutputFileName();
    EXPECT_EQ(probe(out, 0, "width"), "32");
    EXPECT_EQ(probe(out, 2, "width"), "16");
    EXPECT_EQ(probe(out, 2, "height"), "16");
}

TEST_F(AviDialogTest, RegionsFollowTheStreamAPaneShowsAndEmptyRegionsMeanWhole)
{
    // Pane 0 shows stream 1 with a region; no pane shows stream 0.
    grid->setStreamIndex(0, 1);
    // From (4, 4) to (20, 16): stream 1 is cropped to 20 - 4 = 16 by 16 - 4 = 12, which is the
    // 16x12 expected below.
    setRegion(0, 4, 4, 20, 16);
    frmAVIExporterSetting switched;
    bool track0 = true;
    ASSERT_TRUE(run(switched, [&](frmAVIExporterSetting* d) {
        track0 = checked(videoRoot(d)->child(0));
        videoRoot(d)->child(0)->setCheckState(0, Qt::Checked);
        return true;
    }));
    EXPECT_FALSE(track0) << "stream 0 has no pane, so no mark";
    const std::string out = switched.OutputFileName();
    EXPECT_EQ(probe(out, 0, "width") + "x" + probe(out, 0, "height"), "64x48");
    EXPECT_EQ(probe(out, 1, "width") + "x" + probe(out, 1, "height"), "16x12");

    grid->setStreamIndex(0, 0);
    // Both corners are (5, 5), a region of zero width and height; it counts as no region, so
    // stream 0 goes out whole at 64 x 48.
    setRegion(0, 5, 5, 5, 5);
    frmAVIExporterSetting collapsed;
    ASSERT_TRUE(run(collapsed, nullptr));
    EXPECT_EQ(probe(collapsed.OutputFileName(), 0, "width") + "x" + probe(collapsed.OutputFileName(), 0, "height"),
              "64x48");
}

// A pane's export button marks every pane that shows its stream; two panes on one stream still make
// one track of it.
TEST_F(AviDialogTest, TwoMarkedPanesOnOneStreamExportItOnce)
{
    // A third pane shows stream 1 as well, and the loop marks each pane whose stream is 1, which
    // gives two marked panes on one stream.
    grid->setStreamCount(3);
    grid->setStreamIndex(2, 1);
    for (int pane = 0; pane < grid->StreamCount(); ++pane) {
        int stream = -1;
        ASSERT_EQ(grid->StreamIndex(pane, stream), S_OK);
        grid->SetWriteStatus(pane, stream == 1);
    }
    frmAVIExporterSetting dialog;
    int tracks = 0;
    bool track0 = true, track1 = false;
    ASSERT_TRUE(run(dialog, [&](frmAVIExporterSetting* d) {
        tracks = videoRoot(d)->childCount();
        track0 = checked(videoRoot(d)->child(0));
        track1 = checked(videoRoot(d)->child(1));
        return true;
    }));
    // Two tracks in the tree, one per stream rather than one per pane, and only track 1 starts
    // ticked.
    EXPECT_EQ(tracks, 2);
    EXPECT_FALSE(track0);
    EXPECT_TRUE(track1);
    const std::string out = dialog.OutputFileName();
    EXPECT_EQ(probe(out, 0, "width") + "x" + probe(out, 0, "height"), "32x24");
    EXPECT_EQ(probe(out, 0, "nb_frames"), "20");
    // An empty codec_type from probe means the output has no stream at index 1.
    EXPECT_EQ(probe(out, 1, "codec_type"), "") << "one video stream only";
}

TEST_F(AviDialogTest, AnMvSourceGetsANumberedAviAndKeepsItsSideFiles)
{
    player->CloseFile();
    qltest::MvSet set;
    set.frames = 40;
    set.picture.width = 64;
    set.picture.height = 48;
    ASSERT_TRUE(qltest::writeMvSet(folder.file("run1"), set));
    source = folder.file("run1.mv");
    ASSERT_TRUE(attach());
    grid->setStreamCount(1);
    // Taken before the dialog, so the .mv set and its side files can be compared byte for byte
    // after the export.
    const auto before = contents(folder.path());

    // Choosing the source's own name beside it is refused with message 102; the picker comes again.
    pickers->script(QString::fromStdString(folder.file("run1.avi")));
    // The second pick is cancelled, so the name that was proposed stays in the text box.
    pickers->script(std::nullopt);
    frmAVIExporterSetting dialog;
    std::string proposed, afterRefusal;
    ASSERT_TRUE(run(dialog, [&](frmAVIExporterSetting* d) {
        proposed = child<QLineEdit>(d, "txtFileName")->text().toStdString();
        child<QPushButton>(d, "cmdBrowsFileName")->click();
        afterRefusal = child<QLineEdit>(d, "txtFileName")->text().toStdString();
        return true;
    }));
    // The proposal keeps the source's base name and adds a numbered suffix, and the number starts
    // at 1 when no file of that name exists.
    EXPECT_EQ(proposed, folder.file("run1 編集済1.avi"));
    EXPECT_EQ(afterRefusal, proposed);
    // One request for the refused pick and one more after the refusal.
    EXPECT_EQ(pickers->requests().size(), 2u);
    const auto shown = boxes->shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].text, ql::avitools::loadString(102));
    EXPECT_EQ(dialog.OutputFileName(), proposed);
    EXPECT_EQ(probe(proposed, 0, "nb_frames"), "20");
    auto after = contents(folder.path());
    for (const auto& [name, bytes] : before) {
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_TRUE(after[name] == bytes) << name << " changed";
    }
    // The refused name beside the source was never written.
    EXPECT_FALSE(fs::exists(folder.file("run1.avi")));
}

TEST_F(AviDialogTest, TheTrialLeavesNoFileAndAnUnexportableRangeShowsNothing)
{
    // Snapshot of the folder, so that any file left by either dialog shows up.
    const auto before = filesIn(folder.path());
    // Both variants answer False for a range the exporter refuses, with no dialog and no message.
    frmAVIExporterSetting fileDialog;
    ql::exportui::frmAVIFolderExporterSetting folderDialog;
    // The folder variant derives from the file dialog, and the cast gives the initializer list a
    // single element type.
    for (frmAVIExporterSetting* dialog : {&fileDialog, static_cast<frmAVIExporterSetting*>(&folderDialog)}) {
        bool shownAtAll = false;
        EXPECT_FALSE(run(
            *dialog,
            [&](frmAVIExporterSetting*) {
                shownAtAll = true;
                return false;
            },
            29, 10));
        EXPECT_FALSE(shownAtAll) << dialog->objectName().toStdString();
        EXPECT_TRUE(boxes->shown().empty()) << dialog->objectName().toStdString();
    }
    EXPECT_EQ(filesIn(folder.path()), before);

    frmAVIExporterSetting trial;
    std::set<std::string> whileShown;
    // The snapshot is taken while the dialog is up, after the trial export that prepares it, so
    // any trial file still present would show here.
    EXPECT_FALSE(run(trial, [&](frmAVIExporterSetting*) {
        whileShown = filesIn(folder.path());
        return false;
    }));
    EXPECT_EQ(whileShown, before) << "no .DUMMY.AVI";
}

TEST_F(AviDialogTest, ACancelledExportLeavesNothingAndTheDialogStaysOpen)
{
    player->CloseFile();
    // 600 frames, exported as 0 to 599, give the progress dialog time to pass 40 %.
    ASSERT_TRUE(openRecording({kTrack0, kTrack1}, 600));
    const auto before = filesIn(folder.path());
    int trims = 0;
    ql::exportui::AviTools tools = ql::exportui::realAviTools();
    // The comma expression counts the call and then answers 1.
    tools.trimDataFile = [&](uintptr_t, const char*, const char*, int32_t, int32_t) { return ++trims, 1; };
    ql::exportui::ScopedAviTools counted(tools);
    frmAVIExporterSetting dialog;
    dialog.setVideoCompressionIndex(4); // DV: slow enough to be caught on its way
    int cancelledAt = -1;
    EXPECT_FALSE(run(
        dialog,
        [&](frmAVIExporterSetting* d) {
            exportCancelledWhen(d, [&](frmAVIExporterProcessing* p) {
                // The label text up to the first '%' is read as a number; a label such as 45%
                // gives 45, and text with no leading number gives 0, which keeps the polling
                // going.
                const int percent = child<QLabel>(p, "lblRemain")->text().section(u'%', 0, 0).toInt();
                if (percent < 40)
                    return false;
                cancelledAt = percent;
                return true;
            });
            return false;
        },
        0, 599));
    // A cancelled export answers False and leaves the settings dialog open.
    EXPECT_TRUE(stayedOpen);
    EXPECT_GE(cancelledAt, 40);
    EXPECT_LT(cancelledAt, 100);
    EXPECT_TRUE(boxes->shown().empty());
    EXPECT_EQ(filesIn(folder.path()), before) << "no output, temporary or side file";
    // Zero trims shows that no side files are trimmed after a cancelled export.
    EXPECT_EQ(trims, 0) << "side files follow only a written AVI";
}

// Cancel pressed while the job is held at its commit, over an older file of the chosen name: before
// the decision the export is cancelled, the older file stays byte for byte and nothing follows;
// after the commit it is the success it was, with the side files trimmed and the rate appended.
TEST_F(AviDialogTest, ACancelAtTheCommitKeepsTheOlderFileOrFinishesWithEveryAfterStep)
{
    const std::string out = folder.file("older.avi");
    // The same steps run twice: once with the job held before the decision and once held after the
    // commit.
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "after the commit" : "before the decision");
        const std::string older = "older " + std::to_string(late);
        // A few bytes unique to each pass, so keeping them proves that the older file was not
        // replaced.
        std::ofstream(out, std::ios::binary | std::ios::trunc) << older;
        // Taken after older.avi is written, so a successful export over that name keeps the same
        // set of file names.
        const auto before = filesIn(folder.path());
        int trims = 0, rates = 0;
        ql::exportui::AviTools tools = ql::exportui::realAviTools();
        // The real appender is kept so the counting replacement can still write the chunk.
        const auto appendRate = tools.appendKorvelChunkV1;
        tools.checkTrimMovieFile = [](uintptr_t, const char*, const char*) { return 1; }; // overwrite: yes
        tools.trimDataFile = [&](uintptr_t, const char*, const char*, int32_t, int32_t) { return ++trims, 1; };
        tools.appendKorvelChunkV1 = [&](const char* path, double rate) { return ++rates, appendRate(path, rate); };
        ql::exportui::ScopedAviTools scripted(tools);
        pickers->script(QString::fromStdString(out));
        exporttest::HeldCommit held(late ? ExportCommitPoint::kAfterCommit : ExportCommitPoint::kBeforeDecision);
        frmAVIExporterSetting dialog;
        bool cancelled = false;
        const bool answered = run(dialog, [&](frmAVIExporterSetting* d) {
            child<QPushButton>(d, "cmdBrowsFileName")->click();
            // The assignment records that Cancel was pressed, which happens only once the job has
            // reached the held point.
            exportCancelledWhen(d, [&](frmAVIExporterProcessing*) { return cancelled = held.reached(); });
            return false;
        });
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(boxes->shown().empty());
        EXPECT_EQ(filesIn(folder.path()), before) << "no temporary or other file";
        // Held before the decision, the export ends cancelled, answers False and the dialog stays
        // open; held after the commit, it answers True and the dialog closes.
        EXPECT_EQ(answered, late);
        EXPECT_EQ(stayedOpen, !late);
        EXPECT_EQ(trims, late ? 1 : 0);
        EXPECT_EQ(rates, late ? 1 : 0);
        if (late) {
            EXPECT_EQ(probe(out, 0, "nb_frames"), "20");
        } else {
            EXPECT_EQ(qltest::readTextFile(out), older);
        }
    }
}

TEST_F(AviDialogTest, SideFilesAreTrimmedAfterTheExportAndAFailedTrimKeepsTheDialogOpen)
{
    std::vector<std::string> calls;
    int32_t trimAnswer = 0;
    ql::exportui::AviTools tools = ql::exportui::realAviTools();
    // Each call is recorded as source>target:first-last, so both the files and the frame range can
    // be compared.
    tools.trimDataFile = [&](uintptr_t, const char* from, const char* to, int32_t first, int32_t last) {
        calls.push_back(std::string(from) + ">" + to + ":" + std::to_string(first) + "-" + std::to_string(last));
        return trimAnswer;
    };
    ql::exportui::ScopedAviTools scripted(tools);
    const std::string out = folder.file("rec 編集済1.avi");
    frmAVIExporterSetting failing;
    // The first trim answers 0, so the export does not finish as a success and the dialog stays
    // open.
    EXPECT_FALSE(run(failing, nullptr));
    EXPECT_TRUE(stayedOpen);
    // One trim over the range 10 to 29, which is 29 - 10 + 1 = 20 frames, the count the AVI is
    // expected to hold.
    EXPECT_EQ(calls, (std::vector<std::string>{source + ">" + out + ":10-29"}));
    EXPECT_EQ(probe(out, 0, "nb_frames"), "20") << "the AVI written stays";
    // The four bytes found 56 bytes before the end are compared with RIFF; the failure message
    // ties a match there to an appended sample rate.
    EXPECT_NE(qltest::readTextFile(out).substr(qltest::readTextFile(out).size() - 56, 4), "RIFF")
        << "no sample rate for an export that did not succeed";

    trimAnswer = 1;
    frmAVIExporterSetting next;
    EXPECT_TRUE(run(next, nullptr));
    // The failed run's AVI stays in the folder, so the next proposal takes number 2.
    EXPECT_EQ(next.OutputFileName(), folder.file("rec 編集済2.avi"));
}

TEST_F(AviDialogTest, ASampleRateThatCannotBeAppendedIsReportedAndTheExportStands)
{
    ql::exportui::AviTools tools = ql::exportui::realAviTools();
    // The appender answers 0, which counts as a failure to append.
    tools.appendKorvelChunkV1 = [](const char*, double) { return 0; };
    ql::exportui::ScopedAviTools failing(tools);
    frmAVIExporterSetting dialog;
    EXPECT_TRUE(run(dialog, nullptr));
    const auto shown = boxes->shown();
    // Exactly one warning is shown, and the dialog still answers True with the AVI in place.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "ファイルにフレームレート情報を書き込むことができませんでした。");
    EXPECT_EQ(shown[0].style, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(probe(dialog.OutputFileName(), 0, "nb_frames"), "20");
}

// The whole dialog in a child process whose files may not grow past 1 MB, as on a full disk. The
// child starts its own Qt application after the fork.
TEST(AviDialogDiskFull, AFullDiskEndsWithItsBoxAndLeavesNoOutput)
{
    QLTEST_REQUIRE_TOOL("ffprobe");
    // The child must create its own Qt application after the fork, which is not possible when this
    // process already has one.
    if (QCoreApplication::instance())
        GTEST_SKIP() << "a Qt application exists in this process";
    qltest::TempFolder folder{"avifull_"};
    movietest::Recording r;
    r.tracks = {movietest::RecordingTrack{24, 64, 48}};
    r.after = 600;
    r.frameDuration = 100000;
    const std::string source = folder.file("rec.qlvideo");
    ASSERT_TRUE(movietest::writeRecording(source, r));
    const auto before = filesIn(folder.path());
    // The limit is 1 << 20 = 1,048,576 bytes per file. The child's result is a bit set: 1 when the
    // dialog answered True, 2 when it closed, 4 when the expected box is missing, and 10 when the
    // recording could not be opened.
    const int code = qltest::runWithFileSizeLimit(1 << 20, [&] {
        enginetest::ensureApplication();
        ql::ScopedMessageBoxRecorder boxes;
        ql::qlPlayer player;
        ql::views::qlVideoStreams grid;
        if (!player.OpenFile(source) || !player.Movie())
            return 10;
        ql::ComPtr<ql::_qlVideo> video;
        player.Movie()->get_InternalVideo(video.put());
        grid.setVideo(video.get());
        grid.SetWriteStatus(0, true);
        frmAVIExporterSetting dialog;
        bool stayed = false;
        OnModal<frmAVIExporterSetting> onShown([&](frmAVIExporterSetting* shown) {
            child<QPushButton>(shown, "cmdOK")->click();
            // Read straight after Export; after a disk-full error the dialog must still be
            // visible.
            stayed = shown->isVisible();
            // Rejecting closes the dialog that stayed open, so ShowDialog returns and the child
            // can report.
            shown->reject();
        });
        int result = dialog.ShowDialog(nullptr, player, &grid, source, 0, 599) ? 1 : 0;
        if (!stayed)
            result |= 2;
        const auto shown = boxes->shown();
        // rfind(..., 0) == 0 tests that the text starts with the expected first line; only the
        // last box is checked.
        if (shown.empty() || shown.back().caption != "AVIファイルの書き出しエラー" ||
            shown.back().text.rfind("ディスクの空き領域が不足しているため失敗しました。\r\n", 0) != 0)
            result |= 4;
        player.CloseFile();
        return result;
    });
    // A negative code means the child did not exit normally.
    ASSERT_GE(code, 0) << "the child did not exit";
    ASSERT_NE(code, 10) << "the child could not open the recording";
    EXPECT_EQ(code & 1, 0) << "the dialog answered True";
    EXPECT_EQ(code & 2, 0) << "the dialog closed";
    EXPECT_EQ(code & 4, 0) << "no disk-full box";
    auto after = filesIn(folder.path());
    // The player writes this file when the recording is closed, so it is not counted as export
    // output.
    after.erase("rec.qlcomment"); // the player's own record of the play range
    EXPECT_EQ(after, before) << "no output, temporary or side file";
}
