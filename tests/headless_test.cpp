// headless_test.cpp  Dialogs from the program's templates driven as a user would through the
// headless front end: control positions, radio groups, list and edit messages and their
// notifications, what a user cannot do; the help; the end of a script.
#include "user_fixture.h"

#include "test_util.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tg_test;
using platform::frontend::ControlKind;
using platform::frontend::Headless;

namespace {

class HeadlessDialogs : public UserFixture {
  protected:
    HWND main = 0;
    INT result = -99;
    TEXTMETRIC tm{};

    void SetUp() override {
        UserFixture::SetUp();
        main = window(WS_OVERLAPPEDWINDOW, 600, 500, "Menued");
        const HDC dc = GetDC(main);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        GetTextMetrics(dc, &tm);
        ReleaseDC(main, dc);
    }

    // Runs a dialog from a menu command, as the program does, with the steps queued.
    void run_dialog(const char *templ) {
        g_on_message = [this, templ](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m != WM_COMMAND) return std::nullopt;
            const FARPROC proc = MakeProcInstance(TestDlgProc, platform::win::module_instance());
            result = DialogBox(platform::win::module_instance(), templ, hwnd, proc);
            if (result != -1) FreeProcInstance(proc);
            return 0;
        };
        ASSERT_TRUE(screen.pick_menu(105));
        screen.settle();
    }

    static platform::win::DialogView dialog() {
        const auto d = platform::win::open_dialogs();
        EXPECT_EQ(d.size(), 1u);
        return d.empty() ? platform::win::DialogView{} : d.back();
    }
    static platform::win::ControlView control(INT id) {
        for (const auto &c : dialog().controls)
            if (c.id == id) return c;
        ADD_FAILURE() << "no control " << id;
        return {};
    }
};

TEST_F(HeadlessDialogs, TemplatesAreLaidOutInPixels) {
    const struct {
        const char *templ;
        INT id;
        ControlKind kind;
        int x, y, cx, cy;
        const char *text;
    } cases[] = {
        {"DIALOG_1", 2, ControlKind::Button, 5, 60, 24, 14, "Cancel"},
        {"DIALOG_1", 1, ControlKind::Button, 40, 60, 24, 14, "OK"},
        {"DIALOG_1", 103, ControlKind::Radio, 76, 21, 60, 12, "&Not Modifed"},
        {"DIALOG_1", 105, ControlKind::Radio, 75, 50, 70, 12, "&All frames (default)"},
        {"DIALOG_1", 106, ControlKind::Edit, 50, 125, 38, 12, ""},
        {"DIALOG_1", 109, ControlKind::Edit, 170, 55, 20, 12, "1000"},
        {"DIALOG_1", 101, ControlKind::Combo, 10, 15, 49, 45, ""},
        {"DIALOG_1", 130, ControlKind::Combo, 135, 160, 50, 50, ""},
        {"DIALOG_2", 101, ControlKind::ListBox, 15, 25, 49, 33, ""},
        {"DIALOG_2", 102, ControlKind::Edit, 50, 10, 15, 12, "6A"},
        {"DIALOG_2", 1, ControlKind::Button, 45, 70, 24, 14, "SAVE"},
    };
    const struct {
        const char *templ, *caption;
        int x, y, cx, cy;
        std::size_t controls, frames;
        INT focused;
    } dialogs[] = {{"DIALOG_1", "Parameters", 23, 11, 204, 212, 49, 6, 2},
                   {"DIALOG_2", "Configuration", 18, 18, 78, 92, 5, 0, 102}};
    const int bx = tm.tmAveCharWidth, by = tm.tmHeight;
    for (const auto &d : dialogs) {
        screen.then([&](Headless &s) {
            const auto v = dialog();
            EXPECT_EQ(v.caption, d.caption);
            EXPECT_EQ(v.style, 0x80C80080u);
            EXPECT_EQ(v.base_x, bx);
            EXPECT_EQ(v.base_y, by);
            EXPECT_EQ(v.client_width, du_x(d.cx, bx)) << d.templ;
            EXPECT_EQ(v.client_height, du_y(d.cy, by)) << d.templ;
            // At the template position from the owner's client area, framed and captioned.
            const auto owner = platform::win::window_view(main);
            EXPECT_EQ(v.x, owner->x + 4 + du_x(d.x, bx) - 4) << d.templ;
            EXPECT_EQ(v.y, owner->y + 4 + 20 + 18 + du_y(d.y, by) - 4 - 20) << d.templ;
            EXPECT_EQ(v.controls.size(), d.controls) << d.templ;
            EXPECT_EQ(std::count_if(v.controls.begin(), v.controls.end(),
                                    [](const auto &c) { return c.kind == ControlKind::Frame; }),
                      long(d.frames));
            EXPECT_EQ(GetFocus(), GetDlgItem(v.hwnd, d.focused)) << "the first tab stop";
            for (const auto &k : cases) {
                if (std::strcmp(k.templ, d.templ) != 0) continue;
                const auto c = control(k.id);
                EXPECT_EQ(c.kind, k.kind) << k.templ << " " << k.id;
                EXPECT_EQ(c.x, du_x(k.x, bx)) << k.templ << " " << k.id;
                EXPECT_EQ(c.y, du_y(k.y, by)) << k.templ << " " << k.id;
                EXPECT_EQ(c.width, du_x(k.cx, bx)) << k.templ << " " << k.id;
                EXPECT_EQ(c.height, du_y(k.cy, by)) << k.templ << " " << k.id;
                EXPECT_EQ(c.text, k.text) << k.templ << " " << k.id;
            }
            s.cancel_dialog();
        });
        run_dialog(d.templ);
        EXPECT_EQ(result, IDCANCEL) << d.templ;
    }
    EXPECT_EQ(platform::win::user_counts().dialogs, 0);
    EXPECT_EQ(platform::win::user_counts().proc_instances, 0);
}

TEST_F(HeadlessDialogs, FocusOnAnEditSelectsItsText) {
    screen.then([&](Headless &s) {
        const auto c = control(102);
        EXPECT_TRUE(c.focused);
        EXPECT_EQ(c.sel_start, 0);
        EXPECT_EQ(c.sel_end, 2);
        s.click(IDCANCEL);
    });
    run_dialog("DIALOG_2");
}

TEST_F(HeadlessDialogs, AutomaticRadioButtonsCheckOneOfTheirGroup) {
    g_on_dialog = [](HWND dlg, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) {
            SendDlgItemMessage(dlg, 105, BM_SETCHECK, 1, 0);
            SendDlgItemMessage(dlg, 110, BM_SETCHECK, 1, 0);
            return TRUE;
        }
        if (m == WM_COMMAND && w == IDCANCEL) EndDialog(dlg, 0);
        return m == WM_COMMAND;
    };
    const struct {
        INT click;
        std::vector<INT> checked; // of 103, 104, 105, 110, 111
    } steps[] = {
        {104, {104, 110}},
        {111, {104, 111}},
        {104, {104, 111}}, // clicking a checked one keeps it
        {103, {103, 111}},
    };
    for (const auto &st : steps)
        screen.then([&](Headless &s) { EXPECT_TRUE(s.click(st.click)); });
    screen.then([&](Headless &s) { s.click(IDCANCEL); });
    std::vector<std::vector<INT>> seen;
    // Record the checks each time the dialog procedure hears of a click.
    const auto inner = g_on_dialog;
    g_on_dialog = [&](HWND dlg, UINT m, WPARAM w, LPARAM l) -> BOOL {
        if (m == WM_COMMAND && HIWORD(DWORD(l)) == BN_CLICKED && w != IDCANCEL) {
            std::vector<INT> on;
            for (INT id : {103, 104, 105, 110, 111})
                if (IsDlgButtonChecked(dlg, id)) on.push_back(id);
            seen.push_back(on);
            EXPECT_EQ(LOWORD(DWORD(l)), GetDlgItem(dlg, INT(w))) << "the control's window";
        }
        return inner(dlg, m, w, l);
    };
    run_dialog("DIALOG_1");
    ASSERT_EQ(seen.size(), std::size(steps));
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], steps[i].checked) << "after clicking " << steps[i].click;
}

TEST_F(HeadlessDialogs, ComboBoxMessages) {
    const struct {
        UINT message;
        int wParam; // an index; -1 travels as 0xFFFF
        const char *text;
        LRESULT result;
        INT count_after, selection_after;
    } steps[] = {
        {CB_INSERTSTRING, 0, "Vector 61", 0, 1, -1},
        {CB_INSERTSTRING, 0, "Vector 60", 0, 2, -1},
        {CB_INSERTSTRING, -1, "Vector 65", 2, 3, -1}, // -1 appends
        {CB_INSERTSTRING, 5, "Vector 70", CB_ERR, 3, -1},
        {CB_SETCURSEL, 1, nullptr, 1, 3, 1},
        {CB_INSERTSTRING, 0, "Vector 5F", 0, 4, 2}, // the selection stays on its entry
        {CB_SETCURSEL, 9, nullptr, CB_ERR, 4, -1},  // an index without entry shows none
        {CB_SETCURSEL, 3, nullptr, 3, 4, 3},
        {CB_ADDSTRING, 0, "Vector 66", 4, 5, 3},
        {CB_GETCOUNT, 0, nullptr, 5, 5, 3},
    };
    std::vector<LRESULT> results;
    std::vector<std::pair<INT, INT>> after;
    g_on_dialog = [&](HWND dlg, UINT m, WPARAM w, LPARAM l) -> BOOL {
        if (m == WM_INITDIALOG) {
            for (const auto &st : steps) {
                results.push_back(SendDlgItemMessage(dlg, 101, st.message, WPARAM(st.wParam),
                                                     reinterpret_cast<LPARAM>(st.text)));
                after.emplace_back(INT(SendDlgItemMessage(dlg, 101, CB_GETCOUNT, 0, 0)),
                                   INT(SendDlgItemMessage(dlg, 101, CB_GETCURSEL, 0, 0)));
            }
            return TRUE;
        }
        if (m == WM_COMMAND && w == 101 && HIWORD(DWORD(l)) == CBN_SELCHANGE) {
            char buf[40];
            GetDlgItemText(dlg, 101, buf, sizeof buf);
            EXPECT_STREQ(buf, "Vector 60");
            EXPECT_EQ(SendDlgItemMessage(dlg, 101, CB_GETCURSEL, 0, 0), 1);
        }
        if (m == WM_COMMAND && w == IDCANCEL) EndDialog(dlg, 0);
        return m == WM_COMMAND;
    };
    screen.then([](Headless &s) {
        EXPECT_FALSE(s.pick_entry(101, 5)) << "no such entry";
        EXPECT_TRUE(s.pick_entry(101, "Vector 60"));
        s.click(IDCANCEL);
    });
    run_dialog("DIALOG_1");
    ASSERT_EQ(results.size(), std::size(steps));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], steps[i].result) << "step " << i;
        EXPECT_EQ(after[i].first, steps[i].count_after) << "step " << i;
        EXPECT_EQ(after[i].second, steps[i].selection_after) << "step " << i;
    }
    const auto changes = dialog_only(WM_COMMAND);
    ASSERT_GE(changes.size(), 1u);
    EXPECT_EQ(changes[0].wParam, 101);
    EXPECT_EQ(HIWORD(DWORD(changes[0].lParam)), CBN_SELCHANGE);
}

TEST_F(HeadlessDialogs, ListBoxNotifiesItsSelection) {
    std::vector<INT> notified;
    g_on_dialog = [&](HWND dlg, UINT m, WPARAM w, LPARAM l) -> BOOL {
        if (m == WM_INITDIALOG) {
            char text[8];
            for (int i = 0; i < 32; ++i) {
                std::snprintf(text, sizeof text, "%2.2X", 0x60 + i);
                SendDlgItemMessage(dlg, 101, LB_INSERTSTRING, WPARAM(i),
                                   reinterpret_cast<LPARAM>(text));
            }
            EXPECT_EQ(SendDlgItemMessage(dlg, 101, LB_SETCURSEL, 10, 0), 10);
            EXPECT_EQ(SendDlgItemMessage(dlg, 101, LB_SETCURSEL, 32, 0), LB_ERR);
            EXPECT_EQ(SendDlgItemMessage(dlg, 101, LB_GETCURSEL, 0, 0), LB_ERR);
            EXPECT_EQ(SendDlgItemMessage(dlg, 101, LB_GETCOUNT, 0, 0), 32);
            SendDlgItemMessage(dlg, 101, LB_SETCURSEL, 10, 0);
            return TRUE;
        }
        if (m == WM_COMMAND && w == 101 && HIWORD(DWORD(l)) == LBN_SELCHANGE)
            notified.push_back(INT(SendDlgItemMessage(dlg, 101, LB_GETCURSEL, 0, 0)));
        if (m == WM_COMMAND && w == IDCANCEL) EndDialog(dlg, 0);
        return m == WM_COMMAND;
    };
    screen.then([&](Headless &s) {
        EXPECT_EQ(control(101).selection, 10);
        EXPECT_EQ(control(101).entries[10], "6A");
        s.pick_entry(101, "65");
        s.click(IDCANCEL);
    });
    run_dialog("DIALOG_2");
    EXPECT_EQ(notified, (std::vector<INT>{5}));
}

TEST_F(HeadlessDialogs, EditSelectionIsReplaced) {
    const struct {
        const char *text;
        int start, end; // EM_SETSEL's low and high words
        const char *replacement, *result;
    } cases[] = {
        {" 2.00e+03", 0, -1, "1.25e+06", "1.25e+06"}, // all selected, then replaced
        {"abc", 1, 2, "XY", "aXYc"},
        {"abc", 2, 1, "-", "a-c"},   // start and end in either order
        {"abc", 2, 99, "!", "ab!"},  // an end past the text is its end
        {"abc", -1, 0, "+", "+abc"}, // no selection: at the caret, which a new text puts first
        {"", 0, -1, "020", "020"},
    };
    std::vector<std::string> got;
    g_on_dialog = [&](HWND dlg, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) {
            for (const auto &k : cases) {
                SetDlgItemText(dlg, 106, k.text);
                SendDlgItemMessage(dlg, 106, EM_SETSEL, 0, MAKELPARAM(WORD(k.start), WORD(k.end)));
                SendDlgItemMessage(dlg, 106, EM_REPLACESEL, 0,
                                   reinterpret_cast<LPARAM>(k.replacement));
                char buf[200];
                GetDlgItemText(dlg, 106, buf, 200);
                got.emplace_back(buf);
            }
            return TRUE;
        }
        if (m == WM_COMMAND && w == IDCANCEL) EndDialog(dlg, 0);
        return m == WM_COMMAND;
    };
    screen.then([](Headless &s) { s.click(IDCANCEL); });
    run_dialog("DIALOG_1");
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].result) << cases[i].text << " " << cases[i].start;
}

TEST_F(HeadlessDialogs, GetDlgItemTextTruncates) {
    const struct {
        INT id, max;
        const char *text;
        INT count;
    } cases[] = {
        {109, 200, "1000", 4}, {109, 5, "1000", 4}, {109, 4, "100", 3},
        {109, 1, "", 0},       {109, 0, "#", 0}, // nothing written at all
        {999, 200, "", 0},                       // no such control
    };
    std::vector<std::pair<std::string, INT>> got;
    g_on_dialog = [&](HWND dlg, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) {
            for (const auto &k : cases) {
                char buf[200] = "#";
                const INT n = GetDlgItemText(dlg, k.id, buf, k.max);
                got.emplace_back(buf, n);
            }
            return TRUE;
        }
        if (m == WM_COMMAND && w == IDCANCEL) EndDialog(dlg, 0);
        return m == WM_COMMAND;
    };
    screen.then([](Headless &s) { s.click(IDCANCEL); });
    run_dialog("DIALOG_1");
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, cases[i].text) << "max " << cases[i].max;
        EXPECT_EQ(got[i].second, cases[i].count) << "max " << cases[i].max;
    }
}

TEST_F(HeadlessDialogs, MissingTemplateGivesMinusOne) {
    run_dialog("DIALOG_9");
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(g_dlg_log.empty());
    EXPECT_EQ(platform::win::user_counts().dialogs, 0);
    EXPECT_EQ(platform::win::user_counts().proc_instances, 1) << "left to the caller to free";
}

TEST_F(HeadlessDialogs, UserInputIsCheckedAsAUsersWouldBe) {
    g_on_dialog = [](HWND dlg, UINT m, WPARAM w, LPARAM) -> BOOL {
        if (m == WM_INITDIALOG) {
            for (INT id : {132, 131, 130})
                EnableWindow(GetDlgItem(dlg, id), FALSE);
            SendDlgItemMessage(dlg, 131, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Value"));
            SendDlgItemMessage(dlg, 112, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Value"));
            return TRUE;
        }
        if (m == WM_COMMAND && w == IDCANCEL) EndDialog(dlg, 5);
        return m == WM_COMMAND;
    };
    const struct {
        const char *what;
        std::function<bool(Headless &)> act;
        bool accepted;
    } cases[] = {
        {"text into a disabled edit", [](Headless &s) { return s.set_text(132, "1"); }, false},
        {"pick in a disabled list", [](Headless &s) { return s.pick_entry(131, 0); }, false},
        {"pick past the entries", [](Headless &s) { return s.pick_entry(112, 1); }, false},
        {"click a static text", [](Headless &s) { return s.click(-1); }, false},
        {"click an edit", [](Headless &s) { return s.click(106); }, false},
        {"text into a list", [](Headless &s) { return s.set_text(112, "x"); }, false},
        {"menu of the owner", [](Headless &s) { return s.pick_menu(107); }, false},
        {"close the owner", [](Headless &s) { return s.close(); }, false},
        {"answer with no box", [](Headless &s) { return s.answer_box(); }, false},
        {"text into an edit", [](Headless &s) { return s.set_text(106, "3.5"); }, true},
        {"pick an entry", [](Headless &s) { return s.pick_entry(112, 0); }, true},
    };
    screen.then([&](Headless &s) {
        for (const auto &k : cases)
            EXPECT_EQ(k.act(s), k.accepted) << k.what;
    });
    screen.then([&](Headless &s) {
        EXPECT_EQ(control(106).text, "3.5");
        EXPECT_EQ(control(112).selection, 0);
        EXPECT_TRUE(s.cancel_dialog());
    });
    run_dialog("DIALOG_1");
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(GetFocus(), main) << "the focus comes back to the owner";
}

TEST_F(HeadlessDialogs, TicksGoOnWhileTheDialogIsOpen) {
    SetTimer(main, 1, 100);
    screen.then([](Headless &s) { s.run_for(500); });
    screen.then([](Headless &s) { s.click(IDOK); });
    run_dialog("DIALOG_2");
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(only(WM_TIMER).size(), 5u);
}

// The help, with a working directory of its own.
class HeadlessHelp : public UserFixture {
  protected:
    TempDir dir;
    std::filesystem::path previous = std::filesystem::current_path();
    std::vector<platform::win::HelpView> helps;
    std::vector<platform::win::BoxView> boxes;

    void SetUp() override {
        UserFixture::SetUp();
        std::filesystem::current_path(dir.path());
        platform::win::set_hooks(
            {[this](const platform::win::BoxView &b) { boxes.push_back(b); },
             {},
             [this](const platform::win::HelpView &h) { helps.push_back(h); }});
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        UserFixture::TearDown();
    }
    BOOL help(const char *file, bool box = false) {
        const HWND h = window();
        BOOL shown = -1;
        g_on_message = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_USER) shown = WinHelp(hwnd, file, HELP_INDEX, 0);
            return std::nullopt;
        };
        PostMessage(h, WM_USER, 0, 0);
        if (box) screen.then([](Headless &s) { s.answer_box(); });
        screen.settle();
        return shown;
    }
};

TEST_F(HeadlessHelp, MissingFileIsSaidInABox) {
    EXPECT_FALSE(help("nohelp.hlp", true));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Nohelp Help");
    EXPECT_EQ(boxes[0].style, MB_OK | MB_ICONINFORMATION);
    EXPECT_NE(boxes[0].text.find("nohelp.hlp"), std::string::npos);
    EXPECT_TRUE(helps.empty());
    EXPECT_FALSE(screen.help_open());
}

TEST_F(HeadlessHelp, OpensAtTheIndex) {
    const struct {
        const char *content;
        std::size_t sections;
        const char *open_heading, *open_text;
    } cases[] = {
        {"a note for the author\n= Overview\nTraffic.\n=Index\r\n\r\nOverview\r\n\r\n", 2, "Index",
         "Overview"},
        {"= Start\nStart plots.\n= Hold\nHolds.\n", 2, "Start", "Start plots."},
        {"Just text.\n", 1, "Trafgram Help", "Just text."},
    };
    for (const auto &k : cases) {
        helps.clear();
        std::ofstream(dir.path() / "trafgram.hlp") << k.content;
        EXPECT_TRUE(help(".\\TRAFGRAM.HLP")) << "backslashes and any case, as the platform";
        ASSERT_EQ(helps.size(), 1u);
        const auto &v = helps[0];
        EXPECT_EQ(v.caption, "Trafgram Help");
        ASSERT_EQ(v.sections.size(), k.sections);
        EXPECT_EQ(v.sections[v.open].heading, k.open_heading);
        EXPECT_EQ(v.sections[v.open].text, k.open_text);
        EXPECT_TRUE(screen.help_open());
        EXPECT_TRUE(platform::win::help_view().has_value());
    }
    EXPECT_TRUE(boxes.empty());
    WinHelp(0, "trafgram.hlp", HELP_QUIT, 0);
    EXPECT_FALSE(screen.help_open());
    EXPECT_FALSE(platform::win::help_view().has_value());
}

class HeadlessScript : public UserFixture {};

TEST_F(HeadlessScript, AnEndedScriptQuitsAndThenThrows) {
    window();
    MSG msg;
    int taken = 0;
    while (GetMessage(&msg, 0, 0, 0))
        ++taken;
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 0);
    // A program that does not stop at the quit is stopped.
    EXPECT_THROW(for (;;) GetMessage(&msg, 0, 0, 0), platform::frontend::ScriptEnded);
}

TEST_F(HeadlessScript, StepsRunInOrderAndTimeRunsFromDeadlineToDeadline) {
    const HWND h = window();
    SetTimer(h, 1, 250);
    std::vector<std::uint64_t> step_times;
    for (int i = 0; i < 3; ++i)
        screen.then([&](Headless &s) {
            step_times.push_back(s.clock().now_ms());
            s.run_for(600);
        });
    screen.then([&](Headless &s) {
        step_times.push_back(s.clock().now_ms());
        s.close();
    });
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0))
        DispatchMessage(&msg);
    EXPECT_EQ(step_times, (std::vector<std::uint64_t>{0, 600, 1200, 1800}));
    EXPECT_EQ(only(WM_TIMER).size(), 7u); // 250, 500, ... 1750
    EXPECT_EQ(only(WM_DESTROY).size(), 1u);
}

} // namespace
