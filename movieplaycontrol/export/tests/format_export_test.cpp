/*
 * Drives the export-as-AVI dialog frmExportAVI end to end with the real tools on movies made by
 * ffmpeg. Each test queues whenModal callbacks that run once the dialog, and then its frmProgress,
 * is modal; they choose the output through a scripted file dialog, press OK or cancel, and close.
 * After ShowDialog returns, the output is checked with ffprobe and by decoding frame numbers, and
 * the trimmed tracking file and the rate chunk of forced timing are read back. Other tests check
 * that outputs sharing the source's side files are refused, also on a FAT card, and that a
 * cancelled copy leaves the folder as it was, also on a FUSE share.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>
#include <functional>

#include "avitools/string_table.h"
#include "movieplaycontrol/export/frmexportavi.h"
#include "movieplaycontrol/export/frmexportplayrange.h"
#include "movieplaycontrol/export/frmprogress.h"
#include "movieplaycontrol/export/tests/export_fixture.h"
#include "platform/forms/filedialog.h"
#include "platform/kernel/files.h"
#include "testsupport/fat_image.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/fuse_mount.h"

namespace {

namespace fs = std::filesystem;
using exporttest::child;
using ql::exportui::frmExportAVI;
using ql::exportui::frmProgress;

// The value of the rate chunk appended to an AVI: the last top-level RIFF chunk of form "KRVL"
// holds LIST "INFO" with "v1h " (a 16-byte GUID, then the double). nullopt when there is none.
std::optional<double> korvelValue(const std::string& path)
{
    // Reads the whole file and walks its top-level RIFF chunks from the start. Each one needs 12
    // bytes for id, size and form, and the walk stops at anything that is not RIFF or at a size
    // that runs past the end of the file.
    const std::string bytes = qltest::readTextFile(path);
    std::optional<double> value;
    size_t at = 0;
    while (at + 12 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "RIFF") != 0 || at + 8 + size > bytes.size())
            break;
        // A 48-byte KRVL chunk holds 4 bytes of form, an 8-byte LIST header, "INFO", an 8-byte
        // "v1h " header, the 16-byte GUID and the 8-byte double, so the double fills the chunk's
        // last 8 bytes.
        if (bytes.compare(at + 8, 4, "KRVL") == 0 && size == 48) {
            double v = 0;
            std::memcpy(&v, bytes.data() + at + 8 + size - 8, 8);
            // A later KRVL chunk overwrites an earlier one, so the last one counts.
            value = v;
        }
        // RIFF chunk data is padded to an even length, so an odd size skips one more byte.
        at += 8 + size + (size & 1);
    }
    return value;
}

// Sorted, so listings taken before and after an export compare equal whatever order the directory
// gives.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each factory entry must hand out a new dialog of its own class; the save-as dialog must not be
// of the into-folder kind.
TEST(ExportDialogFactory, TheLibrarysOwnDialogsAreRegistered)
{
    qltest::ScopedApplication app;
    const ql::exportui::ExportDialogFactory& factory = ql::exportui::exportDialogs();
    ASSERT_TRUE(factory.exportPlayRange && factory.folderExportPlayRange && factory.exportAVI);
    const auto saveAs = factory.exportPlayRange();
    const auto intoFolder = factory.folderExportPlayRange();
    const auto format = factory.exportAVI();
    EXPECT_TRUE(dynamic_cast<ql::exportui::frmExportPlayRange*>(saveAs.get()));
    EXPECT_FALSE(dynamic_cast<ql::exportui::frmFolderExportPlayRange*>(saveAs.get()));
    EXPECT_TRUE(dynamic_cast<ql::exportui::frmFolderExportPlayRange*>(intoFolder.get()));
    EXPECT_TRUE(dynamic_cast<frmExportAVI*>(format.get()));
}

class FormatExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A test is skipped, not failed, when ffmpeg or ffprobe is missing, and the player is made
        // only after those checks.
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
        player = std::make_unique<ql::qlPlayer>();
    }

    // Writes run.avi with its comment file and a run.kvd of as many frames beside it, then opens
    // the movie, so each export has side files to trim.
    void openRun(int frames = 60, int width = 64, int height = 48, const std::string& codec = "rawvideo")
    {
        movie = exporttest::writeTwoStreamAvi(folder.path(), "run", frames, true, width, height, codec);
        ASSERT_FALSE(movie.empty());
        ASSERT_TRUE(exporttest::writeRunComments(movie));
        ASSERT_TRUE(exporttest::writeKvd(folder.file("run.kvd"), frames));
        ASSERT_TRUE(player->OpenFile(movie));
    }

    // In the shown dialog: chooses `output` through the browse button.
    static void choose(frmExportAVI* form, const std::string& output)
    {
        // The script answers the file dialog that the browse button opens, and it ends with this
        // function.
        ql::forms::ScopedFileDialogScript script;
        script->script(QString::fromStdString(output));
        child<QPushButton>(form, "cmdBrowsFileName")->click();
        // The chosen name must reach txtFileName; an output the dialog refuses leaves the field
        // empty, as later tests show.
        EXPECT_EQ(child<QLineEdit>(form, "txtFileName")->text().toStdString(), output);
    }
    static void setAudio(frmExportAVI* form, bool on)
    {
        // The second top-level item of tvwStream, which these tests check or uncheck as the sound
        // stream.
        child<QTreeWidget>(form, "tvwStream")->topLevelItem(1)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    static void press(QWidget* form, const char* button) { child<QPushButton>(form, button)->click(); }

    // 600 pictures large enough that a copy still runs at the tick after a cancel, with sound,
    // comments and tracking data.
    void openLongRun()
    {
        movie = folder.file("run.avi");
        ASSERT_TRUE(qltest::makeWithTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc=size=640x480:rate=30", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=48000", "-frames:v", "600", "-ac", "2",
                                          "-c:a", "pcm_s16le", "-c:v", "mjpeg", "-q:v", "2", "-shortest",
                                          "<output>"},
                                         movie)
                        .ok());
        ASSERT_TRUE(exporttest::writeRunComments(movie));
        ASSERT_TRUE(exporttest::writeKvd(folder.file("run.kvd"), 600));
        ASSERT_TRUE(player->OpenFile(movie));
    }

    // Exports the whole run as 8-bit pictures over the existing output (the replace question
    // answered Yes) and cancels once the copy has begun, after atCancel; the percent shown then.
    int cancelHalfWay(const std::string& output, const std::function<void()>& atCancel = {})
    {
        // Answers Yes when the dialog asks whether to replace the existing output.
        boxes->script(IDYES);
        int percentAtCancel = -1;
        frmExportAVI dialog;
        qltest::whenModal<frmExportAVI>([&](frmExportAVI* form) {
            choose(form, output);
            child<QComboBox>(form, "cboVideoCompression")->setCurrentText(QStringLiteral("モノクロ(8bit)"));
            qltest::whenModal<frmProgress>([&](frmProgress* progress) {
                auto* bar = child<QProgressBar>(progress, "prgProgress");
                // Waits up to 10 s until the bar moves, so the cancel comes after the copy has
                // begun.
                EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() > 0; }, 10000));
                if (atCancel)
                    atCancel();
                percentAtCancel = bar->value();
                press(progress, "cmdCancel");
            });
            press(form, "cmdOK");
            // A cancelled copy leaves the export dialog open, so reject closes it and ShowDialog
            // answers false.
            EXPECT_TRUE(form->isVisible());
            form->reject();
        });
        // 0..599 is the whole 600-frame movie.
        EXPECT_FALSE(dialog.ShowDialog(nullptr, *player, movie, 0, 599));
        return percentAtCancel;
    }

    // Members are destroyed in reverse order, so the player goes before the temporary folder, the
    // recorder and the application.
    qltest::ScopedApplication app;
    ql::ScopedMessageBoxRecorder boxes;
    qltest::TempFolder folder;
    std::unique_ptr<ql::qlPlayer> player;
    std::string movie;
};

TEST_F(FormatExportTest, CompressorListOffersOnlyWhatTheToolsHave)
{
    // Runs once with every optional compressor refused and once with every one accepted.
    for (const int32_t supported : {0, 1}) {
        ql::exportui::AviTools tools = ql::exportui::realAviTools();
        tools.isSupportedVideoCompressor = [supported](int32_t) { return supported; };
        ql::exportui::ScopedAviTools scope(tools);
        frmExportAVI dialog;
        auto* list = child<QComboBox>(&dialog, "cboVideoCompression");
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        const QStringList always{"RGB(24bit)", "YUV(4:2:2)", QStringLiteral("モノクロ(8bit)")};
        // The dialog lists Huffyuv and DV ahead of the three fixed entries when the tools have
        // them, yet RGB(24bit) with code 4 is selected either way.
        const QStringList expected = supported ? QStringList{"Huffyuv", "DV"} + always : always;
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(list->currentText(), "RGB(24bit)");
        EXPECT_EQ(list->currentData().toInt(), 4);
        // With no output chosen yet, OK is disabled and forced timing is unchecked.
        EXPECT_FALSE(child<QPushButton>(&dialog, "cmdOK")->isEnabled());
        EXPECT_FALSE(child<QCheckBox>(&dialog, "chkForceVideoRate")->isChecked());
    }
}

TEST_F(FormatExportTest, SourceTheExtractorCannotOpenShowsNothing)
{
    const std::string cm8 = folder.file("run.cm8");
    // A text file with the .cm8 extension that the extractor cannot read as a movie.
    ASSERT_TRUE(qltest::writeTextFile(cm8, "not a movie the extractor reads"));
    bool shown = false;
    qltest::whenModal<frmExportAVI>([&](frmExportAVI* form) {
        shown = true;
        form->reject();
    });
    frmExportAVI dialog;
    // ShowDialog answers false without ever showing the dialog or any box.
    EXPECT_FALSE(dialog.ShowDialog(nullptr, *player, cm8, 0, 9));
    EXPECT_FALSE(shown);
    EXPECT_TRUE(boxes->shown().empty());
}

TEST_F(FormatExportTest, WritesTheRangeAsRgb24AndTrimsTheSideFilesAfterwards)
{
    openRun();
    const std::string output = folder.file("out.avi");
    frmExportAVI dialog;
    qltest::whenModal<frmExportAVI>([&](frmExportAVI* form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("再生範囲の形式を変更して保存"));
        choose(form, output);
        press(form, "cmdOK");
    });
    // The range 5..14 holds ten frames, so the decoded frame numbers run from 5 to 14 and out.kvd
    // is trimmed to 10 frames.
    ASSERT_TRUE(dialog.ShowDialog(nullptr, *player, movie, 5, 14));
    EXPECT_EQ(dialog.OutputFileName(), output);
    const std::string video = qltest::ffprobeStream(output, "v:0");
    EXPECT_EQ(qltest::probeValue(video, "codec_name"), "rawvideo");
    EXPECT_EQ(qltest::probeValue(video, "pix_fmt"), "bgr24") << "24 bits per pixel";
    EXPECT_EQ(exporttest::decodedNumbers(output, 64, 48), (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(exporttest::kvdFrames(folder.file("out.kvd")), 10);
    EXPECT_FALSE(korvelValue(output)) << "no rate chunk without the forced timing";
}

TEST_F(FormatExportTest, ForcedTimingWithVideoOnlyRecordsTheSourceRate)
{
    openRun();
    const std::string output = folder.file("forced.avi");
    frmExportAVI dialog;
    qltest::whenModal<frmExportAVI>([&](frmExportAVI* form) {
        choose(form, output);
        child<QCheckBox>(form, "chkForceVideoRate")->setChecked(true);
        // Forced timing together with sound is refused with one box, and no output file is made.
        press(form, "cmdOK");
        const auto refused = boxes->shown();
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].text, "音声の書き出しを行う場合には [強制的に映像のフレームレートを 29.97fps に変更する] "
                                   "オプションは使用することができません。");
        EXPECT_EQ(refused[0].caption, "再生範囲の形式を変更して保存");
        EXPECT_FALSE(fs::exists(output));
        // With sound off, the same press goes through.
        setAudio(form, false);
        press(form, "cmdOK");
    });
    ASSERT_TRUE(dialog.ShowDialog(nullptr, *player, movie, 10, 19));
    // The forced stream plays at 30000/1001, while the rate chunk keeps the source's 30.
    EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(output, "v:0"), "r_frame_rate"), "30000/1001");
    // An empty codec_type means the output has no sound stream.
    EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(output, "a:0"), "codec_type"), "");
    const std::optional<double> rate = korvelValue(output);
    ASSERT_TRUE(rate);
    EXPECT_DOUBLE_EQ(*rate, 30.0);
}

TEST_F(FormatExportTest, AFailedRateChunkIsReportedButTheExportStands)
{
    openRun();
    ql::exportui::AviTools tools = ql::exportui::realAviTools();
    std::vector<double> appended;
    // The tools' chunk writer is replaced by one that records the rate and answers 0, which the
    // dialog takes as a failure.
    tools.appendKorvelChunkV1 = [&](const char*, double value) {
        appended.push_back(value);
        return 0;
    };
    ql::exportui::ScopedAviTools scope(tools);
    const std::string output = folder.file("chunkless.avi");
    frmExportAVI dialog;
    qltest::whenModal<frmExportAVI>([&](frmExportAVI* form) {
        choose(form, output);
        setAudio(form, false);
        child<QCheckBox>(form, "chkForceVideoRate")->setChecked(true);
        press(form, "cmdOK");
    });
    // The failed chunk brings one warning box, yet ShowDialog still answers true and the ten
    // frames of 0..9 stay in the output.
    EXPECT_TRUE(dialog.ShowDialog(nullptr, *player, movie, 0, 9));
    EXPECT_EQ(appended, std::vector<double>{30.0});
    const auto messages = boxes->shown();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].style & MB_ICONWARNING);
    EXPECT_EQ(messages[0].caption, "再生範囲の形式を変更して保存");
    EXPECT_EQ(exporttest::decodedNumbers(output, 64, 48).size(), 10u) << "the AVI stays";
}

TEST_F(FormatExportTest, RetryAfterACancelledForcedAttemptFollowsTheCheckBox)
{
    openRun();
    const std::string output = folder.file("retry.avi");
    frmExportAVI dialog;
    qltest::whenModal<frmExportAVI>([&](frmExportAVI* form) {
        choose(form, output);
        setAudio(form, false);
        child<QCheckBox>(form, "chkForceVideoRate")->setChecked(true);
        // Cancels the copy as soon as the progress dialog is modal.
        qltest::whenModal<frmProgress>([](frmProgress* progress) { press(progress, "cmdCancel"); });
        press(form, "cmdOK");
        EXPECT_TRUE(form->isVisible()) << "a cancelled copy leaves the dialog open";
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(folder.file("retry.kvd"))) << "no trim after a cancelled copy";
        // Unchecking before the second OK must give a plain copy at 30/1 with no rate chunk, so
        // the checkbox is read again for each attempt.
        child<QCheckBox>(form, "chkForceVideoRate")->setChecked(false);
        press(form, "cmdOK");
    });
    ASSERT_TRUE(dialog.ShowDialog(nullptr, *player, movie, 10, 19));
    EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(output, "v:0"), "r_frame_rate"), "30/1");
    EXPECT_FALSE(korvelValue(output));
}

TEST_F(FormatExportTest, CancelHalfWayLeavesNothingAndKeepsAFileThatStoodThere)
{
    openLongRun();
    const std::string output = folder.file("old.avi");
    // An earlier file at the output, which a cancelled export must leave untouched.
    ASSERT_TRUE(qltest::writeTextFile(output, "RIFF the user's earlier file"));
    // The listing before the export, used to find any file the cancelled copy leaves behind.
    const std::vector<std::string> before = namesIn(folder.path());
    const int percentAtCancel = cancelHalfWay(output);
    EXPECT_GT(percentAtCancel, 0);
    EXPECT_LT(percentAtCancel, 100) << "the copy must still run when it is cancelled";
    EXPECT_TRUE(qltest::readTextFile(output) == "RIFF the user's earlier file") << "the earlier file is intact";
    EXPECT_EQ(namesIn(folder.path()), before) << "no temporary file, no side files under the output's name";
}

TEST_F(FormatExportTest, OutputTakingOverTheSourcesSideFilesIsRefusedWith102)
{
    qltest::MvSet set;
    set.frames = 30;
    set.picture.width = 16;
    set.picture.height = 12;
    // The output chosen below shares the source's base name run1, so run1.avi would have the same
    // side files as the source.
    const std::string base = folder.file("run1");
    ASSERT_TRUE(qltest::writeMvSet(base, set));
    ASSERT_TRUE(qltest::writeMvSound(base + ".wav", 1000));
    ASSERT_TRUE(exporttest::writeKvd(base + ".kvd", 30));
    ASSERT_TRUE(player->OpenFile(base + ".mv"));
    const std::string kvd = qltest::readTextFile(base + ".kvd");
    const std::vector<std::string> files = namesIn(folder.path());
    frmExportAVI dialog;
    qltest::whenModal<frmExportAVI>([&](frmExportAVI* form) {
        ql::forms::ScopedFileDialogScript script;
        script->script(QString::fromStdString(base + ".avi"));
        press(form, "cmdBrowsFileName");
        // The refused output leaves the text field empty and OK disabled, and string 102 is the
        // one box shown; the source's run1.kvd and the folder stay unchanged.
        EXPECT_TRUE(child<QLineEdit>(form, "txtFileName")->text().isEmpty());
        EXPECT_FALSE(child<QPushButton>(form, "cmdOK")->isEnabled());
        form->reject();
    });
    EXPECT_FALSE(dialog.ShowDialog(nullptr, *player, base + ".mv", 0, 9));
    const auto messages = boxes->shown();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, ql::avitools::loadString(102));
    EXPECT_EQ(qltest::readTextFile(base + ".kvd"), kvd);
    EXPECT_EQ(namesIn(folder.path()), files);
}

// On a camera card through FUSE each spelling of a name has its own inode: an output in the
// source's folder spelt in another case takes over the source's side files all the same.
TEST_F(FormatExportTest, AnOutputInTheSourcesFolderSpeltInAnotherCaseIsRefusedOnACard)
{
    qltest::FatImage card;
    // The test is skipped when no FAT image can be made.
    QLTEST_REQUIRE_FAT_IMAGE(card);
    ASSERT_EQ(ql::createFolder(card.file("DCIM")), S_OK);
    qltest::MvSet set;
    set.frames = 10;
    const std::string base = card.file("DCIM/RUN1");
    ASSERT_TRUE(qltest::writeMvSet(base, set));
    ASSERT_TRUE(exporttest::writeKvd(base + ".KVD", 10));
    ASSERT_TRUE(player->OpenFile(base + ".mv"));
    const qltest::FolderSnapshot before = qltest::folderSnapshot(card.path());
    // Two spellings of the source's folder and name that differ only in case; each browse is
    // refused on its own.
    const std::vector<std::string> outputs = {card.file("dcim/run1.avi"), card.file("Dcim/RUN1.AVI")};
    frmExportAVI dialog;
    qltest::whenModal<frmExportAVI>([&](frmExportAVI* form) {
        for (const std::string& output : outputs) {
            ql::forms::ScopedFileDialogScript script;
            script->script(QString::fromStdString(output));
            press(form, "cmdBrowsFileName");
        }
        EXPECT_TRUE(child<QLineEdit>(form, "txtFileName")->text().isEmpty());
        form->reject();
    });
    EXPECT_FALSE(dialog.ShowDialog(nullptr, *player, base + ".mv", 0, 9));
    const auto messages = boxes->shown();
    // One box per refused spelling, each showing string 102.
    ASSERT_EQ(messages.size(), outputs.size());
    for (const auto& message : messages)
        EXPECT_EQ(message.text, ql::avitools::loadString(102));
    EXPECT_EQ(qltest::folderSnapshot(card.path()), before) << "no file of the card changed";
    // The card is a local of the test body and goes at its end, before the fixture's player, so
    // the movie on it is closed here first.
    player->CloseFile();
}

// A share whose client numbers its files anew once it forgets them (sshfs without use_ino): the
// user's earlier file at the output has another inode number after the copy than before it,
// though nothing touched it. A cancelled copy leaves it as it was.
TEST_F(FormatExportTest, ACancelledCopyKeepsAnEarlierFileThatTheShareNumbersAnew)
{
    qltest::ShareBehaviour behaviour;
    // The share's client gives its files new inode numbers once it forgets them.
    behaviour.clientInodes = true;
    qltest::FuseMount share(behaviour);
    QLTEST_REQUIRE_FUSE_MOUNT(share);
    openLongRun();
    const std::string output = share.file("old.avi");
    ASSERT_TRUE(qltest::writeTextFile(output, "RIFF the user's earlier file"));
    // The file's identity before the export, compared with the one taken while the copy runs.
    const auto numbered = ql::fileIdentity(output);
    bool renumbered = false;
    const int percentAtCancel = cancelHalfWay(output, [&] {
        // Makes the share forget its files while the copy runs, then notes whether the earlier
        // output got a new number.
        share.forgetFiles();
        renumbered = ql::fileIdentity(output) != numbered;
    });
    EXPECT_LT(percentAtCancel, 100) << "the copy must still run when it is cancelled";
    EXPECT_TRUE(renumbered) << "the share gave the file another number";
    EXPECT_EQ(qltest::readTextFile(output), "RIFF the user's earlier file") << "the earlier file is intact";
    // Only the earlier file is left on the share.
    EXPECT_EQ(namesIn(share.path()), std::vector<std::string>{"old.avi"});
}

// A play range of a recording of another program saved as RGB24 with its sound, then at forced
// 29.97 frames per second without it: the pictures as the tool decodes them, to their edges.
class OutsideFormatExportTest : public FormatExportTest, public ::testing::WithParamInterface<qltest::OutsideAvi> {};

TEST_P(OutsideFormatExportTest, SavesTheRangeDecodedToItsEdges)
{
    // Each parameter is a recording of another program, written by writeFixtureAvi from its spec.
    const qltest::FixtureSpec& fixture = GetParam().fixture;
    movie = folder.file("camera.avi");
    const auto made = qltest::writeFixtureAvi(movie, fixture);
    ASSERT_TRUE(made.ok()) << made.err;
    ASSERT_TRUE(player->OpenFile(movie));
    const int last = fixture.frames - 1;
    // Exports the same movie twice into separate outputs: first with its sound, then at forced
    // timing without it.
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced 29.97" : "with its sound");
        const std::string output = folder.file(forced ? "forced.avi" : "out.avi");
        frmExportAVI dialog;
        qltest::whenModal<frmExportAVI>([&](frmExportAVI* form) {
            choose(form, output);
            if (forced) {
                setAudio(form, false);
                child<QCheckBox>(form, "chkForceVideoRate")->setChecked(true);
            }
            press(form, "cmdOK");
        });
        // The range 1..last covers every frame but the first.
        ASSERT_TRUE(dialog.ShowDialog(nullptr, *player, movie, 1, last));
        EXPECT_TRUE(boxes->shown().empty());
        // The output's sound codec is the recording's own PCM codec, and there is none under
        // forced timing.
        EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(output, "a:0"), "codec_name"),
                  forced ? "" : fixture.pcmCodec);
        // The worst PSNR against the source over frames 1..last, across the full picture, must be
        // at least 30 dB.
        EXPECT_GE(qltest::worstPsnrOfCrop(movie, fixture.width, fixture.height, output, 0, 0, fixture.width,
                                          fixture.height, 1, last),
                  30.0);
    }
}

// Each recording's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Recordings, OutsideFormatExportTest, ::testing::ValuesIn(qltest::outsideAvis()),
                         [](const auto& info) { return info.param.name; });

} // namespace
