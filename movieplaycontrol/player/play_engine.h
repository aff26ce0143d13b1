#pragma once
// qlMoviePlayEngine: the player's play loop. While playing it reads a clock on every tick, turns
// the elapsed time times Speed into a frame offset through the movie's MV time base and reports
// the frame to show (PositionChange). At the end of the play range it starts over (Repeat) or
// stops (Complete). At speed exactly 1.0 it also starts the movie's sound at the run's first
// frame. It never draws, seeks or touches other controls; the player does that on PositionChange.
//
// Threads: one thread (the UI thread) owns the engine; ticks arrive on it through the ticker.
// The clock and the ticker are injected so tests drive time by hand; the defaults are the
// 64-bit monotonic millisecond clock and an 8 ms precise QTimer.
//
// The time base and the sound are borrowed COM objects: the engine holds its own references
// until SetMovie / SetTimeBase replaces them. Failed calls of either end the step: Play answers
// the HRESULT, a tick drops its report.
#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "movieplaycontrol/model/export.h"
#include "platform/base/hresult.h"
#include "platform/com/unknown.h"
#include "platform/forms/propertybag.h"

namespace ql {

struct _qlMVFile;
struct _qlAudio;
struct _qlMovie;

// Milliseconds of a monotonic clock (64 bits, so it never wraps while anything plays).
using PlayClock = std::function<uint64_t()>;

// What calls the engine back periodically on its own thread.
class QLMPC_API PlayTicker {
public:
    virtual ~PlayTicker() = default;
    // Set once by the owner, before the first start().
    virtual void setTick(std::function<void()> tick) = 0;
    // Calls the tick periodically until stop(); start() while active keeps the running period.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
};

// The product ticker: a QTimer of intervalMs with Qt::PreciseTimer, on the calling thread. With an
// owner the timer is its child named name, as a control's documented timers are; the ticker still
// deletes it (unless the owner went first).
QLMPC_API std::unique_ptr<PlayTicker> newTimerTicker(int intervalMs = 8, QObject* owner = nullptr,
                                                     const char* name = nullptr);

// Makes the tickers of a control's timers; the controls take one so that tests drive their polls
// without waiting. Empty means newTimerTicker.
using TickerFactory = std::function<std::unique_ptr<PlayTicker>(int intervalMs, QObject* owner, const char* name)>;
// factory, or newTimerTicker when it is empty.
QLMPC_API std::unique_ptr<PlayTicker> makeTicker(const TickerFactory& factory, int intervalMs, QObject* owner,
                                                 const char* name);

class QLMPC_API qlMoviePlayEngine : public QObject, public forms::PersistentProperties {
    Q_OBJECT
    Q_PROPERTY(bool Playing READ Playing)
    Q_PROPERTY(bool Repeat READ Repeat WRITE setRepeat)
    Q_PROPERTY(double Speed READ Speed WRITE setSpeed)

public:
    static constexpr bool kDefaultRepeat = true;
    static constexpr double kDefaultSpeed = 1.0;

    // An empty clock or ticker takes the product one.
    explicit qlMoviePlayEngine(QObject* parent = nullptr, PlayClock clock = {},
                               std::unique_ptr<PlayTicker> ticker = {});
    ~qlMoviePlayEngine() override;

    bool Playing() const { return m_playing; }

    bool Repeat() const { return m_repeat; }
    void setRepeat(bool repeat);

    double Speed() const { return m_speed; }
    // E_INVALIDARG (nothing changes) unless finite and positive. While playing, a new run starts
    // from the frame last reported, so the picture continues instead of jumping, and the sound
    // follows Play's rule: 1.0 starts it at that frame, leaving 1.0 pauses it. No Complete.
    HRESULT setSpeed(double speed);

    // Takes the movie's time base and sound (InternalMVFile, InternalAudio); null drops both.
    Q_INVOKABLE HRESULT SetMovie(ql::_qlMovie* movie);
    // The same with the parts given directly; either may be null. While playing, a sound let go
    // of is paused, and dropping the time base stops the run (Complete).
    void SetTimeBase(_qlMVFile* timeBase, _qlAudio* sound);

    // Stores [start, end); a running play keeps its base frame and sees the end at its next tick.
    Q_INVOKABLE void SetPlayRange(int start, int end);
    int playStart() const { return m_playStart; }
    int playEnd() const { return m_playEnd; }

    // Starts a run at frame (clamped into the range; the range's last frame starts it over).
    // Does nothing and answers S_FALSE without a time base or with an empty range: Playing stays
    // as it was, no timer, no event.
    Q_INVOKABLE HRESULT Play(int frame);
    // Stops (the sound too) and raises Complete, also when nothing was playing.
    Q_INVOKABLE void Pause();

    // The persisted properties "Repeat" (default True) and "Speed" (default 1.0; a stored speed
    // that is not finite and positive reads as the default). Reading marks nothing changed.
    void readProperties(const forms::PropertyBag& bag) override;
    void writeProperties(forms::PropertyBag& bag) const override;

signals:
    // Every tick. At the range's end the engine first starts over (Repeat) or stops (Complete),
    // then reports the range's last frame (end - 1).
    void PositionChange(int lngFrameNumber);
    void Complete();
    // A persisted property was set ("Repeat" or "Speed").
    void propertyChanged(const QString& name);

private:
    HRESULT applySpeed(double speed);
    HRESULT startRun(int frame);
    HRESULT startSound(int frame);
    void stop();
    void tick();

    PlayClock m_clock;
    std::unique_ptr<PlayTicker> m_ticker;
    ComPtr<_qlMVFile> m_timeBase;
    ComPtr<_qlAudio> m_sound;

    bool m_playing = false;
    bool m_repeat = kDefaultRepeat;
    double m_speed = kDefaultSpeed;
    int m_playStart = 0;
    int m_playEnd = 0;
    int m_baseFrame = 0;
    int m_lastReported = 0;
    uint64_t m_startTick = 0;
    uint64_t m_run = 0; // counts runs, so a repeat that could not start is noticed
};

} // namespace ql
