#include "platform/forms/metrics.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QStyle>

#include <iterator>

namespace ql::forms {

namespace {

int styleMetric(QStyle::PixelMetric metric, int fallback)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return fallback;
    return QApplication::style()->pixelMetric(metric);
}

struct SystemColour {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// System colours 0..24 by the role that paints the same thing in a Qt palette.
constexpr SystemColour kSystemColours[] = {
    {QPalette::Active, QPalette::Button},          // 0 scroll bar
    {QPalette::Active, QPalette::Window},          // 1 desktop
    {QPalette::Active, QPalette::Highlight},       // 2 active caption
    {QPalette::Inactive, QPalette::Highlight},     // 3 inactive caption
    {QPalette::Active, QPalette::Window},          // 4 menu bar
    {QPalette::Active, QPalette::Base},            // 5 window background
    {QPalette::Active, QPalette::WindowText},      // 6 window frame
    {QPalette::Active, QPalette::WindowText},      // 7 menu text
    {QPalette::Active, QPalette::Text},            // 8 window text
    {QPalette::Active, QPalette::HighlightedText}, // 9 active caption text
    {QPalette::Active, QPalette::Mid},             // 10 active border
    {QPalette::Inactive, QPalette::Mid},           // 11 inactive border
    {QPalette::Active, QPalette::Dark},            // 12 application workspace
    {QPalette::Active, QPalette::Highlight},       // 13 highlight
    {QPalette::Active, QPalette::HighlightedText}, // 14 highlight text
    {QPalette::Active, QPalette::Button},          // 15 button face
    {QPalette::Active, QPalette::Dark},            // 16 button shadow
    {QPalette::Disabled, QPalette::Text},          // 17 grey text
    {QPalette::Active, QPalette::ButtonText},      // 18 button text
    {QPalette::Inactive, QPalette::HighlightedText}, // 19 inactive caption text
    {QPalette::Active, QPalette::Light},           // 20 3D highlight
    {QPalette::Active, QPalette::Shadow},          // 21 3D dark shadow
    {QPalette::Active, QPalette::Midlight},        // 22 3D light
    {QPalette::Active, QPalette::ToolTipText},     // 23 tool-tip text
    {QPalette::Active, QPalette::ToolTipBase},     // 24 tool-tip background
};

QFont japaneseFont(const char* family, double points, QFont::StyleHint hint)
{
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(points);
    font.setStyleHint(hint);
    return font;
}

} // namespace

int scrollBarArrowSize()
{
    return styleMetric(QStyle::PM_ScrollBarExtent, 17);
}

int smallIconSize()
{
    return styleMetric(QStyle::PM_SmallIconSize, 16);
}

int largeIconSize()
{
    return styleMetric(QStyle::PM_LargeIconSize, 32);
}

QColor oleColour(uint32_t colour)
{
    if ((colour & 0xFF000000u) == 0)
        return QColor(int(colour & 0xFFu), int((colour >> 8) & 0xFFu), int((colour >> 16) & 0xFFu));
    const uint32_t index = colour & 0x00FFFFFFu;
    if ((colour & 0xFF000000u) != kSystemColour || index >= std::size(kSystemColours))
        return QColor();
    // Without an application the palette is Qt's built-in default.
    const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette()
                                                                                          : QPalette();
    return palette.color(kSystemColours[index].group, kSystemColours[index].role);
}

uint32_t toOleColour(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return uint32_t(rgb.red()) | (uint32_t(rgb.green()) << 8) | (uint32_t(rgb.blue()) << 16);
}

QFont guiFont(double points)
{
    return japaneseFont("Noto Sans CJK JP", points, QFont::SansSerif);
}

QFont fixedFont(double points)
{
    QFont font = japaneseFont("Noto Sans Mono CJK JP", points, QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

} // namespace ql::forms
