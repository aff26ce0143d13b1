/*
 * Tests the grid control that lays out up to eight video panes over one shared source and forwards
 * per-pane getters and setters by pane index, returning S_OK or E_INVALIDARG. The fixture shows a
 * 600 x 300 grid with a two-track recording. The answer helper calls a getter through a member
 * pointer and checks that it succeeds. Cases cover cell placement, column and count limits, panes
 * kept when the count shrinks, refused indices, painting held by nested PaintBatch guards, export
 * requests and properties written only when they differ from their defaults.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QSignalSpy>

#include <memory>

#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "movieplaycontrol/views/tests/views_fixture.h"
#include "movieplaycontrol/views/videoview.h"
#include "testsupport/qt_application.h"

namespace {

using ql::views::qlVideoStreams;

class ViewsStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(video);
        // Shown at a fixed size so cell geometry can be checked exactly.
        grid.resize(600, 300);
        grid.show();
        grid.setVideo(video.get());
    }
    QRect cell(int i) const { return grid.pane(i)->geometry(); }
    // What a getter of the grid answers for pane i; the call must succeed.
    template <class T, class Get>
    T answer(Get get, int i) const
    {
        T value{};
        EXPECT_EQ((grid.*get)(i, value), S_OK) << "pane " << i;
        return value;
    }
    int streamIndex(int i) const { return answer<int>(&qlVideoStreams::StreamIndex, i); }
    double zoom(int i) const { return answer<double>(&qlVideoStreams::Zoom, i); }
    bool fitMode(int i) const { return answer<bool>(&qlVideoStreams::FitMode, i); }
    ql::_qlVideo* videoStream(int i) const { return answer<ql::_qlVideo*>(&qlVideoStreams::videoStream, i); }

    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    ql::ComPtr<ql::_qlVideo> video = viewstest::openRecording(folder, {viewstest::track(), viewstest::track()});
    qlVideoStreams grid;
};

TEST_F(ViewsStreams, GridPlacesPanesRowByRow)
{
    struct Row {
        int panes;
        int columns;
        int pane;
        QRect cell;
    };
    // Columns are the smaller of the pane count and the maximum, rows as many as needed, and cells
    // share 600 x 300 equally. 5 panes in 4 columns give 150 x 150 cells, with pane 4 starting the
    // second row. 8 panes in 3 columns give 200 x 100 cells, with pane 7 at row 2, column 1, that
    // is (200, 200).
    for (const Row row : {Row{3, 4, 0, {0, 0, 200, 300}}, Row{3, 4, 2, {400, 0, 200, 300}},
                          Row{5, 4, 3, {450, 0, 150, 150}}, Row{5, 4, 4, {0, 150, 150, 150}},
                          Row{8, 3, 7, {200, 200, 200, 100}}, Row{1, 4, 0, {0, 0, 600, 300}}}) {
        grid.setMaximumCols(row.columns);
        grid.setStreamCount(row.panes);
        EXPECT_EQ(cell(row.pane), row.cell) << row.panes << "/" << row.columns << " pane " << row.pane;
        EXPECT_TRUE(grid.pane(row.pane)->isVisible());
    }
    struct Clamp {
        int written;
        int stored;
    };
    // The maximum column count is clamped into 1..8.
    for (const Clamp c : {Clamp{0, 1}, Clamp{20, 8}, Clamp{-3, 1}, Clamp{5, 5}}) {
        grid.setMaximumCols(c.written);
        EXPECT_EQ(grid.MaximumCols(), c.stored);
    }
}

TEST_F(ViewsStreams, PaneCountChangesKeepTheRemainingPanes)
{
    grid.setStreamCount(4);
    ASSERT_EQ(grid.StreamCount(), 4);
    // New panes show stream 0 of the shared video, fitted, at 100.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(streamIndex(i), 0);
        EXPECT_TRUE(fitMode(i));
        EXPECT_EQ(zoom(i), 100);
        EXPECT_EQ(videoStream(i), video.get());
    }
    // The source has two tracks, so index 1 is accepted, while 2 and -1 are refused and the pane
    // stays on 1.
    EXPECT_EQ(grid.setStreamIndex(1, 1), S_OK);
    // A stream the source does not have is refused, as a pane the grid does not have is.
    for (const int stream : {2, -1}) {
        EXPECT_EQ(grid.setStreamIndex(1, stream), E_INVALIDARG) << stream;
        EXPECT_EQ(streamIndex(1), 1);
    }
    EXPECT_EQ(grid.setStreamIndex(1, 1), S_OK) << "the index it already shows";
    // The grid has panes 0..3, so pane 4 is refused.
    EXPECT_EQ(grid.setStreamIndex(4, 0), E_INVALIDARG);
    grid.setZoom(1, 250);
    // Pane 1's object, zoom, track and crop are recorded to show they survive a shrink.
    ql::views::qlVideoStream* kept = grid.pane(1);
    kept->setCropMode(true);
    kept->view()->SetROI(10, 20, 110, 70);
    kept->setCropMode(false);

    // 9 is above the limit, 0 below it and 4 the current count, so none of them changes the grid.
    for (const int ignored : {9, 0, 4})
        grid.setStreamCount(ignored);
    EXPECT_EQ(grid.StreamCount(), 4);
    grid.setStreamCount(2);
    ASSERT_EQ(grid.StreamCount(), 2);
    // Shrinking removes panes from the end, so pane 1 is the same object with its state.
    EXPECT_EQ(grid.pane(1), kept);
    EXPECT_EQ(streamIndex(1), 1);
    EXPECT_EQ(zoom(1), 250);
    double sx, sy, ex, ey;
    ASSERT_EQ(grid.GetROI(1, sx, sy, ex, ey), S_OK);
    EXPECT_EQ((std::array{sx, sy, ex, ey}), (std::array{10.0, 20.0, 110.0, 70.0}));
    // The source, not the cropped wrapper.
    EXPECT_EQ(videoStream(1), video.get());
}

// Every member given an index without a pane fails, changes nothing and leaves its
// out-parameters as they were.
TEST_F(ViewsStreams, MembersGivenAnIndexWithoutAPaneFail)
{
    grid.setStreamCount(2);
    grid.SetWriteStatus(1, true);
    // Index 2 is one past the last pane, 8 far beyond it and -1 below the first.
    for (const int index : {2, -1, 8}) {
        SCOPED_TRACE(index);
        bool on = true;
        int stream = 7;
        double value = 3.5;
        ql::_qlVideo* source = video.get();
        double sx = 1, sy = 2, ex = 3, ey = 4;
        EXPECT_EQ(grid.isWrite(index, on), E_INVALIDARG);
        EXPECT_EQ(grid.FitMode(index, on), E_INVALIDARG);
        EXPECT_TRUE(on);
        EXPECT_EQ(grid.StreamIndex(index, stream), E_INVALIDARG);
        EXPECT_EQ(stream, 7);
        EXPECT_EQ(grid.Zoom(index, value), E_INVALIDARG);
        EXPECT_EQ(value, 3.5);
        EXPECT_EQ(grid.videoStream(index, source), E_INVALIDARG);
        EXPECT_EQ(source, video.get());
        EXPECT_EQ(grid.GetROI(index, sx, sy, ex, ey), E_INVALIDARG);
        EXPECT_EQ((std::array{sx, sy, ex, ey}), (std::array{1.0, 2.0, 3.0, 4.0}));
        EXPECT_EQ(grid.SetWriteStatus(index, false), E_INVALIDARG);
        EXPECT_EQ(grid.setStreamIndex(index, 1), E_INVALIDARG);
        EXPECT_EQ(grid.setZoom(index, 250), E_INVALIDARG);
        EXPECT_EQ(grid.setFitMode(index, false), E_INVALIDARG);
    }
    EXPECT_EQ(grid.StreamCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(streamIndex(i), 0);
        EXPECT_EQ(zoom(i), 100);
        EXPECT_TRUE(fitMode(i));
    }
    // The write status set on pane 1 before the loop is kept, and pane 0's stays off.
    EXPECT_TRUE(answer<bool>(&qlVideoStreams::isWrite, 1));
    EXPECT_FALSE(answer<bool>(&qlVideoStreams::isWrite, 0));
}

TEST_F(ViewsStreams, PanesInABatchPaintOnceAtItsEndPaneZeroFirst)
{
    auto other = viewstest::openRecording(folder, {viewstest::track(), viewstest::track(320, 240)}, "other");
    ASSERT_TRUE(other);
    grid.setStreamCount(3);
    std::vector<int> order;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const auto watch = [&](int i) {
        ql::views::qlVideoView* view = grid.pane(i)->view();
        spies.push_back(std::make_unique<QSignalSpy>(view, &ql::views::qlVideoView::Render));
        QObject::connect(view, &ql::views::qlVideoView::Render, [&order, i] { order.push_back(i); });
    };
    {
        // Painting is held while a guard lives; with nested guards, panes paint only when the
        // outermost ends.
        const qlVideoStreams::PaintBatch batch(&grid);
        grid.setVideo(other.get());
        grid.setStreamCount(2); // pane 2 goes while held
        grid.setStreamCount(4); // new panes 2 and 3 are held too
        // Spies attach after the count changes, to the four panes that exist when the batch ends.
        for (int i = 0; i < 4; ++i)
            watch(i);
        {
            const qlVideoStreams::PaintBatch inner(&grid);
            grid.setStreamIndex(1, 1);
            grid.setStreamIndex(3, 1);
        }
        EXPECT_TRUE(order.empty()) << "the inner batch ended, the outer still holds";
        grid.setZoom(1, 50);
    }
    // Each pane renders exactly once at the end, in pane order, after every change in the batch.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(spies[size_t(i)]->count(), 1) << "pane " << i;
    EXPECT_EQ(streamIndex(3), 1);
    // After the batch each change paints again at once.
    grid.setZoom(2, 50);
    EXPECT_EQ(spies[2]->count(), 2);
}

TEST_F(ViewsStreams, ExportRequestCarriesThePanesStreamAndWrapper)
{
    grid.setStreamCount(3);
    grid.setIsEnabledSaveAsAVI(true);
    std::vector<std::pair<int, ql::_qlVideo*>> requests;
    QObject::connect(&grid, &qlVideoStreams::RequestExportAVI,
                     [&](int index, ql::_qlVideo* clip) { requests.emplace_back(index, clip); });
    // Pane 2 shows stream 0 by default, so the request carries 0, not the pane's position 2,
    // together with that pane's crop wrapper.
    grid.pane(2)->findChild<QAbstractButton*>("cmdExport")->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, 0);
    EXPECT_EQ(requests[0].second, grid.pane(2)->ViewVideo());
}

TEST_F(ViewsStreams, PersistedPropertiesWithDefaultsNotWritten)
{
    ql::forms::MemoryPropertyBag bag;
    grid.writeProperties(bag);
    // A grid left at its defaults writes no names at all.
    EXPECT_TRUE(bag.names().isEmpty());

    grid.setIsEnabledSaveAsAVI(true);
    grid.setMaximumCols(3);
    grid.setStreamCount(5);
    grid.writeProperties(bag);
    // Only the three changed properties are written, in this order.
    EXPECT_EQ(bag.names(), (QStringList{"IsEnabledSaveAsAVI", "MaximumCols", "StreamCount"}));

    qlVideoStreams loaded;
    loaded.readProperties(bag);
    EXPECT_TRUE(loaded.IsEnabledSaveAsAVI());
    EXPECT_EQ(loaded.MaximumCols(), 3);
    EXPECT_EQ(loaded.StreamCount(), 5);
    // Loaded settings reach the panes too: pane 4 exists and has export enabled.
    EXPECT_TRUE(loaded.pane(4)->IsEnabledSaveAsAVI());

    qlVideoStreams fresh;
    // An empty bag leaves the defaults: export off, four columns, one pane.
    fresh.readProperties(ql::forms::MemoryPropertyBag{});
    EXPECT_FALSE(fresh.IsEnabledSaveAsAVI());
    EXPECT_EQ(fresh.MaximumCols(), 4);
    EXPECT_EQ(fresh.StreamCount(), 1);
}

} // namespace
