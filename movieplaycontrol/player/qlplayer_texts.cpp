// qlPlayer: the steps that the position texts, the comment list and the pop-up menu take part in.
// The player calls them in their places in the frame, play-range, set-up and close steps; they
// do nothing until those features are built on them.
#include "movieplaycontrol/player/qlplayer_internal.h"

namespace ql {

void qlPlayer::initTimeFormatter()
{
}

void qlPlayer::rebuildCommentList()
{
}

void qlPlayer::selectFrameComment()
{
}

void qlPlayer::updatePositionTexts()
{
}

void qlPlayer::updateRangeTexts()
{
}

void qlPlayer::showPopupMenu()
{
}

} // namespace ql
