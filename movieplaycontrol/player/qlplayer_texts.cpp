// qlPlayer: the position texts, the comment list and the pop-up menu, in the steps of frame,
// play range, set-up and close that call them.
#include <cmath>

#include <QCursor>
#include <QMouseEvent>
#include <QRegularExpression>

#include "movieplaycontrol/player/frmeditcomment.h"
#include "movieplaycontrol/player/frmseek.h"
#include "movieplaycontrol/player/frmtaglist.h"
#include "movieplaycontrol/player/position_dialog.h"
#include "movieplaycontrol/player/qlplayer_internal.h"
#include "platform/com/bstr.h"

namespace ql {

namespace {

QString frameText(int frame)
{
    return QString::asprintf("%08d", frame);
}

QString timeCodeText(_qlTimeCode* tc)
{
    Bstr text;
    if (tc)
        tc->get_TimeCodeString(text.put());
    return QString::fromStdString(text.utf8());
}

// The one-line box draws a comment of several lines at full height, cut: its lines are shown
// joined by a visible mark, and the whole text goes in the tooltip.
QString oneLineComment(const QString& text)
{
    static const QRegularExpression lineEnd(QStringLiteral("\\r\\n|\\r|\\n"));
    return text.split(lineEnd).join(QStringLiteral(" \u21B5 "));
}

// The go-to-position (0), set-play-start (1) and set-play-end (2) commands.
void showPosition(qlPlayer* player, int mode)
{
    player->Pause();
    frmPositionDialog dialog;
    dialog.ShowDialog(player, mode);
}

// Sends double clicks and right presses on the eight texts to the player's commands.
class TextMouse : public QObject {
public:
    TextMouse(QObject* parent, std::function<void(QObject*)> doubleClick, std::function<void()> rightPress)
        : QObject(parent), m_doubleClick(std::move(doubleClick)), m_rightPress(std::move(rightPress))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_doubleClick(watched);
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            m_rightPress();
            return true;
        }
        return false;
    }

private:
    std::function<void(QObject*)> m_doubleClick;
    std::function<void()> m_rightPress;
};

} // namespace

void qlPlayer::connectTexts()
{
    auto* mouse = new TextMouse(
        this,
        [this](QObject* text) {
            if (text == d->lblFrameNumber || text == d->lblTime)
                showPosition(this, 0);
            else if (text == d->lblPlayStart || text == d->lblStartTime)
                showPosition(this, 1);
            else if (text == d->lblPlayEnd || text == d->lblEndTime)
                showPosition(this, 2);
        },
        [this] { showPopupMenu(); });
    for (QLabel* text : {d->lblFrameNumber, d->lblTime, d->lblPlayStart, d->lblStartTime, d->lblPlayEnd, d->lblEndTime,
                         d->lblPlayFrame, d->lblPlayTime})
        text->installEventFilter(mouse);

    connect(d->cboComment, &QComboBox::activated, this, [this] { commentPicked(); });
    connect(d->cmdCommentMenu, &QToolButton::clicked, this, [this] { showCommentMenu(); });
    d->mnuComment = new QMenu(QStringLiteral("コメント"), this);
    d->mnuComment->setObjectName(QStringLiteral("mnuComment"));
    QAction* edit = d->mnuComment->addAction(QStringLiteral("編集(&E)..."));
    edit->setObjectName(QStringLiteral("mnuCommentEdit"));
    connect(edit, &QAction::triggered, this, [this] { editComment(); });
    QAction* list = d->mnuComment->addAction(QStringLiteral("一覧(&L)..."));
    list->setObjectName(QStringLiteral("mnuCommentList"));
    connect(list, &QAction::triggered, this, [this] { showTagList(); });
    // Made with the other children, so that it is found by its name before it is first shown.
    buildPopupMenu();
}

void qlPlayer::initTimeFormatter()
{
    // Both figures are the video's own, so the frame step and the length agree.
    double duration = 0;
    double frames = 0;
    if (d->movie) {
        ComPtr<_qlVideo> video;
        d->movie->get_InternalVideo(video.put());
        if (video) {
            video->get_Duration(&duration);
            video->get_FrameCountEx(&frames);
        }
    }
    // A movie without a time axis keeps the formatter's previous set-up.
    if (duration > 0 && frames > 0)
        d->timeText.initialize(duration / frames, duration);
}

QString qlPlayer::positionText(int frame) const
{
    ComPtr<_qlMVFile> timeBase = d->timeBase();
    if (!timeBase)
        return {};
    if (d->timeUnit == qlPlayCtrlTimeUnits::TimeCode) {
        ComPtr<_qlTimeCode> tc;
        timeBase->GetTimeCodeFromFileNumber(frame, tc.put());
        return timeCodeText(tc.get());
    }
    double ms = 0;
    timeBase->GetMilliSecondsFromFileNumber(frame, &ms);
    return secondsText(ms / 1000);
}

QString qlPlayer::secondsText(double seconds) const
{
    std::string text;
    views::TimeText formatter = d->timeText;
    // The formatter cuts after at most microseconds: a rate stored as 30.0000000001 must not
    // turn frame 150 into 4.999999 s.
    seconds = std::round(seconds * 1e6) / 1e6;
    if (!formatter.setSeconds(seconds) || !formatter.format(&text))
        return {};
    return QString::fromStdString(text);
}

void qlPlayer::rebuildCommentList()
{
    const QSignalBlocker block(d->cboComment);
    d->cboComment->clear();
    if (ComPtr<_qlComment> comments = d->comments()) {
        comments->ResetCommentFinding();
        const Bstr any;
        for (;;) {
            int32_t frame = -1;
            if (FAILED(comments->FindNextComment(any.get(), &frame)) || frame < 0)
                break;
            Bstr text;
            comments->GetComment(frame, text.put());
            if (text.utf8().empty())
                continue;
            const QString whole = QString::fromStdString(text.utf8());
            d->cboComment->addItem(oneLineComment(whole), QStringLiteral("@%1").arg(frame));
            d->cboComment->setItemData(d->cboComment->count() - 1, whole, Qt::ToolTipRole);
        }
    }
    selectFrameComment();
}

void qlPlayer::selectFrameComment()
{
    const QSignalBlocker block(d->cboComment);
    d->cboComment->setCurrentIndex(d->cboComment->findData(QStringLiteral("@%1").arg(FrameNumber())));
    d->cboComment->setToolTip(d->cboComment->currentData(Qt::ToolTipRole).toString());
    d->cboComment->update();
}

void qlPlayer::commentPicked()
{
    if (d->cboComment->currentText().isEmpty())
        return;
    bool ok = false;
    const int frame = d->cboComment->currentData().toString().mid(1).toInt(&ok);
    if (ok)
        setFrameNumber(frame);
}

void qlPlayer::showCommentMenu()
{
    Pause();
    d->mnuComment->popup(d->cmdCommentMenu->mapToGlobal(QPoint(d->cmdCommentMenu->width(), 0)));
}

void qlPlayer::editComment()
{
    ComPtr<_qlComment> comments = d->comments();
    if (!comments)
        return;
    frmEditComment dialog;
    if (dialog.ShowDialog(comments.get(), this))
        rebuildCommentList();
}

void qlPlayer::showTagList()
{
    ComPtr<_qlComment> comments = d->comments();
    if (!comments)
        return;
    // The list changes no comment: nothing to rebuild afterwards.
    frmTagList dialog;
    dialog.ShowDialog(comments.get(), this);
}

void qlPlayer::updatePositionTexts()
{
    const bool open = bool(d->movie);
    d->lblFrameNumber->setText(open ? frameText(FrameNumber()) : QString());
    d->lblTime->setText(open ? positionText(FrameNumber()) : QString());
}

void qlPlayer::updateRangeTexts()
{
    const bool open = bool(d->movie);
    const int start = PlayStart();
    const int end = PlayEnd();
    d->lblPlayStart->setText(open ? frameText(start) : QString());
    d->lblStartTime->setText(open ? positionText(start) : QString());
    d->lblPlayEnd->setText(open ? frameText(end - 1) : QString());
    d->lblEndTime->setText(open ? positionText(end - 1) : QString());
    d->lblPlayFrame->setText(open ? frameText(end - start) : QString());
    // The length is shown as the position of the frame numbered like it: a time code counts it
    // from the movie's start time code.
    d->lblPlayTime->setText(open ? positionText(end - start) : QString());
}

void qlPlayer::buildPopupMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnuPopup"));
    auto item = [&](const char* name, const char* caption, std::function<void()> command) {
        QAction* action = menu->addAction(QString::fromUtf8(caption));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, std::move(command));
        return action;
    };
    auto separator = [&](const char* name) { menu->addSeparator()->setObjectName(QString::fromLatin1(name)); };

    d->mnuUnitTimeDisp = item("mnuUnitTimeDisp", "時間で表示(&T)", [this] { setTimeUnit(qlPlayCtrlTimeUnits::TimeDisp); });
    d->mnuUnitTimeCode =
        item("mnuUnitTimeCode", "タイムコードで表示(&T)", [this] { setTimeUnit(qlPlayCtrlTimeUnits::TimeCode); });
    d->mnuUnitTimeDisp->setCheckable(true);
    d->mnuUnitTimeCode->setCheckable(true);
    separator("mnuSeparator1");
    item("mnuSetBeginTime", "このコマから再生を開始する(&B)", [this] { setPlayStart(FrameNumber()); });
    item("mnuSetEndTime", "このコマで再生を終了する(&E)", [this] { setPlayEnd(FrameNumber() + 1); });
    separator("mnuSeparator2");
    d->mnuGoto = item("mnuGoto", "指定タイムコードへ移動(&G)...", [this] {
        Pause();
        frmSeek dialog;
        dialog.ShowDialog(this);
    });
    item("mnuGotoPosition", "指定位置へ移動(&G)...", [this] { showPosition(this, 0); });
    item("mnuSetPlayStart", "再生開始位置を設定(&T)...", [this] { showPosition(this, 1); });
    item("mnuSetPlayEnd", "再生終了位置を設定(&N)...", [this] { showPosition(this, 2); });
    d->mnuPopup = menu;
}

void qlPlayer::showPopupMenu(std::optional<QPoint> at)
{
    if (!d->enabled)
        return;
    const bool timeDisp = d->timeUnit == qlPlayCtrlTimeUnits::TimeDisp;
    d->mnuUnitTimeDisp->setChecked(timeDisp);
    d->mnuUnitTimeCode->setChecked(!timeDisp);
    d->mnuGoto->setEnabled(!Playing());
    // Not exec(): the control's state stays live while the menu is up.
    d->mnuPopup->popup(at.value_or(QCursor::pos()));
}

} // namespace ql
