#pragma once
// A picture box that keeps what was drawn: a persistent RGB32 image the size of the widget and a
// device context over it that stays valid between paints, so code in the GDI style may draw at any
// time on the GUI thread (a widget's own DC exists only inside its paint event). The paint event
// only shows the image.
//
// The image is remade when the widget is resized: it is filled with the
// back colour and the old DC is destroyed, so hdc() and hdcId() change; resized() says so. Between
// resizes the DC and its id stay the same. An empty widget keeps a 1 x 1 image, so a DC exists.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "platform/base/export.h"
#include "platform/gdi/gdi.h"

namespace ql::gdi {
class DeviceContext;
}

namespace ql::forms {

class QLP_API PictureBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor BackColor READ backColor WRITE setBackColor)
public:
    explicit PictureBox(QWidget* parent = nullptr);
    ~PictureBox() override;

    // The DC over the image; never null. Owned by the box. A size change that Qt has not yet
    // delivered (a hidden widget gets its resize event when shown) is taken first.
    HDC hdc();
    int32_t hdcId();
    gdi::DeviceContext& deviceContext();

    // The picture as drawn so far (shares the buffer; copy() it to keep it).
    const QImage& image();

    // Colour that a new image and Cls() fill with; the palette's window colour unless set.
    QColor backColor() const { return m_backColor; }
    void setBackColor(const QColor& colour);

    // Fills the whole image with the back colour and schedules a repaint.
    Q_INVOKABLE void Cls();
    // Schedules a repaint of what was drawn (drawing through the DC does not on its own).
    Q_INVOKABLE void Refresh() { update(); }

signals:
    // The image and the DC were remade; hdc() is new.
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void remake(QSize size);

    QColor m_backColor;
    QImage m_image;
    std::unique_ptr<gdi::DeviceContext> m_dc;
};

} // namespace ql::forms
