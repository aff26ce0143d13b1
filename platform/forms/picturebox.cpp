#include "platform/forms/picturebox.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "platform/forms/metrics.h"
#include "platform/gdi/devicecontext.h"

namespace ql::forms {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent), m_backColor(palette().color(QPalette::Window))
{
    // Every pixel comes from the image: Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    remake(size());
}

PictureBox::~PictureBox() = default;

HDC PictureBox::hdc() { return deviceContext().handle(); }

int32_t PictureBox::hdcId() { return deviceContext().id(); }

gdi::DeviceContext& PictureBox::deviceContext()
{
    remake(size());
    return *m_dc;
}

const QImage& PictureBox::image()
{
    remake(size());
    return m_image;
}

void PictureBox::setBackColor(const QColor& colour)
{
    m_backColor = colour;
}

void PictureBox::Cls()
{
    remake(size());
    // Through the DC: QImage::fill would detach the image from the buffer the DC paints into
    // whenever someone holds a copy of it.
    const RECT all{0, 0, m_image.width(), m_image.height()};
    HBRUSH brush = CreateSolidBrush(toOleColour(m_backColor));
    const int level = SaveDC(hdc());
    SelectClipRgn(hdc(), 0);
    SetMapMode(hdc(), MM_TEXT);
    FillRect(hdc(), &all, brush);
    RestoreDC(hdc(), level);
    DeleteObject(brush);
    update();
}

void PictureBox::remake(QSize size)
{
    size = size.expandedTo(QSize(1, 1));
    if (m_dc && m_image.size() == size)
        return;
    // The DC's painter must end before its image goes.
    m_dc.reset();
    m_image = QImage(size, QImage::Format_RGB32);
    m_image.fill(m_backColor);
    m_dc = std::make_unique<gdi::DeviceContext>(m_image);
    update();
    emit resized();
}

void PictureBox::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    remake(size());
    const QRect area = event->rect();
    painter.drawImage(area, m_image, area);
    // A widget larger than its image (before the resize event arrives) shows the back colour.
    const QRegion rest = QRegion(area) - QRegion(m_image.rect());
    for (const QRect& r : rest)
        painter.fillRect(r, m_backColor);
}

void PictureBox::resizeEvent(QResizeEvent* event)
{
    remake(event->size());
    QWidget::resizeEvent(event);
}

} // namespace ql::forms
