#pragma once
// frmAVIExporterSetting: exports the play range of the player's movie to an AVI beside it, and
// frmAVIFolderExporterSetting, the same dialog writing "<base>.avi" into a new folder next to the
// source's folder. The user picks the output, the tracks, the video format and whether the AVI
// keeps the recording's rate (its sample rate is then appended to the file) or takes the current
// playback rate. Each video stream is cut to the region of the first pane of the view that shows
// it; a stream no pane shows starts unticked and, when ticked, goes out whole.
//
// UI thread only. Messages go through the message-box service, file and folder pickers through the
// forms library's file-dialog service; the editing tools ask their own questions.
#include <cstdint>
#include <optional>
#include <string>

#include "movieplaycontrol/export/dialogs.h"
#include "movieplaycontrol/model/export.h"
#include "movieplaycontrol/model/interfaces.h"
#include "platform/forms/modalform.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace ql::exportui {

class TrackTree;

class QLMPC_API frmAVIExporterSetting : public forms::ModalForm, public AviExportDialog {
    Q_OBJECT
    Q_PROPERTY(int videoCompressionIndex READ videoCompressionIndex WRITE setVideoCompressionIndex)
    Q_PROPERTY(std::string OutputFileName READ OutputFileName)

public:
    explicit frmAVIExporterSetting(QWidget* parent = nullptr);
    ~frmAVIExporterSetting() override;

    int32_t videoCompressionIndex() const override { return m_compressionIndex; }
    // An index beyond the list selects RGB (0).
    void setVideoCompressionIndex(int32_t index) override;
    // False at once, showing nothing, when the source cannot be exported; else modal over owner,
    // True when an export finished and the side files were trimmed.
    Q_INVOKABLE bool ShowDialog(QWidget* owner, ql::qlPlayer& player, ql::views::qlVideoStreams* videos,
                                const std::string& fileName, int32_t first, int32_t last) override;
    // The AVI file's full path.
    std::string OutputFileName() const override { return m_output; }

protected:
    enum class Target { File, Folder };
    frmAVIExporterSetting(QWidget* parent, Target target);

    void showEvent(QShowEvent* event) override;

private:

    void build();
    void firstActivation();
    void validate();
    void showOutput();
    void cmdBrowsFileName_Click();
    void browseFile();
    void browseFolder();
    void cmdOK_Click();
    // Adds every video stream to the exporter; false (after the message) when a duration is unusable.
    bool addStreams(class AVICropExporter& exporter);
    void appendSampleRate();
    void error(const char* text, const QString& title);

    const Target m_target;
    int32_t m_compressionIndex = 0;
    qlPlayer* m_player = nullptr;
    qlVideoStreams* m_videos = nullptr;
    ComPtr<_qlMovie> m_movie;
    std::string m_source;
    int32_t m_first = 0;
    int32_t m_last = 0;
    std::string m_output;
    std::optional<int32_t> m_playbackDuration;
    double m_sampleRate = 0;
    bool m_activated = false;

    QLineEdit* m_fileName = nullptr;
    QTreeWidget* m_tree = nullptr;
    TrackTree* m_tracks = nullptr;
    QComboBox* m_compression = nullptr;
    QRadioButton* m_ownRate = nullptr;
    QRadioButton* m_playbackRate = nullptr;
    QPushButton* m_ok = nullptr;
};

class QLMPC_API frmAVIFolderExporterSetting : public frmAVIExporterSetting {
    Q_OBJECT

public:
    explicit frmAVIFolderExporterSetting(QWidget* parent = nullptr);
};

} // namespace ql::exportui
