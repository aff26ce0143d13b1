/*
 * Lays two pane widgets out on both sides of a child bar, keeping positions in twips and
 * converting to pixels only when placing widgets. setRatio rounds the bar centre's fraction of the
 * extent across the bar, then calls layoutPass, which derives m_barStart and places the bar and
 * both panes; resizeEvent reruns that pass. A drag on the bar (through eventFilter) and
 * setDivisionPosition both end in setRatio, and readProperties replays stored values through the
 * same setters.
 */
#include "zozozurezude/painsplitter.h"

#include <QMouseEvent>
#include <QPalette>

#include <cmath>

#include "platform/com/basic.h"
#include "platform/forms/metrics.h"
#include "platform/text/decimal.h"

namespace ql::zozo {

namespace {

using forms::kTwipsPerPixel;
using forms::twipsToPixels;

constexpr uint32_t kDefaultColour = 0x8000000Bu; // system colour of inactive borders
constexpr int kDefaultThickness = 8 * kTwipsPerPixel;
constexpr double kDefaultRatio = 0.5;

// Format "0.000": three decimals, halves away from zero, on the value's decimal digits.
double roundTo3(double value)
{
    // Works on |value| and restores the sign last, so adding a half and flooring rounds halves
    // away from zero: 0.0005 gives 0.5 + 0.5 = 1, so 0.001, and 0.12345 gives 123.95, floor 123,
    // so 0.123. If conversion or a step fails, value comes back unrounded.
    Decimal d;
    Decimal scaled;
    Decimal half;
    Decimal::fromDigits(false, "5", -1, &half);
    if (Decimal::fromDouble(std::fabs(value), &d) != DecimalStatus::Ok ||
        Decimal::multiply(d, Decimal::fromInt(1000), &scaled) != DecimalStatus::Ok ||
        Decimal::add(scaled, half, &scaled) != DecimalStatus::Ok)
        return value;
    Decimal rounded;
    Decimal::divide(scaled.floor(), Decimal::fromInt(1000), &rounded);
    return value < 0 ? -rounded.toDouble() : rounded.toDouble();
}

} // namespace

PainControl::PainControl(Qt::Orientation barOrientation, QWidget* parent)
    : QWidget(parent), m_horizontal(barOrientation == Qt::Horizontal)
{
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("picDivision"));
    m_bar->setAutoFillBackground(true);
    m_bar->setCursor(m_horizontal ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    m_bar->installEventFilter(this);
    setDivisionColor(kDefaultColour);
    // m_ratio starts at 0, so 0.5 counts as a change and runs a first layout at the size the
    // widget has now.
    setRatio(kDefaultRatio);
    // Queued, so that the host that made the control hears it.
    QMetaObject::invokeMethod(this, &PainControl::Initialize, Qt::QueuedConnection);
}

PainControl::~PainControl()
{
    m_dragging = false;
    m_first = nullptr;
    m_second = nullptr;
    Q_EMIT Terminate();
}

void PainControl::setDivisionColor(uint32_t colour)
{
    m_colour = colour;
    QPalette palette = m_bar->palette();
    palette.setColor(QPalette::Window, forms::oleColour(colour));
    m_bar->setPalette(palette);
    Q_EMIT propertyChanged(QStringLiteral("DivisionColor"));
}

int PainControl::DivisionWidth() const
{
    return int(std::lround(m_thickness));
}

void PainControl::setDivisionWidth(int twips)
{
    if (twips < 1)
        return;
    // Only placeBar runs, so m_barStart stays and the bar's centre moves by half the change until
    // a layout centres it again.
    m_thickness = twips;
    // The bar grows from its current edge; the panes follow at the next layout.
    placeBar();
    Q_EMIT propertyChanged(QStringLiteral("DivisionWidth"));
}

void PainControl::setDivisionLock(bool locked)
{
    m_locked = locked;
    Q_EMIT propertyChanged(QStringLiteral("DivisionLock"));
}

double PainControl::Ratio() const
{
    return roundTo3(m_ratio);
}

void PainControl::setRatio(double ratio)
{
    // NaN fails both comparisons and is refused as well. Rounding comes after the check, so an
    // accepted value may land on an end: 0.0004 becomes 0.
    if (!(ratio > 0 && ratio < 1))
        return;
    const double rounded = roundTo3(ratio);
    if (rounded == m_ratio)
        return;
    m_ratio = rounded;
    layoutPass();
    Q_EMIT propertyChanged(QStringLiteral("Ratio"));
}

int PainControl::divisionPosition() const
{
    return int(std::nearbyint(m_barStart)); // the default rounding mode: halves to even
}

HRESULT PainControl::setDivisionPosition(int twips)
{
    if (extent() == 0)
        return basic::kDivisionByZero;
    // The int divided by the double extent is the bar centre's fraction, because layoutPass takes
    // half the thickness off: 1050 of 4200 gives 0.25 and an edge at 990. A fraction that setRatio
    // refuses still returns S_OK and keeps the ratio.
    setRatio(twips / extent());
    return S_OK;
}

double PainControl::extent() const
{
    return double(m_horizontal ? height() : width()) * kTwipsPerPixel;
}

double PainControl::span() const
{
    return double(m_horizontal ? width() : height()) * kTwipsPerPixel;
}

void PainControl::placeBar()
{
    const int start = twipsToPixels(m_barStart);
    const int thickness = twipsToPixels(m_thickness);
    if (m_horizontal)
        m_bar->setGeometry(0, start, width(), thickness);
    else
        m_bar->setGeometry(start, 0, thickness, height());
}

void PainControl::placePane(QWidget* pane, double start, double length)
{
    if (!pane)
        return;
    const QPoint at = m_horizontal ? QPoint(0, twipsToPixels(start)) : QPoint(twipsToPixels(start), 0);
    pane->move(at);
    // A negative size fails and is skipped: the pane keeps its size.
    if (length < 0)
        return;
    const int across = twipsToPixels(length);
    pane->resize(m_horizontal ? QSize(width(), across) : QSize(across, height()));
}

void PainControl::layoutPass()
{
    if (!(m_ratio >= 0))
        m_ratio = 0;
    if (m_ratio > 1)
        m_ratio = 1;
    const double extentTwips = extent();
    m_barStart = extentTwips * m_ratio - m_thickness / 2;
    // The clamps run in this order, so a bar thicker than the extent gets a negative start: 60
    // twips across with a 120 bar gives 30 - 60, raised to 0, then set to 60 - 120 = -60.
    if (m_barStart < 0)
        m_barStart = 0;
    if (m_barStart + m_thickness > extentTwips)
        m_barStart = extentTwips - m_thickness;
    placeBar();
    m_bar->update();
    // Either pane length may come out negative; placePane skips that resize and the pass still
    // goes on to Resize.
    placePane(m_first, 0, m_barStart);
    const double secondStart = m_barStart + m_thickness;
    placePane(m_second, secondStart, extentTwips - secondStart);
    update();
    Q_EMIT Resize();
}

void PainControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPass();
}

bool PainControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_bar)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !m_locked)
            m_dragging = true;
        return true;
    case QEvent::MouseMove:
        if (m_dragging && extent() > 0) {
            m_bar->raise();
            m_bar->update();
            const QPointF at = static_cast<QMouseEvent*>(event)->position();
            // The position is relative to the bar, so m_barStart plus it is the pointer's distance
            // from the control's start, and dividing by the extent puts the bar's centre under the
            // pointer: edge at 136 px, pointer 66 px above it, 70 px = 1050 of 4200 twips, ratio
            // 0.25. Above the control the ratio is negative and refused.
            const double along = (m_horizontal ? at.y() : at.x()) * kTwipsPerPixel;
            setRatio((m_barStart + along) / extent());
        }
        return true;
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        return true;
    default: return false;
    }
}

void PainControl::readProperties(const forms::PropertyBag& bag)
{
    // Width is set before Ratio, so a layout triggered by a changed ratio uses the stored
    // thickness; a value a setter refuses leaves the current one.
    setDivisionColor(uint32_t(bag.readInt(QStringLiteral("DivisionColor"), int32_t(kDefaultColour))));
    setDivisionWidth(bag.readInt(QStringLiteral("DivisionWidth"), kDefaultThickness));
    setDivisionLock(bag.readBool(QStringLiteral("DivisionLock"), false));
    setRatio(bag.readDouble(QStringLiteral("Ratio"), kDefaultRatio));
}

void PainControl::writeProperties(forms::PropertyBag& bag) const
{
    bag.writeProperty(QStringLiteral("DivisionColor"), int(int32_t(m_colour)), int(int32_t(kDefaultColour)));
    bag.writeProperty(QStringLiteral("DivisionWidth"), DivisionWidth(), kDefaultThickness);
    bag.writeProperty(QStringLiteral("DivisionLock"), m_locked, false);
    bag.writeProperty(QStringLiteral("Ratio"), Ratio(), kDefaultRatio);
}

qlHPainControl::qlHPainControl(QWidget* parent) : PainControl(Qt::Horizontal, parent) {}

qlVPainControl::qlVPainControl(QWidget* parent) : PainControl(Qt::Vertical, parent) {}

} // namespace ql::zozo
