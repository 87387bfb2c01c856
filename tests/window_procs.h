// window_procs.h  A test window procedure and a test dialog procedure that log what they get
// and hand it to the test's own reaction, for the window system's tests on either front end.
#pragma once
#include "platform/win/user.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tg_test {

struct Logged {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    int depth;           // SendMessage nesting when it came
    std::uint64_t at_ms; // the clock then
};

// What the procedures got, and what the test does with it (nullopt: the default handling).
inline std::vector<Logged> g_log;
inline std::vector<Logged> g_dlg_log;
inline std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> g_on_message;
inline std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> g_on_dialog;
inline int g_depth = 0;

inline LRESULT TestWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_log.push_back({hwnd, message, wParam, lParam, g_depth, GetTickCount()});
    ++g_depth;
    std::optional<LRESULT> r;
    if (g_on_message) r = g_on_message(hwnd, message, wParam, lParam);
    --g_depth;
    return r ? *r : DefWindowProc(hwnd, message, wParam, lParam);
}

inline BOOL TestDlgProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    g_dlg_log.push_back({dlg, message, wParam, lParam, g_depth, GetTickCount()});
    if (g_on_dialog) return g_on_dialog(dlg, message, wParam, lParam);
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (wParam == IDOK || wParam == IDCANCEL)) {
        EndDialog(dlg, INT(wParam));
        return TRUE;
    }
    return FALSE;
}

} // namespace tg_test
