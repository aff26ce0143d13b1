#pragma once
// Helpers of the player tests: the two movies (an ffmpeg AVI of 120 numbered frames of 64 x 48 at
// 30 per second, with and without a stereo PCM sine), hand-written comment files, a player on a
// hand-driven clock and ticker, and a count of every signal it raised.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/player/tests/engine_testutil.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qt_application.h"
#include "testsupport/require_tool.h"
#include "testsupport/tempfolder.h"

namespace playertest {

constexpr int kFrames = 120;

// "<folder>/<base>.avi", or "" when the tool could not make it.
inline std::string writeAvi(const qltest::TempFolder& folder, bool withSound, const std::string& base = "movie")
{
    qltest::FixtureSpec fixture;
    fixture.codec = "rawvideo";
    fixture.pixFmt = "bgr24";
    fixture.width = 64;
    fixture.height = 48;
    fixture.frames = kFrames;
    fixture.rate = "30/1";
    fixture.withPcm = withSound;
    const std::string path = folder.file(base + ".avi");
    return qltest::writeFixtureAvi(path, fixture).ok() ? path : "";
}

// The comment file beside moviePath (same name, ".qlcomment") holding a stored range.
inline std::string commentFileOf(const std::string& moviePath)
{
    return moviePath.substr(0, moviePath.rfind('.')) + ".qlcomment";
}

inline bool writeStoredRange(const std::string& moviePath, int first, int last)
{
    const std::string text = "[Format]\r\nVersion=1.2\r\n\r\n[Playback]\r\nPlayback_StartFrame=" + std::to_string(first) +
                             "\r\nPlayback_EndFrame=" + std::to_string(last) +
                             "\r\n\r\n[Flag]\r\nDeinterlace=0\r\n\r\n[Comment]\r\n";
    return qltest::writeTextFile(commentFileOf(moviePath), text);
}

// The value of key= in the comment file's text, or -1.
inline int storedValue(const std::string& moviePath, const std::string& key)
{
    const std::string text = qltest::readTextFile(commentFileOf(moviePath));
    const size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size() + 1));
}

// How often each signal of the player was raised since the last take().
class SignalCounts {
public:
    explicit SignalCounts(ql::qlPlayer& player)
    {
        count(player, &ql::qlPlayer::FileOpen, "FileOpen");
        count(player, &ql::qlPlayer::FileClose, "FileClose");
        count(player, &ql::qlPlayer::ChangeFrameNumber, "ChangeFrameNumber");
        count(player, &ql::qlPlayer::ChangePlayRange, "ChangePlayRange");
        count(player, &ql::qlPlayer::EnabledAudioDraw, "EnabledAudioDraw");
    }
    // The player may outlive the counts (its end raises FileClose).
    ~SignalCounts()
    {
        for (const QMetaObject::Connection& c : m_connections)
            QObject::disconnect(c);
    }
    SignalCounts(const SignalCounts&) = delete;
    SignalCounts& operator=(const SignalCounts&) = delete;

    int operator[](const std::string& name) const
    {
        const auto it = m_counts.find(name);
        return it == m_counts.end() ? 0 : it->second;
    }
    void clear() { m_counts.clear(); }

private:
    template <class Signal>
    void count(ql::qlPlayer& player, Signal signal, std::string name)
    {
        m_connections.push_back(QObject::connect(&player, signal, &player, [this, name] { ++m_counts[name]; }));
    }
    std::map<std::string, int> m_counts;
    std::vector<QMetaObject::Connection> m_connections;
};

// Runs handle(dialog) once a modal dialog is up (polled on the event loop that runs it).
inline void whenModal(std::function<void(QWidget*)> handle) { qltest::whenModal<QWidget>(std::move(handle)); }

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        enginetest::ensureApplication();
        auto ticker = std::make_unique<enginetest::ManualTicker>();
        m_ticker = ticker.get();
        m_player = std::make_unique<ql::qlPlayer>(nullptr, [this] { return m_now; }, std::move(ticker),
                                                  m_timers.factory());
        m_player->resize(1000, 105);
        m_player->show();
        m_signals.emplace(*m_player);
    }
    void TearDown() override
    {
        m_signals.reset();
        m_player.reset();
    }

    // The movie of the test folder, made once per test.
    const std::string& movie(bool withSound = false)
    {
        std::string& path = withSound ? m_withSound : m_withoutSound;
        if (path.empty())
            path = writeAvi(m_folder, withSound, withSound ? "sound" : "silent");
        return path;
    }

    template <class T>
    T* find(const char* name) const
    {
        T* widget = m_player->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Moves the clock to ms after its start and delivers one tick.
    void tickAt(uint64_t ms)
    {
        m_now = m_t0 + ms;
        m_ticker->fire();
    }

    qltest::TempFolder m_folder;
    uint64_t m_t0 = 5000;
    uint64_t m_now = m_t0;
    enginetest::ManualTicker* m_ticker = nullptr;
    enginetest::ManualTimers m_timers; // the waveform timers
    std::unique_ptr<ql::qlPlayer> m_player;
    std::optional<SignalCounts> m_signals;

private:
    std::string m_withSound;
    std::string m_withoutSound;
};

} // namespace playertest

// Skips (or fails under CI) without ffmpeg; asserts that the movie was made.
#define PLAYERTEST_MOVIE(var, withSound)                                                           \
    QLTEST_REQUIRE_TOOL("ffmpeg");                                                                 \
    const std::string var = movie(withSound);                                                      \
    ASSERT_FALSE(var.empty())
