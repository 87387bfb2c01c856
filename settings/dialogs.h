/* dialogs.h  The Parameters and Configuration dialogs, and formatted text in their controls. */
#pragma once
#include "platform/win/user.h"

#include <cstdint>

BOOL ABOUTDLGPROC1(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
BOOL ABOUTDLGPROC2(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
std::int16_t Bprintf(HWND hDlg, std::int16_t nl, std::int16_t menu, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
std::int16_t Bscanf(HWND hDlg, std::int16_t nl, std::int16_t menu, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(scanf, 4, 5)))
#endif
    ;
