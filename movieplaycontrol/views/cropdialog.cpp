/*
 * Edits the region of interest of a qlVideoView in four rows (X, Y, width, height), each a line
 * edit paired with up-down arrows that are kept in step. load must run first: it reads the image
 * size for the given index, bounds the arrows and fills the rows from the view's region. set
 * checks every box, turns width and height into an end corner, and either resets the region, when
 * width or height is zero, or has the view clip it and then applies it. The boxes' keys and focus
 * go through eventFilter, which accepts only digits and a point and hands the focus back while a
 * box is not numeric.
 */
#include "movieplaycontrol/views/cropdialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cmath>
#include <cstdlib>

#include "movieplaycontrol/views/typed_keys.h"
#include "movieplaycontrol/views/videoview.h"
#include "platform/com/basic.h"
#include "platform/forms/application.h"
#include "platform/forms/metrics.h"
#include "platform/forms/textfit.h"

namespace ql::views {

namespace {

QRect twips(int left, int top, int width, int height)
{
    using forms::twipsToPixels;
    // Each value is converted from twips to pixels separately.
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

QString whole(double v)
{
    // lround takes halves away from zero: 2.5 shows as "3".
    return QString::number(std::lround(v));
}

} // namespace

frmCropDialog::frmCropDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmCropDialog"));
    setWindowTitle(QStringLiteral("切り取り領域の設定"));
    setFixedSize(forms::twipsToPixels(3375), forms::twipsToPixels(2175));
    const std::array<QString, 4> captions{QStringLiteral("X 座標(&X):"), QStringLiteral("Y 座標(&Y):"),
                                          QStringLiteral("幅(&W):"), QStringLiteral("高さ(&H):")};
    const std::array<int, 4> labelWidths{780, 780, 465, 570};
    QWidget* previous = nullptr;
    for (int row = 0; row < 4; ++row) {
        auto* label = new QLabel(captions[size_t(row)], this);
        label->setObjectName(QStringLiteral("lblValue"));
        label->setProperty("Index", row);
        // Rows are 360 twips apart, and each label sits 45 twips lower than its box.
        label->setGeometry(twips(120, 165 + 360 * row, labelWidths[size_t(row)], 180));
        auto* box = new QLineEdit(QStringLiteral("0"), this);
        box->setObjectName(QStringLiteral("txtValue"));
        box->setProperty("Index", row);
        box->setGeometry(twips(1440, 120 + 360 * row, 840, 270));
        box->installEventFilter(this);
        label->setBuddy(box);
        auto* upDown = new QSpinBox(this);
        upDown->setObjectName(QStringLiteral("updValue"));
        upDown->setProperty("Index", row);
        upDown->setGeometry(twips(2280, 120 + 360 * row, 255, 270));
        // The range stays 0..0 until load sets it from the image size.
        upDown->setRange(0, 0);
        // Only the arrows show: the box of the row holds the number.
        upDown->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        connect(upDown, &QSpinBox::valueChanged, box, [box](int v) {
            // The text is compared first, so a value that matches the box already leaves the box
            // as typed.
            if (box->text() != QString::number(v))
                box->setText(QString::number(v));
        });
        // textEdited fires only for typing, never for setText, so this cannot loop with the
        // handler above.
        connect(box, &QLineEdit::textEdited, upDown, [upDown](const QString& t) {
            bool ok = false;
            const double v = t.toDouble(&ok);
            if (ok) {
                // The blocker stops the rounded value from being written back into the box: typing
                // 12.6 keeps the text, and the arrows hold 13.
                const QSignalBlocker block(upDown);
                upDown->setValue(static_cast<int>(std::lround(v)));
            }
        });
        m_boxes[size_t(row)] = box;
        m_upDowns[size_t(row)] = upDown;
        if (previous)
            setTabOrder(previous, box);
        setTabOrder(box, upDown);
        previous = upDown;
    }
    m_set = new QPushButton(QStringLiteral("設定(&S)"), this);
    m_set->setObjectName(QStringLiteral("cmdSet"));
    m_set->setGeometry(twips(720, 1680, 1200, 375));
    // Without auto-default, a button that gets the focus does not become the default for Return.
    m_set->setAutoDefault(false);
    m_close = new QPushButton(QStringLiteral("閉じる(&C)"), this);
    m_close->setObjectName(QStringLiteral("cmdClose"));
    m_close->setGeometry(twips(2040, 1680, 1200, 375));
    m_close->setAutoDefault(false);
    setTabOrder(previous, m_set);
    setTabOrder(m_set, m_close);
    connect(m_set, &QPushButton::clicked, this, &frmCropDialog::set);
    // Close only hides the dialog; it is neither rejected nor destroyed.
    connect(m_close, &QPushButton::clicked, this, &QDialog::hide);
    forms::fitTextWidths(this);
}

void frmCropDialog::load(qlVideoView* view, int index)
{
    m_view = view;
    int32_t w = 0, h = 0;
    if (_qlVideo* video = view ? view->Video() : nullptr) {
        video->get_ImageWidth(index, &w);
        video->get_ImageHeight(index, &h);
    }
    // A negative height is taken by its magnitude.
    h = std::abs(h);
    // For a 640x480 image, X may go up to 639, Y up to 479, width up to 640 and height up to 480.
    const std::array<int, 4> maxima{w - 1, h - 1, w, h};
    for (size_t row = 0; row < 4; ++row) {
        const QSignalBlocker block(m_upDowns[row]);
        // Zero keeps the range valid when there is no image; blocked, because showRoi fills the
        // boxes afterwards.
        m_upDowns[row]->setRange(0, std::max(0, maxima[row]));
    }
    showRoi();
}

void frmCropDialog::ShowDialog(qlVideoView* view, int index)
{
    load(view, index);
    // Runs modally after load has filled the rows.
    exec();
}

void frmCropDialog::run(QWidget*, qlVideoView* view, int index)
{
    // No owner form: the dialog is modal to the application.
    forms::runModalDialog(nullptr, [view, index](QWidget*) {
        auto dialog = std::make_unique<frmCropDialog>();
        dialog->load(view, index);
        return std::unique_ptr<QDialog>(std::move(dialog));
    });
}

void frmCropDialog::showRoi()
{
    double sx = 0, sy = 0, ex = 0, ey = 0;
    // Without a view every row shows 0.
    if (m_view)
        m_view->GetROI(sx, sy, ex, ey);
    // The view keeps two corners; the rows show the start corner and the size.
    const std::array<double, 4> values{sx, sy, ex - sx, ey - sy};
    for (size_t row = 0; row < 4; ++row) {
        m_boxes[row]->setText(whole(values[row]));
        const QSignalBlocker block(m_upDowns[row]);
        m_upDowns[row]->setValue(static_cast<int>(std::lround(values[row])));
    }
}

void frmCropDialog::set()
{
    if (!m_view)
        return;
    // A shortcut or a quick click runs the set before a box's refusal to lose the focus has come
    // back: a box that is not a number is refused here, before anything is read.
    for (QLineEdit* box : m_boxes) {
        if (!basic::isNumeric(box->text().toStdString())) {
            box->setFocus(Qt::OtherFocusReason);
            box->selectAll();
            return;
        }
    }
    // Boxes 10, 20, 100 and 50 give the corners 10,20 and 110,70.
    std::array<double, 4> v{};
    for (size_t row = 0; row < 4; ++row)
        v[row] = m_boxes[row]->text().toDouble();
    double x = v[0], y = v[1];
    double ex = x + v[2], ey = y + v[3];
    // A zero width or height resets the region instead of setting an empty one.
    if (v[2] == 0 || v[3] == 0) {
        m_view->ResetROI();
    } else if (SUCCEEDED(m_view->GetClippedROI(x, y, ex, ey))) {
        m_view->SetROI(x, y, ex, ey);
    }
    // The rows are reloaded so they show the region the view actually holds after clipping.
    showRoi();
}

void frmCropDialog::keyPressEvent(QKeyEvent* event)
{
    // A bare Esc is swallowed, so it does not close the dialog the way QDialog would.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool frmCropDialog::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QLineEdit*>(watched);
    if (!box)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return and Enter select the box's text and stop there, so they never reach the dialog or
        // its buttons.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            box->selectAll();
            return true;
        }
        // Backspace and Esc are discarded as well; keys that type nothing (Left, Delete, Home,
        // End, Tab) keep their meaning, as in the time controls.
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Escape)
            return true;
        if (!typesCharacter(*key))
            return false;
        // A key that types something is discarded unless it is a digit or a point, so letters and
        // signs never enter a box.
        return !(typesDigit(*key) || key->text() == QStringLiteral("."));
    }
    case QEvent::FocusIn:
        // The selection is deferred so that it runs after Qt has finished handling the focus
        // change.
        QTimer::singleShot(0, box, &QLineEdit::selectAll);
        return false;
    case QEvent::FocusOut:
        // Returning false lets the focus leave, and the deferred call then brings it back with the
        // text selected.
        if (!basic::isNumeric(box->text().toStdString())) {
            // Refused: the focus comes back with the text selected.
            QTimer::singleShot(0, box, [box] {
                box->setFocus();
                box->selectAll();
            });
        }
        return false;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

} // namespace ql::views
