/* trafgram.h  The main module: the program's entry, the main window and its globals. */
#pragma once
#include "platform/win/user.h"

#include <cstdint>

#define WM_PLOT_START (WM_USER + 1)
#define WM_PLOT_HOLD (WM_USER + 2)
#define WM_PLOT_CONTINUE (WM_USER + 3)

#define IDM_START 101
#define IDM_HOLD 102
#define IDM_CONTINUE 103
#define IDM_PARAMETERS 104
#define IDM_SAVE 105
#define IDM_READ 106
#define IDM_HELP 107

extern HWND hwndHome;           /* the main window */
extern std::int16_t xBmp, yBmp; /* character cell of the system fixed-pitch font */
extern char szAppName[9];
extern char padBuf[1000];
extern std::int16_t StateG; /* 1 while ticks sample and draw */

/* The main window's own state. */
extern HBITMAP hBitMap;
extern std::int16_t maxgx, maxgy, ofx, ofy, cxClient, cyClient;
extern std::int16_t nHscrollPos, nHscrollMax, nVscrollPos, nVscrollMax, nHscrollInc, nVscrollInc;
extern UINT TimerId;
extern std::int16_t idt; /* the current graph column */

std::int16_t WINMAIN(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine,
                     std::int16_t nCmdShow);
LRESULT WNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void DrawBitMap(HDC hdc, HBITMAP hBitmap, std::int16_t xStart, std::int16_t yStart,
                std::int16_t xSrc, std::int16_t ySrc);
char *Sprintf(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
