#pragma once
// frmAVIExporterProcessing: runs a prepared export job to its end. It starts the job, polls its
// status and progress every 250 ms on the UI thread, lets the user cancel (button or Esc) and
// reports a failure in a message box; ShowDialog answers whether the job finished.
#include <memory>

#include "movieplaycontrol/model/export.h"
#include "movieplaycontrol/player/play_engine.h"
#include "platform/forms/modalform.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ql::exportui {

class AviExportJob;

class QLMPC_API frmAVIExporterProcessing : public forms::ModalForm {
    Q_OBJECT

public:
    // timers makes the 250 ms poll (empty: a QTimer).
    explicit frmAVIExporterProcessing(QWidget* parent = nullptr, TickerFactory timers = {});
    ~frmAVIExporterProcessing() override;

    // Starts job (held until the dialog goes) and shows the dialog modally over owner. True when
    // the job ended finished, also after a Cancel that came too late to stop it; False when it
    // failed (after its box) or was cancelled (no box).
    Q_INVOKABLE bool ShowDialog(QWidget* owner, ql::exportui::AviExportJob& job);

    // Esc does what Cancel does; the dialog stays until the next tick sees the job end.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void cmdCancel_Click();
    void tmrTimer_Timer();
    // True when the job has ended (the form is then hidden and the timer stays stopped).
    bool endIfDone(int32_t status);

    AviExportJob* m_job = nullptr;
    bool m_cancelled = false;
    QLabel* m_message = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_remain = nullptr;
    QPushButton* m_cancel = nullptr;
    std::unique_ptr<PlayTicker> m_timer;
};

} // namespace ql::exportui
