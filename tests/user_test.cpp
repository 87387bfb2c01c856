// user_test.cpp  The window system's core with a test window procedure: where messages come
// from and in which order, paints and ticks merging, SendMessage nesting, modal boxes that
// keep the ticks going, WM_QUIT in modal loops, scroll bars, menus, surfaces and counts.
#include "user_fixture.h"

using namespace tg_test;

namespace {

class User : public UserFixture {};

constexpr platform::win::Pixel kWhite = 0xFFFFFFFF;
constexpr platform::win::Pixel kBlack = 0xFF000000;

TEST_F(User, PostedBeforePaintBeforeTimer) {
    const HWND h = window();
    ASSERT_EQ(SetTimer(h, 1, 100), 1);
    clock.advance(100); // the tick is due
    InvalidateRect(h, nullptr, FALSE);
    PostMessage(h, WM_USER, 7, 0);
    screen.settle();
    EXPECT_EQ(messages({WM_USER, WM_PAINT, WM_TIMER}),
              (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));
}

TEST_F(User, CreateSendsCreateThenSizeAndShowPaintsOnce) {
    const HWND h = CreateWindow("Menued", "Graph", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL,
                                CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, 0, 0,
                                platform::win::module_instance(), nullptr);
    ASSERT_NE(h, 0);
    ASSERT_EQ(messages({WM_CREATE, WM_SIZE}), (std::vector<UINT>{WM_CREATE, WM_SIZE}));
    // Client = outer - 2 frames - caption - menu - the bars that start visible.
    const LPARAM size = only(WM_SIZE)[0].lParam;
    EXPECT_EQ(LOWORD(DWORD(size)), 400 - 2 * 4 - 17);
    EXPECT_EQ(HIWORD(DWORD(size)), 300 - 2 * 4 - 20 - 18 - 17);
    EXPECT_TRUE(messages({WM_PAINT}).empty()) << "not painted while hidden";

    ShowWindow(h, SW_SHOWNORMAL);
    UpdateWindow(h); // paints at once, within the call
    EXPECT_EQ(only(WM_PAINT).size(), 1u);
    screen.settle();
    EXPECT_EQ(only(WM_PAINT).size(), 1u) << "the paint was validated";
}

TEST_F(User, CreateStructCarriesTheInstance) {
    HINSTANCE seen = 0;
    void *param = nullptr;
    int data = 0;
    g_on_message = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m != WM_CREATE) return std::nullopt;
        const auto *cs = reinterpret_cast<const CREATESTRUCT *>(l);
        seen = cs->hInstance;
        param = cs->lpCreateParams;
        return 0;
    };
    CreateWindow("Plain", "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0,
                 platform::win::module_instance(), &data);
    EXPECT_EQ(seen, platform::win::module_instance());
    EXPECT_EQ(param, &data);
}

TEST_F(User, InvalidationsMergeIntoOnePaint) {
    const HWND h = window();
    std::vector<RECT> painted;
    g_on_message = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        painted.push_back(ps.rcPaint);
        EndPaint(hwnd, &ps);
        return 0;
    };
    const RECT a{10, 10, 20, 20}, b{50, 5, 60, 15}, c{0, 30, 5, 40};
    for (const RECT *r : {&a, &b, &c})
        InvalidateRect(h, r, FALSE);
    screen.settle();
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0].left, 0);
    EXPECT_EQ(painted[0].top, 5);
    EXPECT_EQ(painted[0].right, 60);
    EXPECT_EQ(painted[0].bottom, 40);
}

TEST_F(User, BeginPaintErasesOnlyWhenAsked) {
    const struct {
        BOOL erase;
        platform::win::Pixel after;
    } cases[] = {{FALSE, kBlack}, {TRUE, kWhite}};
    for (const auto &k : cases) {
        const HWND h = window();
        const HDC dc = GetDC(h);
        SelectObject(dc, GetStockObject(BLACK_BRUSH));
        Rectangle(dc, 0, 0, 50, 50);
        ReleaseDC(h, dc);
        InvalidateRect(h, nullptr, k.erase);
        screen.settle(); // DefWindowProc paints: BeginPaint, EndPaint
        const auto view = platform::win::window_view(h);
        EXPECT_EQ(platform::win::pixel(view->surface, 10, 10), k.after) << "erase " << k.erase;
        DestroyWindow(h);
    }
}

TEST_F(User, LateTicksMergeIntoOne) {
    const HWND h = window();
    SetTimer(h, 1, 100);
    clock.advance(1000); // ten periods with nothing dispatched
    screen.settle();
    EXPECT_EQ(only(WM_TIMER).size(), 1u);
    screen.run_for(250);
    std::vector<std::uint64_t> at;
    for (const Logged &l : only(WM_TIMER))
        at.push_back(l.at_ms);
    // The next ticks keep the timer's beat.
    EXPECT_EQ(at, (std::vector<std::uint64_t>{1000, 1100, 1200}));
    EXPECT_EQ(clock.now_ms(), 1250u);
}

TEST_F(User, TimersTickInDueOrderTheOlderFirstOnTies) {
    const HWND h = window();
    SetTimer(h, 1, 30);
    SetTimer(h, 2, 50);
    screen.run_for(150);
    std::vector<std::pair<WPARAM, std::uint64_t>> ticks;
    for (const Logged &l : only(WM_TIMER))
        ticks.emplace_back(l.wParam, l.at_ms);
    const std::vector<std::pair<WPARAM, std::uint64_t>> want{
        {1, 30}, {2, 50}, {1, 60}, {1, 90}, {2, 100}, {1, 120}, {1, 150}, {2, 150}};
    EXPECT_EQ(ticks, want);
    // Set again: the period restarts from now; killed: no more ticks.
    EXPECT_EQ(SetTimer(h, 1, 100), 1);
    EXPECT_TRUE(KillTimer(h, 2));
    EXPECT_FALSE(KillTimer(h, 2));
    const auto t = platform::win::timers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].period, 100);
    EXPECT_EQ(t[0].next_due, 250u);
}

TEST_F(User, SendMessageNestsAndPostWaits) {
    const HWND h = window();
    g_on_message = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER) {
            PostMessage(hwnd, WM_USER + 2, 0, 0);
            return SendMessage(hwnd, WM_USER + 1, 0, 0) + 1;
        }
        if (m == WM_USER + 1) return 42;
        return std::nullopt;
    };
    EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 43);
    const std::vector<UINT> sent = messages({WM_USER, WM_USER + 1, WM_USER + 2});
    EXPECT_EQ(sent, (std::vector<UINT>{WM_USER, WM_USER + 1}));
    EXPECT_EQ(only(WM_USER + 1)[0].depth, 1);
    screen.settle();
    EXPECT_EQ(only(WM_USER + 2).size(), 1u);
    EXPECT_EQ(only(WM_USER + 2)[0].depth, 0);
}

TEST_F(User, ModalBoxKeepsTheTicksGoing) {
    const HWND h = window();
    std::vector<platform::win::BoxView> seen;
    platform::win::set_hooks({[&](const platform::win::BoxView &b) { seen.push_back(b); }, {}, {}});
    INT answer = -1;
    std::vector<BOOL> enabled_at_tick;
    g_on_message = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER)
            answer = MessageBox(hwnd, "Not Connected !!!\n", "Trafgram", MB_ICONINFORMATION);
        if (m == WM_TIMER) enabled_at_tick.push_back(IsWindowEnabled(hwnd));
        return std::nullopt;
    };
    SetTimer(h, 1, 100);
    screen.then([](platform::frontend::Headless &s) { s.run_for(350); });
    screen.then([](platform::frontend::Headless &s) {
        EXPECT_FALSE(s.pick_menu(107)) << "the owner takes no input while the box is up";
        EXPECT_FALSE(s.answer_box(IDYES)) << "not a button of an OK box";
        EXPECT_TRUE(s.answer_box());
    });
    PostMessage(h, WM_USER, 0, 0);
    screen.settle();
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(enabled_at_tick, (std::vector<BOOL>{FALSE, FALSE, FALSE}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Trafgram");
    EXPECT_EQ(seen[0].text, "Not Connected !!!\n");
    EXPECT_EQ(seen[0].style, MB_ICONINFORMATION);
    EXPECT_EQ(seen[0].owner, h);
    EXPECT_TRUE(IsWindowEnabled(h));
    EXPECT_TRUE(platform::win::open_boxes().empty());
}

TEST_F(User, QuitInsideAModalLoopEndsItAndTheOuterLoop) {
    const struct {
        const char *what;
        std::function<INT(HWND)> modal;
    } cases[] = {
        {"box", [](HWND h) { return MessageBox(h, "text", "cap", MB_OK); }},
        {"dialog",
         [](HWND h) {
             return DialogBox(platform::win::module_instance(), "DIALOG_2", h, TestDlgProc);
         }},
    };
    for (const auto &k : cases) {
        const HWND h = window();
        INT result = -1;
        g_on_message = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_USER) result = k.modal(hwnd);
            if (m == WM_TIMER) PostQuitMessage(5);
            return std::nullopt;
        };
        SetTimer(h, 1, 100);
        PostMessage(h, WM_USER, 0, 0);
        screen.then([](platform::frontend::Headless &s) { s.run_for(1000); });
        MSG msg;
        int dispatched = 0;
        while (GetMessage(&msg, 0, 0, 0)) {
            DispatchMessage(&msg);
            ++dispatched;
        }
        EXPECT_EQ(msg.wParam, 5) << k.what;
        EXPECT_EQ(result, 0) << k.what;
        EXPECT_EQ(only(WM_TIMER).size(), 1u) << k.what;
        const auto counts = platform::win::user_counts();
        EXPECT_EQ(counts.boxes + counts.dialogs + counts.controls, 0) << k.what;
        DestroyWindow(h);
        g_log.clear();
    }
}

TEST_F(User, EmptyScrollRangeHidesTheBarAndGrowsTheClient) {
    const HWND h = window(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, 400, 300);
    const INT cw = 400 - 8 - 17, ch = 300 - 8 - 20 - 17; // both bars visible at first
    const struct {
        INT bar, min, max;
        INT client_w, client_h;
        bool size_sent;
        bool h_visible, v_visible;
    } steps[] = {
        {SB_VERT, 0, 0, INT(cw + 17), ch, true, true, false},
        {SB_HORZ, 0, 0, INT(cw + 17), INT(ch + 17), true, false, false},
        {SB_HORZ, 5, 5, INT(cw + 17), INT(ch + 17), false, false, false},
        {SB_VERT, 0, 10, cw, INT(ch + 17), true, false, true},
        {SB_VERT, 0, 20, cw, INT(ch + 17), false, false, true},
    };
    for (const auto &s : steps) {
        g_log.clear();
        SetScrollRange(h, s.bar, s.min, s.max, FALSE);
        const auto v = platform::win::window_view(h);
        EXPECT_EQ(v->client_width, s.client_w) << s.bar << " " << s.max;
        EXPECT_EQ(v->client_height, s.client_h) << s.bar << " " << s.max;
        EXPECT_EQ(v->width, 400);
        EXPECT_EQ(v->hscroll.visible, s.h_visible);
        EXPECT_EQ(v->vscroll.visible, s.v_visible);
        const auto sizes = only(WM_SIZE);
        ASSERT_EQ(sizes.size(), s.size_sent ? 1u : 0u);
        if (s.size_sent) {
            EXPECT_EQ(sizes[0].lParam, MAKELPARAM(WORD(s.client_w), WORD(s.client_h)));
        }
    }
    // Positions stay in the range.
    EXPECT_EQ(SetScrollPos(h, SB_VERT, 50, TRUE), 0);
    EXPECT_EQ(GetScrollPos(h, SB_VERT), 20);
    INT lo = -1, hi = -1;
    GetScrollRange(h, SB_VERT, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 20);
    // A hidden bar cannot be used.
    EXPECT_FALSE(screen.scroll(SB_HORZ, SB_LINEDOWN, 0));
    EXPECT_TRUE(screen.scroll(SB_VERT, SB_THUMBTRACK, 12));
    screen.settle();
    const auto vs = only(WM_VSCROLL);
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0].wParam, WPARAM(SB_THUMBTRACK));
    EXPECT_EQ(LOWORD(DWORD(vs[0].lParam)), 12);
}

TEST_F(User, SizeHandlerThatFitsItsRangesSettles) {
    // The main window's pattern: each WM_SIZE sets both ranges to what the bitmap needs, and a
    // bar that goes sends the next WM_SIZE from within.
    const INT bitmap_w = 380, bitmap_h = 250;
    INT cx = 0, cy = 0; // kept across calls, as the program keeps its client size
    g_on_message = [&](HWND hwnd, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m != WM_SIZE) return std::nullopt;
        cx = INT(LOWORD(DWORD(l)));
        cy = INT(HIWORD(DWORD(l)));
        SetScrollRange(hwnd, SB_VERT, 0, std::max<INT>(0, INT(bitmap_h - cy)), FALSE);
        SetScrollPos(hwnd, SB_VERT, 0, TRUE);
        SetScrollRange(hwnd, SB_HORZ, 0, std::max<INT>(0, INT(bitmap_w - cx)), FALSE);
        SetScrollPos(hwnd, SB_HORZ, 0, TRUE);
        return 0;
    };
    const HWND h = CreateWindow("Plain", "x", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, 0, 0,
                                400, 300, 0, 0, 0, nullptr);
    const auto v = platform::win::window_view(h);
    EXPECT_FALSE(v->hscroll.visible);
    EXPECT_FALSE(v->vscroll.visible);
    EXPECT_EQ(v->client_width, 392);
    EXPECT_EQ(v->client_height, 272);
    const auto sizes = only(WM_SIZE);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes.back().depth, 2);
}

TEST_F(User, GrayedMenuItemsCannotBePicked) {
    const HWND h = window(WS_OVERLAPPEDWINDOW, 400, 300, "Menued");
    const HMENU menu = GetMenu(h);
    ASSERT_NE(menu, 0);
    EXPECT_EQ(EnableMenuItem(menu, 101, MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(menu, 101, MF_GRAYED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(menu, 999, MF_GRAYED), -1);
    const struct {
        UINT id;
        bool picked;
    } picks[] = {{101, false}, {107, true}, {102, true}, {999, false}, {0, false}};
    for (const auto &p : picks)
        EXPECT_EQ(screen.pick_menu(p.id), p.picked) << p.id;
    screen.settle();
    const auto commands = only(WM_COMMAND);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].wParam, 107);
    EXPECT_EQ(commands[0].lParam, 0);
    EXPECT_EQ(commands[1].wParam, 102);

    // The menu as the front end and the runner see it.
    const auto items = platform::win::menu_items(h);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].popup, "Plot Control");
    EXPECT_EQ(items[0].item.text, "Start");
    EXPECT_EQ(items[0].item.state, MF_GRAYED);
    EXPECT_EQ(items[6].popup, "Help");
    EXPECT_EQ(items[6].item.id, 107);
}

TEST_F(User, PixelsAreShownOnlyAfterTheyChanged) {
    const HWND h = window();
    const long before = screen.frames(h);
    HDC dc = GetDC(h);
    ReleaseDC(h, dc);
    EXPECT_EQ(screen.frames(h), before) << "a context taken and given back draws nothing";
    dc = GetDC(h);
    Rectangle(dc, 1, 1, 5, 5);
    ReleaseDC(h, dc);
    EXPECT_EQ(screen.frames(h), before + 1);
}

TEST_F(User, EverythingGoesWithItsWindowAndTheCountsReturnToZero) {
    const HWND a = window(WS_OVERLAPPEDWINDOW | WS_VSCROLL, 300, 200, "Menued");
    const HWND b = window();
    SetTimer(a, 1, 100);
    SetTimer(a, 2, 100);
    SetTimer(b, 1, 100);
    GetDC(a); // never released: DestroyWindow takes it back
    PostMessage(a, WM_USER, 0, 0);
    auto n = platform::win::user_counts();
    EXPECT_EQ(n.windows, 2);
    EXPECT_EQ(n.timers, 3);
    EXPECT_EQ(n.menus, 1);
    EXPECT_EQ(n.window_dcs, 1);
    EXPECT_EQ(platform::win::live_surfaces(), surfaces_before + 2);

    DestroyWindow(a);
    screen.settle();
    EXPECT_FALSE(IsWindow(a));
    EXPECT_TRUE(only(WM_USER).empty()) << "queued messages go with the window";
    n = platform::win::user_counts();
    EXPECT_EQ(n.windows, 1);
    EXPECT_EQ(n.timers, 1);
    EXPECT_EQ(n.menus, 0);
    EXPECT_EQ(n.window_dcs, 0);

    EXPECT_TRUE(screen.close(b)); // DefWindowProc: WM_CLOSE destroys
    screen.settle();
    EXPECT_FALSE(IsWindow(b));
    n = platform::win::user_counts();
    EXPECT_EQ(n.windows + n.timers + n.menus + n.window_dcs + n.boxes + n.dialogs, 0);
    EXPECT_EQ(platform::win::gdi_counts().live, gdi_live_before);
    EXPECT_EQ(platform::win::live_surfaces(), surfaces_before);
}

TEST_F(User, KeysComeWithTheirCharacters) {
    const HWND h = window();
    EXPECT_TRUE(screen.key(UINT('A')));
    EXPECT_TRUE(screen.key(VK_LEFT));
    screen.settle();
    EXPECT_EQ(messages({WM_KEYDOWN, WM_CHAR}),
              (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYDOWN}));
    EXPECT_EQ(only(WM_CHAR)[0].wParam, WPARAM('a'));
    (void)h;
}

TEST_F(User, ResizeSendsTheNewClientSize) {
    const HWND h = window(WS_OVERLAPPEDWINDOW, 400, 300);
    EXPECT_TRUE(screen.resize(200, 100));
    EXPECT_FALSE(screen.resize(-1, 100));
    screen.settle();
    const auto sizes = only(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].lParam, MAKELPARAM(200, 100));
    const auto v = platform::win::window_view(h);
    EXPECT_EQ(v->width, 208);
    EXPECT_EQ(v->height, 128);
    EXPECT_EQ(only(WM_PAINT).size(), 1u) << "a CS_HREDRAW | CS_VREDRAW window is painted anew";
}

} // namespace

// A first tab stop that the dialog procedure disables while it initialises is passed over: the
// focus goes to the next tab stop that can take it (in the Parameters dialog, Cancel's place
// goes to OK).
TEST_F(User, TheInitialFocusPassesOverADisabledFirstTabStop) {
    const HWND h = window();
    HWND focused = 0, first = 0, ok = 0;
    INT first_id = 0;
    g_on_dialog = [&](HWND dlg, UINT m, WPARAM wParam, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) {
            first = HWND(wParam); // the control the dialog manager means to focus
            first_id = GetDlgCtrlID(first);
            ok = GetDlgItem(dlg, IDOK);
            EnableWindow(first, FALSE);
            PostMessage(dlg, WM_USER, 0, 0);
            return TRUE;
        }
        if (m == WM_USER) {
            focused = GetFocus();
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    };
    DialogBox(platform::win::module_instance(), "DIALOG_1", h, TestDlgProc);
    ASSERT_NE(first, HWND(0));
    EXPECT_EQ(first_id, IDCANCEL);
    EXPECT_EQ(focused, ok);
    DestroyWindow(h);
}

// A box opened from a dialog gives the focus back to the control that had it, not to the
// dialog's window.
TEST_F(User, ABoxGivesTheFocusBackToTheControlThatHadIt) {
    const HWND h = window();
    HWND edit = 0, after = 0;
    INT edit_id = 0;
    g_on_dialog = [&](HWND dlg, UINT m, WPARAM, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) {
            PostMessage(dlg, WM_USER, 0, 0);
            return TRUE; // the focus on the first tab stop, the edit
        }
        if (m == WM_USER) {
            edit = GetFocus();
            edit_id = GetDlgCtrlID(edit);
            MessageBox(dlg, "Saved.", "Trafgram", MB_OK);
            after = GetFocus();
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    };
    screen.then([](platform::frontend::Headless &s) { EXPECT_TRUE(s.answer_box()); });
    DialogBox(platform::win::module_instance(), "DIALOG_2", h, TestDlgProc);
    ASSERT_NE(edit, HWND(0));
    EXPECT_EQ(edit_id, 102);
    EXPECT_EQ(after, edit);
    DestroyWindow(h);
}
