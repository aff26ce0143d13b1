// qlPlayer: the two waveform builds (the whole movie for the strip, the play range for the
// host's audio views), the timers that watch them, and the strip's drawing.
#include "movieplaycontrol/player/qlplayer_internal.h"
#include "platform/com/bstr.h"

namespace ql {

namespace {

// Reads an audio object's build progress, giving 0 when there is no object; every caller here
// treats 1000 as a finished build.
int32_t progressOf(_qlAudio* audio)
{
    int32_t progress = 0;
    if (audio)
        audio->get_Progress(&progress);
    return progress;
}

// Gives 0 when there is no object, and callers read 0 channels as a movie without sound.
int32_t channelsOf(_qlAudio* audio)
{
    int32_t channels = 0;
    if (audio)
        audio->get_ChannelCount(&channels);
    return channels;
}

// Milliseconds of the whole movie, through the time base.
double wholeMovieMs(_qlMVFile* timeBase, int32_t frameCount)
{
    double ms = 0;
    if (timeBase)
        timeBase->GetMilliSecondsBetweenFileNumber(0, frameCount, &ms);
    return ms;
}

} // namespace

// Asks the play-range audio object, not the strip's overview object.
bool qlPlayer::movieHasSound() const
{
    return channelsOf(d->internalAudio().get()) > 0;
}

void qlPlayer::startOverviewSound(int32_t frameCount)
{
    // Dropping the old overview first means a new file whose sound fails to load leaves none, so
    // the strip falls back to its middle line.
    d->overviewSound.reset();
    ComPtr<_qlAudio> sound = newAudio();
    Bstr fileName;
    d->movie->get_Filename(fileName.put());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (!sound || FAILED(sound->Load(fileName.get(), &loaded)) || loaded == VARIANT_FALSE ||
        channelsOf(sound.get()) == 0)
        return;
    // With automatic drawing off, the loaded object is kept unbuilt; setAutoAudioDraw(true) builds
    // it later over the same whole-movie span.
    if (d->autoAudioDraw)
        sound->Construct(0, wholeMovieMs(d->timeBase().get(), frameCount));
    d->overviewSound = std::move(sound);
}

bool qlPlayer::AutoAudioDraw() const
{
    return d->autoAudioDraw;
}

void qlPlayer::setAutoAudioDraw(bool on)
{
    // An unchanged value returns here, so the initial-draw timer is not restarted.
    if (on == d->autoAudioDraw)
        return;
    d->autoAudioDraw = on;
    _qlAudio* sound = d->overviewSound.get();
    if (!sound)
        return;
    if (on) {
        sound->put_Enabled(VARIANT_TRUE);
        sound->put_Visible(VARIANT_TRUE);
        sound->Construct(0, wholeMovieMs(d->timeBase().get(), d->frameCount));
        d->lblAudioProgress->show();
        d->tmrInitialAudioDraw->start();
    } else {
        // Only an unfinished build (progress below 1000) is aborted; a finished waveform is just
        // hidden.
        if (progressOf(sound) < 1000)
            sound->Abort();
        sound->put_Enabled(VARIANT_FALSE);
        sound->put_Visible(VARIANT_FALSE);
        d->lblAudioProgress->hide();
        d->tmrInitialAudioDraw->stop();
        d->picBack->showBlank();
    }
}

void qlPlayer::UpdatePlayRangeAudio()
{
    // A movie without sound would be polled for ever.
    ComPtr<_qlAudio> audio = d->internalAudio();
    ComPtr<_qlMVFile> timeBase = d->timeBase();
    if (!d->movie || !timeBase || channelsOf(audio.get()) == 0)
        return;
    double begin = 0;
    double end = 0;
    // Frames become milliseconds through the time base, so the waveform covers [PlayStart,
    // PlayEnd); the timer then polls for completion.
    timeBase->GetMilliSecondsFromFileNumber(PlayStart(), &begin);
    timeBase->GetMilliSecondsFromFileNumber(PlayEnd(), &end);
    audio->Construct(begin, end);
    d->tmrAudioDrawTimer->start();
}

void qlPlayer::audioDrawTick()
{
    if (!d->movie) {
        d->tmrAudioDrawTimer->stop();
        return;
    }
    // Stopping the timer in the same step makes EnabledAudioDraw fire once per build.
    if (progressOf(d->internalAudio().get()) >= 1000) {
        d->tmrAudioDrawTimer->stop();
        emit EnabledAudioDraw();
    }
}

void qlPlayer::initialAudioDrawTick()
{
    if (!d->overviewSound) {
        d->tmrInitialAudioDraw->stop();
        return;
    }
    if (progressOf(d->overviewSound.get()) < 1000) {
        d->lblAudioProgress->show();
        return;
    }
    layOut();
    d->tmrInitialAudioDraw->stop();
    d->lblAudioProgress->hide();
}

void qlPlayer::drawStrip()
{
    // Scaling to sldPlayEnd's maximum lines the strip up with the frame positions.
    d->picBack->setScaleWidth(d->sldPlayEnd->maximum());
    if (!d->overviewSound || progressOf(d->overviewSound.get()) < 1000)
        d->picBack->showMiddleLine();
    else
        d->picBack->showWaveform(d->overviewSound.get());
    updateMarkers();
}

} // namespace ql
