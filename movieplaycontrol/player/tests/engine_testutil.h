#pragma once
// Helpers of the play engine tests: a clock and a ticker driven by hand, a sound object that
// records what it is asked to do, a time base written by the MV file class, and an event log.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "apputilities/qlmvfile.h"
#include "apputilities/qltimecode.h"
#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/play_engine.h"
#include "platform/com/object.h"
#include "platform/text/numbers.h"
#include "testsupport/tempfolder.h"

namespace enginetest {

// One application for the process, never destroyed (tearing it down at exit crashes).
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "movieplaycontrol_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

class ManualTicker final : public ql::PlayTicker {
public:
    void setTick(std::function<void()> tick) override { m_tick = std::move(tick); }
    void start() override
    {
        m_active = true;
        ++starts;
    }
    void stop() override { m_active = false; }
    bool active() const override { return m_active; }

    // One timer event, as the product timer would deliver it (nothing while stopped).
    void fire()
    {
        if (m_active && m_tick)
            m_tick();
    }

    int starts = 0;
    int intervalMs = 0; // the period the control asked for

private:
    std::function<void()> m_tick;
    bool m_active = false;
};

// Timers that fire on every turn of the event loop: a control's polls without their period's wait,
// for tests that run a dialog's own loop.
inline ql::TickerFactory loopTimers()
{
    return [](int, QObject* owner, const char* name) { return ql::newTimerTicker(0, owner, name); };
}

// Makes ManualTickers for a control's timers and keeps them by name, for the test to fire.
class ManualTimers {
public:
    ql::TickerFactory factory()
    {
        return [this](int intervalMs, QObject*, const char* name) {
            auto ticker = std::make_unique<ManualTicker>();
            ticker->intervalMs = intervalMs;
            m_tickers[name] = ticker.get();
            return ticker;
        };
    }
    // The ticker made under name; it lives as long as its control.
    ManualTicker* operator[](const std::string& name) const
    {
        const auto it = m_tickers.find(name);
        return it == m_tickers.end() ? nullptr : it->second;
    }

private:
    std::map<std::string, ManualTicker*> m_tickers;
};

// Every call the engine makes, in order: "Position=<seconds>", "Play", "Pause", or the name of
// any other member (which the engine has no business calling). Early bound only.
class FakeSound final : public ql::ComObject<ql::_qlAudio> {
public:
    std::vector<std::string> calls;

    HRESULT GetTypeInfoCount(UINT*) override { return record("GetTypeInfoCount"); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return record("GetTypeInfo"); }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const*, UINT, LCID, DISPID*) override
    {
        return record("GetIDsOfNames");
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return record("Invoke");
    }

    HRESULT put_Position(double seconds) override { return record("Position=" + ql::formatFixed(seconds, 3)); }
    HRESULT Play() override { return record("Play"); }
    HRESULT Pause() override { return record("Pause"); }

    HRESULT get_ChannelCount(int32_t*) override { return record("ChannelCount"); }
    HRESULT get_Touched(VARIANT_BOOL*) override { return record("get Touched"); }
    HRESULT put_Touched(VARIANT_BOOL) override { return record("let Touched"); }
    HRESULT get_Position(double*) override { return record("get Position"); }
    HRESULT get_Enabled(VARIANT_BOOL*) override { return record("get Enabled"); }
    HRESULT put_Enabled(VARIANT_BOOL) override { return record("let Enabled"); }
    HRESULT get_Visible(VARIANT_BOOL*) override { return record("get Visible"); }
    HRESULT put_Visible(VARIANT_BOOL) override { return record("let Visible"); }
    HRESULT IsConstructed(double, double, VARIANT_BOOL*) override { return record("IsConstructed"); }
    HRESULT Load(BSTR, VARIANT_BOOL*) override { return record("Load"); }
    HRESULT get_Progress(int32_t*) override { return record("Progress"); }
    HRESULT Abort() override { return record("Abort"); }
    HRESULT Draw(int32_t, HDC, int32_t, int32_t, int32_t, int32_t) override { return record("Draw"); }
    HRESULT Construct(double, double) override { return record("Construct"); }

private:
    HRESULT record(std::string call)
    {
        calls.push_back(std::move(call));
        return S_OK;
    }
};

// A time base of `count` files at `rate` pictures per second, written and opened by the MV class.
inline ql::ComPtr<ql::_qlMVFile> timeBase(const qltest::TempFolder& folder, int32_t count = 100, double rate = 30)
{
    ql::ComPtr<ql::_qlTimeCode> start = ql::newTimeCode();
    ql::ComPtr<ql::_qlMVFile> mv = ql::newMVFile();
    ql::Bstr name(folder.path() + "/base.MV");
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(mv->CreateMVFile(name.get(), 8, 8, VARIANT_FALSE, count, 1, count / rate, start.get(), rate, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(mv->put_FileName(name.get()), S_OK);
    return mv;
}

// What the engine raised, in order: frame numbers, and -1 for Complete.
struct EventLog {
    explicit EventLog(ql::qlMoviePlayEngine& engine)
    {
        QObject::connect(&engine, &ql::qlMoviePlayEngine::PositionChange, [this](int f) { events.push_back(f); });
        QObject::connect(&engine, &ql::qlMoviePlayEngine::Complete, [this] { events.push_back(kComplete); });
    }
    static constexpr int kComplete = -1;
    std::vector<int> take() { return std::exchange(events, {}); }
    std::vector<int> events;
};

} // namespace enginetest
