/*
 * Builds and runs the export dialogs' track tree on a QTreeWidget that the dialog owns. The
 * constructor makes both group nodes with style icons and connects the widget's signals. build
 * adds one child per video stream and either one audio child or deletes the audio group; activate
 * checks everything once. Every check change reaches onItemChanged through itemChanged, and
 * m_applying marks the changes this class makes itself. That way the rules run once per outside
 * change, followed by a single checksChanged. The queries read check states straight from the
 * items.
 */
#include "movieplaycontrol/export/track_tree.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

namespace ql::exportui {

namespace {

constexpr int kKeyRole = Qt::UserRole;

// Every node, group or track, starts checked and user-checkable, with its key in UserRole. The
// icon is set only when the style gave one.
QTreeWidgetItem* makeNode(const QString& key, const QString& text, const QIcon& icon)
{
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kKeyRole, key);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    if (!icon.isNull())
        item->setIcon(0, icon);
    return item;
}

bool checked(const QTreeWidgetItem* item)
{
    // Only Qt::Checked counts; a partial state reads as unchecked.
    return item->checkState(0) == Qt::Checked;
}

bool childChecked(const QTreeWidgetItem* group, int index)
{
    // False for a null group or an index outside its children, so callers may ask about any index.
    return group && index >= 0 && index < group->childCount() && checked(group->child(index));
}

IncludeList listOf(const QTreeWidgetItem* group)
{
    IncludeList list{};
    if (!group)
        return list;
    // Child j fills entry j; entries past the last child stay 0, and children past the 33 entries
    // are not listed. Example: two tracks with the first unchecked give {0, 1, 0, ...}.
    for (int j = 0; j < group->childCount() && j < int(list.size()); ++j)
        list[size_t(j)] = checked(group->child(j)) ? 1 : 0;
    return list;
}

bool anyChecked(const QTreeWidgetItem* group)
{
    // A removed (null) audio group counts as having nothing checked.
    if (!group)
        return false;
    for (int j = 0; j < group->childCount(); ++j) {
        if (checked(group->child(j)))
            return true;
    }
    return false;
}

} // namespace

// The widget is the QObject parent, so this object is deleted together with the dialog's tree.
TrackTree::TrackTree(QTreeWidget* tree) : QObject(tree), m_tree(tree)
{
    m_tree->setColumnCount(1);
    m_tree->header()->hide();
    // Double-click must not collapse a group: the rule is to expand both again.
    m_tree->setExpandsOnDoubleClick(false);
    // Uses the widget's style, falls back to the application's, and shows no icons if neither
    // exists.
    QStyle* style = m_tree->style() ? m_tree->style() : QApplication::style();
    const QIcon videoIcon = style ? style->standardIcon(QStyle::SP_DesktopIcon) : QIcon();
    const QIcon audioIcon = style ? style->standardIcon(QStyle::SP_MediaVolume) : QIcon();
    // Icons are used only when both were found, so one group never shows a picture while the other
    // shows none.
    m_iconsLoaded = !videoIcon.isNull() && !audioIcon.isNull();
    m_video = makeNode(QStringLiteral("Video"), QStringLiteral("映像"), m_iconsLoaded ? videoIcon : QIcon());
    m_audio = makeNode(QStringLiteral("Audio"), QStringLiteral("音声"), m_iconsLoaded ? audioIcon : QIcon());
    m_tree->addTopLevelItem(m_video);
    m_tree->addTopLevelItem(m_audio);
    expandGroups();
    connect(m_tree, &QTreeWidget::itemChanged, this, &TrackTree::onItemChanged);
    // Connected only after both groups are built and added, so setting them up runs no rule.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { expandGroups(); });
}

void TrackTree::build(int videoStreams, bool hasAudio)
{
    // While m_applying is set, onItemChanged ignores what build does, so build emits no
    // checksChanged.
    m_applying = true;
    const QIcon videoIcon = m_video->icon(0);
    for (int i = 0; i < videoStreams; ++i) {
        // The index is padded to two digits, so stream 2 becomes "Video Track02". The name serves
        // as both key and text.
        const QString name = QStringLiteral("Video Track%1").arg(i, 2, 10, QLatin1Char('0'));
        m_video->addChild(makeNode(name, name, videoIcon));
    }
    if (hasAudio && m_audio) {
        const QString name = QStringLiteral("Audio Full Track");
        m_audio->addChild(makeNode(name, name, m_audio->icon(0)));
    } else if (m_audio) {
        // Deleting the item also takes it out of the widget. m_audio then stays null, and every
        // audio query checks for that.
        delete m_audio;
        m_audio = nullptr;
    }
    m_video->setCheckState(0, Qt::Checked);
    m_applying = false;
    expandGroups();
}

void TrackTree::activate()
{
    if (m_activated)
        return;
    // m_activated is set once and never cleared, so the dialog may call this on every activation.
    m_activated = true;
    m_applying = true;
    // All groups and children are checked inside m_applying, so no rule runs per item; one
    // checksChanged follows.
    for (QTreeWidgetItem* group : {m_video, m_audio}) {
        if (!group)
            continue;
        group->setCheckState(0, Qt::Checked);
        for (int j = 0; j < group->childCount(); ++j)
            group->child(j)->setCheckState(0, Qt::Checked);
    }
    m_applying = false;
    m_tree->setCurrentItem(m_video);
    Q_EMIT checksChanged();
}

int TrackTree::videoTrackCount() const
{
    // No null check is needed: m_video is made in the constructor and is never deleted here.
    return m_video->childCount();
}

int TrackTree::audioTrackCount() const
{
    return m_audio ? m_audio->childCount() : 0;
}

bool TrackTree::videoTrackChecked(int index) const
{
    return childChecked(m_video, index);
}

bool TrackTree::audioTrackChecked(int index) const
{
    return childChecked(m_audio, index);
}

bool TrackTree::anyVideoChecked() const
{
    return anyChecked(m_video);
}

bool TrackTree::anyAudioChecked() const
{
    return anyChecked(m_audio);
}

IncludeList TrackTree::includeVideoList() const
{
    return listOf(m_video);
}

IncludeList TrackTree::includeAudioList() const
{
    return listOf(m_audio);
}

void TrackTree::onItemChanged(QTreeWidgetItem* item, int column)
{
    // Changes made by the rules themselves come back through this signal: apply nothing twice.
    if (m_applying || column != 0 || !item)
        return;
    m_applying = true;
    const Qt::CheckState state = item->checkState(0);
    // A group's state is copied to each child. Each copy comes back through itemChanged and is
    // ignored while m_applying is set.
    if (item == m_video || item == m_audio) {
        for (int j = 0; j < item->childCount(); ++j)
            item->child(j)->setCheckState(0, state);
    } else if (state != Qt::Checked && item->parent()) {
        item->parent()->setCheckState(0, Qt::Unchecked);
    }
    m_applying = false;
    // Sent for every outside change in column 0, even when no rule applied.
    Q_EMIT checksChanged();
}

void TrackTree::expandGroups()
{
    // m_video always exists; only the audio group may have been removed by build.
    m_video->setExpanded(true);
    if (m_audio)
        m_audio->setExpanded(true);
}

} // namespace ql::exportui
