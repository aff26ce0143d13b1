#pragma once
// qlVideoView: one video stream of a qlVideo drawn at a zoom around a centre or fitted to the
// area, with a region of interest and gesture events. The geometry lives in ViewGeometry / Roi
// (geometry.h); this widget keeps the source, paints synchronously into its persistent image
// through its DC (hdc) in Update / Measure, raises the documented events, and turns mouse input
// into gestures. Children placed in it (the pane's overlay shapes) are drawn by the pane.
//
// The gesture clock, the double-click time and the cursor position are injectable, and the 100 ms
// out-of-view monitor tick may be called directly, so tests drive gestures without waiting.
#include <QPoint>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

#include "movieplaycontrol/model/export.h"
#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/views/geometry.h"
#include "platform/forms/picturebox.h"
#include "platform/forms/propertybag.h"

class QTimer;

namespace ql::views {

// HRESULT of the members that need the image size when there is no source.
constexpr HRESULT kNoSourceError = static_cast<HRESULT>(0x8000000Au);
// Shown in place of the picture when the movie could not read the frame asked for.
constexpr const char16_t* kFrameUnreadText = u"このコマの画像を読み込めませんでした。";

class QLMPC_API qlVideoView : public ql::forms::PictureBox, public forms::PersistentProperties {
    Q_OBJECT
    Q_PROPERTY(ql::_qlVideo* Video READ Video WRITE setVideo)
    Q_PROPERTY(int VideoIndex READ VideoIndex WRITE setVideoIndex)
    Q_PROPERTY(int FitMode READ FitMode WRITE setFitMode)
    Q_PROPERTY(double Zoom READ Zoom WRITE setZoom)
    Q_PROPERTY(double ActualZoom READ ActualZoom)
    Q_PROPERTY(double CenterOfViewX READ CenterOfViewX WRITE setCenterOfViewX)
    Q_PROPERTY(double CenterOfViewY READ CenterOfViewY WRITE setCenterOfViewY)
    Q_PROPERTY(double ActualCenterOfViewX READ ActualCenterOfViewX)
    Q_PROPERTY(double ActualCenterOfViewY READ ActualCenterOfViewY)
    Q_PROPERTY(int MousePointer READ MousePointer WRITE setMousePointer)
    Q_PROPERTY(int hdc READ hdcValue)
    Q_PROPERTY(qulonglong hwnd READ hwnd)
public:
    explicit qlVideoView(QWidget* parent = nullptr);
    ~qlVideoView() override;

    _qlVideo* Video() const { return m_video.get(); }
    // The same object again does nothing; another (or null) validates the index.
    void setVideo(_qlVideo* video);
    int VideoIndex() const { return m_videoIndex; }
    void setVideoIndex(int index);
    int FitMode() const { return m_geometry.fitMode(); }
    void setFitMode(int mode);
    double Zoom() const { return m_geometry.zoom(); }
    void setZoom(double zoom);
    double ActualZoom() const { return m_geometry.actualZoom(); }
    double CenterOfViewX() const { return m_geometry.center().x; }
    double CenterOfViewY() const { return m_geometry.center().y; }
    void setCenterOfViewX(double x) { SetCenterOfView(x, CenterOfViewY()); }
    void setCenterOfViewY(double y) { SetCenterOfView(CenterOfViewX(), y); }
    double ActualCenterOfViewX() const { return m_geometry.actualCenter().x; }
    double ActualCenterOfViewY() const { return m_geometry.actualCenter().y; }
    int MousePointer() const { return m_mousePointer; }
    // 0 arrow, 2 cross, 6 / 8 diagonals, 7 vertical, 9 horizontal, 15 four-way; others the arrow.
    void setMousePointer(int pointer);
    // The DC id of the view's picture (platform/gdi), as automation clients pass it.
    int32_t hdcValue() { return hdcId(); }
    qulonglong hwnd() const { return static_cast<qulonglong>(winId()); }

    Q_INVOKABLE void GetCenterOfView(double& x, double& y) const;
    Q_INVOKABLE void SetCenterOfView(double x, double y);
    Q_INVOKABLE void ResetCenterOfView();
    Q_INVOKABLE void GetActualCenterOfView(double& x, double& y) const;
    Q_INVOKABLE void GetSourceArea(double& x, double& y, double& w, double& h) const;
    Q_INVOKABLE void Update();
    Q_INVOKABLE void Measure();
    // The last paint found the movie unable to read its frame and showed kFrameUnreadText.
    bool FrameUnread() const { return m_frameUnread; }

    // While a batch lives, paints (and Render) wait: the view paints once when the last batch ends,
    // if anything asked for a paint. A source change sets index, fit and centre one after another,
    // and each would draw the whole frame.
    class QLMPC_API PaintBatch {
    public:
        explicit PaintBatch(qlVideoView* view);
        ~PaintBatch();
        PaintBatch(const PaintBatch&) = delete;
        PaintBatch& operator=(const PaintBatch&) = delete;

    private:
        QPointer<qlVideoView> m_view; // a pane removed meanwhile has nothing left to paint
    };
    Q_INVOKABLE HRESULT GetSourceSize(double& w, double& h) const;
    Q_INVOKABLE void GetTargetSize(double& w, double& h) const;
    Q_INVOKABLE void GetSourcePointFromTargetPoint(double tx, double ty, double& sx, double& sy) const;
    Q_INVOKABLE void GetTargetPointFromSourcePoint(double sx, double sy, double& tx, double& ty) const;
    Q_INVOKABLE HRESULT GetClippedCenterOfView(double& x, double& y) const;
    Q_INVOKABLE void CloseUp(double sx, double sy, double ex, double ey);

    Q_INVOKABLE void GetROI(double& sx, double& sy, double& ex, double& ey) const;
    Q_INVOKABLE void SetROI(double sx, double sy, double ex, double ey);
    Q_INVOKABLE HRESULT GetClippedROI(double& sx, double& sy, double& ex, double& ey) const;
    Q_INVOKABLE void ResetROI() { SetROI(0, 0, 0, 0); }
    Q_INVOKABLE bool IsEmptyROI() const { return m_roi.isEmpty(); }
    Q_INVOKABLE int HitTestROI(double x, double y) const { return m_roi.hitTest(x, y); }

    // "Zoom" (1) then "FitMode" (0), each through its setter; a default is not written.
    void readProperties(const forms::PropertyBag& bag) override;
    void writeProperties(forms::PropertyBag& bag) const override;

    const ViewGeometry& viewGeometry() const { return m_geometry; }
    const Roi& roi() const { return m_roi; }

    // Gesture inputs that tests replace.
    void setClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }
    void setDoubleClickTime(std::function<int()> ms) { m_doubleClickTime = std::move(ms); }
    void setCursorSource(std::function<QPoint()> globalPos) { m_cursor = std::move(globalPos); }
    // One tick of the out-of-view monitor.
    void monitorTick();
    bool monitorRunning() const;

signals:
    void SourceChanged();
    void ZoomChanged();
    void ActualZoomChanged();
    void CenterOfViewChanged();
    void ROIChanged();
    void FitModeChanged();
    void SourceAreaChanged();
    void Render();
    void LMouseDragBegin(double x, double y);
    void LMouseDragFinish(double x, double y);
    void LMouseDrag(double x, double y, double dx, double dy);
    void LMouseOutOfView(double dx, double dy);
    void LMouseDoubleClick(double x, double y);
    void LMouseDragCancel();
    void RMouseDragBegin(double x, double y);
    void RMouseDragFinish(double x, double y);
    void RMouseDrag(double x, double y, double dx, double dy);
    void RMouseOutOfView(double dx, double dy);
    void RMouseDoubleClick(double x, double y);
    void RMouseDragCancel();
    void MouseMove(double x, double y);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Button {
        bool armed = false;
        bool dragging = false;
        PointD last;
        int clicks = 0;
        uint32_t lastClickTick = 0;
    };
    void validateSource();
    std::optional<SizeD> sourceSize() const;
    SizeD targetSize() const;
    void paintFrame();
    void press(Qt::MouseButton button, PointD p);
    bool hasSource() const { return m_video && m_videoIndex >= 0; }

    ComPtr<_qlVideo> m_video;
    int m_videoIndex = 0;
    int m_paintBatches = 0;
    unsigned m_measureRuns = 0;
    bool m_paintWaiting = false;
    bool m_frameUnread = false;
    ViewGeometry m_geometry;
    Roi m_roi;
    int m_mousePointer = 0;
    Button m_left;
    Button m_right;
    QTimer* m_monitor = nullptr;
    std::function<uint64_t()> m_clock;
    std::function<int()> m_doubleClickTime;
    std::function<QPoint()> m_cursor;
};

} // namespace ql::views
