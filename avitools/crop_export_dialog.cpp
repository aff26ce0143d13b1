#include "avitools/crop_export_dialog.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdlib>
#include <memory>

#include "movies/qlmovies.h"
#include "platform/base/exportguard.h"
#include "platform/base/diagnostics.h"
#include "platform/forms/application.h"
#include "platform/text/encoding.h"

namespace ql::avitools {

void cCropVideoAndExportAVIDialog::BuildWindow(QDialog& window)
{
    window.setWindowTitle(QString::fromUtf8("AVI ファイルの書き出し"));
    auto* text = new QLabel(QString::fromUtf8("現在 AVI ファイルを書き出しています。しばらくお待ちください。"), &window);
    auto* bar = new QProgressBar(&window);
    bar->setObjectName(QString::number(kProgressId));
    bar->setRange(0, 100);
    bar->setValue(0);
    auto* cancel = new QPushButton(QString::fromUtf8("キャンセル"), &window);
    cancel->setObjectName(QString::number(IDCANCEL));
    auto* grid = new QGridLayout(&window);
    grid->addWidget(text, 0, 0, 1, 2);
    grid->addWidget(bar, 1, 0);
    grid->addWidget(cancel, 1, 1);
}

bool cCropVideoAndExportAVIDialog::OnInitDialog()
{
    SetTimer(kTimerId, m_pollMs);
    return true;
}

void cCropVideoAndExportAVIDialog::OnCommand(int id)
{
    if (id == IDCANCEL)
        EndDialog(IDCANCEL);
}

void cCropVideoAndExportAVIDialog::OnTimer(int id)
{
    if (id != kTimerId)
        return;
    const int32_t percent = m_job.GetPercent();
    if (auto* bar = qobject_cast<QProgressBar*>(Item(kProgressId)))
        bar->setValue(percent);
    // Only the graph's completion ends the run: the position reads 100 once the last picture is
    // in, before the file is finished and takes its name. A failed run is not an end either: the
    // dialog stays until the user cancels.
    if (m_job.PollEnd() > 0)
        EndDialog(1);
}

int32_t RunCropExport(uintptr_t owner, cCropVideoAndExportAVI& job, int pollMs)
{
    if (FAILED(job.RunExport())) {
        job.StopExport();
        return cCropVideoAndExportAVI::kFailed;
    }
    const bool dialog = ql::forms::canShowWindows();
    if (dialog) {
        cCropVideoAndExportAVIDialog window(job, pollMs);
        int answer = IDCANCEL;
        window.DoModal(owner, &answer);
    } else {
        job.WaitEnd(); // no dialog to cancel: the graph's end decides
    }
    job.StopExport();
    // Told by what became of the file: written (also when the cancel came too late to stop it),
    // lost to a failure, or abandoned by the cancel.
    const int32_t end = job.PollEnd();
    job.Release();
    if (end > 0)
        return 0;
    return end < 0 || !dialog ? int32_t(cCropVideoAndExportAVI::kFailed) : 1;
}

} // namespace ql::avitools

namespace {

using ql::avitools::cCropVideoAndExportAVIDialog;

constexpr const char* kTooManyFramesText =
    "AVI ファイルに対しては 800 万コマ以上を書き出すことができません。再生範囲を調整してください。";
constexpr const char* kTooLargeText = "510GB 以上の AVI ファイルを作成することができません。再生範囲を調整してください。";
constexpr const char* kOddWidthText = "映像形式に YUV(4:2:2) を選択した場合、幅は偶数である必要があります。"
                                      "映像を切り取って幅を偶数にしてください。";
// Only the limits and the odd width are told to the user; a job that cannot run answers -3.
int32_t refuse(uintptr_t owner, int32_t result)
{
    const char* text = result == cCropVideoAndExportAVI::kTooManyFrames ? kTooManyFramesText
                       : result == cCropVideoAndExportAVI::kTooLarge    ? kTooLargeText
                       : result == cCropVideoAndExportAVI::kOddWidth    ? kOddWidthText
                                                                        : nullptr;
    if (text)
        ql::messageBox(reinterpret_cast<void*>(owner), text, "", MB_ICONERROR | MB_OK);
    return result;
}

// The checks that may refuse, before any graph exists: frames and bytes of the plan, and a target
// that is a file the movie reads (the export would replace what it copies).
template <class Add>
int32_t exportMovie(uintptr_t owner, IqlMovie2* movie, const char* path, int64_t frames, int64_t bytes, Add add)
{
    if (const int32_t limit = cCropVideoAndExportAVI::CheckLimits(frames, bytes))
        return refuse(owner, limit);
    if (!path || MovieReadsFile(movie, path))
        return refuse(owner, cCropVideoAndExportAVI::kFailed);
    const std::u16string wide = ql::utf8ToUtf16(path);
    cCropVideoAndExportAVI job;
    if (FAILED(job.Open(wide.c_str())) || FAILED(add(job)))
        return refuse(owner, cCropVideoAndExportAVI::kFailed);
    return ql::avitools::RunCropExport(owner, job);
}

} // namespace

extern "C" QLAVITOOLS_API int32_t qlavivb6CropVideoAndExportAVI2(uintptr_t owner, int32_t movie, const char* path,
                                                                 int32_t format, int32_t first, int32_t last,
                                                                 int32_t period)
{
    return ql::guardExport(int32_t{cCropVideoAndExportAVI::kFailed}, [&] {
        std::shared_ptr<IqlMovie2> held = movie ? MovieFromHandle2(movie) : nullptr;
        int width = 0, height = 0;
        if (!held || !held->GetWidth(0, &width) || !held->GetHeight(0, &height))
            return refuse(owner, cCropVideoAndExportAVI::kFailed);
        if (format == 2 && width % 2 != 0)
            return refuse(owner, cCropVideoAndExportAVI::kOddWidth);
        const int64_t frames = int64_t(last) - first + 1;
        const int64_t bytes = cCropVideoAndExportAVI::PictureBytes(cCropVideoAndExportAVI::FormatBits(format), width,
                                                                   height, frames);
        return exportMovie(owner, held.get(), path, frames, bytes, [&](cCropVideoAndExportAVI& job) {
            return job.AddMovie(held.get(), format, first, last, period);
        });
    });
}

extern "C" QLAVITOOLS_API int32_t qlavivb6CropVideoAndExportAVI(uintptr_t owner, int32_t movie, int32_t stream,
                                                                const char* path, int32_t x, int32_t y,
                                                                int32_t width, int32_t height, int32_t first,
                                                                int32_t last, int32_t period)
{
    return ql::guardExport(int32_t{cCropVideoAndExportAVI::kFailed}, [&] {
        std::shared_ptr<IqlMovie2> held = movie ? MovieFromHandle2(movie) : nullptr;
        if (!held)
            return refuse(owner, cCropVideoAndExportAVI::kFailed);
        x = std::max(x, 0);
        y = std::max(y, 0);
        const int64_t frames = int64_t(last) - first + 1;
        const int64_t bytes = cCropVideoAndExportAVI::PictureBytes(24, width, height, frames);
        return exportMovie(owner, held.get(), path, frames, bytes, [&](cCropVideoAndExportAVI& job) {
            return job.AddMovieRegion(held.get(), stream, x, y, width, height, first, last, period);
        });
    });
}
