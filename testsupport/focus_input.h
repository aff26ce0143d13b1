#pragma once
// Keys and clicks where the running program receives them: keys go to the widget that holds the
// keyboard focus (QApplication::focusWidget()), clicks to the widget under the pointer, so focus
// proxies, combo boxes that forward keys to their line edit and key filters all take part as they
// do for a user. Header-only, for the tests of widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

namespace qltest {

// Shows the window and waits until it is active, so focus changes happen as on a desktop.
inline bool activate(QWidget* window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Where the window system delivers a key: the widget that holds the keyboard focus or, in an
// active window where nothing does, the window itself. A modal window just shown takes the keys
// once it is active: up to a second is waited for that, as a window manager activates it.
inline QWidget* focused()
{
    const auto ready = [] {
        QWidget* modal = QApplication::activeModalWidget();
        QWidget* active = QApplication::activeWindow();
        return active && (!modal || active == modal);
    };
    if (!QTest::qWaitFor(ready, 1000)) {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->activateWindow();
        if (!QTest::qWaitFor(ready, 1000))
            ADD_FAILURE() << "no window is active to take the keys";
    }
    return QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
}

// Presses one key where the window system delivers it; false (and a test failure) when no
// window is active.
inline bool pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focus = focused();
    if (!focus)
        return false;
    QTest::keyClick(focus, key, modifiers);
    QApplication::processEvents(); // what the event loop runs between two keys of a user
    return true;
}

// Types the text key by key, each into the widget that holds the focus at that moment. Characters
// beyond ASCII (whole code points, so an emoji is one key) arrive as a key event with that text.
inline bool typeText(const QString& text)
{
    for (const uint code : text.toUcs4()) {
        QWidget* focus = focused();
        if (!focus)
            return false;
        if (code < 0x80) {
            QTest::keyClick(focus, char(code));
            QApplication::processEvents(); // what the event loop runs between two keys of a user
            continue;
        }
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QApplication::sendEvent(focus, &release);
        QApplication::processEvents();
    }
    return true;
}

// A left click at the widget's centre (or at `at`), delivered to the innermost child there (the
// line edit of an editable combo box, say), which gives the focus as the policies say, as a
// user's click does.
inline void clickOn(QWidget* widget, QPoint at = {})
{
    QPoint point = at.isNull() ? widget->rect().center() : at;
    if (QWidget* child = widget->childAt(point)) {
        point = child->mapFrom(widget, point);
        widget = child;
    }
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, point);
    QApplication::processEvents();
}

} // namespace qltest
