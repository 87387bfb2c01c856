// user_fixture.h  A window system in a platform context of its own (no machine), on the
// headless front end and virtual time, with the test window and dialog procedures of
// window_procs.h.
#pragma once
#include "platform/frontend/headless/headless.h"
#include "window_procs.h"
#include "platform/win/context.h"
#include "platform/win/gdi.h"
#include "platform/win/user.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace tg_test {

class UserFixture : public ::testing::Test {
  protected:
    platform::win::Context context;
    platform::dos::VirtualClock clock;
    platform::frontend::Headless screen{clock};
    std::optional<platform::win::UserScope> user;
    long gdi_live_before = 0, surfaces_before = 0;

    void SetUp() override {
        g_log.clear();
        g_dlg_log.clear();
        g_on_message = {};
        g_on_dialog = {};
        g_depth = 0;
        gdi_live_before = platform::win::gdi_counts().live;
        surfaces_before = platform::win::live_surfaces();
        platform::win::set_module_resources(&TrafgramRes);
        platform::win::set_hooks({});
        user.emplace(screen, clock);
        for (const auto &[name, menu] :
             {std::pair{"Plain", (LPCSTR) nullptr}, std::pair{"Menued", (LPCSTR) "MENU_1"}}) {
            const WNDCLASS wc{CS_HREDRAW | CS_VREDRAW,
                              TestWndProc,
                              0,
                              0,
                              platform::win::module_instance(),
                              0,
                              0,
                              GetStockObject(WHITE_BRUSH),
                              menu,
                              name};
            RegisterClass(&wc);
        }
    }
    void TearDown() override {
        user.reset();
        platform::win::set_hooks({});
        g_on_message = {};
        g_on_dialog = {};
    }

    // A shown window whose first paint has been taken.
    HWND window(DWORD style = WS_OVERLAPPEDWINDOW, INT w = 400, INT h = 300,
                const char *cls = "Plain") {
        const HWND hwnd = CreateWindow(cls, "Test", style, 10, 20, w, h, 0, 0,
                                       platform::win::module_instance(), nullptr);
        ShowWindow(hwnd, SW_SHOWNORMAL);
        UpdateWindow(hwnd);
        g_log.clear();
        return hwnd;
    }

    // The messages logged, of the kinds asked, in order.
    static std::vector<UINT> messages(std::initializer_list<UINT> kinds) {
        std::vector<UINT> out;
        for (const Logged &l : g_log)
            if (std::find(kinds.begin(), kinds.end(), l.message) != kinds.end())
                out.push_back(l.message);
        return out;
    }
    static std::vector<Logged> only(UINT message) {
        std::vector<Logged> out;
        for (const Logged &l : g_log)
            if (l.message == message) out.push_back(l);
        return out;
    }
    static std::vector<Logged> dialog_only(UINT message) {
        std::vector<Logged> out;
        for (const Logged &l : g_dlg_log)
            if (l.message == message) out.push_back(l);
        return out;
    }
};

// The dialog's pixels, as the platform converts dialog units: MulDiv, rounded.
inline int du_x(int du, int base_x) {
    return (du * base_x + 2) / 4;
}
inline int du_y(int du, int base_y) {
    return (du * base_y + 4) / 8;
}

} // namespace tg_test
