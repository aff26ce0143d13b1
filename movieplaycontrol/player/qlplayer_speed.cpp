// qlPlayer: the speed slider, the coefficient, PlayRate and the speed dialog.
#include <cmath>

#include "movieplaycontrol/player/frmspeed.h"
#include "movieplaycontrol/player/qlplayer_internal.h"
#include "movieplaycontrol/player/speed_steps.h"

namespace ql {

namespace {
// The viewer reads these values from its settings file: anything but a positive number is refused.
bool validFactor(double value)
{
    return std::isfinite(value) && value > 0;
}
} // namespace

void qlPlayer::speedSliderChanged()
{
    const speedsteps::Fraction speed = speedsteps::speedAt(d->sldSpeed->value(), d->coefficient);
    d->engine->setSpeed(speed.value());
    d->lblNowSpeed->setText(QString::fromStdString(speedsteps::label(speed)));
    if (Playing()) {
        Pause();
        Play();
    }
}

double qlPlayer::PlayRate() const
{
    return d->engine->Speed();
}

HRESULT qlPlayer::setPlayRate(double rate)
{
    if (!validFactor(rate))
        return E_INVALIDARG;
    // The engine re-bases a running play at the frame shown, so the picture does not jump.
    if (rate != d->engine->Speed())
        return d->engine->setSpeed(rate);
    return S_OK;
}

double qlPlayer::speedCoefficient() const
{
    return d->coefficient;
}

HRESULT qlPlayer::setSpeedCoefficient(double coefficient)
{
    if (!validFactor(coefficient))
        return E_INVALIDARG;
    if (coefficient != d->coefficient) {
        d->coefficient = coefficient;
        speedSliderChanged();
    }
    return S_OK;
}

double qlPlayer::speedStep() const
{
    return speedsteps::speedAt(d->sldSpeed->value()).value();
}

HRESULT qlPlayer::setSpeedStep(double step)
{
    // Any other value has its step: a negative one normal speed, +infinity the fastest.
    if (step == 0 || std::isnan(step))
        return E_INVALIDARG;
    d->sldSpeed->setValue(speedsteps::positionFor(step));
    return S_OK;
}

void qlPlayer::showSpeedDialog()
{
    Pause();
    frmSpeed dialog;
    dialog.setSpeed(d->coefficient);
    if (dialog.ShowDialog(this)) {
        d->coefficient = dialog.Speed();
        speedSliderChanged();
    }
}

} // namespace ql
