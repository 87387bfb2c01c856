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

// The dialog manager's rules: Enter, Escape, Tab, the buttons of message boxes, help links.
namespace {

constexpr INT ID_EDIT = 301, ID_RADIO1 = 302, ID_RADIO2 = 303, ID_RADIO3 = 304, ID_CHECK = 305,
              ID_CHECK_OFF = 306, ID_APPLY = 307;
constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;
constexpr DWORD STOP = WS_TABSTOP | WS_GROUP;

// Template order is tab order; the stops are OK, the edit, the radio group (one stop), the
// check box, Apply and Cancel. The second check box is disabled.
#define RULES_ITEMS(OK_ID, APPLY_TYPE)                                                             \
    {OK_ID, "BUTTON", "OK", 4, 60, 30, 14, CHILD | BS_PUSHBUTTON | STOP},                          \
        {ID_EDIT, "EDIT", "abc", 4, 4, 40, 12, CHILD | WS_BORDER | STOP},                          \
        {ID_RADIO1, "BUTTON", "One", 4, 20, 40, 10, CHILD | BS_AUTORADIOBUTTON | STOP},            \
        {ID_RADIO2, "BUTTON", "Two", 4, 30, 40, 10, CHILD | BS_AUTORADIOBUTTON},                   \
        {ID_RADIO3, "BUTTON", "Three", 4, 40, 40, 10, CHILD | BS_AUTORADIOBUTTON},                 \
        {ID_CHECK, "BUTTON", "Check", 50, 20, 40, 10, CHILD | BS_AUTOCHECKBOX | STOP},             \
        {ID_CHECK_OFF, "BUTTON", "Off", 50,                                                        \
         30,           40,       10,    CHILD | BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED},       \
        {-1, "STATIC", "Label", 50, 40, 40, 8, CHILD | SS_LEFT | WS_GROUP},                        \
        {ID_APPLY, "BUTTON", "Apply", 40, 60, 30, 14, CHILD | APPLY_TYPE | STOP}, {                \
        IDCANCEL, "BUTTON", "Cancel", 76, 60, 30, 14, CHILD | BS_PUSHBUTTON | WS_TABSTOP           \
    }
const DLGITEMRES kWithDefault[] = {RULES_ITEMS(IDOK, BS_DEFPUSHBUTTON)};
const DLGITEMRES kWithoutDefault[] = {RULES_ITEMS(IDOK, BS_PUSHBUTTON)};
const DLGITEMRES kWithoutOk[] = {RULES_ITEMS(308, BS_PUSHBUTTON)};
#undef RULES_ITEMS
constexpr DWORD kDialogStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
const DLGRES kRuleDialogs[] = {
    {"WITHDEF", "Rules", 10, 10, 120, 80, kDialogStyle, kWithDefault, INT(std::size(kWithDefault))},
    {"NODEF", "Rules", 10, 10, 120, 80, kDialogStyle, kWithoutDefault,
     INT(std::size(kWithoutDefault))},
    {"NOOK", "Rules", 10, 10, 120, 80, kDialogStyle, kWithoutOk, INT(std::size(kWithoutOk))},
};
const RESOURCETABLE kRuleResources = {nullptr, 0, kRuleDialogs, INT(std::size(kRuleDialogs)),
                                      nullptr, 0};

class DialogRules : public HeadlessDialogs {
  protected:
    std::vector<WPARAM> commands; // WM_COMMAND ids the dialog procedure got, in order
    bool ending = false;
    bool check_two = true;    // the radio button Two checked when the dialog starts
    INT disable_at_start = 0; // a control disabled when the dialog starts

    void SetUp() override {
        HeadlessDialogs::SetUp();
        platform::win::set_module_resources(&kRuleResources);
        g_on_dialog = [this](HWND dlg, UINT m, WPARAM w, LPARAM) -> BOOL {
            if (m == WM_INITDIALOG) {
                if (check_two) CheckDlgButton(dlg, ID_RADIO2, 1);
                if (disable_at_start) EnableWindow(GetDlgItem(dlg, disable_at_start), FALSE);
                return TRUE;
            }
            if (m != WM_COMMAND) return FALSE;
            commands.push_back(w);
            if (ending) EndDialog(dlg, 0);
            return TRUE;
        };
    }

    // Queues the steps, then the end of the dialog, and runs it. A step must give input, or
    // the script ends: what a test looks at after the last step, it looks at in at_end.
    void run(const char *templ, std::vector<Headless::Step> steps,
             std::function<void()> at_end = {}) {
        commands.clear();
        ending = false;
        for (auto &step : steps)
            screen.then(std::move(step));
        screen.then([this, at_end](Headless &s) {
            if (at_end) at_end();
            ending = true;
            if (disable_at_start == IDCANCEL)
                EndDialog(dialog().hwnd, 0);
            else
                EXPECT_TRUE(s.dialog_key(VK_ESCAPE));
        });
        run_dialog(templ);
        EXPECT_TRUE(platform::win::open_dialogs().empty());
    }

    static INT focused_id() {
        for (const auto &c : dialog().controls)
            if (c.focused) return c.id;
        return 0;
    }
};

TEST_F(DialogRules, EnterPressesTheFocusedPushButtonElseTheDefaultElseOk) {
    const struct {
        const char *name, *templ;
        INT focus, disabled;
        std::vector<WPARAM> pressed; // what Enter sent
    } cases[] = {
        {"focus on a push button", "WITHDEF", IDCANCEL, 0, {IDCANCEL}},
        {"focus on the default button", "WITHDEF", ID_APPLY, 0, {ID_APPLY}},
        {"focus on an edit, with a default button", "WITHDEF", ID_EDIT, 0, {ID_APPLY}},
        {"focus on a radio button, with a default button", "WITHDEF", ID_RADIO2, 0, {ID_APPLY}},
        {"the default button disabled", "WITHDEF", ID_EDIT, ID_APPLY, {IDOK}},
        {"without a default button", "NODEF", ID_EDIT, 0, {IDOK}},
        {"without a default button or OK", "NOOK", ID_EDIT, 0, {}},
        {"focus on a push button, without a default", "NODEF", ID_APPLY, 0, {ID_APPLY}},
    };
    for (const auto &k : cases) {
        disable_at_start = k.disabled;
        std::vector<WPARAM> pressed;
        run(k.templ, {[&](Headless &s) {
                EXPECT_TRUE(s.focus(k.focus)) << k.name;
                EXPECT_TRUE(s.dialog_key(VK_RETURN)) << k.name;
            }},
            [&] {
                pressed = commands;
                EXPECT_EQ(focused_id(), k.focus) << k.name << ": the focus stays";
            });
        EXPECT_EQ(pressed, k.pressed) << k.name;
    }
}

TEST_F(DialogRules, EscapeIsCancelUnlessCancelIsDisabled) {
    const struct {
        INT disabled;
        std::vector<WPARAM> sent;
    } cases[] = {{0, {IDCANCEL}}, {IDCANCEL, {}}};
    for (const auto &k : cases) {
        disable_at_start = k.disabled;
        std::vector<WPARAM> sent;
        run("WITHDEF", {[&](Headless &s) { EXPECT_TRUE(s.dialog_key(VK_ESCAPE)); }},
            [&] { sent = commands; });
        EXPECT_EQ(sent, k.sent) << "Cancel disabled: " << k.disabled;
    }
}

TEST_F(DialogRules, TabMovesAmongTheEnabledStopsInTemplateOrderAndWraps) {
    const struct {
        const char *name;
        bool check_two;
        INT from;
        bool backwards;
        std::vector<INT> focus; // after each Tab
    } cases[] = {
        {"forwards round the end",
         true,
         ID_EDIT,
         false,
         {ID_RADIO2, ID_CHECK, ID_APPLY, IDCANCEL, IDOK, ID_EDIT}},
        {"backwards round the start", true, ID_EDIT, true, {IDOK, IDCANCEL, ID_APPLY, ID_CHECK}},
        {"out of a radio group forwards", true, ID_RADIO3, false, {ID_CHECK}},
        {"out of a radio group backwards", true, ID_RADIO1, true, {ID_EDIT}},
        {"into a radio group backwards", true, ID_CHECK, true, {ID_RADIO2, ID_EDIT}},
        {"a group without a check stops at its first",
         false,
         ID_EDIT,
         false,
         {ID_RADIO1, ID_CHECK}},
    };
    for (const auto &k : cases) {
        check_two = k.check_two;
        std::vector<INT> seen;
        std::vector<Headless::Step> steps{[&](Headless &s) {
            EXPECT_TRUE(s.focus(k.from));
            EXPECT_TRUE(s.dialog_key(VK_TAB, k.backwards));
        }};
        for (std::size_t i = 1; i < k.focus.size(); ++i)
            steps.push_back([&](Headless &s) {
                seen.push_back(focused_id());
                EXPECT_TRUE(s.dialog_key(VK_TAB, k.backwards));
            });
        run("WITHDEF", std::move(steps), [&] { seen.push_back(focused_id()); });
        EXPECT_EQ(seen, k.focus) << k.name;
        EXPECT_EQ(commands, std::vector<WPARAM>{IDCANCEL}) << k.name << ": Tab presses nothing";
    }
}

TEST_F(DialogRules, TabSelectsTheWholeTextOfAnEdit) {
    run("WITHDEF", {[](Headless &s) {
            EXPECT_TRUE(s.focus(IDOK));
            EXPECT_TRUE(s.dialog_key(VK_TAB));
        }},
        [] {
            const auto c = control(ID_EDIT);
            EXPECT_TRUE(c.focused);
            EXPECT_EQ(c.sel_start, 0);
            EXPECT_EQ(c.sel_end, 3);
        });
}

TEST_F(DialogRules, OtherKeysAreNotTheDialogManagers) {
    run("WITHDEF", {[](Headless &s) {
            EXPECT_FALSE(s.dialog_key('A'));
            EXPECT_FALSE(s.dialog_key(VK_SPACE));
        }});
    EXPECT_FALSE(screen.dialog_key(VK_RETURN)) << "no dialog open";
}

struct BoxCase {
    UINT style;
    std::vector<std::string> texts;
    std::vector<INT> answers;
    std::size_t default_button;
    std::optional<INT> escape;
};

class BoxButtons : public UserFixture {};

TEST_F(BoxButtons, EachTypeHasItsButtonsItsDefaultAndItsEscape) {
    const BoxCase cases[] = {
        {MB_OK, {"OK"}, {IDOK}, 0, IDOK},
        {MB_OK | MB_DEFBUTTON2, {"OK"}, {IDOK}, 0, IDOK},
        {MB_OKCANCEL | MB_ICONEXCLAMATION, {"OK", "Cancel"}, {IDOK, IDCANCEL}, 0, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON2, {"OK", "Cancel"}, {IDOK, IDCANCEL}, 1, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3,
         {"&Abort", "&Retry", "&Ignore"},
         {IDABORT, IDRETRY, IDIGNORE},
         2,
         std::nullopt},
        {MB_YESNOCANCEL | MB_DEFBUTTON2,
         {"&Yes", "&No", "Cancel"},
         {IDYES, IDNO, IDCANCEL},
         1,
         IDCANCEL},
        {MB_YESNO, {"&Yes", "&No"}, {IDYES, IDNO}, 0, std::nullopt},
        {MB_YESNO | MB_DEFBUTTON3, {"&Yes", "&No"}, {IDYES, IDNO}, 0, std::nullopt},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, {"&Retry", "Cancel"}, {IDRETRY, IDCANCEL}, 1, IDCANCEL},
    };
    const HWND h = window();
    for (const BoxCase &k : cases) {
        const std::string name = "style " + std::to_string(k.style);
        std::optional<platform::win::BoxView> seen;
        bool escaped = false;
        screen.then([&](Headless &s) {
            seen = platform::win::open_boxes().back();
            for (INT wrong : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
                if (std::find(k.answers.begin(), k.answers.end(), wrong) == k.answers.end()) {
                    EXPECT_FALSE(s.answer_box(wrong)) << name << ": not a button: " << wrong;
                }
            }
            escaped = s.cancel_box();
            if (!escaped) {
                EXPECT_TRUE(s.answer_box()); // the default
            }
        });
        const INT result = MessageBox(h, "Text", "Caption", k.style);
        ASSERT_TRUE(seen) << name;
        std::vector<std::string> texts;
        std::vector<INT> answers;
        for (const auto &b : seen->buttons)
            texts.push_back(b.text), answers.push_back(b.answer);
        EXPECT_EQ(texts, k.texts) << name;
        EXPECT_EQ(answers, k.answers) << name;
        EXPECT_EQ(seen->default_button, k.default_button) << name;
        EXPECT_EQ(seen->escape, k.escape) << name;
        EXPECT_EQ(escaped, k.escape.has_value()) << name;
        EXPECT_EQ(result, k.escape ? *k.escape : k.answers[k.default_button]) << name;
        EXPECT_TRUE(platform::win::open_boxes().empty()) << name;
    }
}

// A section's text is paragraphs (lines at the margin) and column blocks (indented lines),
// each ended by a blank line or a change of indent.
TEST_F(HeadlessHelp, SectionsAreParagraphsAndColumnBlocks) {
    std::ofstream(dir.path() / "trafgram.hlp") << "= Index\n"
                                                  "One line\nand the next.\n" // 0-1 a paragraph
                                                  "  Key   value\n\tTab   value\n" // 2-3 a block
                                                  "\n"                             // 4
                                                  "  Alone\n"      // 5 a block of its own
                                                  "   \n"          // 6 blank too
                                                  "After.\n"       // 7
                                                  "Still after.\n" // 8 the same paragraph
                                                  "  Indented\n"   // 9
                                                  "Last.\n";       // 10
    ASSERT_TRUE(help("trafgram.hlp"));
    const auto view = platform::win::help_view();
    ASSERT_TRUE(view);
    using B = platform::frontend::HelpBlock;
    const std::vector<B> want = {{false, 0, 2}, {true, 2, 2}, {true, 5, 1},
                                 {false, 7, 2}, {true, 9, 1}, {false, 10, 1}};
    const auto &got = view->sections[0].blocks;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].columns, want[i].columns) << i;
        EXPECT_EQ(got[i].first, want[i].first) << i;
        EXPECT_EQ(got[i].count, want[i].count) << i;
    }
}

TEST_F(HeadlessHelp, IndexLinesNamingSectionsLeadThereAndBack) {
    std::ofstream(dir.path() / "trafgram.hlp") << "= Index\nTopics:\n  getting STARTED  \n"
                                                  "  Menus\nIndex\nNo such topic\n"
                                                  "= Getting started\nStart.\n"
                                                  "= Menus\nGetting started\n";
    ASSERT_TRUE(help("trafgram.hlp"));
    const auto view = platform::win::help_view();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->sections.size(), 3u);
    EXPECT_EQ(view->index, 0u);
    EXPECT_EQ(view->open, 0u);
    const auto &links = view->sections[0].links;
    ASSERT_EQ(links.size(), 2u) << "the index itself and unknown names lead nowhere";
    EXPECT_EQ(links[0].line, 1u);
    EXPECT_EQ(links[0].section, 1u);
    EXPECT_EQ(links[1].line, 2u);
    EXPECT_EQ(links[1].section, 2u);
    EXPECT_TRUE(view->sections[2].links.empty()) << "only the index has links";

    const struct {
        const char *follow;
        bool taken;
        std::size_t open; // afterwards
    } steps[] = {
        {"Index", false, 0},           // already open
        {"Menus", true, 2},            // a link of the index
        {"Getting started", false, 2}, // named in Menus, but only the index links
        {"Index", true, 0},            // back
        {"Getting started", true, 1},
        {"Nowhere", false, 1},
    };
    for (const auto &st : steps) {
        EXPECT_EQ(screen.help_link(st.follow), st.taken) << st.follow;
        const auto now = platform::win::help_view();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->open, st.open) << st.follow;
    }
    screen.close_help();
    EXPECT_FALSE(screen.help_link("Index")) << "no help open";
}

} // namespace
