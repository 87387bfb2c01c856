// window_procs.h  A test window procedure and a test dialog procedure that log what they get
// and hand it to the test's own reaction, and a turn of the loop until something holds, for the
// window system's tests on either front end.
#pragma once
#include "platform/win/user.h"
#include "platform/win/user_host.h"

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

// Runs the window system's loop until cond() holds, or a good many turns have gone by; whether
// it holds.
inline bool pump(const std::function<bool()> &cond) {
    int turns = 0;
    platform::win::pump_until([&] { return cond() || ++turns > 2000; });
    return cond();
}

} // namespace tg_test
