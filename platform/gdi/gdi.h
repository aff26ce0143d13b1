#pragma once
// Device contexts in the GDI style for the native libraries' drawing code, over QPainter.
//
// Handles: an HDC is the address of a ql::gdi::DeviceContext (devicecontext.h), handed across
// exports as a pointer-sized value; unknown DC addresses are refused (0 / FALSE), never used.
// Pens, brushes, fonts, regions and DIB sections are 32-bit ids in one handle table (0 = none,
// stock objects are negative ids); an unknown or deleted id finds nothing and the call fails.
// Deleting a pen, brush or font that is still selected is safe: the DC keeps it alive until it is
// deselected. A bitmap can be selected into one memory DC at a time and is not deleted while it is.
//
// Pixel rules as GDI: a line leaves out its last pixel; Rectangle, RoundRect and Ellipse cover
// left..right-1 and top..bottom-1 (one less each way with a null pen); FillRect covers
// [left, right) x [top, bottom). Pens of width 0 (and any pen one device pixel wide) are drawn
// by our own rasteriser, pixel-exact and never antialiased; wider pens have round caps and joins.
// Coordinates are logical and mapped to device pixels by the DC's mapping mode (MM_TEXT or
// MM_ANISOTROPIC); clip regions are in device pixels.
//
// Threads: a DC is used by one thread at a time; the object table may be used from any thread.
// Text needs a QGuiApplication in the process (fonts); without one DrawText answers 0.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

namespace ql::gdi {
class DeviceContext;
}

using HDC = ql::gdi::DeviceContext*;
using HGDIOBJ = int32_t;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;
using HRGN = HGDIOBJ;
using HBITMAP = HGDIOBJ;

// Pen styles (CreatePen). Wider than one pixel, every style but PS_NULL draws solid.
constexpr int PS_SOLID = 0;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;

// Brush styles and hatches.
constexpr int BS_SOLID = 0;
constexpr int BS_NULL = 1;
constexpr int BS_HOLLOW = BS_NULL;
constexpr int BS_HATCHED = 2;
constexpr int HS_HORIZONTAL = 0;
constexpr int HS_VERTICAL = 1;
constexpr int HS_FDIAGONAL = 2;
constexpr int HS_BDIAGONAL = 3;
constexpr int HS_CROSS = 4;
constexpr int HS_DIAGCROSS = 5;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int DEFAULT_GUI_FONT = 17;

// Mix modes of pens and brushes (SetROP2).
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_COPYPEN = 13;

// Mapping modes.
constexpr int MM_TEXT = 1;
constexpr int MM_ANISOTROPIC = 8;

// Stretch modes: HALFTONE smooths, the others take the nearest source pixel.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// DrawText flags.
constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;

// Raster operation of the blits (only plain copies are supported) and DIB colour usage.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr UINT DIB_RGB_COLORS = 0;

// Region combination modes and region kinds.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// GetDeviceCaps: the target's size in device pixels.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr int GDI_ERROR = -1;

constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE NONANTIALIASED_QUALITY = 3;
constexpr int LF_FACESIZE = 32;

// A logical font; the face name is UTF-8 (this build's narrow text).
struct LOGFONTA {
    LONG lfHeight = 0;
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    char lfFaceName[LF_FACESIZE] = {};
};

// A DIB header followed by its colour table (8-bit DIBs: biClrUsed entries, 256 when 0).
#pragma pack(push, 1)
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
#pragma pack(pop)

// ---- objects
QLP_API HPEN CreatePen(int style, int width, COLORREF colour);
QLP_API HBRUSH CreateSolidBrush(COLORREF colour);
QLP_API HBRUSH CreateHatchBrush(int hatch, COLORREF colour);
QLP_API HFONT CreateFontIndirectA(const LOGFONTA* font);
QLP_API HGDIOBJ GetStockObject(int which);
// Fonts only: copies the LOGFONTA (size must be at least sizeof(LOGFONTA)); answers the bytes copied.
QLP_API int GetObjectA(HGDIOBJ object, int size, void* out);
// FALSE for unknown ids and for a bitmap that is selected into a DC; stock objects stay.
QLP_API BOOL DeleteObject(HGDIOBJ object);

// Pens, brushes, fonts and bitmaps: answers the previously selected object of that kind (0 on
// failure). A region becomes the clip region (a copy) and the answer is its kind, or RGN_ERROR.
QLP_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Answers the new save level (1, 2, ...) or 0.
QLP_API int SaveDC(HDC dc);
// level > 0: back to that level; level < 0: that many levels back.
QLP_API BOOL RestoreDC(HDC dc, int level);

// ---- memory DCs and DIB sections
// A memory DC without a bitmap (it draws nothing until one is selected); free with DeleteDC.
QLP_API HDC CreateCompatibleDC(HDC reference);
// Only for DCs made by CreateCompatibleDC; other DCs belong to their DeviceContext objects.
QLP_API BOOL DeleteDC(HDC dc);
// 24- and 32-bit BI_RGB DIB sections (bottom-up or top-down). *bits receives the pixel memory in
// DIB layout, owned by the bitmap until DeleteObject. File mappings (section) are not supported.
QLP_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                 void* section, DWORD offset);

// ---- attributes (each answers the previous value; 0 / CLR_INVALID on failure)
QLP_API int SetROP2(HDC dc, int mode);
QLP_API int GetROP2(HDC dc);
QLP_API int SetStretchBltMode(HDC dc, int mode);
QLP_API COLORREF SetTextColor(HDC dc, COLORREF colour);
QLP_API COLORREF SetBkColor(HDC dc, COLORREF colour);
QLP_API int SetBkMode(HDC dc, int mode);
QLP_API int GetDeviceCaps(HDC dc, int index);

// ---- mapping
QLP_API int SetMapMode(HDC dc, int mode);
QLP_API BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* previous);
QLP_API BOOL SetWindowExtEx(HDC dc, int cx, int cy, SIZE* previous);
QLP_API BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous);
QLP_API BOOL SetViewportExtEx(HDC dc, int cx, int cy, SIZE* previous);

// ---- clipping (device pixels)
// A null region removes the clip region. Answers the kind of the new clip region or RGN_ERROR.
QLP_API int SelectClipRgn(HDC dc, HRGN region);
// Logical rectangle; intersects it with the current clip region (or the whole target).
QLP_API int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);

// ---- drawing
QLP_API BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
QLP_API BOOL LineTo(HDC dc, int x, int y);
QLP_API BOOL Polyline(HDC dc, const POINT* points, int count);
QLP_API BOOL PolylineTo(HDC dc, const POINT* points, DWORD count);
QLP_API BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
QLP_API BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
QLP_API BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
QLP_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
QLP_API BOOL SetPixelV(HDC dc, int x, int y, COLORREF colour);

// Copies a rectangle of an 8-, 24- or 32-bit BI_RGB DIB (DIB_RGB_COLORS, SRCCOPY) to a logical
// rectangle, stretching by the stretch mode. As in GDI, ySrc counts from the bottom row of a
// bottom-up DIB and from the top row of a top-down one; negative widths or heights mirror.
// Answers the number of source rows copied, 0 when nothing was drawn, GDI_ERROR for bad input.
QLP_API int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                          int ySrc, int srcWidth, int srcHeight, const void* bits,
                          const BITMAPINFO* info, UINT usage, DWORD rop);
// Copies from another DC whose target is an image (an image DC or a memory DC with a bitmap).
QLP_API BOOL StretchBlt(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC src,
                        int xSrc, int ySrc, int srcWidth, int srcHeight, DWORD rop);
QLP_API BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
                    DWORD rop);

// length -1: NUL-terminated. Answers the height of the text (with DT_VCENTER / DT_BOTTOM the
// offset from rect->top to its bottom), 0 on failure. DT_CALCRECT only sets rect's right and bottom.
QLP_API int DrawTextA(HDC dc, const char* text, int length, RECT* rect, UINT format);
QLP_API int DrawTextW(HDC dc, const char16_t* text, int length, RECT* rect, UINT format);

// ---- print jobs (printer DCs, devicecontext.h / printtarget.h)
constexpr int SP_ERROR = -1;
// The document's name is UTF-8; the other fields are not used.
struct DOCINFOA {
    int cbSize = sizeof(DOCINFOA);
    const char* lpszDocName = nullptr;
    const char* lpszOutput = nullptr;
    const char* lpszDatatype = nullptr;
    DWORD fwType = 0;
};
// Each answers > 0 on success and SP_ERROR otherwise (any DC that is not a printer DC, a page
// outside a document, a second document). EndDoc ends a page still open; AbortDoc drops the job.
// Destroying a printer DC in a document aborts it.
QLP_API int StartDocA(HDC dc, const DOCINFOA* info);
QLP_API int StartPage(HDC dc);
QLP_API int EndPage(HDC dc);
QLP_API int EndDoc(HDC dc);
QLP_API int AbortDoc(HDC dc);

// ---- regions
QLP_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
QLP_API HRGN CreateRectRgnIndirect(const RECT* rect);
// dest = a (mode) b; b is not used by RGN_COPY. Answers the kind of dest or RGN_ERROR.
QLP_API int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
QLP_API int OffsetRgn(HRGN region, int dx, int dy);
QLP_API BOOL PtInRegion(HRGN region, int x, int y);
QLP_API int GetRgnBox(HRGN region, RECT* box);

namespace ql::gdi {
// A region that is the union of the given rectangles (empty ones add nothing); 0 on failure.
QLP_API HRGN createRegionFromRects(std::span<const RECT> rects);
// The region's decomposition into non-overlapping rectangles, in bands from top to bottom and
// from left to right within a band; nullopt for an unknown handle.
QLP_API std::optional<std::vector<RECT>> regionRects(HRGN region);
// The family used for the default GUI font (a face with Japanese glyphs).
QLP_API const char* defaultFontFamily();
} // namespace ql::gdi
