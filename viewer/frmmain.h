#pragma once
// frmMain: the viewer's one window. The player runs along the bottom; above it the splitter
// usrPain holds the video panes (usrVideos) over the waveform strips (usrAudios). Every way of
// opening a movie (command line, Open dialog, recent files, drop, reopen after a rename) goes
// through OpenMovie; the menus and the controls' signals are answered in frmmain_events.cpp.
//
// The UI thread only. Settings go to the per-user settings file at the save points; new viewers
// are started through platform/forms' process starter, dialogs and boxes through the forms
// services, so tests replace all three.
#include <QMainWindow>

#include <array>
#include <string>
#include <vector>

#include "viewer/settings.h"

class QAction;
class QMenu;

namespace ql {
class qlPlayer;
namespace views {
class qlVideoStreams;
class qlAudioStreams;
} // namespace views
namespace zozo {
class qlHPainControl;
}
} // namespace ql

namespace ql::viewer {

class frmMain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 729;  // 10935 twips
    static constexpr int kClientHeight = 647; // 9705 twips
    static constexpr double kCollapsedRatio = 0.999;

    // Initialisation: the movie library, the settings file's place, the panes' tools.
    explicit frmMain(Environment environment, QWidget* parent = nullptr);
    // Saves the settings (unless already saved by a close) and leaves the movie library.
    ~frmMain() override;

    // Loading: start options, settings, the collapsed audio pane, then the command line's movie
    // (arguments after the program's name) with the start options applied after it.
    void Load(const std::vector<std::string>& arguments);

    // Opens a movie in the player and sets the views up for it; false (after a box naming the
    // path) when it does not open, leaving no movie open, or when the open movie's comments cannot
    // be written and the user keeps it open. A temporary file that cannot be made is named with the
    // temp folder, and the path keeps its place in the recent files.
    bool OpenMovie(const std::string& path);
    void LoadSettings();
    void SaveSettings();
    // Starts a new viewer, minimised, on path; a box names the path when it cannot start.
    void StartNewViewer(const std::string& path);

    qlPlayer& usrPlayer() const { return *m_player; }
    views::qlVideoStreams& usrVideos() const { return *m_videos; }
    views::qlAudioStreams& usrAudios() const { return *m_audios; }
    zozo::qlHPainControl& usrPain() const { return *m_pain; }
    const RecentFiles& recentFiles() const { return m_settings.recent; }
    const StartOptions& startOptions() const { return m_options; }
    const std::string& settingsPath() const { return m_settingsPath; }
    double audioPaneRatio() const { return m_audioPaneRatio; }
    // Whether the command line asked for a minimised window.
    bool startMinimized() const { return m_startMinimized; }
    // Shows the window after Load, minimised when the command line asked for it; false (and
    // nothing shown) when the window was closed meanwhile (a quit signal while it loaded).
    bool showAsStarted();

    QMenu* mnuFile() const { return m_mnuFile; }
    QMenu* mnuTools() const { return m_mnuTools; }

    // Ctrl+W: pauses and closes the window (the settings, the movie's range and comments are
    // written, its temporary files removed). When the comments cannot be written the user may keep
    // the window and the movie open.
    void closeAsUser();
    // SIGTERM and SIGINT: the dialogs that are up are closed as their close box would, then the
    // window as on Ctrl+W.
    void closeOnQuitSignal();
    // The display went away and Qt ends the program when this returns: the settings are saved and
    // the controls go, with the movies, their graphs and threads, as when the window is destroyed.
    void closeWithoutDisplay();

    // The first file of dropped data, opened as after the Open dialog; nothing without a file.
    void dropData(const class QMimeData& data);

protected:
    void closeEvent(class QCloseEvent* event) override;
    void showEvent(class QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void dragMoveEvent(class QDragMoveEvent* event) override;
    void dropEvent(class QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PlayRangeState {
        int playStart = 0;
        int playEnd = 0;
        int frameNumber = 0;
    };
    struct PaneState {
        int streamIndex = 0;
        double zoom = 100;
        bool fitMode = false;
    };
    struct VideoViewState {
        std::vector<PaneState> panes;
    };

    // The controls' values that the settings file keeps, into m_settings.
    void gatherSettings();
    void buildMenus();
    void connectControls();
    void layoutClient();

    // The start options after an open by the user.
    void applyStartOptions();
    void showAudioPane();
    void hideAudioPane();
    void selectPaneCount(int item);

    PlayRangeState GetPlayRange() const;
    void SetPlayRange(const PlayRangeState& state);
    VideoViewState GetVideoViewState() const;
    void SetVideoViewState(const VideoViewState& state);

    // Menus.
    void fileMenuOpening();
    void toolsMenuOpening();
    void mnuFileOpen();
    void mnuFileExportRaw();
    void mnuFileExport();
    void mnuFileRename();
    void mnuFileDelete();
    void mnuFileMRU(int place);
    void mnuViewVideoViewSettings();
    void mnuToolsEnableAutoAudioDraw();
    void mnuToolsDisableAutoAudioDraw();
    void mnuHelpNavigate();
    void mnuHelpAbout();

    // The controls' signals.
    void playerFileOpen();
    void playerFileClose();
    void playerChangeFrameNumber();
    void playerChangePlayRange();
    void audiosFrameChange(int frame);
    void videosRequestExportAVI(int streamIndex);

    Environment m_env;
    StartOptions m_options;
    Settings m_settings;
    std::string m_settingsPath;
    double m_audioPaneRatio = 0.8;
    bool m_startMinimized = false;
    bool m_saved = false;
    bool m_closed = false;
    bool m_layingOut = false;
    bool m_closingOnSignal = false; // waiting for a dialog to go
    bool m_quitRequested = false;   // a quit signal came: the close asks nothing
    std::string m_lastOpenFile;

    QWidget* m_client = nullptr;
    qlPlayer* m_player = nullptr;
    zozo::qlHPainControl* m_pain = nullptr;
    views::qlVideoStreams* m_videos = nullptr;
    views::qlAudioStreams* m_audios = nullptr;

    QMenu* m_mnuFile = nullptr;
    QMenu* m_mnuTools = nullptr;
    std::array<QAction*, 4> m_movieCommands{};
    std::array<QAction*, RecentFiles::kPlaces> m_mruItems{};
    std::array<QAction*, 8> m_viewItems{};
    QAction* m_enableAudio = nullptr;
    QAction* m_disableAudio = nullptr;
    QAction* m_navigate = nullptr;
};

} // namespace ql::viewer
