#pragma once
// The shown frame of a video pane to the clipboard or onto one printed page.
//
// Both take the caller's bitmap (header with its colour table, and rows; see dib.h for what is
// understood) and a rectangle of it: a negative x or y counts as 0 and the rectangle is cut at
// the bitmap's edges, so nothing outside the bitmap is read. They answer 1 when the picture was
// placed on the clipboard / printed, 0 otherwise (nothing usable to copy, an empty rectangle, no
// QGuiApplication or not its thread, the clipboard refused, no memory, the printer refused), and
// never throw. The window value is not used.
#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"
#include "platform/gdi/gdi.h"

// The rectangle as a new bottom-up bitmap of the same bit count: "image/bmp" holds it as a BMP
// file (a 14-byte file header, then the packed bitmap: 40-byte header, 2^bit count colours for 8
// bits or fewer with the source's own entries first, rows), and the picture is also set as an
// image for programs that take no BMP. On the application's thread only.
QL_EXPORT int32_t qlavivb6DIBCopyToClipboard(uintptr_t window, const BITMAPINFOHEADER* header, const uint8_t* bits,
                                             int32_t x, int32_t y, int32_t width, int32_t height);

// One page named "フルページ写真印刷" on the printer DC (platform/gdi printtarget.h): the rectangle
// scaled smoothly to the printable width keeping its aspect ratio, or to the printable height when
// it would be taller than the page, and centred. A failing StartPage, drawing or EndPage aborts the
// job. The DC stays the caller's.
QL_EXPORT int32_t qlavivb6DIBPrintFullPage(uintptr_t window, HDC dc, const BITMAPINFOHEADER* header,
                                           const uint8_t* bits, int32_t x, int32_t y, int32_t width, int32_t height);
