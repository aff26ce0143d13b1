// frmMain: menus, drops and the answers to the hosted controls' signals.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/audio_stream.h"
#include "movieplaycontrol/views/streams.h"
#include "platform/base/diagnostics.h"
#include "platform/com/bstr.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/urlopener.h"
#include "platform/kernel/paths.h"
#include "platform/text/encoding.h"
#include "viewer/dialogs.h"
#include "viewer/frmmain.h"
#include "zozozurezude/painsplitter.h"

namespace ql::viewer {

namespace {

// Caption of a recent-file item whose place is empty; fileMenuOpening puts it back whenever that
// place is out of use.
const char* const kMruEmpty = "最近使ったファイル";
// One caption per pane count, indexed from zero: item i asks selectPaneCount for i + 1 panes. The
// size must match m_viewItems and the loops that run to 8.
const char* const kViewCaptions[8] = {"映像１画面表示(&1)", "映像２画面表示(&2)", "映像３画面表示(&3)",
                                      "映像４画面表示(&4)", "映像５画面表示(&5)", "映像６画面表示(&6)",
                                      "映像７画面表示(&7)", "映像８画面表示(&8)"};

// The caption is read as UTF-8 and the object name as Latin-1, so names stay plain ASCII for
// findChild. The default empty sequence leaves the item without a shortcut.
QAction* addItem(QMenu* menu, const char* name, const char* caption, QKeySequence shortcut = {})
{
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    return action;
}

QMenu* addMenu(QMenuBar* bar, const char* name, const char* caption)
{
    QMenu* menu = bar->addMenu(QString::fromUtf8(caption));
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
}

} // namespace

// m_movieCommands keeps the four items that need an open movie, m_mruItems one item per recent
// place and m_viewItems the eight pane counts. The File and Options menus rebuild their states on
// aboutToShow, so the states set here only hold until a menu first opens.
void frmMain::buildMenus()
{
    QMenuBar* bar = menuBar();
    m_mnuFile = addMenu(bar, "mnuFile", "ファイル(&F)");
    connect(addItem(m_mnuFile, "mnuFileOpen", "開く(&O)", QKeySequence(Qt::CTRL | Qt::Key_O)), &QAction::triggered,
            this, &frmMain::mnuFileOpen);
    m_mnuFile->addSeparator()->setObjectName(QStringLiteral("mnuFileSeparator1"));
    m_movieCommands[0] = addItem(m_mnuFile, "mnuFileExportRaw", "再生範囲を別名で保存(&A)...");
    connect(m_movieCommands[0], &QAction::triggered, this, &frmMain::mnuFileExportRaw);
    m_movieCommands[1] = addItem(m_mnuFile, "mnuFileExport", "再生範囲の形式を変更して保存(&E)...");
    connect(m_movieCommands[1], &QAction::triggered, this, &frmMain::mnuFileExport);
    m_mnuFile->addSeparator()->setObjectName(QStringLiteral("mnuFileSeparator2"));
    m_movieCommands[2] = addItem(m_mnuFile, "mnuFileRename", "この動画の名前を変更(&M)");
    connect(m_movieCommands[2], &QAction::triggered, this, &frmMain::mnuFileRename);
    m_mnuFile->addSeparator()->setObjectName(QStringLiteral("mnuFileSeparator3"));
    m_movieCommands[3] = addItem(m_mnuFile, "mnuFileDelete", "この動画を削除(&D)", QKeySequence(Qt::Key_Delete));
    connect(m_movieCommands[3], &QAction::triggered, this, &frmMain::mnuFileDelete);
    m_mnuFile->addSeparator()->setObjectName(QStringLiteral("mnuFileSeparator4"));
    // Each recent item captures its place by value, so mnuFileMRU reads the path stored at that
    // place when the item is triggered, not when the menu was built.
    for (int i = 0; i < RecentFiles::kPlaces; ++i) {
        const std::string name = "mnuFileMRU" + std::to_string(i);
        m_mruItems[size_t(i)] = addItem(m_mnuFile, name.c_str(), kMruEmpty);
        connect(m_mruItems[size_t(i)], &QAction::triggered, this, [this, i] { mnuFileMRU(i); });
    }
    m_mnuFile->addSeparator()->setObjectName(QStringLiteral("mnuFileSeparator5"));
    connect(addItem(m_mnuFile, "mnuFileClose", "閉じる(&C)", QKeySequence(Qt::CTRL | Qt::Key_W)),
            &QAction::triggered, this, &frmMain::closeAsUser);
    connect(m_mnuFile, &QMenu::aboutToShow, this, &frmMain::fileMenuOpening);

    QMenu* view = addMenu(bar, "mnuView", "表示(&V)");
    // The eight checkable items form a one-of-eight choice by hand: selectPaneCount unchecks all
    // but the chosen one.
    for (int i = 0; i < 8; ++i) {
        const std::string name = "mnuViewVideo" + std::to_string(i);
        m_viewItems[size_t(i)] = addItem(view, name.c_str(), kViewCaptions[i]);
        m_viewItems[size_t(i)]->setCheckable(true);
        connect(m_viewItems[size_t(i)], &QAction::triggered, this, [this, i] { selectPaneCount(i); });
    }
    // One pane is checked at start, matching the single pane the views begin with.
    m_viewItems[0]->setChecked(true);
    view->addSeparator()->setObjectName(QStringLiteral("mnuViewSeparator1"));
    connect(addItem(view, "mnuViewVideoViewSettings", "映像表示設定(&V)..."), &QAction::triggered, this,
            &frmMain::mnuViewVideoViewSettings);

    m_mnuTools = addMenu(bar, "mnuTools", "オプション(&O)");
    m_enableAudio = addItem(m_mnuTools, "mnuToolsEnableAutoAudioDraw", "音声波形を有効にする(&A)");
    m_enableAudio->setCheckable(true);
    m_enableAudio->setChecked(true);
    // Each Options item only switches one way; toolsMenuOpening sets both check marks from the
    // player afterwards.
    connect(m_enableAudio, &QAction::triggered, this, &frmMain::mnuToolsEnableAutoAudioDraw);
    m_disableAudio = addItem(m_mnuTools, "mnuToolsDisableAutoAudioDraw", "音声波形を無効にする(&U)");
    m_disableAudio->setCheckable(true);
    connect(m_disableAudio, &QAction::triggered, this, &frmMain::mnuToolsDisableAutoAudioDraw);
    connect(m_mnuTools, &QMenu::aboutToShow, this, &frmMain::toolsMenuOpening);

    QMenu* help = addMenu(bar, "mnuHelp", "ヘルプ(&H)");
    m_navigate = addItem(help, "mnuHelpNavigate", "コルベル Web ページ(&W)");
    connect(m_navigate, &QAction::triggered, this, &frmMain::mnuHelpNavigate);
    help->addSeparator()->setObjectName(QStringLiteral("mnuHelpSeparator1"));
    connect(addItem(help, "mnuHelpAbout", "バージョン情報(&A)..."), &QAction::triggered, this, &frmMain::mnuHelpAbout);
}

void frmMain::connectControls()
{
    connect(m_player, &qlPlayer::FileOpen, this, &frmMain::playerFileOpen);
    connect(m_player, &qlPlayer::FileClose, this, &frmMain::playerFileClose);
    connect(m_player, &qlPlayer::ChangeFrameNumber, this, &frmMain::playerChangeFrameNumber);
    connect(m_player, &qlPlayer::ChangePlayRange, this, &frmMain::playerChangePlayRange);
    // A change in the player's audio drawing only repaints the strips; their source and pane stay
    // as they are.
    connect(m_player, &qlPlayer::EnabledAudioDraw, this, [this] { m_audios->Update(); });
    connect(m_audios, &views::qlAudioStreams::FrameChange, this, &frmMain::audiosFrameChange);
    // The export request's video pointer is dropped; only the stream index goes on.
    connect(m_videos, &views::qlVideoStreams::RequestExportAVI, this,
            [this](int index, _qlVideo*) { videosRequestExportAVI(index); });
}

// ---- Menus

void frmMain::fileMenuOpening()
{
    // The File menu never opens over a playing movie.
    m_player->Pause();
    const bool movie = bool(m_player->Movie());
    // The four movie commands follow whether a movie is open.
    for (QAction* command : m_movieCommands)
        command->setEnabled(movie);
    // A place in use shows its number as the accelerator, e.g. place 0 holding a path reads "&1
    // path"; an unused place is disabled with the empty caption.
    for (int i = 0; i < RecentFiles::kPlaces; ++i) {
        QAction* item = m_mruItems[size_t(i)];
        const bool inUse = m_settings.recent.inUse(i);
        item->setEnabled(inUse);
        item->setText(inUse ? QStringLiteral("&%1 %2").arg(i + 1).arg(QString::fromStdString(displayPath(m_settings.recent.at(i))))
                            : QString::fromUtf8(kMruEmpty));
    }
}

void frmMain::toolsMenuOpening()
{
    const bool on = m_player->AutoAudioDraw();
    m_enableAudio->setChecked(on);
    m_disableAudio->setChecked(!on);
}

void frmMain::mnuFileOpen()
{
    forms::FileDialogRequest request;
    request.kind = forms::FileDialogRequest::Kind::Open;
    request.owner = this;
    // The dialog starts in the folder of the last file chosen in it; other opens do not change
    // that folder.
    request.initialPath = QString::fromStdString(std::string(parentFolder(m_lastOpenFile)));
    request.filter = QString::fromUtf8("動画ファイル|*.avi;*.mv;*.qlvideo");
    const auto chosen = forms::fileDialogs().run(request);
    // A cancelled dialog changes nothing.
    if (!chosen)
        return;
    // Recorded before the open, so a file that fails to open still sets the next dialog's folder.
    m_lastOpenFile = chosen->toStdString();
    OpenMovie(m_lastOpenFile);
    applyStartOptions();
}

void frmMain::mnuFileMRU(int place)
{
    // An unused place does nothing.
    if (!m_settings.recent.inUse(place))
        return;
    // The path is copied first: OpenMovie removes it from the same list while it runs, which would
    // leave a reference into the list dangling.
    OpenMovie(std::string(m_settings.recent.at(place)));
    applyStartOptions();
}

// item is zero-based: item 2 checks the third entry and sets three panes. OpenMovie calls this
// with the stream count less one.
void frmMain::selectPaneCount(int item)
{
    for (int i = 0; i < 8; ++i)
        m_viewItems[size_t(i)]->setChecked(i == item);
    m_videos->setStreamCount(item + 1);
}

void frmMain::mnuViewVideoViewSettings()
{
    frmVideoViewSettingDialog dialog(this);
    dialog.setMaximumCols(m_videos->MaximumCols());
    // The column count changes only when the dialog is accepted.
    if (dialog.ShowDialog())
        m_videos->setMaximumCols(dialog.MaximumCols());
}

void frmMain::mnuToolsEnableAutoAudioDraw()
{
    m_player->setAutoAudioDraw(true);
    // Without a movie only the setting changes. With one, the audio is marked touched and enabled
    // even when it reports zero channels, but the pane opens only for one or more; more than
    // kMaxStreams channels show the first kMaxStreams.
    if (const ComPtr<_qlMovie> movie = m_player->Movie()) {
        ComPtr<_qlAudio> audio;
        movie->get_InternalAudio(audio.put());
        int32_t channels = 0;
        if (audio && SUCCEEDED(audio->get_ChannelCount(&channels))) {
            audio->put_Touched(VARIANT_TRUE);
            m_audios->setStreamCount(std::min<int>(channels, views::qlAudioStreams::kMaxStreams));
            if (channels > 0) {
                showAudioPane();
                m_audios->setAudio(audio.get());
            }
            audio->put_Enabled(VARIANT_TRUE);
            audio->put_Visible(VARIANT_TRUE);
            m_player->InvokeChangePlayRange();
        }
    }
    // Triggering a checkable item toggles it, so clicking the already-checked item would uncheck
    // it; the marks are reset from the player here.
    toolsMenuOpening();
    SaveSettings();
}

void frmMain::mnuToolsDisableAutoAudioDraw()
{
    m_player->setAutoAudioDraw(false);
    if (const ComPtr<_qlMovie> movie = m_player->Movie()) {
        ComPtr<_qlAudio> audio;
        movie->get_InternalAudio(audio.put());
        if (audio) {
            audio->put_Enabled(VARIANT_FALSE);
            audio->put_Visible(VARIANT_FALSE);
        }
    }
    // The pane hides with or without a movie; hideAudioPane keeps the user's ratio only while the
    // divider is unlocked, so the size set earlier returns on the next show.
    hideAudioPane();
    m_audios->setAudio(nullptr);
    toolsMenuOpening();
    SaveSettings();
}

void frmMain::mnuHelpNavigate()
{
    forms::openWebAddress(m_options.webPage);
}

void frmMain::mnuHelpAbout()
{
    frmAbout about(m_options.webPage, this);
    about.exec();
}

// ---- Drops

namespace {

// Drops are taken as copies whatever the source proposes: a source that was answered "move"
// deletes what it dragged (a text editor its text). A source that offers no copy is refused.
bool acceptAsCopy(QDropEvent* event)
{
    // Without a copy offered, the drag is refused rather than taken as a move.
    if (!(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace

void frmMain::dragEnterEvent(QDragEnterEvent* event)
{
    // Both enter and move must accept, or Qt never delivers the drop.
    acceptAsCopy(event);
}

void frmMain::dragMoveEvent(QDragMoveEvent* event)
{
    acceptAsCopy(event);
}

void frmMain::dropEvent(QDropEvent* event)
{
    if (!acceptAsCopy(event))
        return;
    if (const QMimeData* data = event->mimeData())
        dropData(*data);
}

void frmMain::dropData(const QMimeData& data)
{
    // Only the first local file opens; other URLs are skipped, and data with no local file opens
    // nothing.
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) {
            OpenMovie(url.toLocalFile().toStdString());
            applyStartOptions();
            return;
        }
}

// ---- The controls' signals

void frmMain::playerFileOpen()
{
    // The title uses only the file name part; the path moves to the head of the recent files and
    // the settings are written at once.
    const ComPtr<_qlMovie> movie = m_player->Movie();
    if (!movie)
        return;
    Bstr name;
    movie->get_Filename(name.put());
    const std::string path = bstrToUtf8(name.get());
    // Only '/' separates here: a backslash is part of a Linux file name (and a byte of CP932 names).
    setWindowTitle(QString::fromStdString(displayPath(fileNamePart(path)) + " - " + kProgramTitle));
    m_settings.recent.insert(path);
    SaveSettings();
}

void frmMain::playerFileClose()
{
    setWindowTitle(QString::fromUtf8(kProgramTitle));
    // The views lose their sources before repainting, so nothing is drawn from the closed movie.
    m_videos->setVideo(nullptr);
    // No movie, no strips: the pane shows only with a movie's sound.
    hideAudioPane();
    m_audios->setAudio(nullptr);
    m_videos->Update();
    m_audios->Update();
    SaveSettings();
}

void frmMain::playerChangeFrameNumber()
{
    m_videos->Update();
    // Strip positions count from the play start: frame 150 with play start 100 puts the strips at
    // 50.
    m_audios->setPosition(m_player->FrameNumber() - m_player->PlayStart());
}

void frmMain::playerChangePlayRange()
{
    m_audios->setRange(m_player->PlayEnd() - m_player->PlayStart());
}

void frmMain::audiosFrameChange(int frame)
{
    // The reverse of playerChangeFrameNumber: strip frame 50 with play start 100 moves the player
    // to frame 150, paused first.
    m_player->Pause();
    m_player->setFrameNumber(m_player->PlayStart() + frame);
}

} // namespace ql::viewer
