#pragma once
// picBack, the player's overview strip: a widget in frame coordinates (0 to the frame count
// across, 0 to 1 down) that shows the whole movie's waveform, or a middle line, behind the frame
// marker and the two play-range lines. It keeps what it shows as state and paints it through a
// GDI-style device context over its QPainter, so the waveform draws exactly as the audio views'.
#include <cstdint>

#include <QWidget>

#include "platform/com/unknown.h"

namespace ql {

namespace gdi {
class DeviceContext;
}
struct _qlAudio;

// The strip's frame marker and play-range lines are painted by the strip; these children carry
// their names and where they stand, in the strip's units (frames across, 0 to 1 down), so that
// tests and scripts find them as the strip's own controls.
class StripShape final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double Left READ left)
    Q_PROPERTY(double Top READ top)
    Q_PROPERTY(double Width READ width)
    Q_PROPERTY(double Height READ height)
    Q_PROPERTY(bool Visible READ visible)
public:
    StripShape(const char* name, QObject* parent);
    double left() const { return m_left; }
    double top() const { return 0.0; }
    double width() const { return m_width; }
    double height() const { return 1.0; }
    bool visible() const { return m_visible; }

private:
    friend class OverviewStrip;
    double m_left = 0;
    double m_width = 1;
    bool m_visible = false;
};

class StripLine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double X1 READ x)
    Q_PROPERTY(double X2 READ x)
    Q_PROPERTY(double Y1 READ y1)
    Q_PROPERTY(double Y2 READ y2)
    Q_PROPERTY(bool Visible READ visible)
public:
    StripLine(const char* name, QObject* parent);
    double x() const { return m_x; }
    double y1() const { return 0.0; }
    double y2() const { return 1.0; }
    bool visible() const { return m_visible; }

private:
    friend class OverviewStrip;
    double m_x = 0;
    bool m_visible = false;
};

class OverviewStrip final : public QWidget {
    Q_OBJECT

public:
    enum class Content { Blank, MiddleLine, Waveform };

    explicit OverviewStrip(QWidget* parent = nullptr);
    ~OverviewStrip() override;

    // The scale across (the frame count); 0 draws no markers.
    void setScaleWidth(int32_t frames);
    int32_t scaleWidth() const { return m_scaleWidth; }

    // What lies under the markers: nothing, the middle line, or channels 0 and 1 of sound.
    void showBlank();
    void showMiddleLine();
    void showWaveform(_qlAudio* sound);
    Content content() const { return m_content; }

    // The frame marker (one frame wide) and the lines at start and at end minus one pixel.
    void setMarkers(int frame, int playStart, int playEnd);
    void setMarkersVisible(bool visible);
    bool markersVisible() const { return m_markersVisible; }

    // Pixel x of a frame coordinate, and back.
    double toPixels(double frames) const;
    double toFrames(double pixels) const;

signals:
    // A mouse button went down at this frame coordinate (x / width x scale width).
    void pressed(double frameX, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void paintMarkers(gdi::DeviceContext* dc, int height);
    void placeMarkers();
    void resizeEvent(QResizeEvent* event) override;

    int32_t m_scaleWidth = 0;
    Content m_content = Content::Blank;
    ComPtr<_qlAudio> m_sound;
    int m_frame = 0;
    int m_playStart = 0;
    int m_playEnd = 0;
    bool m_markersVisible = false;
    StripShape* m_frameMarker;
    StripLine* m_startLine;
    StripLine* m_endLine;
};

} // namespace ql
