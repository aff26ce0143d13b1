#pragma once
// The key filters of the text boxes decide on what a key writes: a printable character is typed,
// while keys that write nothing (arrows, Home, End, Delete, Tab, Esc, control combinations) keep
// their usual meaning in the box and its window.
#include <QKeyEvent>

namespace ql::views {

inline bool typesCharacter(const QKeyEvent& key)
{
    if (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false; // select all, copy, paste: some systems give these a letter as text
    const QString text = key.text();
    return !text.isEmpty() && text[0].isPrint();
}

inline bool typesDigit(const QKeyEvent& key)
{
    const QString text = key.text();
    return text.size() == 1 && text[0] >= u'0' && text[0] <= u'9';
}

} // namespace ql::views
