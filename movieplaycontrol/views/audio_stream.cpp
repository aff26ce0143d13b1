/*
 * Shows one sound channel of a qlAudio as a strip: a caption box with the track label on the left,
 * and on the right a black body that qlAudio draws into, with an outlined marker at the current
 * frame. setAudio hides the body and polls the build every kProgressMs. Once the build reports
 * 1000, the body is shown and layoutStrip starts the single-shot redraw timer, whose tick calls
 * Update to draw. A press in the body becomes a frame number sent by FrameChange. qlAudioStreams
 * stacks such strips, passes each setter to every strip and relays their FrameChange.
 */
#include "movieplaycontrol/views/audio_stream.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/forms/metrics.h"
#include "platform/forms/picturebox.h"

namespace ql::views {

namespace {

// System colours are an index combined with forms::kSystemColour; forms::oleColour turns such a
// value into a QColor.
constexpr uint32_t kApplicationWorkspace = forms::kSystemColour | 12u;
constexpr uint32_t kButtonShadow = forms::kSystemColour | 16u;

// Pixel and frame values far outside the strip (huge positions, tiny units) saturate instead of
// wrapping.
int saturated(double value)
{
    // Clamping is done in double before the conversion, because converting a double outside int's
    // range to int is undefined; 1e12 becomes INT_MAX.
    return int(std::clamp(value, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// Paints a one-pixel rectangle around its area in a fixed colour; the inside stays see-through.
class Outline : public QWidget {
public:
    Outline(QWidget* parent, QColor colour) : QWidget(parent), m_colour(colour)
    {
        // Presses on an outline pass through to the widget beneath, so a press on the marker still
        // reaches the body's event filter.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(m_colour);
        // One less than the size, because a one-pixel pen outlines a rectangle one pixel larger
        // than the one given; this keeps all four sides inside the widget.
        painter.drawRect(0, 0, width() - 1, height() - 1);
    }

private:
    QColor m_colour;
};

} // namespace

qlAudioStream::qlAudioStream(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette workspace = palette();
    workspace.setColor(QPalette::Window, forms::oleColour(kApplicationWorkspace));
    setPalette(workspace);

    m_caption = new Outline(this, forms::oleColour(kButtonShadow));
    m_caption->setObjectName(QStringLiteral("picCaption"));
    m_label = new QLabel(m_caption);
    m_label->setObjectName(QStringLiteral("lblStream"));
    // Inset by two pixels so the text sits inside the caption's outline.
    m_label->move(2, 2);

    m_body = new forms::PictureBox(this);
    m_body->setObjectName(QStringLiteral("picBody"));
    m_body->setBackColor(Qt::black);
    // The body's presses are handled in eventFilter, which turns them into frames.
    m_body->installEventFilter(this);
    m_marker = new Outline(m_body, QColor(255, 255, 128));
    m_marker->setObjectName(QStringLiteral("shpPos"));
    m_progress = new QLabel(QStringLiteral("音声ファイルを読み込んで波形描画を行う準備を行"
                                           "っています。しばらくお待ちください。"),
        m_body);
    m_progress->setObjectName(QStringLiteral("lblProgress"));
    QPalette white = m_progress->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_progress->setPalette(white);
    m_progress->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_progress->adjustSize();
    m_progress->move(8, 8);

    m_progressTimer = new QTimer(this);
    m_progressTimer->setObjectName(QStringLiteral("tmrProgress"));
    m_progressTimer->setInterval(kProgressMs);
    connect(m_progressTimer, &QTimer::timeout, this, &qlAudioStream::progressTick);
    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setObjectName(QStringLiteral("tmrTimer"));
    m_redrawTimer->setInterval(kRedrawMs);
    m_redrawTimer->setSingleShot(true); // a layout restarts it, so a burst of resizes draws once
    connect(m_redrawTimer, &QTimer::timeout, this, &qlAudioStream::redrawTick);

    // The constructor lays out once, with range 1, so the marker spans the whole body until a
    // range is set.
    showChannel();
    m_caption->setGeometry(0, 0, kCaptionWidth, height());
    m_body->setGeometry(kCaptionWidth, 0, width() - kCaptionWidth, height());
    placeMarker();
}

qlAudioStream::~qlAudioStream() = default;

void qlAudioStream::setAudio(_qlAudio* audio)
{
    // Replaces any audio held before; the previous object's reference is given up here.
    m_audio = ComPtr<_qlAudio>(audio);
    m_progressTimer->start();
    m_progress->setVisible(true);
    m_body->setVisible(false);
    m_body->Cls();
    // Clears the old drawing and restarts the redraw timer; progressTick shows the body again when
    // the build is done.
    layoutStrip();
}

void qlAudioStream::setPosition(int position)
{
    if (position == m_position)
        return;
    m_position = position;
    placeMarker();
}

void qlAudioStream::setRange(int range)
{
    // A range of zero or less is ignored, so unit never divides by zero or yields a negative
    // width.
    if (range <= 0)
        return;
    m_range = range;
    // A position past the new range is pulled back to its last frame: range 100 with position 150
    // gives 99.
    if (range < m_position)
        m_position = range - 1;
    placeMarker();
}

void qlAudioStream::setChannel(int channel)
{
    if (channel < 0)
        return;
    m_channel = channel;
    showChannel();
    layoutStrip();
}

void qlAudioStream::showChannel()
{
    // Two digits, zero-padded: channel 3 reads "Audio Track 03".
    m_label->setText(QStringLiteral("Audio Track %1").arg(m_channel, 2, 10, QLatin1Char('0')));
    m_label->adjustSize();
}

HRESULT qlAudioStream::Update()
{
    // Without audio nothing is drawn and the call counts as a success.
    if (!m_audio)
        return S_OK;
    setCursor(Qt::WaitCursor);
    const QRect area = m_body->rect();
    m_body->setVisible(false);
    m_body->Cls();
    // The area is the body's own rectangle, so it starts at 0,0; the wait cursor stays for the
    // whole draw.
    const HRESULT hr = m_audio->Draw(m_channel, m_body->hdc(), area.left(), area.top(), area.width(), area.height());
    m_body->setVisible(true);
    m_body->Refresh();
    unsetCursor();
    return hr;
}

void qlAudioStream::progressTick()
{
    if (!m_audio) {
        m_progressTimer->stop();
        return;
    }
    int32_t progress = 0;
    // A failed query or a value below 1000 keeps the timer polling; 1000 or more ends the wait.
    if (FAILED(m_audio->get_Progress(&progress)) || progress < 1000)
        return;
    m_progressTimer->stop();
    m_progress->setVisible(false);
    m_body->setVisible(true);
    layoutStrip();
}

void qlAudioStream::redrawTick()
{
    // Stopping also cancels a pending run when a test calls the tick directly, so the strip is not
    // drawn twice.
    m_redrawTimer->stop();
    Update();
}

void qlAudioStream::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutStrip();
}

void qlAudioStream::layoutStrip()
{
    m_caption->setGeometry(0, 0, kCaptionWidth, height());
    m_caption->update();
    // The caption keeps its fixed width, and the body takes the rest, never less than zero; each
    // layout restarts the redraw timer.
    m_body->setGeometry(kCaptionWidth, 0, std::max(0, width() - kCaptionWidth), height());
    placeMarker();
    m_redrawTimer->start();
}

// Pixels per frame: a body 600 wide with range 300 gives 2.0.
double qlAudioStream::unit() const { return double(m_body->width()) / m_range; }

void qlAudioStream::placeMarker()
{
    // Qt adds x and width in int, so both stay within the widget size limit; a marker that far out
    // is off the strip anyway.
    const double u = unit();
    // Body 400 wide, range 1000: u is 0.4, so frame 10 lands at x 4, and its width round(0.4) = 0
    // is raised to 1.
    const int x = std::clamp(saturated(std::round(m_position * u)), -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const int w = std::clamp(saturated(std::round(u)), 1, QWIDGETSIZE_MAX);
    m_marker->setGeometry(x, 0, w, m_body->height());
}

bool qlAudioStream::eventFilter(QObject* watched, QEvent* event)
{
    // Only presses in the body count, and only while audio is set and the body has width;
    // otherwise the press takes the normal path.
    if (watched == m_body && event->type() == QEvent::MouseButtonPress && m_audio && m_body->width() > 0) {
        const double x = std::floor(static_cast<QMouseEvent*>(event)->position().x());
        // Half a frame's width back, so a click takes the frame whose column holds it; the unit,
        // not the marker, which is widened to a pixel when a frame is narrower. The default
        // rounding mode takes halves to the even neighbour.
        const double u = unit();
        // With u 4 and a press at x 9: (9 - 2) / 4 = 1.75 gives frame 2, whose marker starts at
        // column 8.
        const double frame = std::nearbyint((x - u / 2) / u);
        // The frame is clamped to 0..range-1, and the press is consumed, so the body itself never
        // sees it.
        emit FrameChange(std::clamp(saturated(frame), 0, m_range - 1));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the stack

qlAudioStreams::qlAudioStreams(QWidget* parent) : QWidget(parent)
{
    // Starting with one view keeps the vector non-empty: setStreamCount never goes below one, so
    // front() always has a view.
    addView();
    layoutViews();
}

qlAudioStreams::~qlAudioStreams() = default;

qlAudioStream* qlAudioStreams::addView()
{
    auto* v = new qlAudioStream(this);
    v->setObjectName(QStringLiteral("usrStream"));
    // The index is the view's place in the stack, read before it is appended.
    v->setProperty("Index", StreamCount());
    connect(v, &qlAudioStream::FrameChange, this, &qlAudioStreams::FrameChange);
    m_views.push_back(v);
    return v;
}

qlAudioStream* qlAudioStreams::view(int index) const
{
    // An index outside the stack gives nullptr.
    return index >= 0 && index < StreamCount() ? m_views[size_t(index)] : nullptr;
}

_qlAudio* qlAudioStreams::Audio() const { return m_views.front()->Audio(); }

void qlAudioStreams::setAudio(_qlAudio* audio)
{
    for (qlAudioStream* v : m_views)
        v->setAudio(audio);
}

void qlAudioStreams::setStreamCount(int count)
{
    // Counts outside 1..kMaxStreams, or equal to the current count, change nothing.
    if (count < 1 || count > kMaxStreams || count == StreamCount())
        return;
    m_views.front()->setChannel(0);
    while (StreamCount() < count) {
        const int i = StreamCount();
        qlAudioStream* v = addView();
        v->setAudio(m_views.front()->Audio());
        // Each new view gets the first view's audio and its own index as channel: growing from 1
        // to 3 gives channels 1 and 2.
        v->setChannel(i);
    }
    while (StreamCount() > count) {
        // Views are removed from the end; deleting a child widget also takes it from its parent.
        delete m_views.back();
        m_views.pop_back();
    }
    layoutViews();
}

void qlAudioStreams::setPosition(int position)
{
    for (qlAudioStream* v : m_views)
        v->setPosition(position);
}

void qlAudioStreams::setRange(int range)
{
    for (qlAudioStream* v : m_views)
        v->setRange(range);
}

int qlAudioStreams::Position() const
{
    return m_views.front()->Position();
}

int qlAudioStreams::Range() const
{
    return m_views.front()->Range();
}

HRESULT qlAudioStreams::Update()
{
    for (qlAudioStream* v : m_views)
        if (const HRESULT hr = v->Update(); FAILED(hr))
            return hr;
    return S_OK;
}

void qlAudioStreams::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutViews();
}

void qlAudioStreams::layoutViews()
{
    // Fractional heights placed at rounded edges share the remainder among the strips; each
    // overlaps the one above by a pixel.
    const double h = double(height()) / StreamCount();
    double top = 0;
    for (qlAudioStream* v : m_views) {
        const int y = int(std::lround(top));
        v->setGeometry(0, y, width(), int(std::lround(top + h)) - y);
        // Children added after the stack was shown stay hidden until shown, so each one is made
        // visible here.
        v->setVisible(true);
        top += h - 1;
    }
}

} // namespace ql::views
