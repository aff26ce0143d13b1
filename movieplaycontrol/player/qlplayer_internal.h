#pragma once
// What the player's source files share: its children and its state. Not for users of qlPlayer.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/overview_strip.h"
#include "movieplaycontrol/player/play_engine.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/timedisp.h"

namespace ql {

// Layout quantities in pixels: the frames' designed sizes (twips at 15 per pixel) and margins.
namespace playerlayout {
constexpr int kMarginX = 4;
constexpr int kMarginY = 4;
constexpr int kFrameHeight = 97;   // 1455 twips
constexpr int kSpeedWidth = 146;   // 2184
constexpr int kPlayWidth = 61;     // 912
constexpr int kTimeWidth = 254;    // 3810
constexpr int kGoToHeight = 57;    // 855
constexpr int kStartSliderHeight = 18; // 264
constexpr int kEndSliderHeight = 18;   // 270
constexpr int kBarHeight = kFrameHeight + 2 * kMarginY;
} // namespace playerlayout

struct qlPlayer::Impl {
    qlMoviePlayEngine* engine = nullptr; // usrEngine, a child QObject

    ComPtr<_qlMovie> movie;
    ComPtr<_qlAudio> overviewSound;
    int32_t frameCount = 0;
    double coefficient = 1.0;
    qlPlayCtrlTimeUnits timeUnit = qlPlayCtrlTimeUnits::TimeCode;
    bool autoAudioDraw = true;
    bool enabled = true;
    // One of the file commands runs: their message pumps let the host call in again.
    bool fileCommandRunning = false;
    // Why the last OpenFile failed.
    HRESULT openFailure = S_OK;
    // The range as SaveBeforeClose wrote it: the close that follows stores it again only when it
    // moved since, so a range merged in from another viewer's save is not put back.
    std::optional<std::pair<int, int>> savedRange;

    std::unique_ptr<PlayTicker> tmrInitialAudioDraw;
    std::unique_ptr<PlayTicker> tmrAudioDrawTimer;

    QFrame* fraFrame = nullptr;
    QFrame* fraTime = nullptr;
    QFrame* fraPlay = nullptr;
    QFrame* fraSpeed = nullptr;

    // fraFrame
    QToolButton* cmdGoToPlayStart = nullptr;
    QToolButton* cmdGoToPlayEnd = nullptr;
    QScrollBar* hsbFrameNumber = nullptr;
    QSlider* sldPlayStart = nullptr;
    QSlider* sldPlayEnd = nullptr;
    OverviewStrip* picBack = nullptr;
    QLabel* lblAudioProgress = nullptr;

    // fraTime
    QToolButton* cmdCommentMenu = nullptr;
    QComboBox* cboComment = nullptr;
    QLabel* lblFrameNumber = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblPlayFrame = nullptr;
    QLabel* lblPlayTime = nullptr;
    QLabel* lblPlayStart = nullptr;
    QLabel* lblStartTime = nullptr;
    QLabel* lblPlayEnd = nullptr;
    QLabel* lblEndTime = nullptr;

    // Position texts in time units; set up for each movie.
    views::TimeText timeText;
    QMenu* mnuPopup = nullptr;
    QAction* mnuUnitTimeDisp = nullptr;
    QAction* mnuUnitTimeCode = nullptr;
    QAction* mnuGoto = nullptr;
    QMenu* mnuComment = nullptr;

    // fraPlay
    QCheckBox* chkLoop = nullptr;
    QPushButton* cmdPlay = nullptr;
    QPushButton* cmdStop = nullptr;
    QLabel* lblInformation = nullptr;

    // fraSpeed
    QPushButton* cmdSpeed = nullptr;
    QSlider* sldSpeed = nullptr;
    QLabel* lblNowSpeed = nullptr;
    QLabel* lblNormalSpeed = nullptr;

    // The time base of the open movie, or null.
    ComPtr<_qlMVFile> timeBase() const;
    // The movie's own sound object, or null.
    ComPtr<_qlAudio> internalAudio() const;
    ComPtr<_qlComment> comments() const;
};

} // namespace ql
