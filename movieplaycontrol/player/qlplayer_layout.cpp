// qlPlayer: the bar's layout. Four frames in a row, the frame bar taking the width the other
// three leave; inside it the sliders, the strip between the go-to buttons and the scroll bar.
#include <algorithm>

#include <QResizeEvent>

#include "movieplaycontrol/player/qlplayer_internal.h"
#include "platform/forms/metrics.h"
#include "platform/forms/textfit.h"

namespace ql {

void qlPlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void qlPlayer::layOut()
{
    using namespace playerlayout;
    const int mx = kMarginX;
    const int my = kMarginY;
    const int aw = forms::scrollBarArrowSize();
    const int ah = aw;

    if (height() > kBarHeight)
        resize(width(), kBarHeight);

    const int right = width();
    // Frames widened for their texts keep that width (their minimum).
    const int speedWidth = std::max(kSpeedWidth, d->fraSpeed->minimumWidth());
    const int playWidth = std::max(kPlayWidth, d->fraPlay->minimumWidth());
    const int timeWidth = std::max(kTimeWidth, d->fraTime->minimumWidth());
    d->fraSpeed->setGeometry(right - mx - speedWidth, my, speedWidth, kFrameHeight);
    d->fraPlay->setGeometry(d->fraSpeed->x() - mx - playWidth, my, playWidth, kFrameHeight);
    d->fraTime->setGeometry(d->fraPlay->x() - mx - timeWidth, my, timeWidth, kFrameHeight);
    // A narrow bar leaves no room: the frame bar shrinks to nothing and the rest still runs.
    d->fraFrame->setGeometry(0, my, std::max(0, d->fraTime->x() - mx), kFrameHeight);

    const int w = d->fraFrame->width();
    const int h = d->fraFrame->height();
    const int buttonTop = my + aw / 2;
    d->cmdGoToPlayStart->setGeometry(mx, buttonTop, aw, kGoToHeight);
    d->cmdGoToPlayEnd->setGeometry(w - mx - aw, buttonTop, aw, kGoToHeight);
    d->hsbFrameNumber->setGeometry(mx, h - ah, std::max(0, w - 2 * mx), ah);
    const int sliderLeft = d->cmdGoToPlayStart->geometry().right() + 1 + mx - aw / 2;
    const int sliderWidth = std::max(0, w - 2 * aw);
    d->sldPlayStart->setGeometry(sliderLeft, 0, sliderWidth, kStartSliderHeight);
    d->sldPlayEnd->setGeometry(sliderLeft, d->hsbFrameNumber->y() - kEndSliderHeight - my, sliderWidth,
                               kEndSliderHeight);
    const int stripLeft = mx + aw;
    d->picBack->setGeometry(stripLeft, buttonTop, std::max(0, d->cmdGoToPlayEnd->x() - stripLeft), kGoToHeight);

    drawStrip();
}

} // namespace ql
