// SIGTERM and SIGINT close the viewer as Ctrl+W does: the session's play range and comments and the
// settings are written and the temporary time base is removed, also with a dialog up.
#include <gtest/gtest.h>

#include <csignal>

#include <QAction>
#include <QDialog>
#include <QTest>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "platform/com/bstr.h"
#include "testsupport/qt_application.h"
#include "viewer/tests/viewer_fixture.h"

namespace {

using viewertest::readText;

class QuitSignal : public viewertest::ViewerTest {
protected:
    std::string tempFolder() const { return m_folder.file("tmp"); }
    bool temporaryFilesLeft() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(tempFolder()))
            if (entry.path().extension() == ".mv")
                return true;
        return false;
    }
    viewertest::ScopedEnv m_tmp{"TMPDIR", m_folder.file("tmp")};
};

TEST_F(QuitSignal, ClosesAsCtrlWAndWritesTheSession)
{
    struct Case {
        const char* name;
        int signal;
        bool withDialog;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM, false}, Case{"SIGINT", SIGINT, false},
                          Case{"SIGTERM over a dialog", SIGTERM, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(tempFolder());
        const std::string path = movie(std::string("session") + std::to_string(c.signal) + (c.withDialog ? "d" : ""));
        ql::viewer::frmMain& window = start({path});
        window.show();
        ASSERT_TRUE(temporaryFilesLeft()) << "the movie's time base";
        ql::qlPlayer& player = window.usrPlayer();
        player.setPlayEnd(21);
        player.setPlayStart(4);
        ql::ComPtr<ql::_qlComment> comments;
        ASSERT_EQ(player.Movie()->get_InternalComment(comments.put()), S_OK);
        comments->SetComment(6, ql::Bstr(std::string("edited")).get());
        player.Play();

        if (c.withDialog) {
            bool dialogClosed = false;
            qltest::whenModal<QDialog>([&](QDialog* dialog) {
                QObject::connect(dialog, &QDialog::finished, [&] { dialogClosed = true; });
                std::raise(c.signal);
            });
            window.findChild<QAction*>("mnuViewVideoViewSettings")->trigger();
            EXPECT_TRUE(dialogClosed);
        } else {
            ASSERT_EQ(std::raise(c.signal), 0);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
        EXPECT_FALSE(player.Playing());
        m_window.reset();

        const std::string stored = readText(path.substr(0, path.rfind('.')) + ".qlcomment");
        EXPECT_NE(stored.find("Playback_StartFrame=4"), std::string::npos) << stored;
        EXPECT_NE(stored.find("Playback_EndFrame=20"), std::string::npos) << stored;
        EXPECT_NE(stored.find("6 = edited"), std::string::npos) << stored;
        EXPECT_NE(readText(settingsFile()).find("File0=" + path), std::string::npos);
        EXPECT_FALSE(temporaryFilesLeft());
    }
}

// A signal that comes while the window loads (the open lets pending events run) ends the program
// all the same: the window is not shown afterwards to wait for a close that has come already.
TEST_F(QuitSignal, DuringTheLoadTheWindowIsNeverShown)
{
    std::filesystem::create_directories(tempFolder());
    const std::string path = movie("early");
    m_window = std::make_unique<ql::viewer::frmMain>(m_env);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    m_window->Load({path});
    EXPECT_FALSE(m_window->showAsStarted());
    EXPECT_FALSE(m_window->isVisible());
    m_window.reset();
    EXPECT_NE(readText(settingsFile()).find("File0=" + path), std::string::npos);
    EXPECT_FALSE(temporaryFilesLeft());
}

} // namespace
