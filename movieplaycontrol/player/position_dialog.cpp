#include "movieplaycontrol/player/position_dialog.h"

#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <climits>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/dialog_twips.h"
#include "movieplaycontrol/player/frame_of_timecode.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/timecode_control.h"
#include "movieplaycontrol/views/timedisp_box.h"
#include "platform/com/basic.h"
#include "platform/forms/numericedit.h"
#include "platform/forms/textfit.h"

namespace ql {

namespace {

ComPtr<_qlMVFile> timeBaseOf(qlPlayer* player)
{
    ComPtr<_qlMVFile> timeBase;
    if (ComPtr<_qlMovie> movie = player ? player->Movie() : ComPtr<_qlMovie>())
        movie->get_InternalMVFile(timeBase.put());
    return timeBase;
}

// A frame without a border at a place in twips.
QGroupBox* container(QWidget* parent, int index, int y)
{
    auto* frame = new QGroupBox(parent);
    frame->setObjectName(QStringLiteral("fraContainer"));
    frame->setProperty("Index", index);
    frame->setFlat(true);
    frame->setStyleSheet(QStringLiteral("QGroupBox { border: none; margin: 0; padding: 0; }"));
    frame->setGeometry(twipsRect(360, y, 5520, 615));
    return frame;
}

} // namespace

frmPositionDialog::frmPositionDialog(QWidget* parent) : forms::ModalForm(parent)
{
    makeFixedDialog(*this, "frmPositionDialog", QStringLiteral("指定位置へ移動"), 6000, 4095);
    const std::array<QString, 3> captions{QStringLiteral("コマ番号で指定する(&F)"),
                                          QStringLiteral("タイムコードで指定する(&T)"),
                                          QStringLiteral("時間で指定する(&M)")};
    for (int i = 0; i < 3; ++i) {
        auto* option = new QRadioButton(captions[size_t(i)], this);
        option->setObjectName(QStringLiteral("optUnit"));
        option->setProperty("Index", i);
        option->setGeometry(twipsRect(120, 120 + 1080 * i, 2655, 180));
        // Selecting by code runs the rule too.
        connect(option, &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                chooseUnit(i);
        });
        m_options[size_t(i)] = option;
        m_containers[size_t(i)] = container(this, i, 360 + 1080 * i);
    }

    m_frameNumber = new QLineEdit(QStringLiteral("0"), m_containers[0]);
    m_frameNumber->setObjectName(QStringLiteral("txtFrameNumber"));
    m_frameNumber->setGeometry(twipsRect(120, 120, 840, 270));
    m_frameNumber->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    forms::NumericEdit::attach(m_frameNumber, {.allowBackspace = false, .maxLength = 7, .onEnter = [this] {
                                                   m_frameNumber->selectAll();
                                                   return true;
                                               }});
    m_upDown = new QSpinBox(m_containers[0]);
    m_upDown->setObjectName(QStringLiteral("updFrameNumber"));
    m_upDown->setGeometry(twipsRect(961, 120, 255, 270));
    m_upDown->setRange(0, 0);
    m_upDown->setSingleStep(1);
    // Only the arrows show: the box beside holds the number.
    m_upDown->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    connect(m_upDown, &QSpinBox::valueChanged, m_frameNumber, [this](int v) {
        if (m_frameNumber->text() != QString::number(v))
            m_frameNumber->setText(QString::number(v));
    });
    connect(m_frameNumber, &QLineEdit::textChanged, m_upDown, [this](const QString& t) {
        bool ok = false;
        const int v = t.toInt(&ok);
        if (ok) {
            const QSignalBlocker block(m_upDown);
            m_upDown->setValue(v);
        }
    });

    m_timeCode = new views::qlTimeCodeControl(m_containers[1]);
    m_timeCode->setObjectName(QStringLiteral("usrTimecode"));
    m_timeCode->setGeometry(twipsRect(120, 120, 2595, 345));
    m_timestamp = new views::qlTimeDispBox(m_containers[2]);
    m_timestamp->setObjectName(QStringLiteral("usrTimestamp"));
    m_timestamp->setGeometry(twipsRect(120, 120, 5160, 345));

    m_execute = new QPushButton(QStringLiteral("移動(&O)"), this);
    m_execute->setObjectName(QStringLiteral("cmdExecute"));
    m_execute->setGeometry(twipsRect(3360, 3600, 1215, 375));
    // Not the default button: Enter in the inputs does not execute.
    m_execute->setAutoDefault(false);
    connect(m_execute, &QPushButton::clicked, this, [this] { execute(); });
    m_close = new QPushButton(QStringLiteral("閉じる(&C)"), this);
    m_close->setObjectName(QStringLiteral("cmdClose"));
    m_close->setGeometry(twipsRect(4665, 3600, 1215, 375));
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    forms::fitTextWidths(this);
    // Clicks, wheels and mnemonics reach a control without moving the focus first; Esc and the
    // close box still close.
    for (QWidget* widget : findChildren<QWidget*>())
        if (widget != m_frameNumber)
            widget->installEventFilter(this);
}

bool frmPositionDialog::frameBoxHeld() const
{
    // Not asked of the focus: a click hands it to its target before anyone sees the click.
    return m_frameNumber->isEnabled() && !basic::isNumeric(m_frameNumber->text().toStdString());
}

bool frmPositionDialog::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
        if (frameBoxHeld()) {
            m_frameNumber->setFocus(Qt::OtherFocusReason);
            m_frameNumber->selectAll();
            return true;
        }
        break;
    default:
        break;
    }
    return forms::ModalForm::eventFilter(watched, event);
}

void frmPositionDialog::chooseUnit(int unit)
{
    m_unit = unit;
    for (size_t i = 0; i < m_containers.size(); ++i)
        m_containers[i]->setEnabled(int(i) == unit);
    // The time controls are enabled through their own property so their boxes follow.
    m_timeCode->setEnabledProperty(unit == 1);
    m_timestamp->setEnabledProperty(unit == 2);
    m_execute->setEnabled(true);
    m_close->setEnabled(true);
}

void frmPositionDialog::ShowDialog(qlPlayer* usrPlayer, int enmMode)
{
    ComPtr<_qlMVFile> timeBase = timeBaseOf(usrPlayer);
    if (!timeBase)
        return;
    m_player = usrPlayer;
    m_mode = enmMode;
    int32_t frames = 0;
    usrPlayer->Movie()->get_FrameCount(&frames);
    m_upDown->setMaximum(std::max(0, frames - 1));

    setWindowTitle(enmMode == 1   ? QStringLiteral("再生開始位置の設定")
                   : enmMode == 2 ? QStringLiteral("再生終了位置の設定")
                                  : QStringLiteral("指定位置へ移動"));
    m_execute->setText(enmMode == 0 ? QStringLiteral("移動(&O)") : QStringLiteral("設定(&E)"));

    const qlPlayCtrlTimeUnits unit = usrPlayer->TimeUnit();
    const int option = unit == qlPlayCtrlTimeUnits::TimeCode ? 1 : unit == qlPlayCtrlTimeUnits::TimeDisp ? 2 : 0;
    m_options[size_t(option)]->setChecked(true);
    chooseUnit(option);

    const int n = enmMode == 1 ? usrPlayer->PlayStart() : enmMode == 2 ? usrPlayer->PlayEnd() - 1 : usrPlayer->FrameNumber();
    m_frameNumber->setText(QString::number(n));
    // Frame n as its picture offset from the first frame, in the movie's notation and radix.
    ComPtr<_qlTimeCode> start;
    timeBase->get_StartTimeCode(start.put());
    ComPtr<_qlTimeCode> shown = newTimeCode();
    _qlTimeCode* into = shown.get();
    if (start && shown && SUCCEEDED(start->CopyTo(&into))) {
        shown->put_PictureNumber(pictureOfFile(timeBase.get(), n) - pictureOfFile(timeBase.get(), 0));
        m_timeCode->setTimeCode(shown.get());
    }
    double ms = 0;
    timeBase->GetMilliSecondsFromFileNumber(n, &ms);
    m_timestamp->setTotalMilliSeconds(ms);
    showDialog(nullptr);
}

void frmPositionDialog::execute()
{
    ComPtr<_qlMVFile> timeBase = timeBaseOf(m_player);
    if (!timeBase)
        return;
    int32_t v = 0;
    if (m_unit == 0) {
        bool ok = false;
        v = m_frameNumber->text().toInt(&ok);
        if (!ok)
            return;
    } else if (m_unit == 1) {
        ComPtr<_qlTimeCode> typed;
        if (FAILED(m_timeCode->getTimeCode(typed.put())) || !typed)
            return;
        int32_t picture = 0;
        typed->get_PictureNumber(&picture);
        int32_t frames = 0;
        m_player->Movie()->get_FrameCount(&frames);
        v = frameOfPicture(timeBase.get(), frames, picture + pictureOfFile(timeBase.get(), 0));
    } else {
        const double typed = m_timestamp->TotalMilliSeconds();
        if (FAILED(timeBase->GetFileNumberFromMilliSeconds(typed, &v)))
            return;
        // The box keeps whole microseconds, cut: a frame that starts less than a microsecond after
        // the time typed shows as that very time, and it is the one the user saw.
        double next = 0;
        if (v < INT32_MAX && SUCCEEDED(timeBase->GetMilliSecondsFromFileNumber(v + 1, &next)) &&
            views::qlTimeDispBox::shownMilliSeconds(next) <= typed)
            ++v;
    }
    if (m_mode == 1)
        m_player->setPlayStart(v);
    else if (m_mode == 2)
        // One past the largest file number does not fit: the end stays at it, and the slider then
        // keeps it within the movie, as it keeps the positions of the other modes.
        m_player->setPlayEnd(v < INT32_MAX ? v + 1 : v);
    else
        m_player->setFrameNumber(v);
    accept();
}

} // namespace ql
