/*
 * Runs one video pane: a toolbar that flows into rows, an optional information strip, and a
 * qlVideoView filling the rest. In view mode the view shows the crop wrapper, which is made once
 * in the constructor, and the mouse goes to move and close-up handlers. In crop mode the view
 * shows the source stream itself, and the mouse edits a region on the whole picture. Leaving crop
 * mode rounds that region and applies it to the wrapper, and then view mode comes back. The zoom
 * box takes digits only and applies on Enter or when the focus leaves it. Copy and print use the
 * wrapper's current frame while its buffer is locked.
 */
#include "movieplaycontrol/views/stream.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "avitools/dib_exports.h"
#include "movieplaycontrol/views/cropdialog.h"
#include "movieplaycontrol/views/typed_keys.h"
#include "movieplaycontrol/views/videoview.h"
#include "platform/forms/numericedit.h"
#include "platform/forms/printdialog.h"
#include "platform/forms/textfit.h"
#include "platform/gdi/devicecontext.h"

namespace ql::views {

namespace {

// Height of one toolbar row: layoutPane wraps by this amount and centres each widget vertically
// inside it.
constexpr int kRow = 28;

QString percent(double zoom)
{
    // Rounds to a whole percent, so 0.25 gives "25%" and 0.075 gives "8%" (lround rounds halves
    // away from zero).
    return QString::number(std::lround(zoom * 100)) + QLatin1Char('%');
}

// Every picture button has the same fixed 33×25 size, with a 20×20 icon taken from the parent's
// style.
QToolButton* pictureButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon, const QString& tip)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(33, 25);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(tip);
    return b;
}

// The height is fixed at 25 so the button lines up with the picture buttons; the crop buttons
// built this way go through forms::fitTextWidth afterwards.
QPushButton* textButton(QWidget* parent, const char* name, const QString& caption, int width)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(width, 25);
    return b;
}

} // namespace

qlVideoStream::qlVideoStream(QWidget* parent) : QWidget(parent)
{
    // If no maker comes back, m_wrapper stays empty; resetSource, leaveCropMode and withFrame
    // check for that case.
    if (ComPtr<_qlVideo> maker = newVideo())
        maker->CreateVideoProcessingMovie(m_wrapper.put());

    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("picToolbar"));
    m_cboVideoIndex = new QComboBox(m_toolbar);
    m_cboVideoIndex->setObjectName(QStringLiteral("cboVideoIndex"));
    m_cboVideoIndex->setFixedSize(113, 22);
    m_cmdZoomIn = pictureButton(m_toolbar, "cmdZoomIn", QStyle::SP_ArrowUp, QStringLiteral("拡大"));
    m_cmdZoomOut = pictureButton(m_toolbar, "cmdZoomOut", QStyle::SP_ArrowDown, QStringLiteral("縮小"));
    m_cmdActualSize = pictureButton(m_toolbar, "cmdActualSize", QStyle::SP_TitleBarNormalButton, QStringLiteral("等倍"));
    m_cboZoom = new QComboBox(m_toolbar);
    m_cboZoom->setObjectName(QStringLiteral("cboZoom"));
    m_cboZoom->setEditable(true);
    m_cboZoom->setInsertPolicy(QComboBox::NoInsert);
    // What is typed is what applies: the list's entries would complete a typed "2" to "25%".
    m_cboZoom->setCompleter(nullptr);
    m_cboZoom->setFixedSize(105, 22);
    // The list is filled in table order, so list index k is kZoomTable[k]; the activated handler
    // below depends on this.
    for (const double z : kZoomTable)
        m_cboZoom->addItem(percent(z));
    m_chkAutoFit = pictureButton(m_toolbar, "chkAutoFit", QStyle::SP_TitleBarMaxButton, QStringLiteral("自動調整"));
    m_chkAutoFit->setCheckable(true);
    m_cmdCopy = pictureButton(m_toolbar, "cmdCopy", QStyle::SP_FileDialogDetailedView, QStringLiteral("コピー"));
    m_cmdPrint = pictureButton(m_toolbar, "cmdPrint", QStyle::SP_FileDialogContentsView, QStringLiteral("印刷"));
    m_cmdExport = pictureButton(m_toolbar, "cmdExport", QStyle::SP_DialogSaveButton, QStringLiteral("AVI 出力"));
    m_chkCrop = textButton(m_toolbar, "chkCrop", QStringLiteral("切り取りモード"), 89);
    m_chkCrop->setCheckable(true);
    m_cmdCropAll = textButton(m_toolbar, "cmdCropAll", QStringLiteral("リセット"), 65);
    m_cmdCropDialog = textButton(m_toolbar, "cmdCropDialog", QStringLiteral("数値指定"), 65);
    for (QPushButton* tool : {m_chkCrop, m_cmdCropAll, m_cmdCropDialog})
        forms::fitTextWidth(tool);

    m_picInformation = new QWidget(this);
    m_picInformation->setObjectName(QStringLiteral("picInformation"));
    m_lblMessage = new QLabel(m_picInformation);
    m_lblMessage->setObjectName(QStringLiteral("lblMessage"));
    // The label is far wider than any pane, so long text is cut off by the strip and not by the
    // label.
    m_lblMessage->setGeometry(4, 0, 2000, 25);

    m_view = new qlVideoView(this);
    m_view->setObjectName(QStringLiteral("usrView"));
    // The shapes lie inside the view, as its children (they go before it: they are members).
    m_shpSelection.setParent(m_view);
    m_shpSelector.setParent(m_view);
    // Either shape asks only for a repaint; the Render handler in connectView then draws both
    // shapes through drawOverlays.
    m_shpSelection.onRefresh = [this] { m_view->Update(); };
    m_shpSelector.onRefresh = [this] { m_view->Update(); };
    connectView();

    connect(m_cmdZoomIn, &QToolButton::clicked, this, &qlVideoStream::zoomIn);
    connect(m_cmdZoomOut, &QToolButton::clicked, this, &qlVideoStream::zoomOut);
    connect(m_cmdActualSize, &QToolButton::clicked, this, &qlVideoStream::actualSize);
    connect(m_chkAutoFit, &QToolButton::clicked, this, &qlVideoStream::setAutoFit);
    connect(m_cmdCopy, &QToolButton::clicked, this, &qlVideoStream::copy);
    connect(m_cmdPrint, &QToolButton::clicked, this, &qlVideoStream::print);
    connect(m_cmdExport, &QToolButton::clicked, this, &qlVideoStream::requestExport);
    connect(m_chkCrop, &QPushButton::clicked, this, &qlVideoStream::setCropMode);
    connect(m_cmdCropAll, &QPushButton::clicked, this, &qlVideoStream::cropAll);
    connect(m_cmdCropDialog, &QPushButton::clicked, this, &qlVideoStream::cropDialog);
    // The HRESULT of setVideoIndex is dropped here: the list only offers indices that exist.
    connect(m_cboVideoIndex, &QComboBox::activated, this, [this](int i) { setVideoIndex(i); });
    connect(m_cboZoom, &QComboBox::activated, this, [this](int k) {
        // Guards against -1 and any text that is not one of the table's entries.
        if (k >= 0 && k < int(kZoomTable.size()))
            zoomKeepingCentre(kZoomTable[size_t(k)]);
    });
    m_cboZoom->installEventFilter(this);
    m_cboZoom->lineEdit()->installEventFilter(this);
    // Input-method commits, paste and drop go around the key filter; the shown "%" stays.
    forms::keepDigitsOnly(m_cboZoom->lineEdit(), QStringLiteral("%"));

    // Both flags start true so that the two setters below get past their equal-value early return;
    // they hide the crop tools and the strip and then lay out the pane.
    m_cropToolsShown = m_infoShown = true;
    setIsVisibleCropMode(false);
    setIsVisibleInformationBar(false);
    // The box stays empty until the view reports an actual zoom.
    m_cboZoom->setEditText(QString());
    enterViewMode();
}

qlVideoStream::~qlVideoStream()
{
    // Closing the window later in the destruction moves the focus out of the zoom box, which
    // would apply its text to a pane that is half gone.
    m_cboZoom->removeEventFilter(this);
    m_cboZoom->lineEdit()->removeEventFilter(this);
    // Without this, the combo boxes could send activated to a pane that is half destroyed.
    m_cboZoom->disconnect(this);
    m_cboVideoIndex->disconnect(this);
    // The handlers point at the view; they go before it.
    m_mode.reset();
    m_left.reset();
    m_right.reset();
}

// Mouse signals are forwarded through lambdas that read m_left or m_right when each signal
// arrives. enterViewMode and enterCropMode can therefore swap handlers without reconnecting. A
// null handler drops the event.
void qlVideoStream::connectView()
{
    using V = qlVideoView;
    connect(m_view, &V::ActualZoomChanged, this, &qlVideoStream::showActualZoom);
    // The fit button follows the view: any fit value other than 0 counts as checked.
    connect(m_view, &V::FitModeChanged, this, [this] { m_chkAutoFit->setChecked(m_view->FitMode() != 0); });
    const auto left = [this] { return m_left.get(); };
    const auto right = [this] { return m_right.get(); };
    const auto forward = [this](auto handler, auto signalBegin, auto signalFinish, auto signalDrag, auto signalOut,
                                auto signalDouble, auto signalCancel) {
        connect(m_view, signalBegin, this, [handler](double x, double y) { if (auto* h = handler()) h->BeginDrag(x, y); });
        connect(m_view, signalFinish, this, [handler](double x, double y) { if (auto* h = handler()) h->FinishDrag(x, y); });
        connect(m_view, signalDrag, this,
                [handler](double x, double y, double dx, double dy) { if (auto* h = handler()) h->Drag(x, y, dx, dy); });
        connect(m_view, signalOut, this, [handler](double dx, double dy) { if (auto* h = handler()) h->OutOfView(dx, dy); });
        connect(m_view, signalDouble, this, [handler](double x, double y) { if (auto* h = handler()) h->DoubleClick(x, y); });
        connect(m_view, signalCancel, this, [handler] { if (auto* h = handler()) h->CancelDrag(); });
    };
    forward(left, &V::LMouseDragBegin, &V::LMouseDragFinish, &V::LMouseDrag, &V::LMouseOutOfView, &V::LMouseDoubleClick,
            &V::LMouseDragCancel);
    forward(right, &V::RMouseDragBegin, &V::RMouseDragFinish, &V::RMouseDrag, &V::RMouseOutOfView, &V::RMouseDoubleClick,
            &V::RMouseDragCancel);
    connect(m_view, &V::MouseMove, this, [this](double x, double y) {
        if (m_mode)
            m_mode->MouseMove(x, y);
    });
    connect(m_view, &V::Render, this, [this] {
        if (m_mode)
            m_mode->Render();
        drawOverlays();
    });
}

void qlVideoStream::drawOverlays()
{
    // The selector is drawn after the selection, so it lies over it where the two cross.
    m_shpSelection.draw(m_view->hdc());
    m_shpSelector.draw(m_view->hdc());
}

// ---- properties

void qlVideoStream::setVideo(_qlVideo* video)
{
    // Setting the same pointer again does nothing; in particular, it does not leave crop mode and
    // does not reset the region.
    if (video == m_source.get())
        return;
    // The batch lasts until the function returns, so every view change below, including those made
    // in resetSource, falls inside it.
    const qlVideoView::PaintBatch batch(m_view);
    m_source = ComPtr<_qlVideo>(video);
    // A new source always starts on its first stream.
    m_index = 0;
    m_view->setVideo(video);
    resetSource();
}

HRESULT qlVideoStream::setVideoIndex(int index)
{
    if (index == m_index)
        return S_OK;
    // The list holds exactly the source's streams (resetSource fills it), so with no source every
    // index except the current one is rejected.
    if (index < 0 || index >= m_cboVideoIndex->count())
        return E_INVALIDARG; // not a stream of the source: the pane stays as it is
    const qlVideoView::PaintBatch batch(m_view);
    m_index = index;
    m_cboVideoIndex->setCurrentIndex(index);
    resetSource();
    return S_OK;
}

void qlVideoStream::setIsEnabledSaveAsAVI(bool on)
{
    if (on == m_exportEnabled)
        return;
    m_exportEnabled = on;
    // Export is enabled only when both this flag is set and a source exists.
    m_cmdExport->setEnabled(on && hasSource());
}

void qlVideoStream::setIsVisibleCropMode(bool on)
{
    if (on == m_cropToolsShown)
        return;
    m_cropToolsShown = on;
    m_chkCrop->setVisible(on);
    m_cmdCropAll->setVisible(on);
    m_cmdCropDialog->setVisible(on);
    layoutPane();
}

void qlVideoStream::setIsVisibleInformationBar(bool on)
{
    if (on == m_infoShown)
        return;
    m_infoShown = on;
    m_picInformation->setVisible(on);
    layoutPane();
}

double qlVideoStream::Zoom() const
{
    // The view works in factors and the property in percent: a factor of 1.5 reads as 150.
    return m_view->Zoom() * 100;
}

void qlVideoStream::setZoom(double percentValue)
{
    m_view->setZoom(percentValue / 100);
}

bool qlVideoStream::FitMode() const
{
    return m_view->FitMode() != 0;
}

void qlVideoStream::setFitMode(bool on)
{
    // True sends the same fit value that resetSource and setAutoFit use; false sends 0.
    m_view->setFitMode(on ? 3 : 0);
}

void qlVideoStream::Update()
{
    m_view->Update();
}

void qlVideoStream::GetROI(double& sx, double& sy, double& ex, double& ey) const
{
    m_view->GetROI(sx, sy, ex, ey);
}

bool qlVideoStream::inCropMode() const
{
    // The crop button's checked state is the only record of the mode.
    return m_chkCrop->isChecked();
}

// ---- modes

void qlVideoStream::resetSource()
{
    // Every change of source or stream turns fit back on.
    m_view->setFitMode(3);
    m_cboVideoIndex->clear();
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!hasSource()) {
        // With no source, the wrapper is initialised with handle 0 and stream 0; the result in ok
        // is not checked.
        if (m_wrapper)
            m_wrapper->InitializeVideoProcessingMovie(0, 0, &ok);
    } else {
        // Crop mode is left without applying its region: that region was drawn on the old
        // picture and must not become the crop of the new stream.
        if (m_chkCrop->isChecked()) {
            if (m_mode)
                m_mode->Deactivate();
            m_chkCrop->setChecked(false);
        }
        int32_t handle = 0;
        m_source->get_Handle(&handle);
        if (m_wrapper)
            m_wrapper->InitializeVideoProcessingMovie(handle, m_index, &ok);
        int32_t count = 0;
        m_source->get_StreamCount(&count);
        for (int i = 0; i < count; ++i)
            m_cboVideoIndex->addItem(QStringLiteral("映像トラック - %1").arg(i + 1, 2, 10, QLatin1Char('0')));
        m_cboVideoIndex->setCurrentIndex(m_index);
        // The list is as wide as its longest track name; the toolbar flows around it.
        forms::fitTextWidth(m_cboVideoIndex);
        layoutPane();
        m_view->ResetCenterOfView();
    }
    // The region is cleared on every source change, with or without a source.
    m_view->ResetROI();
    enterViewMode();
}

void qlVideoStream::enterViewMode()
{
    // Each new handler is initialised before it replaces the old one; assigning it destroys the
    // handler it replaces.
    auto mode = std::make_unique<qlVSViewModeHandler>();
    mode->Initialize(m_view);
    m_mode = std::move(mode);
    auto left = std::make_unique<qlVVMoveHandler>();
    left->Initialize(m_view);
    m_left = std::move(left);
    auto right = std::make_unique<qlVVCloseupHandler>();
    right->Initialize(m_view, &m_shpSelector);
    m_right = std::move(right);
    // Neither overlay shows in view mode.
    m_shpSelection.Visible = m_shpSelector.Visible = false;

    const bool source = hasSource();
    if (!source) {
        m_view->setVideo(nullptr);
    } else {
        m_view->setVideo(m_wrapper.get());
        // The wrapper exposes only the cropped stream, so its index is always 0 here.
        m_view->setVideoIndex(0);
        // The view shows the wrapper, whose picture is the crop itself: its centre is (w/2, h/2).
        int32_t x = 0, y = 0, w = 0, h = 0;
        VARIANT_BOOL ok = VARIANT_FALSE;
        m_wrapper->GetCroppedArea(&x, &y, &w, &h, &ok);
        double cx = w / 2.0;
        // The height may come back negative; its magnitude is used here, at the size text and in
        // withFrame.
        double cy = std::abs(h) / 2.0;
        // The centre is moved only when the view can clip it into range.
        if (SUCCEEDED(m_view->GetClippedCenterOfView(cx, cy)))
            m_view->SetCenterOfView(cx, cy);
    }
    // All these tools depend on whether a source exists; export also needs IsEnabledSaveAsAVI.
    for (QWidget* w : std::initializer_list<QWidget*>{m_cboVideoIndex, m_cmdZoomIn, m_cmdZoomOut, m_cmdActualSize, m_cboZoom,
                                                      m_chkAutoFit, m_cmdCopy, m_cmdPrint, m_chkCrop})
        w->setEnabled(source);
    m_cmdExport->setEnabled(source && m_exportEnabled);
    // The crop tools work only in crop mode, where enterCropMode enables them.
    m_cmdCropAll->setEnabled(false);
    m_cmdCropDialog->setEnabled(false);

    QString text;
    if (source) {
        int32_t w = 0, h = 0;
        m_wrapper->get_ImageWidth(0, &w);
        m_wrapper->get_ImageHeight(0, &h);
        text = QStringLiteral("画像サイズ W:%1 H:%2").arg(w).arg(std::abs(h));
    }
    m_lblMessage->setText(text);
    // The mode is activated only after its handlers and the view's picture are in place.
    m_mode->Activate();
    m_view->Update();
}

void qlVideoStream::enterCropMode()
{
    auto mode = std::make_unique<qlVSCropModeHandler>();
    // The crop handler gets the message label and can write to the strip while the region is being
    // edited.
    mode->Initialize(m_view, &m_shpSelection, m_lblMessage);
    m_mode = std::move(mode);
    auto left = std::make_unique<qlVVMoveROIHandler>();
    left->Initialize(m_view, &m_shpSelection);
    m_left = std::move(left);
    auto right = std::make_unique<qlVVAbsoluteROIHandler>();
    right->Initialize(m_view, &m_shpSelector);
    m_right = std::move(right);

    // The view now shows the uncropped source, so the region is in source pixels of the whole
    // picture.
    m_view->setVideo(m_source.get());
    m_view->setVideoIndex(m_index);
    double sx, sy, ex, ey;
    m_view->GetROI(sx, sy, ex, ey);
    if (!m_view->IsEmptyROI()) {
        // The view is centred on the region: for example, (100,50)–(300,250) centres at (200,150).
        double cx = (sx + ex) / 2;
        double cy = (sy + ey) / 2;
        if (SUCCEEDED(m_view->GetClippedCenterOfView(cx, cy)))
            m_view->SetCenterOfView(cx, cy);
        double tx1, ty1, tx2, ty2, tw, th;
        m_view->GetTargetPointFromSourcePoint(sx, sy, tx1, ty1);
        m_view->GetTargetPointFromSourcePoint(ex, ey, tx2, ty2);
        m_view->GetTargetSize(tw, th);
        // If a corner of the region falls outside the target area, fit is turned off and the view
        // closes up on the region so that all of it can be seen.
        if (tx1 < 0 || ty1 < 0 || tx2 > tw || ty2 > th) {
            m_view->setFitMode(0);
            m_view->CloseUp(sx, sy, ex, ey);
        }
    }
    // Copy, print and export act on the wrapper, which the view does not show in this mode.
    m_cmdCopy->setEnabled(false);
    m_cmdPrint->setEnabled(false);
    m_cmdExport->setEnabled(false);
    m_cmdCropAll->setEnabled(true);
    m_cmdCropDialog->setEnabled(true);
    m_mode->Activate();
    m_view->Update();
}

void qlVideoStream::leaveCropMode()
{
    double sx, sy, ex, ey;
    m_view->GetROI(sx, sy, ex, ey);
    // The region is clipped to the picture and rounded to whole pixels. For example,
    // (10.4,20.6)–(110.5,220.2) becomes (10,21)–(110,220), because nearbyint rounds a half to even
    // in the default rounding mode.
    if (SUCCEEDED(m_view->GetClippedROI(sx, sy, ex, ey)))
        m_view->SetROI(std::nearbyint(sx), std::nearbyint(sy), std::nearbyint(ex), std::nearbyint(ey));
    if (m_mode)
        m_mode->Deactivate();
    double sw = 0, sh = 0;
    // With no source size or no wrapper, the wrapper keeps its previous crop.
    if (FAILED(m_view->GetSourceSize(sw, sh)) || !m_wrapper)
        return;
    VARIANT_BOOL ok = VARIANT_FALSE;
    m_view->GetROI(sx, sy, ex, ey);
    // An empty region crops to the whole picture: a 640×480 source gives Crop(0,0,640,480).
    // Otherwise the width and height are ex−sx and ey−sy.
    if (m_view->IsEmptyROI())
        m_wrapper->Crop(0, 0, int32_t(sw), int32_t(sh), &ok);
    else
        m_wrapper->Crop(int32_t(sx), int32_t(sy), int32_t(ex - sx), int32_t(ey - sy), &ok);
}

void qlVideoStream::setCropMode(bool on)
{
    // The button is set here as well, so that calls made in code, and not from a click, keep the
    // checked state and the mode in step.
    m_chkCrop->setChecked(on);
    if (on) {
        // The view-mode handler is deactivated before the crop handlers replace it.
        if (m_mode)
            m_mode->Deactivate();
        enterCropMode();
    } else {
        // The crop is applied before view mode comes back, so enterViewMode centres on the new
        // crop.
        leaveCropMode();
        enterViewMode();
    }
}

void qlVideoStream::cropAll()
{
    m_view->ResetROI();
}

void qlVideoStream::cropDialog()
{
    // The dialog works directly on the view's region for the current stream.
    frmCropDialog::run(this, m_view, m_index);
}

// ---- zoom

void qlVideoStream::zoomKeepingCentre(double zoom)
{
    double cx, cy;
    // The centre is read before the zoom changes, so the same picture point is put back in the
    // middle, clipped to where the view can place it.
    m_view->GetActualCenterOfView(cx, cy);
    m_view->setZoom(zoom);
    m_view->setFitMode(0);
    if (SUCCEEDED(m_view->GetClippedCenterOfView(cx, cy)))
        m_view->SetCenterOfView(cx, cy);
}

void qlVideoStream::zoomIn()
{
    const double z = m_view->ActualZoom();
    size_t i = 0;
    // i ends as the last step at or below the actual zoom; the next step is used, capped at the
    // top. For example, 0.6 gives 0.5 and then 0.75, and 50 stays at 50.
    for (size_t k = 0; k < kZoomTable.size(); ++k) {
        if (kZoomTable[k] <= z)
            i = k;
    }
    zoomKeepingCentre(kZoomTable[std::min<size_t>(i + 1, kZoomTable.size() - 1)]);
}

void qlVideoStream::zoomOut()
{
    const double z = m_view->ActualZoom();
    size_t i = 0;
    // Walking downwards leaves i at the lowest step at or above the actual zoom; the step before
    // it is used. For example, 0.6 gives 0.75 and then 0.5, and exactly 1 gives 0.75.
    for (size_t k = kZoomTable.size(); k-- > 0;) {
        if (kZoomTable[k] >= z)
            i = k;
    }
    zoomKeepingCentre(kZoomTable[i > 0 ? i - 1 : 0]);
}

void qlVideoStream::actualSize()
{
    double cx, cy;
    m_view->GetActualCenterOfView(cx, cy);
    m_view->setFitMode(0);
    m_view->setZoom(1);
    if (SUCCEEDED(m_view->GetClippedCenterOfView(cx, cy)))
        m_view->SetCenterOfView(cx, cy);
}

void qlVideoStream::showActualZoom()
{
    // The box shows the zoom actually in use, fitted or not; ActualZoomChanged calls this.
    m_cboZoom->setEditText(percent(m_view->ActualZoom()));
}

void qlVideoStream::applyTypedZoom()
{
    // Spaces and the last "%" are removed, so "150 %" reads as 150, which becomes a factor of 1.5.
    QString text = m_cboZoom->currentText().trimmed();
    const int sign = text.lastIndexOf(QLatin1Char('%'));
    if (sign >= 0)
        text = text.left(sign).trimmed();
    bool ok = false;
    double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        value = static_cast<double>(std::lround(m_view->ActualZoom() * 100));
    const double z = value / 100;
    // Fit is turned off only when the value differs from the requested zoom. With fit on, a
    // requested zoom of 1 and 37% shown, Enter on "37%" gives 0.37 ≠ 1, so fit turns off at 37%.
    if (z != m_view->Zoom())
        m_view->setFitMode(0);
    m_view->setZoom(z);
    // The text is rewritten from the view, so "150" becomes "150%"; the selection lets the next
    // key replace all of it.
    showActualZoom();
    m_cboZoom->lineEdit()->selectAll();
}

void qlVideoStream::setAutoFit(bool on)
{
    m_chkAutoFit->setChecked(on);
    if (on) {
        m_view->setFitMode(3);
        return;
    }
    // The fitted zoom and centre are read while fit is still on and then set as the requested
    // ones, so the picture does not jump when fit turns off.
    const double az = m_view->ActualZoom();
    double cx, cy;
    m_view->GetActualCenterOfView(cx, cy);
    m_view->SetCenterOfView(cx, cy);
    m_view->setZoom(az);
    m_view->setFitMode(0);
}

void qlVideoStream::selectZoomTextIfPending()
{
    // The flag makes the select-all happen only once. A key handled before the timer clears the
    // flag, so the timer cannot later select the digit already typed.
    if (!m_zoomSelectPending)
        return;
    m_zoomSelectPending = false;
    m_cboZoom->lineEdit()->selectAll();
}

bool qlVideoStream::eventFilter(QObject* watched, QEvent* event)
{
    // The combo box holds the focus and hands keys and focus changes to its line edit by a direct
    // call, so the filter sits on both: the combo for what the user types, the line edit for what
    // reaches it through the event system.
    if (watched != m_cboZoom && watched != m_cboZoom->lineEdit())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Keys typed right after the click can arrive before the deferred select-all below: they
        // replace the whole text all the same.
        selectZoomTextIfPending();
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            applyTypedZoom();
            // Swallowing Enter keeps the combo box from acting on it itself.
            return true;
        }
        if (key->key() == Qt::Key_Backspace)
            return false;
        // Control keys paste, cut or undo text into the box: swallowed like every character that
        // is not a digit. Keys that type nothing (Tab, arrows, Delete) keep their meaning.
        if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
            return true;
        // True swallows the event. Digits, Backspace and keys that type nothing pass through; "%",
        // letters and other characters are dropped.
        return typesCharacter(*key) && !typesDigit(*key);
    }
    case QEvent::FocusIn:
        // Deferred: the click that brought the focus places the cursor after this event.
        m_zoomSelectPending = true;
        // The line edit is the timer's context object, so the call is dropped if the line edit is
        // destroyed first.
        QTimer::singleShot(0, m_cboZoom->lineEdit(), [this] { selectZoomTextIfPending(); });
        break;
    case QEvent::FocusOut: {
        // The list dropping down or another window taking the focus is not leaving the box.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only the combo's focus-out applies the text; the line edit's copy of the same change is
        // ignored, so each real exit applies once.
        if (watched == m_cboZoom && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            applyTypedZoom();
        break;
    }
    default: break;
    }
    // The filter never consumes these events; the boxes still handle them.
    return QWidget::eventFilter(watched, event);
}

// ---- copy, print, export

template <class Act>
void qlVideoStream::withFrame(Act&& act)
{
    BITMAPINFOHEADER* info = nullptr;
    BYTE* bits = nullptr;
    // Copy and print do nothing when there is no wrapper or it gives no frame pointers.
    if (!m_wrapper || FAILED(m_wrapper->GetDibPtr(0, &info, &bits)) || !info || !bits)
        return; // no frame pointers: nothing to copy or print
    // act runs between LockBuffer and UnlockBuffer; an exception from it would skip the unlock.
    m_wrapper->LockBuffer(0);
    int32_t w = 0, h = 0;
    m_wrapper->get_ImageWidth(0, &w);
    m_wrapper->get_ImageHeight(0, &h);
    act(info, bits, w, std::abs(h));
    m_wrapper->UnlockBuffer(0);
}

void qlVideoStream::copy()
{
    withFrame([this](const BITMAPINFOHEADER* info, const BYTE* bits, int32_t w, int32_t h) {
        // The pane's native window id goes to the clipboard call; the whole frame, from (0,0) at
        // w×h, is copied.
        qlavivb6DIBCopyToClipboard(static_cast<uintptr_t>(winId()), info, bits, 0, 0, w, h);
    });
}

void qlVideoStream::print()
{
    forms::PrintDialogRequest request;
    request.owner = this;
    std::unique_ptr<QPrinter> printer = forms::printDialogs().run(request);
    // A null printer means the dialog was cancelled.
    if (!printer)
        return;
    auto target = forms::printerTarget(*printer);
    // The device context lasts until the function returns, covering the print call; if there is no
    // frame, the dialog has run but nothing is printed.
    gdi::DeviceContext dc(*target);
    withFrame([&](const BITMAPINFOHEADER* info, const BYTE* bits, int32_t w, int32_t h) {
        qlavivb6DIBPrintFullPage(static_cast<uintptr_t>(winId()), dc.handle(), info, bits, 0, 0, w, h);
    });
}

void qlVideoStream::requestExport()
{
    // The wrapper is sent, so the host exports the cropped picture; it is null if the wrapper was
    // never made.
    emit RequestExportAVI(m_index, m_wrapper.get());
}

// ---- layout

void qlVideoStream::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPane();
}

void qlVideoStream::layoutPane()
{
    const int width = this->width();
    int x = 4;
    int y = 0;
    // A widget that is tested and would cross the right edge starts a new row at x=4. With width
    // 300, the stream list ends at 133, the zoom buttons at 166, 199 and 236, and the zoom box
    // (105 wide) wraps to row two.
    const auto place = [&](QWidget* w, int gap, bool test, bool advance = true) {
        if (test && x + w->width() > width) {
            x = 4;
            y += kRow;
        }
        w->move(x, y + (kRow - w->height()) / 2);
        if (advance)
            x += w->width() + gap;
    };
    place(m_cboVideoIndex, 16, false);
    place(m_cmdZoomIn, 0, true);
    place(m_cmdZoomOut, 0, true);
    place(m_cmdActualSize, 4, true);
    place(m_cboZoom, 4, true);
    place(m_chkAutoFit, 16, true);
    place(m_cmdCopy, 0, true);
    place(m_cmdPrint, 0, true);
    // Export ends the first group, so x is not advanced past it.
    place(m_cmdExport, 0, true, false);
    if (m_cropToolsShown) {
        // The crop tools always start a row of their own.
        x = 4;
        y += kRow;
        place(m_chkCrop, 0, false);
        place(m_cmdCropAll, 0, true);
        place(m_cmdCropDialog, 0, true);
        if (x > width)
            y += kRow;
    }
    // y is the top of the last row, so the toolbar is one row taller than that; for example, two
    // rows give 56.
    m_toolbar->setGeometry(0, 0, width, y + kRow);
    int top = m_toolbar->height();
    if (m_infoShown) {
        m_picInformation->setGeometry(0, top, width, 25);
        top += 25;
    }
    // The view takes the rest of the height, never less than zero.
    m_view->setGeometry(0, top, width, std::max(0, height() - top));
}

} // namespace ql::views
