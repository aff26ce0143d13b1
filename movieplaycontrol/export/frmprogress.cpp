/*
 * Drives a stream extractor's copy from a modal dialog. ShowDialog starts the extractor with Run,
 * then shows the dialog while a 250 ms ticker calls onTick. Each tick either completes a cancel,
 * once onCancel has disabled the button, or reads the extractor's percent into the title, bar and
 * frame count and calls finish at 100 or on failure. finish waits for the extractor, then
 * confirms, or reports and hides. m_extractor is set only while the dialog is shown, so a tick
 * outside that span does nothing.
 */
#include "movieplaycontrol/export/frmprogress.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "movieplaycontrol/export/export_texts.h"
#include "movieplaycontrol/export/extractor.h"
#include "platform/base/diagnostics.h"
#include "platform/com/basic.h"

namespace ql::exportui {

namespace {

constexpr int kTickMs = 250;
const char* const kWorking = "現在処理中です。しばらくお待ちください。";

QString caption(int32_t percent)
{
    return QString::number(percent) + QStringLiteral("% 完了");
}

} // namespace

frmProgress::frmProgress(QWidget* parent, TickerFactory timers)
    : ModalForm(parent),
      m_timer(makeTicker(timers, kTickMs, this, "tmrTimer")),
      m_cancel(new QPushButton(QStringLiteral("キャンセル"), this)),
      m_progress(new QProgressBar(this)),
      m_remain(new QLabel(QStringLiteral("0 コマ中 0 コマ処理が完了しました。"), this)),
      m_message(new QLabel(QString::fromUtf8(kWorking), this))
{
    setWindowTitle(caption(0));
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->setAutoDefault(false);
    m_progress->setObjectName(QStringLiteral("prgProgress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_remain->setObjectName(QStringLiteral("lblRemain"));
    m_message->setObjectName(QStringLiteral("lblMessage"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_progress);
    layout->addWidget(m_remain);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    m_timer->setTick([this] { onTick(); });
    connect(m_cancel, &QPushButton::clicked, this, &frmProgress::onCancel);
}

frmProgress::~frmProgress() = default;

// Rounds half to even: 30% of 5 gives 150, quotient 1, remainder 50, so it goes to 2; 50% of 25
// gives 1250, quotient 12, which stays 12. step carries a negative product away from zero.
int64_t frmProgress::framesDone(int32_t percent, int64_t count)
{
    // percent is at most 100 and count a 32-bit difference: the product fits in 64 bits.
    const int64_t product = int64_t(percent) * count;
    int64_t quotient = product / 100;
    const int64_t rest = product % 100;
    const int64_t twice = 2 * (rest < 0 ? -rest : rest);
    const int64_t step = product < 0 ? -1 : 1;
    if (twice > 100 || (twice == 100 && quotient % 2 != 0))
        quotient += step;
    return quotient;
}

QString frmProgress::remainText(int64_t count, int64_t done)
{
    return QString::fromStdString(basic::str(double(count)) + " コマ中" + basic::str(double(done)) +
                                  " コマ処理が完了しました。");
}

bool frmProgress::ShowDialog(QWidget* frmOwnrer, qlAVIStreamExtractor& clsExtractor, int32_t lngBegin,
                             int32_t lngEnd)
{
    m_progress->setRange(0, 100);
    // Inclusive range held in 64 bits: frames 10..29 give 20, and no int32 pair can overflow the
    // difference.
    m_count = int64_t(lngEnd) - int64_t(lngBegin) + 1;
    m_progress->setVisible(true);
    // On failure m_extractor is still null and the dialog is never shown.
    if (!clsExtractor.Run()) {
        messageBox(frmOwnrer, kAccessDenied, kFormatExportCaption, MB_OK | MB_ICONERROR);
        return false;
    }
    // Set only after Run succeeds, so onTick acts only on a running copy.
    m_extractor = &clsExtractor;
    m_message->setText(QString::fromUtf8(kWorking));
    m_remain->clear();
    m_cancel->setEnabled(true);
    m_timer->start();
    const bool ok = showDialog(frmOwnrer);
    // Stopping the ticker and clearing the pointer after the modal loop keeps a late tick from
    // touching an extractor the caller now owns again.
    m_timer->stop();
    m_extractor = nullptr;
    return ok;
}

void frmProgress::onTick()
{
    if (!m_extractor)
        return;
    // A disabled button while the ticker still runs means a cancel was asked for; finish also
    // disables it, but it stops the ticker first.
    if (!m_cancel->isEnabled()) {
        m_timer->stop();
        m_extractor->Abort();
        // An empty tag before hiding makes ShowDialog answer false, as for a failed copy.
        setTag({});
        hide();
        return;
    }
    // Out-of-range positions are clamped before they reach the bar, the title and framesDone.
    const int32_t percent = std::clamp(m_extractor->Position(), 0, 100);
    m_remain->setText(remainText(m_count, framesDone(percent, m_count)));
    setWindowTitle(caption(percent));
    m_progress->setValue(percent);
    // Failed also leads to finish, where WaitForCompletion decides the outcome.
    if (percent >= 100 || m_extractor->Failed())
        finish();
}

void frmProgress::finish()
{
    m_timer->stop();
    // Disabling cancel makes reject ignore Esc and the close box while the wait blocks;
    // processEvents repaints the cleared label first.
    m_cancel->setEnabled(false);
    m_remain->clear();
    QCoreApplication::processEvents();
    const bool completed = m_extractor->WaitForCompletion();
    m_extractor->Abort();
    if (!completed) {
        // A run can also fail after its position reached 100 (the file's end is written last).
        messageBox(this, kCopyFailed, kFormatExportCaption, MB_OK | MB_ICONERROR);
        setTag({});
        hide();
        return;
    }
    confirm();
}

void frmProgress::reject()
{
    // Closing is turned into a cancel only while a copy runs and no cancel is pending; otherwise
    // it is ignored, so the dialog never closes before the extractor is stopped.
    if (m_extractor && m_cancel->isEnabled())
        onCancel();
}

void frmProgress::onCancel()
{
    // Only the user interface changes here; the next tick calls Abort.
    m_message->setText(QStringLiteral("キャンセルしています..."));
    m_remain->clear();
    m_cancel->setEnabled(false);
}

} // namespace ql::exportui
