// The player's comment list and the comment edit dialog on an MV set with a comment file.
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "movieplaycontrol/player/frmeditcomment.h"
#include "movieplaycontrol/player/tests/mvset_fixture.h"
#include "movieplaycontrol/player/tests/player_fixture.h"
#include "platform/base/diagnostics.h"
#include "testsupport/focus_input.h"

namespace {

using playertest::PlayerTest;

// Each test starts from a timed MV set whose comment file holds frames 5, 10, 12 and 20, with
// frame 12's text empty. The set is opened in the player, and m_combo points at the player's
// comment combo box.
class PlayerCommentsTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        // writeTimedMvSet answers an empty path on failure. The assert stops the test there,
        // before a comment file could be written beside a set that is not there.
        m_path = playertest::writeTimedMvSet(m_folder.file("set"), "00:00:00:00");
        ASSERT_FALSE(m_path.empty());
        // The comments go to disk before OpenFile, so the player reads them from the file as the
        // set opens. Frame 12's empty text lets the tests check that an empty comment stays out of
        // the list.
        ASSERT_TRUE(playertest::writeMvComments(m_path, {{5, "abc"}, {10, "abcdef"}, {12, ""}, {20, "def"}}));
        ASSERT_TRUE(m_player->OpenFile(m_path));
        m_combo = find<QComboBox>("cboComment");
        ASSERT_NE(m_combo, nullptr);
    }

    // (key, text) of every item.
    std::vector<std::pair<QString, QString>> items() const
    {
        // Each item's key is its itemData as a string, such as "@5". Its text is the comment as
        // the list holds it.
        std::vector<std::pair<QString, QString>> out;
        for (int i = 0; i < m_combo->count(); ++i)
            out.emplace_back(m_combo->itemData(i).toString(), m_combo->itemText(i));
        return out;
    }

    std::string storedComment(int frame) const
    {
        // Reads the text held by the movie's own comment object rather than what the combo shows.
        // If the movie or the comment object is missing, the later steps are skipped and the Bstr
        // is returned as it was constructed.
        ql::ComPtr<ql::_qlMovie> movie = m_player->Movie();
        ql::ComPtr<ql::_qlComment> comments;
        if (movie)
            movie->get_InternalComment(comments.put());
        ql::Bstr text;
        if (comments)
            comments->GetComment(frame, text.put());
        return text.utf8();
    }

    // Opens the edit dialog from the comment menu; `answer` runs once it is up.
    void editWith(std::function<void(ql::frmEditComment*, QPlainTextEdit*)> answer)
    {
        // The handler is registered before the menu action is triggered, because the trigger below
        // is what brings the dialog up.
        playertest::whenModal([answer](QWidget* modal) {
            auto* dialog = qobject_cast<ql::frmEditComment*>(modal);
            // The ASSERT only leaves this lambda, so on a failed cast neither the answer nor the
            // reject below runs.
            ASSERT_NE(dialog, nullptr);
            answer(dialog, dialog->findChild<QPlainTextEdit*>(QStringLiteral("txtComment")));
            // Whatever the answer left open is closed, so a failing check cannot hang the test.
            if (dialog->isVisible())
                dialog->reject();
        });
        // The edit command is reached through the player's comment menu, so the tests take the
        // same path as the menu entry.
        QMenu* menu = m_player->findChild<QMenu*>(QStringLiteral("mnuComment"));
        ASSERT_NE(menu, nullptr);
        menu->findChild<QAction*>(QStringLiteral("mnuCommentEdit"))->trigger();
    }

    std::string m_path;
    QComboBox* m_combo = nullptr;
};

TEST_F(PlayerCommentsTest, ListsNonEmptyCommentsInFrameOrderAndFollowsTheFrame)
{
    using Items = std::vector<std::pair<QString, QString>>;
    // Frame 12's empty comment is absent, and the other three items are in frame order.
    EXPECT_EQ(items(), (Items{{"@5", "abc"}, {"@10", "abcdef"}, {"@20", "def"}}));

    const struct {
        int frame;
        QString shown;
    } rows[] = {{10, "abcdef"}, {11, ""}, {12, ""}, {5, "abc"}, {20, "def"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame);
        m_player->setFrameNumber(row.frame);
        EXPECT_EQ(m_combo->currentText(), row.shown);
    }
}

// The box is one line high: a comment of two lines (stored with an escaped line end) shows them
// joined on one line, the whole text in the tooltip; the list of comments keeps the text whole.
TEST_F(PlayerCommentsTest, ATwoLineCommentReadsOnOneLineWithTheWholeTextInTheTooltip)
{
    // The close comes first so that the player's own write of its comments happens now, and cannot
    // later overwrite the file written on the next line.
    m_player->CloseFile(); // which writes the comments it holds
    // In the source, "\\n" is a backslash followed by n, the escaped line end that the comment
    // file stores.
    ASSERT_TRUE(playertest::writeMvComments(m_path, {{5, "abc"}, {7, "表示テスト\\n二行目"}}));
    ASSERT_TRUE(m_player->OpenFile(m_path));
    m_combo = find<QComboBox>("cboComment");
    m_player->setFrameNumber(7);
    const QString shown = m_combo->currentText();
    // The two lines are joined with a space, U+21B5 and a space.
    EXPECT_EQ(shown, QString::fromUtf8("表示テスト \u21B5 二行目"));
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')) || shown.contains(QLatin1Char('\r')));
    // The tooltip and the stored comment both hold the line end as CR LF.
    EXPECT_EQ(m_combo->toolTip(), QString::fromUtf8("表示テスト\r\n二行目"));
    EXPECT_EQ(storedComment(7), "表示テスト\r\n二行目");
    m_player->setFrameNumber(5);
    EXPECT_EQ(m_combo->currentText(), "abc");
    EXPECT_EQ(m_combo->toolTip(), "abc");
    m_player->setFrameNumber(6);
    // Frame 6 has no comment, so the tooltip is cleared rather than left with frame 5's text.
    EXPECT_EQ(m_combo->toolTip(), "");
}

TEST_F(PlayerCommentsTest, PickingACommentShowsItsFrameOnce)
{
    // The signal counts are cleared so that only the pick below is counted.
    m_signals->clear();
    m_combo->setCurrentIndex(2);
    // setCurrentIndex does not emit activated in Qt, so the test emits it by hand. Index 2 is the
    // "@20" item.
    emit m_combo->activated(2);
    EXPECT_EQ(m_player->FrameNumber(), 20);
    // Exactly one frame change: the jump to frame 20 is reported once, not a second time when the
    // combo follows the new frame.
    EXPECT_EQ((*m_signals)["ChangeFrameNumber"], 1);
    EXPECT_EQ(m_combo->currentText(), "def");
}

TEST_F(PlayerCommentsTest, ComboAndMenuButtonAreDisabledWhilePlaying)
{
    auto* menuButton = find<QToolButton>("cmdCommentMenu");
    EXPECT_TRUE(m_combo->isEnabled());
    EXPECT_TRUE(menuButton->isEnabled());
    m_player->Play();
    EXPECT_FALSE(m_combo->isEnabled());
    EXPECT_FALSE(menuButton->isEnabled());
    m_player->Pause();
    // After the pause, only the combo is checked.
    EXPECT_TRUE(m_combo->isEnabled());
}

TEST_F(PlayerCommentsTest, ACommentWrittenWithOkJoinsTheListInFrameOrderAndTheFile)
{
    // Frame 15 has no comment, so the dialog opens empty and OK adds a new item.
    m_player->setFrameNumber(15);
    editWith([](ql::frmEditComment* dialog, QPlainTextEdit* box) {
        EXPECT_EQ(box->toPlainText(), "");
        QTest::keyClicks(box, "new");
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
    });
    std::vector<QString> keys;
    for (const auto& item : items())
        keys.push_back(item.first);
    // The new key lands between @10 and @20, not at the end.
    EXPECT_EQ(keys, (std::vector<QString>{"@5", "@10", "@15", "@20"}));
    EXPECT_EQ(m_combo->currentText(), "new");

    // Closing the file writes the comments out.
    m_player->CloseFile();
    // The comment file's path is the movie path with its text after the last dot replaced by
    // "qlcomment".
    const std::string file = qltest::readTextFile(m_path.substr(0, m_path.rfind('.')) + ".qlcomment");
    EXPECT_NE(file.find("new"), std::string::npos) << file;
}

// The comment file keeps its encoding (CP932): OK names the characters it cannot hold, which
// would be stored as "?", and the dialog stays open with the text as typed.
TEST_F(PlayerCommentsTest, OkNamesCharactersTheCommentFileCannotHoldAndStaysOpen)
{
    // The recorder captures the message boxes of this scope instead of showing them.
    ql::ScopedMessageBoxRecorder boxes;
    m_player->setFrameNumber(15);
    // "日本語" and the typed "?" must not be named. Only é and 😀 are, according to the comment above
    // the test.
    const QString typed = QStringLiteral("café 😀 日本語 ? café");
    editWith([&](ql::frmEditComment* dialog, QPlainTextEdit* box) {
        // clickOn and typeText send real input events, unlike setPlainText, so focus and key
        // handling are exercised.
        qltest::clickOn(box);
        ASSERT_EQ(QApplication::focusWidget(), box);
        qltest::typeText(typed);
        EXPECT_EQ(box->toPlainText(), typed);
        qltest::clickOn(dialog->findChild<QPushButton*>(QStringLiteral("cmdOK")));
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(boxes->shown().size(), 1u);
        const std::string text = boxes->shown()[0].text;
        // é is named directly before 😀, each in 「」. The typed "?" is a character the file can
        // hold, so it must not be named.
        EXPECT_NE(text.find("「é」「😀」"), std::string::npos) << text;
        EXPECT_EQ(text.find("日"), std::string::npos) << text;
        EXPECT_EQ(text.find("「?」"), std::string::npos) << text;
        EXPECT_EQ(box->toPlainText(), typed);

        // Rewritten without them, OK stores the text.
        qltest::pressKey(Qt::Key_A, Qt::ControlModifier);
        qltest::typeText(QStringLiteral("cafe 日本語"));
        qltest::clickOn(dialog->findChild<QPushButton*>(QStringLiteral("cmdOK")));
        EXPECT_FALSE(dialog->isVisible());
    });
    // Still one box after the second OK, so a comment the file can hold is stored without a box.
    EXPECT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(storedComment(15), "cafe 日本語");
    m_player->CloseFile();
    const std::string file = qltest::readTextFile(m_path.substr(0, m_path.rfind('.')) + ".qlcomment");
    // The file holds no '?', so no character was replaced on the way to disk.
    EXPECT_EQ(file.find('?'), std::string::npos) << file;
}

TEST_F(PlayerCommentsTest, CancelEscAndTheCloseButtonChangeNothing)
{
    m_player->setFrameNumber(10);
    // These are three ways of leaving the dialog without OK: the Cancel button, the Esc key and a
    // close of the window.
    const std::function<void(ql::frmEditComment*)> closers[] = {
        [](ql::frmEditComment* d) { QTest::mouseClick(d->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton); },
        [](ql::frmEditComment*) { qltest::pressKey(Qt::Key_Escape); },
        [](ql::frmEditComment* d) { d->close(); },
    };
    for (const auto& close : closers) {
        editWith([&close](ql::frmEditComment* dialog, QPlainTextEdit* box) {
            // Every round starts from "abcdef", so the "changed" text of the earlier round was not
            // kept anywhere.
            EXPECT_EQ(box->toPlainText(), "abcdef");
            box->setPlainText("changed");
            close(dialog);
            EXPECT_FALSE(dialog->isVisible());
        });
        EXPECT_EQ(storedComment(10), "abcdef");
        EXPECT_EQ(m_combo->currentText(), "abcdef");
    }
}

TEST_F(PlayerCommentsTest, EnterAddsALineBreakAndKeepsTheDialogOpen)
{
    m_player->setFrameNumber(5);
    editWith([](ql::frmEditComment* dialog, QPlainTextEdit* box) {
        box->moveCursor(QTextCursor::End);
        // Return in the text box inserts a line break instead of triggering the OK button.
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, "x");
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(box->toPlainText(), "abc\nx");
        dialog->confirm();
    });
    // The text is stored with a bare "\n" as the editor produced it, unlike the "\r\n" read from
    // the file in the two-line test.
    EXPECT_EQ(storedComment(5), "abc\nx");
}

TEST_F(PlayerCommentsTest, ALongCommentShowsWholeAndSurvivesCancelAndOk)
{
    std::string longText;
    // 500 rounds of ten digits give exactly 5000 characters.
    while (longText.size() < 5000)
        longText += "0123456789";
    m_player->setFrameNumber(30);
    ql::ComPtr<ql::_qlComment> comments;
    m_player->Movie()->get_InternalComment(comments.put());
    // The long comment is put straight into the movie's comment object, so the dialog is what is
    // tested, not how the text got there.
    ASSERT_EQ(comments->SetComment(30, ql::Bstr(longText).get()), S_OK);

    // Cancel and then OK each leave the stored text at full length.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        editWith([&](ql::frmEditComment* dialog, QPlainTextEdit* box) {
            EXPECT_EQ(box->toPlainText().toStdString(), longText);
            if (ok)
                dialog->confirm();
            else
                dialog->reject();
        });
        EXPECT_EQ(storedComment(30), longText);
    }
}

TEST_F(PlayerCommentsTest, ANarrowWindowKeepsBothButtonsTopRight)
{
    // The dialog is built and shown on its own, outside the player, so only its layout is checked.
    ql::frmEditComment dialog;
    dialog.show();
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("cmdOK"));
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("cmdCancel"));
    auto* box = dialog.findChild<QPlainTextEdit*>(QStringLiteral("txtComment"));
    // The widths shrink down to 60 pixels, where the room beside the buttons runs out.
    for (int width : {543, 200, 60}) {
        SCOPED_TRACE(width);
        dialog.resize(width, 200);
        // geometry().right() is inclusive, hence the +1. OK's right edge sits 4 pixels in from the
        // dialog's right edge.
        EXPECT_EQ(ok->geometry().right() + 1, dialog.width() - 4);
        EXPECT_EQ(ok->y(), 4);
        EXPECT_EQ(cancel->x(), ok->x());
        // Cancel sits in OK's column, 4 pixels below OK's bottom edge.
        EXPECT_EQ(cancel->y(), ok->geometry().bottom() + 1 + 4);
        // The text box ends at least 4 pixels left of OK. When OK's x is below 8, std::max lets
        // the box reach x = 4, so the box keeps some width.
        EXPECT_LE(box->geometry().right() + 1, std::max(4, ok->x() - 4));
    }
}

TEST_F(PlayerCommentsTest, TheEditAndListDialogsComeUpInTheMiddleOfTheScreen)
{
    // The player sits in a corner, so a dialog centred over it would be off the screen's middle.
    m_player->move(0, 0);
    const QPoint screenMiddle = m_player->screen()->availableGeometry().center();
    // This checks the precondition: the player's centre is more than 100 pixels (Manhattan) from
    // the screen's middle, so a dialog centred on the player would fail the check below.
    ASSERT_GT((m_player->frameGeometry().center() - screenMiddle).manhattanLength(), 100);
    for (const char* item : {"mnuCommentEdit", "mnuCommentList"}) {
        SCOPED_TRACE(item);
        QPoint middle;
        playertest::whenModal([&middle](QWidget* modal) {
            middle = modal->frameGeometry().center();
            // The reject closes the modal dialog so that the trigger returns.
            static_cast<QDialog*>(modal)->reject();
        });
        m_player->findChild<QMenu*>(QStringLiteral("mnuComment"))->findChild<QAction*>(QString::fromLatin1(item))->trigger();
        // The dialog's centre must be within 2 pixels (Manhattan) of the screen's available
        // middle.
        EXPECT_LE((middle - screenMiddle).manhattanLength(), 2);
    }
}

} // namespace
