// The player's position texts and pop-up menu on MV sets with a start time code.
#include <QLabel>
#include <QMenu>

#include "movieplaycontrol/player/tests/mvset_fixture.h"
#include "movieplaycontrol/player/tests/player_fixture.h"

namespace {

using playertest::PlayerTest;
using Unit = ql::qlPlayCtrlTimeUnits;

// Fixture for the position texts, with helpers that open a timed MV set, read labels by name and
// open the pop-up menu by a right press.
class PlayerTextsTest : public PlayerTest {
protected:
    // Opens an MV set of 400 pictures starting at `start`.
    void openSet(const std::string& start, int interval = 1)
    {
        // An empty path means the set could not be written.
        const std::string path = playertest::writeTimedMvSet(m_folder.file("set"), start, interval);
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(m_player->OpenFile(path));
    }

    QString text(const char* name) const
    {
        QLabel* label = find<QLabel>(name);
        // A missing label reads as "<missing>", so the comparison fails instead of dereferencing
        // null.
        return label ? label->text() : QStringLiteral("<missing>");
    }

    std::vector<QString> texts(std::initializer_list<const char*> names) const
    {
        std::vector<QString> out;
        for (const char* name : names)
            out.push_back(text(name));
        return out;
    }

    // The pop-up menu after a right press on `name`, or null when none came up.
    QMenu* rightPress(const char* name)
    {
        // The previous menu is hidden first, so the visibility check below reflects only this
        // press.
        if (QMenu* old = m_player->findChild<QMenu*>(QStringLiteral("mnuPopup")))
            old->hide();
        QTest::mousePress(find<QLabel>(name), Qt::RightButton);
        QMenu* menu = m_player->findChild<QMenu*>(QStringLiteral("mnuPopup"));
        return menu && menu->isVisible() ? menu : nullptr;
    }

    static QAction* action(QMenu* menu, const char* name)
    {
        // A missing action is reported as a failure with its name but is still returned as null.
        QAction* found = menu ? menu->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

// The eight position labels in the order the expected rows list them: frame and time of the
// current position, of the start, of the last frame and of the range length.
const std::initializer_list<const char*> kAllTexts = {"lblFrameNumber", "lblTime",      "lblPlayStart", "lblStartTime",
                                                      "lblPlayEnd",     "lblEndTime",   "lblPlayFrame", "lblPlayTime"};

TEST_F(PlayerTextsTest, RangeLengthIsThePositionOfTheFrameNumberedLikeIt)
{
    openSet("01:00:00:00");
    // With the range 100..200 and frame 150, the last frame reads 199 and the length 100. The time
    // code runs at 30 pictures a second from 01:00:00:00, so frame 150 is 01:00:05:00 and the
    // length 100 reads 01:00:03:10, the time of frame 100 (03s333 in seconds).
    m_player->setPlayStart(100);
    m_player->setPlayEnd(200);
    m_player->setFrameNumber(150);

    struct Row {
        Unit unit;
        std::vector<QString> expected;
    } rows[] = {
        {Unit::TimeCode,
         {"00000150", "01:00:05:00", "00000100", "01:00:03:10", "00000199", "01:00:06:19", "00000100", "01:00:03:10"}},
        {Unit::TimeDisp,
         {"00000150", "05s000", "00000100", "03s333", "00000199", "06s633", "00000100", "03s333"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.unit));
        // Switching the unit alone refreshes all four positions.
        m_player->setTimeUnit(row.unit);
        EXPECT_EQ(texts(kAllTexts), row.expected);
    }
}

TEST_F(PlayerTextsTest, AllTextsAreEmptyWithoutAMovie)
{
    // Eight empty strings, one per label in kAllTexts.
    const std::vector<QString> empty(8);
    EXPECT_EQ(texts(kAllTexts), empty);
    openSet("00:00:00:00");
    // A set of 400 pictures ends on frame 399, and its length of 400 pictures at 30 a second is 13
    // seconds and 10 pictures.
    EXPECT_EQ(text("lblPlayEnd"), "00000399");
    EXPECT_EQ(text("lblPlayTime"), "00:00:13:10");
    m_player->CloseFile();
    EXPECT_EQ(texts(kAllTexts), empty);
}

TEST_F(PlayerTextsTest, IntervalTwoTimeCodesStepByTwoPictures)
{
    openSet("00:00:00:00", 2);
    m_player->setFrameNumber(30);
    // With two pictures per file, frame 30 is 60 pictures, two seconds.
    EXPECT_EQ(text("lblTime"), "00:00:02:00");
    m_player->setPlayStart(10);
    m_player->setPlayEnd(40);
    // 30 files of two pictures each.
    EXPECT_EQ(text("lblPlayTime"), "00:00:02:00");
}

TEST_F(PlayerTextsTest, MenuChecksTheUnitAndSwitchesIt)
{
    openSet("01:00:00:00");
    QMenu* menu = rightPress("lblTime");
    ASSERT_NE(menu, nullptr);
    // The menu opens with the time-code unit checked, the default after opening.
    EXPECT_TRUE(action(menu, "mnuUnitTimeCode")->isChecked());
    EXPECT_FALSE(action(menu, "mnuUnitTimeDisp")->isChecked());

    action(menu, "mnuUnitTimeDisp")->trigger();
    EXPECT_EQ(m_player->TimeUnit(), Unit::TimeDisp);
    // Frame 0 in seconds reads 00s000, refreshed by the menu switch alone.
    EXPECT_EQ(text("lblTime"), "00s000");
    menu = rightPress("lblPlayFrame");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(action(menu, "mnuUnitTimeDisp")->isChecked());
    EXPECT_FALSE(action(menu, "mnuUnitTimeCode")->isChecked());
}

TEST_F(PlayerTextsTest, MenuSetsTheRangeFromTheCurrentFrame)
{
    openSet("01:00:00:00");
    m_player->setFrameNumber(50);
    QMenu* menu = rightPress("lblPlayEnd");
    ASSERT_NE(menu, nullptr);
    action(menu, "mnuSetEndTime")->trigger();
    // The end item stores PlayEnd one past the current frame 50, while the label shows the last
    // frame, 50.
    EXPECT_EQ(m_player->PlayEnd(), 51);
    EXPECT_EQ(text("lblPlayEnd"), "00000050");

    m_player->setFrameNumber(20);
    menu = rightPress("lblPlayStart");
    ASSERT_NE(menu, nullptr);
    action(menu, "mnuSetBeginTime")->trigger();
    EXPECT_EQ(m_player->PlayStart(), 20);
    EXPECT_EQ(text("lblPlayStart"), "00000020");
    // The length is 51 - 20 = 31.
    EXPECT_EQ(text("lblPlayFrame"), "00000031");
}

TEST_F(PlayerTextsTest, MenuNeedsTheEnabledControlAndDisablesTheSeekWhilePlaying)
{
    // Without a movie the control is disabled: a right press shows nothing.
    EXPECT_EQ(rightPress("lblTime"), nullptr);

    openSet("01:00:00:00");
    QMenu* menu = rightPress("lblTime");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(action(menu, "mnuGoto")->isEnabled());

    m_player->Play();
    ASSERT_TRUE(m_player->Playing());
    menu = rightPress("lblTime");
    ASSERT_NE(menu, nullptr);
    // While playing the seek item is disabled, but the go-to-position item stays enabled.
    EXPECT_FALSE(action(menu, "mnuGoto")->isEnabled());
    EXPECT_TRUE(action(menu, "mnuGotoPosition")->isEnabled());
    m_player->Pause();

    // A control disabled by letEnabled shows no menu even with a movie open.
    m_player->letEnabled(false);
    EXPECT_EQ(rightPress("lblTime"), nullptr);
}

} // namespace
