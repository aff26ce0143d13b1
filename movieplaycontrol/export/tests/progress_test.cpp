/*
 * Tests the progress dialog against an extractor whose position, failure flag and answers the test
 * sets directly, while counting how often it is run, aborted and waited for. The dialog's timers
 * come from the engine test loop, and whenModal callbacks read its labels once a tick has filled
 * them. framesDone and remainText are first checked on their own, including half-to-even rounding
 * and counts past 32 bits.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <limits>

#include "movieplaycontrol/export/extractor.h"
#include "movieplaycontrol/export/frmprogress.h"
#include "movieplaycontrol/player/tests/engine_testutil.h"
#include "platform/base/diagnostics.h"
#include "testsupport/focus_input.h"
#include "testsupport/qt_application.h"

namespace {

using ql::exportui::frmProgress;

// An extractor that answers from the test: no tools, no files.
class ScriptedExtractor : public ql::exportui::qlAVIStreamExtractor {
public:
    int32_t Position() const override { return position; }
    bool Failed() const override { return failed; }
    bool Run() override
    {
        ++runs;
        return runAnswer;
    }
    bool Abort() override
    {
        ++aborts;
        return true;
    }
    bool WaitForCompletion() override
    {
        ++waits;
        return completed;
    }

    // Set by the test before ShowDialog; a callback may also change position while the dialog
    // runs.
    int32_t position = 0;
    bool failed = false;
    bool runAnswer = true;
    bool completed = true;
    // Counters the tests compare after ShowDialog returns.
    int runs = 0;
    int aborts = 0;
    int waits = 0;
};

template <typename T>
T* child(QWidget* form, const char* name)
{
    return form->findChild<T*>(QString::fromUtf8(name));
}

// Counts the times a widget was shown.
class ShowCounter : public QObject {
public:
    // Returns false, so the Show event still reaches the widget.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
    int shows = 0;
};

// 50% of 3 is 1.5 and rounds to 2, 50% of 5 is 2.5 and rounds to 2, and 99% of 4294967294 is
// 4252017621.06; 99 times that count needs more than 32 bits.
TEST(ExportProgress, FramesDoneRoundHalfToEvenWithoutOverflow)
{
    struct Case {
        int32_t percent;
        int64_t count;
        int64_t done;
    } cases[] = {
        {25, 1200, 300}, {0, 1, 0}, {50, 1, 0}, {50, 3, 2}, {50, 5, 2}, {1, 150, 2}, {1, 250, 2}, {1, 350, 4},
        {100, 1, 1}, {33, 7, 2}, {100, int64_t(std::numeric_limits<uint32_t>::max()), int64_t(std::numeric_limits<uint32_t>::max())},
        {99, int64_t(std::numeric_limits<int32_t>::max()) * 2, 4252017621},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frmProgress::framesDone(c.percent, c.count), c.done) << c.percent << "% of " << c.count;
    EXPECT_EQ(frmProgress::remainText(1200, 300), QStringLiteral(" 1200 コマ中 300 コマ処理が完了しました。"));
    EXPECT_EQ(frmProgress::remainText(1, 0), QStringLiteral(" 1 コマ中 0 コマ処理が完了しました。"));
}

class ProgressDialogTest : public ::testing::Test {
protected:
    qltest::ScopedApplication app;
    ql::ScopedMessageBoxRecorder boxes;
    ScriptedExtractor extractor;
    frmProgress dialog{nullptr, enginetest::loopTimers()};
};

TEST_F(ProgressDialogTest, ShowsProgressAndCancelsAtTheNextTick)
{
    // Frames 100 to 1299 are 1200 frames, and 25% of them gives 300 done.
    extractor.position = 25;
    bool seen = false;
    qltest::whenModal<frmProgress>([&](frmProgress* form) {
        auto* remain = child<QLabel>(form, "lblRemain");
        // The label stays empty until the first tick, so the test waits up to 2 seconds for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !remain->text().isEmpty(); }, 2000));
        EXPECT_EQ(remain->text(), QStringLiteral(" 1200 コマ中 300 コマ処理が完了しました。"));
        EXPECT_EQ(form->windowTitle(), QStringLiteral("25% 完了"));
        EXPECT_EQ(child<QProgressBar>(form, "prgProgress")->value(), 25);
        QTest::mouseClick(child<QPushButton>(form, "cmdCancel"), Qt::LeftButton);
        EXPECT_EQ(child<QLabel>(form, "lblMessage")->text(), QStringLiteral("キャンセルしています..."));
        EXPECT_TRUE(remain->text().isEmpty());
        EXPECT_TRUE(form->isVisible()) << "the extractor is stopped by the timer, not by the button";
        EXPECT_EQ(extractor.aborts, 0);
        seen = true;
    });
    EXPECT_FALSE(dialog.ShowDialog(nullptr, extractor, 100, 1299));
    EXPECT_TRUE(seen);
    // The abort came from the tick after Cancel, and a cancelled copy is not waited for.
    EXPECT_EQ(extractor.aborts, 1);
    EXPECT_EQ(extractor.waits, 0);
    EXPECT_TRUE(boxes->shown().empty());
}

TEST_F(ProgressDialogTest, EscapeCancelsLikeTheButtonInsteadOfLeavingTheCopyRunning)
{
    extractor.position = 10;
    qltest::whenModal<frmProgress>([&](frmProgress* form) {
        // Escape disables Cancel as the button does, and a later tick aborts the copy.
        qltest::pressKey(Qt::Key_Escape);
        EXPECT_FALSE(child<QPushButton>(form, "cmdCancel")->isEnabled());
    });
    EXPECT_FALSE(dialog.ShowDialog(nullptr, extractor, 0, 9));
    EXPECT_EQ(extractor.aborts, 1);
}

TEST_F(ProgressDialogTest, OneFrameRangeShowsOneAndZeroThenEndsAtHundred)
{
    extractor.position = 0;
    qltest::whenModal<frmProgress>([&](frmProgress* form) {
        auto* remain = child<QLabel>(form, "lblRemain");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !remain->text().isEmpty(); }, 2000));
        EXPECT_EQ(remain->text(), QStringLiteral(" 1 コマ中 0 コマ処理が完了しました。"));
        // Reaching 100 lets the next tick finish: the copy is waited for once, then aborted, and
        // the tag reads OK.
        extractor.position = 100;
    });
    EXPECT_TRUE(dialog.ShowDialog(nullptr, extractor, 7, 7));
    EXPECT_EQ(extractor.waits, 1);
    EXPECT_EQ(extractor.aborts, 1) << "the finished graph is stopped";
    EXPECT_EQ(dialog.tag(), "OK");
}

TEST_F(ProgressDialogTest, RunFailureIsReportedWithoutShowingTheDialog)
{
    extractor.runAnswer = false;
    ShowCounter counter;
    dialog.installEventFilter(&counter);
    // Run answering false ends ShowDialog before the dialog is shown, with one error box.
    EXPECT_FALSE(dialog.ShowDialog(nullptr, extractor, 0, 9));
    EXPECT_EQ(counter.shows, 0);
    const auto shown = boxes->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "アクセスが拒否されました。別のアプリケーションで開いていないか確認してください。");
    EXPECT_EQ(shown[0].caption, "再生範囲の形式を変更して保存");
    EXPECT_TRUE(shown[0].style & MB_ICONERROR);
}

// A copy can fail after its position reached 100 (the file's end is written last), or stop below
// it, where the tools keep a failed copy's progress: either ends with the failure message instead
// of being counted as written or waited for.
TEST_F(ProgressDialogTest, AFailedCopyEndsWithTheFailureMessage)
{
    struct Case {
        int32_t position;
        bool failed; // the tools' status says so
    };
    // completed is false, so WaitForCompletion fails even at position 100, and neither case is
    // counted as written.
    for (const Case c : {Case{100, false}, Case{40, true}}) {
        SCOPED_TRACE(c.position);
        ScriptedExtractor failing;
        failing.position = c.position;
        failing.failed = c.failed;
        failing.completed = false;
        // Each case makes a fresh dialog; the fixture's dialog is not used here.
        frmProgress form{nullptr, enginetest::loopTimers()};
        EXPECT_FALSE(form.ShowDialog(nullptr, failing, 0, 9));
        const auto shown = boxes->shown();
        // Cleared, so the next case counts only its own box.
        boxes->clear();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "エラーが発生したため終了しました。");
        EXPECT_EQ(failing.waits, 1);
        EXPECT_EQ(failing.aborts, 1);
        EXPECT_TRUE(form.tag().isEmpty());
    }
}

} // namespace
