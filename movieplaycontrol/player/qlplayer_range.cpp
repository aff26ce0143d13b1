// qlPlayer: the current frame (the frame scroll bar), the play range (the two sliders), the
// buttons and the strip that move the frame, and the markers on the strip.
#include <cmath>

#include "movieplaycontrol/player/qlplayer_internal.h"

namespace ql {

int qlPlayer::FrameNumber() const
{
    return d->hsbFrameNumber->value();
}

void qlPlayer::setFrameNumber(int frame)
{
    d->hsbFrameNumber->setValue(frame);
}

int qlPlayer::PlayStart() const
{
    return d->sldPlayStart->value();
}

void qlPlayer::setPlayStart(int frame)
{
    d->sldPlayStart->setValue(frame);
}

int qlPlayer::PlayEnd() const
{
    return d->sldPlayEnd->value();
}

void qlPlayer::setPlayEnd(int frame)
{
    d->sldPlayEnd->setValue(frame);
}

void qlPlayer::frameStep()
{
    // Without a movie there is nothing to seek and nothing for the host to redraw.
    if (!d->movie)
        return;
    d->movie->SeekTo(FrameNumber());
    updatePositionTexts();
    updateMarkers();
    selectFrameComment();
    emit ChangeFrameNumber();
}

void qlPlayer::playStartChanged()
{
    // The nested change handles the corrected value; this one then goes on with it.
    if (PlayStart() >= PlayEnd())
        setPlayStart(PlayEnd() - 1);
    setFrameNumber(PlayStart());
    playRangeStep();
}

void qlPlayer::playEndChanged()
{
    if (PlayStart() >= PlayEnd())
        setPlayEnd(PlayStart() + 1);
    setFrameNumber(PlayEnd() - 1);
    playRangeStep();
}

void qlPlayer::InvokeChangePlayRange()
{
    playRangeStep();
}

void qlPlayer::playRangeStep()
{
    Pause();
    bool touched = false;
    if (ComPtr<_qlAudio> audio = d->internalAudio()) {
        VARIANT_BOOL t = VARIANT_FALSE;
        audio->get_Touched(&t);
        touched = t != VARIANT_FALSE;
    }
    if (touched || d->autoAudioDraw)
        UpdatePlayRangeAudio();
    updateRangeTexts();
    d->engine->SetPlayRange(PlayStart(), PlayEnd());
    updateMarkers();
    emit ChangePlayRange();
}

void qlPlayer::updateMarkers()
{
    d->picBack->setMarkers(FrameNumber(), PlayStart(), PlayEnd());
}

void qlPlayer::goToPlayStart()
{
    Pause();
    setFrameNumber(PlayStart());
}

void qlPlayer::goToPlayEnd()
{
    Pause();
    setFrameNumber(PlayEnd() - 1);
}

void qlPlayer::stripPressed(double frameX, Qt::MouseButton button)
{
    Pause();
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    // Halves go to the even frame (the default rounding mode).
    setFrameNumber(int(std::nearbyint(frameX)));
    if (button == Qt::RightButton)
        showPopupMenu();
}

} // namespace ql
