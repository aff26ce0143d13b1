#pragma once
// The pane splitters: two panes (any widgets, held as guarded pointers so that a pane destroyed
// elsewhere is simply skipped) sharing the control with a draggable bar between them. Public units
// are twips, 15 per pixel. Each layout step stands on its own: a pane that would get a negative
// size keeps its size, and the remaining steps still run.
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "platform/base/hresult.h"
#include "platform/forms/propertybag.h"
#include "zozozurezude/export.h"

namespace ql::zozo {

class QLZZ_API PainControl : public QWidget, public forms::PersistentProperties {
    Q_OBJECT
    Q_PROPERTY(uint DivisionColor READ DivisionColor WRITE setDivisionColor)
    Q_PROPERTY(int DivisionWidth READ DivisionWidth WRITE setDivisionWidth)
    Q_PROPERTY(bool DivisionLock READ DivisionLock WRITE setDivisionLock)
    Q_PROPERTY(QWidget* Pain1 READ pain1 WRITE setPain1 DESIGNABLE false)
    Q_PROPERTY(QWidget* Pain2 READ pain2 WRITE setPain2 DESIGNABLE false)
    Q_PROPERTY(double Ratio READ Ratio WRITE setRatio)

public:
    ~PainControl() override;

    uint32_t DivisionColor() const { return m_colour; }
    void setDivisionColor(uint32_t colour);
    int DivisionWidth() const;
    // Values below 1 are ignored; the bar takes the thickness at once, the panes at the next layout.
    void setDivisionWidth(int twips);
    bool DivisionLock() const { return m_locked; }
    void setDivisionLock(bool locked);
    void setPain1(QWidget* pane) { m_first = pane; }
    void setPain2(QWidget* pane) { m_second = pane; }
    QWidget* pain1() const { return m_first; }
    QWidget* pain2() const { return m_second; }
    double Ratio() const;
    // Accepted only strictly between 0 and 1, then rounded to three decimals; a new value lays out.
    void setRatio(double ratio);
    // The bar's top (horizontal) or left (vertical) edge in twips, rounded half to even.
    int divisionPosition() const;
    // Ratio = twips / inner extent; kDivisionByZero (ratio kept) when the extent is 0.
    HRESULT setDivisionPosition(int twips);

    QWidget* bar() const { return m_bar; }
    // The bar's position and thickness in twips, as the layout put them.
    double barStartTwips() const { return m_barStart; }

    void readProperties(const forms::PropertyBag& bag) override;
    void writeProperties(forms::PropertyBag& bag) const override;

Q_SIGNALS:
    void Initialize();
    void Terminate();
    void Resize();
    void propertyChanged(const QString& name);

protected:
    PainControl(Qt::Orientation barOrientation, QWidget* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPass();
    // Inner extent across the bar (height for a horizontal bar) and along it, in twips.
    double extent() const;
    double span() const;
    void placeBar();
    void placePane(QWidget* pane, double start, double length);

    const bool m_horizontal;
    QWidget* m_bar = nullptr;
    QPointer<QWidget> m_first;
    QPointer<QWidget> m_second;
    uint32_t m_colour = 0x8000000Bu;
    double m_thickness = 120;
    double m_barStart = 0;
    double m_ratio = 0;
    bool m_locked = false;
    bool m_dragging = false;
};

// Pain1 above the bar, Pain2 below it.
class QLZZ_API qlHPainControl : public PainControl {
    Q_OBJECT
    Q_PROPERTY(int DivisionTop READ DivisionTop WRITE setDivisionTop DESIGNABLE false)

public:
    explicit qlHPainControl(QWidget* parent = nullptr);
    int DivisionTop() const { return divisionPosition(); }
    HRESULT setDivisionTop(int twips) { return setDivisionPosition(twips); }
};

// Pain1 left of the bar, Pain2 right of it.
class QLZZ_API qlVPainControl : public PainControl {
    Q_OBJECT
    Q_PROPERTY(int DivisionLeft READ DivisionLeft WRITE setDivisionLeft DESIGNABLE false)

public:
    explicit qlVPainControl(QWidget* parent = nullptr);
    int DivisionLeft() const { return divisionPosition(); }
    HRESULT setDivisionLeft(int twips) { return setDivisionPosition(twips); }
};

} // namespace ql::zozo
