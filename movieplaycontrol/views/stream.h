#pragma once
// qlVideoStream: one pane of the video grid. A toolbar (stream, zoom steps, typed zoom, fit, copy,
// print, export request, crop tools), an information strip, and a qlVideoView that shows the
// pane's crop wrapper (created once, kept for the pane's life) outside crop mode and the source
// stream itself in crop mode, so the region is edited on the whole picture.
#include <QWidget>

#include <array>
#include <memory>

#include "movieplaycontrol/model/export.h"
#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/views/handlers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;
class QPushButton;

namespace ql::views {

class qlVideoView;

class QLMPC_API qlVideoStream : public QWidget {
    Q_OBJECT
    Q_PROPERTY(ql::_qlVideo* Video READ Video WRITE setVideo)
    Q_PROPERTY(int VideoIndex READ VideoIndex WRITE setVideoIndex)
    Q_PROPERTY(bool isWrite READ isWrite WRITE setIsWrite)
    Q_PROPERTY(ql::_qlVideo* ViewVideo READ ViewVideo)
    Q_PROPERTY(bool IsEnabledSaveAsAVI READ IsEnabledSaveAsAVI WRITE setIsEnabledSaveAsAVI)
    Q_PROPERTY(bool IsVisibleCropMode READ IsVisibleCropMode WRITE setIsVisibleCropMode)
    Q_PROPERTY(bool IsVisibleInformationBar READ IsVisibleInformationBar WRITE setIsVisibleInformationBar)
    Q_PROPERTY(double Zoom READ Zoom WRITE setZoom)
    Q_PROPERTY(bool FitMode READ FitMode WRITE setFitMode)
public:
    // The zoom steps of the toolbar, view pixels per picture pixel.
    static constexpr std::array<double, 16> kZoomTable{0.1, 0.25, 0.5, 0.75, 1, 1.5, 2, 4, 5, 7.5, 8, 10, 20, 30, 40, 50};

    explicit qlVideoStream(QWidget* parent = nullptr);
    ~qlVideoStream() override;

    _qlVideo* Video() const { return m_source.get(); }
    void setVideo(_qlVideo* video);
    int VideoIndex() const { return m_index; }
    // E_INVALIDARG for an index that is not a stream of the source; the pane then stays as it is.
    HRESULT setVideoIndex(int index);
    bool isWrite() const { return m_isWrite; }
    void setIsWrite(bool on) { m_isWrite = on; }
    _qlVideo* ViewVideo() const { return m_wrapper.get(); }
    bool IsEnabledSaveAsAVI() const { return m_exportEnabled; }
    void setIsEnabledSaveAsAVI(bool on);
    bool IsVisibleCropMode() const { return m_cropToolsShown; }
    void setIsVisibleCropMode(bool on);
    bool IsVisibleInformationBar() const { return m_infoShown; }
    void setIsVisibleInformationBar(bool on);
    // Percent of the requested zoom (not the fitted one); writing keeps the fit.
    double Zoom() const;
    void setZoom(double percent);
    bool FitMode() const;
    void setFitMode(bool on);
    Q_INVOKABLE void Update();
    Q_INVOKABLE void GetROI(double& sx, double& sy, double& ex, double& ey) const;

    qlVideoView* view() const { return m_view; }
    bool inCropMode() const;

    // The toolbar commands, as their buttons run them.
    void zoomIn();
    void zoomOut();
    void actualSize();
    void applyTypedZoom();
    void setAutoFit(bool on);
    void setCropMode(bool on);
    void cropAll();
    void cropDialog();
    void copy();
    void print();
    void requestExport();

signals:
    // The stream index and the crop wrapper, for the host to export.
    void RequestExportAVI(int lngIndex, ql::_qlVideo* clsVideo);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectZoomTextIfPending();
    void resetSource();
    void enterViewMode();
    void enterCropMode();
    void leaveCropMode();
    void layoutPane();
    void zoomKeepingCentre(double zoom);
    void showActualZoom();
    void connectView();
    void drawOverlays();
    bool hasSource() const { return bool(m_source); }
    template <class Act>
    void withFrame(Act&& act);

    ComPtr<_qlVideo> m_source;
    ComPtr<_qlVideo> m_wrapper;
    int m_index = 0;
    bool m_isWrite = false;
    bool m_exportEnabled = false;
    bool m_cropToolsShown = false;
    bool m_infoShown = false;
    bool m_zoomSelectPending = false; // focus came in, the select-all has not run yet

    QWidget* m_toolbar = nullptr;
    QComboBox* m_cboVideoIndex = nullptr;
    QToolButton* m_cmdZoomIn = nullptr;
    QToolButton* m_cmdZoomOut = nullptr;
    QToolButton* m_cmdActualSize = nullptr;
    QComboBox* m_cboZoom = nullptr;
    QToolButton* m_chkAutoFit = nullptr;
    QToolButton* m_cmdCopy = nullptr;
    QToolButton* m_cmdPrint = nullptr;
    QToolButton* m_cmdExport = nullptr;
    QPushButton* m_chkCrop = nullptr;
    QPushButton* m_cmdCropAll = nullptr;
    QPushButton* m_cmdCropDialog = nullptr;
    QWidget* m_picInformation = nullptr;
    QLabel* m_lblMessage = nullptr;
    qlVideoView* m_view = nullptr;
    OverlayShape m_shpSelection{QStringLiteral("shpSelection")};
    OverlayShape m_shpSelector{QStringLiteral("shpSelector")};

    std::unique_ptr<qlVVMouseHander> m_left;
    std::unique_ptr<qlVVMouseHander> m_right;
    std::unique_ptr<qlVSModeHandler> m_mode;
};

} // namespace ql::views
