// The real KorvelViewer on an Xvfb display of its own, with no QL_COM_REGISTRY and an empty
// $XDG_CONFIG_HOME, opening the generated sample: the title, three panes (colour, grey, and the
// Bayer track developed to colour by the codec found without a variable), waveforms once they are
// switched on, playing with OpenAndPlay=1, Ctrl+W, the settings it leaves; and scripts/run-viewer
// without a display. Screenshots stay in build/test-artifacts/viewer/<test>/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "testsupport/tempfolder.h"
#include "viewer/e2e/shot_check.h"
#include "viewer/e2e/xsession.h"

namespace fs = std::filesystem;

namespace {

const std::string kTitle = "コルベルビューワ";

// One sample for every test of the run, made again when the generator is newer; a lock keeps
// parallel tests from making it twice.
std::string sample()
{
    const fs::path folder = fs::path(QL_E2E_ARTIFACTS) / "sample";
    fs::create_directories(folder);
    const fs::path movie = folder / "sample.qlvideo";
    const int lock = ::open((folder / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        return {};
    std::error_code ec;
    if (!fs::exists(movie) || fs::last_write_time(QL_MAKE_SAMPLE) > fs::last_write_time(movie, ec)) {
        if (!qle2e::runTool({QL_MAKE_SAMPLE, movie.string()}, 120000))
            fs::remove(movie, ec);
    }
    ::close(lock);
    return fs::exists(movie) ? fs::canonical(movie).string() : std::string{};
}

// The X class of the viewer's windows, its pop-up menus included.
const std::string kProgramClass = "KorvelViewer";

// Polls pred every 100 ms until it holds or timeoutMs passed.
template <class P>
bool eventually(P pred, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of one ini section, without line ends.
std::vector<std::string> section(const std::string& text, const std::string& name)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[')
            inside = line == "[" + name + "]";
        else if (inside && !line.empty())
            lines.push_back(line);
    }
    return lines;
}

class ViewerE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sample = sample();
        ASSERT_FALSE(m_sample.empty()) << "ql_make_sample failed";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_artifacts = fs::path(QL_E2E_ARTIFACTS) / info->name();
        fs::remove_all(m_artifacts);
        fs::create_directories(m_artifacts);
        ASSERT_FALSE(m_display.name().empty()) << "Xvfb did not start";
        setenv("DISPLAY", m_display.name().c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QL_COM_REGISTRY");
        // No session bus here: the sound library's bus client would start one by forking, and a
        // forked child of a threaded sanitizer build can hang in the allocator. A desktop has one.
        if (!getenv("DBUS_SESSION_BUS_ADDRESS"))
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        // A viewer starts by removing what killed ones left in its temp folder: its own here.
        setenv("TMPDIR", m_temp.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    // A program folder of its own for a run with start options: a copy of the program beside
    // links to the build's libraries, and share/ linked so the registry is the build's.
    std::string programWithOptions(const std::string& configIf)
    {
        const fs::path bin = fs::path(m_programs.path()) / "bin";
        fs::create_directories(bin);
        const fs::path built = fs::path(QL_VIEWER_PROGRAM).parent_path();
        for (const auto& entry : fs::directory_iterator(built))
            if (entry.path().filename().string().find(".so") != std::string::npos)
                fs::create_symlink(entry.path(), bin / entry.path().filename());
        fs::create_directory_symlink(built.parent_path() / "share", fs::path(m_programs.path()) / "share");
        const fs::path program = bin / fs::path(QL_VIEWER_PROGRAM).filename();
        fs::copy_file(QL_VIEWER_PROGRAM, program);
        std::ofstream(bin / "Config.if", std::ios::binary) << configIf;
        return program.string();
    }

    QImage shot(const std::string& name)
    {
        const std::string path = (m_artifacts / (name + ".png")).string();
        EXPECT_TRUE(qle2e::screenshot(path)) << path;
        return QImage(QString::fromStdString(path));
    }

    // Screenshots until `count` panes show one frame, or the time is up; the panes last seen.
    std::vector<qle2e::PaneShot> waitForPanes(size_t count, const std::string& name, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::vector<qle2e::PaneShot> panes;
        do {
            panes = qle2e::findPanes(shot(name));
            if (panes.size() == count)
                return panes;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return panes;
    }

    std::string settings() const
    {
        return readFile(fs::path(m_config.path()) / "Quasarline" / kTitle / (kTitle + ".ini"));
    }

    std::string windowName() const { return fs::path(m_sample).filename().string() + " - " + kTitle; }

    std::string m_sample;
    fs::path m_artifacts;
    qle2e::XvfbDisplay m_display;
    qltest::TempFolder m_config{"qle2econfig"};
    qltest::TempFolder m_programs{"qle2eprogram"};
    qltest::TempFolder m_temp{"qle2etemp"};
};

TEST_F(ViewerE2E, OpensTheSampleInThreePanesShowsWaveformsAndClosesOnCtrlW)
{
    qle2e::Child viewer;
    ASSERT_TRUE(viewer.start({QL_VIEWER_PROGRAM, m_sample}));
    const unsigned long window = qle2e::waitForWindow(windowName(), 30000);
    ASSERT_NE(window, 0u) << "no window titled " << windowName() << " within 30 s";
    EXPECT_EQ(qle2e::windowTitle(window), windowName());

    const auto panes = waitForPanes(3, "first-frame", 30000);
    ASSERT_EQ(panes.size(), 3u) << "see first-frame.png";
    int colour = 0;
    for (const auto& pane : panes) {
        colour += pane.colour;
        EXPECT_EQ(pane.number, panes[0].number) << "every pane shows the same frame";
    }
    EXPECT_EQ(colour, 2) << "the colour track and the Bayer track developed to colour";
    int bottom = 0;
    for (const auto& pane : panes)
        bottom = std::max(bottom, pane.band.pictureBottom());

    // Options menu, "音声波形を有効にする(&A)".
    ASSERT_TRUE(qle2e::sendKeys(window, {"alt+o", "a"}));
    qle2e::WaveformRows waves;
    for (int i = 0; i < 50 && waves.strips < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        waves = qle2e::findWaveforms(shot("waveforms"), bottom);
    }
    EXPECT_GE(waves.strips, 2) << "one strip per channel of the stereo sound; see waveforms.png";

    ASSERT_TRUE(qle2e::sendKeys(window, {"ctrl+w"}));
    EXPECT_EQ(viewer.wait(10000), std::optional<int>(0));
    const std::string ini = settings();
    std::ofstream(m_artifacts / "settings.ini", std::ios::binary) << ini;
    const auto mru = section(ini, "MRU");
    EXPECT_NE(std::find(mru.begin(), mru.end(), "File0=" + m_sample), mru.end()) << ini;
    EXPECT_NE(std::find(mru.begin(), mru.end(), "Count=1"), mru.end()) << ini;
}

TEST_F(ViewerE2E, OpenAndPlayShowsANewFrameASecondLater)
{
    const std::string program = programWithOptions("[Default]\r\nOpenAndPlay=1\r\n");
    qle2e::Child viewer;
    ASSERT_TRUE(viewer.start({program, m_sample}));
    const unsigned long window = qle2e::waitForWindow(windowName(), 30000);
    ASSERT_NE(window, 0u);
    const auto first = waitForPanes(3, "play-1", 30000);
    ASSERT_EQ(first.size(), 3u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto second = qle2e::findPanes(shot("play-2"));
    ASSERT_EQ(second.size(), 3u);
    // Different, not necessarily larger: the player repeats the range, so it may have wrapped.
    EXPECT_NE(second[0].number, first[0].number) << "play-1.png and play-2.png show the same frame";

    ASSERT_TRUE(qle2e::sendKeys(window, {"ctrl+w"}));
    EXPECT_EQ(viewer.wait(10000), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(fs::path(QL_VIEWER_PROGRAM).parent_path() / "Config.if"));
}

// The display goes away while the viewer plays (a remote session dropped; here its server is
// killed): the viewer ends as Qt ends a program whose display broke, exit status 1 and no signal,
// having stopped its movies first, so nothing frees memory their threads still use.
TEST_F(ViewerE2E, APlayingViewerWhoseDisplayGoesEndsWithoutASignalOrAHeapError)
{
    const std::string program = programWithOptions("[Default]\r\nOpenAndPlay=1\r\n");
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE(run);
        qle2e::XvfbDisplay display;
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        setenv("DISPLAY", display.name().c_str(), 1);
        const fs::path err = m_artifacts / ("stderr-" + std::to_string(run) + ".txt");
        qle2e::Child viewer;
        ASSERT_TRUE(viewer.start({program, m_sample}, -1, err.string()));
        ASSERT_NE(qle2e::waitForWindow(windowName(), 30000), 0u);
        // Playing a moment, so that the decoders and the play engine are busy when it goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * run));
        display.kill();
        const std::optional<int> status = viewer.wait(30000);
        const std::string text = readFile(err);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 1) << text;
        for (const char* fault : {"malloc", "free(", "corrupted", "AddressSanitizer", "runtime error"})
            EXPECT_EQ(text.find(fault), std::string::npos) << fault << " in " << err;
        // Its settings were written whole on the way out.
        EXPECT_NE(settings().find("File0=" + m_sample), std::string::npos);
    }
}

// Keys and clicks go where a user's go: into the window that holds the focus, at the places the
// screen shows. The viewer is switched to one pane, so the toolbar fits one row and the crop tools
// the next.
class ViewerInputE2E : public ViewerE2E {
protected:
    static constexpr int kRow = 28;                  // toolbar rows
    static constexpr int kZoomFieldFromPaneLeft = 248; // the zoom box's text field in its pane

    void SetUp() override
    {
        ViewerE2E::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_viewer.start({QL_VIEWER_PROGRAM, m_sample}));
        m_window = qle2e::waitForWindow(windowName(), 30000);
        ASSERT_NE(m_window, 0u);
        ASSERT_EQ(waitForPanes(3, "three-panes", 30000).size(), 3u);
        ASSERT_TRUE(qle2e::sendKeys(m_window, {"alt+v", "1"})); // 映像１画面表示(&1)
        const auto panes = waitForPanes(1, "one-pane", 30000);
        ASSERT_EQ(panes.size(), 1u) << "see one-pane.png";
        m_picture = panes[0].band;
        m_zoomField = qle2e::findEditField(shot("zoom-field"), 0, 0, qle2e::XvfbDisplay::kWidth, m_picture.y0);
        ASSERT_FALSE(m_zoomField.empty()) << "no zoom box above the picture in zoom-field.png";
    }

    void TearDown() override
    {
        if (m_window != 0) {
            EXPECT_TRUE(qle2e::sendKeys(m_window, {"ctrl+w"}));
            EXPECT_EQ(m_viewer.wait(10000), std::optional<int>(0));
        }
        ViewerE2E::TearDown();
    }

    // Screenshots until the pane's picture satisfies `done` or the time is up; the last one.
    qle2e::PaneShot waitForPane(const std::string& name, const std::function<bool(const qle2e::PaneShot&)>& done)
    {
        qle2e::PaneShot last;
        // Generous: a sanitizer build under a loaded machine paints far slower than users see.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        do {
            const auto panes = qle2e::findPanes(shot(name));
            if (panes.size() == 1) {
                last = panes[0];
                if (done(last))
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return last;
    }

    int paneLeft() const { return m_zoomField.x0 - kZoomFieldFromPaneLeft; }
    int cropRowY() const { return m_zoomField.centreY() + kRow; }
    // A left click at a point of the screen (as the screenshots count), in the viewer's window.
    bool clickAt(int x, int y)
    {
        const auto box = qle2e::windowGeometry(m_window);
        return box && qle2e::click(m_window, x - box->x, y - box->y, 1);
    }

    qle2e::Child m_viewer;
    unsigned long m_window = 0;
    qle2e::BandBox m_picture;
    qle2e::FieldBox m_zoomField;
};

// The zoom box takes digits; Enter applies them, every other key is swallowed: "5a0%x-" and Enter
// show the 640-pixel-wide sample 320 pixels wide.
TEST_F(ViewerInputE2E, ZoomBoxAppliesTheTypedZoomOnEnterAndSwallowsOtherKeys)
{
    ASSERT_GT(std::abs(m_picture.width() - 320), 20) << "the fitted picture is not already at 50%";
    ASSERT_TRUE(clickAt(m_zoomField.centreX(), m_zoomField.centreY()));
    ASSERT_TRUE(qle2e::typeKeys({"5", "a", "0", "percent", "x", "minus", "Return"}));
    const auto pane = waitForPane("zoom-50", [](const qle2e::PaneShot& p) { return std::abs(p.band.width() - 320) <= 2; });
    EXPECT_NEAR(pane.band.width(), 320, 2) << "see zoom-50.png";
}

// Enter in the seek dialog's time code jumps there and leaves the dialog open; Esc closes it.
TEST_F(ViewerInputE2E, EnterInTheSeekDialogJumpsAndKeepsItOpen)
{
    const std::string title = "指定タイムコードへ移動";
    const auto size = qle2e::windowSize(m_window);
    ASSERT_TRUE(size.has_value());
    // The frame counter of the player bar, at the window's bottom right; its menu item by its key.
    const int windows = qle2e::visibleWindows(kProgramClass);
    ASSERT_TRUE(qle2e::click(m_window, size->first - 379, size->second - 63, 3));
    // Keys typed before the menu shows would go to the main window.
    ASSERT_TRUE(eventually([&] { return qle2e::visibleWindows(kProgramClass) > windows; }, 10000)) << "no menu";
    ASSERT_TRUE(qle2e::typeKeys({"g", "Return"}));
    const unsigned long dialog = qle2e::waitForWindow(title, 30000);
    ASSERT_NE(dialog, 0u) << "no seek dialog";
    // The sample counts 15 frames a second: 00:00:05:00 is frame 75. Typed once the dialog holds
    // the focus.
    ASSERT_TRUE(qle2e::sendKeys(dialog, {"0", "0", "Tab", "0", "0", "Tab", "0", "5", "Tab", "0", "0", "Return"}));
    const auto pane = waitForPane("seek-75", [](const qle2e::PaneShot& p) { return p.number == 75; });
    EXPECT_EQ(pane.number, 75) << "see seek-75.png";
    EXPECT_TRUE(qle2e::windowExists(title)) << "Enter keeps the dialog open";
    ASSERT_TRUE(qle2e::typeKeys({"Escape"}));
    EXPECT_TRUE(eventually([&] { return !qle2e::windowExists(title); }, 5000)) << "Esc closes it";
}

// The crop dialog: a region set with Alt+S is outlined at once; "1.2." in the width box is refused
// before the set reads it, so the outline stays; a width of 0 empties the region and the outline
// goes at once.
TEST_F(ViewerInputE2E, CropDialogRefusesAWidthThatIsNotANumber)
{
    const std::string title = "切り取り領域の設定";
    // The picture's top-left quarter, where the outline of the region (0, 0, 320, 240) lies.
    const QRect quarter(m_picture.x0, m_picture.y0, m_picture.width() / 2 + 4,
                        (m_picture.pictureBottom() - m_picture.y0) / 2 + 4);
    // The quarter once two shots in a row, a third of a second apart, are alike and show what
    // is expected (up to 10 s): on a loaded machine the view and the outline repaint one after
    // the other, and a repaint under way is never taken for the outcome. `after` waits first, so
    // that keys typed just before have been acted on.
    const auto settled = [&](const std::string& name, const std::function<bool(const QImage&)>& done,
                             int after = 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        QImage previous;
        QImage last;
        eventually([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            previous = std::exchange(last, shot(name).copy(quarter));
            return last == previous && done(last);
        }, 10000);
        return last;
    };
    const auto any = [](const QImage&) { return true; };

    ASSERT_TRUE(clickAt(paneLeft() + 48, cropRowY())); // 切り取りモード
    const QImage none = settled("crop-mode", any, 500);
    ASSERT_TRUE(clickAt(paneLeft() + 190, cropRowY())); // 数値指定
    const unsigned long dialog = qle2e::waitForWindow(title, 30000);
    ASSERT_NE(dialog, 0u) << "no crop dialog";

    ASSERT_TRUE(qle2e::sendKeys(dialog, {"0", "Tab", "Tab", "0", "Tab", "Tab", "3", "2", "0", "Tab", "Tab", "2", "4", "0", "alt+s"}));
    const QImage outlined = settled("crop-set", [&](const QImage& q) { return q != none; });
    EXPECT_NE(outlined, none) << "the outline shows at once: crop-set.png";

    ASSERT_TRUE(qle2e::typeKeys({"shift+Tab", "shift+Tab", "1", "period", "2", "period", "alt+s"}));
    EXPECT_EQ(settled("crop-refused", any, 500), outlined) << "the region stays: crop-refused.png";
    EXPECT_TRUE(qle2e::windowExists(title));

    // The width box kept the focus with its text selected: a 0 typed over it empties the region.
    ASSERT_TRUE(qle2e::typeKeys({"0", "alt+s"}));
    EXPECT_EQ(settled("crop-emptied", [&](const QImage& q) { return q == none; }), none)
        << "the outline goes at once: crop-emptied.png";
    ASSERT_TRUE(qle2e::typeKeys({"alt+c"}));
    EXPECT_TRUE(eventually([&] { return !qle2e::windowExists(title); }, 5000));
}

// The sample under another name in a folder of the test's own, so the comment file the session
// writes beside it is the test's alone.
class ViewerSessionE2E : public ViewerE2E {
protected:
    void SetUp() override
    {
        ViewerE2E::SetUp();
        m_movie = fs::path(m_session.path()) / "session.qlvideo";
        fs::create_symlink(m_sample, m_movie);
        fs::create_symlink(fs::path(m_sample).replace_extension(".WAV"), fs::path(m_session.path()) / "session.WAV");
    }

    std::string title() const { return "session.qlvideo - " + kTitle; }
    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_temp.path()))
            if (entry.path().extension() == ".mv")
                names.push_back(entry.path().filename().string());
        return names;
    }
    // The value of key= in the session's comment file, or -1.
    int stored(const std::string& text, const std::string& key) const
    {
        const size_t at = text.find(key + "=");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 1);
    }

    // Starts the viewer on the session's movie; its window once it shows the three panes (kept in
    // m_opened), else 0.
    unsigned long openSession(qle2e::Child& viewer)
    {
        if (!viewer.start({QL_VIEWER_PROGRAM, m_movie.string()}))
            return 0;
        const unsigned long window = qle2e::waitForWindow(title(), 30000);
        if (window == 0)
            return 0;
        m_opened = waitForPanes(3, "opened", 30000);
        return m_opened.size() == 3 ? window : 0;
    }

    // Screenshots (as name) until the panes show the frame or the time is up; the frame last shown
    // (-1: not three panes), and the last screenshot in *screen.
    int waitForFrame(int frame, const std::string& name, QImage* screen = nullptr)
    {
        int shown = -1;
        eventually([&] {
            const QImage last = shot(name);
            if (screen)
                *screen = last;
            const auto panes = qle2e::findPanes(last);
            shown = panes.size() == 3 ? panes[0].number : -1;
            return shown == frame;
        }, 15000);
        return shown;
    }

    // As a user does in the player of window: each pick opens the strip's pop-up menu at that
    // part of the strip and types the item's key; then the comment menu's "編集(&E)..." gives the
    // frame shown the comment (lower-case letters). False when a menu or the dialog did not come
    // or did not go.
    struct StripPick {
        double at;
        const char* key;
    };
    bool editInPlayer(unsigned long window, const std::vector<StripPick>& picks, const std::string& comment)
    {
        const auto size = qle2e::windowSize(window);
        if (!size)
            return false;
        const auto [width, height] = *size;
        // The player is the bottom 105 pixels; its frame bar takes the width the other frames leave.
        const int playerTop = height - 105;
        const int barWidth = width - 477;
        const int stripY = playerTop + 44;
        const auto stripX = [&](double at) { return 24 + int(at * (barWidth - 48)); };
        const int windows = qle2e::visibleWindows(kProgramClass);
        // Only the windows there before are up again: the menu or dialog has gone.
        const auto closed = [&] { return eventually([&] { return qle2e::visibleWindows(kProgramClass) == windows; }, 10000); };
        // Clicks there, waits for the pop-up menu and picks its item by key.
        const auto choose = [&](int x, int y, int button, const char* key) {
            return qle2e::click(window, x, y, button) &&
                   eventually([&] { return qle2e::visibleWindows(kProgramClass) > windows; }, 10000) &&
                   qle2e::typeKeys({key});
        };
        for (const StripPick& pick : picks)
            if (!choose(stripX(pick.at), stripY, 3, pick.key) || !closed())
                return false;
        if (!choose(width - 473 + 14, playerTop + 19, 1, "e"))
            return false;
        const unsigned long editor = qle2e::waitForWindow("編集", 30000);
        if (editor == 0)
            return false;
        std::vector<std::string> keys;
        for (char c : comment)
            keys.emplace_back(1, c);
        keys.insert(keys.end(), {"Tab", "space"});
        return qle2e::sendKeys(editor, keys) && closed();
    }

    qltest::TempFolder m_session{"qle2esession"};
    fs::path m_movie;
    std::vector<qle2e::PaneShot> m_opened;
};

TEST_F(ViewerSessionE2E, SigtermWritesTheEditedRangeAndCommentAndExitsZero)
{
    qle2e::Child viewer;
    const unsigned long window = openSession(viewer);
    ASSERT_NE(window, 0u) << "see opened.png";
    EXPECT_EQ(temporaryFiles().size(), 1u) << "the movie's time base";
    // The strip's pop-up menu: "このコマで再生を終了する(&E)", then "このコマから再生を開始する(&B)";
    // the comment goes on the frame shown, the play start.
    ASSERT_TRUE(editInPlayer(window, {{0.7, "e"}, {0.3, "b"}}, "edited"));
    shot("edited");

    ASSERT_EQ(::kill(viewer.pid(), SIGTERM), 0);
    EXPECT_EQ(viewer.wait(10000), std::optional<int>(0));
    const std::string comments = readFile(fs::path(m_session.path()) / "session.qlcomment");
    std::ofstream(m_artifacts / "session.qlcomment", std::ios::binary) << comments;
    const int start = stored(comments, "Playback_StartFrame");
    const int end = stored(comments, "Playback_EndFrame");
    EXPECT_GT(start, 0) << comments;
    EXPECT_GT(end, start) << comments;
    EXPECT_LT(end, 149) << comments;
    EXPECT_NE(comments.find(std::to_string(start) + " = edited"), std::string::npos) << comments;
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_NE(settings().find("File0=" + m_movie.string()), std::string::npos);
}

// The session's folder mounted read-only for the viewer (an archive disk, a share mounted so):
// the comments added cannot be saved, and Ctrl+W says so, naming the file, before they are gone;
// "No" keeps the movie open, "Yes" closes without them.
TEST_F(ViewerSessionE2E, CommentsInAReadOnlyFolderAreToldAtCloseAndTheMovieMayStayOpen)
{
    const fs::path probe = fs::path(m_session.path()) / "probe";
    {
        qle2e::Child touch;
        ASSERT_TRUE(touch.startWithReadOnlyFolder({"/usr/bin/touch", probe.string()}, m_session.path()));
        const std::optional<int> status = touch.wait(10000);
        if (status == qle2e::Child::kNoReadOnlyMount)
            GTEST_SKIP() << "no mount namespace or bind mount for this user here";
        ASSERT_NE(status, std::optional<int>(0)) << "the read-only mount let a file be made";
        ASSERT_FALSE(fs::exists(probe));
    }
    qle2e::Child viewer;
    ASSERT_TRUE(viewer.startWithReadOnlyFolder({QL_VIEWER_PROGRAM, m_movie.string()}, m_session.path()));
    const unsigned long window = qle2e::waitForWindow(title(), 30000);
    ASSERT_NE(window, 0u);
    ASSERT_EQ(waitForPanes(3, "opened", 30000).size(), 3u) << "see opened.png";
    ASSERT_TRUE(editInPlayer(window, {}, "archived"));

    const std::string boxTitle = "コメントの保存";
    for (const char* answer : {"keep", "close"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(qle2e::sendKeys(window, {"ctrl+w"}));
        const unsigned long box = qle2e::waitForWindow(boxTitle, 30000);
        ASSERT_NE(box, 0u) << "no message at the close";
        shot(std::string("told-") + answer);
        // "いいえ" is the default and the escape button; "はい" is the one before it.
        ASSERT_TRUE(qle2e::sendKeys(box, answer == std::string("keep") ? std::vector<std::string>{"Escape"}
                                                                        : std::vector<std::string>{"shift+Tab", "space"}));
        ASSERT_TRUE(eventually([&] { return !qle2e::windowExists(boxTitle); }, 10000));
        if (answer == std::string("keep")) {
            EXPECT_FALSE(viewer.wait(1000)) << "the viewer closed";
            EXPECT_EQ(qle2e::windowTitle(window), title()) << "the movie is still open";
        }
    }
    EXPECT_EQ(viewer.wait(10000), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(fs::path(m_session.path()) / "session.qlcomment"));
}

// Two viewers on one movie, each reading the comment file before the other saved: each adds a
// comment on another frame, and whichever closes first, the file ends holding both.
TEST_F(ViewerSessionE2E, TwoViewersOnOneMovieKeepBothCommentsWhicheverClosesFirst)
{
    const fs::path file = fs::path(m_session.path()) / "session.qlcomment";
    for (const bool firstClosesFirst : {true, false}) {
        SCOPED_TRACE(firstClosesFirst ? "the first closes first" : "the second closes first");
        fs::remove(file);
        qle2e::Child first;
        const unsigned long firstWindow = openSession(first);
        ASSERT_NE(firstWindow, 0u) << "see opened.png";
        ASSERT_TRUE(editInPlayer(firstWindow, {}, "first"));
        qle2e::Child second;
        ASSERT_TRUE(second.start({QL_VIEWER_PROGRAM, m_movie.string()}));
        const unsigned long secondWindow = qle2e::waitForWindow(title(), 30000, firstWindow);
        ASSERT_NE(secondWindow, 0u);
        ASSERT_GE(waitForPanes(3, "second-opened", 30000).size(), 3u);
        // The second comment goes on a later frame: the play start moved there.
        ASSERT_TRUE(editInPlayer(secondWindow, {{0.5, "b"}}, "second"));

        qle2e::Child* order[] = {&first, &second};
        const unsigned long windows[] = {firstWindow, secondWindow};
        for (int i = 0; i < 2; ++i) {
            const int n = firstClosesFirst ? i : 1 - i;
            ASSERT_TRUE(qle2e::sendKeys(windows[n], {"ctrl+w"}));
            EXPECT_EQ(order[n]->wait(10000), std::optional<int>(0));
        }
        const std::string comments = readFile(file);
        std::ofstream(m_artifacts / (std::string(firstClosesFirst ? "first" : "second") + "-closed-first.qlcomment"),
                      std::ios::binary)
            << comments;
        EXPECT_NE(comments.find("       0 = first"), std::string::npos) << comments;
        const int start = stored(comments, "Playback_StartFrame");
        EXPECT_GT(start, 0) << "the second viewer's range, the first left it" << comments;
        EXPECT_NE(comments.find(" " + std::to_string(start) + " = second"), std::string::npos) << comments;
    }
}

// Keys on the frame bar once a click gave it the focus: Right shows the next frame, Left the one
// before.
TEST_F(ViewerSessionE2E, ArrowKeysOnTheFrameBarStepTheWayTheyPoint)
{
    qle2e::Child viewer;
    const unsigned long window = openSession(viewer);
    ASSERT_NE(window, 0u) << "see opened.png";
    ASSERT_EQ(m_opened[0].number, 0);
    const auto size = qle2e::windowSize(window);
    ASSERT_TRUE(size);
    // The frame bar's scroll bar lies along the bottom of the player; at frame 0 a click at its left
    // end (the arrow or the thumb) leaves the frame and gives the bar the focus.
    ASSERT_TRUE(qle2e::click(window, 10, size->second - 9, 1));
    struct Step {
        const char* key;
        int frame;
    };
    for (const Step& step : {Step{"Right", 1}, Step{"Right", 2}, Step{"Left", 1}}) {
        ASSERT_TRUE(qle2e::typeKeys({step.key}));
        const std::string name = std::string("after-") + step.key + "-" + std::to_string(step.frame);
        ASSERT_EQ(waitForFrame(step.frame, name), step.frame) << step.key << ": see " << name << ".png";
    }
    ASSERT_TRUE(qle2e::sendKeys(window, {"ctrl+w"}));
    EXPECT_EQ(viewer.wait(10000), std::optional<int>(0));
}

// A user who opens a movie and steps through it from the keyboard, with no click first: the frame
// bar has the keys, the frames move as they say, the range texts of the player (開始, 終了,
// 再生時間) stay as they were for the whole movie after every key, Shift+F10 opens the frame
// area's pop-up menu, and the comment file written at the close holds the whole movie.
class ViewerKeysE2E : public ViewerSessionE2E {
protected:
    void stepThroughTheMovie()
    {
        qle2e::Child viewer;
        const unsigned long window = openSession(viewer);
        ASSERT_NE(window, 0u) << "see opened.png";
        ASSERT_EQ(m_opened[0].number, 0);
        const auto box = qle2e::windowGeometry(window);
        ASSERT_TRUE(box);
        // The player's time frame starts 473 pixels from the window's right edge, 4 below the
        // player's top (105 from the bottom); its range texts are three rows of 16 from y 46, x 62.
        const QRect rangeTexts(box->x + box->width - 473 + 62, box->y + box->height - 105 + 4 + 46, 188, 48);
        const QImage opened = shot("range-opened").copy(rangeTexts);
        ASSERT_TRUE(hasText(opened)) << "no range texts in range-opened.png";

        struct Step {
            const char* key;
            int frame;
        };
        int n = 0;
        for (const Step& step : {Step{"Right", 1}, Step{"Right", 2}, Step{"Right", 3}, Step{"End", 149}, Step{"Home", 0},
                                 Step{"Right", 1}, Step{"Right", 2}}) {
            const std::string name = "key-" + std::to_string(++n) + "-" + step.key;
            ASSERT_TRUE(qle2e::sendKeys(window, {step.key}));
            QImage screen;
            ASSERT_EQ(waitForFrame(step.frame, name, &screen), step.frame) << step.key << ": see " << name << ".png";
            EXPECT_EQ(screen.copy(rangeTexts), opened) << "the play range changed: " << name << ".png";
        }

        const int windows = qle2e::visibleWindows(kProgramClass);
        ASSERT_TRUE(qle2e::sendKeys(window, {"shift+F10"}));
        EXPECT_TRUE(eventually([&] { return qle2e::visibleWindows(kProgramClass) > windows; }, 10000))
            << "no pop-up menu";
        shot("shift-f10");
        ASSERT_TRUE(qle2e::typeKeys({"Escape"}));
        ASSERT_TRUE(eventually([&] { return qle2e::visibleWindows(kProgramClass) == windows; }, 10000));

        ASSERT_TRUE(qle2e::sendKeys(window, {"ctrl+w"}));
        EXPECT_EQ(viewer.wait(10000), std::optional<int>(0));
        const std::string comments = readFile(fs::path(m_session.path()) / "session.qlcomment");
        std::ofstream(m_artifacts / "session.qlcomment", std::ios::binary) << comments;
        EXPECT_EQ(stored(comments, "Playback_StartFrame"), 0) << comments;
        EXPECT_EQ(stored(comments, "Playback_EndFrame"), 149) << comments;
    }

    // Dark pixels of text on the light frame.
    static bool hasText(const QImage& image)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 96)
                    return true;
        return false;
    }
};

TEST_F(ViewerKeysE2E, KeysAfterOpeningStepFramesAndLeaveThePlayRangeWhole)
{
    stepThroughTheMovie();
}

// The same keys as a Japanese (JIS) keyboard sends them.
TEST_F(ViewerKeysE2E, KeysAfterOpeningOnAJapaneseLayout)
{
    if (!qle2e::runTool({"setxkbmap", "jp"}))
        GTEST_SKIP() << "setxkbmap (x11-xkb-utils) cannot set the jp layout";
    stepThroughTheMovie();
}

// A saved play range opens in a new viewer started minimised; restored, it shows the movie in its
// panes, not a grey window.
TEST_F(ViewerSessionE2E, AViewerStartedByASaveIsLaidOutWhenRestored)
{
    qle2e::Child viewer;
    const unsigned long window = openSession(viewer);
    ASSERT_NE(window, 0u) << "see opened.png";
    const auto size = qle2e::windowSize(window);
    ASSERT_TRUE(size);
    // A short range keeps the copy small: the strip's pop-up menu "このコマで再生を終了する(&E)" a
    // tenth of the way in (the strip's place as in the test above).
    const int windows = qle2e::visibleWindows(kProgramClass);
    const int barWidth = size->first - 477;
    ASSERT_TRUE(qle2e::click(window, 24 + (barWidth - 48) / 10, size->second - 105 + 44, 3));
    ASSERT_TRUE(eventually([&] { return qle2e::visibleWindows(kProgramClass) > windows; }, 10000)) << "no menu";
    ASSERT_TRUE(qle2e::typeKeys({"e"}));
    ASSERT_TRUE(eventually([&] { return qle2e::visibleWindows(kProgramClass) == windows; }, 10000));

    // "再生範囲を別名で保存(&A)..." and OK on the name it proposes.
    ASSERT_TRUE(qle2e::sendKeys(window, {"alt+f", "a"}));
    const unsigned long dialog = qle2e::waitForWindow("再生範囲を別名で保存", 30000);
    ASSERT_NE(dialog, 0u) << "no save dialog";
    ASSERT_TRUE(qle2e::sendKeys(dialog, {"Return"}));
    const std::string savedTitle = "session 編集済1.qlvideo - " + kTitle;
    const unsigned long saved = qle2e::waitForWindow(savedTitle, 60000);
    ASSERT_NE(saved, 0u) << "no new viewer on the saved range";

    // Only the new viewer stays on the screen.
    ASSERT_TRUE(qle2e::sendKeys(window, {"ctrl+w"}));
    EXPECT_EQ(viewer.wait(10000), std::optional<int>(0));
    shot("started-minimised");
    ASSERT_TRUE(qle2e::restoreWindow(saved));
    EXPECT_EQ(waitForPanes(3, "restored", 30000).size(), 3u) << "see restored.png";
    ASSERT_TRUE(qle2e::sendKeys(saved, {"ctrl+w"}));
    EXPECT_TRUE(eventually([&] { return !qle2e::windowExists(savedTitle); }, 10000));
}

TEST_F(ViewerSessionE2E, TheNextViewerRemovesTheTemporaryFileOfAKilledOne)
{
    {
        qle2e::Child killed;
        ASSERT_TRUE(killed.start({QL_VIEWER_PROGRAM, m_movie.string()}));
        ASSERT_NE(qle2e::waitForWindow(title(), 30000), 0u);
        ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
        killed.wait(10000);
    }
    const std::vector<std::string> left = temporaryFiles();
    ASSERT_EQ(left.size(), 1u) << "a killed viewer leaves its time base";

    qle2e::Child next;
    ASSERT_TRUE(next.start({QL_VIEWER_PROGRAM}));
    const unsigned long window = qle2e::waitForWindow(kTitle, 30000);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(temporaryFiles().empty()) << left[0];
    ASSERT_TRUE(qle2e::sendKeys(window, {"ctrl+w"}));
    EXPECT_EQ(next.wait(10000), std::optional<int>(0));
}

// Qt's own open dialog speaks the language of the user's locale: under LANG=ja_JP.UTF-8 its title
// and buttons are Japanese ("開く", "開く(O)", "キャンセル"; open-dialog-ja.png), under C.UTF-8
// English ("Open"). The title, which Qt takes from the same translations as the buttons, is what is
// checked. The locale must exist (scripts/setup makes it): without it Xlib garbles the titles.
TEST_F(ViewerE2E, OpenDialogSpeaksTheLanguageOfTheLocale)
{
    struct Run {
        const char* lang;
        const char* dialogTitle;
        const char* shot;
    };
    for (const Run& run : {Run{"ja_JP.UTF-8", "開く", "open-dialog-ja"}, Run{"C.UTF-8", "Open", "open-dialog-c"}}) {
        SCOPED_TRACE(run.lang);
        // Only the viewer runs under the locale: xdotool needs the session's own to read titles.
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "LANG"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        setenv("LANG", run.lang, 1);
        qle2e::Child viewer;
        const bool started = viewer.start({QL_VIEWER_PROGRAM});
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        ASSERT_TRUE(started);
        const unsigned long window = qle2e::waitForWindow(kTitle, 30000);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(qle2e::sendKeys(window, {"ctrl+o"}));
        const unsigned long dialog = qle2e::waitForWindow(run.dialogTitle, 30000);
        // Drawn before the shot: the dialog fills its list after it is mapped.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        shot(run.shot);
        ASSERT_NE(dialog, 0u) << "no open dialog titled " << run.dialogTitle << ": see " << run.shot << ".png";
        ASSERT_TRUE(qle2e::sendKeys(dialog, {"Escape"}));
        ASSERT_TRUE(eventually([&] { return !qle2e::windowExists(run.dialogTitle); }, 10000));
        ASSERT_TRUE(qle2e::sendKeys(window, {"ctrl+w"}));
        EXPECT_EQ(viewer.wait(10000), std::optional<int>(0));
    }
}

TEST(RunViewerE2E, WithoutADisplayPrintsThePathOfAScreenshot)
{
    qltest::TempFolder config("qle2econfig");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QL_COM_REGISTRY");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    setenv("TMPDIR", config.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QL_BUILD", QL_BUILD_DIR, 1);
    const auto out = qle2e::runTool({std::string(QL_SOURCE_DIR) + "/scripts/run-viewer"}, 200000);
    ASSERT_TRUE(out.has_value()) << "scripts/run-viewer failed";
    std::string path = *out;
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    path = path.substr(path.rfind('\n') + 1);
    EXPECT_EQ(path, std::string(QL_BUILD_DIR) + "/sample/viewer.png");
    const QImage picture(QString::fromStdString(path));
    ASSERT_FALSE(picture.isNull()) << path;
    const fs::path kept = fs::path(QL_E2E_ARTIFACTS) / "run-viewer.png";
    fs::create_directories(kept.parent_path());
    fs::copy_file(path, kept, fs::copy_options::overwrite_existing);
    EXPECT_EQ(qle2e::findPanes(picture).size(), 3u) << "the sample's three panes in " << path;
}

} // namespace
