#pragma once
// The track tree of the export dialogs: a QTreeWidget with check boxes, two groups ("映像", key
// "Video"; "音声", key "Audio") and one child per track, "Video Track00", "Video Track01", ...
// and "Audio Full Track". A child's position under its group is the track index the tools take.
//
// Check rules: a group passes its new state to every child; a track that is unchecked unchecks its
// group (checking a track leaves the group as it is). Double-clicking re-expands both groups.
// The dialogs enable OK by `canSave`: at least one video track checked and a target named.
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>

#include "movieplaycontrol/model/export.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace ql::exportui {

// Entry j is 1 when track j of that kind is kept; 33 entries, the tools read the first 32.
using IncludeList = std::array<int32_t, 33>;

class QLMPC_API TrackTree : public QObject {
    Q_OBJECT

public:
    // Takes over `tree` (kept by its dialog): check boxes, pictures from the style, both groups
    // made and expanded.
    explicit TrackTree(QTreeWidget* tree);

    // One checked child per video stream; one checked audio child when hasAudio, else the
    // "Audio" group goes. Called once, before the dialog shows.
    void build(int videoStreams, bool hasAudio);
    // The dialog's first activation: every node checked, the "Video" group selected. Later
    // activations (after a file dialog or a message box) keep the user's checks.
    void activate();

    QTreeWidget* widget() const { return m_tree; }
    QTreeWidgetItem* videoGroup() const { return m_video; }
    QTreeWidgetItem* audioGroup() const { return m_audio; } // null once removed
    // False when the style had no picture for a group: the tree then shows none.
    bool iconsLoaded() const { return m_iconsLoaded; }

    int videoTrackCount() const;
    int audioTrackCount() const;
    bool videoTrackChecked(int index) const;
    bool audioTrackChecked(int index) const;
    bool anyVideoChecked() const;
    bool anyAudioChecked() const;
    bool canSave(const QString& target) const { return anyVideoChecked() && !target.isEmpty(); }

    IncludeList includeVideoList() const;
    IncludeList includeAudioList() const;

Q_SIGNALS:
    // After a check and its rules were applied: the dialog re-runs its validation.
    void checksChanged();

private:
    void onItemChanged(QTreeWidgetItem* item, int column);
    void expandGroups();

    QTreeWidget* m_tree;
    QTreeWidgetItem* m_video = nullptr;
    QTreeWidgetItem* m_audio = nullptr;
    bool m_iconsLoaded = false;
    bool m_activated = false;
    bool m_applying = false;
};

} // namespace ql::exportui
