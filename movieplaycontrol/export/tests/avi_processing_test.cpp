/*
 * Checks frmAVIExporterProcessing, the modal dialog that runs an AviExportJob. ShowDialog starts
 * the job once, and each timer tick polls Status and then shows Progress in lblRemain and
 * prgProgress. The tick that finds an ended job stops the timer and closes the dialog with true or
 * false. ScriptedJob answers those polls from a fixed list of steps, and its Abort rewrites the
 * list, so cancel, Escape and closing the window can be traced tick by tick. Error boxes go to the
 * fixture's message box recorder instead of the screen, and a finished run sets the dialog's tag
 * to "OK".
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "movieplaycontrol/export/avi_exporters.h"
#include "movieplaycontrol/export/frmaviexporterprocessing.h"
#include "movieplaycontrol/player/tests/engine_testutil.h"
#include "platform/base/diagnostics.h"
#include "testsupport/focus_input.h"
#include "testsupport/qt_application.h"

using ql::exportui::AviExportJob;
using ql::exportui::frmAVIExporterProcessing;

namespace {

// One scripted answer of the job. In these tests status 2 keeps the dialog polling, while 3, 4 and
// 5 end it; progress is a percent, and error is the result the dialog reads once the job has
// ended.
struct Step {
    int32_t status;
    int32_t progress;
    int32_t error;
};

// A job that answers one scripted step per poll of its status and stays on the last one.
class ScriptedJob : public AviExportJob {
public:
    explicit ScriptedJob(std::vector<Step> steps) : m_steps(std::move(steps)) {}

    // The first poll answers step 0 and each further poll the next step, until the list runs out
    // and every poll repeats the last: with four steps, polls 1 to 4 give steps 0 to 3 and poll 5
    // gives step 3 again. onPoll runs before the answer, so it sees the dialog as the previous
    // tick left it.
    int32_t Status() const override
    {
        m_at = std::min(m_polls++, m_steps.size() - 1);
        if (onPoll)
            onPoll();
        return m_steps[m_at].status;
    }
    // Progress and ErrorResult read the step the latest Status call chose, so they only match a
    // status the dialog polled before reading them.
    int32_t Progress() const override { return current().progress; }
    int32_t ErrorResult() const override { return current().error; }
    void Start() override { ++starts; }
    void Abort() override
    {
        ++aborts;
        // The tools end an aborted run at status 3 with an error result kept, unless the abort
        // came after the job's commit.
        m_steps = {committed ? Step{3, 100, 0} : Step{3, current().progress, int32_t(0x80004004u)}};
        // Resetting both counters makes the next Status call answer the single end step at index
        // 0, and Progress and ErrorResult read that step until then.
        m_polls = m_at = 0;
    }

    // Counts of Start and Abort calls, read by the tests after the dialog has closed or from
    // inside the modal callback.
    int starts = 0;
    int aborts = 0;
    bool committed = false;
    std::function<void()> onPoll;

private:
    const Step& current() const { return m_steps[m_at]; }

    std::vector<Step> m_steps;
    // Mutable because Status is const in AviExportJob yet has to move through the script.
    mutable size_t m_polls = 0;
    mutable size_t m_at = 0;
};

// Expected text of the error box whenever the job ends with error result 0x80070070, whether at
// status 3 or at status 5.
const char* kDiskFull =
    "ディスクの空き領域が不足しているため失敗しました。\r\n\r\n"
    "書き出し先のドライブが FAT の場合は、空き領域が残っていてもファイルの大きさが 4GB を超える場合にこの"
    "メッセージが表示される場合があります。\r\n"
    "その場合は再生範囲を短くしてください。";

// Each test gets its own application, a recorder that catches message boxes, and a dialog built
// with the timers enginetest::loopTimers() gives.
class AviProcessing : public ::testing::Test {
protected:
    qltest::ScopedApplication app;
    ql::ScopedMessageBoxRecorder boxes;
    frmAVIExporterProcessing dialog{nullptr, enginetest::loopTimers()};

    // Looks children up by object name; a wrong name gives null.
    QLabel* label(const char* name) { return dialog.findChild<QLabel*>(QString::fromLatin1(name)); }
    QTimer* timer() { return dialog.findChild<QTimer*>(QStringLiteral("tmrTimer")); }
};

} // namespace

TEST_F(AviProcessing, ShowsTheDocumentedControls)
{
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("処理中"));
    EXPECT_EQ(label("lblMessage")->text(), QStringLiteral("現在処理中です。しばらくお待ちください。"));
    EXPECT_EQ(label("lblRemain")->text(), QStringLiteral("0% 完了"));
    auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("prgProgress"));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("cmdCancel"));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), QStringLiteral("キャンセル"));
    // The timer's interval and its idle state are checked on a default-constructed dialog, not on
    // the fixture's, which was built with other timers.
    const frmAVIExporterProcessing product;
    auto* timer = product.findChild<QTimer*>(QStringLiteral("tmrTimer"));
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), 250);
    EXPECT_FALSE(timer->isActive()) << "until ShowDialog";
}

TEST_F(AviProcessing, ProgressShowsPlainPercentThenAFinishedJobAnswersTrue)
{
    ScriptedJob job({{2, 0, 0}, {2, 42, 0}, {2, 100, 0}, {3, 100, 0}});
    auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("prgProgress"));
    std::vector<std::string> seen;
    // What each poll finds: the previous tick's label and bar.
    job.onPoll = [&] {
        seen.push_back(label("lblRemain")->text().toStdString() + "|" + std::to_string(bar->value()));
    };
    EXPECT_TRUE(dialog.ShowDialog(nullptr, job));
    EXPECT_EQ(job.starts, 1);
    // The first poll comes before any tick has drawn, and the label is already empty although test
    // ShowsTheDocumentedControls finds the percent text on the same fixture dialog before
    // ShowDialog, so ShowDialog empties it before that poll. Each later entry shows the progress
    // of the poll before it, and the fourth poll's status 3 ends the run.
    EXPECT_EQ(seen, (std::vector<std::string>{"|0", "0% 完了|0", "42% 完了|42", "100% 完了|100"}));
    // The tag tells a caller that the run finished; failed runs leave it empty.
    EXPECT_EQ(dialog.tag(), QStringLiteral("OK"));
    EXPECT_TRUE(boxes->shown().empty());
    EXPECT_FALSE(timer()->isActive()) << "the tick that ends the dialog leaves the timer stopped";
}

TEST_F(AviProcessing, EndedJobsAnswerByStatusAndErrorResult)
{
    // Status 3 with error 0 is the only success here; status 4 answers false with no box; status 5
    // or a nonzero error shows one box, the disk-full text for 0x80070070 and the general error
    // text otherwise.
    const struct {
        Step end;
        bool finished;
        const char* box; // nullptr: none
    } cases[] = {
        {{3, 100, 0}, true, nullptr},
        {{3, 37, int32_t(0x80070070u)}, false, kDiskFull},
        {{5, 0, 0}, false, "エラーが発生したため終了しました。"},
        {{5, 0, int32_t(0x80070070u)}, false, kDiskFull},
        {{3, 60, int32_t(0x80004005u)}, false, "エラーが発生したため終了しました。"},
        {{4, 60, 0}, false, nullptr},
    };
    // A new dialog per case keeps the previous case's tag and timer out, and the recorder is
    // cleared for the same reason.
    for (const auto& c : cases) {
        boxes->clear();
        frmAVIExporterProcessing form(nullptr, enginetest::loopTimers());
        // One running step at 10% and then the case's end step, so each case ends on its second
        // poll.
        ScriptedJob job({{2, 10, 0}, c.end});
        EXPECT_EQ(form.ShowDialog(nullptr, job), c.finished) << c.end.status << " " << c.end.error;
        const auto shown = boxes->shown();
        if (!c.box) {
            EXPECT_TRUE(shown.empty()) << c.end.status;
            continue;
        }
        ASSERT_EQ(shown.size(), 1u) << c.end.status << " " << c.end.error;
        EXPECT_EQ(shown[0].text, c.box);
        EXPECT_EQ(shown[0].caption, "AVIファイルの書き出しエラー");
        // Every error box uses the same caption and an OK button with the error icon.
        EXPECT_EQ(shown[0].style, MB_OK | MB_ICONERROR);
        EXPECT_TRUE(form.tag().isEmpty());
    }
}

TEST_F(AviProcessing, CancelAbortsAndTheNextTickAnswersFalseWithoutABox)
{
    for (const bool byEscape : {false, true}) {
        frmAVIExporterProcessing form(nullptr, enginetest::loopTimers());
        // The job stays at status 2 for good, so only the end step that Abort scripts can end the
        // dialog.
        ScriptedJob job({{2, 50, 0}});
        std::string message, remain;
        bool cancelEnabled = true;
        int abortsAtCancel = -1;
        // The callback runs once the dialog is modal, before the tick that follows the cancel.
        qltest::whenModal<frmAVIExporterProcessing>([&](frmAVIExporterProcessing* shown) {
            if (byEscape) {
                // Into the focus widget, with no event loop run after it: the next tick closes.
                QTest::keyClick(qltest::focused(), Qt::Key_Escape);
            } else {
                shown->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
            }
            message = shown->findChild<QLabel*>(QStringLiteral("lblMessage"))->text().toStdString();
            remain = shown->findChild<QLabel*>(QStringLiteral("lblRemain"))->text().toStdString();
            cancelEnabled = shown->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->isEnabled();
            abortsAtCancel = job.aborts;
            EXPECT_TRUE(shown->isVisible()) << "the dialog waits for the next tick";
        });
        // Abort scripts status 3 at 50% with a nonzero error result, which the following tick
        // answers with false.
        EXPECT_FALSE(form.ShowDialog(nullptr, job)) << byEscape;
        EXPECT_EQ(message, "キャンセルしています...");
        EXPECT_EQ(remain, "");
        EXPECT_FALSE(cancelEnabled);
        EXPECT_EQ(abortsAtCancel, 1) << "Abort runs inside the click";
        EXPECT_EQ(job.aborts, 1);
        EXPECT_TRUE(boxes->shown().empty()) << "the error result of an abort is no failure to report";
        EXPECT_FALSE(form.findChild<QTimer*>(QStringLiteral("tmrTimer"))->isActive());
    }
}

TEST_F(AviProcessing, ACancelThatCameAfterTheCommitIsAnsweredAsTheSuccessItWas)
{
    ScriptedJob job({{2, 99, 0}});
    // With committed set, Abort scripts status 3 at 100 with error 0, so the tick after the click
    // finds a success and the dialog answers true with tag OK although it was cancelled.
    job.committed = true;
    qltest::whenModal<frmAVIExporterProcessing>(
        [](frmAVIExporterProcessing* shown) { shown->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click(); });
    EXPECT_TRUE(dialog.ShowDialog(nullptr, job));
    EXPECT_EQ(job.aborts, 1);
    EXPECT_EQ(dialog.tag(), QStringLiteral("OK"));
    EXPECT_TRUE(boxes->shown().empty());
}

TEST_F(AviProcessing, ClosingTheWindowCancelsInsteadOfLeavingTheJobRunning)
{
    ScriptedJob job({{2, 50, 0}});
    // Closing the window counts as a cancel: Abort runs once, and the run answers false with no
    // box.
    qltest::whenModal<frmAVIExporterProcessing>([](frmAVIExporterProcessing* shown) { shown->close(); });
    EXPECT_FALSE(dialog.ShowDialog(nullptr, job));
    EXPECT_EQ(job.aborts, 1);
    EXPECT_TRUE(boxes->shown().empty());
}
