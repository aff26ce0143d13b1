// One real second viewer: the path travels as one argument, never through a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <signal.h>

#include <QAction>

#include "movieplaycontrol/export/dialogs.h"
#include "viewer/tests/viewer_fixture.h"

namespace {

using namespace std::chrono_literals;
using viewertest::readText;

// Starts for real and keeps the new process's id, so the test can end exactly that process.
class KeepingStarter : public ql::forms::ProcessStarter {
public:
    std::optional<int64_t> start(const ql::forms::ProcessRequest& request) override
    {
        pid = m_real.start(request);
        return pid;
    }
    std::optional<int64_t> pid;

private:
    ql::forms::DetachedProcessStarter m_real;
};

// The save dialog's answer: the movie "written" under the odd name.
struct SavedAs : ql::exportui::PlayRangeSaveDialog {
    explicit SavedAs(std::string path) : target(std::move(path)) {}
    bool ShowDialog(QWidget*, ql::qlPlayer&, ql::qlVideoStreams*) override { return true; }
    std::string TargetFileName() const override { return target; }
    std::string target;
};

TEST(ViewerNewInstance, OddResultPathOpensInASecondViewer)
{
    viewertest::ensureApplication();
    qltest::TempFolder folder;
    viewertest::ScopedEnv config("XDG_CONFIG_HOME", folder.file("config"));
    viewertest::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    // The second viewer starts by removing what killed ones left in its temp folder: the test's own.
    std::filesystem::create_directories(folder.file("tmp"));
    viewertest::ScopedEnv temp("TMPDIR", folder.file("tmp"));
    ql::ScopedMessageBoxRecorder boxes;
    const std::string plain = viewertest::writeMovie(folder.path(), "plain");
    ASSERT_FALSE(plain.empty());
    const std::string odd = folder.file("a b \"q\"; $(touch x).qlvideo");
    std::filesystem::copy_file(plain, odd);
    ql::exportui::ExportDialogFactory fakes;
    fakes.exportPlayRange = fakes.folderExportPlayRange = [odd] { return std::make_unique<SavedAs>(odd); };
    ql::exportui::ScopedExportDialogs dialogs(fakes);

    KeepingStarter starter;
    ql::forms::ProcessStarter* previous = ql::forms::setProcessStarter(&starter);
    {
        ql::viewer::Environment env;
        env.programPath = QLTEST_VIEWER_PROGRAM;
        env.programFolder = folder.file("program");
        env.startFolder = folder.path();
        ql::viewer::frmMain first(env);
        first.Load({plain});
        // The second viewer's settings apart from the first one's, which keeps writing its own.
        viewertest::ScopedEnv secondConfig("XDG_CONFIG_HOME", folder.file("second"));
        first.findChild<QAction*>("mnuFileExportRaw")->trigger();
    }
    ql::forms::setProcessStarter(previous);
    ASSERT_TRUE(starter.pid.has_value());
    EXPECT_TRUE(boxes->shown().empty());

    const std::string settings = folder.file("second/Quasarline/コルベルビューワ/コルベルビューワ.ini");
    const std::string listed = "File0=" + odd + "\r\n";
    bool opened = false;
    for (auto waited = 0ms; waited < 20s && !opened; waited += 50ms) {
        std::this_thread::sleep_for(50ms);
        opened = readText(settings).find(listed) != std::string::npos;
    }
    const pid_t pid = pid_t(*starter.pid);
    ::kill(pid, SIGTERM);
    // A sanitizer build on a loaded machine takes seconds to end (the leak check at exit).
    for (int i = 0; i < 2000 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(10ms);

    EXPECT_TRUE(opened) << readText(settings);
    EXPECT_EQ(::kill(pid, 0), -1) << "SIGTERM closes the viewer";
    for (const auto& entry : std::filesystem::directory_iterator(folder.file("tmp")))
        EXPECT_NE(entry.path().extension(), ".mv") << "the viewer removes its temporary files";
    EXPECT_FALSE(std::filesystem::exists(folder.file("x")));
    EXPECT_FALSE(std::filesystem::exists("x"));
}

} // namespace
