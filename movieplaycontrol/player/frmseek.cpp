/*
 * Dialog that moves the player to a typed time code. ShowDialog reads the movie's internal file
 * for the allowed start and end time codes, writes them into the red message and presets the time
 * code control with the frame now shown. The Move button calls seek, which reads the typed text
 * through a copy of the start time code and then sets the player's frame. Seek never closes the
 * dialog; only Close, through reject, does, so several jumps can follow one another.
 */
#include "movieplaycontrol/player/frmseek.h"

#include <QPushButton>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/dialog_twips.h"
#include "movieplaycontrol/player/frame_of_timecode.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/timecode_control.h"
#include "platform/com/bstr.h"
#include "platform/forms/textfit.h"

namespace ql {

namespace {

// Text of a time code, or the text of an empty Bstr when tc is null.
QString timeCodeText(_qlTimeCode* tc)
{
    Bstr text;
    if (tc)
        tc->get_TimeCodeString(text.put());
    return QString::fromStdString(text.utf8());
}

// The movie's internal file, which converts between frame numbers and time codes; null when there
// is no player or no movie.
ComPtr<_qlMVFile> timeBaseOf(qlPlayer* player)
{
    ComPtr<_qlMVFile> timeBase;
    if (ComPtr<_qlMovie> movie = player ? player->Movie() : ComPtr<_qlMovie>())
        movie->get_InternalMVFile(timeBase.put());
    return timeBase;
}

} // namespace

frmSeek::frmSeek(QWidget* parent) : forms::ModalForm(parent)
{
    makeFixedDialog(*this, "frmSeek", QStringLiteral("指定タイムコードへ移動"), 6270, 1290);
    QLabel* caption = twipsLabel(this, "Label1", QStringLiteral("移動するタイムコード(&T):"), 120, 120);
    m_timeCode = new views::qlTimeCodeControl(this);
    m_timeCode->setObjectName(QStringLiteral("usrTimeCode"));
    m_timeCode->setGeometry(twipsRect(120, 360, 2595, 345));
    caption->setBuddy(m_timeCode);
    m_message = twipsLabel(this, "lblMessage", {}, 120, 960);
    m_message->setStyleSheet(QStringLiteral("color: #ff0000"));

    auto* seekButton = new QPushButton(QStringLiteral("移動(&G)"), this);
    seekButton->setObjectName(QStringLiteral("cmdSeek"));
    seekButton->setGeometry(twipsRect(4920, 180, 1200, 315));
    seekButton->setDefault(true);
    // Move is the default button, so Enter jumps as well; like the click, it leaves the dialog
    // open.
    connect(seekButton, &QPushButton::clicked, this, [this] { seek(); });
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    close->setObjectName(QStringLiteral("cmdClose"));
    close->setGeometry(twipsRect(4920, 540, 1200, 315));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    forms::fitTextWidths(this);
}

void frmSeek::ShowDialog(qlPlayer* usrPlayer)
{
    ComPtr<_qlMVFile> timeBase = timeBaseOf(usrPlayer);
    // Without a time base nothing is shown, and m_player keeps whatever it held before.
    if (!timeBase)
        return;
    m_player = usrPlayer;
    ComPtr<_qlTimeCode> start;
    ComPtr<_qlTimeCode> end;
    timeBase->get_StartTimeCode(start.put());
    timeBase->get_EndTimeCode(end.put());
    m_message->setText(QStringLiteral("指定可能なタイムコードは %1 - %2 です。")
                           .arg(timeCodeText(start.get()), timeCodeText(end.get())));
    m_message->adjustSize();
    ComPtr<_qlTimeCode> now;
    // If the current frame gives no time code, the control keeps the value it last held.
    timeBase->GetTimeCodeFromFileNumber(usrPlayer->FrameNumber(), now.put());
    if (now)
        m_timeCode->setTimeCode(now.get());
    showDialog(usrPlayer);
}

void frmSeek::seek()
{
    ComPtr<_qlMVFile> timeBase = timeBaseOf(m_player);
    ComPtr<_qlTimeCode> typed;
    if (!timeBase || FAILED(m_timeCode->getTimeCode(typed.put())) || !typed)
        return;
    // Read in the movie's own notation and radix.
    ComPtr<_qlTimeCode> start;
    timeBase->get_StartTimeCode(start.put());
    ComPtr<_qlTimeCode> t = newTimeCode();
    _qlTimeCode* into = t.get();
    // CopyTo writes into the fresh object t; a null start, a null t or a failed copy ends the seek
    // without moving the player.
    if (!start || !t || FAILED(start->CopyTo(&into)))
        return;
    Bstr text;
    typed->get_TimeCodeString(text.put());
    t->put_TimeCodeString(text.get());
    int32_t picture = 0;
    t->get_PictureNumber(&picture);
    int32_t frames = 0;
    m_player->Movie()->get_FrameCount(&frames);
    // frameOfPicture turns the parsed picture number into a frame number, given the movie's frame
    // count.
    m_player->setFrameNumber(frameOfPicture(timeBase.get(), frames, picture));
}

} // namespace ql
