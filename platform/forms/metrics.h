#pragma once
// Units, sizes, colours and fonts of the forms. Dialogs and time controls lay out in twips, 15 per
// logical pixel (96 dpi); colours cross the controls' interfaces as OLE colours, where the high
// bit selects a system colour, taken here from the application palette.
#include <QColor>
#include <QFont>

#include <cstdint>

#include "platform/base/export.h"

namespace ql::forms {

constexpr int kTwipsPerPixel = 15;

// Twips to logical pixels, rounded to the nearest (halves away from zero): 1455 -> 97, 2184 -> 146.
constexpr int twipsToPixels(double twips)
{
    const double pixels = twips / kTwipsPerPixel;
    return static_cast<int>(pixels < 0 ? pixels - 0.5 : pixels + 0.5);
}
constexpr int pixelsToTwips(int pixels) { return pixels * kTwipsPerPixel; }

// Sizes from the application style, in logical pixels; the Windows defaults (17, 16, 32) when
// there is no QApplication.
QLP_API int scrollBarArrowSize(); // width of a vertical scroll bar's arrow button
QLP_API int smallIconSize();
QLP_API int largeIconSize();

// OLE colours: 0x00bbggrr is that colour; 0x800000nn is system colour nn (0 scroll bar ...
// 24 tool-tip text), read from the application palette; an unknown system index or any other
// high byte gives an invalid QColor.
constexpr uint32_t kSystemColour = 0x80000000u;
constexpr uint32_t kButtonFace = kSystemColour | 15u;
constexpr uint32_t kButtonText = kSystemColour | 18u;
constexpr uint32_t kWindowBackground = kSystemColour | 5u;
constexpr uint32_t kWindowText = kSystemColour | 8u;
constexpr uint32_t kHighlight = kSystemColour | 13u;
constexpr uint32_t kHighlightText = kSystemColour | 14u;
QLP_API QColor oleColour(uint32_t colour);
// The plain 0x00bbggrr value of a colour (alpha dropped).
QLP_API uint32_t toOleColour(const QColor& colour);

// The Japanese GUI font (Noto Sans CJK JP) and the fixed-pitch one (Noto Sans Mono CJK JP), both
// 9 points unless told.
QLP_API QFont guiFont(double points = 9.0);
QLP_API QFont fixedFont(double points = 9.0);

} // namespace ql::forms
