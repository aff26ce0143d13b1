/*
 * Lays out 1 to kMaxPanes qlVideoStream panes in a grid of at most m_maxCols columns. The
 * constructor adds one pane, and setStreamCount never goes below one, so the first pane always
 * exists: shared properties are read from it and written to every pane. Accessors that take a pane
 * index return E_INVALIDARG out of range. PaintBatch objects can nest; the outermost holds a view
 * PaintBatch for each pane, including panes added meanwhile, until it ends. Three properties are
 * saved to and restored from a property bag.
 */
#include "movieplaycontrol/views/streams.h"

#include <algorithm>
#include <cmath>

#include "movieplaycontrol/views/stream.h"

namespace ql::views {

// act's own result is dropped: S_OK means only that the pane existed.
template <class Act>
HRESULT qlVideoStreams::onPane(int index, Act&& act) const
{
    qlVideoStream* p = pane(index);
    if (!p)
        return E_INVALIDARG;
    act(*p);
    return S_OK;
}

qlVideoStreams::qlVideoStreams(QWidget* parent) : QWidget(parent)
{
    addPane();
    layoutPanes();
}

qlVideoStreams::~qlVideoStreams() = default;

qlVideoStream* qlVideoStreams::pane(int index) const
{
    // Valid indices run from 0 to StreamCount()−1.
    if (index < 0 || index >= StreamCount())
        return nullptr;
    return m_panes[size_t(index)];
}

void qlVideoStreams::addPane()
{
    auto* p = new qlVideoStream(this);
    p->setObjectName(QStringLiteral("usrStream"));
    // Index is the pane's position, taken before it is appended.
    p->setProperty("Index", StreamCount());
    connect(p, &qlVideoStream::RequestExportAVI, this, &qlVideoStreams::RequestExportAVI);
    // A pane added while a batch is open joins it, so it is released with the others.
    if (m_paintBatches > 0)
        holdPaint(p);
    if (!m_panes.empty()) {
        // A new pane copies the first pane's video and its export, crop-tool and information-bar
        // settings; its stream index, zoom, fit and write status start fresh.
        const qlVideoStream* first = m_panes.front();
        p->setVideo(first->Video());
        p->setIsEnabledSaveAsAVI(first->IsEnabledSaveAsAVI());
        p->setIsVisibleCropMode(first->IsVisibleCropMode());
        p->setIsVisibleInformationBar(first->IsVisibleInformationBar());
    }
    m_panes.push_back(p);
}

void qlVideoStreams::holdPaint(qlVideoStream* pane)
{
    m_heldPaints.push_back(std::make_unique<qlVideoView::PaintBatch>(pane->view()));
}

qlVideoStreams::PaintBatch::PaintBatch(qlVideoStreams* streams) : m_streams(streams)
{
    // Only the outermost batch holds the views; nested batches only add to the count.
    if (m_streams->m_paintBatches++ == 0) {
        for (qlVideoStream* p : m_streams->m_panes)
            m_streams->holdPaint(p);
    }
}

qlVideoStreams::PaintBatch::~PaintBatch()
{
    if (--m_streams->m_paintBatches > 0)
        return;
    // Taken out first: a paint's handlers may start another batch.
    auto held = std::move(m_streams->m_heldPaints);
    m_streams->m_heldPaints.clear();
    // Resetting each held batch ends the hold on that pane's view.
    for (auto& batch : held)
        batch.reset();
}

void qlVideoStreams::setMaximumCols(int columns)
{
    // Out-of-range values are clamped, so 0 becomes 1. The grid is laid out again even if nothing
    // changed, but the signal is sent only on a change.
    columns = std::clamp(columns, 1, kMaxPanes);
    const bool changed = columns != m_maxCols;
    m_maxCols = columns;
    layoutPanes();
    if (changed)
        emit propertyChanged(QStringLiteral("MaximumCols"));
}

void qlVideoStreams::setStreamCount(int count)
{
    // Counts out of range, or equal to the current count, are ignored without a signal.
    if (count < 1 || count > kMaxPanes || count == StreamCount())
        return;
    while (StreamCount() < count)
        addPane();
    while (StreamCount() > count) {
        // Panes are removed from the end, so the remaining panes keep their Index.
        delete m_panes.back();
        m_panes.pop_back();
    }
    layoutPanes();
    emit propertyChanged(QStringLiteral("StreamCount"));
}

void qlVideoStreams::layoutPanes()
{
    const int n = StreamCount();
    const int c = m_maxCols;
    // Column width uses at most n columns, while wrapping uses c. For example, 2 panes with c=4
    // give two half-width cells in one row, and 5 panes give 4 columns and 2 rows.
    const int columns = std::min(c, n);
    const int rows = (n + c - 1) / c;
    const double cellW = double(width()) / columns;
    const double cellH = double(height()) / rows;
    int column = 0;
    int row = 0;
    for (qlVideoStream* p : m_panes) {
        // Edges from the cell boundaries, so cells meet without gaps.
        const int left = int(std::lround(column * cellW));
        const int top = int(std::lround(row * cellH));
        p->setGeometry(left, top, int(std::lround((column + 1) * cellW)) - left, int(std::lround((row + 1) * cellH)) - top);
        p->setVisible(true);
        if (++column == c) {
            column = 0;
            ++row;
        }
    }
}

void qlVideoStreams::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPanes();
}

_qlVideo* qlVideoStreams::Video() const
{
    return m_panes.front()->Video();
}

void qlVideoStreams::setVideo(_qlVideo* video)
{
    for (qlVideoStream* p : m_panes)
        p->setVideo(video);
}

HRESULT qlVideoStreams::isWrite(int index, bool& on) const
{
    return onPane(index, [&](const qlVideoStream& p) { on = p.isWrite(); });
}

HRESULT qlVideoStreams::SetWriteStatus(int index, bool on)
{
    return onPane(index, [&](qlVideoStream& p) { p.setIsWrite(on); });
}

HRESULT qlVideoStreams::videoStream(int index, _qlVideo*& video) const
{
    return onPane(index, [&](const qlVideoStream& p) { video = p.Video(); });
}

HRESULT qlVideoStreams::GetROI(int index, double& sx, double& sy, double& ex, double& ey) const
{
    return onPane(index, [&](const qlVideoStream& p) { p.GetROI(sx, sy, ex, ey); });
}

HRESULT qlVideoStreams::StreamIndex(int index, int& stream) const
{
    return onPane(index, [&](const qlVideoStream& p) { stream = p.VideoIndex(); });
}

HRESULT qlVideoStreams::setStreamIndex(int index, int stream)
{
    qlVideoStream* p = pane(index);
    return p ? p->setVideoIndex(stream) : E_INVALIDARG;
}

HRESULT qlVideoStreams::Zoom(int index, double& percent) const
{
    return onPane(index, [&](const qlVideoStream& p) { percent = p.Zoom(); });
}

HRESULT qlVideoStreams::setZoom(int index, double percent)
{
    return onPane(index, [&](qlVideoStream& p) { p.setZoom(percent); });
}

HRESULT qlVideoStreams::FitMode(int index, bool& on) const
{
    return onPane(index, [&](const qlVideoStream& p) { on = p.FitMode(); });
}

HRESULT qlVideoStreams::setFitMode(int index, bool on)
{
    return onPane(index, [&](qlVideoStream& p) { p.setFitMode(on); });
}

void qlVideoStreams::Update()
{
    for (qlVideoStream* p : m_panes)
        p->Update();
}

bool qlVideoStreams::IsEnabledSaveAsAVI() const
{
    return m_panes.front()->IsEnabledSaveAsAVI();
}

void qlVideoStreams::setIsEnabledSaveAsAVI(bool on)
{
    // The change is judged against the first pane before any pane is updated.
    const bool changed = on != IsEnabledSaveAsAVI();
    for (qlVideoStream* p : m_panes)
        p->setIsEnabledSaveAsAVI(on);
    if (changed)
        emit propertyChanged(QStringLiteral("IsEnabledSaveAsAVI"));
}

bool qlVideoStreams::IsVisibleCropMode() const
{
    return m_panes.front()->IsVisibleCropMode();
}

void qlVideoStreams::setIsVisibleCropMode(bool on)
{
    for (qlVideoStream* p : m_panes)
        p->setIsVisibleCropMode(on);
}

bool qlVideoStreams::IsVisibleInformationBar() const
{
    return m_panes.front()->IsVisibleInformationBar();
}

void qlVideoStreams::setIsVisibleInformationBar(bool on)
{
    for (qlVideoStream* p : m_panes)
        p->setIsVisibleInformationBar(on);
}

void qlVideoStreams::readProperties(const forms::PropertyBag& bag)
{
    // The defaults match those passed to writeProperties; the column limit is set before the
    // count, so the new panes are laid out in the restored grid.
    setIsEnabledSaveAsAVI(bag.readBool(QStringLiteral("IsEnabledSaveAsAVI"), false));
    setMaximumCols(bag.readInt(QStringLiteral("MaximumCols"), 4));
    setStreamCount(bag.readInt(QStringLiteral("StreamCount"), 1));
}

void qlVideoStreams::writeProperties(forms::PropertyBag& bag) const
{
    bag.writeProperty(QStringLiteral("IsEnabledSaveAsAVI"), IsEnabledSaveAsAVI(), false);
    bag.writeProperty(QStringLiteral("MaximumCols"), MaximumCols(), 4);
    bag.writeProperty(QStringLiteral("StreamCount"), StreamCount(), 1);
}

} // namespace ql::views
