#pragma once
// frmExportPlayRange: saves the player's play range as a new movie of the same kind under a new
// name, with the tracks the user keeps and every side file cut to match (the tools' trim export).
// frmFolderExportPlayRange: the same into a new folder beside the movie's, for folders that hold
// sync data, where the tools refuse a new movie.
//
// Both follow the modal protocol of dialogs.h: ShowDialog answers True when the movie was saved,
// and TargetFileName and the include lists are then read from the hidden dialog.
#include <QString>

#include <array>
#include <cstdint>
#include <string>

#include "movieplaycontrol/export/dialogs.h"
#include "movieplaycontrol/export/form_parts.h"
#include "movieplaycontrol/export/movie_facts.h"
#include "movieplaycontrol/export/track_tree.h"
#include "platform/forms/modalform.h"

class QLabel;

namespace ql::exportui {

// x, y, width, height per video track; the trim export takes 33 of them.
using RoiRecords = std::array<std::array<int32_t, 4>, 33>;

// The regions of interest of the grid's panes, one per video stream that has a pane, rounded half
// to even; the other records stay zero.
QLMPC_API RoiRecords roiRecords(const qlVideoStreams* videos, int videoStreams);

class QLMPC_API frmExportPlayRange : public forms::ModalForm, public PlayRangeSaveDialog {
    Q_OBJECT
    Q_PROPERTY(std::string TargetFileName READ TargetFileName)

public:
    explicit frmExportPlayRange(QWidget* parent = nullptr);

    Q_INVOKABLE bool ShowDialog(QWidget* frmOwner, ql::qlPlayer& usrPlayer,
                                ql::views::qlVideoStreams* usrVideos) override;
    std::string TargetFileName() const override { return m_target; }
    Q_INVOKABLE ql::exportui::IncludeList GetIncludeVideoList() const { return m_videoList; }
    Q_INVOKABLE ql::exportui::IncludeList GetIncludeAudioList() const { return m_audioList; }

protected:
    // The folder variant's differences.
    virtual std::string proposeTarget(const std::string& source) const;
    virtual std::string shownTarget(const std::string& target) const;
    virtual void browse();

    void setTarget(const std::string& target);
    const std::string& source() const { return m_facts.fileName; }
    const std::string& target() const { return m_target; }
    QLabel* fileNameLabel() const { return m_lblFileName; }
    void showEvent(QShowEvent* event) override;

private:
    void validate();
    void save();
    // Tells the user that the copy's comment file was refused or could not be written.
    void commentsFailed(HRESULT failure);

    TargetControls m_controls;
    QLabel* m_lblFileName;

    MovieFacts m_facts;
    qlVideoStreams* m_videos = nullptr;
    std::string m_target;
    int32_t m_first = 0;
    int32_t m_last = -1;
    IncludeList m_videoList{};
    IncludeList m_audioList{};
};

class QLMPC_API frmFolderExportPlayRange : public frmExportPlayRange {
    Q_OBJECT

public:
    explicit frmFolderExportPlayRange(QWidget* parent = nullptr);

protected:
    std::string proposeTarget(const std::string& source) const override;
    std::string shownTarget(const std::string& target) const override;
    void browse() override;
};

} // namespace ql::exportui
