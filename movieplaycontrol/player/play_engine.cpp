/*
 * Frame clock for playback. A run starts from a frame inside the play range and a clock reading.
 * On each ticker tick, the elapsed milliseconds times the speed become a frame offset through the
 * time base, and the frame is reported by PositionChange. At the range end the run restarts when
 * Repeat is set, or stops with Complete. Sound plays only at speed 1, from the run's base frame.
 * m_run counts runs so that tick can tell whether a repeat started a new one; a speed change
 * rebases the run at the last reported frame.
 */
#include "movieplaycontrol/player/play_engine.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QPointer>
#include <QTimer>

#include "apputilities/qlmvfile.h"
#include "movieplaycontrol/model/interfaces.h"
#include "platform/kernel/clock.h"

namespace ql {

namespace {

class TimerTicker final : public PlayTicker {
public:
    // The QTimer is created with owner as parent; QPointer becomes null if the owner deletes it
    // first, and then every method and the destructor skip it.
    TimerTicker(int intervalMs, QObject* owner, const char* name) : m_timer(new QTimer(owner))
    {
        if (name)
            m_timer->setObjectName(QString::fromLatin1(name));
        m_timer->setInterval(intervalMs);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, [this] {
            if (m_tick)
                m_tick();
        });
    }
    ~TimerTicker() override { delete m_timer; }
    void setTick(std::function<void()> tick) override { m_tick = std::move(tick); }
    void start() override
    {
        // Starting only when idle keeps a running timer from being restarted and losing its phase.
        if (m_timer && !m_timer->isActive())
            m_timer->start();
    }
    void stop() override
    {
        if (m_timer)
            m_timer->stop();
    }
    bool active() const override { return m_timer && m_timer->isActive(); }

private:
    QPointer<QTimer> m_timer;
    std::function<void()> m_tick;
};

} // namespace

std::unique_ptr<PlayTicker> newTimerTicker(int intervalMs, QObject* owner, const char* name)
{
    return std::make_unique<TimerTicker>(intervalMs, owner, name);
}

std::unique_ptr<PlayTicker> makeTicker(const TickerFactory& factory, int intervalMs, QObject* owner, const char* name)
{
    // A null factory gives the default QTimer ticker.
    return factory ? factory(intervalMs, owner, name) : newTimerTicker(intervalMs, owner, name);
}

qlMoviePlayEngine::qlMoviePlayEngine(QObject* parent, PlayClock clock, std::unique_ptr<PlayTicker> ticker)
    : QObject(parent), m_clock(clock ? std::move(clock) : PlayClock(&monotonicMs)),
      m_ticker(ticker ? std::move(ticker) : newTimerTicker(8, this, "tmrTimer"))
{
    m_ticker->setTick([this] { tick(); });
}

qlMoviePlayEngine::~qlMoviePlayEngine()
{
    m_ticker->stop();
    // Sound is paused only while a run is active; Complete is not emitted here.
    if (m_playing && m_sound)
        m_sound->Pause();
}

void qlMoviePlayEngine::setRepeat(bool repeat)
{
    m_repeat = repeat;
    emit propertyChanged(QStringLiteral("Repeat"));
}

namespace {
bool validSpeed(double speed)
{
    // Only finite positive speeds pass; 0, negatives, NaN and infinities are rejected.
    return std::isfinite(speed) && speed > 0;
}
} // namespace

HRESULT qlMoviePlayEngine::setSpeed(double speed)
{
    if (!validSpeed(speed))
        return E_INVALIDARG;
    const HRESULT hr = applySpeed(speed);
    // Emitted whenever the value was accepted, even if starting or pausing the sound failed.
    emit propertyChanged(QStringLiteral("Speed"));
    return hr;
}

void qlMoviePlayEngine::readProperties(const forms::PropertyBag& bag)
{
    m_repeat = bag.readBool(QStringLiteral("Repeat"), kDefaultRepeat);
    const double speed = bag.readDouble(QStringLiteral("Speed"), kDefaultSpeed);
    // A stored speed that is not valid falls back to the default; no change signal is emitted
    // here.
    applySpeed(validSpeed(speed) ? speed : kDefaultSpeed);
}

void qlMoviePlayEngine::writeProperties(forms::PropertyBag& bag) const
{
    bag.writeProperty(QStringLiteral("Repeat"), m_repeat, kDefaultRepeat);
    bag.writeProperty(QStringLiteral("Speed"), m_speed, kDefaultSpeed);
}

HRESULT qlMoviePlayEngine::applySpeed(double speed)
{
    const double old = m_speed;
    m_speed = speed;
    // When stopped or unchanged, only the value is stored, and the next run uses it.
    if (!m_playing || speed == old)
        return S_OK;
    // Rescaling the running run would move the picture at once: continue from what is shown.
    ++m_run;
    m_baseFrame = m_lastReported;
    m_startTick = m_clock();
    // E.g. from 2 to 1 the sound restarts at the rebased frame; from 1 to 10 the sound is paused
    // and frames run on silently.
    if (speed == 1.0)
        return startSound(m_baseFrame);
    if (old == 1.0 && m_sound)
        return m_sound->Pause();
    return S_OK;
}

HRESULT qlMoviePlayEngine::SetMovie(_qlMovie* movie)
{
    if (!movie) {
        SetTimeBase(nullptr, nullptr);
        return S_OK;
    }
    ComPtr<_qlMVFile> timeBase;
    ComPtr<_qlAudio> sound;
    HRESULT hr = movie->get_InternalMVFile(timeBase.put());
    if (SUCCEEDED(hr))
        hr = movie->get_InternalAudio(sound.put());
    // On failure the engine keeps its previous time base and sound.
    if (FAILED(hr))
        return hr;
    SetTimeBase(timeBase.get(), sound.get());
    return S_OK;
}

void qlMoviePlayEngine::SetTimeBase(_qlMVFile* timeBase, _qlAudio* sound)
{
    // The old sound is paused only when a different one replaces it during a run.
    if (m_playing && m_sound && m_sound.get() != sound)
        m_sound->Pause();
    m_timeBase = ComPtr<_qlMVFile>(timeBase);
    m_sound = ComPtr<_qlAudio>(sound);
    // Ticks convert through the time base; without one a run cannot go on.
    if (m_playing && !m_timeBase)
        stop();
}

void qlMoviePlayEngine::SetPlayRange(int start, int end)
{
    m_playStart = start;
    m_playEnd = end;
}

HRESULT qlMoviePlayEngine::Play(int frame)
{
    return startRun(frame);
}

HRESULT qlMoviePlayEngine::startRun(int frame)
{
    // Returns S_FALSE without a time base or with an empty range, and nothing starts.
    if (!m_timeBase || m_playEnd <= m_playStart)
        return S_FALSE;
    // E.g. for a range of 0 to 100, frames 99, 150 and -5 all start at 0, so a run never begins on
    // its last frame or outside the range.
    if (frame < m_playStart || frame >= m_playEnd - 1)
        frame = m_playStart;
    m_playing = true;
    ++m_run;
    m_baseFrame = frame;
    m_lastReported = frame;
    m_startTick = m_clock();
    m_ticker->start();
    // Sound follows only at speed 1; a sound failure is returned although the run has already
    // started.
    return m_speed == 1.0 ? startSound(frame) : S_OK;
}

HRESULT qlMoviePlayEngine::startSound(int frame)
{
    if (!m_sound)
        return S_OK;
    double ms = 0;
    // The sound position is set in seconds, from the frame's time in milliseconds.
    HRESULT hr = m_timeBase->GetMilliSecondsFromFileNumber(frame, &ms);
    if (SUCCEEDED(hr))
        hr = m_sound->put_Position(ms / 1000.0);
    if (SUCCEEDED(hr))
        hr = m_sound->Play();
    return hr;
}

void qlMoviePlayEngine::Pause()
{
    stop();
}

void qlMoviePlayEngine::stop()
{
    m_playing = false;
    ++m_run;
    m_ticker->stop();
    if (m_sound)
        m_sound->Pause();
    // Emitted on every stop, Pause included, and at the end of any run that does not repeat.
    emit Complete();
}

void qlMoviePlayEngine::tick()
{
    if (!m_playing || !m_timeBase)
        return;
    const uint64_t now = m_clock();
    // A clock reading at or before the start counts as no time elapsed.
    const double elapsed = now > m_startTick ? double(now - m_startTick) : 0.0;
    int32_t offset = 0;
    // E.g. base 10, speed 2 and 500 ms elapsed: the time base converts 1000 ms into an offset that
    // is added to 10. A failed conversion skips the tick.
    if (FAILED(m_timeBase->GetFileNumberFromMilliSeconds(m_speed * elapsed, &offset)))
        return;
    const int64_t frame = int64_t(m_baseFrame) + offset;
    const bool atEnd = frame >= m_playEnd;
    // A range emptied while playing may end at the smallest Long; stay inside 32 bits.
    const int reported = int(std::max<int64_t>(atEnd ? int64_t(m_playEnd) - 1 : frame, INT32_MIN));
    m_lastReported = reported;
    // The run ends before its last frame is shown, so the host sees the engine's new state then.
    if (atEnd) {
        // startRun bumps m_run when it starts again. If it refuses because the range is empty or
        // there is no time base, m_run is unchanged and the run stops.
        const uint64_t run = m_run;
        if (m_repeat)
            startRun(m_playStart);
        if (run == m_run)
            stop();
    }
    // At the end the reported frame is m_playEnd - 1, e.g. 99 for a range of 0 to 100, even after
    // a repeat has restarted the run at the start.
    emit PositionChange(reported);
}

} // namespace ql
