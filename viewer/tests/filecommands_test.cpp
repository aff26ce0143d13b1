// The File menu's movie commands and the panes' export button: the player does the work (with fake
// export dialogs here), the window marks the panes, keeps the view across a rename and opens each
// new result in a new minimised viewer.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "movieplaycontrol/export/dialogs.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "testsupport/qt_application.h"
#include "viewer/tests/viewer_fixture.h"

namespace {

using viewertest::ViewerTest;

// Tests of the main window's File commands and the panes' export button, with fake export dialogs
// put in by ScopedExportDialogs from the fixture's factory. Each fake answers with the fixture's
// m_answer and hands back m_result as the written file; FakeAvi also records each pane's write
// mark into m_marks as it finds them. The tests trigger a command by its object name and then
// check the marks, the new-viewer start requests in m_starts, the message boxes, the restored view
// and the recent-file list.
struct FakeSave : ql::exportui::PlayRangeSaveDialog {
    bool answer = true;
    std::string target;
    bool ShowDialog(QWidget*, ql::qlPlayer&, ql::qlVideoStreams*) override { return answer; }
    std::string TargetFileName() const override { return target; }
};

// Notes the panes' export marks as the dialog finds them.
struct FakeAvi : ql::exportui::AviExportDialog {
    bool answer = true;
    std::string output;
    // Points at the fixture's m_marks; set by the factory before ShowDialog runs.
    std::vector<bool>* marks = nullptr;
    int32_t videoCompressionIndex() const override { return 0; }
    void setVideoCompressionIndex(int32_t) override {}
    bool ShowDialog(QWidget*, ql::qlPlayer&, ql::qlVideoStreams* videos, const std::string&, int32_t, int32_t) override
    {
        marks->clear();
        for (int i = 0; videos && i < videos->StreamCount(); ++i)
            marks->push_back(videos->pane(i)->isWrite());
        return answer;
    }
    std::string OutputFileName() const override { return output; }
};

class ViewerFileCommands : public ViewerTest {
protected:
    ql::exportui::ExportDialogFactory factory()
    {
        ql::exportui::ExportDialogFactory f;
        // Each dialog copies m_answer and m_result when it is made, so a test that changes
        // m_answer affects the next command only.
        const auto save = [this] {
            auto dialog = std::make_unique<FakeSave>();
            dialog->answer = m_answer;
            dialog->target = m_result;
            return std::unique_ptr<ql::exportui::PlayRangeSaveDialog>(std::move(dialog));
        };
        const auto avi = [this] {
            auto dialog = std::make_unique<FakeAvi>();
            dialog->answer = m_answer;
            dialog->output = m_result;
            dialog->marks = &m_marks;
            return std::unique_ptr<ql::exportui::AviExportDialog>(std::move(dialog));
        };
        // The folder variants get the same fakes, so the tests pass whichever one the player
        // picks.
        f.exportPlayRange = save;
        f.folderExportPlayRange = save;
        f.aviExporterSetting = avi;
        f.aviFolderExporterSetting = avi;
        return f;
    }
    std::vector<std::string> newViewer(const std::string& path) const
    {
        // The arguments a new viewer must get: the path is one argument after "--", blanks and
        // quotes included.
        return {"--minimized", "--", path};
    }

    bool m_answer = true;
    // Blanks and double quotes check that the path reaches the new viewer whole.
    std::string m_result = "/saved/as a \"new\" movie.qlvideo";
    std::vector<bool> m_marks;
    ql::exportui::ScopedExportDialogs m_fakes{factory()};
};

QAction* item(ql::viewer::frmMain& w, const char* name)
{
    return w.findChild<QAction*>(QString::fromLatin1(name));
}

TEST_F(ViewerFileCommands, SavedPlayRangeOpensInANewMinimisedViewer)
{
    const std::string a = movie("a");
    auto& w = start({a});
    item(w, "mnuFileExportRaw")->trigger();
    ASSERT_EQ(m_starts->requests().size(), 1u);
    EXPECT_EQ(m_starts->requests()[0].program, m_env.programPath);
    EXPECT_EQ(m_starts->requests()[0].arguments, newViewer(m_result));
    EXPECT_TRUE(w.usrPlayer().Movie()) << "the first viewer keeps its movie";

    // With both dialogs cancelled, neither command asks for a new viewer.
    m_answer = false;
    item(w, "mnuFileExportRaw")->trigger();
    item(w, "mnuFileExport")->trigger();
    EXPECT_EQ(m_starts->requests().size(), 1u) << "nothing starts after a cancelled dialog";
}

TEST_F(ViewerFileCommands, MenuExportMarksEveryPane)
{
    auto& w = start({movie("three", 3)});
    // Cleared first, so every true mark seen by the dialog is set by the command itself.
    for (int i = 0; i < 3; ++i)
        w.usrVideos().SetWriteStatus(i, false);
    item(w, "mnuFileExport")->trigger();
    EXPECT_EQ(m_marks, (std::vector<bool>{true, true, true}));
    ASSERT_EQ(m_starts->requests().size(), 1u);
    EXPECT_EQ(m_starts->requests()[0].arguments, newViewer(m_result));
}

TEST_F(ViewerFileCommands, PaneButtonMarksThePanesShowingItsStream)
{
    auto& w = start({movie("three", 3)});
    // The fourth pane count gives panes 0 to 3; pane 3 is then set to stream 1, so panes 1 and 3
    // both show it.
    item(w, "mnuViewVideo3")->trigger();
    w.usrVideos().setStreamIndex(3, 1);
    w.usrPlayer().Play();
    emit w.usrVideos().RequestExportAVI(1, nullptr);
    // The export pauses a playing player before the dialog opens.
    EXPECT_FALSE(w.usrPlayer().Playing());
    EXPECT_EQ(m_marks, (std::vector<bool>{false, true, false, true}));
    ASSERT_EQ(m_starts->requests().size(), 1u);
    EXPECT_EQ(m_starts->requests()[0].arguments, newViewer(m_result));
}

TEST_F(ViewerFileCommands, AViewerThatCannotStartIsNamedInABox)
{
    auto& w = start({movie("a")});
    // A start request with no answer fails, and the window reports it in an error box quoting the
    // path.
    m_starts->answer = std::nullopt;
    item(w, "mnuFileExportRaw")->trigger();
    ASSERT_EQ(m_boxes->shown().size(), 1u);
    EXPECT_EQ(m_boxes->shown()[0].text, "'" + m_result + "' を新しいウィンドウで開くことができません。");
    EXPECT_EQ(m_boxes->shown()[0].style & MB_ICONERROR, MB_ICONERROR);
}

TEST_F(ViewerFileCommands, RenameKeepsTheViewAndThePlayRange)
{
    // OpenAndPlay is on, yet after the rename the movie must not play.
    writeConfig("OpenAndPlay=1\n");
    auto& w = start({movie("three", 3, 90)});
    w.usrPlayer().Pause();
    item(w, "mnuViewVideo1")->trigger();
    w.usrVideos().setStreamIndex(0, 2);
    w.usrVideos().setStreamIndex(1, 0);
    w.usrVideos().setFitMode(0, false);
    w.usrVideos().setZoom(0, 50);
    w.usrVideos().setFitMode(1, true);
    w.usrPlayer().setPlayStart(10);
    w.usrPlayer().setPlayEnd(60);
    w.usrPlayer().setFrameNumber(20);
    // Pane 1 fits, so its zoom is whatever fitting gave; it is compared with itself after the
    // rename.
    const double zoom1 = w.usrVideos().pane(1)->Zoom();

    // Fills the rename dialog's name box and presses its button, both found by object name.
    qltest::whenModal<QDialog>([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("1001")->setText("renamed");
        dialog->findChild<QPushButton*>("1")->click();
    });
    item(w, "mnuFileRename")->trigger();
    const std::string renamed = m_folder.file("renamed.qlvideo");
    ASSERT_TRUE(std::filesystem::exists(renamed));
    ASSERT_TRUE(w.usrPlayer().Movie());
    // The old name is dropped from place 0 and the opened new name takes it.
    EXPECT_EQ(w.recentFiles().at(0), renamed);
    EXPECT_EQ(w.usrVideos().StreamCount(), 2);
    EXPECT_TRUE(item(w, "mnuViewVideo1")->isChecked());
    EXPECT_EQ(w.usrVideos().pane(0)->VideoIndex(), 2);
    EXPECT_EQ(w.usrVideos().pane(1)->VideoIndex(), 0);
    EXPECT_FALSE(w.usrVideos().pane(0)->FitMode());
    EXPECT_DOUBLE_EQ(w.usrVideos().pane(0)->Zoom(), 50);
    EXPECT_TRUE(w.usrVideos().pane(1)->FitMode());
    EXPECT_DOUBLE_EQ(w.usrVideos().pane(1)->Zoom(), zoom1);
    EXPECT_EQ(w.usrPlayer().PlayStart(), 10);
    EXPECT_EQ(w.usrPlayer().PlayEnd(), 60);
    EXPECT_EQ(w.usrPlayer().FrameNumber(), 20);
    EXPECT_FALSE(w.usrPlayer().Playing()) << "no start option after a rename";
    EXPECT_EQ(w.windowTitle().toStdString(), "renamed.qlvideo - コルベルビューワ");
}

TEST_F(ViewerFileCommands, DeletingTheMovieDropsItFromTheRecentFiles)
{
    std::vector<std::string> paths;
    for (int i = 1; i <= 5; ++i)
        paths.push_back(movie("m" + std::to_string(i)));
    auto& w = start();
    // Opened in order, so m5 is newest at place 0 and m1 at place 4.
    for (const std::string& p : paths)
        ASSERT_TRUE(w.OpenMovie(p));
    // Answers the delete confirmation with Yes.
    m_boxes->script(IDYES);
    item(w, "mnuFileDelete")->trigger();
    EXPECT_FALSE(std::filesystem::exists(paths[4]));
    EXPECT_FALSE(w.usrPlayer().Movie());
    // Lets the File menu fill its recent-file items as when it opens.
    w.mnuFile()->aboutToShow();
    for (int i = 0; i < 4; ++i) {
        QAction* place = item(w, ("mnuFileMRU" + std::to_string(i)).c_str());
        EXPECT_EQ(place->text().toStdString(), "&" + std::to_string(i + 1) + " " + paths[size_t(3 - i)]);
        EXPECT_TRUE(place->isEnabled());
    }
    for (int i = 4; i < 8; ++i) {
        QAction* place = item(w, ("mnuFileMRU" + std::to_string(i)).c_str());
        EXPECT_EQ(place->text().toStdString(), "最近使ったファイル");
        EXPECT_FALSE(place->isEnabled());
    }
    // The count is 7 after dropping the newest, however many places hold a path; empty places show
    // the placeholder text, disabled.
    EXPECT_NE(viewertest::readText(settingsFile()).find("Count=7\r\n"), std::string::npos);
}

} // namespace
