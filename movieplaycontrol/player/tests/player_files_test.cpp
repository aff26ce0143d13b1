// The player's file commands over real movies in a temp folder: the editing tools do the file
// work, the export dialogs are fakes, message boxes and file dialogs are scripted.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "movieplaycontrol/export/dialogs.h"
#include "movieplaycontrol/player/plotdata.h"
#include "movieplaycontrol/player/tests/mvset_fixture.h"
#include "movieplaycontrol/player/tests/player_fixture.h"
#include "platform/base/diagnostics.h"
#include "platform/com/bstr.h"
#include "platform/forms/filedialog.h"
#include "platform/kernel/files.h"
#include "platform/kernel/library.h"
#include "platform/text/ascii.h"
#include "testsupport/debug_recorder.h"
#include "testsupport/fat_image.h"
#include "testsupport/folder_snapshot.h"
#include "testsupport/qlbin_writer.h"
#include "testsupport/qt_application.h"
#include "testsupport/sync_text_writer.h"

namespace {

using ql::exportui::AviExportDialog;
using ql::exportui::ExportDialogFactory;
using ql::exportui::FormatExportDialog;
using ql::exportui::PlayRangeSaveDialog;

// These are the caption and text expected on the box shown when a save is refused.
constexpr const char* kSaveAsTitle = "再生範囲を別名で保存";
constexpr const char* kDiscontinuous = "時間軸が不連続の動画では実行することができません。";
// The number of frames in a.avi and b.avi.
constexpr int kMovieFrames = 240;

bool exists(const std::string& path)
{
    return ql::fileExists(path);
}

// A save dialog whose answer the test decides; it notes how it was called.
struct FakeSave : PlayRangeSaveDialog {
    std::function<bool()> answer;
    std::string target;
    bool ShowDialog(QWidget*, ql::qlPlayer&, ql::qlVideoStreams*) override { return answer(); }
    std::string TargetFileName() const override { return target; }
};

// `index` holds the compression index the player hands in and reads back. The answer gets the fake
// itself, so it can read `index` and set `index` and `output`.
struct FakeAvi : AviExportDialog {
    int32_t index = -1;
    std::function<bool(FakeAvi&, const std::string&, int32_t, int32_t)> answer;
    std::string output;
    int32_t videoCompressionIndex() const override { return index; }
    void setVideoCompressionIndex(int32_t value) override { index = value; }
    bool ShowDialog(QWidget*, ql::qlPlayer&, ql::qlVideoStreams*, const std::string& file, int32_t first,
                    int32_t last) override
    {
        return answer(*this, file, first, last);
    }
    std::string OutputFileName() const override { return output; }
};

// Stands in for the format export dialog. The answer decides the result and can set `output`,
// which the player reads as the exported file.
struct FakeFormat : FormatExportDialog {
    std::function<bool(const std::string&, int32_t, int32_t)> answer;
    std::string output;
    bool ShowDialog(QWidget*, ql::qlPlayer&, const std::string& file, int32_t first, int32_t last) override
    {
        return answer(file, first, last);
    }
    std::string OutputFileName() const override { return output; }
};

// Which factory entries the commands used, in order.
struct DialogLog {
    std::vector<std::string> made;
};

class PlayerFilesTest : public playertest::PlayerTest {
protected:
    // a.avi (240 frames with PCM) with a.qlcomment and a.kvd, and b.avi, in the test folder.
    std::string openMovieSet()
    {
        // a.avi and b.avi each get 240 raw bgr24 frames at 30 a second with PCM sound.
        qltest::FixtureSpec fixture;
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        fixture.frames = kMovieFrames;
        fixture.rate = "30/1";
        fixture.withPcm = true;
        const std::string a = m_folder.file("a.avi");
        // Any failed write answers an empty path. writeStoredRange stores the play range 0..239
        // for a.avi, and b.avi is a separate movie that delete and rename must leave alone.
        if (!qltest::writeFixtureAvi(a, fixture).ok() || !qltest::writeFixtureAvi(m_folder.file("b.avi"), fixture).ok() ||
            !playertest::writeStoredRange(a, 0, kMovieFrames - 1) || !qltest::writeTextFile(m_folder.file("a.kvd"), "kvd"))
            return {};
        // An empty path also stands for a movie the player could not open.
        return m_player->OpenFile(a) ? a : std::string();
    }

    // An MV set of 400 pictures whose two fields of a frame are files of their own, a frame taken
    // every second one: its time axis has gaps (the information format that can say so is 1).
    std::string openFieldSet()
    {
        const std::string base = m_folder.file("F");
        // The interval time code of two frames is the field set's gap. The text uses the key
        // spellings the player reads, "Infomation" included.
        const std::string text = "[BitmapInfomation]\r\nBitmapSize_X=8\r\nBitmapSize_Y=8\r\nBitmapStartNumber=0\r\n"
                                 "BitmapEndNumber=399\r\nBitmapFileSize=246\r\n\r\n[TimeInfomation]\r\n"
                                 "FrameFieldMode=Odd-Even-Field\r\nStartTimeCode=00:00:00:00\r\n"
                                 "EndTimeCode=00:00:26:19\r\nIntervalTimeCode=00:00:00:02\r\nFrameRate=30\r\n";
        if (!qltest::writeMvPictures(base, 0, playertest::kMvPictures, ".bmp", 8, 8) ||
            !qltest::writeTextFile(base + ".MV", text))
            return {};
        return m_player->OpenFile(base + ".MV") ? base + ".MV" : std::string();
    }

    // Writes the comment into the open movie's comment object in memory only; the player puts it
    // on disk. SetComment's result is not checked here.
    void setComment(int frame, const std::string& text)
    {
        ql::ComPtr<ql::_qlComment> comments;
        m_player->Movie()->get_InternalComment(comments.put());
        ASSERT_TRUE(comments);
        comments->SetComment(frame, ql::Bstr(text).get());
    }

    // Fakes for every entry; each made dialog is noted in log by its entry's name.
    ExportDialogFactory fakes(DialogLog& log, std::function<bool(FakeSave&)> save,
                              std::function<bool(FakeAvi&, const std::string&, int32_t, int32_t)> avi = {})
    {
        ExportDialogFactory f;
        auto saveMaker = [&log, save](const char* name) {
            return [&log, save, name]() -> std::unique_ptr<PlayRangeSaveDialog> {
                log.made.push_back(name);
                auto dialog = std::make_unique<FakeSave>();
                // The raw pointer lets `save` see the same object whose TargetFileName the player
                // reads later. The unique_ptr itself is moved out when it is returned.
                FakeSave* raw = dialog.get();
                dialog->answer = [save, raw] { return save(*raw); };
                return dialog;
            };
        };
        // Both save entries share one maker and differ only in the name logged, so a test can tell
        // which one the player took.
        f.exportPlayRange = saveMaker("exportPlayRange");
        f.folderExportPlayRange = saveMaker("folderExportPlayRange");
        auto aviMaker = [&log, avi](const char* name) {
            return [&log, avi, name]() -> std::unique_ptr<AviExportDialog> {
                log.made.push_back(name);
                auto dialog = std::make_unique<FakeAvi>();
                // Without an AVI answer, every AVI dialog answers false.
                dialog->answer = avi ? avi : [](FakeAvi&, const std::string&, int32_t, int32_t) { return false; };
                return dialog;
            };
        };
        f.aviExporterSetting = aviMaker("aviExporterSetting");
        f.aviFolderExporterSetting = aviMaker("aviFolderExporterSetting");
        return f;
    }

    ql::ScopedMessageBoxRecorder m_boxes;
    qltest::DebugRecorder m_quiet;
};

// The macro needs the ffmpeg tool to build the movies, and stops the test if the set did not open.
#define OPEN_MOVIE_SET(var)                                                                        \
    QLTEST_REQUIRE_TOOL("ffmpeg");                                                                 \
    const std::string var = openMovieSet();                                                        \
    ASSERT_FALSE(var.empty())

// ---- DeleteFile

TEST_F(PlayerFilesTest, DeleteAnsweredNoKeepsEverything)
{
    OPEN_MOVIE_SET(a);
    // The recorder answers the next box with No.
    m_boxes->script(IDNO);
    m_signals->clear();
    EXPECT_FALSE(m_player->DeleteFile(nullptr));
    ASSERT_EQ(m_boxes->shown().size(), 1u);
    const ql::MessageBoxRequest box = m_boxes->shown()[0];
    EXPECT_EQ(box.text, "現在再生している動画ファイルと関連するファイルを削除します。よろしいですか?");
    EXPECT_EQ(box.caption, "この動画を削除");
    // MB_DEFBUTTON2 makes No the default button of the delete question.
    EXPECT_EQ(box.style, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    EXPECT_TRUE(m_player->Movie());
    // No FileClose signal, since the movie stays open after No.
    EXPECT_EQ((*m_signals)["FileClose"], 0);
    for (const char* name : {"a.avi", "a.qlcomment", "a.kvd", "b.avi"})
        EXPECT_TRUE(exists(m_folder.file(name))) << name;
}

TEST_F(PlayerFilesTest, DeleteAnsweredYesRemovesTheMoviesFilesOnly)
{
    OPEN_MOVIE_SET(a);
    m_boxes->script(IDYES);
    m_signals->clear();
    EXPECT_TRUE(m_player->DeleteFile(nullptr));
    EXPECT_FALSE(m_player->Movie());
    EXPECT_EQ((*m_signals)["FileClose"], 1);
    // The movie's own files go, and b.avi, a movie of its own, stays.
    for (const char* name : {"a.avi", "a.qlcomment", "a.kvd"})
        EXPECT_FALSE(exists(m_folder.file(name))) << name;
    EXPECT_TRUE(exists(m_folder.file("b.avi")));
    EXPECT_EQ(m_boxes->shown().size(), 1u) << "the folder still holds b.avi: no question about it";
    // The player is destroyed before the second check, so a comment write on teardown would bring
    // a.qlcomment back and fail it.
    m_signals.reset();
    m_player.reset();
    EXPECT_FALSE(exists(m_folder.file("a.qlcomment")));
}

TEST_F(PlayerFilesTest, ADeleteTheToolsRefuseLeavesTheMovieClosed)
{
    OPEN_MOVIE_SET(a);
    // Another program removes the movie while the question is up: the tools cannot build its set.
    class RemovingAnswer : public ql::RecordingMessageBoxService {
    public:
        explicit RemovingAnswer(std::string path) : m_path(std::move(path)) {}
        int show(const ql::MessageBoxRequest& request) override
        {
            ql::RecordingMessageBoxService::show(request);
            if (request.caption != "この動画を削除")
                return IDOK;
            std::filesystem::remove(m_path);
            return IDYES;
        }

    private:
        std::string m_path;
    } service(a);
    // The service is swapped in for the call only and restored straight after, so the local object
    // is not left installed once it is gone.
    ql::MessageBoxService* previous = ql::setMessageBoxService(&service);
    const bool deleted = m_player->DeleteFile(nullptr);
    ql::setMessageBoxService(previous);
    EXPECT_FALSE(deleted);
    EXPECT_FALSE(m_player->Movie());
    // Two boxes: the question, then the reason given when the tools refuse.
    EXPECT_EQ(service.shown().size(), 2u) << "the question, then the tools' reason";
    // The refused delete leaves the rest of the set, such as a.kvd, on disk.
    EXPECT_TRUE(exists(m_folder.file("a.kvd")));
}

TEST_F(PlayerFilesTest, ADeleteInAReadOnlyFolderLeavesTheMovieClosed)
{
    // Folder permissions do not stop root from deleting, so the case cannot be set up.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    OPEN_MOVIE_SET(a);
    // 0555 makes the folder read-only, so its files cannot be removed.
    ASSERT_EQ(::chmod(m_folder.path().c_str(), 0555), 0);
    m_boxes->script(IDYES);
    const bool deleted = m_player->DeleteFile(nullptr);
    ::chmod(m_folder.path().c_str(), 0755);
    EXPECT_FALSE(deleted);
    EXPECT_FALSE(m_player->Movie());
    EXPECT_TRUE(exists(a));
}

TEST_F(PlayerFilesTest, WithoutAMovieNothingIsAskedOrShown)
{
    DialogLog log;
    // These fakes would accept, so any dialog made would show in the log. ScopedFileDialogScript
    // records the file dialogs that are asked for.
    ql::exportui::ScopedExportDialogs dialogs(fakes(log, [](FakeSave&) { return true; }));
    ql::forms::ScopedFileDialogScript files;
    // "kept" shows that no command writes its target when it returns false.
    std::string target = "kept";
    EXPECT_FALSE(m_player->DeleteFile(nullptr));
    EXPECT_FALSE(m_player->RenameFile(nullptr, target));
    EXPECT_FALSE(m_player->SaveAs(nullptr, nullptr, target));
    EXPECT_FALSE(m_player->SaveAsAVI(nullptr, target, nullptr));
    EXPECT_FALSE(m_player->SnapShot(m_player.get(), m_folder.file("s.avi")));
    EXPECT_FALSE(m_player->ExportPlayRangeDialog(nullptr, target));
    EXPECT_FALSE(m_player->ExportPlayRangeDialog2(nullptr, 1, target));
    EXPECT_EQ(target, "kept");
    EXPECT_TRUE(m_boxes->shown().empty());
    EXPECT_TRUE(log.made.empty());
    EXPECT_TRUE(files->requests().empty());
}

// ---- RenameFile

TEST_F(PlayerFilesTest, RenameMovesTheWholeSetAndLeavesTheMovieClosed)
{
    OPEN_MOVIE_SET(a);
    // The comment exists only in memory, so finding it in c.qlcomment shows that the rename wrote
    // the comments out first.
    setComment(7, "renamed with its comments");
    qltest::whenModal<QDialog>([](QDialog* dialog) {
        // In the rename dialog, the line edit named "1001" holds the name, the button named "1"
        // confirms and "2" cancels.
        QLineEdit* name = dialog->findChild<QLineEdit*>("1001");
        name->selectAll();
        QTest::keyClicks(name, "c");
        QTest::mouseClick(dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
    });
    m_signals->clear();
    std::string target;
    EXPECT_TRUE(m_player->RenameFile(nullptr, target));
    // Only the base name was typed; the target keeps the movie's folder and its ".avi".
    EXPECT_EQ(target, m_folder.file("c.avi"));
    EXPECT_FALSE(m_player->Movie());
    EXPECT_EQ((*m_signals)["FileClose"], 1);
    for (const char* name : {"c.avi", "c.qlcomment", "c.kvd", "b.avi"})
        EXPECT_TRUE(exists(m_folder.file(name))) << name;
    for (const char* name : {"a.avi", "a.qlcomment", "a.kvd"})
        EXPECT_FALSE(exists(m_folder.file(name))) << name;
    EXPECT_NE(qltest::readTextFile(m_folder.file("c.qlcomment")).find("renamed with its comments"), std::string::npos);
    m_signals.reset();
    m_player.reset();
    // With the player gone, no a.qlcomment is written back at the old name.
    EXPECT_FALSE(exists(m_folder.file("a.qlcomment")));
}

TEST_F(PlayerFilesTest, ARenameTheToolsRefuseStillGivesTheConfirmedNameAndClosesTheMovie)
{
    OPEN_MOVIE_SET(a);
    // Another program removes the movie while the dialog is up: the tools cannot build its set.
    qltest::whenModal<QDialog>([&a](QDialog* dialog) {
        // The movie is removed while the dialog is up, so the rename is confirmed for a set the
        // tools can no longer build.
        std::filesystem::remove(a);
        dialog->findChild<QLineEdit*>("1001")->setText("c");
        dialog->findChild<QPushButton*>("1")->click();
    });
    std::string target;
    EXPECT_FALSE(m_player->RenameFile(nullptr, target));
    // The target still names the confirmed file, although the call answers false.
    EXPECT_EQ(target, m_folder.file("c.avi"));
    EXPECT_FALSE(m_player->Movie());
    // A rename asks no question of its own, so the single box is the tools' reason.
    EXPECT_EQ(m_boxes->shown().size(), 1u) << "the tools' reason";
    EXPECT_TRUE(exists(m_folder.file("a.kvd")));
    EXPECT_FALSE(exists(m_folder.file("c.kvd")));
}

TEST_F(PlayerFilesTest, ARenameNotConfirmedKeepsTheMovieOpen)
{
    OPEN_MOVIE_SET(a);
    const struct {
        const char* name;
        std::function<void(QDialog*)> act;
    } cases[] = {
        {"cancelled", [](QDialog* dialog) { dialog->findChild<QPushButton*>("2")->click(); }},
        {"unchanged",
         [](QDialog* dialog) {
             // "A" differs from "a" only in case, and it is taken as the same name: nothing is
             // renamed and the target keeps its value.
             dialog->findChild<QLineEdit*>("1001")->setText("A");
             dialog->findChild<QPushButton*>("1")->click();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qltest::whenModal<QDialog>(c.act);
        std::string target = "kept";
        EXPECT_FALSE(m_player->RenameFile(nullptr, target));
        EXPECT_EQ(target, "kept");
        EXPECT_TRUE(m_player->Movie());
        EXPECT_TRUE(exists(a));
    }
}

TEST_F(PlayerFilesTest, TheToolsDialogsAreOwnedByTheOwnersWindow)
{
    OPEN_MOVIE_SET(a);
    QWidget host;
    // RenameFile gets a child widget, and the dialog's parent turns out to be the top-level window
    // `host`.
    auto* child = new QWidget(&host);
    QWidget* parent = nullptr;
    qltest::whenModal<QDialog>([&parent](QDialog* dialog) {
        parent = dialog->parentWidget();
        dialog->findChild<QPushButton*>("2")->click();
    });
    std::string target;
    EXPECT_FALSE(m_player->RenameFile(child, target));
    EXPECT_EQ(parent, &host);
    // Finding the window must not have turned the child into a native widget.
    EXPECT_FALSE(child->testAttribute(Qt::WA_NativeWindow)) << "a child stays a plain widget";
    m_boxes->script(IDNO);
    EXPECT_FALSE(m_player->DeleteFile(child));
    ASSERT_EQ(m_boxes->shown().size(), 1u);
    // The message box, unlike the tools' dialog, is owned by the widget passed in.
    EXPECT_EQ(m_boxes->shown()[0].owner, child);
}

// ---- SaveAs

TEST_F(PlayerFilesTest, SaveAsRefusesADiscontinuousTimeAxisBeforeAnyDialog)
{
    const std::string set = openFieldSet();
    ASSERT_FALSE(set.empty());
    DialogLog log;
    ql::exportui::ScopedExportDialogs dialogs(fakes(log, [](FakeSave&) { return true; }));
    std::string target = "kept";
    // Both saves are refused before the factory makes any dialog, with one box each.
    EXPECT_FALSE(m_player->SaveAs(nullptr, nullptr, target));
    EXPECT_FALSE(m_player->SaveAsAVI(nullptr, target, nullptr));
    EXPECT_TRUE(log.made.empty());
    EXPECT_EQ(target, "kept");
    ASSERT_EQ(m_boxes->shown().size(), 2u);
    for (const ql::MessageBoxRequest& box : m_boxes->shown()) {
        EXPECT_EQ(box.text, kDiscontinuous);
        EXPECT_EQ(box.caption, kSaveAsTitle);
        EXPECT_EQ(box.style, MB_OK | MB_ICONERROR);
    }
}

TEST_F(PlayerFilesTest, SaveAsPicksTheDialogByTheFoldersSyncData)
{
    OPEN_MOVIE_SET(a);
    // A .qlbin of any name in the movie's folder is what selects the folder dialog; x.qlbin is not
    // named after the movie.
    for (bool withSyncData : {false, true}) {
        SCOPED_TRACE(withSyncData ? "with a .qlbin" : "plain folder");
        if (withSyncData) {
            // The file written in the second round stays for all of that round's cases.
            ASSERT_TRUE(qltest::writeQlbin(m_folder.file("x.qlbin"), qltest::QlbinFixture{}));
        }
        // Each round gets a fresh log and factory, so it sees only its own entry. The fake answers
        // false first, then true.
        for (bool ok : {false, true}) {
            DialogLog log;
            ql::exportui::ScopedExportDialogs dialogs(fakes(log, [&](FakeSave& dialog) {
                dialog.target = m_folder.file("new/s.avi");
                return ok;
            }));
            std::string target = "kept";
            EXPECT_EQ(m_player->SaveAs(nullptr, nullptr, target), ok);
            EXPECT_EQ(log.made, std::vector<std::string>{withSyncData ? "folderExportPlayRange" : "exportPlayRange"});
            EXPECT_EQ(target, ok ? m_folder.file("new/s.avi") : "kept");
            // Whatever the answer, the movie stays open.
            EXPECT_TRUE(m_player->Movie());
        }
    }
}

TEST_F(PlayerFilesTest, TheSaveDialogFindsThisSessionsCommentsAndRangeOnDisk)
{
    OPEN_MOVIE_SET(a);
    setComment(42, "noted just now");
    m_player->setPlayStart(100);
    m_player->setPlayEnd(150);
    DialogLog log;
    std::string seen;
    // The file is read while the fake dialog is "up", which shows the player writes comments and
    // range to disk before the dialog opens.
    ql::exportui::ScopedExportDialogs dialogs(fakes(log, [&](FakeSave&) {
        seen = qltest::readTextFile(m_folder.file("a.qlcomment"));
        return false;
    }));
    std::string target;
    m_player->SaveAs(nullptr, nullptr, target);
    EXPECT_NE(seen.find("noted just now"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Playback_StartFrame=100"), std::string::npos) << seen;
    // setPlayEnd(150) is stored as Playback_EndFrame=149, so the play end is exclusive and the
    // file holds the last frame played.
    EXPECT_NE(seen.find("Playback_EndFrame=149"), std::string::npos) << seen;
}

// ---- SaveAsAVI

TEST_F(PlayerFilesTest, SaveAsAviHandsTheInclusiveRangeAndKeepsTheCompressorOnlyOnSuccess)
{
    OPEN_MOVIE_SET(a);
    m_player->setPlayStart(30);
    m_player->setPlayEnd(31);
    // The player hands 2 to the dialog, and the dialog changes it to 4. The player keeps the 4
    // only when the dialog answers true.
    m_player->videoCompressionIndex = 2;
    for (bool ok : {false, true}) {
        DialogLog log;
        std::vector<int32_t> handed;
        int32_t indexShown = -1;
        ql::exportui::ScopedExportDialogs dialogs(fakes(
            log, [](FakeSave&) { return false; },
            [&](FakeAvi& dialog, const std::string& file, int32_t first, int32_t last) {
                EXPECT_EQ(file, a);
                handed = {first, last};
                indexShown = dialog.index;
                dialog.index = 4;
                dialog.output = m_folder.file("a_export.avi");
                return ok;
            }));
        std::string target = "kept";
        EXPECT_EQ(m_player->SaveAsAVI(nullptr, target, nullptr), ok);
        EXPECT_EQ(log.made, std::vector<std::string>{"aviExporterSetting"});
        // The range 30 up to end 31 is handed as the inclusive pair {30, 30}.
        EXPECT_EQ(handed, (std::vector<int32_t>{30, 30}));
        EXPECT_EQ(indexShown, 2);
        EXPECT_EQ(m_player->videoCompressionIndex, ok ? 4 : 2);
        EXPECT_EQ(target, ok ? m_folder.file("a_export.avi") : "kept");
    }
}

TEST_F(PlayerFilesTest, SaveAsAviTakesTheFolderDialogBesideSyncData)
{
    OPEN_MOVIE_SET(a);
    ASSERT_TRUE(qltest::writeQlbin(m_folder.file("x.qlbin"), qltest::QlbinFixture{}));
    DialogLog log;
    ql::exportui::ScopedExportDialogs dialogs(
        fakes(log, [](FakeSave&) { return false; }, [](FakeAvi&, const std::string&, int32_t, int32_t) { return false; }));
    std::string target;
    EXPECT_FALSE(m_player->SaveAsAVI(nullptr, target, nullptr));
    // With a .qlbin in the folder, the folder AVI entry is taken.
    EXPECT_EQ(log.made, std::vector<std::string>{"aviFolderExporterSetting"});
}

TEST_F(PlayerFilesTest, AMissingDialogAnswersFalse)
{
    OPEN_MOVIE_SET(a);
    // Every entry of an empty factory is empty, so no dialog can be made.
    ql::exportui::ScopedExportDialogs none(ExportDialogFactory{});
    std::string target = "kept";
    EXPECT_FALSE(m_player->SaveAs(nullptr, nullptr, target));
    EXPECT_FALSE(m_player->SaveAsAVI(nullptr, target, nullptr));
    EXPECT_FALSE(m_player->ExportPlayRangeDialog(nullptr, target));
    EXPECT_EQ(target, "kept");
    EXPECT_TRUE(m_player->Movie());
}

// ---- play-range exports for PlotData hosts

// Points the fake PlotData's log at a file of the test folder for the object's lifetime.
class PlotDataLog {
public:
    // setenv with overwrite 1 replaces any earlier value. The destructor unsets the variable, and
    // copying is deleted so that it is unset once.
    explicit PlotDataLog(std::string path) : m_path(std::move(path)) { ::setenv("QLTEST_PLOTDATA_LOG", m_path.c_str(), 1); }
    ~PlotDataLog() { ::unsetenv("QLTEST_PLOTDATA_LOG"); }
    PlotDataLog(const PlotDataLog&) = delete;
    PlotDataLog& operator=(const PlotDataLog&) = delete;
    std::string lines() const { return qltest::readTextFile(m_path); }

private:
    std::string m_path;
};

// Only exportAVI is filled; every other entry stays empty.
ExportDialogFactory formatExport(std::function<bool(FakeFormat&, const std::string&, int32_t, int32_t)> answer)
{
    ExportDialogFactory f;
    f.exportAVI = [answer]() -> std::unique_ptr<FormatExportDialog> {
        auto dialog = std::make_unique<FakeFormat>();
        FakeFormat* raw = dialog.get();
        // Through `raw`, the answer works on the dialog the player holds, as in the save fakes.
        dialog->answer = [answer, raw](const std::string& file, int32_t first, int32_t last) {
            return answer(*raw, file, first, last);
        };
        return dialog;
    };
    return f;
}

// A sync text file of one row per frame 0..239 at 30 frames a second.
bool writeFrameSync(const std::string& path)
{
    // The 240 rows cover frames 0..239, so rows.front() exists. The start time code is taken from
    // the first row.
    qltest::SyncTextFixture sync;
    sync.format = "ByTimeCode_HMSF";
    sync.radix = 30;
    sync.rows = qltest::frameRows(0, kMovieFrames - 1, 30);
    sync.startTimeCode = sync.rows.front().timeCode;
    return qltest::writeSyncText(path, sync);
}

// PlotData is looked for in the control library's own folder, where the build puts the fake.
TEST(PlotDataBinding, TheFolderIsTheControlLibrarysOwn)
{
    const std::string module = QL_MOVIEPLAYCONTROL_MODULE;
    // The folder is the module path up to its last '/'. For example, "/x/lib/m.so" gives "/x/lib".
    EXPECT_EQ(ql::plotdata::libraryFolder(), module.substr(0, module.rfind('/')));
    EXPECT_EQ(ql::plotdata::libraryFolder() + "/libPlotData.so", QLTEST_FAKE_PLOTDATA);
}

TEST_F(PlayerFilesTest, ExportTrimsSyncFilesAndGraphDataToTheRange)
{
    OPEN_MOVIE_SET(a);
    // s.txt beside a.avi is the sync file the export must copy, cut down to the range.
    ASSERT_TRUE(writeFrameSync(m_folder.file("s.txt")));
    ASSERT_EQ(ql::createFolder(m_folder.file("out")), S_OK);
    // A play range of 100 up to the exclusive end 200 is handed to the dialog as {100, 199}, and
    // it leaves 100 sync rows.
    m_player->setPlayStart(100);
    m_player->setPlayEnd(200);
    PlotDataLog plot(m_folder.file("plot.log"));
    std::vector<int32_t> handed;
    ql::exportui::ScopedExportDialogs dialogs(
        formatExport([&](FakeFormat& dialog, const std::string& file, int32_t first, int32_t last) {
            EXPECT_EQ(file, a);
            handed = {first, last};
            dialog.output = m_folder.file("out/x.avi");
            return true;
        }));
    std::string target;
    EXPECT_TRUE(m_player->ExportPlayRangeDialog(nullptr, target));
    EXPECT_EQ(target, m_folder.file("out/x.avi"));
    EXPECT_EQ(handed, (std::vector<int32_t>{100, 199}));
    const std::vector<qltest::SyncTextRow> rows = qltest::readSyncRows(m_folder.file("out/s.txt"));
    ASSERT_EQ(rows.size(), 100u);
    // The trimmed rows keep their source values, with frame 100 as "100.25", and are not
    // renumbered.
    EXPECT_EQ(rows.front().value, "100.25");
    EXPECT_EQ(rows.back().value, "199.25");
    // The PlotData trim is logged with the movie, the output folder, the frame count 240 and the
    // exclusive range 100 200.
    EXPECT_EQ(plot.lines(), "PLT_Trim " + a + " " + m_folder.file("out/") + " 240 100 200\n");
    EXPECT_TRUE(m_boxes->shown().empty());
}

// A sync copy that cannot be written is told to the user; the exported movie stands. Here the
// copy's name is our link back into the movie's folder: a dangling one (no file is made there) and
// one to the source's own sync file (which keeps its rows).
TEST_F(PlayerFilesTest, ExportTellsOfASyncCopyThatFailed)
{
    OPEN_MOVIE_SET(a);
    ASSERT_TRUE(writeFrameSync(m_folder.file("s.txt")));
    ASSERT_TRUE(writeFrameSync(m_folder.file("t.txt")));
    ASSERT_EQ(ql::createFolder(m_folder.file("out")), S_OK);
    // out/s.txt links back to the source s.txt, and out/t.txt is a dangling link to ../zz.txt.
    std::filesystem::create_symlink("../s.txt", m_folder.file("out/s.txt"));
    std::filesystem::create_symlink("../zz.txt", m_folder.file("out/t.txt"));
    ql::exportui::ScopedExportDialogs dialogs(formatExport([&](FakeFormat& dialog, const std::string&, int32_t, int32_t) {
        dialog.output = m_folder.file("out/x.avi");
        return true;
    }));
    const std::string before = qltest::readTextFile(m_folder.file("s.txt"));
    std::string target;
    EXPECT_TRUE(m_player->ExportPlayRangeDialog(nullptr, target));
    EXPECT_EQ(target, m_folder.file("out/x.avi"));
    // A single box covers the failed copies, and it names the output folder.
    ASSERT_EQ(m_boxes->shown().size(), 1u);
    EXPECT_NE(m_boxes->shown()[0].text.find(m_folder.file("out/")), std::string::npos) << m_boxes->shown()[0].text;
    EXPECT_EQ(qltest::readTextFile(m_folder.file("s.txt")), before);
    // The dangling link was not followed, so no zz.txt was created, and out/t.txt is still a link.
    EXPECT_FALSE(std::filesystem::exists(m_folder.file("zz.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder.file("out/t.txt")));
}

TEST_F(PlayerFilesTest, ExportSucceedsWithoutPlotData)
{
    OPEN_MOVIE_SET(a);
    ASSERT_EQ(ql::createFolder(m_folder.file("out")), S_OK);
    PlotDataLog plot(m_folder.file("plot.log"));
    ql::exportui::ScopedExportDialogs dialogs(formatExport([&](FakeFormat& dialog, const std::string&, int32_t, int32_t) {
        dialog.output = m_folder.file("out/x.avi");
        return true;
    }));
    // One round has no library in the folder and one has a file the loader refuses; the export
    // succeeds in both.
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a file the loader refuses" : "no library");
        qltest::TempFolder folder;
        if (damaged) {
            ASSERT_TRUE(qltest::writeTextFile(folder.file("libPlotData.so"), "not a library"));
        }
        // The PlotData lookup points at the temporary folder for this round.
        const ql::plotdata::ScopedPlotDataFolder elsewhere(folder.path());
        std::string target;
        EXPECT_TRUE(m_player->ExportPlayRangeDialog(nullptr, target));
        EXPECT_EQ(target, m_folder.file("out/x.avi"));
        // The target is cleared so the second command's result is checked on its own.
        target.clear();
        EXPECT_TRUE(m_player->ExportPlayRangeDialog2(nullptr, 3, target));
        EXPECT_EQ(target, m_folder.file("out/x.avi"));
    }
    // Nothing was logged, so the fake library was never used.
    EXPECT_EQ(plot.lines(), "");
}

TEST_F(PlayerFilesTest, ACancelledExportTouchesNothing)
{
    OPEN_MOVIE_SET(a);
    PlotDataLog plot(m_folder.file("plot.log"));
    ql::exportui::ScopedExportDialogs dialogs(formatExport([&](FakeFormat& dialog, const std::string&, int32_t, int32_t) {
        // The output is set although the answer is false, to show that it is ignored.
        dialog.output = m_folder.file("out/x.avi");
        return false;
    }));
    std::string target = "kept";
    EXPECT_FALSE(m_player->ExportPlayRangeDialog(nullptr, target));
    EXPECT_FALSE(m_player->ExportPlayRangeDialog2(nullptr, 3, target));
    EXPECT_EQ(target, "kept");
    EXPECT_EQ(plot.lines(), "");
    EXPECT_TRUE(m_player->Movie());
}

class PlayerMvExportTest : public PlayerFilesTest {
protected:
    // SET.MV (upper case): 400 pictures of 8 x 8 at 30 a second with a WAV, opened.
    std::string openSet()
    {
        const std::string base = m_folder.file("SET");
        // The set is made by the MV file component itself, with 8 x 8 pictures and 30 a second.
        ql::ComPtr<ql::_qlTimeCode> start = ql::newTimeCode();
        start->put_TimeCodeString(ql::Bstr("00:00:00:00").get());
        ql::ComPtr<ql::_qlMVFile> creator = ql::newMVFile();
        VARIANT_BOOL ok = VARIANT_FALSE;
        if (FAILED(creator->CreateMVFile(ql::Bstr(base + ".MV").get(), 8, 8, VARIANT_FALSE, playertest::kMvPictures, 1,
                                         0, start.get(), 30, &ok)) ||
            ok != VARIANT_TRUE || !qltest::writeMvPictures(base, 0, playertest::kMvPictures, ".bmp", 8, 8) ||
            !qltest::writeMvSound(base + ".WAV", playertest::kMvPictures * 1000 / 30 + 1))
            return {};
        return m_player->OpenFile(base + ".MV") ? base + ".MV" : std::string();
    }

    // The set's first, middle and last pictures, its .MV and its .WAV, read whole for a
    // before-and-after comparison.
    std::vector<std::string> sourceBytes() const
    {
        std::vector<std::string> bytes;
        for (const char* name : {"SET.MV", "SET.WAV", "SET00000.bmp", "SET00100.bmp", "SET00399.bmp"})
            bytes.push_back(qltest::readTextFile(m_folder.file(name)));
        return bytes;
    }
};

TEST_F(PlayerMvExportTest, AnMvMovieIsCopiedAsAShorterSet)
{
    const std::string set = openSet();
    ASSERT_FALSE(set.empty());
    ASSERT_TRUE(writeFrameSync(m_folder.file("s.txt")));
    ASSERT_EQ(ql::createFolder(m_folder.file("out")), S_OK);
    m_player->setPlayStart(100);
    m_player->setPlayEnd(200);
    PlotDataLog plot(m_folder.file("plot.log"));
    ql::exportui::ScopedExportDialogs dialogs(formatExport([](FakeFormat&, const std::string&, int32_t, int32_t) {
        // An MV movie goes through a file dialog, so any call to the AVI fake fails the test.
        ADD_FAILURE() << "an MV movie takes no AVI dialog";
        return false;
    }));
    ql::forms::ScopedFileDialogScript files;
    // The scripted answer of the save file dialog.
    files->script(QString::fromStdString(m_folder.file("out/cut.mv")));
    std::string target;
    // The 7 reappears as the first value of the PLT_Trim2 log line.
    EXPECT_TRUE(m_player->ExportPlayRangeDialog2(nullptr, 7, target));
    EXPECT_EQ(target, m_folder.file("out/cut.mv"));
    ASSERT_EQ(files->requests().size(), 1u);
    const ql::forms::FileDialogRequest& request = files->requests()[0];
    EXPECT_EQ(request.kind, ql::forms::FileDialogRequest::Kind::Save);
    // The filter is written as description|pattern.
    EXPECT_EQ(request.filter, QString::fromUtf8("MV ファイル (*.mv)|*.mv"));
    EXPECT_TRUE(request.overwritePrompt);

    // The copy is opened as an MV file to count its pictures: the range 100..199 gives 100.
    ql::ComPtr<ql::_qlMVFile> copy = ql::newMVFile();
    copy->put_FileName(ql::Bstr(target).get());
    int32_t count = 0;
    copy->get_NumberOfFile(&count);
    EXPECT_EQ(count, 100);
    // The copy's picture 0 comes from source picture 100, and its picture 99 from 199.
    EXPECT_EQ(qltest::mvPictureNumber(qltest::mvPictureName(m_folder.file("out/cut"), 0, ".BMP")), 100);
    EXPECT_EQ(qltest::mvPictureNumber(qltest::mvPictureName(m_folder.file("out/cut"), 99, ".BMP")), 199);
    EXPECT_FALSE(qltest::mvSoundFrames(m_folder.file("out/cut.WAV")).empty());
    const std::vector<qltest::SyncTextRow> rows = qltest::readSyncRows(m_folder.file("out/s.txt"));
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front().value, "100.25");
    EXPECT_EQ(rows.back().value, "199.25");
    // PLT_Trim2 gets the number passed in, the folder and the exclusive range, but no frame count.
    EXPECT_EQ(plot.lines(), "PLT_Trim2 7 " + m_folder.file("out/") + " 100 200\n");
    EXPECT_TRUE(m_boxes->shown().empty());
}

TEST_F(PlayerMvExportTest, ACancelledOrFailedMvCopyAnswersFalse)
{
    const std::string set = openSet();
    ASSERT_FALSE(set.empty());
    const std::vector<std::string> before = sourceBytes();
    PlotDataLog plot(m_folder.file("plot.log"));
    ql::forms::ScopedFileDialogScript files;
    // nullopt scripts a cancelled save dialog; the target keeps "kept".
    files->script(std::nullopt);
    std::string target = "kept";
    EXPECT_FALSE(m_player->ExportPlayRangeDialog2(nullptr, 7, target));
    EXPECT_EQ(target, "kept");
    EXPECT_TRUE(m_boxes->shown().empty());

    // The source set itself is chosen as the target, so the copy fails.
    files->script(QString::fromStdString(set));
    EXPECT_FALSE(m_player->ExportPlayRangeDialog2(nullptr, 7, target));
    // A failed copy clears the target to an empty string, unlike the cancel.
    EXPECT_EQ(target, "");
    // A failed copy answers False without a word.
    EXPECT_TRUE(m_boxes->shown().empty());
    EXPECT_EQ(sourceBytes(), before);
    EXPECT_EQ(plot.lines(), "");
    EXPECT_TRUE(m_player->Movie());
}

// ---- SnapShot

QColor colourOfFrame(int frame)
{
    // Each channel is the frame times a factor, modulo 256. For example, frame 10 gives (670 %
    // 256, 1510 % 256, 290 % 256) = (158, 230, 34).
    return QColor((frame * 67) % 256, (frame * 151) % 256, (frame * 29) % 256);
}

// Paints the colour of the player's current frame, as a host's view draws the frame shown.
class FrameColourWidget : public QWidget {
public:
    // Holds a reference to the player, so the widget must not outlive it. 32 x 24 is the size the
    // frames are decoded at.
    explicit FrameColourWidget(const ql::qlPlayer& player) : m_player(player) { resize(32, 24); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colourOfFrame(m_player.FrameNumber()));
    }

private:
    const ql::qlPlayer& m_player;
};

// The centre colour of every picture of the recording.
std::vector<QColor> recordedColours(const std::string& path)
{
    std::vector<QColor> colours;
    // Decodes every picture at 32 x 24 as BGRA. On failure the vector stays empty and will not
    // equal any expected list.
    const auto frames = qltest::ffmpegDecodeFramesBgra(path, 32, 24);
    if (!frames)
        return colours;
    for (const std::vector<uint8_t>& frame : *frames) {
        // The centre pixel, row 12 and column 16, starts (12 × 32 + 16) × 4 = 1600 bytes in. BGRA
        // order puts red at p[2].
        const uint8_t* p = frame.data() + (size_t(12) * 32 + 16) * 4;
        colours.emplace_back(p[2], p[1], p[0]);
    }
    return colours;
}

double rateOf(const std::string& ratio)
{
    const size_t slash = ratio.find('/');
    // Without a slash, or with a zero denominator, the rate is 0, so "0/0" gives 0 rather than
    // NaN. "60/1" gives 60.
    if (slash == std::string::npos || std::stod(ratio.substr(slash + 1)) == 0)
        return 0;
    return std::stod(ratio.substr(0, slash)) / std::stod(ratio.substr(slash + 1));
}

TEST_F(PlayerFilesTest, SnapShotRecordsOnePicturePerFrameOfTheRange)
{
    OPEN_MOVIE_SET(a);
    QLTEST_REQUIRE_TOOL("ffprobe");
    FrameColourWidget target(*m_player);
    target.show();
    const struct {
        int start, end;
        double playRate;
        double pictureRate; // 0: not checked (one picture has no rate)
    } cases[] = {{10, 15, 1.0, 30.0}, {100, 103, 2.0, 60.0}, {kMovieFrames - 1, kMovieFrames, 1.0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // The ranges move forward: the end first, since the start stays below it.
        m_player->setPlayEnd(c.end);
        m_player->setPlayStart(c.start);
        ASSERT_EQ(m_player->setPlayRate(c.playRate), S_OK);
        const std::string path = m_folder.file("snap" + std::to_string(c.start) + ".avi");
        ASSERT_TRUE(m_player->SnapShot(&target, path));
        // The recording leaves the player on the range's last frame, end − 1.
        EXPECT_EQ(m_player->FrameNumber(), c.end - 1);
        std::vector<QColor> expected;
        for (int frame = c.start; frame < c.end; ++frame)
            expected.push_back(colourOfFrame(frame));
        EXPECT_EQ(recordedColours(path), expected);
        const std::string probe = qltest::ffprobeStream(path, "v:0");
        // One picture per frame: nb_frames is end − start.
        EXPECT_EQ(qltest::probeValue(probe, "nb_frames"), std::to_string(c.end - c.start));
        if (c.pictureRate > 0) {
            EXPECT_NEAR(rateOf(qltest::probeValue(probe, "avg_frame_rate")), c.pictureRate, 0.01);
        }
    }
    EXPECT_TRUE(m_boxes->shown().empty());
}

TEST_F(PlayerFilesTest, SnapShotPausesAPlayingMovieAndRefusesOtherCommandsMeanwhile)
{
    OPEN_MOVIE_SET(a);
    QLTEST_REQUIRE_TOOL("ffprobe");
    FrameColourWidget target(*m_player);
    target.show();
    m_player->setPlayStart(10);
    m_player->setPlayEnd(15);
    m_player->Play();
    tickAt(100);
    ASSERT_TRUE(m_player->Playing());
    // Each frame the recording shows, the host's clock moves on half a second and asks for more.
    uint64_t ms = 100;
    std::vector<bool> others;
    // During the recording, every frame change moves the host clock on 500 ms and tries three
    // other commands, all of which must be refused.
    QObject::connect(m_player.get(), &ql::qlPlayer::ChangeFrameNumber, m_player.get(), [&] {
        tickAt(ms += 500);
        std::string name;
        others.push_back(m_player->DeleteFile(nullptr));
        others.push_back(m_player->RenameFile(nullptr, name));
        others.push_back(m_player->SnapShot(&target, m_folder.file("second.avi")));
    });
    const std::string path = m_folder.file("snap.avi");
    EXPECT_TRUE(m_player->SnapShot(&target, path));
    EXPECT_FALSE(m_player->Playing());
    // The recording stops on frame 14, the last of 10..15, with the movie paused.
    EXPECT_EQ(m_player->FrameNumber(), 14);
    // In spite of the 500 ms jumps, each frame of the range is recorded once, in order.
    EXPECT_EQ(recordedColours(path),
              (std::vector<QColor>{colourOfFrame(10), colourOfFrame(11), colourOfFrame(12), colourOfFrame(13),
                                   colourOfFrame(14)}));
    ASSERT_FALSE(others.empty());
    EXPECT_EQ(others, std::vector<bool>(others.size(), false));
    EXPECT_TRUE(m_boxes->shown().empty()) << "a refused command asks nothing";
    EXPECT_FALSE(exists(m_folder.file("second.avi")));
    EXPECT_TRUE(exists(a));
}

TEST_F(PlayerFilesTest, ASnapShotThatCannotBeMadeShowsTheErrorBox)
{
    OPEN_MOVIE_SET(a);
    // Without a target widget, nothing can be recorded, so the error box shows.
    EXPECT_FALSE(m_player->SnapShot(nullptr, m_folder.file("snap.avi")));
    ASSERT_EQ(m_boxes->shown().size(), 1u);
    EXPECT_EQ(m_boxes->shown()[0].text, "エラーが発生したため処理を行うことができません。");
    EXPECT_EQ(m_boxes->shown()[0].caption, "QL_MoviePlayControl");
    EXPECT_EQ(m_boxes->shown()[0].style, MB_OK | MB_ICONERROR);
    EXPECT_FALSE(exists(m_folder.file("snap.avi")));
}

// On a camera card through FUSE each spelling of a name has its own inode: a recording whose
// target reaches the open movie, or a file of its set, through its folder spelt in another case
// would replace it all the same. It is refused with the error box and nothing on the card changes;
// a free name takes the recording and leaves the movie's files as they were.
TEST_F(PlayerFilesTest, ASnapShotNeverReplacesAFileOfTheOpenMovieOnACard)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    qltest::FatImage card;
    // The test needs a FAT image it can mount; QLTEST_REQUIRE_FAT_IMAGE checks that one is
    // available.
    QLTEST_REQUIRE_FAT_IMAGE(card);
    ASSERT_EQ(ql::createFolder(card.file("DCIM")), S_OK);
    ASSERT_TRUE(qltest::writeFixtureAvi(card.file("DCIM/TAKE1.AVI"), qltest::rawFixture(16, 8, 4)).ok());
    ASSERT_TRUE(qltest::writeTextFile(card.file("DCIM/TAKE1.KVD"), "kvd"));
    ASSERT_TRUE(m_player->OpenFile(card.file("DCIM/TAKE1.AVI")));
    FrameColourWidget target(*m_player);
    target.show();
    const qltest::FolderSnapshot before = qltest::folderSnapshot(card.path());
    // The folder in another case, both folder and name in another case, and the set's KVD spelt in
    // lower case.
    for (const char* name : {"dcim/TAKE1.AVI", "Dcim/take1.avi", "dcim/take1.kvd"}) {
        SCOPED_TRACE(name);
        m_boxes->clear();
        EXPECT_FALSE(m_player->SnapShot(&target, card.file(name)));
        ASSERT_EQ(m_boxes->shown().size(), 1u);
        EXPECT_EQ(m_boxes->shown()[0].text, "エラーが発生したため処理を行うことができません。");
    }
    EXPECT_EQ(qltest::folderSnapshot(card.path()), before) << "no file of the card changed";

    EXPECT_TRUE(m_player->SnapShot(&target, card.file("dcim/snap.avi"))) << "a free name there is recorded";
    // The recording is not read back: fusefat loses small writes that go back into a file, as the
    // writer's header patch does. What it must hold is where the recording went and what it left.
    qltest::FolderSnapshot after = qltest::folderSnapshot(card.path());
    // erase_if answers how many entries it removed. The lowercase comparison finds the recording
    // whatever case the card reports.
    const size_t recorded =
        std::erase_if(after, [](const auto& entry) { return ql::asciiLowercased(entry.first) == "dcim/snap.avi"; });
    EXPECT_EQ(recorded, 1u) << "recorded under the free name";
    EXPECT_EQ(after, before) << "the open movie's files are byte for byte as they were, nothing else was added";
    // The card goes before the fixture: nothing of it may stay open.
    m_player->CloseFile();
}

TEST_F(PlayerFilesTest, APictureTimeThatIsNotPositiveShowsTheErrorBox)
{
    OPEN_MOVIE_SET(a);
    // A play rate the player takes, whose product with 30 pictures a second overflows: 1 / inf is 0.
    ASSERT_EQ(m_player->setPlayRate(1e308), S_OK);
    FrameColourWidget target(*m_player);
    target.show();
    EXPECT_FALSE(m_player->SnapShot(&target, m_folder.file("snap.avi")));
    ASSERT_EQ(m_boxes->shown().size(), 1u);
    EXPECT_EQ(m_boxes->shown()[0].text, "エラーが発生したため処理を行うことができません。");
    EXPECT_FALSE(exists(m_folder.file("snap.avi")));
}

} // namespace
