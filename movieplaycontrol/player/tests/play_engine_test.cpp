// The play engine: clock time to frames through the MV time base, range ends, speed, sound.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include <QEventLoop>
#include <QTimer>

#include "movieplaycontrol/model/tests/model_fixture.h"
#include "movieplaycontrol/player/tests/engine_testutil.h"
#include "platform/kernel/clock.h"

namespace {

using enginetest::EventLog;
using enginetest::FakeSound;
using enginetest::ManualTicker;
// A short alias, so the expected event lists in the tables read as frames and C.
constexpr int C = EventLog::kComplete;

// Drives the engine with a hand-set clock (m_now) and a hand-fired ticker, so every frame number
// follows from the milliseconds given.
class PlayEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        enginetest::ensureApplication();
        fresh();
    }
    // A new engine, sound and log; the clock stays where it is.
    void fresh()
    {
        m_log.reset();
        m_engine.reset();
        m_sound = ql::makeObject<FakeSound>();
        auto ticker = std::make_unique<ManualTicker>();
        m_ticker = ticker.get();
        // The clock lambda reads m_now on every call, so tests move time by assigning it. The
        // engine owns the ticker, and m_ticker keeps a raw pointer to fire it.
        m_engine = std::make_unique<ql::qlMoviePlayEngine>(nullptr, [this] { return m_now; }, std::move(ticker));
        // The log connects to this engine's signals, so it is rebuilt with each engine.
        m_log.emplace(*m_engine);
    }

    // Moves the clock to t0 + ms and delivers one timer event.
    void tickAt(uint64_t ms)
    {
        // Times are offsets from m_t0, so the tables stay readable whatever clock value a run
        // starts at.
        m_now = m_t0 + ms;
        m_ticker->fire();
    }
    void attach() { m_engine->SetTimeBase(m_timeBase.get(), m_sound.get()); }

    qltest::TempFolder m_folder;
    // Declared after m_folder because members initialise in declaration order, and the time base
    // is written into that folder.
    ql::ComPtr<ql::_qlMVFile> m_timeBase = enginetest::timeBase(m_folder); // 100 files, 30 per second
    ql::ComPtr<FakeSound> m_sound = ql::makeObject<FakeSound>();
    uint64_t m_t0 = 1000;
    uint64_t m_now = m_t0;
    ManualTicker* m_ticker = nullptr;
    std::unique_ptr<ql::qlMoviePlayEngine> m_engine;
    std::optional<EventLog> m_log;
};

// Tick uses ms; SetSpeed uses ms and speed and moves the clock without firing; Pause uses neither.
struct Step {
    enum Kind { Tick, SetSpeed, Pause } kind;
    uint64_t ms = 0;
    double speed = 0;
};

struct PlayCase {
    const char* name;
    bool timeBase;
    int start, end;
    bool repeat;
    double speed;
    uint64_t clockStart;
    // Empty means Play is never called.
    std::optional<int> play;
    std::vector<Step> steps;
    std::vector<int> events; // frames and C (Complete), in order
    bool playing;            // after the steps; the ticker runs exactly then
    std::vector<std::string> sound;
};

TEST_F(PlayEngine, RunsFromClockTimeThroughTheTimeBase)
{
    using S = Step;
    // 2^32 - 5: a 100 ms tick puts the clock past 2^32, and the expected frame 3 (100 ms at 30 per
    // second) shows that the arithmetic does not wrap.
    const uint64_t wrap = (uint64_t(1) << 32) - 5;
    // Worked rows: at speed 2 from frame 5, 500 ms covers 1000 ms of movie, 30 files, so 35. In
    // the speed-change row, 510 ms at speed 2 after frame 30 adds 30 more, so 60. In the one-frame
    // repeat row, each crossing of frame 11's time (34 ms after a start) starts over at 10 and
    // replays the sound.
    const PlayCase rows[] = {
        {"last frame starts the range over", true, 0, 100, true, 1, 1000, 99, {{S::Tick, 0}}, {0}, true,
         {"Position=0.000", "Play"}},
        {"before the range starts at its start", true, 0, 100, true, 1, 1000, -5, {{S::Tick, 0}}, {0}, true,
         {"Position=0.000", "Play"}},
        {"inside the range starts there", true, 10, 20, true, 1, 1000, 18, {{S::Tick, 0}}, {18}, true,
         {"Position=0.600", "Play"}},
        {"one frame repeating", true, 10, 11, true, 1, 1000, 10,
         {{S::Tick, 0}, {S::Tick, 33}, {S::Tick, 34}, {S::Tick, 60}, {S::Tick, 67}, {S::Tick, 68}},
         {10, 10, 10, 10, 10, 10}, true,
         {"Position=0.333", "Play", "Position=0.333", "Play", "Position=0.333", "Play"}},
        {"one frame once", true, 10, 11, false, 1, 1000, 10, {{S::Tick, 0}, {S::Tick, 33}, {S::Tick, 34}, {S::Tick, 90}},
         {10, 10, C, 10}, false, {"Position=0.333", "Play", "Pause"}},
        {"speed 2 is silent", true, 0, 100, true, 2, 1000, 5, {{S::Tick, 500}}, {35}, true, {}},
        {"speed 1 sounds from the frame's time", true, 0, 100, true, 1, 1000, 30, {{S::Tick, 0}}, {30}, true,
         {"Position=1.000", "Play"}},
        {"pause while idle completes", true, 0, 100, true, 1, 1000, std::nullopt, {{S::Pause}}, {C}, false, {"Pause"}},
        {"clock past 32 bits", true, 0, 100, true, 1, wrap, 0, {{S::Tick, 100}}, {3}, true, {"Position=0.000", "Play"}},
        {"speed let while playing continues from the frame shown", true, 0, 100, true, 1, 1000, 0,
         {{S::Tick, 1000}, {S::SetSpeed, 1000, 2}, {S::Tick, 1010}, {S::Tick, 1510}}, {30, 30, 60}, true,
         {"Position=0.000", "Play", "Pause"}},
        {"back to speed 1 sounds from the frame shown", true, 0, 100, true, 2, 1000, 0,
         {{S::Tick, 500}, {S::SetSpeed, 500, 1}, {S::Tick, 600}}, {30, 33}, true, {"Position=1.000", "Play"}},
        {"no time base", false, 0, 100, true, 1, 1000, 0, {{S::Tick, 0}, {S::Tick, 50}}, {}, false, {}},
        {"empty range", true, 5, 5, true, 1, 1000, 5, {{S::Tick, 0}, {S::Tick, 50}}, {}, false, {}},
        {"backward range", true, 6, 5, true, 2, 1000, 5, {{S::Tick, 0}}, {}, false, {}},
    };
    for (const PlayCase& r : rows) {
        SCOPED_TRACE(r.name);
        fresh();
        // The start time is set before Play, which takes the clock at that moment as its base.
        m_t0 = m_now = r.clockStart;
        if (r.timeBase)
            attach();
        m_engine->setRepeat(r.repeat);
        // Speed and range are set before Play so that the run starts with them.
        ASSERT_EQ(m_engine->setSpeed(r.speed), S_OK);
        m_engine->SetPlayRange(r.start, r.end);
        if (r.play) {
            EXPECT_TRUE(SUCCEEDED(m_engine->Play(*r.play)));
        }
        for (const Step& s : r.steps) {
            switch (s.kind) {
            case Step::Tick:
                tickAt(s.ms);
                break;
            case Step::SetSpeed:
                m_now = m_t0 + s.ms;
                EXPECT_EQ(m_engine->setSpeed(s.speed), S_OK);
                break;
            case Step::Pause:
                m_engine->Pause();
                break;
            }
        }
        EXPECT_EQ(m_log->events, r.events);
        EXPECT_EQ(m_engine->Playing(), r.playing);
        EXPECT_EQ(m_ticker->active(), r.playing);
        EXPECT_EQ(m_sound->calls, r.sound);
    }
}

TEST_F(PlayEngine, RefusesSpeedsThatAreNotFiniteAndPositive)
{
    ASSERT_EQ(m_engine->setSpeed(1.5), S_OK);
    int changes = 0;
    QObject::connect(m_engine.get(), &ql::qlMoviePlayEngine::propertyChanged, [&] { ++changes; });
    const double inf = std::numeric_limits<double>::infinity();
    // Each refusal must leave the previous 1.5 in place and raise no propertyChanged.
    for (double bad : {0.0, -0.0, -1.0, -inf, inf, std::nan("")}) {
        EXPECT_EQ(m_engine->setSpeed(bad), E_INVALIDARG) << bad;
        EXPECT_EQ(m_engine->Speed(), 1.5);
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(m_engine->setSpeed(1.0 / 64000), S_OK) << "the slowest step with the smallest coefficient";
    EXPECT_EQ(changes, 1);
}

TEST_F(PlayEngine, RangeChangedWhilePlayingKeepsTheBaseAndEndsAtTheNewEnd)
{
    attach();
    ASSERT_EQ(m_engine->setSpeed(2), S_OK);
    m_engine->SetPlayRange(0, 100);
    m_engine->Play(10);
    tickAt(100); // 200 ms of movie: 6 files on
    // Narrowing the range keeps the run's start time and frame, so the next tick counts on from
    // frame 10 rather than restarting.
    m_engine->SetPlayRange(0, 20);
    tickAt(200); // 400 ms: 22, beyond the new end
    // 16 after 200 ms of movie; then 400 ms reaches 22, past the new end, so the range's last
    // frame 19 is reported and the repeat begins.
    EXPECT_EQ(m_log->take(), (std::vector<int>{16, 19}));
    // The clock is unchanged since the restart, so no time has passed and the new run shows its
    // first frame.
    tickAt(200);
    EXPECT_EQ(m_log->take(), std::vector<int>{0}) << "the repeat starts at the range's start";

    // Emptied while playing: the repeat has no range to start, so it stops; the end is reported.
    const int lowest = std::numeric_limits<int32_t>::min();
    // Both ends at the lowest 32-bit value leave an empty range for the running repeat.
    m_engine->SetPlayRange(lowest, lowest);
    tickAt(210);
    EXPECT_EQ(m_log->take(), (std::vector<int>{C, lowest}));
    EXPECT_FALSE(m_ticker->active());
}

TEST_F(PlayEngine, DroppingTheTimeBaseWhilePlayingStops)
{
    attach();
    m_engine->SetPlayRange(0, 100);
    m_engine->Play(0);
    auto other = ql::makeObject<FakeSound>();
    // Same time base, different sound: only the sound is swapped, the old one is paused and play
    // continues.
    m_engine->SetTimeBase(m_timeBase.get(), other.get());
    EXPECT_EQ(m_sound->calls, (std::vector<std::string>{"Position=0.000", "Play", "Pause"}))
        << "the sound let go of stops";
    EXPECT_TRUE(m_engine->Playing());
    m_engine->SetTimeBase(nullptr, nullptr);
    EXPECT_FALSE(m_engine->Playing());
    EXPECT_FALSE(m_ticker->active());
    EXPECT_EQ(other->calls, std::vector<std::string>{"Pause"});
    EXPECT_EQ(m_log->take(), std::vector<int>{C});
    // With no time base Play refuses with S_FALSE and raises nothing.
    EXPECT_EQ(m_engine->Play(0), S_FALSE);
    EXPECT_TRUE(m_log->events.empty());
}

TEST_F(PlayEngine, TakesTheTimeBaseAndTheSoundOfAMovie)
{
    using modeltest::Kind;
    MODELTEST_NEED_MOVIE(Kind::RawWithPcm);
    const std::string path = modeltest::writeMovie(m_folder, Kind::RawWithPcm); // 12 frames, 29.97/s
    ASSERT_FALSE(path.empty());
    ql::ComPtr<ql::_qlMovie> movie = ql::newMovie();
    VARIANT_BOOL opened = VARIANT_FALSE;
    ASSERT_EQ(movie->Load(modeltest::bstr(path).get(), &opened), S_OK);
    ASSERT_TRUE(modeltest::isTrue(opened));
    m_engine->SetPlayRange(0, modeltest::kFrames);

    ql::ComPtr<ql::_qlMovie> unopened = ql::newMovie();
    EXPECT_EQ(m_engine->SetMovie(unopened.get()), S_OK);
    EXPECT_EQ(m_engine->Play(0), S_FALSE) << "a movie that opened nothing has no time base";
    EXPECT_FALSE(m_engine->Playing());

    ASSERT_EQ(m_engine->SetMovie(movie.get()), S_OK);
    ASSERT_EQ(m_engine->Play(3), S_OK);
    ql::ComPtr<ql::_qlAudio> sound;
    ASSERT_EQ(movie->get_InternalAudio(sound.put()), S_OK);
    double seconds = -1;
    ASSERT_EQ(sound->get_Position(&seconds), S_OK);
    EXPECT_NEAR(seconds, 3 / 29.97, 0.05) << "the sound starts at the run's first frame";
    // 200 ms at 29.97 per second is 5.99 files, counted down to 5, so frame 3 + 5 = 8.
    tickAt(200);
    EXPECT_EQ(m_log->take(), std::vector<int>{8});

    // Dropping the movie ends the run with Complete.
    EXPECT_EQ(m_engine->SetMovie(nullptr), S_OK);
    EXPECT_FALSE(m_engine->Playing());
    EXPECT_EQ(m_log->take(), std::vector<int>{C});
}

// A recording whose capture dropped a frame plays every chunk in its time, the empty one showing
// the picture before it, up to the last.
TEST_F(PlayEngine, ADroppedFrameIsPlayedInItsTimeUpToTheLastPicture)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    using namespace modeltest;
    const std::string path = writeDroppedFrameMovie(m_folder);
    ASSERT_FALSE(path.empty());
    ql::ComPtr<ql::_qlMovie> movie = ql::newMovie();
    VARIANT_BOOL opened = VARIANT_FALSE;
    ASSERT_EQ(movie->Load(bstr(path).get(), &opened), S_OK);
    ASSERT_TRUE(isTrue(opened));
    int32_t frames = 0;
    movie->get_FrameCount(&frames);
    ASSERT_EQ(frames, kDroppedChunks);
    ASSERT_EQ(m_engine->SetMovie(movie.get()), S_OK);
    m_engine->setRepeat(false);
    m_engine->SetPlayRange(0, frames);
    ASSERT_EQ(m_engine->Play(0), S_OK);
    std::vector<int> reported, shown;
    for (int frame = 1; frame <= frames; ++frame) {
        // Each tick lands on the start of the next frame at 30000/1001 per second, rounded up to a
        // whole millisecond.
        tickAt(uint64_t(std::ceil(frame * 1001.0 / 30.0)));
        // Complete is skipped; every other reported frame is sought and drawn, to read which
        // picture it shows.
        for (int f : m_log->take()) {
            if (f == C)
                continue;
            reported.push_back(f);
            movie->SeekTo(f);
            QImage image = blankImage();
            drawInto(image, [&](HDC dc) { EXPECT_EQ(movie->Draw(dc), S_OK); });
            shown.push_back(frameIn(image));
        }
    }
    std::vector<int> expected;
    for (int frame = 1; frame < frames; ++frame)
        expected.push_back(frame);
    // The completing tick reports the last frame a second time.
    expected.push_back(frames - 1);
    EXPECT_EQ(reported, expected);
    // The dropped frame shows the picture before it; expected[k] holds frame k + 1, so this is the
    // dropped frame's entry.
    expected[kDroppedFrame - 1] = kDroppedFrame - 1;
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(m_engine->Playing());
}

TEST_F(PlayEngine, TheRangeEndStopsOrStartsOverBeforeTheLastFrameIsReported)
{
    attach();
    m_engine->SetPlayRange(3, 10);
    struct Seen {
        bool playing;
        std::vector<std::string> sound;
    };
    std::optional<Seen> seen;
    // Records the engine's state at the moment the last frame is reported, before the test regains
    // control.
    QObject::connect(m_engine.get(), &ql::qlMoviePlayEngine::PositionChange, [&] {
        seen = Seen{m_engine->Playing(), m_sound->calls};
    });

    for (const bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "repeat" : "once");
        m_engine->setRepeat(repeat);
        // Restarts the offsets at the current clock, since the first pass moved it on.
        m_t0 = m_now;
        m_engine->Play(3);
        m_sound->calls.clear();
        m_log->take();
        // 400 ms at 30 per second is 12 files from frame 3, past the range end of 10.
        tickAt(400);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->playing, repeat) << "the engine's state when the host shows the last frame";
        const std::vector<std::string> restarted{"Position=0.100", "Play"};
        // The restart's sound position of 0.100 is frame 3 at 30 per second.
        EXPECT_EQ(seen->sound, repeat ? restarted : std::vector<std::string>{"Pause"});
        EXPECT_EQ(m_log->take(), repeat ? std::vector<int>{9} : (std::vector<int>{C, 9}));
        EXPECT_EQ(m_ticker->active(), repeat);
        if (repeat) {
            tickAt(400);
            EXPECT_EQ(m_log->take(), std::vector<int>{3}) << "the new run starts at the range's start";
        }
        m_engine->Pause();
    }

    // A handler that starts another run on the last frame keeps it, even with Repeat off.
    m_engine->setRepeat(false);
    // The handler's Play(4) comes after Complete, so the new run survives. The second tick at the
    // same clock time then shows its first frame, 4.
    auto restarter = QObject::connect(m_engine.get(), &ql::qlMoviePlayEngine::PositionChange, [&](int f) {
        if (f == 9)
            m_engine->Play(4);
    });
    m_t0 = m_now;
    m_engine->Play(3);
    m_log->take();
    tickAt(400);
    tickAt(400);
    EXPECT_EQ(m_log->take(), (std::vector<int>{C, 9, 4}));
    EXPECT_TRUE(m_engine->Playing());
    QObject::disconnect(restarter);
}

TEST_F(PlayEngine, PersistedPropertiesMarkTheirChange)
{
    EXPECT_TRUE(m_engine->Repeat());
    EXPECT_EQ(m_engine->Speed(), 1.0);
    std::vector<QString> names;
    // propertyChanged carries the property's name, with one emission per write, in write order.
    QObject::connect(m_engine.get(), &ql::qlMoviePlayEngine::propertyChanged, [&](const QString& n) { names.push_back(n); });
    EXPECT_TRUE(m_engine->setProperty("Repeat", false));
    EXPECT_TRUE(m_engine->setProperty("Speed", 4.0));
    EXPECT_FALSE(m_engine->property("Repeat").toBool());
    EXPECT_EQ(m_engine->property("Speed").toDouble(), 4.0);
    EXPECT_EQ(names, (std::vector<QString>{"Repeat", "Speed"}));
}

TEST_F(PlayEngine, PropertyBagKeepsOnlyWhatDiffersFromTheDefaults)
{
    ql::forms::MemoryPropertyBag bag;
    m_engine->writeProperties(bag);
    EXPECT_TRUE(bag.names().isEmpty()) << "a new engine stores nothing";

    const std::string ini = m_folder.path() + "/form.ini";
    ql::forms::IniPropertyBag saved(ini, "usrEngine");
    ASSERT_EQ(m_engine->setSpeed(0.25), S_OK);
    m_engine->setRepeat(false);
    m_engine->writeProperties(saved);

    // A second engine with a fixed clock reads back what the first wrote to the ini file.
    ql::qlMoviePlayEngine loaded(nullptr, [] { return uint64_t(0); }, std::make_unique<ManualTicker>());
    int changes = 0;
    QObject::connect(&loaded, &ql::qlMoviePlayEngine::propertyChanged, [&] { ++changes; });
    loaded.readProperties(ql::forms::IniPropertyBag(ini, "usrEngine"));
    EXPECT_FALSE(loaded.Repeat());
    EXPECT_EQ(loaded.Speed(), 0.25);
    EXPECT_EQ(changes, 0) << "loading is not a change";

    // Back at the defaults, the names go again.
    loaded.setRepeat(true);
    ASSERT_EQ(loaded.setSpeed(1.0), S_OK);
    // Written into the same ini bag, the defaults must remove the names stored earlier.
    loaded.writeProperties(saved);
    EXPECT_FALSE(saved.contains("Repeat"));
    EXPECT_FALSE(saved.contains("Speed"));

    // A stored speed the engine would refuse reads as the default.
    for (const char* text : {"0", "-2", "nan", "inf", "fast"}) {
        ql::forms::MemoryPropertyBag bad;
        bad.setText("Speed", QString(text));
        // Set to 3 first, so reading 1.0 shows that the bad text resets the speed to the default
        // rather than keeping the current one.
        ASSERT_EQ(loaded.setSpeed(3), S_OK);
        loaded.readProperties(bad);
        EXPECT_EQ(loaded.Speed(), 1.0) << text;
    }
}

// The product clock and timer: a second of play at 30 pictures per second.
TEST(PlayEngineRealTime, FramesFollowTheMonotonicClock)
{
    enginetest::ensureApplication();
    qltest::TempFolder folder;
    auto timeBase = enginetest::timeBase(folder);
    ql::qlMoviePlayEngine engine;
    engine.SetTimeBase(timeBase.get(), nullptr);
    engine.SetPlayRange(0, 100);
    std::vector<int> frames;
    uint64_t lastAt = 0;
    QObject::connect(&engine, &ql::qlMoviePlayEngine::PositionChange, [&](int f) {
        frames.push_back(f);
        lastAt = ql::monotonicMs();
    });
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    const uint64_t started = ql::monotonicMs();
    ASSERT_EQ(engine.Play(0), S_OK);
    loop.exec();
    engine.Pause();

    ASSERT_FALSE(frames.empty());
    // Frame numbers never go backwards during the run.
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    // The expected frame comes from the time between just before Play and the last report, at 30
    // per second; one frame of slack allows for timer jitter.
    const int expected = int((lastAt - started) * 30 / 1000);
    EXPECT_LE(std::abs(frames.back() - expected), 1) << "last " << frames.back() << " after " << lastAt - started << " ms";
}

} // namespace
