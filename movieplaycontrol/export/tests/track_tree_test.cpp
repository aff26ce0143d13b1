/*
 * Drives TrackTree on a shown QTreeWidget under a scoped application and checks its nodes, keys,
 * texts, check rules, canSave and include lists. The fixture's make follows a dialog's order:
 * construct, build, count checksChanged, show and wait for exposure, then activate. Checks are
 * changed with setCheckState, which reaches TrackTree through the widget's itemChanged signal.
 * Double clicks are real mouse events sent to the viewport.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>

#include <memory>

#include "movieplaycontrol/export/track_tree.h"
#include "testsupport/qt_application.h"

namespace {

using ql::exportui::IncludeList;
using ql::exportui::TrackTree;

class TrackTreeTest : public ::testing::Test {
protected:
    void make(int videos, bool audio)
    {
        widget = std::make_unique<QTreeWidget>();
        // TrackTree takes the widget as its QObject parent, so destroying the widget through the
        // unique_ptr deletes the tree too; that is why tree is a plain pointer.
        tree = new TrackTree(widget.get());
        tree->build(videos, audio);
        QObject::connect(tree, &TrackTree::checksChanged, [this] { ++changes; });
        widget->show();
        // An ASSERT inside a void helper only returns from make. The calling test keeps running
        // after a failed exposure.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        tree->activate();
    }
    QTreeWidgetItem* video(int j) const { return tree->videoGroup()->child(j); }
    // A real double click: the view takes it only after a press on the same row.
    void doubleClick(QTreeWidgetItem* item) const
    {
        const QPoint at = widget->visualItemRect(item).center();
        QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(widget->viewport(), Qt::LeftButton, {}, at);
    }
    static void click(QTreeWidgetItem* item, bool on) { item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked); }

    // Declared before widget, so it is destroyed after it: members are destroyed in reverse order,
    // and the widget goes while the application still exists.
    qltest::ScopedApplication app;
    std::unique_ptr<QTreeWidget> widget;
    TrackTree* tree = nullptr;
    int changes = 0;
};

TEST_F(TrackTreeTest, NodesCarryTheDocumentedKeysAndTexts)
{
    make(3, true);
    ASSERT_EQ(widget->topLevelItemCount(), 2);
    EXPECT_EQ(tree->videoGroup()->text(0), QStringLiteral("映像"));
    EXPECT_EQ(tree->videoGroup()->data(0, Qt::UserRole).toString(), "Video");
    EXPECT_EQ(tree->audioGroup()->text(0), QStringLiteral("音声"));
    EXPECT_EQ(tree->audioGroup()->data(0, Qt::UserRole).toString(), "Audio");
    EXPECT_EQ(video(0)->text(0), "Video Track00");
    EXPECT_EQ(video(2)->text(0), "Video Track02");
    EXPECT_EQ(tree->audioGroup()->child(0)->text(0), "Audio Full Track");
    EXPECT_TRUE(tree->videoGroup()->isExpanded());
    EXPECT_EQ(widget->currentItem(), tree->videoGroup());
    EXPECT_EQ(tree->iconsLoaded(), !tree->videoGroup()->icon(0).isNull());
    const IncludeList all = tree->includeVideoList();
    // Entries are 0 or 1, so a sum of 3 over the first four means the three built tracks are 1 and
    // entry 3 is 0.
    EXPECT_EQ(all[0] + all[1] + all[2] + all[3], 3);
    EXPECT_EQ(tree->includeAudioList()[0], 1);
}

TEST_F(TrackTreeTest, OnlyVideoTracksDecideWhetherSavingIsAllowed)
{
    make(2, true);
    EXPECT_TRUE(tree->canSave("/t/out.avi"));
    EXPECT_FALSE(tree->canSave(""));
    click(video(0), false);
    click(video(1), false);
    EXPECT_FALSE(tree->canSave("/t/out.avi")) << "audio still checked must not count";
    EXPECT_TRUE(tree->anyAudioChecked());
    // The Video group stays unchecked after both tracks were unchecked. canSave turns true again
    // anyway, because it counts checked tracks, not the group.
    click(video(1), true);
    EXPECT_TRUE(tree->canSave("/t/out.avi"));
    EXPECT_GT(changes, 0);
    const IncludeList list = tree->includeVideoList();
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 1);
}

TEST_F(TrackTreeTest, GroupPassesItsStateButATrackOnlyUnchecksItsGroup)
{
    make(3, true);
    click(tree->videoGroup(), false);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(video(j)->checkState(0), Qt::Unchecked) << j;
    EXPECT_EQ(tree->audioGroup()->child(0)->checkState(0), Qt::Checked) << "the other group is left alone";
    // Checking a track leaves its unchecked group and its unchecked siblings as they are.
    click(video(1), true);
    EXPECT_EQ(tree->videoGroup()->checkState(0), Qt::Unchecked);
    EXPECT_EQ(video(0)->checkState(0), Qt::Unchecked);
    click(tree->videoGroup(), true);
    // This unchecks the group, but the group's rule does not run again while TrackTree applies its
    // own change. Because of that, the siblings keep their checks.
    click(video(2), false);
    EXPECT_EQ(tree->videoGroup()->checkState(0), Qt::Unchecked);
    EXPECT_EQ(video(0)->checkState(0), Qt::Checked) << "unchecking a track must not clear its siblings";
    click(tree->audioGroup(), false);
    EXPECT_EQ(tree->includeAudioList()[0], 0);
}

TEST_F(TrackTreeTest, DoubleClickExpandsBothGroupsAgain)
{
    make(2, true);
    tree->videoGroup()->setExpanded(false);
    tree->audioGroup()->setExpanded(false);
    // One double click expands both groups. The view's own expand-on-double-click is off, and
    // TrackTree expands both itself.
    doubleClick(tree->audioGroup());
    EXPECT_TRUE(tree->videoGroup()->isExpanded());
    EXPECT_TRUE(tree->audioGroup()->isExpanded());
}

TEST_F(TrackTreeTest, NoSoundMeansNoAudioGroupAndAnAllZeroList)
{
    make(1, false);
    EXPECT_EQ(tree->audioGroup(), nullptr);
    EXPECT_EQ(widget->topLevelItemCount(), 1);
    // The audio group was deleted, so the list stays all zero and the count is 0.
    EXPECT_EQ(tree->includeAudioList(), IncludeList{});
    EXPECT_EQ(tree->audioTrackCount(), 0);
    tree->videoGroup()->setExpanded(false);
    doubleClick(tree->videoGroup());
    EXPECT_TRUE(tree->videoGroup()->isExpanded());
}

TEST_F(TrackTreeTest, LaterActivationsKeepTheUsersChecks)
{
    make(2, true);
    click(video(0), false);
    click(tree->audioGroup(), false);
    // activate already ran in make, so this call returns at once.
    tree->activate();
    EXPECT_EQ(video(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(tree->includeAudioList()[0], 0);
}

} // namespace
