// qlPlayer's file commands: save or export the play range, rename or delete the movie with its
// files, record a window's pictures of the range and export the range for PlotData hosts. The
// editing tools do the file work and show their own messages; the player gathers the arguments,
// keeps the movie's side files current and closes the movie before its files change.
#include <cmath>
#include <cstring>
#include <memory>

#include <QPointer>

#include "avitools/edit_exports.h"
#include "avitools/snapshot.h"
#include "avitools/sync_text.h"
#include "movieplaycontrol/export/dialogs.h"
#include "movieplaycontrol/export/movie_facts.h"
#include "movieplaycontrol/model/movie_type.h"
#include "movieplaycontrol/player/file_error_text.h"
#include "movieplaycontrol/player/plotdata.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/player/qlplayer_internal.h"
#include "platform/base/diagnostics.h"
#include "platform/com/bstr.h"
#include "platform/forms/application.h"
#include "platform/forms/filedialog.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"

namespace ql {

namespace {

constexpr const char* kSaveAsTitle = "再生範囲を別名で保存";
constexpr const char* kDiscontinuousText = "時間軸が不連続の動画では実行することができません。";
constexpr const char* kDeleteText = "現在再生している動画ファイルと関連するファイルを削除します。よろしいですか?";
constexpr const char* kDeleteTitle = "この動画を削除";
constexpr const char* kSnapShotErrorText = "エラーが発生したため処理を行うことができません。";
// A box without a title of its own carries the library's name.
constexpr const char* kDefaultTitle = "QL_MoviePlayControl";
constexpr const char* kMvFilter = "MV ファイル (*.mv)|*.mv";
constexpr const char* kCommentSaveTitle = "コメントの保存";
constexpr const char* kSyncCopyTitle = "同期データファイルの保存";

// Holds the player's one file command; false when another already runs.
class CommandGuard {
public:
    explicit CommandGuard(bool& running) : m_running(running), m_owns(!running) { m_running = true; }
    ~CommandGuard()
    {
        if (m_owns)
            m_running = false;
    }
    CommandGuard(const CommandGuard&) = delete;
    CommandGuard& operator=(const CommandGuard&) = delete;
    explicit operator bool() const { return m_owns; }

private:
    bool& m_running;
    bool m_owns;
};

// The editing tools take windows as native ids.
uintptr_t windowId(QWidget* widget)
{
    return widget ? static_cast<uintptr_t>(widget->winId()) : 0;
}

// An owner is its top-level window: asking a child for its id would make it a native window.
uintptr_t ownerId(QWidget* owner)
{
    return owner ? windowId(owner->window()) : 0;
}

std::string movieFileName(_qlMovie* movie)
{
    Bstr name;
    movie->get_Filename(name.put());
    return name.utf8();
}

bool timeAxisDiscontinuous(_qlMVFile* timeBase)
{
    VARIANT_BOOL discontinuous = VARIANT_FALSE;
    return timeBase && SUCCEEDED(timeBase->get_TimeAxisOfDiscontinuity(&discontinuous)) &&
           discontinuous != VARIANT_FALSE;
}

std::string timeCodeText(_qlTimeCode* timeCode)
{
    Bstr text;
    if (timeCode)
        timeCode->get_TimeCodeString(text.put());
    return text.utf8();
}

// Cuts the sync text files of the movie's folder to the frames [first, end) into outputFolder;
// the end's time code is one picture before that of `end`. A copy that cannot be written is told
// to the user: the export itself stands.
void trimSyncFiles(QWidget* frmOwner, _qlMVFile* timeBase, const std::string& sourcePath,
                   const std::string& outputFolder, int32_t first, int32_t end)
{
    ComPtr<_qlTimeCode> start;
    ComPtr<_qlTimeCode> last;
    if (!timeBase || FAILED(timeBase->GetTimeCodeFromFileNumber(first, start.put())) ||
        FAILED(timeBase->GetTimeCodeFromFileNumber(end, last.put())) || !start || !last) {
        outputDebugString("qlPlayer: no time codes for the sync files of " + sourcePath);
        return;
    }
    int32_t picture = 0;
    last->get_PictureNumber(&picture);
    last->put_PictureNumber(picture - 1);
    const HRESULT hr =
        avitools::cSyncDataTrimmer(sourcePath).Trim(outputFolder, timeCodeText(start.get()), timeCodeText(last.get()));
    if (FAILED(hr))
        messageBox(frmOwner, "'" + outputFolder + "' に同期データファイルを保存することができません。\n" + fileErrorText(hr),
                   kSyncCopyTitle, MB_OK | MB_ICONWARNING);
}

// Makes the dialog of a factory entry; null (with a report) when the library has none.
template <class Dialog>
std::unique_ptr<Dialog> makeDialog(const std::function<std::unique_ptr<Dialog>()>& make, const char* name)
{
    std::unique_ptr<Dialog> dialog = make ? make() : nullptr;
    if (!dialog)
        outputDebugString(std::string("qlPlayer: the dialog ") + name + " is not available");
    return dialog;
}

} // namespace

bool qlPlayer::pausedWithMovie()
{
    Pause();
    forms::doEvents();
    return static_cast<bool>(d->movie);
}

bool qlPlayer::rangeSavable(QWidget* frmOwner)
{
    if (!pausedWithMovie())
        return false;
    if (timeAxisDiscontinuous(d->timeBase().get())) {
        messageBox(frmOwner, kDiscontinuousText, kSaveAsTitle, MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

namespace {

// The comment file's name as the movie library gives it: the extension after the name's last dot
// becomes ".qlcomment".
std::string commentFileOf(const std::string& moviePath)
{
    const size_t name = moviePath.rfind('/');
    const size_t dot = moviePath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (name == std::string::npos || dot > name);
    return moviePath.substr(0, hasExtension ? dot : moviePath.size()) + ".qlcomment";
}

} // namespace

bool qlPlayer::SaveBeforeClose(QWidget* frmOwner)
{
    if (!pausedWithMovie())
        return true;
    storeRange();
    d->savedRange = std::pair(PlayStart(), PlayEnd());
    const ComPtr<_qlComment> comments = d->comments();
    const HRESULT hr = comments ? comments->Save() : S_OK;
    const std::string file = commentFileOf(movieFileName(d->movie.get()));
    if (hr == kCommentsKeptOverOthers) {
        messageBox(frmOwner,
                   "'" + file + "' は、この動画を開いた後に別のウィンドウまたは別のユーザーが保存していました。"
                   "その変更も合わせて保存しました。\n両方で変更されたコマのコメントは、このウィンドウのものを保存しました。",
                   kCommentSaveTitle, MB_OK | MB_ICONINFORMATION);
        return true;
    }
    if (SUCCEEDED(hr))
        return true;
    return messageBox(frmOwner,
                      "'" + file + "' にコメントと再生範囲を保存することができません。\n" + fileErrorText(hr) +
                          "\n\n保存せずに動画を閉じますか?\n[いいえ] を選ぶと動画を開いたままにします。",
                      kCommentSaveTitle, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void qlPlayer::writeSideFiles()
{
    storeRange();
    if (ComPtr<_qlComment> comments = d->comments())
        comments->Save();
}

bool qlPlayer::SaveAs(QWidget* frmOwner, qlVideoStreams* usrVideos, std::string& strTargetFileName)
{
    const CommandGuard guard(d->fileCommandRunning);
    if (!guard || !rangeSavable(frmOwner))
        return false;
    const std::string path = movieFileName(d->movie.get());
    const exportui::ExportDialogFactory& dialogs = exportui::exportDialogs();
    const bool newName = qlavivb6ExistsAttachmentFile(path.c_str()) != 0;
    std::unique_ptr<exportui::PlayRangeSaveDialog> dialog =
        newName ? makeDialog(dialogs.exportPlayRange, "frmExportPlayRange")
                : makeDialog(dialogs.folderExportPlayRange, "frmFolderExportPlayRange");
    if (!dialog)
        return false;
    writeSideFiles();
    if (!dialog->ShowDialog(frmOwner, *this, usrVideos))
        return false;
    forms::doEvents();
    strTargetFileName = dialog->TargetFileName();
    return true;
}

bool qlPlayer::SaveAsAVI(QWidget* frmOwner, std::string& strTargetFileName, qlVideoStreams* usrVideos)
{
    const CommandGuard guard(d->fileCommandRunning);
    if (!guard || !rangeSavable(frmOwner))
        return false;
    const std::string path = movieFileName(d->movie.get());
    const int32_t first = PlayStart();
    const int32_t last = PlayEnd() - 1;
    const exportui::ExportDialogFactory& dialogs = exportui::exportDialogs();
    const bool newName = qlavivb6ExistsAttachmentFile(path.c_str()) != 0;
    std::unique_ptr<exportui::AviExportDialog> dialog =
        newName ? makeDialog(dialogs.aviExporterSetting, "frmAVIExporterSetting")
                : makeDialog(dialogs.aviFolderExporterSetting, "frmAVIFolderExporterSetting");
    if (!dialog)
        return false;
    writeSideFiles();
    dialog->setVideoCompressionIndex(videoCompressionIndex);
    if (!dialog->ShowDialog(frmOwner, *this, usrVideos, path, first, last))
        return false;
    videoCompressionIndex = dialog->videoCompressionIndex();
    strTargetFileName = dialog->OutputFileName();
    dialog.reset();
    forms::doEvents();
    return true;
}

bool qlPlayer::RenameFile(QWidget* frmOwner, std::string& strTargetFileName)
{
    const CommandGuard guard(d->fileCommandRunning);
    if (!guard || !pausedWithMovie())
        return false;
    const std::string oldPath = movieFileName(d->movie.get());
    const uintptr_t owner = ownerId(frmOwner);
    char buffer[260] = {};
    if (qlavivb6GetRenameMovieFileName(owner, oldPath.c_str(), buffer) == 0)
        return false;
    const std::string newPath(buffer, strnlen(buffer, sizeof buffer));
    strTargetFileName = newPath;
    // The comments are written now and never again, so no comment file of the old name comes back
    // after the tools renamed the set; the user hears first when they cannot be.
    if (!SaveBeforeClose(frmOwner))
        return false;
    CloseFile();
    return qlavivb6RenameMovieFile(owner, oldPath.c_str(), newPath.c_str()) != 0;
}

bool qlPlayer::DeleteFile(QWidget* frmOwner)
{
    const CommandGuard guard(d->fileCommandRunning);
    if (!guard || !pausedWithMovie())
        return false;
    const std::string path = movieFileName(d->movie.get());
    if (messageBox(frmOwner, kDeleteText, kDeleteTitle, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
        return false;
    // A folder that refuses the comments refuses the delete too: the movie stays open if the user wishes.
    if (!SaveBeforeClose(frmOwner))
        return false;
    CloseFile();
    return qlavivb6DeleteMovieFile(ownerId(frmOwner), path.c_str()) != 0;
}

bool qlPlayer::SnapShot(QWidget* vntTarget, const std::string& strFileName)
{
    const CommandGuard guard(d->fileCommandRunning);
    // Paused, since the engine would move the frame between pushes.
    if (!guard || !pausedWithMovie())
        return false;
    double sampleRate = 0.0;
    if (ComPtr<_qlMVFile> timeBase = d->timeBase())
        timeBase->get_SampleRate(&sampleRate);
    const double seconds = 1.0 / (sampleRate * PlayRate());
    // The recording would replace a file the movie shows from, or one that belongs to it.
    const bool ownFile =
        exportui::namesFileOfMovie(strFileName, movieFileName(d->movie.get()), Writer::writesThrough);
    const int32_t recorder = !ownFile && std::isfinite(seconds) && seconds > 0.0
                                 ? qlavivb6CreateSnapShot(windowId(vntTarget), strFileName.c_str(), seconds)
                                 : 0;
    if (recorder == 0) {
        messageBox(vntTarget, kSnapShotErrorText, kDefaultTitle, MB_OK | MB_ICONERROR);
        return false;
    }
    const QPointer<QWidget> target(vntTarget);
    const int32_t first = PlayStart();
    const int32_t end = PlayEnd();
    for (int32_t frame = first; frame < end && target && d->movie; ++frame) {
        setFrameNumber(frame);
        target->repaint();
        forms::doEvents();
        qlavivb6PushSnapShot(recorder);
    }
    qlavivb6StopSnapShot(recorder);
    forms::doEvents();
    qlavivb6DeleteSnapShot(recorder);
    return true;
}

bool qlPlayer::exportRangeToAvi(QWidget* frmOwner, const std::string& path, int32_t first, int32_t end,
                                std::string& output)
{
    std::unique_ptr<exportui::FormatExportDialog> dialog =
        makeDialog(exportui::exportDialogs().exportAVI, "frmExportAVI");
    if (!dialog)
        return false;
    writeSideFiles();
    if (!dialog->ShowDialog(frmOwner, *this, path, first, end - 1))
        return false;
    output = dialog->OutputFileName();
    return true;
}

bool qlPlayer::ExportPlayRangeDialog(QWidget* frmOwner, std::string& strTargetFileName)
{
    const CommandGuard guard(d->fileCommandRunning);
    if (!guard || !d->movie)
        return false;
    Pause();
    const std::string path = movieFileName(d->movie.get());
    const int32_t first = PlayStart();
    const int32_t end = PlayEnd();
    // Taken now: the host may close the movie while the dialog runs.
    const ComPtr<_qlMVFile> timeBase = d->timeBase();
    int32_t frameCount = 0;
    d->movie->get_FrameCount(&frameCount);
    std::string output;
    if (!exportRangeToAvi(frmOwner, path, first, end, output))
        return false;
    const std::string folder(folderWithSeparator(output));
    trimSyncFiles(frmOwner, timeBase.get(), path, folder, first, end);
    plotdata::trim(path, folder, frameCount, first, end);
    strTargetFileName = output;
    return true;
}

bool qlPlayer::ExportPlayRangeDialog2(QWidget* frmOwner, int32_t lngSyncDataHandle, std::string& strTargetFileName)
{
    const CommandGuard guard(d->fileCommandRunning);
    if (!guard || !d->movie)
        return false;
    Pause();
    std::string sourcePath = movieFileName(d->movie.get());
    const int32_t first = PlayStart();
    const int32_t end = PlayEnd();
    const ComPtr<_qlMVFile> timeBase = d->timeBase();
    std::string output;
    if (model::isMvPath(sourcePath)) {
        writeSideFiles();
        forms::FileDialogRequest request;
        request.kind = forms::FileDialogRequest::Kind::Save;
        request.owner = frmOwner;
        request.filter = QString::fromUtf8(kMvFilter);
        request.overwritePrompt = true;
        const std::optional<QString> chosen = forms::fileDialogs().run(request);
        if (!chosen || chosen->isEmpty() || !timeBase)
            return false;
        output = chosen->toStdString();
        VARIANT_BOOL copied = VARIANT_FALSE;
        if (FAILED(timeBase->CopyExtentsMotionFiles(Bstr(output).get(), first, end - 1, &copied)) ||
            copied == VARIANT_FALSE) {
            strTargetFileName.clear();
            return false;
        }
        Bstr mvName;
        timeBase->get_FileName(mvName.put());
        sourcePath = mvName.utf8();
    } else if (!exportRangeToAvi(frmOwner, sourcePath, first, end, output)) {
        return false;
    }
    const std::string folder(folderWithSeparator(output));
    trimSyncFiles(frmOwner, timeBase.get(), sourcePath, folder, first, end);
    plotdata::trim2(lngSyncDataHandle, folder, first, end);
    strTargetFileName = output;
    return true;
}

} // namespace ql
