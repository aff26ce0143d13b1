#pragma once
// Shapes of the player's dialogs, designed in twips.
#include <QDialog>
#include <QLabel>
#include <QRect>
#include <QScreen>
#include <QString>

#include "platform/forms/metrics.h"

namespace ql {

inline QRect twipsRect(int x, int y, int width, int height)
{
    using forms::twipsToPixels;
    return {twipsToPixels(x), twipsToPixels(y), twipsToPixels(width), twipsToPixels(height)};
}

// A fixed dialog border without minimise or maximise box, its client area in twips.
inline void makeFixedDialog(QDialog& dialog, const char* name, const QString& caption, int widthTwips,
                            int heightTwips)
{
    dialog.setObjectName(QString::fromLatin1(name));
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    dialog.setFont(forms::guiFont());
    dialog.setFixedSize(forms::twipsToPixels(widthTwips), forms::twipsToPixels(heightTwips));
}

// Places a window in the middle of its screen's work area (a dialog with an owner would otherwise
// come up over the owner).
inline void centreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

// A label sized to its text at a place in twips.
inline QLabel* twipsLabel(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(forms::twipsToPixels(x), forms::twipsToPixels(y));
    label->adjustSize();
    return label;
}

} // namespace ql
