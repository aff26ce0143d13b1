#pragma once
// qlVideoStreams: 1 to 8 video panes of one shared movie in a grid of at most MaximumCols per row.
// Each pane keeps its own stream, zoom, fit, region and export mark; the settings that apply to
// every pane are read from pane 0. Members that take a pane index fail with E_INVALIDARG for an
// index without a pane, change nothing and leave their out-parameters as they were.
#include <QWidget>

#include <memory>
#include <vector>

#include "movieplaycontrol/model/export.h"
#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/views/videoview.h"
#include "platform/forms/propertybag.h"

namespace ql::views {

class qlVideoStream;

class QLMPC_API qlVideoStreams : public QWidget, public forms::PersistentProperties {
    Q_OBJECT
    Q_PROPERTY(int MaximumCols READ MaximumCols WRITE setMaximumCols)
    Q_PROPERTY(int StreamCount READ StreamCount WRITE setStreamCount)
    Q_PROPERTY(ql::_qlVideo* Video READ Video WRITE setVideo)
    Q_PROPERTY(bool IsEnabledSaveAsAVI READ IsEnabledSaveAsAVI WRITE setIsEnabledSaveAsAVI)
    Q_PROPERTY(bool IsVisibleCropMode READ IsVisibleCropMode WRITE setIsVisibleCropMode)
    Q_PROPERTY(bool IsVisibleInformationBar READ IsVisibleInformationBar WRITE setIsVisibleInformationBar)
public:
    static constexpr int kMaxPanes = 8;

    explicit qlVideoStreams(QWidget* parent = nullptr);
    ~qlVideoStreams() override;

    int MaximumCols() const { return m_maxCols; }
    // Clamped to 1..8.
    void setMaximumCols(int columns);
    int StreamCount() const { return static_cast<int>(m_panes.size()); }
    // 1..8; other values and the current count are ignored.
    void setStreamCount(int count);

    _qlVideo* Video() const;
    void setVideo(_qlVideo* video);
    Q_INVOKABLE HRESULT isWrite(int index, bool& on) const;
    Q_INVOKABLE HRESULT SetWriteStatus(int index, bool on);
    // The pane's source video, not its crop wrapper; not AddRef'd (the pane holds it).
    Q_INVOKABLE HRESULT videoStream(int index, ql::_qlVideo*& video) const;
    Q_INVOKABLE HRESULT GetROI(int index, double& sx, double& sy, double& ex, double& ey) const;
    Q_INVOKABLE HRESULT StreamIndex(int index, int& stream) const;
    Q_INVOKABLE HRESULT setStreamIndex(int index, int stream);
    // Percent of the pane's requested zoom.
    Q_INVOKABLE HRESULT Zoom(int index, double& percent) const;
    Q_INVOKABLE HRESULT setZoom(int index, double percent);
    Q_INVOKABLE HRESULT FitMode(int index, bool& on) const;
    Q_INVOKABLE HRESULT setFitMode(int index, bool on);
    Q_INVOKABLE void Update();
    bool IsEnabledSaveAsAVI() const;
    void setIsEnabledSaveAsAVI(bool on);
    bool IsVisibleCropMode() const;
    void setIsVisibleCropMode(bool on);
    bool IsVisibleInformationBar() const;
    void setIsVisibleInformationBar(bool on);

    qlVideoStream* pane(int index) const;

    // While a batch lives, no pane paints (panes added meanwhile neither); each pane that was asked
    // to paints once when it ends, pane 0 first. Opening a movie sets the source, the pane count
    // and each pane's track one after another.
    class QLMPC_API PaintBatch {
    public:
        explicit PaintBatch(qlVideoStreams* streams);
        ~PaintBatch();
        PaintBatch(const PaintBatch&) = delete;
        PaintBatch& operator=(const PaintBatch&) = delete;

    private:
        qlVideoStreams* m_streams;
    };

    // "IsEnabledSaveAsAVI" (False), "MaximumCols" (4), "StreamCount" (1), in that order.
    void readProperties(const forms::PropertyBag& bag) override;
    void writeProperties(forms::PropertyBag& bag) const override;

signals:
    void RequestExportAVI(int lngIndex, ql::_qlVideo* clsVideo);
    void propertyChanged(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void addPane();
    // E_INVALIDARG for an index without a pane, else act on it and S_OK.
    template <class Act>
    HRESULT onPane(int index, Act&& act) const;
    void layoutPanes();

    void holdPaint(qlVideoStream* pane);

    int m_maxCols = 4;
    std::vector<qlVideoStream*> m_panes;
    int m_paintBatches = 0;
    std::vector<std::unique_ptr<qlVideoView::PaintBatch>> m_heldPaints; // in pane order
};

} // namespace ql::views
