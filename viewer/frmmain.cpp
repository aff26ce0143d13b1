// frmMain: start-up, settings, layout and OpenMovie.
#include "viewer/frmmain.h"

#include <QCloseEvent>
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QEvent>
#include <QMenuBar>

#include <algorithm>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/file_error_text.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/audio_stream.h"
#include "movieplaycontrol/views/streams.h"
#include "movies/qlmovies.h"
#include "platform/base/diagnostics.h"
#include "platform/forms/application.h"
#include "platform/forms/metrics.h"
#include "platform/forms/processstarter.h"
#include "platform/forms/displayloss.h"
#include "platform/forms/quitsignals.h"
#include "platform/forms/urlopener.h"
#include "platform/kernel/folders.h"
#include "platform/text/encoding.h"
#include "zozozurezude/painsplitter.h"

namespace ql::viewer {

namespace {

// The largest height the player takes; it keeps its own bar height below that.
constexpr int kPlayerProbeHeight = 10000;
constexpr double kShownAudioRatio = 0.8;
constexpr int kDivisionTwips = 60;
constexpr int kModalRetryMs = 50;

} // namespace

frmMain::frmMain(Environment environment, QWidget* parent) : QMainWindow(parent), m_env(std::move(environment))
{
    setObjectName(QStringLiteral("frmMain"));
    qlmInitialize();
    m_settingsPath = settingsFilePath();

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    setCentralWidget(m_client);
    m_player = new qlPlayer(m_client);
    m_player->setObjectName(QStringLiteral("usrPlayer"));
    m_pain = new zozo::qlHPainControl(m_client);
    m_pain->setObjectName(QStringLiteral("usrPain"));
    m_videos = new views::qlVideoStreams(m_pain);
    m_videos->setObjectName(QStringLiteral("usrVideos"));
    m_audios = new views::qlAudioStreams(m_pain);
    m_audios->setObjectName(QStringLiteral("usrAudios"));
    m_pain->setDivisionColor(forms::kButtonFace);
    m_pain->setDivisionWidth(kDivisionTwips);
    m_player->resize(kClientWidth, kPlayerProbeHeight);

    m_videos->setIsVisibleCropMode(true);
    m_videos->setIsVisibleInformationBar(true);

    buildMenus();
    connectControls();
    m_client->installEventFilter(this);
    m_player->installEventFilter(this);
    connect(new forms::QuitSignalWatcher(this), &forms::QuitSignalWatcher::quitRequested, this,
            &frmMain::closeOnQuitSignal);
    connect(new forms::DisplayLossWatcher(this), &forms::DisplayLossWatcher::displayLost, this,
            &frmMain::closeWithoutDisplay, Qt::DirectConnection);
    setWindowTitle(QString::fromUtf8(kProgramTitle));
    setAcceptDrops(true);
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

frmMain::~frmMain()
{
    closeWithoutDisplay();
}

void frmMain::closeWithoutDisplay()
{
    if (!m_client)
        return;
    if (!m_saved)
        SaveSettings();
    m_saved = true;
    // The controls go before the library they use is left; the player's last close is not
    // answered by a half-destroyed window.
    m_player->disconnect(this);
    delete m_client;
    m_client = nullptr;
    qlmUninitialize();
}

void frmMain::Load(const std::vector<std::string>& arguments)
{
    m_options = readStartOptions(m_env.programFolder);
    // The address comes from a file beside the program: only a web address is offered.
    m_navigate->setEnabled(forms::isWebAddress(m_options.webPage));
    m_videos->setIsEnabledSaveAsAVI(true);
    LoadSettings();
    m_pain->setPain1(m_videos);
    m_pain->setPain2(m_audios);
    m_pain->setRatio(kCollapsedRatio);
    m_pain->setDivisionLock(true);
    m_audios->setVisible(false);
    m_audioPaneRatio = kShownAudioRatio;
    layoutClient();

    const CommandLine line = parseCommandLine(arguments, m_env.startFolder);
    m_startMinimized = line.minimized;
    if (!line.path)
        return;
    OpenMovie(*line.path);
    applyStartOptions();
}

bool frmMain::showAsStarted()
{
    // A window closed before it was shown ends no event loop: showing it would keep it running.
    if (m_closed)
        return false;
    if (m_startMinimized)
        setWindowState(windowState() | Qt::WindowMinimized);
    show();
    return true;
}

void frmMain::applyStartOptions()
{
    if (m_options.openAndWindowMax)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    if (m_options.openAndPlay)
        m_player->Play();
}

void frmMain::gatherSettings()
{
    m_settings.maximumCols = m_videos->MaximumCols();
    m_settings.timeUnit = int(m_player->TimeUnit());
    m_settings.autoAudioDraw = m_player->AutoAudioDraw();
    m_settings.speedCoefficient = m_player->speedCoefficient();
    m_settings.speedStep = m_player->speedStep();
    m_settings.videoCompression = m_player->videoCompressionIndex;
}

void frmMain::LoadSettings()
{
    // What the file lacks stays as the controls start.
    gatherSettings();
    loadSettings(m_settingsPath, m_settings, !m_options.resetPlaySpeed);

    m_videos->setMaximumCols(m_settings.maximumCols);
    m_player->setTimeUnit(qlPlayCtrlTimeUnits(m_settings.timeUnit));
    m_player->setAutoAudioDraw(m_settings.autoAudioDraw);
    if (!m_options.resetPlaySpeed) {
        // The coefficient first: the speed's step is taken against it.
        m_player->setSpeedCoefficient(m_settings.speedCoefficient);
        m_player->setSpeedStep(m_settings.speedStep);
    }
    m_player->videoCompressionIndex = m_settings.videoCompression;
}

void frmMain::SaveSettings()
{
    gatherSettings();
    // A failed write keeps the run going; the next save point tries again.
    saveSettings(m_settingsPath, m_settings);
}

bool frmMain::OpenMovie(const std::string& path)
{
    forms::WaitCursor wait;
    forms::doEvents();
    // The movie shown stays when its comments cannot be written and the user keeps it.
    if (!m_player->SaveBeforeClose(this))
        return false;
    m_player->CloseFile();
    const RecentFiles listed = m_settings.recent;
    m_settings.recent.remove(path);
    m_videos->setVideo(nullptr);
    m_audios->setAudio(nullptr);

    if (!m_player->OpenFile(path)) {
        if (const auto cause = temporaryMvCause(m_player->OpenFailure())) {
            // The temp folder is at fault, not the movie: its place in the list stays.
            m_settings.recent = listed;
            messageBox(this,
                       "一時ファイルを作成することができないため、'" + displayPath(path) +
                           "' を開くことができません。\n一時フォルダー: '" + displayPath(tempFolder()) + "'\n" +
                           fileErrorText(HRESULT_FROM_WIN32(*cause)),
                       kProgramTitle, MB_OK | MB_ICONERROR);
            return false;
        }
        messageBox(this, "'" + displayPath(path) + "' を開くことができません。", kProgramTitle, MB_OK | MB_ICONERROR);
        return false;
    }
    const ComPtr<_qlMovie> movie = m_player->Movie();
    ComPtr<_qlVideo> video;
    ComPtr<_qlAudio> audio;
    int32_t channels = 0;
    int32_t streams = 1;
    if (movie) {
        movie->get_InternalVideo(video.put());
        movie->get_InternalAudio(audio.put());
    }
    // The panes paint once source, pane count and tracks are all set.
    const views::qlVideoStreams::PaintBatch batch(m_videos);
    m_videos->setVideo(video.get());
    if (audio && FAILED(audio->get_ChannelCount(&channels)))
        channels = 0;

    if (m_player->AutoAudioDraw() && channels > 0) {
        // The strips stop at 15; more channels show the first 15.
        m_audios->setStreamCount(std::min<int>(channels, views::qlAudioStreams::kMaxStreams));
        showAudioPane();
        m_audios->setAudio(audio.get());
    } else {
        hideAudioPane();
        m_audios->setAudio(nullptr);
    }
    // The strips draw the play range the player restored, so they are scaled to it, not to the
    // whole movie; those made for this movie came after the player showed its frame.
    if (channels > 0) {
        m_audios->setRange(m_player->PlayEnd() - m_player->PlayStart());
        m_audios->setPosition(m_player->FrameNumber() - m_player->PlayStart());
    }

    if (video && FAILED(video->get_StreamCount(&streams)))
        streams = 1;
    const int panes = std::clamp<int>(streams, 1, views::qlVideoStreams::kMaxPanes);
    selectPaneCount(panes - 1);
    for (int i = 0; i < panes; ++i)
        m_videos->setStreamIndex(i, i);
    return true;
}

void frmMain::showAudioPane()
{
    m_audios->setVisible(true);
    m_pain->setRatio(m_audioPaneRatio);
    m_pain->setDivisionLock(false);
}

void frmMain::hideAudioPane()
{
    if (!m_pain->DivisionLock())
        m_audioPaneRatio = m_pain->Ratio();
    m_audios->setVisible(false);
    m_pain->setRatio(kCollapsedRatio);
    m_pain->setDivisionLock(true);
}

void frmMain::StartNewViewer(const std::string& path)
{
    if (!forms::processStarter().start({m_env.programPath, newViewerArguments(path)}))
        messageBox(this, "'" + path + "' を新しいウィンドウで開くことができません。", kProgramTitle,
                   MB_OK | MB_ICONERROR);
}

void frmMain::layoutClient()
{
    if (isMinimized() || m_layingOut)
        return;
    m_layingOut = true;
    // The player keeps its own bar height: when it takes another one than offered, the splitter
    // follows at once.
    for (int pass = 0; pass < 2; ++pass) {
        const int width = m_client->width();
        const int playerHeight = m_player->height();
        const int top = std::max(0, m_client->height() - playerHeight);
        m_player->setGeometry(0, top, width, playerHeight);
        m_pain->setGeometry(0, 0, width, top);
        if (m_player->height() == playerHeight)
            break;
    }
    m_layingOut = false;
}

void frmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    layoutClient();
}

void frmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A window restored from minimised has the size it had: no resize comes to lay it out.
    if (event->type() == QEvent::WindowStateChange)
        layoutClient();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    // The player's own height change arrives late for a window not yet shown.
    if ((watched == m_client || watched == m_player) && event->type() == QEvent::Resize)
        layoutClient();
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::closeAsUser()
{
    m_player->Pause();
    close();
}

void frmMain::closeOnQuitSignal()
{
    // A dialog's own loop ends first; one that waits for its job (a progress dialog cancels it)
    // is asked again until it has gone. A second signal meanwhile joins the running attempt.
    m_quitRequested = true;
    if (m_closingOnSignal)
        return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        m_closingOnSignal = true;
        QTimer::singleShot(kModalRetryMs, this, [this] {
            m_closingOnSignal = false;
            closeOnQuitSignal();
        });
        return;
    }
    closeAsUser();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    // Asked before the comments are gone; a session that ends (a quit signal) cannot wait for it.
    if (m_client && !m_quitRequested && !m_player->SaveBeforeClose(this)) {
        event->ignore();
        return;
    }
    SaveSettings();
    m_saved = true;
    QMainWindow::closeEvent(event);
    m_closed = event->isAccepted();
}

} // namespace ql::viewer
