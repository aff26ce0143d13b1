/*
 * Drives the play-range export dialogs end to end against a real player. Each test writes a small
 * movie with its side files and opens it. A whenModal callback then presses the modal dialog's
 * buttons by object name, and the test checks what the recording tools were asked to trim and what
 * reached the disk. The fixture's player opens run.avi with a play range of 10 to 20, and the grid
 * gets that movie's video, so pane regions reach the trim call. RecordingTools, message box
 * recorders and file dialog scripts are made per test or per loop pass, before the dialog runs.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>

#include "movieplaycontrol/export/frmexportplayrange.h"
#include "movieplaycontrol/export/tests/export_fixture.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "movieplaycontrol/views/videoview.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/messagebox.h"
#include "testsupport/file_bytes.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/link_at.h"
#include "testsupport/qlvideo_recording.h"
#include "testsupport/qlbin_writer.h"

namespace {

namespace fs = std::filesystem;
using exporttest::child;
using ql::exportui::frmExportPlayRange;
using ql::exportui::frmFolderExportPlayRange;

class PlayRangeDialogTest : public ::testing::Test {
protected:
    // Needs ffmpeg before anything is written; the checks below probe and decode the real output
    // files.
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        player = std::make_unique<ql::qlPlayer>();
        grid.resize(400, 200);
    }

    // run.avi with its comments and tracking data, open in the player, the grid on its video.
    void openRun(const std::string& folder, bool withSound = true)
    {
        movie = exporttest::writeTwoStreamAvi(folder, "run", 60, withSound);
        ASSERT_FALSE(movie.empty());
        ASSERT_TRUE(exporttest::writeRunComments(movie));
        ASSERT_TRUE(exporttest::writeKvd(folder + "/run.kvd", 60));
        ASSERT_TRUE(player->OpenFile(movie));
        // The fixture movie's range is 10 to 20, and the trims below expect frames 10 to 19, so
        // the end frame is not part of the copy.
        ASSERT_EQ(player->PlayStart(), 10);
        ASSERT_EQ(player->PlayEnd(), 20);
        ql::ComPtr<ql::_qlVideo> video;
        // The grid is tied to the open movie's internal video, which the dialog receives alongside
        // the player.
        ASSERT_EQ(player->Movie()->get_InternalVideo(video.put()), S_OK);
        grid.setVideo(video.get());
    }

    // Track j under the stream tree's first top-level item, which these tests treat as the video
    // group.
    static QTreeWidgetItem* videoTrack(QWidget* form, int j)
    {
        return child<QTreeWidget>(form, "tvwStream")->topLevelItem(0)->child(j);
    }
    static QString shown(QWidget* form) { return child<QLineEdit>(form, "txtFileName")->text(); }
    static void press(QWidget* form, const char* button) { child<QPushButton>(form, button)->click(); }

    qltest::ScopedApplication app;
    ql::ScopedMessageBoxRecorder boxes;
    qltest::TempFolder folder;
    std::unique_ptr<ql::qlPlayer> player;
    ql::views::qlVideoStreams grid;
    std::string movie;
};

// Keeps video track 0 and the sound, drops video track 1 and gives pane 1 a region; the trim must
// cover frames 10 to 19, and the comment and tracking files are cut to the same ten frames.
TEST_F(PlayRangeDialogTest, SavesTheRangeWithTheKeptTracksAndEverySideFileCut)
{
    openRun(folder.path());
    grid.setStreamCount(2);
    // A region given as 8,4,40,28 is expected back in the second stream's four slots as 8,4,32,24,
    // that is 40−8 wide and 28−4 high.
    grid.pane(1)->view()->SetROI(8, 4, 40, 28);
    exporttest::RecordingTools tools;
    frmExportPlayRange dialog;
    qltest::whenModal<frmExportPlayRange>([&](frmExportPlayRange* form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("再生範囲を別名で保存"));
        // The proposal is the source's name plus " 編集済1", in the source's folder.
        EXPECT_EQ(shown(form).toStdString(), folder.file("run 編集済1.avi"));
        videoTrack(form, 1)->setCheckState(0, Qt::Unchecked);
        press(form, "cmdOK");
    });
    ASSERT_TRUE(dialog.ShowDialog(nullptr, *player, &grid));
    const std::string target = folder.file("run 編集済1.avi");
    EXPECT_EQ(dialog.TargetFileName(), target);

    ASSERT_EQ(tools.trims.size(), 1u);
    const exporttest::TrimCall& call = tools.trims[0];
    EXPECT_EQ(call.first, 10);
    EXPECT_EQ(call.last, 19);
    EXPECT_EQ((std::array<int32_t, 4>{call.rects[4], call.rects[5], call.rects[6], call.rects[7]}),
              (std::array<int32_t, 4>{8, 4, 32, 24}));
    // rects holds four values per stream, and slots past the two streams stay zero.
    for (size_t i = 8; i < call.rects.size(); ++i)
        EXPECT_EQ(call.rects[i], 0) << i;
    EXPECT_EQ(call.video[0], 1);
    EXPECT_EQ(call.video[1], 0);
    EXPECT_EQ(call.audio[0], 1);
    // Past the movie's two video tracks and one audio track, each video entry and the audio entry
    // one index below it must add to zero.
    for (size_t j = 2; j < call.video.size(); ++j)
        EXPECT_EQ(call.video[j] + call.audio[j - 1], 0) << j;
    EXPECT_EQ(dialog.GetIncludeVideoList(), call.video);

    // An empty codec_type means the output carries no second video stream.
    EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(target, "v:1"), "codec_type"), "");
    EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(target, "a:0"), "codec_type"), "audio");
    EXPECT_EQ(exporttest::decodedNumbers(target, 64, 48), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    const double videoSeconds = exporttest::probeDouble(target, "v:0", "duration");
    // PCM in an AVI: ffprobe counts samples as frames and gives no duration.
    const double audioSeconds = exporttest::probeDouble(target, "a:0", "nb_frames") /
                                exporttest::probeDouble(target, "a:0", "sample_rate");
    // Ten frames at 30 per second; the sound may differ from the video by up to one frame.
    EXPECT_NEAR(videoSeconds, 10.0 / 30, 0.002);
    EXPECT_NEAR(audioSeconds, videoSeconds, 1.0 / 30);

    const std::string comments = qltest::readTextFile(folder.file("run 編集済1.qlcomment"));
    // Comment frames are renumbered from the range start: the range becomes 0 to 9, frame 12
    // becomes 2 and frame 15 becomes 5.
    EXPECT_NE(comments.find("Playback_StartFrame=0\r\n"), std::string::npos) << comments;
    EXPECT_NE(comments.find("Playback_EndFrame=9\r\n"), std::string::npos) << comments;
    EXPECT_NE(comments.find("       2 = twelve\r\n"), std::string::npos) << comments;
    EXPECT_NE(comments.find("       5 = fifteen\r\n"), std::string::npos) << comments;
    EXPECT_EQ(comments.find("= five"), std::string::npos) << "frame 5 lies outside the range";
    EXPECT_EQ(exporttest::kvdFrames(folder.file("run 編集済1.kvd")), 10);
}

// The copy's comment name, as its save reaches it (the name replaced, this user's symbolic link
// followed): a hard link of the source's comment file or of a user's file, or another user's link,
// is replaced and that file keeps its bytes; our link to a user's file takes the comments; our link
// to the source's comment file is refused before the copy is made, told to the user, and the
// dialog shows no success.
TEST_F(PlayRangeDialogTest, TheCopysCommentsReachTheirNameAsTheirSaveDoes)
{
    using Kind = qltest::LinkKind;
    using Outcome = qltest::LinkOutcome;
    // to: from the movie's folder
    const qltest::LinkCase cases[] = {
        {"a hard link of the source's comments", Kind::hardLink, "run.qlcomment", Outcome::replaced},
        {"a hard link of a user's file", Kind::hardLink, "notes/c.txt", Outcome::replaced},
        {"another user's link to the source's comments", Kind::othersLink, "run.qlcomment", Outcome::replaced},
        {"our link to a user's file", Kind::ownLink, "notes/c.txt", Outcome::followed},
        {"our link to a free name elsewhere", Kind::ownLink, "notes/new.txt", Outcome::followed},
        {"our link to the source's comments", Kind::ownLink, "run.qlcomment", Outcome::refused},
    };
    // Each case gets its own folder and movie, so one case's links and snapshot cannot reach
    // another.
    for (const qltest::LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        qltest::TempFolder here;
        openRun(here.path());
        fs::create_directory(here.file("notes"));
        qltest::putFile(here.file("notes/c.txt"), "a user's notes");
        const std::string name = here.file("run 編集済1.qlcomment");
        // The copy's comment name exists beforehand as a link of the case's kind to c.to, relative
        // to the movie's folder.
        ASSERT_TRUE(qltest::makeLinkAt(name, c.to, c.kind));
        // Taken after the links are made, so a refused save must leave the folder exactly as
        // prepared.
        const qltest::FolderSnapshot before = qltest::folderSnapshot(here.path());
        boxes->clear();
        exporttest::RecordingTools tools;
        frmExportPlayRange dialog;
        // A refused save leaves the dialog open and Cancel closes it; a passing save closes it on
        // OK, so Cancel is not pressed.
        qltest::whenModal<frmExportPlayRange>([&](frmExportPlayRange* form) {
            press(form, "cmdOK");
            if (form->isVisible())
                press(form, "cmdCancel");
        });
        const bool saved = dialog.ShowDialog(nullptr, *player, &grid);
        if (c.outcome == Outcome::refused) {
            EXPECT_FALSE(saved);
            EXPECT_TRUE(tools.trims.empty());
            ASSERT_EQ(boxes->shown().size(), 1u);
            EXPECT_NE(boxes->shown()[0].text.find("run 編集済1"), std::string::npos) << boxes->shown()[0].text;
            EXPECT_EQ(qltest::folderSnapshot(here.path()), before);
            // The movie is closed before this pass's folder is destroyed at the end of the pass.
            player->CloseFile();
            continue;
        }
        EXPECT_TRUE(saved);
        EXPECT_TRUE(boxes->shown().empty());
        const bool followed = c.outcome == Outcome::followed;
        // Only a followed link stays a symbolic link; a replaced name becomes a file of its own.
        EXPECT_EQ(fs::is_symlink(name), followed);
        if (!followed) {
            // The snapshot is keyed by the path relative to the folder, the same form as c.to.
            EXPECT_EQ(qltest::fileBytes(here.file(c.to)), before.at(c.to)) << "the file linked to keeps its bytes";
        }
        const std::string comments = qltest::readTextFile(name);
        EXPECT_NE(comments.find("       2 = twelve\r\n"), std::string::npos) << comments;
        player->CloseFile();
    }
}

// Gives one pane for two video streams and no sound in the movie.
TEST_F(PlayRangeDialogTest, StreamsWithoutAPaneGetEmptyRegionsAndNoSoundGivesAZeroAudioList)
{
    openRun(folder.path(), false);
    grid.setStreamCount(1);
    // For the region 1.5,2.5,11.5,15.5, left and top round half to even to 2 and 2, while width 10
    // and height 13 come from the differences 10.0 and 13.0.
    grid.pane(0)->view()->SetROI(1.5, 2.5, 11.5, 15.5);
    exporttest::RecordingTools tools;
    frmExportPlayRange dialog;
    qltest::whenModal<frmExportPlayRange>([&](frmExportPlayRange* form) {
        EXPECT_EQ(child<QTreeWidget>(form, "tvwStream")->topLevelItemCount(), 1) << "no 音声 group";
        press(form, "cmdOK");
    });
    ASSERT_TRUE(dialog.ShowDialog(nullptr, *player, &grid));
    ASSERT_EQ(tools.trims.size(), 1u);
    const exporttest::TrimCall& call = tools.trims[0];
    EXPECT_EQ((std::array<int32_t, 4>{call.rects[0], call.rects[1], call.rects[2], call.rects[3]}),
              (std::array<int32_t, 4>{2, 2, 10, 13})) << "rounded half to even";
    for (size_t i = 4; i < 8; ++i)
        EXPECT_EQ(call.rects[i], 0) << "the second stream has no pane";
    // Without sound, both the trim's audio list and the dialog's equal a default-made IncludeList.
    EXPECT_EQ(call.audio, (ql::exportui::IncludeList{}));
    EXPECT_EQ(dialog.GetIncludeAudioList(), (ql::exportui::IncludeList{}));
    // Both video tracks are kept, so their entries add to 2.
    EXPECT_EQ(call.video[0] + call.video[1], 2);
}

// A real QMessageBox opened during the first check runs its own modal loop over the dialog, and
// the track the user cleared must still be clear afterwards.
TEST_F(PlayRangeDialogTest, UsersChecksSurviveAMessageBoxOverTheDialog)
{
    openRun(folder.path());
    ql::forms::ScopedQtMessageBoxes realBoxes;
    exporttest::RecordingTools tools;
    // The first check refuses; the single trim below shows that the second check passes.
    tools.checkAnswers = {0};
    tools.onCheck = [&] {
        if (tools.checked.size() != 1)
            return;
        // Armed before the box opens, so the box is accepted once it becomes modal.
        qltest::whenModal<QMessageBox>([](QMessageBox* box) { box->accept(); });
        ql::messageBox(nullptr, "refused", "check", MB_OK);
    };
    frmExportPlayRange dialog;
    qltest::whenModal<frmExportPlayRange>([&](frmExportPlayRange* form) {
        videoTrack(form, 0)->setCheckState(0, Qt::Unchecked);
        press(form, "cmdOK"); // refused after a real box
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(videoTrack(form, 0)->checkState(0), Qt::Unchecked);
        EXPECT_EQ(child<QTreeWidget>(form, "tvwStream")->topLevelItem(0)->checkState(0), Qt::Unchecked);
        press(form, "cmdOK");
    });
    ASSERT_TRUE(dialog.ShowDialog(nullptr, *player, &grid));
    ASSERT_EQ(tools.trims.size(), 1u);
    // Track 0 was cleared and track 1 kept.
    EXPECT_EQ(tools.trims[0].video[0], 0);
    EXPECT_EQ(tools.trims[0].video[1], 1);
}

// A picked name replaces the shown target only once its check passes; a cancel keeps the target
// that was shown before the picker opened, even after a refusal.
TEST_F(PlayRangeDialogTest, BrowseKeepsTheTargetUntilAChoicePasses)
{
    openRun(folder.path());
    const std::string proposal = folder.file("run 編集済1.avi");
    const std::string refused = folder.file("bad.avi");
    const std::string accepted = folder.file("good.avi");
    // answers are the picker's replies in order, with nullopt as a cancel, and checks are the
    // tools' answers for each picked name.
    struct Case {
        const char* name;
        std::vector<std::optional<QString>> answers;
        std::vector<int32_t> checks;
        std::string expected;
    } cases[] = {
        {"refused, then accepted", {QString::fromStdString(refused), QString::fromStdString(accepted)}, {0, 1}, accepted},
        {"cancel at once", {std::nullopt}, {}, proposal},
        {"cancel after a refusal", {QString::fromStdString(refused), std::nullopt}, {0}, proposal},
    };
    for (const Case& c : cases) {
        ql::forms::ScopedFileDialogScript script;
        for (const auto& answer : c.answers)
            script->script(answer);
        exporttest::RecordingTools tools;
        tools.checkAnswers = c.checks;
        frmExportPlayRange dialog;
        qltest::whenModal<frmExportPlayRange>([&](frmExportPlayRange* form) {
            // One press uses up every scripted reply, because a refused choice opens the picker
            // again.
            press(form, "cmdBrowsFileName");
            EXPECT_EQ(shown(form).toStdString(), c.expected) << c.name;
            // Rejected, so no trim runs and ShowDialog answers false.
            form->reject();
        });
        EXPECT_FALSE(dialog.ShowDialog(nullptr, *player, &grid));
        EXPECT_EQ(dialog.TargetFileName(), c.expected) << c.name;
        EXPECT_EQ(tools.checked.size(), c.checks.size()) << c.name;
        ASSERT_FALSE(script->requests().empty());
        const auto& first = script->requests().front();
        EXPECT_EQ(first.kind, ql::forms::FileDialogRequest::Kind::Save);
        EXPECT_EQ(first.initialPath.toStdString(), proposal);
        EXPECT_EQ(first.filter, QStringLiteral("AVI ファイル (*.avi)|*.avi"));
        EXPECT_EQ(first.title, QStringLiteral("再生範囲を別名で保存"));
        if (c.answers.size() > 1) {
            // The second picker starts from the refused choice rather than from the proposal.
            EXPECT_EQ(script->requests()[1].initialPath.toStdString(), refused) << "asks again from the refused choice";
        }
        EXPECT_TRUE(tools.trims.empty());
    }
}

// The folder form proposes a sibling folder, rec 編集済1, which must not exist until OK is pressed.
TEST_F(PlayRangeDialogTest, FolderDialogSavesIntoANewFolderMadeOnlyOnOk)
{
    const std::string rec = folder.file("rec");
    fs::create_directory(rec);
    ASSERT_TRUE(qltest::writeQlbin(rec + "/sync.qlbin", qltest::QlbinFixture{}));
    openRun(rec);
    // Lists each entry as name:size, sorted, so a changed or added source file shows up in the
    // comparison.
    const auto before = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(rec))
            names.push_back(entry.path().filename().string() + ":" + std::to_string(fs::file_size(entry.path())));
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> sourceFiles = before();
    const std::string made = rec + " 編集済1";
    frmFolderExportPlayRange dialog;
    qltest::whenModal<frmFolderExportPlayRange>([&](frmFolderExportPlayRange* form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("再生範囲を別フォルダに保存"));
        EXPECT_EQ(child<QLabel>(form, "lblFileName")->text(), QStringLiteral("出力フォルダ名(&F):"));
        EXPECT_EQ(shown(form).toStdString(), made);
        EXPECT_FALSE(fs::exists(made));
        press(form, "cmdOK");
    });
    ASSERT_TRUE(dialog.ShowDialog(nullptr, *player, &grid));
    // The target is the movie's own name inside the new folder.
    EXPECT_EQ(dialog.TargetFileName(), made + "/run.avi");
    EXPECT_EQ(exporttest::decodedNumbers(made + "/run.avi", 64, 48).size(), 10u);
    EXPECT_TRUE(fs::exists(made + "/run.kvd"));
    EXPECT_EQ(before(), sourceFiles) << "the source folder is untouched";
}

// When the check refuses, the dialog stays open and the folder already made on OK is not removed.
TEST_F(PlayRangeDialogTest, AFolderMadeOnOkStaysWhenTheCheckRefusesTheTarget)
{
    const std::string rec = folder.file("rec");
    fs::create_directory(rec);
    openRun(rec);
    const std::string made = rec + " 編集済1";
    exporttest::RecordingTools tools;
    tools.checkAnswers = {0};
    frmFolderExportPlayRange dialog;
    qltest::whenModal<frmFolderExportPlayRange>([&](frmFolderExportPlayRange* form) {
        press(form, "cmdOK"); // refused
        EXPECT_TRUE(form->isVisible());
        form->reject();
    });
    EXPECT_FALSE(dialog.ShowDialog(nullptr, *player, &grid));
    ASSERT_EQ(tools.checked.size(), 1u);
    EXPECT_EQ(tools.checked[0], made + "/run.avi");
    EXPECT_TRUE(tools.trims.empty());
    EXPECT_TRUE(fs::is_directory(made)) << "the folder made on OK stays";
}

TEST_F(PlayRangeDialogTest, FolderPickerLeavesNoFolderBehindUnlessSomethingWasMadeInIt)
{
    // The movie sits one folder down, so that the proposed sibling folder stays inside the test's own.
    const std::string rec = folder.file("rec");
    fs::create_directory(rec);
    openRun(rec);
    const std::string proposed = rec + " 編集済1";
    // The user makes a folder inside the proposed one and chooses it.
    class MakingPicker : public ql::forms::FileDialogService {
    public:
        explicit MakingPicker(std::string made) : m_made(std::move(made)) {}
        std::optional<QString> run(const ql::forms::FileDialogRequest& request) override
        {
            initial = request.initialPath.toStdString();
            if (m_made.empty())
                return std::nullopt;
            // create_directory makes no parent folders, so proposed/new is made only if the
            // proposed folder exists while the picker runs.
            fs::create_directory(m_made);
            return QString::fromStdString(m_made);
        }
        std::string initial;

    private:
        std::string m_made;
    };
    for (const std::string& made : {std::string(), proposed + "/new"}) {
        MakingPicker picker(made);
        // The previous service is put back after ShowDialog.
        ql::forms::FileDialogService* previous = ql::forms::setFileDialogService(&picker);
        exporttest::RecordingTools tools;
        frmFolderExportPlayRange dialog;
        qltest::whenModal<frmFolderExportPlayRange>([&](frmFolderExportPlayRange* form) {
            press(form, "cmdBrowsFileName");
            EXPECT_EQ(picker.initial, proposed);
            EXPECT_EQ(shown(form).toStdString(), made.empty() ? proposed : made);
            form->reject();
        });
        EXPECT_FALSE(dialog.ShowDialog(nullptr, *player, &grid));
        ql::forms::setFileDialogService(previous);
        if (made.empty()) {
            // After a cancel, the proposed folder the picker started in must be gone again.
            EXPECT_FALSE(fs::exists(proposed)) << "a cancelled picker leaves no folder";
        } else {
            EXPECT_TRUE(fs::is_directory(made));
            EXPECT_EQ(dialog.TargetFileName(), made + "/run.avi");
            ASSERT_EQ(tools.checked.size(), 1u);
            EXPECT_EQ(tools.checked[0], made + "/run.avi");
        }
    }
}

// A two-track qlvideo recording and an MV set with sound each get a proposal and a picker filter
// of their own kind.
TEST_F(PlayRangeDialogTest, ProposalAndFilterFollowTheMovieKind)
{
    movietest::Recording recording;
    recording.tracks = {movietest::RecordingTrack{24, 64, 48}, movietest::RecordingTrack{8, 32, 24}};
    recording.after = 20;
    ASSERT_TRUE(movietest::writeRecording(folder.file("rec.qlvideo"), recording));
    qltest::MvSet set;
    set.frames = 30;
    ASSERT_TRUE(qltest::writeMvSet(folder.file("take"), set));
    ASSERT_TRUE(qltest::writeMvSound(folder.file("take.wav"), 1000));
    struct Case {
        std::string movie, proposal;
        QString filter;
    } cases[] = {
        {folder.file("rec.qlvideo"), folder.file("rec 編集済1.qlvideo"), QStringLiteral("qlVideo ファイル (*.qlvideo)|*.qlvideo")},
        {folder.file("take.mv"), folder.file("take 編集済1.mv"), QStringLiteral("MV ファイル (*.mv)|*.mv")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(player->OpenFile(c.movie)) << c.movie;
        ql::forms::ScopedFileDialogScript script;
        // The picker cancels, so OK saves to the proposal.
        script->script(std::nullopt);
        exporttest::RecordingTools tools;
        frmExportPlayRange dialog;
        qltest::whenModal<frmExportPlayRange>([&](frmExportPlayRange* form) {
            EXPECT_EQ(shown(form).toStdString(), c.proposal);
            press(form, "cmdBrowsFileName");
            press(form, "cmdOK");
        });
        ASSERT_TRUE(dialog.ShowDialog(nullptr, *player, &grid)) << c.movie;
        // The single Browse press makes exactly one picker request per case.
        ASSERT_EQ(script->requests().size(), 1u);
        EXPECT_EQ(script->requests()[0].filter, c.filter);
        EXPECT_TRUE(fs::exists(c.proposal)) << "the tools write the movie's own kind";
    }
}

} // namespace
