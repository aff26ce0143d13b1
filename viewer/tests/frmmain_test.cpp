// The main window in-process (offscreen): start-up, settings, opening, recent files, views, drops.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <functional>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/audio_stream.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "testsupport/focus_input.h"
#include "viewer/tests/viewer_fixture.h"
#include "zozozurezude/painsplitter.h"

namespace {

using viewertest::readText;
using viewertest::ViewerTest;

// Finds the action by its object name among all of the window's children. A missing name records a
// non-fatal failure that carries the name, and the null pointer is still returned to the caller.
QAction* item(ql::viewer::frmMain& w, const char* name)
{
    QAction* action = w.findChild<QAction*>(QString::fromLatin1(name));
    EXPECT_NE(action, nullptr) << name;
    return action;
}

// Returns an empty string when the player holds no movie. Otherwise it reads the movie's file name
// into a Bstr and converts it to UTF-8, so it compares directly with the std::string paths the
// tests build.
std::string openedPath(ql::viewer::frmMain& w)
{
    const auto movie = w.usrPlayer().Movie();
    if (!movie)
        return "";
    ql::Bstr name;
    movie->get_Filename(name.put());
    return ql::bstrToUtf8(name.get());
}

// The exact box text expected when a path fails to open: the path in single quotes, then the fixed
// sentence. cannotOpen("") is the text for an empty path.
std::string cannotOpen(const std::string& path)
{
    return "'" + path + "' を開くことができません。";
}

// ---- Command line

struct ArgumentCase {
    // Printed as the case's name by PrintTo below.
    const char* label;
    std::vector<std::string> arguments; // "<dir>" stands for the test folder
    const char* opened;                 // relative to the test folder
    // The value startMinimized() must report after start.
    bool minimized;
};

// Found by gtest through argument-dependent lookup; only the label is printed, so failure output
// names the case and not its argument list.
void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.label;
}

class ViewerStartLine : public ViewerTest, public ::testing::WithParamInterface<ArgumentCase> {};

// Two movies named "a" are written: one inside "My Movies", whose name has a space, and one
// directly in the test folder. Which of the two gets opened shows how the arguments were joined
// and unquoted.
TEST_P(ViewerStartLine, OpensTheNamedMovie)
{
    std::filesystem::create_directories(m_folder.file("My Movies"));
    ASSERT_FALSE(viewertest::writeMovie(m_folder.file("My Movies"), "a").empty());
    ASSERT_FALSE(viewertest::writeMovie(m_folder.path(), "a").empty());
    // A copy is needed because GetParam() is const and the placeholder is replaced in place.
    std::vector<std::string> arguments = GetParam().arguments;
    // Only the first "<dir>" in each argument is replaced, and 5 is its length. For example
    // "<dir>/a.qlvideo" becomes the folder path followed by "/a.qlvideo".
    for (std::string& argument : arguments)
        if (const size_t at = argument.find("<dir>"); at != std::string::npos)
            argument.replace(at, 5, m_folder.path());
    auto& w = start(arguments);
    EXPECT_EQ(openedPath(w), m_folder.file(GetParam().opened));
    EXPECT_EQ(w.startMinimized(), GetParam().minimized);
    // No case may show a box, so every argument form must reach a file that opens.
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(w.windowTitle().toStdString(), "a.qlvideo - コルベルビューワ");
}

// TwoWords passes the space-split halves of one path and expects "My Movies/a.qlvideo". Relative
// expects the copy in the test folder. NewInstance puts "--minimized" before "--", which ends the
// options so the path follows as a plain argument.
INSTANTIATE_TEST_SUITE_P(
    Lines, ViewerStartLine,
    ::testing::Values(ArgumentCase{"Quoted", {"\"<dir>/My Movies/a.qlvideo\""}, "My Movies/a.qlvideo", false},
                      ArgumentCase{"TwoWords", {"<dir>/My", "Movies/a.qlvideo"}, "My Movies/a.qlvideo", false},
                      ArgumentCase{"OpeningQuoteOnly", {"\"<dir>/a.qlvideox"}, "a.qlvideo", false},
                      ArgumentCase{"Relative", {"a.qlvideo"}, "a.qlvideo", false},
                      ArgumentCase{"NewInstance", {"--minimized", "--", "<dir>/a.qlvideo"}, "a.qlvideo", true}));

// The config turns both start options on, yet whitespace-only arguments open nothing. So the
// window is not maximised, no box appears and the title has no file name.
TEST_F(ViewerTest, BlankCommandLineOpensNothingAndAppliesNoStartOption)
{
    writeConfig("OpenAndPlay=1\nOpenAndWindowMax=1\n");
    auto& w = start({"  ", " "});
    EXPECT_FALSE(w.usrPlayer().Movie());
    EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(w.windowTitle().toStdString(), "コルベルビューワ");
}

// A single quote leaves an empty path. Opening it fails with the standard box, whose caption is
// the window's bare title.
TEST_F(ViewerTest, LoneQuoteIsAnEmptyPathThatFailsWithTheBox)
{
    auto& w = start({"\""});
    EXPECT_FALSE(w.usrPlayer().Movie());
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{cannotOpen("")}));
    ASSERT_EQ(m_boxes->shown().size(), 1u);
    EXPECT_EQ(m_boxes->shown()[0].caption, "コルベルビューワ");
}

// Neither a relative name on the command line nor a later OpenMovie may leave the process in
// another working directory.
TEST_F(ViewerTest, NothingChangesTheCurrentFolder)
{
    const auto before = std::filesystem::current_path();
    auto& w = start({"a.qlvideo"});
    w.OpenMovie(movie("b"));
    EXPECT_EQ(std::filesystem::current_path(), before);
}

// ---- Start options and settings

struct SpeedCase {
    const char* config; // null: no "Config.if"
    // Whether the saved 0.5 coefficient and step 2 are expected after start; otherwise both must
    // be 1.0.
    bool restored;
};

// A null config prints as the missing file, so the case still has a readable name.
void PrintTo(const SpeedCase& c, std::ostream* os)
{
    *os << (c.config ? c.config : "no Config.if");
}

class ViewerSavedSpeeds : public ViewerTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(ViewerSavedSpeeds, AreReadOnlyWhenResetPlaySpeedIsNotOne)
{
    // Leaving config null writes no Config.if at all, which the first case expects to reset the
    // speeds.
    if (GetParam().config) {
        writeConfig(GetParam().config);
    }
    // The settings folder is created so the saved speeds exist before the window first runs.
    std::filesystem::create_directories(std::filesystem::path(settingsFile()).parent_path());
    ASSERT_TRUE(viewertest::writeText(settingsFile(), "[Player]\n再生速度係数=0.5\n再生速度=2\n"));
    auto& w = start();
    EXPECT_EQ(w.usrPlayer().speedCoefficient(), GetParam().restored ? 0.5 : 1.0);
    EXPECT_EQ(w.usrPlayer().speedStep(), GetParam().restored ? 2.0 : 1.0);
    // The speeds are written whether or not they were read at start, so the expected line depends
    // only on what start restored, with CRLF endings.
    w.SaveSettings();
    // Written all the same, whether read or not.
    const std::string text = readText(settingsFile());
    EXPECT_NE(text.find(GetParam().restored ? "再生速度係数=0.5\r\n" : "再生速度係数=1\r\n"), std::string::npos) << text;
}

// Per these cases, only the exact value "1" resets the speeds. "01", "true" and an empty value
// keep them, as does a missing file… no: a missing Config.if resets them, like "1".
INSTANTIATE_TEST_SUITE_P(Options, ViewerSavedSpeeds,
                         ::testing::Values(SpeedCase{nullptr, false}, SpeedCase{"ResetPlaySpeed=true\n", true},
                                           SpeedCase{"ResetPlaySpeed=01\n", true},
                                           SpeedCase{"ResetPlaySpeed=\n", true},
                                           SpeedCase{"ResetPlaySpeed=1\n", false}));

// The whole file is compared, so this pins the section order (MRU, View, Player, AVIExport), the
// key order inside each section, CRLF line ends and every default value after a single opened
// file.
TEST_F(ViewerTest, OneOpenAndCloseWritesTheSettingsInOrder)
{
    const std::string path = movie("a");
    auto& w = start({path});
    w.close();
    EXPECT_EQ(readText(settingsFile()), "[MRU]\r\nCount=1\r\nFile0=" + path +
                                            "\r\n[View]\r\nMaximumCols=4\r\n[Player]\r\nTimeUnit=0\r\n"
                                            "AutoAudioDraw=False\r\n再生速度係数=1\r\n再生速度=1\r\n"
                                            "[AVIExport]\r\nvideoCompression=0\r\n");
}

// The first run changes four settings and closes.
TEST_F(ViewerTest, SettingsComeBackInTheNextRun)
{
    const std::string path = movie("a");
    {
        auto& w = start({path});
        w.usrVideos().setMaximumCols(2);
        w.usrPlayer().setAutoAudioDraw(false);
        w.usrPlayer().setTimeUnit(ql::qlPlayCtrlTimeUnits::TimeDisp);
        w.usrPlayer().videoCompressionIndex = 3;
        w.close();
        // The window is destroyed before the second start, so the second window reads only what
        // the file holds.
        m_window.reset();
    }
    auto& w = start();
    EXPECT_EQ(w.recentFiles().count(), 1);
    EXPECT_EQ(w.recentFiles().at(0), path);
    EXPECT_EQ(w.usrVideos().MaximumCols(), 2);
    EXPECT_FALSE(w.usrPlayer().AutoAudioDraw());
    EXPECT_EQ(w.usrPlayer().TimeUnit(), ql::qlPlayCtrlTimeUnits::TimeDisp);
    EXPECT_EQ(w.usrPlayer().videoCompressionIndex, 3);
}

// A regular file named "blocked" stands where the config folder would go, so no settings folder
// can be made under it. The window still opens the movie, reports an empty settingsPath and writes
// no ini next to the test folder or into the working directory.
TEST_F(ViewerTest, UnwritableSettingsFolderKeepsDefaultsAndSavesNothing)
{
    ASSERT_TRUE(viewertest::writeText(m_folder.file("blocked"), "x"));
    viewertest::ScopedEnv config("XDG_CONFIG_HOME", m_folder.file("blocked"));
    auto& w = start({movie("a")});
    EXPECT_TRUE(w.settingsPath().empty());
    EXPECT_TRUE(w.usrPlayer().Movie());
    w.close();
    EXPECT_FALSE(std::filesystem::exists(m_folder.file("コルベルビューワ.ini")));
    EXPECT_FALSE(std::filesystem::exists("コルベルビューワ.ini"));
}

// OpenAndPlay and OpenAndWindowMax after each way the user opens a movie.
TEST_F(ViewerTest, StartOptionsApplyAfterEveryOpenByTheUser)
{
    // Both options are on for every open that follows.
    writeConfig("OpenAndPlay=1\nOpenAndWindowMax=1\n");
    const std::string a = movie("a");
    const std::string b = movie("b");
    auto& w = start({a});
    EXPECT_TRUE(w.usrPlayer().Playing()) << "command line";
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);

    // Pausing and un-maximising between opens means each later check can pass only if that open
    // re-applied the options.
    const auto reset = [&w] {
        w.usrPlayer().Pause();
        w.setWindowState(Qt::WindowNoState);
    };
    reset();
    // The next open dialog returns b.
    m_dialogs->script(QString::fromStdString(b));
    item(w, "mnuFileOpen")->trigger();
    EXPECT_EQ(openedPath(w), b);
    EXPECT_TRUE(w.usrPlayer().Playing()) << "Open dialog";
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);

    reset();
    // aboutToShow is emitted by hand, as showing the menu would, to fill the recent-file entries.
    // MRU1 is a because b, opened later, sits at MRU0.
    w.mnuFile()->aboutToShow();
    item(w, "mnuFileMRU1")->trigger(); // a, below b
    EXPECT_EQ(openedPath(w), a);
    EXPECT_TRUE(w.usrPlayer().Playing()) << "recent file";

    reset();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(b))});
    // dropData takes the MIME data directly, without the enter and drop events that the drop
    // helper further down sends.
    w.dropData(data);
    EXPECT_EQ(openedPath(w), b);
    EXPECT_TRUE(w.usrPlayer().Playing()) << "drop";
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
}

// Even when the path does not exist, the window is maximised and the cannot-open box names the
// path.
TEST_F(ViewerTest, WindowIsMaximisedAlsoAfterAFailedOpen)
{
    writeConfig("OpenAndWindowMax=1\n");
    auto& w = start({m_folder.file("missing.avi")});
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{cannotOpen(m_folder.file("missing.avi"))}));
}

// The first dialog starts with an empty initial path. The second starts in the folder of the movie
// chosen in the first. std::nullopt scripts a cancelled dialog.
TEST_F(ViewerTest, OpenDialogFiltersMoviesAndKeepsTheLastFolder)
{
    const std::string a = movie("a");
    auto& w = start();
    m_dialogs->script(QString::fromStdString(a));
    item(w, "mnuFileOpen")->trigger();
    m_dialogs->script(std::nullopt);
    item(w, "mnuFileOpen")->trigger();
    ASSERT_EQ(m_dialogs->requests().size(), 2u);
    EXPECT_EQ(m_dialogs->requests()[0].initialPath, QString());
    EXPECT_EQ(m_dialogs->requests()[1].initialPath.toStdString(), m_folder.path());
    // The filter string must parse to exactly one entry. It accepts the three extensions in any
    // letter case and rejects mp4.
    const auto filters = ql::forms::parseFileFilter(m_dialogs->requests()[0].filter);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].description.toStdString(), "動画ファイル");
    for (const char* name : {"a.AVI", "b.mv", "c.QLVideo"})
        EXPECT_TRUE(ql::forms::fileFilterAccepts(filters[0], QString::fromLatin1(name))) << name;
    EXPECT_FALSE(ql::forms::fileFilterAccepts(filters[0], QStringLiteral("d.mp4")));
    EXPECT_EQ(openedPath(w), a) << "the cancelled dialog changed nothing";
}

// ---- Recent files in the window

TEST_F(ViewerTest, RecentFileCaptionsAndEmptyPlaces)
{
    const std::string a = movie("a");
    const std::string b = movie("b");
    auto& w = start({a});
    w.OpenMovie(b);
    w.mnuFile()->aboutToShow();
    EXPECT_EQ(item(w, "mnuFileMRU0")->text().toStdString(), "&1 " + b);
    EXPECT_EQ(item(w, "mnuFileMRU1")->text().toStdString(), "&2 " + a);
    for (int i = 2; i < 8; ++i) {
        QAction* place = item(w, ("mnuFileMRU" + std::to_string(i)).c_str());
        EXPECT_EQ(place->text().toStdString(), "最近使ったファイル");
        EXPECT_FALSE(place->isEnabled());
    }
}

// After a, b and c are opened the list is c, b, a, so MRU2 is a. Reopening a puts it first without
// a second copy, giving a, c, b and still three entries.
TEST_F(ViewerTest, ListedFileReopenedMovesToTheTopOnce)
{
    const std::string a = movie("a");
    const std::string b = movie("b");
    const std::string c = movie("c");
    auto& w = start({a});
    w.OpenMovie(b);
    w.OpenMovie(c);
    w.mnuFile()->aboutToShow();
    item(w, "mnuFileMRU2")->trigger();
    EXPECT_EQ(w.recentFiles().count(), 3);
    EXPECT_EQ(w.recentFiles().at(0), a);
    EXPECT_EQ(w.recentFiles().at(1), c);
    EXPECT_EQ(w.recentFiles().at(2), b);
}

// The file is deleted after it was listed. Choosing it shows the box and leaves no movie. Its
// place stops being in use, and the next save writes no File1 line for it.
TEST_F(ViewerTest, ListedFileGoneFromDiskLeavesAfterItsFailedOpen)
{
    const std::string a = movie("a");
    const std::string b = movie("b");
    auto& w = start({a});
    w.OpenMovie(b);
    std::filesystem::remove(a);
    w.mnuFile()->aboutToShow();
    item(w, "mnuFileMRU1")->trigger();
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{cannotOpen(a)}));
    EXPECT_FALSE(w.usrPlayer().Movie());
    EXPECT_EQ(w.recentFiles().at(0), b);
    EXPECT_FALSE(w.recentFiles().inUse(1));
    w.SaveSettings();
    EXPECT_EQ(readText(settingsFile()).find("File1=" + a), std::string::npos);
}

// A temp folder that takes no temporary file is named, and the movie keeps its place in the list.
TEST_F(ViewerTest, ATempFolderThatTakesNoFileIsNamedAndTheMovieStaysListed)
{
    const std::string a = movie("a");
    const std::string b = movie("b");
    auto& w = start({a});
    w.OpenMovie(b);
    const std::string plain = m_folder.file("plain");
    ASSERT_TRUE(viewertest::writeText(plain, "a file, not a folder"));
    {
        // The variable is set only inside this block, which ends before the checks.
        viewertest::ScopedEnv temp("TMPDIR", plain);
        w.mnuFile()->aboutToShow();
        item(w, "mnuFileMRU1")->trigger();
    }
    ASSERT_EQ(boxTexts().size(), 1u);
    const std::string text = boxTexts()[0];
    const std::string told = "一時ファイルを作成することができないため、'" + a + "' を開くことができません。\n一時フォルダー: '" +
                             plain + "'\n";
    // rfind(told, 0) == 0 checks that the box text begins with told; anything after the temp
    // folder line is not checked.
    EXPECT_EQ(text.rfind(told, 0), 0u) << text;
    EXPECT_FALSE(w.usrPlayer().Movie());
    // Unlike a file that vanished from disk, this failure keeps the entry, so the list stays b
    // then a.
    EXPECT_EQ(w.recentFiles().count(), 2);
    EXPECT_EQ(w.recentFiles().at(0), b);
    EXPECT_EQ(w.recentFiles().at(1), a);
}

// Nine opens into an eight-place list: m8 is first, m1 is last, and m0, the oldest, is gone.
TEST_F(ViewerTest, NinthOpenedFilePushesTheOldestOut)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 9; ++i)
        paths.push_back(movie("m" + std::to_string(i)));
    auto& w = start();
    for (const std::string& p : paths)
        ASSERT_TRUE(w.OpenMovie(p));
    EXPECT_EQ(w.recentFiles().count(), 8);
    EXPECT_EQ(w.recentFiles().at(0), paths[8]);
    EXPECT_EQ(w.recentFiles().at(7), paths[1]);
}

// ---- Opening and the views

TEST_F(ViewerTest, PanesFollowTheMovieUpToEight)
{
    // With twelve video streams the pane count stops at eight, each pane showing the stream of its
    // own index. The checked view item is the one for the pane count minus one.
    auto& w = start({movie("twelve", 12, 4)});
    ASSERT_TRUE(w.usrPlayer().Movie());
    EXPECT_EQ(w.usrVideos().StreamCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w.usrVideos().pane(i)->VideoIndex(), i);
    EXPECT_TRUE(item(w, "mnuViewVideo7")->isChecked());
    EXPECT_FALSE(item(w, "mnuViewVideo0")->isChecked());

    // A three-stream movie shrinks the panes to three and moves the check from item 7 to item 2.
    ASSERT_TRUE(w.OpenMovie(movie("three", 3, 4)));
    EXPECT_EQ(w.usrVideos().StreamCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(w.usrVideos().pane(i)->VideoIndex(), i);
    EXPECT_TRUE(item(w, "mnuViewVideo2")->isChecked());
    EXPECT_FALSE(item(w, "mnuViewVideo7")->isChecked());
}

// Item 2 sets three panes although the movie has one stream, and exactly one of the eight items
// stays checked.
TEST_F(ViewerTest, ViewMenuSetsThePaneCountWithoutLookingAtTheMovie)
{
    auto& w = start({movie("one")});
    item(w, "mnuViewVideo2")->trigger();
    EXPECT_EQ(w.usrVideos().StreamCount(), 3);
    int checked = 0;
    for (int i = 0; i < 8; ++i)
        checked += item(w, ("mnuViewVideo" + std::to_string(i)).c_str())->isChecked();
    EXPECT_EQ(checked, 1);
}

// A failed open also drops the movie that was open before it: no video, no audio and the bare
// title.
TEST_F(ViewerTest, FailedOpenShowsTheBoxAndLeavesNoMovie)
{
    auto& w = start({movie("a")});
    ASSERT_TRUE(w.usrVideos().Video());
    const std::string bad = m_folder.file("broken.qlvideo");
    ASSERT_TRUE(viewertest::writeText(bad, "not a movie"));
    EXPECT_FALSE(w.OpenMovie(bad));
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{cannotOpen(bad)}));
    EXPECT_FALSE(w.usrPlayer().Movie());
    EXPECT_EQ(w.usrVideos().Video(), nullptr);
    EXPECT_EQ(w.usrAudios().Audio(), nullptr);
    EXPECT_EQ(w.windowTitle().toStdString(), "コルベルビューワ");
}

// With waveforms off, the audio pane is hidden and the splitter is locked at 0.999. No audio is
// attached, yet the first strip's range is still set to the movie's 30 frames.
TEST_F(ViewerTest, WaveformsOffKeepTheAudioPaneHiddenButSetTheRange)
{
    auto& w = start();
    w.usrPlayer().setAutoAudioDraw(false);
    ASSERT_TRUE(w.OpenMovie(movie("sound", 1, 30, 2)));
    EXPECT_FALSE(w.usrAudios().isVisibleTo(&w));
    EXPECT_DOUBLE_EQ(w.usrPain().Ratio(), 0.999);
    EXPECT_TRUE(w.usrPain().DivisionLock());
    EXPECT_EQ(w.usrAudios().Audio(), nullptr);
    EXPECT_EQ(w.usrAudios().view(0)->Range(), 30);
}

// A first start, with no settings file, keeps the waveforms off and says so in the file it leaves.
TEST_F(ViewerTest, FirstStartHasWaveformsOffAndNoStrips)
{
    auto& w = start({movie("stereo", 1, 30, 2)});
    ASSERT_TRUE(w.usrPlayer().Movie());
    EXPECT_FALSE(w.usrPlayer().AutoAudioDraw());
    EXPECT_FALSE(w.usrAudios().isVisibleTo(&w));
    EXPECT_EQ(w.usrAudios().Audio(), nullptr);
    EXPECT_TRUE(w.usrPain().DivisionLock());
    // The checks on the tools menu are set when the menu is about to show.
    w.mnuTools()->aboutToShow();
    EXPECT_TRUE(item(w, "mnuToolsDisableAutoAudioDraw")->isChecked());
    w.close();
    EXPECT_NE(readText(settingsFile()).find("AutoAudioDraw=False\r\n"), std::string::npos);
}

// The strips draw the play range, so they are scaled to the range the movie opens with.
TEST_F(ViewerTest, StripsAreScaledToThePlayRangeRestoredAtOpen)
{
    waveformsOn();
    const std::string path = movie("ranged", 1, 60, 2);
    auto& w = start();
    ASSERT_TRUE(w.OpenMovie(path));
    w.usrPlayer().setPlayStart(10);
    w.usrPlayer().setPlayEnd(40);
    ASSERT_TRUE(w.OpenMovie(path)); // closes the movie, which stores the range, and opens it again
    ASSERT_EQ(w.usrPlayer().PlayStart(), 10);
    const int range = w.usrPlayer().PlayEnd() - w.usrPlayer().PlayStart();
    ASSERT_LT(range, 60);
    EXPECT_EQ(w.usrAudios().view(0)->Range(), range);
    EXPECT_EQ(w.usrAudios().view(1)->Range(), range);
}

// Two channels give two strips, with the splitter at 0.8 and unlocked. Sixteen channels give only
// fifteen strips. A movie with no sound hides the pane and locks the splitter again.
TEST_F(ViewerTest, WaveformsOnShowOneStripPerChannel)
{
    waveformsOn();
    auto& w = start();
    ASSERT_TRUE(w.OpenMovie(movie("stereo", 1, 30, 2)));
    EXPECT_TRUE(w.usrAudios().isVisibleTo(&w));
    EXPECT_DOUBLE_EQ(w.usrPain().Ratio(), 0.8);
    EXPECT_FALSE(w.usrPain().DivisionLock());
    EXPECT_EQ(w.usrAudios().StreamCount(), 2);
    EXPECT_NE(w.usrAudios().Audio(), nullptr);

    ASSERT_TRUE(w.OpenMovie(movie("many", 1, 30, 16)));
    EXPECT_EQ(w.usrAudios().StreamCount(), 15);

    ASSERT_TRUE(w.OpenMovie(movie("silent")));
    EXPECT_FALSE(w.usrAudios().isVisibleTo(&w));
    EXPECT_TRUE(w.usrPain().DivisionLock());
}

// The ratio dragged to 0.6 is kept while waveforms are off (splitter at 0.999). Turning waveforms
// back on returns to 0.6. Each switch writes the settings file at once, before any close.
TEST_F(ViewerTest, WaveformsOffThenOnRestoreTheDraggedRatio)
{
    waveformsOn();
    auto& w = start({movie("stereo", 1, 30, 2)});
    w.usrPain().setRatio(0.6);
    item(w, "mnuToolsDisableAutoAudioDraw")->trigger();
    EXPECT_FALSE(w.usrPlayer().AutoAudioDraw());
    EXPECT_DOUBLE_EQ(w.usrPain().Ratio(), 0.999);
    EXPECT_EQ(w.usrAudios().Audio(), nullptr);
    EXPECT_NE(readText(settingsFile()).find("AutoAudioDraw=False"), std::string::npos);
    w.mnuTools()->aboutToShow();
    EXPECT_TRUE(item(w, "mnuToolsDisableAutoAudioDraw")->isChecked());
    EXPECT_FALSE(item(w, "mnuToolsEnableAutoAudioDraw")->isChecked());

    item(w, "mnuToolsEnableAutoAudioDraw")->trigger();
    EXPECT_TRUE(w.usrPlayer().AutoAudioDraw());
    EXPECT_DOUBLE_EQ(w.usrPain().Ratio(), 0.6);
    EXPECT_FALSE(w.usrPain().DivisionLock());
    EXPECT_NE(w.usrAudios().Audio(), nullptr);
    EXPECT_NE(readText(settingsFile()).find("AutoAudioDraw=True"), std::string::npos);
}

// The central widget has the fixed client size. The player spans the full width at the bottom, and
// the splitter fills everything above it.
TEST_F(ViewerTest, LayoutPutsThePlayerAtTheBottomAndMinimisingKeepsTheSplitter)
{
    auto& w = start({movie("stereo", 1, 30, 2)});
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QWidget* client = w.centralWidget();
    EXPECT_EQ(client->size(), QSize(ql::viewer::frmMain::kClientWidth, ql::viewer::frmMain::kClientHeight));
    const QRect player = w.usrPlayer().geometry();
    EXPECT_EQ(player.bottom(), client->height() - 1);
    EXPECT_EQ(player.width(), client->width());
    EXPECT_EQ(w.usrPain().geometry(), QRect(0, 0, client->width(), player.top()));
    EXPECT_GT(w.usrPain().height(), client->height() / 2) << "the player keeps its bar height";

    w.resize(1000, 900);
    // Lets the resize reach the layout before the geometries are read.
    QApplication::processEvents();
    // After the resize, the player keeps its height and only the splitter above it grows.
    EXPECT_EQ(w.usrPlayer().geometry(), QRect(0, client->height() - player.height(), client->width(), player.height()));
    EXPECT_EQ(w.usrPain().geometry(), QRect(0, 0, client->width(), client->height() - player.height()));
    EXPECT_EQ(w.usrPain().DivisionWidth(), 60);
    EXPECT_EQ(w.usrPain().DivisionColor(), 0x8000000Fu);
    EXPECT_TRUE(w.acceptDrops());

    // Minimising must not shrink the splitter or change its ratio.
    const QRect pain = w.usrPain().geometry();
    const double ratio = w.usrPain().Ratio();
    w.showMinimized();
    QApplication::processEvents();
    EXPECT_EQ(w.usrPain().geometry(), pain);
    EXPECT_DOUBLE_EQ(w.usrPain().Ratio(), ratio);
}

// A viewer that a save starts minimised is laid out when the user restores it, though its size
// never changed while it was minimised.
TEST_F(ViewerTest, AWindowStartedMinimisedIsLaidOutWhenRestored)
{
    // The "--minimized" option makes showAsStarted show the window minimised. Clearing that flag
    // restores it, and the layout must run then, though the size never changed.
    auto& w = start({"--minimized", "--", movie("saved")});
    w.showAsStarted();
    ASSERT_TRUE(w.isMinimized());
    QApplication::processEvents();
    w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
    QWidget* client = w.centralWidget();
    const QRect player = w.usrPlayer().geometry();
    EXPECT_EQ(player.bottom(), client->height() - 1);
    EXPECT_EQ(player.width(), client->width());
    EXPECT_EQ(w.usrPain().geometry(), QRect(0, 0, client->width(), player.top()));
    EXPECT_GT(w.usrPain().height(), client->height() / 2);
}

// ---- The controls' events

TEST_F(ViewerTest, NewFramePlacesTheStripMarkerWithinThePlayRange)
{
    waveformsOn();
    auto& w = start({movie("stereo", 1, 60, 2)});
    w.usrPlayer().setPlayStart(5);
    w.usrPlayer().setFrameNumber(12);
    EXPECT_EQ(w.usrAudios().view(0)->Position(), 7);
    EXPECT_EQ(w.usrAudios().view(1)->Position(), 7);
    w.usrPlayer().setPlayEnd(40);
    EXPECT_EQ(w.usrAudios().view(0)->Range(), 35);
}

// Opened from the recent files at the range the last run stored, in a window whose strips are
// made for the movie: every strip's marker stands at the frame shown.
TEST_F(ViewerTest, EveryStripShowsTheFrameAfterAnOpenAtAStoredRange)
{
    waveformsOn();
    const std::string path = movie("ranged", 1, 60, 2);
    {
        auto& w = start({path});
        w.usrPlayer().setPlayStart(10);
        w.usrPlayer().setPlayEnd(40);
        w.close();
        m_window.reset();
    }
    auto& w = start();
    ASSERT_EQ(w.usrAudios().StreamCount(), 1);
    w.mnuFile()->aboutToShow();
    item(w, "mnuFileMRU0")->trigger();
    ASSERT_EQ(w.usrPlayer().PlayStart(), 10);
    ASSERT_EQ(w.usrAudios().StreamCount(), 2);
    // Position 29 with start 10 means frame 39 is shown. Every strip's marker must sit at that
    // position and have the same geometry as strip 0's.
    const int position = w.usrPlayer().FrameNumber() - w.usrPlayer().PlayStart();
    EXPECT_EQ(position, 29) << "the end moved last: its last frame is shown";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(w.usrAudios().view(i)->Position(), position) << i;
        EXPECT_EQ(w.usrAudios().view(i)->marker()->geometry(), w.usrAudios().view(0)->marker()->geometry()) << i;
    }
}

// Whatever closed the movie, the empty strips go with it; the next movie with sound brings the
// pane back at the height the user dragged it to.
TEST_F(ViewerTest, NoAudioPaneAfterTheMovieIsClosedOrDeleted)
{
    waveformsOn();
    auto& w = start();
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"the player's close", [&] { w.usrPlayer().CloseFile(); }},
        {"an open that fails", [&] { w.OpenMovie(m_folder.file("missing.qlvideo")); }},
        {"delete", [&] {
             // Answers the delete's confirmation with Yes.
             m_boxes->script(IDYES);
             item(w, "mnuFileDelete")->trigger();
         }},
    };
    int n = 0;
    for (const auto& [way, close] : ways) {
        SCOPED_TRACE(way);
        ASSERT_TRUE(w.OpenMovie(movie("stereo" + std::to_string(n++), 1, 30, 2)));
        ASSERT_TRUE(w.usrAudios().isVisibleTo(&w));
        w.usrPain().setRatio(0.6);
        close();
        ASSERT_FALSE(w.usrPlayer().Movie());
        EXPECT_FALSE(w.usrAudios().isVisibleTo(&w));
        EXPECT_DOUBLE_EQ(w.usrPain().Ratio(), 0.999);
        EXPECT_TRUE(w.usrPain().DivisionLock());
        EXPECT_EQ(w.usrAudios().Audio(), nullptr);
    }
    ASSERT_TRUE(w.OpenMovie(movie("again", 1, 30, 2)));
    EXPECT_TRUE(w.usrAudios().isVisibleTo(&w));
    EXPECT_DOUBLE_EQ(w.usrPain().Ratio(), 0.6);
}

// Waveforms are not turned on here, yet a strip click still seeks. Offset 10 from start 100 gives
// frame 110, and playing stops.
TEST_F(ViewerTest, StripClickPausesAtThatFrameOfThePlayRange)
{
    auto& w = start({movie("stereo", 1, 150, 2)});
    w.usrPlayer().setPlayStart(100);
    w.usrPlayer().Play();
    ASSERT_TRUE(w.usrPlayer().Playing());
    emit w.usrAudios().FrameChange(10);
    EXPECT_FALSE(w.usrPlayer().Playing());
    EXPECT_EQ(w.usrPlayer().FrameNumber(), 110);
}

// Without a movie, the four movie commands are disabled and Open and Close stay enabled. Pressing
// Delete shows no box.
TEST_F(ViewerTest, WithoutAMovieTheFileMenuDisablesItsMovieCommands)
{
    auto& w = start();
    // The window must be active for the key press to reach its shortcuts.
    ASSERT_TRUE(qltest::activate(&w));
    w.mnuFile()->aboutToShow();
    for (const char* name : {"mnuFileExportRaw", "mnuFileExport", "mnuFileRename", "mnuFileDelete"})
        EXPECT_FALSE(item(w, name)->isEnabled()) << name;
    EXPECT_TRUE(item(w, "mnuFileOpen")->isEnabled());
    EXPECT_TRUE(item(w, "mnuFileClose")->isEnabled());
    qltest::pressKey(Qt::Key_Delete);
    EXPECT_TRUE(boxTexts().empty());

    w.OpenMovie(movie("a"));
    w.mnuFile()->aboutToShow();
    for (const char* name : {"mnuFileExportRaw", "mnuFileExport", "mnuFileRename", "mnuFileDelete"})
        EXPECT_TRUE(item(w, name)->isEnabled()) << name;
}

TEST_F(ViewerTest, MenusCarryTheirCaptionsAndShortcuts)
{
    auto& w = start();
    struct Caption {
        const char* name;
        const char* text;
        QKeySequence shortcut;
    };
    // An empty QKeySequence means the action has no shortcut.
    for (const Caption& c : {Caption{"mnuFileOpen", "開く(&O)", QKeySequence(Qt::CTRL | Qt::Key_O)},
                             Caption{"mnuFileExportRaw", "再生範囲を別名で保存(&A)...", {}},
                             Caption{"mnuFileExport", "再生範囲の形式を変更して保存(&E)...", {}},
                             Caption{"mnuFileRename", "この動画の名前を変更(&M)", {}},
                             Caption{"mnuFileDelete", "この動画を削除(&D)", QKeySequence(Qt::Key_Delete)},
                             Caption{"mnuFileClose", "閉じる(&C)", QKeySequence(Qt::CTRL | Qt::Key_W)},
                             Caption{"mnuViewVideo0", "映像１画面表示(&1)", {}},
                             Caption{"mnuViewVideo7", "映像８画面表示(&8)", {}},
                             Caption{"mnuViewVideoViewSettings", "映像表示設定(&V)...", {}},
                             Caption{"mnuToolsEnableAutoAudioDraw", "音声波形を有効にする(&A)", {}},
                             Caption{"mnuToolsDisableAutoAudioDraw", "音声波形を無効にする(&U)", {}},
                             Caption{"mnuHelpNavigate", "コルベル Web ページ(&W)", {}},
                             Caption{"mnuHelpAbout", "バージョン情報(&A)...", {}}}) {
        QAction* action = item(w, c.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text().toStdString(), c.text) << c.name;
        EXPECT_EQ(action->shortcut(), c.shortcut) << c.name;
    }
    QStringList menus;
    for (QAction* top : w.menuBar()->actions())
        menus << top->text();
    // The top-level menu captions, in menu-bar order, joined with '|'.
    EXPECT_EQ(menus.join(u'|').toStdString(), "ファイル(&F)|表示(&V)|オプション(&O)|ヘルプ(&H)");
    // These checks are read with no aboutToShow having run.
    EXPECT_TRUE(item(w, "mnuViewVideo0")->isChecked());
    EXPECT_TRUE(item(w, "mnuToolsEnableAutoAudioDraw")->isChecked());
}

TEST_F(ViewerTest, CtrlWClosesTheWindowAndSavesTheSettings)
{
    auto& w = start({movie("a")});
    ASSERT_TRUE(qltest::activate(&w));
    // The file is removed after start, so finding it after Ctrl+W shows that the close itself
    // saved it.
    std::filesystem::remove(settingsFile());
    qltest::pressKey(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(w.isVisible());
    EXPECT_NE(readText(settingsFile()).find("Count=1"), std::string::npos);
}

// ---- Drops

// As the window system delivers a drop: the drag enters, then it is dropped, with the actions
// the source offers and the one it proposes. The actions the window answered, or IgnoreAction.
std::pair<Qt::DropAction, Qt::DropAction> drop(QWidget& target, const QMimeData& data,
                                               Qt::DropActions offered = Qt::CopyAction,
                                               Qt::DropAction proposed = Qt::CopyAction)
{
    // Both events are sent whatever the enter answered. Each result is IgnoreAction unless its
    // event was accepted.
    QDragEnterEvent enter(QPoint(10, 10), offered, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(proposed);
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(QPointF(10, 10), offered, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(proposed);
    QApplication::sendEvent(&target, &drop);
    return {enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction,
            drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction};
}

// Of three dropped files, only the first is opened, and only it joins the list. Dropped text
// holding a path opens nothing and shows no box.
TEST_F(ViewerTest, DropOpensTheFirstFileOnly)
{
    const std::string a = movie("a");
    const std::string b = movie("b");
    const std::string c = movie("c");
    auto& w = start();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b)),
                   QUrl::fromLocalFile(QString::fromStdString(c))});
    drop(w, files);
    EXPECT_EQ(openedPath(w), a);
    EXPECT_EQ(w.recentFiles().count(), 1);

    QMimeData text;
    text.setText(QString::fromStdString(b));
    drop(w, text);
    EXPECT_EQ(openedPath(w), a);
    EXPECT_TRUE(boxTexts().empty());
}

// A source told "move" deletes what it dragged: drops are taken as copies, and a source that
// offers no copy is refused.
TEST_F(ViewerTest, DropsAreTakenAsCopies)
{
    const std::string a = movie("a");
    const std::string b = movie("b");
    auto& w = start();
    QMimeData first;
    first.setUrls({QUrl::fromLocalFile(QString::fromStdString(a))});
    const auto answered = drop(w, first, Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    EXPECT_EQ(answered.first, Qt::CopyAction);
    EXPECT_EQ(answered.second, Qt::CopyAction);
    EXPECT_EQ(openedPath(w), a);
    EXPECT_TRUE(std::filesystem::exists(a));

    QMimeData moveOnly;
    moveOnly.setUrls({QUrl::fromLocalFile(QString::fromStdString(b))});
    const auto refused = drop(w, moveOnly, Qt::MoveAction, Qt::MoveAction);
    EXPECT_EQ(refused.first, Qt::IgnoreAction);
    EXPECT_EQ(refused.second, Qt::IgnoreAction);
    EXPECT_EQ(openedPath(w), a);
}

// Comments that cannot be written: wherever the window lets the movie go, a box names the comment
// file and the reason first; "No" keeps the movie open, "Yes" goes on without them.
TEST_F(ViewerTest, CommentsThatCannotBeWrittenAreToldBeforeTheMovieGoes)
{
    const std::string a = movie("a");
    const std::string b = movie("b");
    // A folder with the comment file's name makes writing that file impossible.
    ASSERT_TRUE(std::filesystem::create_directory(m_folder.file("a.qlcomment"))) << "a folder in the way";
    // Every way must begin its last box with this text, naming the comment file.
    const std::string told = "'" + m_folder.file("a.qlcomment") + "' にコメントと再生範囲を保存することができません。\n";
    auto& w = start();
    w.show();
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(b))});
    // Each way answers the comment box with No. Delete shows two boxes: Yes answers its own
    // question, then No answers the comment box.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"open another", [&] {
             m_boxes->script(IDNO);
             w.OpenMovie(b);
         }},
        {"drop another", [&] {
             m_boxes->script(IDNO);
             drop(w, dropped);
         }},
        {"delete", [&] {
             m_boxes->script(IDYES); // the delete's own question
             m_boxes->script(IDNO);
             item(w, "mnuFileDelete")->trigger();
         }},
        {"close the window", [&] {
             m_boxes->script(IDNO);
             w.close();
         }},
    };
    for (const auto& [way, leave] : ways) {
        SCOPED_TRACE(way);
        // Only the first way needs to open a; the others find it still open because No kept it.
        if (openedPath(w) != a) {
            ASSERT_TRUE(w.OpenMovie(a));
        }
        // Start 3 gives a range to store and, afterwards, proves nothing reset it.
        w.usrPlayer().setPlayStart(3);
        // Clears the shown boxes so back() is this way's comment box.
        m_boxes->clear();
        leave();
        ASSERT_FALSE(boxTexts().empty());
        EXPECT_EQ(boxTexts().back().rfind(told, 0), 0u) << boxTexts().back();
        EXPECT_EQ(openedPath(w), a) << "kept open";
        EXPECT_EQ(w.usrPlayer().PlayStart(), 3);
        EXPECT_TRUE(std::filesystem::exists(a));
        // Even after close, answering No keeps the window shown.
        EXPECT_TRUE(w.isVisible());
    }
    m_boxes->clear();
    // Yes lets the close go on without the comments, after exactly one box.
    m_boxes->script(IDYES);
    w.close();
    EXPECT_EQ(boxTexts().size(), 1u);
    EXPECT_FALSE(w.isVisible());
}

} // namespace
