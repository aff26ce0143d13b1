/*
 * Shows a modal progress form for one AviExportJob: ShowDialog starts the job and a 250 ms ticker
 * that polls its status, progress and error result, and endIfDone closes the form with success or
 * failure once the job has stopped. Cancel, Escape and the close box all lead to one Abort, after
 * which the ticker still decides how the form ends. A cancelled job shows no message; a failure
 * shows a disk-full text or a general one.
 */
#include "movieplaycontrol/export/frmaviexporterprocessing.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "movieplaycontrol/export/avi_exporters.h"
#include "movieplaycontrol/export/export_texts.h"
#include "movieplaycontrol/player/dialog_twips.h"
#include "platform/base/diagnostics.h"
#include "platform/forms/textfit.h"

namespace ql::exportui {

namespace {

const QString kWorking = QStringLiteral("現在処理中です。しばらくお待ちください。");
constexpr const char* kErrorTitle = "AVIファイルの書き出しエラー";
constexpr const char* kDiskFullText =
    "ディスクの空き領域が不足しているため失敗しました。\r\n"
    "\r\n"
    "書き出し先のドライブが FAT の場合は、空き領域が残っていてもファイルの大きさが 4GB "
    "を超える場合にこのメッセージが表示される場合があります。\r\n"
    "その場合は再生範囲を短くしてください。";

} // namespace

frmAVIExporterProcessing::frmAVIExporterProcessing(QWidget* parent, TickerFactory timers) : forms::ModalForm(parent)
{
    makeFixedDialog(*this, "frmAVIExporterProcessing", QStringLiteral("処理中"), 4800, 1800);
    m_message = twipsLabel(this, "lblMessage", kWorking, 120, 120);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("prgProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(twipsRect(120, 480, 4560, 300));
    m_remain = twipsLabel(this, "lblRemain", QStringLiteral("0% 完了"), 120, 900);
    m_remain->setFixedWidth(forms::twipsToPixels(2400));
    m_cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->setGeometry(twipsRect(3480, 1320, 1200, 360));
    connect(m_cancel, &QPushButton::clicked, this, &frmAVIExporterProcessing::cmdCancel_Click);
    m_timer = makeTicker(timers, 250, this, "tmrTimer");
    m_timer->setTick([this] { tmrTimer_Timer(); });
    forms::fitTextWidths(this);
}

frmAVIExporterProcessing::~frmAVIExporterProcessing() = default;

bool frmAVIExporterProcessing::ShowDialog(QWidget* owner, AviExportJob& job)
{
    m_job = &job;
    m_cancelled = false;
    // The job starts before the form is shown, so the first tick may already find it running or
    // ended.
    job.Start();
    m_message->setText(kWorking);
    m_remain->clear();
    m_cancel->setEnabled(true);
    m_timer->start();
    const bool finished = showDialog(owner);
    // Without a window the loop never ran: the job must not outlive the answer.
    m_timer->stop();
    return finished;
}

void frmAVIExporterProcessing::reject()
{
    // Once cancelling has disabled the button, further Escape presses or close attempts do
    // nothing.
    if (m_cancel->isEnabled())
        cmdCancel_Click();
}

void frmAVIExporterProcessing::closeEvent(QCloseEvent* event)
{
    // The close box cancels like the button; only the tick that sees the end closes the form.
    event->ignore();
    reject();
}

void frmAVIExporterProcessing::cmdCancel_Click()
{
    if (m_cancelled || !m_job)
        return;
    m_cancelled = true;
    m_message->setText(QStringLiteral("キャンセルしています..."));
    m_remain->clear();
    m_cancel->setEnabled(false);
    // Abort returns once the job has stopped; the form stays open until the next tick reads the
    // final status.
    m_job->Abort();
}

void frmAVIExporterProcessing::tmrTimer_Timer()
{
    // Stopping first keeps ticks from piling up while endIfDone's message box is open; the ticker
    // restarts only while the job is still working.
    m_timer->stop();
    if (!m_job || endIfDone(m_job->Status()))
        return;
    m_timer->start();
}

bool frmAVIExporterProcessing::endIfDone(int32_t status)
{
    // Created, initialized and running all sort below kFinished and only refresh the bar and the
    // percent text.
    if (status < AviExportJob::kFinished) {
        const int32_t percent = m_job->Progress();
        m_progress->setValue(percent);
        m_remain->setText(QString::number(percent) + QStringLiteral("% 完了"));
        return false;
    }
    const int32_t error = m_job->ErrorResult();
    // A cancel that came after the job's commit found the file written: that is a success.
    const bool finished = status == AviExportJob::kFinished && error == 0;
    // Example: kFailed with kDiskFull and no cancel shows the disk-full text; kFinished with a
    // nonzero error and no cancel shows the general failure text.
    const bool cancelled = status == AviExportJob::kAborted || m_cancelled;
    if (finished) {
        confirm();
        return true;
    }
    setTag(QString());
    if (!cancelled)
        messageBox(this, error == AviExportJob::kDiskFull ? kDiskFullText : kCopyFailed, kErrorTitle,
                   MB_OK | MB_ICONERROR);
    // Rejected makes ShowDialog answer false, after the tag has been cleared.
    done(QDialog::Rejected);
    return true;
}

} // namespace ql::exportui
