#pragma once
// What the pane hangs on its video view: rectangle overlay shapes, the mouse handlers of each
// button (pan, close-up, move / resize the region, draw a new region) and the mode handlers of
// viewing and crop mode. The handlers work only through the view's members and a shape.
#include <QObject>
#include <QString>

#include <array>
#include <functional>

#include "movieplaycontrol/model/export.h"
#include "movieplaycontrol/views/geometry.h"
#include "platform/gdi/gdi.h"

class QLabel;

namespace ql::views {

class qlVideoView;

// A rectangle shape inside the view, kept in twips (15 per pixel). Drawing it is XOR of white over
// the picture, so it shows on any frame and a second draw takes it away; the pane draws visible
// shapes after each paint of the view, and Refresh repaints the view. A QObject only so that the
// pane's shapes are found by their names among the view's children.
class QLMPC_API OverlayShape : public QObject {
    Q_OBJECT
    Q_PROPERTY(double Left MEMBER Left)
    Q_PROPERTY(double Top MEMBER Top)
    Q_PROPERTY(double Width MEMBER Width)
    Q_PROPERTY(double Height MEMBER Height)
    Q_PROPERTY(bool Visible MEMBER Visible)
public:
    explicit OverlayShape(const QString& name = {}) { setObjectName(name); }
    QString name() const { return objectName(); }

    double Left = 0;
    double Top = 0;
    double Width = 0;
    double Height = 0;
    bool Visible = false;

    Q_INVOKABLE void Move(double left, double top, double width, double height);
    // Called by Refresh; the pane points it at its view's Update.
    std::function<void()> onRefresh;
    Q_INVOKABLE void Refresh();
    // The outline on a DC in pixels (twips / 15, rounded); nothing when hidden.
    void draw(HDC dc) const;
};

class QLMPC_API qlVVMouseHander {
public:
    virtual ~qlVVMouseHander() = default;
    virtual void BeginDrag(double x, double y) = 0;
    virtual void FinishDrag(double x, double y) = 0;
    virtual void CancelDrag() = 0;
    virtual void Drag(double x, double y, double dx, double dy) = 0;
    virtual void OutOfView(double dx, double dy) = 0;
    virtual void DoubleClick(double x, double y) = 0;
};

// Left button in viewing mode: pans.
class QLMPC_API qlVVMoveHandler : public qlVVMouseHander {
public:
    void Initialize(qlVideoView* view) { m_view = view; }
    void BeginDrag(double x, double y) override;
    void FinishDrag(double x, double y) override;
    void CancelDrag() override;
    void Drag(double x, double y, double dx, double dy) override;
    void OutOfView(double, double) override {}
    void DoubleClick(double x, double y) override;

private:
    qlVideoView* m_view = nullptr;
    PointD m_centre;
};

// Left button in crop mode: moves or resizes the region by the handle grabbed, pans outside it.
class QLMPC_API qlVVMoveROIHandler : public qlVVMouseHander {
public:
    void Initialize(qlVideoView* view, OverlayShape* shape);
    void BeginDrag(double x, double y) override;
    void FinishDrag(double x, double y) override;
    void CancelDrag() override;
    void Drag(double x, double y, double dx, double dy) override;
    void OutOfView(double dx, double dy) override;
    void DoubleClick(double x, double y) override;

private:
    qlVideoView* m_view = nullptr;
    OverlayShape* m_shape = nullptr;
    PointD m_centre;
    RoiRect m_roi;
    int m_hit = Roi::kNone;
};

// Shared by the two rubber-band handlers: start and end in image coordinates, the band shape.
class QLMPC_API RubberBandHandler : public qlVVMouseHander {
public:
    void Initialize(qlVideoView* view, OverlayShape* shape);
    void BeginDrag(double x, double y) override;
    void Drag(double x, double y, double dx, double dy) override;
    void OutOfView(double dx, double dy) override;

protected:
    void band();
    qlVideoView* m_view = nullptr;
    OverlayShape* m_shape = nullptr;
    PointD m_start;
    PointD m_end;
    PointD m_centre;
};

// Right button in crop mode: draws a new region.
class QLMPC_API qlVVAbsoluteROIHandler : public RubberBandHandler {
public:
    void BeginDrag(double x, double y) override;
    void FinishDrag(double x, double y) override;
    void CancelDrag() override;
    void DoubleClick(double x, double y) override;

private:
    RoiRect m_roi;
};

// Right button in viewing mode: zooms onto the dragged rectangle.
class QLMPC_API qlVVCloseupHandler : public RubberBandHandler {
public:
    void FinishDrag(double x, double y) override;
    void CancelDrag() override;
    void DoubleClick(double, double) override {}
};

class QLMPC_API qlVSModeHandler {
public:
    virtual ~qlVSModeHandler() = default;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual void MouseMove(double x, double y) = 0;
    virtual void Render() = 0;
};

class QLMPC_API qlVSViewModeHandler : public qlVSModeHandler {
public:
    void Initialize(qlVideoView* view) { m_view = view; }
    void Activate() override {}
    void Deactivate() override {}
    void MouseMove(double, double) override {}
    void Render() override {}

private:
    qlVideoView* m_view = nullptr;
};

// Crop mode: outlines the region, writes it into the label, sets the cursor over its handles.
class QLMPC_API qlVSCropModeHandler : public qlVSModeHandler {
public:
    ~qlVSCropModeHandler() override;
    void Initialize(qlVideoView* view, OverlayShape* shape, QLabel* label);
    void Activate() override;
    void Deactivate() override;
    void MouseMove(double x, double y) override;
    void Render() override { refresh(); }

    // Cursor code (the view's MousePointer) of each hit code.
    static constexpr std::array<int, 10> kCursors{15, 8, 6, 8, 6, 7, 9, 7, 9, 0};
    // "切り取りモード", or with the region "切り取りモード - X:10 Y:20 W:100 H:50".
    static QString caption(const Roi& roi);

private:
    void refresh();
    qlVideoView* m_view = nullptr;
    OverlayShape* m_shape = nullptr;
    QLabel* m_label = nullptr;
    QMetaObject::Connection m_roiChanged;
};

} // namespace ql::views
