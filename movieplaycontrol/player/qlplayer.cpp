// qlPlayer: children, start and end, opening, closing and the set-up of an opened movie, the
// enabled state and the transport buttons.
#include "movieplaycontrol/player/qlplayer.h"

#include <algorithm>

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStyle>

#include "movieplaycontrol/player/frminformation.h"
#include "movieplaycontrol/player/qlplayer_internal.h"
#include "platform/com/bstr.h"
#include "platform/forms/application.h"
#include "platform/forms/metrics.h"
#include "platform/forms/textfit.h"

namespace ql {

ComPtr<_qlMVFile> qlPlayer::Impl::timeBase() const
{
    ComPtr<_qlMVFile> out;
    if (movie)
        movie->get_InternalMVFile(out.put());
    return out;
}

ComPtr<_qlAudio> qlPlayer::Impl::internalAudio() const
{
    ComPtr<_qlAudio> out;
    if (movie)
        movie->get_InternalAudio(out.put());
    return out;
}

ComPtr<_qlComment> qlPlayer::Impl::comments() const
{
    ComPtr<_qlComment> out;
    if (movie)
        movie->get_InternalComment(out.put());
    return out;
}

namespace {

bool focusReturns(const QEvent& focusIn)
{
    const Qt::FocusReason reason = static_cast<const QFocusEvent&>(focusIn).reason();
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

template <class W>
W* child(QWidget* parent, const char* name, QRect geometry = {})
{
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    if (!geometry.isNull())
        widget->setGeometry(geometry);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* l = child<QLabel>(parent, name, geometry);
    l->setText(text);
    return l;
}

QSlider* slider(QWidget* parent, const char* name)
{
    auto* s = child<QSlider>(parent, name);
    s->setOrientation(Qt::Horizontal);
    return s;
}

QToolButton* glyphButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon)
{
    auto* b = child<QToolButton>(parent, name);
    b->setIcon(parent->style()->standardIcon(icon));
    // Reached with Tab; a click leaves the keyboard where it was (on the frame bar, say).
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

QFrame* frame(QWidget* parent, const char* name, int width)
{
    auto* f = child<QFrame>(parent, name);
    f->resize(width, playerlayout::kFrameHeight);
    return f;
}

} // namespace

qlPlayer::qlPlayer(QWidget* parent, PlayClock clock, std::unique_ptr<PlayTicker> ticker, TickerFactory timers)
    : QWidget(parent), d(std::make_unique<Impl>())
{
    setObjectName(QStringLiteral("qlPlayer"));
    setFont(forms::guiFont());
    d->engine = new qlMoviePlayEngine(this, std::move(clock), std::move(ticker));
    d->engine->setObjectName(QStringLiteral("usrEngine"));
    constexpr int kAudioDrawMs = 250;
    d->tmrInitialAudioDraw = makeTicker(timers, kAudioDrawMs, this, "tmrInitialAudioDraw");
    d->tmrAudioDrawTimer = makeTicker(timers, kAudioDrawMs, this, "tmrAudioDrawTimer");

    buildChildren();
    // A frame whose texts need more than its designed width keeps the wider one (see layOut()).
    forms::fitTextWidths(this);
    connectChildren();

    // The speed slider runs its change handling once: engine and label start at "x 1" and 1.0.
    d->sldSpeed->setValue(0);
    d->sldSpeed->setValue(11);
    d->autoAudioDraw = true;
    letEnabled(false);
    setMaximumHeight(playerlayout::kBarHeight);
    resize(640, playerlayout::kBarHeight);
}

qlPlayer::~qlPlayer()
{
    // The end is a last close, which the host hears (a host that goes first disconnects).
    closeStep();
    for (QObject* object : findChildren<QObject*>())
        QObject::disconnect(object, nullptr, this, nullptr);
}

void qlPlayer::buildChildren()
{
    using namespace playerlayout;
    d->fraFrame = frame(this, "fraFrame", 400);
    d->fraTime = frame(this, "fraTime", kTimeWidth);
    d->fraPlay = frame(this, "fraPlay", kPlayWidth);
    d->fraSpeed = frame(this, "fraSpeed", kSpeedWidth);

    // Frame bar; laid out by layOut(). Made in the order Tab visits them: buttons, frame bar,
    // strip, sliders. The frame bar takes the keys once a movie is open (setUp()); the sliders
    // take them only when the user tabs to them, so the keys that step frames never move the
    // play range.
    QFrame* bar = d->fraFrame;
    d->cmdGoToPlayStart = glyphButton(bar, "cmdGoToPlayStart", QStyle::SP_MediaSkipBackward);
    d->cmdGoToPlayEnd = glyphButton(bar, "cmdGoToPlayEnd", QStyle::SP_MediaSkipForward);
    d->hsbFrameNumber = child<QScrollBar>(bar, "hsbFrameNumber");
    d->hsbFrameNumber->setOrientation(Qt::Horizontal);
    d->hsbFrameNumber->setFocusPolicy(Qt::StrongFocus);
    d->hsbFrameNumber->installEventFilter(this);
    d->picBack = new OverviewStrip(bar);
    d->picBack->setFocusPolicy(Qt::TabFocus);
    d->lblAudioProgress = label(d->picBack, "lblAudioProgress", QStringLiteral("音声波形を描画する準備をしています..."),
                                QRect(4, 2, 300, 16));
    d->lblAudioProgress->hide();
    d->sldPlayStart = slider(bar, "sldPlayStart");
    d->sldPlayEnd = slider(bar, "sldPlayEnd");
    for (QSlider* s : {d->sldPlayStart, d->sldPlayEnd})
        s->setFocusPolicy(Qt::TabFocus);
    // The sliders' thumbs stay reachable over the strip.
    d->picBack->lower();
    // The frame area's keyboard menu: keys and menu events its controls leave reach the frame.
    bar->installEventFilter(this);

    // Time frame: comments and the position texts.
    QFrame* time = d->fraTime;
    d->cmdCommentMenu = glyphButton(time, "cmdCommentMenu", QStyle::SP_ArrowRight);
    d->cmdCommentMenu->setGeometry(4, 4, 20, 22);
    d->cboComment = child<QComboBox>(time, "cboComment", QRect(26, 4, 224, 22));
    struct Row {
        const char* caption;
        QLabel** number;
        const char* numberName;
        QLabel** position;
        const char* positionName;
    };
    const Row rows[] = {
        {"カウンタ", &d->lblFrameNumber, "lblFrameNumber", &d->lblTime, "lblTime"},
        {"開始", &d->lblPlayStart, "lblPlayStart", &d->lblStartTime, "lblStartTime"},
        {"終了", &d->lblPlayEnd, "lblPlayEnd", &d->lblEndTime, "lblEndTime"},
        {"再生時間", &d->lblPlayFrame, "lblPlayFrame", &d->lblPlayTime, "lblPlayTime"},
    };
    int y = 30;
    for (const Row& row : rows) {
        label(time, "", QString::fromUtf8(row.caption), QRect(4, y, 56, 16));
        *row.number = label(time, row.numberName, {}, QRect(62, y, 70, 16));
        *row.position = label(time, row.positionName, {}, QRect(134, y, 116, 16));
        y += 16;
    }

    // Play frame.
    QFrame* play = d->fraPlay;
    d->chkLoop = child<QCheckBox>(play, "chkLoop", QRect(2, 4, 57, 20));
    d->chkLoop->setText(QStringLiteral("ループ"));
    d->chkLoop->setChecked(true);
    d->cmdPlay = child<QPushButton>(play, "cmdPlay", QRect(2, 26, 57, 22));
    d->cmdPlay->setText(QStringLiteral("再生"));
    d->cmdPlay->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    d->cmdStop = child<QPushButton>(play, "cmdStop", QRect(2, 50, 57, 22));
    d->cmdStop->setText(QStringLiteral("停止"));
    d->cmdStop->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    d->lblInformation = label(play, "lblInformation", QStringLiteral("動画情報"), QRect(2, 76, 57, 16));
    d->lblInformation->setToolTip(QStringLiteral("クリックすると現在再生中の動画情報を表示します。"));
    d->lblInformation->setCursor(Qt::PointingHandCursor);
    d->lblInformation->installEventFilter(this);

    // Speed frame.
    QFrame* speed = d->fraSpeed;
    d->cmdSpeed = child<QPushButton>(speed, "cmdSpeed", QRect(4, 4, 70, 22));
    d->cmdSpeed->setText(QStringLiteral("速度係数"));
    d->lblNowSpeed = label(speed, "lblNowSpeed", {}, QRect(78, 4, 64, 22));
    d->lblNowSpeed->setAlignment(Qt::AlignCenter);
    d->sldSpeed = slider(speed, "sldSpeed");
    d->sldSpeed->setGeometry(4, 30, 138, 24);
    d->sldSpeed->setRange(0, 15);
    d->sldSpeed->setPageStep(1);
    d->sldSpeed->setTickPosition(QSlider::TicksBelow);
    // The speed changes where the thumb is let go: a change restarts a running play, and a drag
    // passes many positions.
    d->sldSpeed->setTracking(false);
    label(speed, "", QStringLiteral("遅い"), QRect(4, 58, 40, 16));
    auto* fast = label(speed, "", QStringLiteral("速い"), QRect(102, 58, 40, 16));
    fast->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    d->lblNormalSpeed = label(speed, "lblNormalSpeed", QStringLiteral("標準"), QRect(53, 58, 40, 16));
    d->lblNormalSpeed->setAlignment(Qt::AlignCenter);
    d->lblNormalSpeed->setToolTip(QStringLiteral("ｘ　１に戻します。"));
    d->lblNormalSpeed->setCursor(Qt::PointingHandCursor);
    d->lblNormalSpeed->installEventFilter(this);
}

void qlPlayer::connectChildren()
{
    connect(d->engine, &qlMoviePlayEngine::PositionChange, this, [this](int frame) { setFrameNumber(frame); });
    connect(d->engine, &qlMoviePlayEngine::Complete, this, [this] { Pause(); });
    connect(d->hsbFrameNumber, &QScrollBar::valueChanged, this, [this] { frameStep(); });
    connect(d->sldPlayStart, &QSlider::valueChanged, this, [this] { playStartChanged(); });
    connect(d->sldPlayEnd, &QSlider::valueChanged, this, [this] { playEndChanged(); });
    connect(d->sldSpeed, &QSlider::valueChanged, this, [this] { speedSliderChanged(); });
    connect(d->cmdGoToPlayStart, &QToolButton::clicked, this, [this] { goToPlayStart(); });
    connect(d->cmdGoToPlayEnd, &QToolButton::clicked, this, [this] { goToPlayEnd(); });
    connect(d->picBack, &OverviewStrip::pressed, this, [this](double x, Qt::MouseButton b) { stripPressed(x, b); });
    connect(d->cmdPlay, &QPushButton::clicked, this, [this] { Play(); });
    connect(d->cmdStop, &QPushButton::clicked, this, [this] { Pause(); });
    connectTexts();
    connect(d->chkLoop, &QCheckBox::toggled, this, [this](bool on) { d->engine->setRepeat(on); });
    connect(d->cmdSpeed, &QPushButton::clicked, this, [this] { showSpeedDialog(); });
    d->tmrAudioDrawTimer->setTick([this] { audioDrawTick(); });
    d->tmrInitialAudioDraw->setTick([this] { initialAudioDrawTick(); });
}

bool qlPlayer::eventFilter(QObject* watched, QEvent* event)
{
    const bool frameArea = watched == d->hsbFrameNumber || watched == d->fraFrame;
    if (frameArea && keyboardMenu(*event))
        return true;
    // The focus coming back to the bar (its window activated, a menu closed) is not the user
    // going to it: a movie opened to play keeps playing when its window comes up.
    if (watched == d->hsbFrameNumber && event->type() == QEvent::FocusIn && !focusReturns(*event))
        Pause();
    else if (watched == d->hsbFrameNumber && event->type() == QEvent::KeyPress)
        return frameBarKey(*static_cast<QKeyEvent*>(event));
    else if (event->type() == QEvent::MouseButtonRelease && watched == d->lblInformation)
        ShowInformationDialog();
    else if (event->type() == QEvent::MouseButtonRelease && watched == d->lblNormalSpeed)
        d->sldSpeed->setValue(11);
    return QWidget::eventFilter(watched, event);
}

bool qlPlayer::keyboardMenu(QEvent& event)
{
    // The menu key arrives as a context-menu event; Shift+F10, which the X11 platform leaves a
    // plain key, is taken here. Either way the menu opens where the focus is (the bar's own
    // scroll menu stays on the mouse).
    QPoint at;
    if (event.type() == QEvent::ContextMenu) {
        const auto& menu = static_cast<QContextMenuEvent&>(event);
        if (menu.reason() != QContextMenuEvent::Keyboard)
            return false;
        at = menu.globalPos();
    } else if (event.type() == QEvent::KeyPress) {
        const auto& key = static_cast<QKeyEvent&>(event);
        if (key.key() != Qt::Key_F10 || (key.modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier)
            return false;
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !d->fraFrame->isAncestorOf(focus))
            focus = d->hsbFrameNumber;
        at = focus->mapToGlobal(focus->rect().center());
    } else {
        return false;
    }
    event.accept();
    showPopupMenu(at);
    return true;
}

bool qlPlayer::frameBarKey(const QKeyEvent& key)
{
    // A QScrollBar inverts its arrow keys (its controls follow a vertical view's scrolling):
    // Right would step back. The frame bar steps the way the arrow points.
    if (key.modifiers() & ~Qt::KeypadModifier)
        return false;
    if (key.key() == Qt::Key_Right)
        d->hsbFrameNumber->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else if (key.key() == Qt::Key_Left)
        d->hsbFrameNumber->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else
        return false;
    return true;
}

qlMoviePlayEngine& qlPlayer::engine()
{
    return *d->engine;
}

ComPtr<_qlMovie> qlPlayer::Movie() const
{
    return d->movie;
}

_qlMovie* qlPlayer::movieObject() const
{
    return d->movie.get();
}

bool qlPlayer::Enabled() const
{
    return d->enabled;
}

void qlPlayer::letEnabled(bool enabled)
{
    d->enabled = enabled;
    QWidget::setEnabled(enabled);
    for (QWidget* w : std::initializer_list<QWidget*>{
             d->picBack, d->hsbFrameNumber, d->sldPlayStart, d->sldPlayEnd, d->cmdGoToPlayStart, d->cmdGoToPlayEnd,
             d->cboComment, d->cmdCommentMenu, d->cmdPlay, d->cmdStop, d->chkLoop, d->lblInformation,
             d->lblNormalSpeed, d->sldSpeed, d->cmdSpeed})
        w->setEnabled(enabled);
    d->picBack->setMarkersVisible(enabled);
    refreshButtons();
}

void qlPlayer::refreshButtons()
{
    const bool play = d->enabled && !Playing();
    d->cmdPlay->setEnabled(play);
    d->cmdStop->setEnabled(d->enabled && !play);
    // Comments cannot be browsed while playing.
    d->cboComment->setEnabled(play);
    d->cmdCommentMenu->setEnabled(play);
}

bool qlPlayer::Playing() const
{
    return d->engine->Playing();
}

void qlPlayer::Play()
{
    d->engine->Play(FrameNumber());
    refreshButtons();
}

void qlPlayer::Pause()
{
    if (d->engine->Playing())
        d->engine->Pause();
    refreshButtons();
}

qlPlayCtrlTimeUnits qlPlayer::TimeUnit() const
{
    return d->timeUnit;
}

void qlPlayer::setTimeUnit(qlPlayCtrlTimeUnits unit)
{
    d->timeUnit = unit;
    updatePositionTexts();
    updateRangeTexts();
}

bool qlPlayer::OpenFile(const std::string& fileName)
{
    Pause();
    forms::doEvents();
    // Reopening the same file must read what the open movie holds now.
    if (d->movie) {
        storeRange();
        if (ComPtr<_qlComment> comments = d->comments())
            comments->Save();
    }
    ComPtr<_qlMovie> movie = newMovie();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = movie ? movie->Load(Bstr(fileName).get(), &loaded) : E_OUTOFMEMORY;
    if (FAILED(hr) || loaded == VARIANT_FALSE) {
        // A success code other than S_OK carries the cause (temporaryMvNotMade).
        d->openFailure = hr == S_OK ? S_FALSE : hr;
        return false;
    }
    d->openFailure = S_OK;
    if (d->movie)
        CloseFile();
    setUp(std::move(movie));
    return true;
}

HRESULT qlPlayer::OpenFailure() const
{
    return d->openFailure;
}

void qlPlayer::AttachMovie(_qlMovie* movie)
{
    ComPtr<_qlVideo> video;
    if (!movie || FAILED(movie->get_InternalVideo(video.put())) || !video)
        return;
    // Already shown: closing it first would empty the very object to be shown.
    if (movie == d->movie.get())
        return;
    ComPtr<_qlMovie> kept(movie);
    Pause();
    forms::doEvents();
    if (d->movie)
        CloseFile();
    setUp(std::move(kept));
}

void qlPlayer::CloseFile()
{
    Pause();
    forms::doEvents();
    closeStep();
}

void qlPlayer::storeRange()
{
    if (ComPtr<_qlComment> comments = d->comments()) {
        comments->put_PlaybackStartFrame(PlayStart());
        comments->put_PlaybackEndFrame(PlayEnd() - 1);
    }
}

void qlPlayer::closeStep()
{
    if (d->movie) {
        if (d->savedRange != std::pair(PlayStart(), PlayEnd()))
            storeRange();
        // Written now and never again: a host that still holds the object cannot write a stale
        // comment file later (after a rename or delete of the movie).
        d->movie->close();
    }
    d->movie.reset();
    d->savedRange.reset();
    d->overviewSound.reset();
    d->tmrAudioDrawTimer->stop();
    d->tmrInitialAudioDraw->stop();

    letEnabled(false);
    d->picBack->showBlank();
    updateMarkers();
    updatePositionTexts();
    updateRangeTexts();
    d->lblAudioProgress->hide();

    d->engine->SetMovie(nullptr);
    emit FileClose();
}

void qlPlayer::setUp(ComPtr<_qlMovie> movie)
{
    d->movie = std::move(movie);
    initTimeFormatter();
    rebuildCommentList();

    int32_t frameCount = 0;
    d->movie->get_FrameCount(&frameCount);
    d->frameCount = std::max<int32_t>(frameCount, 0);
    {
        // No handler may see a half-set movie.
        const QSignalBlocker b1(d->hsbFrameNumber);
        const QSignalBlocker b2(d->sldPlayStart);
        const QSignalBlocker b3(d->sldPlayEnd);
        d->picBack->setScaleWidth(d->frameCount);
        d->hsbFrameNumber->setRange(0, std::max(d->frameCount - 1, 0));
        d->hsbFrameNumber->setValue(0);
        d->sldPlayStart->setRange(0, d->frameCount);
        d->sldPlayStart->setValue(0);
        d->sldPlayEnd->setRange(0, d->frameCount);
        d->sldPlayEnd->setValue(d->frameCount);
        d->picBack->setMarkers(0, 0, d->frameCount);
    }

    d->engine->SetMovie(d->movie.get());
    letEnabled(true);
    // The keys step frames from the start: whatever had the focus before (a slider, say, the
    // first control in the chain) would take them otherwise.
    d->hsbFrameNumber->setFocus(Qt::OtherFocusReason);
    updateMarkers();
    updatePositionTexts();
    updateRangeTexts();

    startOverviewSound(d->frameCount);
    if (movieHasSound() && d->autoAudioDraw) {
        d->tmrAudioDrawTimer->start();
        d->tmrInitialAudioDraw->start();
    } else {
        d->tmrAudioDrawTimer->stop();
        d->tmrInitialAudioDraw->stop();
    }

    int32_t first = 0;
    int32_t last = d->frameCount - 1;
    if (ComPtr<_qlComment> comments = d->comments()) {
        comments->get_PlaybackStartFrame(&first);
        comments->get_PlaybackEndFrame(&last);
    }
    // The stored range is checked against this player's frame count, which other code than the
    // movie library's clamp reads: outside the movie or backwards means all of it.
    if (first < 0 || last > d->frameCount - 1 || first > last) {
        first = 0;
        last = d->frameCount - 1;
    }
    setPlayStart(first);
    setPlayEnd(last + 1);

    playRangeStep();
    frameStep();
    drawStrip();
    emit FileOpen();
}

void qlPlayer::ShowInformationDialog()
{
    if (!d->movie)
        return;
    Pause();
    frmInformation dialog;
    dialog.ShowDialog(parentWidget() ? parentWidget()->window() : nullptr, d->movie.get());
}

} // namespace ql
