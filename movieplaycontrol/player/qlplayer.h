#pragma once
// qlPlayer: the bar along the bottom of the viewer. It opens one movie at a time (a qlMovie),
// shows and moves the current frame, keeps the play range and stores it with the movie's
// comments, plays through its play engine at 16 speed steps times a coefficient, draws the whole
// movie's waveform under the frame bar and reports every change through its signals, so the host
// redraws its own views (the player never draws a video frame).
//
// The host calls the members directly (no dispatch table); they are reachable by name as well
// (Q_PROPERTY / Q_INVOKABLE), and every child carries its documented object name. Signals are
// emitted synchronously, inside the member that causes them.
//
// Threads: the UI thread only. The clock and the tickers of the engine and of the two waveform
// timers can be injected, so tests play and poll without real time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "movieplaycontrol/model/export.h"
#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/play_engine.h"
#include "platform/base/hresult.h"
#include "platform/com/unknown.h"

class QKeyEvent;

namespace ql {

struct _qlMovie;
class qlMoviePlayEngine;
namespace views {
class qlVideoStreams;
}
using views::qlVideoStreams; // the stream views grid

enum class qlPlayCtrlTimeUnits : int32_t {
    TimeCode = 0,
    TimeDisp = 1,
};

class QLMPC_API qlPlayer : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int videoCompressionIndex MEMBER videoCompressionIndex)
    Q_PROPERTY(ql::_qlMovie* Movie READ movieObject)
    Q_PROPERTY(bool Enabled READ Enabled WRITE letEnabled)
    Q_PROPERTY(int FrameNumber READ FrameNumber WRITE setFrameNumber)
    Q_PROPERTY(int PlayStart READ PlayStart WRITE setPlayStart)
    Q_PROPERTY(int PlayEnd READ PlayEnd WRITE setPlayEnd)
    Q_PROPERTY(bool Playing READ Playing)
    Q_PROPERTY(ql::qlPlayCtrlTimeUnits TimeUnit READ TimeUnit WRITE setTimeUnit)
    Q_PROPERTY(double PlayRate READ PlayRate WRITE setPlayRate)
    Q_PROPERTY(double speedCoefficient READ speedCoefficient WRITE setSpeedCoefficient)
    Q_PROPERTY(double speedStep READ speedStep WRITE setSpeedStep)
    Q_PROPERTY(bool AutoAudioDraw READ AutoAudioDraw WRITE setAutoAudioDraw)

public:
    // An empty clock or ticker gives the engine its product ones; timers makes the two waveform
    // timers (empty: 250 ms QTimers).
    explicit qlPlayer(QWidget* parent = nullptr, PlayClock clock = {}, std::unique_ptr<PlayTicker> ticker = {},
                      TickerFactory timers = {});
    // Closes the movie (its range and comments are written now) and raises FileClose.
    ~qlPlayer() override;

    // Public variable: the compressor chosen last in the AVI export dialogs.
    int32_t videoCompressionIndex = 0;

    // The open movie, or null. By name ("Movie") it is handed out without a reference of its own.
    ComPtr<_qlMovie> Movie() const;
    _qlMovie* movieObject() const;

    // The player's own state; letting it enables or disables the controls it governs, shows the
    // strip's markers exactly when enabled and refreshes the transport buttons. (Not
    // QWidget::setEnabled, which this must not hide.)
    bool Enabled() const;
    void letEnabled(bool enabled);

    // The current frame is the frame scroll bar's value (kept within 0 .. frame count - 1).
    int FrameNumber() const;
    void setFrameNumber(int frame);
    // The play range [PlayStart, PlayEnd), held by the two sliders; PlayStart stays below PlayEnd.
    int PlayStart() const;
    void setPlayStart(int frame);
    int PlayEnd() const;
    void setPlayEnd(int frame);

    bool Playing() const;

    qlPlayCtrlTimeUnits TimeUnit() const;
    void setTimeUnit(qlPlayCtrlTimeUnits unit);

    // The engine's speed. Let changes only the engine (slider and label stay); a playing run
    // continues from the frame shown. E_INVALIDARG, keeping the value, unless finite and positive.
    double PlayRate() const;
    HRESULT setPlayRate(double rate);
    // 再生速度係数: the coefficient the slider's step is multiplied by (1.0 at start).
    // E_INVALIDARG, keeping the value, unless finite and positive.
    double speedCoefficient() const;
    HRESULT setSpeedCoefficient(double coefficient);
    // 再生速度: the slider's step factor without the coefficient; let moves the slider to the
    // step for the value (negative: normal speed, +infinity: the fastest). E_INVALIDARG, keeping
    // the slider, for 0 and NaN.
    double speedStep() const;
    HRESULT setSpeedStep(double step);

    // Build and draw the waveforms by themselves (True at start).
    bool AutoAudioDraw() const;
    void setAutoAudioDraw(bool on);

    // Opens a movie file. False (nothing shown, nothing closed) when it does not open; the open
    // movie's range and comments are stored before the new file is read.
    Q_INVOKABLE bool OpenFile(const std::string& fileName);
    // Why the last OpenFile answered False: the movie library's failure (temporaryMvNotMade when
    // the temp folder, not the movie, was at fault), or S_FALSE when the file did not open.
    HRESULT OpenFailure() const;
    // Stores the range and writes the open movie's comment file now. When it cannot be written a
    // box owned by frmOwner names the file and the reason and asks whether to close the movie
    // anyway: false when the user keeps it open. When another viewer had changed a comment of a
    // frame this one changed too, a box says this one's was kept. True without a movie.
    bool SaveBeforeClose(QWidget* frmOwner);
    // Shows a movie object the host opened; one that opened nothing changes nothing.
    Q_INVOKABLE void AttachMovie(ql::_qlMovie* movie);
    // Stores the range, closes the movie object (its comment file is written now and never
    // again) and raises FileClose, also when nothing was open.
    Q_INVOKABLE void CloseFile();
    // Pauses and shows the movie's information dialog (nothing without a movie).
    Q_INVOKABLE void ShowInformationDialog();
    Q_INVOKABLE void Play();
    Q_INVOKABLE void Pause();
    // Runs the play-range step (pause, waveform of the range, engine, markers, ChangePlayRange).
    Q_INVOKABLE void InvokeChangePlayRange();
    // Builds the movie's sound waveform over the play range and watches it; nothing when the
    // movie has no sound.
    Q_INVOKABLE void UpdatePlayRangeAudio();

    // File commands on the open movie (the editing tools do the work; windows reach them as
    // winId()). Each pauses first and answers False without a movie; while one runs, another
    // answers False. Results are written to the out-parameters on success; besides, RenameFile
    // gives the confirmed name also when the rename then fails, and ExportPlayRangeDialog2 empties
    // it when the MV copy fails.
    // Saves the play range as a new movie (new name, or new folder when the folder holds sync data).
    Q_INVOKABLE bool SaveAs(QWidget* frmOwner, ql::views::qlVideoStreams* usrVideos, std::string& strTargetFileName);
    // Exports the play range to an AVI through the AVI export dialogs; keeps videoCompressionIndex.
    Q_INVOKABLE bool SaveAsAVI(QWidget* frmOwner, std::string& strTargetFileName, ql::views::qlVideoStreams* usrVideos);
    // Renames or deletes the movie with every file that belongs to it; the movie ends closed once
    // the user confirmed.
    Q_INVOKABLE bool RenameFile(QWidget* frmOwner, std::string& strTargetFileName);
    Q_INVOKABLE bool DeleteFile(QWidget* frmOwner);
    // Records the play range as vntTarget draws it, one picture per frame, into an AVI.
    Q_INVOKABLE bool SnapShot(QWidget* vntTarget, const std::string& strFileName);
    // Exports the play range for hosts that keep PlotData graph data, trimming sync files and
    // graph data along; the second copies an MV movie as a shorter MV set.
    Q_INVOKABLE bool ExportPlayRangeDialog(QWidget* frmOwner, std::string& strTargetFileName);
    Q_INVOKABLE bool ExportPlayRangeDialog2(QWidget* frmOwner, int32_t lngSyncDataHandle,
                                            std::string& strTargetFileName);

    // The engine (child "usrEngine").
    qlMoviePlayEngine& engine();

signals:
    void FileOpen();
    void FileClose();
    void ChangeFrameNumber();
    void ChangePlayRange();
    void EnabledAudioDraw();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Impl;
    friend struct Impl;

    void buildChildren();
    void connectChildren();
    // Left and Right on the frame bar; true when the key was taken.
    bool frameBarKey(const QKeyEvent& key);
    // The menu key or Shift+F10 in the frame area: the pop-up menu; true when it was one.
    bool keyboardMenu(QEvent& event);

    // Opening and closing (qlplayer.cpp).
    void closeStep();
    void setUp(ComPtr<_qlMovie> movie);
    void storeRange();
    // The session's play range and comments go to disk before the file commands' tools copy the
    // movie's side files from there (qlplayer_files.cpp).
    void writeSideFiles();
    // Pauses and lets pending events run; true when a movie is open then.
    bool pausedWithMovie();
    // pausedWithMovie, and a time axis without gaps (else a message box owned by frmOwner).
    bool rangeSavable(QWidget* frmOwner);
    // The format export dialog over [first, end) of path; true with the file it wrote.
    bool exportRangeToAvi(QWidget* frmOwner, const std::string& path, int32_t first, int32_t end, std::string& output);
    void refreshButtons();

    // Frame position and play range (qlplayer_range.cpp).
    void frameStep();
    void playStartChanged();
    void playEndChanged();
    void playRangeStep();
    void updateMarkers();
    void goToPlayStart();
    void goToPlayEnd();
    void stripPressed(double frameX, Qt::MouseButton button);

    // Speed (qlplayer_speed.cpp).
    void speedSliderChanged();
    void showSpeedDialog();

    // Waveforms (qlplayer_audio.cpp).
    void startOverviewSound(int32_t frameCount);
    void audioDrawTick();
    void initialAudioDrawTick();
    bool movieHasSound() const;
    void drawStrip();

    // Layout (qlplayer_layout.cpp).
    void layOut();

    // Position texts, comment list and pop-up menu: filled in with those features.
    void initTimeFormatter();
    void rebuildCommentList();
    void selectFrameComment();
    void updatePositionTexts();
    void updateRangeTexts();
    // At `at` (global), or at the mouse pointer.
    void showPopupMenu(std::optional<QPoint> at = std::nullopt);
    void buildPopupMenu();
    void connectTexts();
    void commentPicked();
    void showCommentMenu();
    void editComment();
    void showTagList();
    // The position of a frame in the current unit; empty without a movie.
    QString positionText(int frame) const;
    QString secondsText(double seconds) const;

    std::unique_ptr<Impl> d;
};

} // namespace ql
