// The seek dialog from the player's pop-up menu, on MV sets with different start time codes and
// picture intervals.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "movieplaycontrol/player/frmseek.h"
#include "movieplaycontrol/player/tests/mvset_fixture.h"
#include "movieplaycontrol/player/tests/player_fixture.h"
#include "movieplaycontrol/views/timecode_control.h"
#include "testsupport/focus_input.h"

namespace {

using playertest::PlayerTest;

class SeekDialogTest : public PlayerTest {
protected:
    // Opens the dialog from the menu; `steps` runs while it is up, then Esc closes it.
    void withSeek(std::function<void(QWidget*)> steps)
    {
        bool ran = false;
        playertest::whenModal([&](QWidget* modal) {
            ran = true;
            EXPECT_EQ(modal->objectName(), "frmSeek");
            steps(modal);
            qltest::pressKey(Qt::Key_Escape);
            EXPECT_FALSE(modal->isVisible()) << "Esc closes";
        });
        m_player->grab(); // lays out the bar
        QTest::mousePress(m_player->findChild<QLabel*>(QStringLiteral("lblTime")), Qt::RightButton);
        QMenu* menu = m_player->findChild<QMenu*>(QStringLiteral("mnuPopup"));
        ASSERT_NE(menu, nullptr);
        menu->hide();
        QAction* go = menu->findChild<QAction*>(QStringLiteral("mnuGoto"));
        ASSERT_NE(go, nullptr);
        ASSERT_TRUE(go->isEnabled());
        go->trigger();
        EXPECT_TRUE(ran);
    }

    // Clicks into the hours field of the dialog's control, types the time code field by field
    // (Tab to the next) and presses Enter, all where the focus is.
    static void go(QWidget* dialog, const std::string& text)
    {
        auto* control = dialog->findChild<ql::views::qlTimeCodeControl*>(QStringLiteral("usrTimeCode"));
        ASSERT_NE(control, nullptr);
        qltest::clickOn(control->box(0));
        const QStringList fields = QString::fromStdString(text).split(u':');
        for (qsizetype i = 0; i < fields.size(); ++i) {
            ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(control->box(int(i))));
            qltest::typeText(fields[i]);
            if (i + 1 < fields.size())
                qltest::pressKey(Qt::Key_Tab);
        }
        ql::ComPtr<ql::_qlTimeCode> back;
        ASSERT_EQ(control->getTimeCode(back.put()), S_OK);
        ql::Bstr shown;
        back->get_TimeCodeString(shown.put());
        ASSERT_EQ(shown.utf8(), text) << "the control shows the typed time code";
        qltest::pressKey(Qt::Key_Return);
    }
};

TEST_F(SeekDialogTest, TypedTimeCodesReachTheirFramesAndTheDialogStaysOpen)
{
    const struct {
        const char* start;
        int interval;
        const char* typed;
        int frame;
        const char* message;
    } rows[] = {
        {"00:00:00:00", 1, "00:00:10:00", 300, "指定可能なタイムコードは 00:00:00:00 - 00:00:13:09 です。"},
        {"01:00:00:00", 1, "01:00:01:00", 30, "指定可能なタイムコードは 01:00:00:00 - 01:00:13:09 です。"},
        {"00:00:00:00", 2, "00:00:02:00", 30, nullptr},
        {"00:00:00:00", 2, "00:00:02:01", 30, nullptr}, // between two files: the one before
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        const std::string path =
            playertest::writeTimedMvSet(m_folder.file("set" + std::to_string(index++)), row.start, row.interval);
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(m_player->OpenFile(path));
        withSeek([&](QWidget* dialog) {
            if (row.message) {
                EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lblMessage"))->text(), row.message);
            }
            go(dialog, row.typed);
            EXPECT_EQ(m_player->FrameNumber(), row.frame);
            EXPECT_TRUE(dialog->isVisible());
        });
    }
}

// The time code the dialog opens with, sought unchanged, keeps the frame: read back in the movie's
// own radix, every picture interval apart.
TEST_F(SeekDialogTest, SeekingTheShownTimeCodeKeepsEveryFrame)
{
    int index = 0;
    const struct {
        double rate;
        int32_t radix;
    } movies[] = {{29.97, 30}, {25, 25}, {60, 60}};
    for (const auto& movie : movies) {
        for (const int interval : {1, 2}) {
            SCOPED_TRACE(testing::Message() << movie.rate << " per second, radix " << movie.radix << ", interval "
                                            << interval);
            const std::string path = playertest::writeTimedMvSet(m_folder.file("set" + std::to_string(index++)),
                                                                 "01:00:00:05", interval, movie.rate, movie.radix);
            ASSERT_TRUE(m_player->OpenFile(path));
            int wrong = 0;
            for (int frame = 0; frame < playertest::kMvPictures; frame += 3) {
                m_player->setFrameNumber(frame);
                ql::frmSeek dialog;
                QTimer::singleShot(0, &dialog, [&dialog] {
                    dialog.findChild<QPushButton*>(QStringLiteral("cmdSeek"))->click();
                    dialog.reject();
                });
                dialog.ShowDialog(m_player.get());
                if (m_player->FrameNumber() != frame && ++wrong <= 3)
                    ADD_FAILURE() << "frame " << frame << " sought as " << m_player->FrameNumber();
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

} // namespace
