#pragma once
// The dialogs the player's file commands open. The commands reach them only through this factory,
// one fresh instance per call, destroyed before the command returns, and use only the members
// below; tests install fakes, so a command's own rules are checked apart from a dialog's.
//
// Modal protocol of every dialog: ShowDialog shows it modally owned by `owner` and answers True
// when it closed with success; the result members are then read from the hidden dialog.
// Paths are UTF-8; output folders end in '/'.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "movieplaycontrol/model/export.h"

class QWidget;

namespace ql {

class qlPlayer;
namespace views {
class qlVideoStreams;
}
using views::qlVideoStreams; // the stream views grid

namespace exportui {

// Saves the play range as a new movie of the same kind, under a new name or into a new folder.
class PlayRangeSaveDialog {
public:
    virtual ~PlayRangeSaveDialog() = default;
    virtual bool ShowDialog(QWidget* owner, qlPlayer& player, qlVideoStreams* videos) = 0;
    // The movie written (after a True answer).
    virtual std::string TargetFileName() const = 0;
};

// Writes frames first..last (inclusive) of a movie as an AVI in a chosen format.
class FormatExportDialog {
public:
    virtual ~FormatExportDialog() = default;
    virtual bool ShowDialog(QWidget* owner, qlPlayer& player, const std::string& fileName, int32_t first,
                            int32_t last) = 0;
    virtual std::string OutputFileName() const = 0;
};

// Exports frames first..last (inclusive) to an AVI, cropped per pane, beside the movie or into a
// new folder.
class AviExportDialog {
public:
    virtual ~AviExportDialog() = default;
    // Position in the compressor list: set before ShowDialog, read after a True answer.
    virtual int32_t videoCompressionIndex() const = 0;
    virtual void setVideoCompressionIndex(int32_t index) = 0;
    virtual bool ShowDialog(QWidget* owner, qlPlayer& player, qlVideoStreams* videos, const std::string& fileName,
                            int32_t first, int32_t last) = 0;
    virtual std::string OutputFileName() const = 0;
};

struct ExportDialogFactory {
    std::function<std::unique_ptr<PlayRangeSaveDialog>()> exportPlayRange;       // frmExportPlayRange
    std::function<std::unique_ptr<PlayRangeSaveDialog>()> folderExportPlayRange; // frmFolderExportPlayRange
    std::function<std::unique_ptr<FormatExportDialog>()> exportAVI;              // frmExportAVI
    std::function<std::unique_ptr<AviExportDialog>()> aviExporterSetting;        // frmAVIExporterSetting
    std::function<std::unique_ptr<AviExportDialog>()> aviFolderExporterSetting;  // frmAVIFolderExporterSetting
};

// The factory the commands use: the library's own dialogs unless a test installed another.
QLMPC_API const ExportDialogFactory& exportDialogs();

// Installs a factory for the object's lifetime (tests); the previous one comes back after.
class QLMPC_API ScopedExportDialogs {
public:
    explicit ScopedExportDialogs(ExportDialogFactory factory);
    ~ScopedExportDialogs();
    ScopedExportDialogs(const ScopedExportDialogs&) = delete;
    ScopedExportDialogs& operator=(const ScopedExportDialogs&) = delete;

private:
    ExportDialogFactory m_previous;
};

} // namespace exportui
} // namespace ql
