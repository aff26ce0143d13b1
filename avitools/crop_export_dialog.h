#pragma once
// The progress dialog of the modal crop export: a text, a progress bar (1011, 0..100) polled
// every 500 ms and a Cancel button (2, also Escape). It ends with 1 when the job completed (its
// file is written; a bar at 100 is not yet that) and with 2 on Cancel; after a failed run it stays
// until Cancel. Tests poll at 0 ms, so that they wait for the job's end and not for the interval.
#include "avitools/crop_export.h"
#include "avitools/dialog.h"
#include "platform/base/diagnostics.h"

namespace ql::avitools {

class QLAVITOOLS_API cCropVideoAndExportAVIDialog : public cDialog {
public:
    static constexpr int kProgressId = 1011;
    static constexpr int kTimerId = 1000;
    static constexpr int kPollMs = 500;

    explicit cCropVideoAndExportAVIDialog(cCropVideoAndExportAVI& job, int pollMs = kPollMs)
        : m_job(job), m_pollMs(pollMs)
    {
    }

    bool OnInitDialog() override;
    void OnClose() override { OnCommand(IDCANCEL); }
    void OnCommand(int id) override;
    void OnTimer(int id) override;

protected:
    void BuildWindow(QDialog& window) override;

private:
    cCropVideoAndExportAVI& m_job;
    int m_pollMs;
};

// Runs an added job to its end, with the dialog where windows can be shown, else waiting for the
// graph, and stops it: 0 when the file was written, 1 when the user cancelled, -3 when the run
// failed (also when the user then cancelled) or could not start.
QLAVITOOLS_API int32_t RunCropExport(uintptr_t owner, cCropVideoAndExportAVI& job,
                                     int pollMs = cCropVideoAndExportAVIDialog::kPollMs);

} // namespace ql::avitools
