// wintypes.h  The basic types of Windows 3.x: 16-bit int, 16-bit handles, colours, points,
// rectangles, bitmap and font descriptions, laid out as the 16-bit platform has them.
#pragma once
#include <cstdint>

using BOOL = std::int16_t; // a Windows 3.x int
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int16_t; // "int" of the 16-bit platform
using UINT = std::uint16_t;
using WPARAM = UINT;
// Wide enough for a host pointer: text travels in it (CB_INSERTSTRING, EM_REPLACESEL).
using LPARAM = std::intptr_t;
using LRESULT = LONG;
using LPSTR = char *;
using LPCSTR = const char *;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Every handle is an unsigned 16-bit value; 0 is never a valid handle.
using HANDLE = std::uint16_t;
using HGDIOBJ = HANDLE;
using HDC = HANDLE;
using HBITMAP = HANDLE;
using HPEN = HANDLE;
using HBRUSH = HANDLE;
using HFONT = HANDLE;
using HWND = HANDLE;
using HINSTANCE = HANDLE;
using HMENU = HANDLE;
using HICON = HANDLE;
using HCURSOR = HANDLE;

// 0x00BBGGRR: red in the low byte.
using COLORREF = DWORD;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) {
    return BYTE(c);
}
constexpr BYTE GetGValue(COLORREF c) {
    return BYTE(c >> 8);
}
constexpr BYTE GetBValue(COLORREF c) {
    return BYTE(c >> 16);
}

constexpr WORD LOWORD(DWORD v) {
    return WORD(v);
}
constexpr WORD HIWORD(DWORD v) {
    return WORD(v >> 16);
}
constexpr DWORD MAKELONG(WORD lo, WORD hi) {
    return DWORD(lo) | (DWORD(hi) << 16);
}
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
    return LPARAM(MAKELONG(lo, hi));
}

struct POINT {
    std::int16_t x, y;
};

struct RECT {
    std::int16_t left, top, right, bottom;
};

#pragma pack(push, 2)
// The description GetObject gives of a bitmap; 14 bytes, as the program reads it.
struct BITMAP {
    std::int16_t bmType;
    std::int16_t bmWidth;
    std::int16_t bmHeight;
    std::int16_t bmWidthBytes;
    BYTE bmPlanes;
    BYTE bmBitsPixel;
    DWORD bmBits; // far address of the bits; 0 for a bitmap that GDI keeps
};
#pragma pack(pop)
static_assert(sizeof(BITMAP) == 14);

struct TEXTMETRIC {
    std::int16_t tmHeight;
    std::int16_t tmAscent;
    std::int16_t tmDescent;
    std::int16_t tmInternalLeading;
    std::int16_t tmExternalLeading;
    std::int16_t tmAveCharWidth;
    std::int16_t tmMaxCharWidth;
    std::int16_t tmWeight;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
    std::int16_t tmOverhang;
    std::int16_t tmDigitizedAspectX;
    std::int16_t tmDigitizedAspectY;
};
