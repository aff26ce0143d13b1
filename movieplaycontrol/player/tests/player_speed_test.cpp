// The player's speed: the 16 steps and their labels, the coefficient, 再生速度 let, PlayRate,
// changes while playing, and the speed coefficient dialog.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <cmath>
#include <functional>
#include <limits>

#include "movieplaycontrol/player/frmspeed.h"
#include "movieplaycontrol/player/tests/player_fixture.h"

namespace {

using playertest::PlayerTest;
using playertest::whenModal;

// Fixture for the speed controls: the two accessors look up the speed slider and the current-speed
// label by object name through the base fixture's find, so each test reads the live widgets.
class PlayerSpeed : public PlayerTest {
protected:
    QSlider* slider() { return find<QSlider>("sldSpeed"); }
    QString label() { return find<QLabel>("lblNowSpeed")->text(); }
};

// Slider positions 0 to 10 are the eleven slow steps from 1/64 to 1/2, 11 is normal speed and 12
// to 15 are the fast steps 2, 4, 8 and 16, so a fresh player sits at 11 with a coefficient of 1.
TEST_F(PlayerSpeed, StartsAtNormalSpeed)
{
    EXPECT_EQ(slider()->value(), 11);
    EXPECT_EQ(label(), "x 1");
    EXPECT_EQ(m_player->PlayRate(), 1.0);
    EXPECT_EQ(m_player->speedCoefficient(), 1.0);
}

TEST_F(PlayerSpeed, EachPositionGivesItsStepAndLabel)
{
    struct Case {
        double step;
        const char* label;
    };
    // Indexed by slider position; the coefficient is still 1 here, so PlayRate must equal the step
    // itself and the label shows only the step.
    const Case cases[16] = {
        {1.0 / 64, "x 1/64"}, {1.0 / 48, "x 1/48"}, {1.0 / 32, "x 1/32"}, {1.0 / 24, "x 1/24"},
        {1.0 / 16, "x 1/16"}, {1.0 / 12, "x 1/12"}, {1.0 / 8, "x 1/8"},   {1.0 / 6, "x 1/6"},
        {1.0 / 4, "x 1/4"},   {1.0 / 3, "x 1/3"},   {1.0 / 2, "x 1/2"},   {1, "x 1"},
        {2, "x 2"},           {4, "x 4"},           {8, "x 8"},           {16, "x 16"},
    };
    for (int position = 0; position < 16; ++position) {
        SCOPED_TRACE(position);
        // Setting the value drives the player's own slider handling, which updates the step, the
        // engine rate and the label together.
        slider()->setValue(position);
        EXPECT_DOUBLE_EQ(m_player->speedStep(), cases[position].step);
        EXPECT_DOUBLE_EQ(m_player->PlayRate(), cases[position].step);
        EXPECT_EQ(label(), cases[position].label);
    }
}

// PlayRate is the coefficient times the slider's step, and the label prints that product. For
// example, coefficient 10 at position 15 (step 16) gives 160 and "x 160", and 1000 at position 0
// gives 1000/64 shown as "x 1000/64" rather than as a decimal.
TEST_F(PlayerSpeed, TheCoefficientScalesTheStep)
{
    struct Case {
        double coefficient;
        int position;
        const char* label;
        double speed;
        double step;
    };
    const Case cases[] = {
        {10, 15, "x 160", 160, 16},
        {10, 11, "x 10", 10, 1}, // 再生速度 reads the slider's step only
        {0.1, 11, "x 1/10", 0.1, 1},
        {0.001, 0, "x 1/64000", 1.0 / 64000, 1.0 / 64},
        {1000, 0, "x 1000/64", 1000.0 / 64, 1.0 / 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label));
        // The coefficient goes back to 1 before the slider moves, and the new coefficient comes
        // afterwards, so each case checks that changing the coefficient rescales an already chosen
        // step without moving the slider.
        ASSERT_EQ(m_player->setSpeedCoefficient(1), S_OK);
        slider()->setValue(c.position);
        ASSERT_EQ(m_player->setSpeedCoefficient(c.coefficient), S_OK);
        EXPECT_EQ(label(), c.label);
        EXPECT_DOUBLE_EQ(m_player->PlayRate(), c.speed);
        EXPECT_DOUBLE_EQ(m_player->speedStep(), c.step);
        EXPECT_EQ(m_player->speedCoefficient(), c.coefficient);
    }
}

// Slow values land on the smallest step not below them: 0.3 gives 1/3 at position 9, 0.9 gives 1
// at 11, and 0.001, below every step, gives 1/64 at 0.
TEST_F(PlayerSpeed, LettingTheStepMovesTheSliderToItsStep)
{
    struct Case {
        double step;
        int position;
    };
    // 3 gives 2 times: the largest fast step not above the value.
    // A negative value makes no step below normal speed; +infinity is above every fast step.
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {{16, 15},   {100, 15},       {3, 12},    {2, 12},       {1, 11},
                          {0.5, 10},  {0.3, 9},        {0.9, 11},  {1.0 / 64, 0}, {0.001, 0},
                          {-1, 11},   {-0.01, 11},     {-100, 11}, {infinity, 15}, {-infinity, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Starting from position 5, away from normal, shows that every case really moves the
        // slider, including the negative ones that end at 11.
        slider()->setValue(5);
        ASSERT_EQ(m_player->setSpeedStep(c.step), S_OK);
        EXPECT_EQ(slider()->value(), c.position);
    }
}

// The state before the bad values is coefficient 10, slider at 13 (step 4) and an engine rate of
// 3. The label reads "x 40", coefficient times step, and not the PlayRate of 3. Each refused call
// must leave all four untouched.
TEST_F(PlayerSpeed, RefusesValuesThatAreNotPositive)
{
    ASSERT_EQ(m_player->setSpeedCoefficient(10), S_OK);
    slider()->setValue(13);
    ASSERT_EQ(m_player->setPlayRate(3), S_OK);
    const double bad[] = {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
    for (double value : bad) {
        SCOPED_TRACE(value);
        // 再生速度 gives every other value a step (above).
        if (value == 0 || std::isnan(value)) {
            EXPECT_EQ(m_player->setSpeedStep(value), E_INVALIDARG);
        }
        EXPECT_EQ(m_player->setSpeedCoefficient(value), E_INVALIDARG);
        EXPECT_EQ(m_player->setPlayRate(value), E_INVALIDARG);
        EXPECT_EQ(slider()->value(), 13);
        EXPECT_EQ(m_player->speedCoefficient(), 10);
        EXPECT_EQ(m_player->PlayRate(), 3);
        EXPECT_EQ(label(), "x 40");
    }
}

// setPlayRate writes only the engine's Speed; the slider stays at normal and the label keeps "x
// 1".
TEST_F(PlayerSpeed, PlayRateChangesOnlyTheEngine)
{
    ASSERT_EQ(m_player->setPlayRate(3), S_OK);
    EXPECT_EQ(m_player->PlayRate(), 3);
    EXPECT_EQ(m_player->engine().Speed(), 3);
    EXPECT_EQ(slider()->value(), 11);
    EXPECT_EQ(label(), "x 1");
}

// At normal speed 1000 ms shows frame 30. The change made at that moment keeps play running from
// frame 30, so 500 ms at twice the speed reaches 60. Timing the new rate from the original start
// would give 90 instead.
TEST_F(PlayerSpeed, ChangesWhilePlayingContinueFromTheFrameShown)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"slider to x 2", [&] { slider()->setValue(12); }},
        {"PlayRate 2", [&] { ASSERT_EQ(m_player->setPlayRate(2), S_OK); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the slider to normal, the frame to 0 and the hand-driven clock to its
        // origin, so tickAt times are counted from the Play call.
        slider()->setValue(11);
        m_player->setFrameNumber(0);
        m_now = m_t0;
        m_player->Play();
        tickAt(1000);
        ASSERT_EQ(m_player->FrameNumber(), 30);
        c.change();
        EXPECT_TRUE(m_player->Playing());
        EXPECT_EQ(m_player->FrameNumber(), 30);
        tickAt(1500); // 500 ms at twice the speed: one more second of frames
        EXPECT_EQ(m_player->FrameNumber(), 60);
        m_player->Pause();
    }
}

// Dragging the thumb passes many positions; only where it is let go sets the speed, so a running
// play restarts once.
TEST_F(PlayerSpeed, ADragActsWhereTheThumbIsLetGo)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    m_player->setFrameNumber(0);
    m_now = m_t0;
    m_player->Play();
    tickAt(1000);
    ASSERT_EQ(m_player->FrameNumber(), 30);
    std::vector<double> speeds;
    // Every Speed property change on the engine is recorded, which counts how many times the drag
    // really set a speed.
    QObject::connect(&m_player->engine(), &ql::qlMoviePlayEngine::propertyChanged, m_player.get(),
                     [&](const QString& name) {
                         if (name == QLatin1String("Speed"))
                             speeds.push_back(m_player->engine().Speed());
                     });
    // While the thumb is held the positions run up to 15 and back to 13. Only the release at 13
    // (step 4) may reach the engine.
    slider()->setSliderDown(true);
    for (int position : {12, 13, 14, 15, 14, 13})
        slider()->setSliderPosition(position);
    EXPECT_EQ(m_player->PlayRate(), 1.0) << "no speed while the thumb is held";
    EXPECT_EQ(label(), "x 1");
    slider()->setSliderDown(false);
    // One entry means the player applied exactly one speed for the whole drag, the one for the
    // position where the thumb was let go.
    EXPECT_EQ(speeds, std::vector<double>{4.0});
    EXPECT_EQ(label(), "x 4");
    EXPECT_TRUE(m_player->Playing());
    EXPECT_EQ(m_player->FrameNumber(), 30);
    // 250 ms at four times the speed is one second of movie time, 30 more frames from frame 30.
    tickAt(1250); // 250 ms at four times the speed: one more second of frames
    EXPECT_EQ(m_player->FrameNumber(), 60);
    m_player->Pause();
    // The keys still move it step by step.
    QTest::keyClick(slider(), Qt::Key_Left);
    EXPECT_EQ(m_player->PlayRate(), 2.0);
}

// A click on the normal-speed label puts the slider back on position 11, whatever the step was.
TEST_F(PlayerSpeed, TheLabelNormalReturnsToNormalSpeed)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    slider()->setValue(14);
    QTest::mouseClick(find<QLabel>("lblNormalSpeed"), Qt::LeftButton);
    EXPECT_EQ(slider()->value(), 11);
    EXPECT_EQ(label(), "x 1");
}

// The dialog's list holds only powers of ten from 1000 to 1/1000. setSpeed selects an entry only
// on exact equality and otherwise falls back to "x 1", which Speed then reads as 1. 0.7 - 0.6 in
// double is not equal to 0.1.
TEST(SpeedDialog, SpeedSelectsOnlyExactCoefficients)
{
    // The dialog is a widget and needs an application object, which this plain TEST does not get
    // from a fixture.
    enginetest::ensureApplication();
    struct Case {
        double written;
        const char* shown;
        double read;
    };
    const Case cases[] = {
        {1000, "x 1000", 1000}, {100, "x 100", 100},       {10, "x 10", 10},          {1, "x 1", 1},
        {0.1, "x 1/10", 0.1},   {0.01, "x 1/100", 0.01},   {0.001, "x 1/1000", 0.001}, {2, "x 1", 1},
        {0.5, "x 1", 1},        {0.7 - 0.6, "x 1", 1}, // prints as 0.1 but is not the entry's value
    };
    ql::frmSpeed dialog;
    auto* box = dialog.findChild<QComboBox*>("cboSpeed");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), "x 1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        dialog.setSpeed(c.written);
        EXPECT_EQ(box->currentText(), c.shown);
        EXPECT_EQ(dialog.Speed(), c.read);
    }
}

TEST_F(PlayerSpeed, TheDialogSetsTheCoefficientOnOkOnly)
{
    PLAYERTEST_MOVIE(path, false);
    ASSERT_TRUE(m_player->OpenFile(path));
    ASSERT_EQ(m_player->setSpeedCoefficient(10), S_OK);
    struct Case {
        const char* button;
        double coefficient;
        const char* label;
    };
    const Case cases[] = {{"cmdCancel", 10, "x 10"}, {"cmdOK", 0.01, "x 1/100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        m_player->Play();
        bool shown = false;
        // The callback runs on the modal dialog opened by the cmdSpeed click below, and the shown
        // flag proves that it ran.
        whenModal([&](QWidget* modal) {
            shown = true;
            auto* box = modal->findChild<QComboBox*>("cboSpeed");
            // The dialog opens on the player's coefficient.
            EXPECT_EQ(box->currentText(), "x 10");
            box->setCurrentIndex(5);
            modal->findChild<QPushButton*>(c.button)->click();
        });
        find<QPushButton>("cmdSpeed")->click();
        EXPECT_TRUE(shown);
        // Opening the dialog stops play whichever button closes it.
        EXPECT_FALSE(m_player->Playing());
        EXPECT_EQ(m_player->speedCoefficient(), c.coefficient);
        EXPECT_EQ(label(), c.label);
    }
}

} // namespace
