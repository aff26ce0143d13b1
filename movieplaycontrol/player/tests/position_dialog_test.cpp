// The position dialog from the player's pop-up menu and position texts, on MV sets with different
// start time codes and picture intervals.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include "movieplaycontrol/player/position_dialog.h"
#include "movieplaycontrol/player/tests/mvset_fixture.h"
#include "movieplaycontrol/player/tests/player_fixture.h"
#include "movieplaycontrol/views/timecode_control.h"
#include "movieplaycontrol/views/timedisp_box.h"
#include "testsupport/focus_input.h"

namespace {

using playertest::PlayerTest;
using Unit = ql::qlPlayCtrlTimeUnits;

template <class T>
T* child(QWidget* dialog, const char* name, int index = -1)
{
    for (T* widget : dialog->findChildren<T*>(QString::fromLatin1(name))) {
        if (index < 0 || widget->property("Index").toInt() == index)
            return widget;
    }
    ADD_FAILURE() << name << " " << index;
    return nullptr;
}

std::string timeCodeShown(QWidget* dialog)
{
    auto* control = child<ql::views::qlTimeCodeControl>(dialog, "usrTimecode");
    ql::ComPtr<ql::_qlTimeCode> tc;
    if (!control || FAILED(control->getTimeCode(tc.put())) || !tc)
        return "<none>";
    ql::Bstr text;
    tc->get_TimeCodeString(text.put());
    return text.utf8();
}

void typeTimeCode(QWidget* dialog, const std::string& text)
{
    auto* control = child<ql::views::qlTimeCodeControl>(dialog, "usrTimecode");
    ASSERT_NE(control, nullptr);
    ql::ComPtr<ql::_qlTimeCode> tc = ql::newTimeCode();
    ql::Bstr value(text);
    tc->put_TimeCodeString(value.get());
    ASSERT_EQ(control->setTimeCode(tc.get()), S_OK);
}

class PositionDialogTest : public PlayerTest {
protected:
    void openSet(const std::string& start, int interval = 1, double rate = 30)
    {
        const std::string path =
            playertest::writeTimedMvSet(m_folder.file("set" + std::to_string(m_sets++)), start, interval, rate);
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(m_player->OpenFile(path));
    }

    // Runs `steps` on the dialog once `open` has brought it up; a dialog still shown afterwards is
    // closed with Esc. False when no dialog came up.
    bool withDialog(const std::function<void()>& open, const std::function<void(QWidget*)>& steps)
    {
        bool ran = false;
        playertest::whenModal([&](QWidget* modal) {
            ran = true;
            EXPECT_EQ(modal->objectName(), "frmPositionDialog");
            steps(modal);
            if (modal->isVisible())
                qltest::pressKey(Qt::Key_Escape);
        });
        open();
        return ran;
    }

    // Triggers one of the pop-up menu's items.
    std::function<void()> menuItem(const char* name)
    {
        return [this, name] {
            m_player->grab();
            QTest::mousePress(m_player->findChild<QLabel*>(QStringLiteral("lblTime")), Qt::RightButton);
            QMenu* menu = m_player->findChild<QMenu*>(QStringLiteral("mnuPopup"));
            ASSERT_NE(menu, nullptr);
            menu->hide();
            QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
            ASSERT_NE(action, nullptr);
            action->trigger();
        };
    }

    std::function<void()> doubleClick(const char* label)
    {
        return [this, label] {
            m_player->grab();
            QTest::mouseDClick(find<QLabel>(label), Qt::LeftButton);
        };
    }

    // The player's position that mode writes.
    int positionOf(int mode) const
    {
        return mode == 1 ? m_player->PlayStart() : mode == 2 ? m_player->PlayEnd() - 1 : m_player->FrameNumber();
    }

    void place(int mode, int frame)
    {
        m_player->setPlayStart(0);
        m_player->setPlayEnd(playertest::kMvPictures);
        if (mode == 0)
            m_player->setFrameNumber(frame);
        else if (mode == 1)
            m_player->setPlayStart(frame);
        else
            m_player->setPlayEnd(frame + 1);
    }

    // A new dialog in mode on the player, unit chosen, executed with what it shows.
    void executeUnchanged(int mode, int unit)
    {
        ql::frmPositionDialog dialog;
        QTimer::singleShot(0, &dialog, [&dialog, unit] {
            child<QRadioButton>(&dialog, "optUnit", unit)->click();
            child<QPushButton>(&dialog, "cmdExecute")->click();
            if (dialog.isVisible()) {
                ADD_FAILURE() << "execute left the dialog open";
                dialog.reject();
            }
        });
        dialog.ShowDialog(m_player.get(), mode);
    }

    int m_sets = 0;
};

// What a unit shows for a frame is read back as that frame, at rates whose frame times are not
// whole microseconds and whose rate comes back from a 15-digit duration.
TEST_F(PositionDialogTest, ExecutingUnchangedKeepsEveryFrameInEachUnitAndMode)
{
    for (const double rate : {29.97, 30.0, 60.0}) {
        openSet("00:00:00:00", 1, rate);
        for (int unit = 0; unit < 3; ++unit) {
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(testing::Message() << rate << " per second, unit " << unit << ", mode " << mode);
                int wrong = 0;
                // Densest where the rounding lies (a time, moving the player); a sample elsewhere.
                const int step = unit == 2 && mode == 0 ? 3 : 11;
                for (int frame = 0; frame < playertest::kMvPictures; frame += step) {
                    place(mode, frame);
                    ASSERT_EQ(positionOf(mode), frame);
                    executeUnchanged(mode, unit);
                    if (positionOf(mode) != frame && ++wrong <= 3)
                        ADD_FAILURE() << "frame " << frame << " came back as " << positionOf(mode);
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

// Times typed between two frames reach the frame they lie in; only a time that shows as a frame's
// own (its start cut to the microsecond) reaches that frame.
TEST_F(PositionDialogTest, TypedTimesInsideAFrameReachThatFrame)
{
    openSet("00:00:00:00", 1, 30);
    m_player->setTimeUnit(Unit::TimeDisp);
    const struct {
        double ms;
        int frame;
    } rows[] = {{33.333, 1}, {33.332, 0}, {66.666, 2}, {66.665, 1}, {999.999, 30}, {999.998, 29}, {1000, 30},
                {1016.666, 30}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ms);
        m_player->setFrameNumber(200);
        EXPECT_TRUE(withDialog(menuItem("mnuGotoPosition"), [&](QWidget* dialog) {
            ASSERT_EQ(child<ql::views::qlTimeDispBox>(dialog, "usrTimestamp")->setTotalMilliSeconds(row.ms), S_OK);
            QTest::mouseClick(child<QPushButton>(dialog, "cmdExecute"), Qt::LeftButton);
        }));
        EXPECT_EQ(m_player->FrameNumber(), row.frame);
    }
}

TEST_F(PositionDialogTest, EachModeShowsItsPositionAndExecutingUnchangedKeepsIt)
{
    openSet("01:00:00:00");
    m_player->setPlayStart(40);
    m_player->setPlayEnd(100);
    m_player->setFrameNumber(50);
    ASSERT_EQ(m_player->PlayEnd(), 100);
    const struct {
        const char* item;
        const char* caption;
        const char* execute;
        const char* frame;
        const char* timeCode;
        double ms;
    } rows[] = {
        {"mnuGotoPosition", "指定位置へ移動", "移動(&O)", "50", "00:00:01:20", 50000.0 / 30},
        {"mnuSetPlayStart", "再生開始位置の設定", "設定(&E)", "40", "00:00:01:10", 40000.0 / 30},
        // The last frame of the range, not its exclusive end.
        {"mnuSetPlayEnd", "再生終了位置の設定", "設定(&E)", "99", "00:00:03:09", 99000.0 / 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        const bool shown = withDialog(menuItem(row.item), [&](QWidget* dialog) {
            EXPECT_EQ(dialog->windowTitle(), row.caption);
            EXPECT_EQ(child<QPushButton>(dialog, "cmdExecute")->text(), row.execute);
            EXPECT_EQ(child<QPushButton>(dialog, "cmdClose")->text(), "閉じる(&C)");
            EXPECT_EQ(child<QLineEdit>(dialog, "txtFrameNumber")->text(), row.frame);
            EXPECT_EQ(timeCodeShown(dialog), row.timeCode) << "counted from 00:00:00:00, not the movie's start";
            EXPECT_NEAR(child<ql::views::qlTimeDispBox>(dialog, "usrTimestamp")->TotalMilliSeconds(), row.ms, 0.002);
            EXPECT_EQ(child<QSpinBox>(dialog, "updFrameNumber")->maximum(), 399);
            QTest::mouseClick(child<QPushButton>(dialog, "cmdExecute"), Qt::LeftButton);
            EXPECT_FALSE(dialog->isVisible()) << "execute unloads the dialog";
        });
        EXPECT_TRUE(shown);
        EXPECT_EQ(m_player->FrameNumber(), 50);
        EXPECT_EQ(m_player->PlayStart(), 40);
        EXPECT_EQ(m_player->PlayEnd(), 100);
    }
}

TEST_F(PositionDialogTest, DoubleClicksOnThePositionTextsOpenTheirModes)
{
    openSet("00:00:00:00");
    const struct {
        const char* label;
        const char* caption;
    } rows[] = {
        {"lblFrameNumber", "指定位置へ移動"},   {"lblTime", "指定位置へ移動"},
        {"lblPlayStart", "再生開始位置の設定"}, {"lblStartTime", "再生開始位置の設定"},
        {"lblPlayEnd", "再生終了位置の設定"},   {"lblEndTime", "再生終了位置の設定"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QString caption;
        EXPECT_TRUE(withDialog(doubleClick(row.label), [&](QWidget* dialog) { caption = dialog->windowTitle(); }));
        EXPECT_EQ(caption, row.caption);
    }
}

TEST_F(PositionDialogTest, ThePlayersUnitChoosesTheOptionAndOnlyItsInputIsEnabled)
{
    openSet("00:00:00:00");
    const struct {
        Unit unit;
        int option;
    } rows[] = {{Unit::TimeCode, 1}, {Unit::TimeDisp, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.option);
        m_player->setTimeUnit(row.unit);
        EXPECT_TRUE(withDialog(menuItem("mnuGotoPosition"), [&](QWidget* dialog) {
            auto inputsEnabled = [dialog] {
                return std::vector<bool>{child<QLineEdit>(dialog, "txtFrameNumber")->isEnabled(),
                                         child<QSpinBox>(dialog, "updFrameNumber")->isEnabled(),
                                         child<ql::views::qlTimeCodeControl>(dialog, "usrTimecode")->isEnabled(),
                                         child<ql::views::qlTimeDispBox>(dialog, "usrTimestamp")->isEnabled()};
            };
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(child<QRadioButton>(dialog, "optUnit", i)->isChecked(), i == row.option) << i;
                EXPECT_EQ(child<QGroupBox>(dialog, "fraContainer", i)->isEnabled(), i == row.option) << i;
                EXPECT_TRUE(child<QRadioButton>(dialog, "optUnit", i)->isEnabled()) << i;
            }
            EXPECT_EQ(inputsEnabled(), (std::vector<bool>{false, false, row.option == 1, row.option == 2}));
            EXPECT_TRUE(child<QPushButton>(dialog, "cmdExecute")->isEnabled());
            // Choosing the frame number by hand moves the rule along.
            QTest::mouseClick(child<QRadioButton>(dialog, "optUnit", 0), Qt::LeftButton);
            EXPECT_EQ(inputsEnabled(), (std::vector<bool>{true, true, false, false}));
        }));
    }
}

TEST_F(PositionDialogTest, TimeCodesCountPicturesFromTheFirstFrameThroughTheTimeBase)
{
    const struct {
        const char* start;
        int interval;
        int frame;
        const char* shown;
        const char* typed;
        int reached;
    } rows[] = {
        {"10:00:00:00", 1, 5, "00:00:00:05", "00:00:01:00", 30},
        // Every second picture stored: frame n is picture 2n.
        {"00:00:00:00", 2, 15, "00:00:01:00", "00:00:02:00", 30},
        {"00:00:00:00", 2, 15, "00:00:01:00", "00:00:02:01", 30}, // between two files: the one before
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        openSet(row.start, row.interval);
        m_player->setTimeUnit(Unit::TimeCode);
        m_player->setFrameNumber(row.frame);
        EXPECT_TRUE(withDialog(menuItem("mnuGotoPosition"), [&](QWidget* dialog) {
            EXPECT_EQ(timeCodeShown(dialog), row.shown);
            typeTimeCode(dialog, row.typed);
            QTest::mouseClick(child<QPushButton>(dialog, "cmdExecute"), Qt::LeftButton);
        }));
        EXPECT_EQ(m_player->FrameNumber(), row.reached);
    }
}

TEST_F(PositionDialogTest, EachUnitWritesItsPositionByMode)
{
    openSet("01:00:00:00");
    m_player->setPlayStart(0);
    m_player->setPlayEnd(400);
    const struct {
        const char* item;
        int option;
        std::function<void(QWidget*)> type;
        int frame, start, end;
    } rows[] = {
        {"mnuGotoPosition", 2,
         [](QWidget* d) { ASSERT_EQ(child<ql::views::qlTimeDispBox>(d, "usrTimestamp")->setTotalMilliSeconds(1000), S_OK); },
         30, 0, 400},
        {"mnuSetPlayStart", 0, [](QWidget* d) { child<QLineEdit>(d, "txtFrameNumber")->setText("250"); }, 250, 250, 400},
                // A new end puts the player on the range's last frame (its own rule).
        {"mnuSetPlayEnd", 1, [](QWidget* d) { typeTimeCode(d, "00:00:10:00"); }, 300, 250, 301},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        EXPECT_TRUE(withDialog(menuItem(row.item), [&](QWidget* dialog) {
            QTest::mouseClick(child<QRadioButton>(dialog, "optUnit", row.option), Qt::LeftButton);
            ASSERT_TRUE(child<QRadioButton>(dialog, "optUnit", row.option)->isChecked());
            row.type(dialog);
            QTest::mouseClick(child<QPushButton>(dialog, "cmdExecute"), Qt::LeftButton);
        }));
        EXPECT_EQ(m_player->FrameNumber(), row.frame);
        EXPECT_EQ(m_player->PlayStart(), row.start);
        EXPECT_EQ(m_player->PlayEnd(), row.end);
    }
}

// At 100,000 pictures a second a typed time reaches the largest file number there is: each mode
// lands on the movie's last frame, the range's end one past it. A time with no file number leaves
// the dialog open with nothing written.
TEST_F(PositionDialogTest, ATimeAtTheLargestFileNumberGivesTheLastFrameInEachMode)
{
    openSet("00:00:00:00", 1, 100000);
    m_player->setTimeUnit(Unit::TimeDisp);
    const char* items[] = {"mnuGotoPosition", "mnuSetPlayStart", "mnuSetPlayEnd"};
    const struct {
        double ms;
        bool converts;
    } rows[] = {{21474836.47, true}, {21474837, false}};
    for (const auto& row : rows) {
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(testing::Message() << row.ms << " ms, mode " << mode);
            place(mode, 10);
            m_player->setFrameNumber(10);
            bool stayed = false;
            EXPECT_TRUE(withDialog(menuItem(items[mode]), [&](QWidget* dialog) {
                ASSERT_EQ(child<ql::views::qlTimeDispBox>(dialog, "usrTimestamp")->setTotalMilliSeconds(row.ms), S_OK);
                QTest::mouseClick(child<QPushButton>(dialog, "cmdExecute"), Qt::LeftButton);
                stayed = dialog->isVisible();
            }));
            EXPECT_EQ(stayed, !row.converts);
            EXPECT_EQ(positionOf(mode), row.converts ? playertest::kMvPictures - 1 : 10);
            if (mode == 2) {
                EXPECT_EQ(m_player->PlayStart(), 0);
            }
        }
    }
}

TEST_F(PositionDialogTest, TheFrameBoxTakesDigitsOnlyAndKeepsTheFocusWhenEmpty)
{
    openSet("00:00:00:00");
    m_player->setFrameNumber(12);
    EXPECT_TRUE(withDialog(menuItem("mnuGotoPosition"), [&](QWidget* dialog) {
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        QTest::mouseClick(child<QRadioButton>(dialog, "optUnit", 0), Qt::LeftButton);
        auto* box = child<QLineEdit>(dialog, "txtFrameNumber");
        EXPECT_EQ(box->maxLength(), 7);
        EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        box->setFocus();
        box->setCursorPosition(2);
        QTest::keyClicks(box, "a");
        QTest::keyClick(box, Qt::Key_Backspace);
        EXPECT_EQ(box->text(), "12") << "letters and Backspace are discarded";
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible()) << "Enter does not execute";
        EXPECT_EQ(box->selectedText(), "12") << "Enter selects the whole text";
        box->setCursorPosition(0);
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClick(box, Qt::Key_Delete);
        EXPECT_EQ(box->text(), "");
        child<QPushButton>(dialog, "cmdExecute")->setFocus();
        QTest::qWait(20);
        EXPECT_TRUE(box->hasFocus()) << "an empty box cannot be left";
        QTest::keyClicks(box, "7");
        EXPECT_EQ(child<QSpinBox>(dialog, "updFrameNumber")->value(), 7) << "the up-down follows the box";
    }));
    EXPECT_EQ(m_player->FrameNumber(), 12) << "Esc closes without change";
}

TEST_F(PositionDialogTest, AnEmptiedFrameBoxCannotBeLeftButEscAndTheCloseBoxClose)
{
    openSet("00:00:00:00");
    m_player->setFrameNumber(12);
    const auto emptyFrameBox = [](QWidget* dialog) {
        EXPECT_TRUE(qltest::activate(dialog));
        qltest::clickOn(child<QRadioButton>(dialog, "optUnit", 0));
        auto* box = child<QLineEdit>(dialog, "txtFrameNumber");
        qltest::clickOn(box);
        EXPECT_TRUE(box->hasFocus());
        box->selectAll();
        qltest::pressKey(Qt::Key_Delete);
        EXPECT_EQ(box->text(), "");
        return box;
    };
    EXPECT_TRUE(withDialog(menuItem("mnuGotoPosition"), [&](QWidget* dialog) {
        QLineEdit* box = emptyFrameBox(dialog);
        QWidget* others[] = {child<QPushButton>(dialog, "cmdClose"), child<QPushButton>(dialog, "cmdExecute"),
                             child<QRadioButton>(dialog, "optUnit", 1), child<QRadioButton>(dialog, "optUnit", 2),
                             child<QSpinBox>(dialog, "updFrameNumber")};
        for (QWidget* other : others) {
            SCOPED_TRACE(other->objectName().toStdString());
            qltest::clickOn(other);
            QTest::qWait(20);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(box->hasFocus());
            EXPECT_TRUE(child<QRadioButton>(dialog, "optUnit", 0)->isChecked());
            EXPECT_EQ(box->text(), "");
        }
        // The mnemonics of Close and of an option, and Tab.
        for (const Qt::Key key : {Qt::Key_C, Qt::Key_T, Qt::Key_O}) {
            qltest::pressKey(key, Qt::AltModifier);
            QTest::qWait(20);
            EXPECT_TRUE(dialog->isVisible()) << key;
            EXPECT_TRUE(child<QRadioButton>(dialog, "optUnit", 0)->isChecked()) << key;
        }
        qltest::pressKey(Qt::Key_Tab);
        QTest::qWait(20);
        EXPECT_TRUE(box->hasFocus()) << "Tab";
        // With a number the box lets go.
        qltest::typeText(QStringLiteral("7"));
        qltest::clickOn(child<QRadioButton>(dialog, "optUnit", 2));
        EXPECT_TRUE(child<QRadioButton>(dialog, "optUnit", 2)->isChecked());
        qltest::clickOn(child<QPushButton>(dialog, "cmdClose"));
        EXPECT_FALSE(dialog->isVisible()) << "Close closes once the box holds a number";
    }));
    EXPECT_TRUE(withDialog(menuItem("mnuGotoPosition"), [&](QWidget* dialog) {
        emptyFrameBox(dialog);
        qltest::pressKey(Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible()) << "Esc closes";
    }));
    EXPECT_TRUE(withDialog(menuItem("mnuGotoPosition"), [&](QWidget* dialog) {
        emptyFrameBox(dialog);
        dialog->close();
        EXPECT_FALSE(dialog->isVisible()) << "the close box closes";
    }));
    EXPECT_EQ(m_player->FrameNumber(), 12);
}

// Enter on an option button reaches the dialog itself: no default button takes it.
TEST_F(PositionDialogTest, EnterExecutesNothing)
{
    openSet("00:00:00:00");
    m_player->setFrameNumber(12);
    for (int option = 0; option < 3; ++option) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(withDialog(menuItem("mnuGotoPosition"), [&](QWidget* dialog) {
            dialog->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            QTest::mouseClick(child<QRadioButton>(dialog, "optUnit", option), Qt::LeftButton);
            auto* input = child<QGroupBox>(dialog, "fraContainer", option)->findChild<QLineEdit*>();
            ASSERT_NE(input, nullptr);
            input->setFocus();
            QTest::keyClick(input, Qt::Key_Return);
            EXPECT_TRUE(dialog->isVisible());
            auto* chosen = child<QRadioButton>(dialog, "optUnit", option);
            chosen->setFocus();
            QTest::keyClick(chosen, Qt::Key_Return);
            EXPECT_TRUE(dialog->isVisible());
        }));
        EXPECT_EQ(m_player->FrameNumber(), 12);
    }
}

TEST_F(PositionDialogTest, TheUpDownStopsAtTheFirstAndLastFrame)
{
    openSet("00:00:00:00");
    const struct {
        int from;
        bool up;
        const char* text;
    } rows[] = {{1, false, "0"}, {0, false, "0"}, {398, true, "399"}, {399, true, "399"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.from);
        m_player->setFrameNumber(row.from);
        EXPECT_TRUE(withDialog(menuItem("mnuGotoPosition"), [&](QWidget* dialog) {
            QTest::mouseClick(child<QRadioButton>(dialog, "optUnit", 0), Qt::LeftButton);
            auto* upDown = child<QSpinBox>(dialog, "updFrameNumber");
            EXPECT_EQ(upDown->value(), row.from);
            upDown->setFocus();
            QTest::keyClick(upDown, row.up ? Qt::Key_Up : Qt::Key_Down);
            QTest::keyClick(upDown, row.up ? Qt::Key_Up : Qt::Key_Down);
            EXPECT_EQ(child<QLineEdit>(dialog, "txtFrameNumber")->text(), row.text);
        }));
        EXPECT_EQ(m_player->FrameNumber(), row.from) << "Esc closes without change";
    }
}

// Counts the times a widget was shown.
class ShowCount : public QObject {
public:
    using QObject::QObject;
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        shows += event->type() == QEvent::Show;
        return false;
    }
};

TEST_F(PositionDialogTest, WithoutAMovieNothingIsShown)
{
    ql::frmPositionDialog dialog;
    ShowCount count;
    dialog.installEventFilter(&count);
    dialog.ShowDialog(m_player.get(), 0);
    dialog.ShowDialog(nullptr, 1);
    EXPECT_EQ(count.shows, 0);
}

} // namespace
