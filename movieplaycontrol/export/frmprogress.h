#pragma once
// frmProgress: runs a configured stream extractor and shows its progress, polling it every 250 ms
// on the user-interface thread, until the copy has ended or the user cancelled. A cancel takes
// effect at the next tick, which stops the extractor; the button's handler never touches it.
#include <cstdint>
#include <memory>

#include <QString>

#include "movieplaycontrol/model/export.h"
#include "movieplaycontrol/player/play_engine.h"
#include "platform/forms/modalform.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ql::exportui {

class qlAVIStreamExtractor;

class QLMPC_API frmProgress : public forms::ModalForm {
    Q_OBJECT

public:
    // timers makes the 250 ms poll (empty: a QTimer).
    explicit frmProgress(QWidget* parent = nullptr, TickerFactory timers = {});
    ~frmProgress() override;

    // Starts the copy of frames lngBegin..lngEnd (inclusive) and shows the dialog over frmOwnrer.
    // True when the copy completed; False when Run failed (a message, the dialog never shown),
    // when the copy failed (a message) or when the user cancelled. The extractor stays the caller's.
    Q_INVOKABLE bool ShowDialog(QWidget* frmOwnrer, ql::exportui::qlAVIStreamExtractor& clsExtractor, int32_t lngBegin,
                                int32_t lngEnd);

    // The frames done at percent p of count: p x count / 100 rounded half to even.
    static int64_t framesDone(int32_t percent, int64_t count);
    // lblRemain's text: " 1200 コマ中 300 コマ処理が完了しました。".
    static QString remainText(int64_t count, int64_t done);

protected:
    // Esc and the close box ask for a cancel, as the button does: the copy must be stopped first.
    void reject() override;

private:
    void onTick();
    void onCancel();
    void finish();

    std::unique_ptr<PlayTicker> m_timer;
    QPushButton* m_cancel;
    QProgressBar* m_progress;
    QLabel* m_remain;
    QLabel* m_message;
    qlAVIStreamExtractor* m_extractor = nullptr;
    int64_t m_count = 0;
};

} // namespace ql::exportui
