// gdi.h  The Windows 3.x GDI the program draws with: device and memory contexts, bitmaps,
// stock objects, pens, rectangles, lines, fixed-pitch text and block copies.
//
// Pixel rules:
// - Rectangle(l, t, r, b): the outline lies on columns l ... r-1 and rows t ... b-1, in the
//   pen; the inside is filled with the brush. With the null pen there is no outline and the
//   fill covers columns l ... r-2 and rows t ... b-2. With the null brush the inside stays.
// - A line from A to B sets the Bresenham points from A towards B, B itself excluded. A pen
//   W pixels wide (W > 1) sets a W x W square at each point, covering x - W/2 ... x - W/2 +
//   W - 1 (the same rows): centred, the extra pixel of an even width up and to the left.
// - TextOut: the first cell's top-left at (x, y); each byte an 8 x 16 cell (tmAveCharWidth x
//   tmHeight) painted white with its glyph in black, from the system font (font.h). Bytes are
//   Latin-1; control codes give blank cells.
// - Everything is clipped to the bitmap; BitBlt copies only what lies inside both bitmaps.
//
// Formats: a window's surface and any bitmap compatible with it are 1 plane x 32 bits per
// pixel; a memory context starts with a 1 x 1 monochrome bitmap, so a bitmap compatible with
// such a context is monochrome, as on the platform. Monochrome pixels are black or white:
// white stays white, any other colour becomes black. A new bitmap is black until drawn on.
//
// Objects: handles in a table, one table in each platform context (context.h); without a
// context every call fails with 0 / FALSE. Stock objects are never deleted (DeleteObject gives
// FALSE and leaves them usable). An object selected into a context is not deleted (FALSE) until it
// is selected out or its context is deleted. A bitmap is selected into one memory context at a
// time. A wrong, stale or zero handle makes a call fail with 0 / FALSE.
//
// A new context: black 1-pixel pen, white brush, MM_TEXT, position (0, 0), and the system
// fixed-pitch font (SYSTEM_FIXED_FONT), the font whose cell the program measures. Every
// stock font draws in that face; mapping modes other than MM_TEXT are kept but coordinates
// stay device units in all of them.
//
// Pixels are kept as 0xFFRRGGBB in plain buffers, row after row, so that a front end can show
// them as they are; each bitmap has a change counter that moves whenever it is drawn on.
#pragma once
#include "platform/win/font.h"
#include "platform/win/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Stock objects.
constexpr INT WHITE_BRUSH = 0;
constexpr INT LTGRAY_BRUSH = 1;
constexpr INT GRAY_BRUSH = 2;
constexpr INT DKGRAY_BRUSH = 3;
constexpr INT BLACK_BRUSH = 4;
constexpr INT NULL_BRUSH = 5;
constexpr INT HOLLOW_BRUSH = NULL_BRUSH;
constexpr INT WHITE_PEN = 6;
constexpr INT BLACK_PEN = 7;
constexpr INT NULL_PEN = 8;
constexpr INT OEM_FIXED_FONT = 10;
constexpr INT ANSI_FIXED_FONT = 11;
constexpr INT ANSI_VAR_FONT = 12;
constexpr INT SYSTEM_FONT = 13;
constexpr INT DEVICE_DEFAULT_FONT = 14;
constexpr INT SYSTEM_FIXED_FONT = 16;

// Pen styles; the others of the platform are not drawn here, so CreatePen refuses them.
constexpr INT PS_SOLID = 0;
constexpr INT PS_NULL = 5;

// Mapping modes.
constexpr INT MM_TEXT = 1;
constexpr INT MM_LOMETRIC = 2;
constexpr INT MM_HIMETRIC = 3;
constexpr INT MM_LOENGLISH = 4;
constexpr INT MM_HIENGLISH = 5;
constexpr INT MM_TWIPS = 6;
constexpr INT MM_ISOTROPIC = 7;
constexpr INT MM_ANISOTROPIC = 8;

// Raster operations of BitBlt.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Text metrics.
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE FF_MODERN = 0x30;
constexpr INT FW_NORMAL = 400;

HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
HBITMAP CreateCompatibleBitmap(HDC hdc, INT width, INT height);
// bits may be null (all black); else rows of bmWidthBytes: 32 bpp pixels are little-endian
// double words 0x00RRGGBB, monochrome rows are word-aligned with bit 7 first and 1 white.
HBITMAP CreateBitmap(INT width, INT height, UINT planes, UINT bitsPerPixel, const void *bits);
// A bitmap's BITMAP record; copies at most size bytes and returns how many. With a null
// buffer it returns the size of the record.
INT GetObject(HGDIOBJ obj, INT size, void *buffer);
HGDIOBJ GetStockObject(INT index);
HPEN CreatePen(INT style, INT width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
BOOL DeleteObject(HGDIOBJ obj);
BOOL Rectangle(HDC hdc, INT left, INT top, INT right, INT bottom);
// Returns the previous position, x in the low word and y in the high word.
DWORD MoveTo(HDC hdc, INT x, INT y);
BOOL LineTo(HDC hdc, INT x, INT y);
BOOL TextOut(HDC hdc, INT x, INT y, LPCSTR str, INT count);
BOOL BitBlt(HDC dst, INT x, INT y, INT width, INT height, HDC src, INT srcX, INT srcY, DWORD rop);
INT SetMapMode(HDC hdc, INT mode);
INT GetMapMode(HDC hdc);
BOOL DPtoLP(HDC hdc, POINT *points, INT count);
BOOL LPtoDP(HDC hdc, POINT *points, INT count);
BOOL GetTextMetrics(HDC hdc, TEXTMETRIC *tm);

namespace platform::win {

using Pixel = std::uint32_t; // 0xFFRRGGBB

// The program's objects: pens, brushes, bitmaps and contexts, memory and surface ones.
// Stock objects and surfaces are not counted.
struct GdiCounts {
    long created, deleted, live;
};
GdiCounts gdi_counts();

// A surface stands for a window's client area or the screen: a white 32-bpp bitmap owned by
// the window system. It is counted apart (live_surfaces), cannot be deleted with
// DeleteObject nor selected into a memory context, and is drawn on through a surface
// context.
HBITMAP create_surface(int width, int height);
// Keeps the top-left content; new area is white.
void resize_surface(HBITMAP surface, int width, int height);
// Refused (false) while a context draws on it.
bool destroy_surface(HBITMAP surface);
long live_surfaces();
// A context like a window's, drawing on the surface; DeleteDC frees it.
HDC create_surface_dc(HBITMAP surface);

// The bounding box of what was drawn on the bitmap since the last call (all of it at first,
// and after a resize), in pixels; empty (right <= left) when nothing was. The one who shows a
// surface asks, to show again only that part.
RECT take_changed(HBITMAP surface);

// The pixels of a bitmap, valid until it is drawn on, resized or deleted.
struct PixelView {
    int width = 0, height = 0;
    const Pixel *pixels = nullptr; // row after row, `width` pixels each
    std::uint64_t serial = 0;      // moves whenever the pixels may have changed
    Pixel at(int x, int y) const {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};
std::optional<PixelView> bitmap_pixels(HBITMAP bitmap);
// An 8-bit RGB PNG of the bitmap.
bool save_png(HBITMAP bitmap, const std::string &path);
// 0 (not even opaque black) for a bad handle or a point outside the bitmap.
Pixel pixel(HBITMAP bitmap, int x, int y);

// The font every stock font draws with, and why it could not be read (empty when it was);
// without it every character is a blank cell.
const BitmapFont &system_font();
std::string system_font_error();

} // namespace platform::win
