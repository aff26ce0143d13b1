// DrawText: text in the selected font, laid out in a rectangle by the DT_ flags the suite uses.
#include <QFontMetrics>
#include <QGuiApplication>

#include <climits>

#include "platform/gdi/dcimpl.h"

namespace ql::gdi {

namespace {

// Without DT_NOPREFIX, "&x" shows x (GDI would underline it) and "&&" shows one '&'.
QString stripPrefixes(const QString& text)
{
    // Trace: "&&Save" gives "&Save", "Save &As" gives "Save As", and a lone trailing '&' is
    // dropped.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        out.append(text[i]);
    }
    return out;
}

// DT_CENTER wins over DT_RIGHT; DT_LEFT is 0, so it is simply the fallback.
int qtFlags(UINT format)
{
    int flags = 0;
    if (format & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (format & DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    // Vertical placement applies to single lines only, as in GDI.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        flags |= Qt::AlignVCenter;
    else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
        flags |= Qt::AlignBottom;
    else
        flags |= Qt::AlignTop;
    // DT_SINGLELINE suppresses wrapping even when DT_WORDBREAK is also set.
    if (format & DT_SINGLELINE)
        flags |= Qt::TextSingleLine;
    else if (format & DT_WORDBREAK)
        flags |= Qt::TextWordWrap;
    if (format & DT_NOCLIP)
        flags |= Qt::TextDontClip;
    return flags;
}

bool haveGuiApplication()
{
    // A plain QCoreApplication, or none at all, makes the cast yield nullptr.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

int DcImpl::drawText(QString text, RECT* rect, UINT format)
{
    if (!rect || !haveGuiApplication())
        return 0;
    // Prefixes are stripped before measuring, so DT_CALCRECT sizes the text as it is shown.
    if (!(format & DT_NOPREFIX))
        text = stripPrefixes(text);
    // "\r\n" is collapsed first so it makes one break, not two: "a\r\nb\rc" becomes "a\nb\nc".
    // Single-line text keeps its CRs.
    if (!(format & DT_SINGLELINE))
        text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    const QFont font = m_state.font->toQFont();
    const QFontMetrics metrics(font);
    const int flags = qtFlags(format);
    const QRect box = toDeviceRect(*rect);

    if (format & DT_CALCRECT) {
        QRect needed;
        if (format & DT_SINGLELINE) {
            // A single line is measured by its full advance and one line height; the rectangle's
            // width does not matter.
            needed = QRect(0, 0, metrics.horizontalAdvance(text), metrics.height());
        } else {
            // Without DT_WORDBREAK the very large width lets lines break only at newlines; a
            // zero-width rectangle is widened to 1 pixel.
            const int width = (format & DT_WORDBREAK) ? std::max(box.width(), 1) : INT_MAX / 4;
            // Vertical alignment is masked off so that the measured box starts at 0 and its height
            // is the text's own height.
            needed = metrics.boundingRect(QRect(0, 0, width, INT_MAX / 4), flags & ~Qt::AlignVertical_Mask, text);
        }
        // Left and top stay put. In MM_TEXT, text measured as 80x16 with left 10 and top 20 gives
        // right 90, bottom 36, and the answer 16.
        const QSize logical = toLogicalSize(needed.size());
        rect->right = rect->left + logical.width();
        rect->bottom = rect->top + logical.height();
        return logical.height();
    }

    Paint paint(*this);
    if (!paint)
        return 0;
    QPainter& p = paint.painter();
    p.setFont(font);
    p.setPen(toQColor(m_state.textColour));
    QRect drawn;
    p.drawText(box, flags, text, &drawn);
    // Nothing drawn, for example empty text, answers 0.
    if (drawn.isEmpty())
        return 0;
    // When the text is centred or bottom-aligned, the answer is the distance from the box top to
    // the text's bottom: a top of 100 and a last row of 139 give 40.
    const int deviceHeight = (flags & (Qt::AlignVCenter | Qt::AlignBottom)) ? drawn.bottom() + 1 - box.top()
                                                                              : drawn.height();
    return toLogicalSize(QSize(0, deviceHeight)).height();
}

} // namespace ql::gdi
