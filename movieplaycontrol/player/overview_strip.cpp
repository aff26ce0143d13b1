/*
 * Overview strip widget. It holds what it shows (blank, a middle line or a waveform), the scale
 * width in frames and the frame and play-range markers, and repaints on each change. Setters store
 * their value, call placeMarkers to mirror the marker positions into the named child objects, and
 * schedule a repaint. paintEvent draws everything through a GDI device context built over the
 * QPainter. toPixels and toFrames convert between frames and pixels, and a mouse press is reported
 * as a frame coordinate.
 */
#include "movieplaycontrol/player/overview_strip.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>

#include "movieplaycontrol/model/interfaces.h"
#include "platform/gdi/devicecontext.h"
#include "platform/gdi/gdi.h"

namespace ql {

namespace {

constexpr COLORREF kBackground = 0x00FFFFFF;
constexpr COLORREF kLine = 0x00000000;
constexpr COLORREF kFrameMarker = 0x00FF0000; // blue (0x00bbggrr)
constexpr COLORREF kRangeLine = 0x000000FF;   // red

// Line at column x from the top down to height.
void verticalLine(HDC dc, int x, int height)
{
    MoveToEx(dc, x, 0, nullptr);
    LineTo(dc, x, height);
}

// A pen selected for the lifetime of a scope.
class ScopedPen {
public:
    // Selects a new pen of the given colour and style into dc and keeps the previous object; the
    // destructor puts that object back before deleting the pen.
    ScopedPen(HDC dc, COLORREF colour, int style = PS_SOLID) : m_dc(dc), m_pen(CreatePen(style, 0, colour))
    {
        m_previous = SelectObject(dc, m_pen);
    }
    ~ScopedPen()
    {
        SelectObject(m_dc, m_previous);
        DeleteObject(m_pen);
    }
    ScopedPen(const ScopedPen&) = delete;
    ScopedPen& operator=(const ScopedPen&) = delete;

private:
    HDC m_dc;
    HPEN m_pen;
    HGDIOBJ m_previous = 0;
};

} // namespace

StripShape::StripShape(const char* name, QObject* parent) : QObject(parent)
{
    setObjectName(QString::fromLatin1(name));
}

StripLine::StripLine(const char* name, QObject* parent) : QObject(parent)
{
    setObjectName(QString::fromLatin1(name));
}

OverviewStrip::OverviewStrip(QWidget* parent)
    : QWidget(parent),
      m_frameMarker(new StripShape("shpFrameNumber", this)),
      m_startLine(new StripLine("linPlayStart", this)),
      m_endLine(new StripLine("linPlayEnd", this))
{
    setObjectName(QStringLiteral("picBack"));
    // paintEvent fills the whole rectangle, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Mirrors the painted marker state into the child objects, in strip units, for readers of their
// properties.
void OverviewStrip::placeMarkers()
{
    m_frameMarker->m_left = m_frame;
    m_frameMarker->m_width = 1;
    m_startLine->m_x = m_playStart;
    // One pixel back in strip units, as painted.
    m_endLine->m_x = m_playEnd - (width() > 0 ? double(m_scaleWidth) / width() : 0.0);
    for (bool* shown : {&m_frameMarker->m_visible, &m_startLine->m_visible, &m_endLine->m_visible})
        *shown = m_markersVisible;
}

void OverviewStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeMarkers();
}

OverviewStrip::~OverviewStrip() = default;

void OverviewStrip::setScaleWidth(int32_t frames)
{
    // Negative counts become 0, which hides the markers when painting and makes toPixels return 0.
    m_scaleWidth = std::max<int32_t>(frames, 0);
    placeMarkers();
    update();
}

void OverviewStrip::showBlank()
{
    m_content = Content::Blank;
    // Releases the audio, so no waveform is drawn again until showWaveform supplies one.
    m_sound = {};
    update();
}

void OverviewStrip::showMiddleLine()
{
    m_content = Content::MiddleLine;
    m_sound = {};
    update();
}

void OverviewStrip::showWaveform(_qlAudio* sound)
{
    m_content = Content::Waveform;
    m_sound = ComPtr<_qlAudio>(sound);
    update();
}

void OverviewStrip::setMarkers(int frame, int playStart, int playEnd)
{
    m_frame = frame;
    m_playStart = playStart;
    m_playEnd = playEnd;
    placeMarkers();
    update();
}

void OverviewStrip::setMarkersVisible(bool visible)
{
    m_markersVisible = visible;
    placeMarkers();
    update();
}

double OverviewStrip::toPixels(double frames) const
{
    // A zero scale or width gives 0 rather than dividing by zero.
    return m_scaleWidth > 0 ? frames * width() / m_scaleWidth : 0.0;
}

double OverviewStrip::toFrames(double pixels) const
{
    return width() > 0 ? pixels * m_scaleWidth / width() : 0.0;
}

void OverviewStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    gdi::DeviceContext context(painter);
    HDC dc = context.handle();
    const int w = width();
    const int h = height();

    HBRUSH background = CreateSolidBrush(kBackground);
    const RECT all{0, 0, w, h};
    // The full background is cleared on every paint, which WA_OpaquePaintEvent relies on.
    FillRect(dc, &all, background);
    DeleteObject(background);

    if (m_content == Content::MiddleLine) {
        ScopedPen pen(dc, kLine);
        MoveToEx(dc, 0, h / 2, nullptr);
        LineTo(dc, w, h / 2);
    } else if (m_content == Content::Waveform && m_sound) {
        // Both channels on top of each other; a movie with one channel draws only one.
        m_sound->Draw(0, dc, 0, 0, w, h);
        m_sound->Draw(1, dc, 0, 0, w, h);
    }

    // Markers also need a nonzero scale; the visibility flag alone is not enough.
    if (m_markersVisible && m_scaleWidth > 0)
        paintMarkers(dc, h);

    // The strip is reached with Tab: the focus shows as a dotted frame.
    if (hasFocus()) {
        ScopedPen pen(dc, kLine, PS_DOT);
        MoveToEx(dc, 0, 0, nullptr);
        LineTo(dc, w - 1, 0);
        LineTo(dc, w - 1, h - 1);
        LineTo(dc, 0, h - 1);
        LineTo(dc, 0, 0);
    }
}

void OverviewStrip::paintMarkers(HDC dc, int h)
{
    // The marker is one frame wide, at least one pixel so that it never vanishes.
    const int left = int(std::floor(toPixels(m_frame)));
    // E.g. frame 10 with scale 1000 and width 500: left is floor(5) = 5, floor(5.5) is also 5, so
    // right becomes 6.
    const int right = std::max(left + 1, int(std::floor(toPixels(m_frame + 1.0))));
    HBRUSH marker = CreateSolidBrush(kFrameMarker);
    const RECT frame{left, 0, right, h};
    FillRect(dc, &frame, marker);
    DeleteObject(marker);

    ScopedPen pen(dc, kRangeLine);
    // With scale 1000 over 500 pixels, a start of 0 draws at column 0 and an end of 1000 maps to
    // 500 and draws at 499, the last column.
    verticalLine(dc, int(std::floor(toPixels(m_playStart))), h);
    // One pixel back, so a range that ends at the last frame stays inside the strip.
    verticalLine(dc, int(std::floor(toPixels(m_playEnd))) - 1, h);
}

void OverviewStrip::mousePressEvent(QMouseEvent* event)
{
    // Reports the frame coordinate under the cursor with the button pressed; e.g. x 250 of 500
    // pixels on a 1000-frame scale gives 500.0. The press is consumed here.
    emit pressed(toFrames(event->position().x()), event->button());
    event->accept();
}

} // namespace ql
