// user_core.h  The window system's core, shared by the files that make up USER: windows and
// sizes (user_windows), the queue and timers (user_queue), painting (user_paint), menus
// (user_menus), scroll bars (user_scroll), message boxes (user_boxes), the dialog manager
// (dialogs) and its controls (user_controls), the help (help), the views (user_views), the
// host's side (user_host) and the remaining Win16 entry points (user_api). The program and
// the front ends never include it.
#pragma once
#include "platform/dos/clock.h"
#include "platform/win/context.h"
#include "platform/win/frontend.h"
#include "platform/win/user.h"
#include "platform/win/user_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::win::detail {

using frontend::ControlKind;
using frontend::IconImage;
using frontend::ScrollBarView;

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROCFN proc = nullptr;
    HINSTANCE instance = 0;
    HICON icon = 0;
    HCURSOR cursor = 0;
    HBRUSH background = 0;
    LPCSTR menu_name = nullptr; // kept as given: a name or MAKEINTRESOURCE
    std::string menu_name_text;
};

struct MenuItem {
    std::string text;
    UINT id = 0;
    UINT state = MF_ENABLED;
    bool separator = false;
    bool popup = false;
    std::vector<MenuItem> items;
};

struct Menu {
    std::vector<MenuItem> items; // the menu bar
    HWND owner = 0;
};

struct TopWindow {
    std::string cls;
    WNDPROCFN proc = nullptr;
    UINT class_style = 0;
    HBRUSH background = 0;
    HICON icon = 0;
    HINSTANCE instance = 0;
    HMENU menu = 0;
    INT x = 0, y = 0, width = 0, height = 0;
    INT client_width = 0, client_height = 0;
    std::array<bool, 2> has_bar{}; // SB_HORZ, SB_VERT: the style asked for it
    std::array<ScrollBarView, 2> bars{};
    bool update_pending = false, erase = false;
    RECT update{};
    HBITMAP surface = 0;
    std::uint64_t shown_key = 0; // the surface's contents as last shown
    bool destroying = false;
};

struct Control {
    frontend::ControlKind kind = frontend::ControlKind::Static;
    INT id = -1;
    INT x = 0, y = 0, width = 0, height = 0;
    UINT check = 0;
    std::vector<std::string> entries;
    INT selection = -1;
    INT sel_start = 0, sel_end = 0;
    INT limit = 30000;
    bool modified = false;
};

struct Dialog {
    std::string templ;
    DLGPROCFN proc = nullptr;
    std::vector<HWND> controls; // template order
    INT x = 0, y = 0, width = 0, height = 0;
    INT client_width = 0, client_height = 0;
    INT base_x = 0, base_y = 0;
    bool shown = false, ended = false;
    INT result = 0;
    HWND shown_default = 0; // the push button last shown as the default
};

struct Box {
    std::string text;
    UINT style = 0;
    std::optional<INT> answer;
};

struct Desktop {};

struct Window {
    HWND hwnd = 0;
    std::uint64_t serial = 0;
    HWND parent = 0; // the owner of a top-level window, dialog or box; a control's dialog
    std::string text;
    DWORD style = 0;
    bool enabled = true, visible = false;
    std::variant<TopWindow, Dialog, Control, Box, Desktop> body;
};

struct Timer {
    HWND hwnd = 0;
    UINT id = 0;
    UINT period = 1;
    std::uint64_t due = 0;
    FARPROC proc = nullptr;
};

// A posted message, or input to apply when its turn comes.
struct Posted {
    MSG msg{};
    std::function<void()> action;
};

enum class Got { Message, Quit, Stopped };

// The window system of one context. The Win16 entry points are short calls into the
// methods of the first part, each in the file of its subject; front ends report through
// Input and are shown views; the host looks inside through the inspection methods. Its state
// is its own: nothing outside reaches a window, a timer or the queue but through these.
class Core final : public frontend::Input {
  public:
    Core(Context &context, frontend::FrontEnd &fe, dos::Clock &clock);
    ~Core();
    void teardown(); // windows go without messages; the front end is told
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // Classes, icons, cursors, metrics, queries, texts, the default procedure (user_api).
    ATOM register_class(const WNDCLASS *wc);
    BOOL unregister_class(LPCSTR name, HINSTANCE instance);
    HICON load_icon(HINSTANCE instance, LPCSTR name);
    HCURSOR load_cursor(HINSTANCE instance, LPCSTR name);
    INT system_metric(INT index);
    HWND desktop_window();
    BOOL is_window(HWND hwnd);
    BOOL is_window_enabled(HWND hwnd);
    BOOL is_window_visible(HWND hwnd);
    void set_window_text(HWND hwnd, LPCSTR text);
    INT get_window_text(HWND hwnd, LPSTR buf, INT max);
    void client_rect(HWND hwnd, RECT *rect);
    void window_rect(HWND hwnd, RECT *rect);
    HWND parent_of(HWND hwnd);
    HWND get_focus();
    HWND set_focus(HWND hwnd);
    LRESULT default_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    FARPROC make_proc_instance(FARPROC proc);
    void free_proc_instance(FARPROC proc);

    // Top-level windows (user_windows).
    HWND create_window(LPCSTR cls, LPCSTR caption, DWORD style, INT x, INT y, INT width, INT height,
                       HWND parent, HMENU menu, HINSTANCE instance, void *param);
    BOOL destroy_window(HWND hwnd);
    BOOL show_window(HWND hwnd, INT cmdShow);
    BOOL enable_window(HWND hwnd, BOOL enable);

    // The queue and timers (user_queue).
    BOOL get_message(MSG *msg, HWND hwnd, UINT first, UINT last);
    BOOL translate_message(const MSG *msg);
    LONG dispatch_message(const MSG *msg);
    LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void post_quit(INT exitCode);
    UINT set_timer(HWND hwnd, UINT id, UINT ms, FARPROC proc);
    BOOL kill_timer(HWND hwnd, UINT id);
    DWORD tick_count();
    bool modal_loop(const std::function<bool()> &done); // false: ended by WM_QUIT
    // A box or dialog is modal to its owner's top-level window: that one takes no input while
    // it is up, and gets its input and the focus it had back when it goes.
    struct ModalOwner {
        HWND top;
        bool disabled;       // by us, so given back by us
        HWND previous_focus; // the focus before
    };
    ModalOwner begin_modal(HWND top);
    void end_modal(const ModalOwner &owner);

    // Painting (user_paint).
    void update_window(HWND hwnd);
    HDC get_dc(HWND hwnd);
    INT release_dc(HDC hdc);
    void invalidate_rect(HWND hwnd, const RECT *rect, BOOL erase);
    void validate_rect(HWND hwnd, const RECT *rect);
    BOOL update_rect(HWND hwnd, RECT *rect);
    HDC begin_paint(HWND hwnd, PAINTSTRUCT *ps);

    // Menus (user_menus).
    HMENU load_menu(LPCSTR name);
    HMENU menu_of(HWND hwnd);
    BOOL enable_menu_item(HMENU menu, UINT item, UINT flags);
    BOOL destroy_menu(HMENU menu);

    // Scroll bars (user_scroll).
    void set_scroll_range(HWND hwnd, INT bar, INT min, INT max);
    INT set_scroll_pos(HWND hwnd, INT bar, INT pos);
    INT scroll_pos(HWND hwnd, INT bar);
    void scroll_range(HWND hwnd, INT bar, INT *min, INT *max);

    // Boxes (user_boxes), dialogs (dialogs) and the help (help).
    INT message_box(HWND owner, std::string text, std::string caption, UINT style);
    INT dialog_box(LPCSTR templ, HWND owner, DLGPROCFN proc);
    void end_dialog(HWND dlg, INT result);
    HWND dlg_item(HWND dlg, INT id);
    INT dlg_ctrl_id(HWND hwnd);
    void check_radio_button(HWND dlg, INT first, INT last, INT check);
    BOOL win_help(HWND hwnd, LPCSTR file, UINT command);

    // Input from the front end.
    bool pick_menu(HWND hwnd, UINT id) override;
    bool scroll(HWND hwnd, INT bar, INT code, INT pos) override;
    bool resize(HWND hwnd, INT client_width, INT client_height) override;
    bool close(HWND hwnd) override;
    bool key(HWND hwnd, UINT vk) override;
    bool menu_key(HWND hwnd, UINT vk) override;
    bool menu_opened(HWND hwnd, INT popup) override;
    bool end_menu(HWND hwnd) override;
    bool answer_box(HWND box, INT result) override;
    bool click(HWND control) override;
    bool pick_entry(HWND control, INT index) override;
    bool set_text(HWND control, std::string_view text) override;
    bool focus(HWND control) override;
    bool cancel_dialog(HWND dialog) override;
    bool dialog_key(HWND dialog, UINT vk, bool shift) override;
    bool cancel_box(HWND box) override;
    bool help_link(std::size_t section) override;
    void help_closed() override;

    // Looking inside (user_views), for the host's inspection functions.
    UserCounts counts() const;
    std::vector<WindowView> top_windows();
    std::optional<WindowView> top_window(HWND hwnd);
    std::vector<BoxView> boxes();
    std::vector<DialogView> dialogs();
    std::optional<HelpView> help_window() const { return help; }
    frontend::MenuTrackView menu_track(HWND hwnd) const {
        return track_hwnd == hwnd ? track : frontend::MenuTrackView{};
    }
    std::vector<TimerView> timer_views() const;
    const IconImage *icon(HICON icon) const;

  private:
    // What the context it runs in holds for it.
    const RESOURCETABLE *resources() const { return context_.resources(); }
    const UserHooks &hooks() const { return context_.hooks(); }

    // Handles and windows.
    HWND new_handle();
    Window *find(HWND hwnd);
    template <class T> T *get(HWND hwnd) {
        Window *w = find(hwnd);
        return w ? std::get_if<T>(&w->body) : nullptr;
    }
    HWND add_window(Window w);
    HWND top_level(HWND hwnd); // the top-level window, dialog or box a window belongs to
    void erase_window(HWND hwnd);
    template <class T> std::vector<const Window *> by_age() const; // oldest first

    // Geometry of top-level windows.
    INT metric(INT index) const { return fe.system_metric(index); }
    INT frame_size(DWORD style, bool vertical) const; // one side of the frame
    POINT client_origin(HWND hwnd);                   // on the screen
    INT nonclient_width(const Window &w) const;
    INT nonclient_height(const Window &w) const;
    // A new client size: the surface follows, the window is invalidated as its class asks,
    // the front end told, and WM_SIZE sent when the size changed.
    void set_client_size(HWND hwnd, INT width, INT height);
    void fit_client_to_frame(HWND hwnd); // after a scroll bar appeared or went

    // Painting.
    void invalidate(Window &w, const RECT *rect, bool erase);
    void show_if_changed(HWND hwnd);

    // Messages.
    void post_action(std::function<void()> action);
    Got next(MSG &msg, HWND filter, UINT first, UINT last, const std::function<bool()> *stop);
    void dispatch(const MSG &msg);
    MSG make_msg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) const;

    // Views.
    WindowView window_view(const Window &w);
    ControlView control_view(const Window &w);
    DialogView dialog_view(const Window &w);
    BoxView box_view(const Window &w) const;
    std::vector<frontend::MenuPopupView> menu_view(HMENU menu);

    // Menus.
    MenuItem *find_item(HMENU menu, UINT id, bool by_position);
    // The menu bar from the keyboard (user_menus.cpp): whether the key is the menu's now, and
    // what it does there.
    bool menu_takes(HWND hwnd, UINT vk) const;
    void menu_rule(HWND hwnd, UINT vk, bool alt);
    void set_track(HWND hwnd, frontend::MenuTrackView view); // shown; popup -1 ends it

    // Dialogs and controls (dialog_manager.cpp, user_controls.cpp).
    void measure_base_units();
    // The control, when a user can reach it now: in a shown dialog that takes input, enabled
    // and visible.
    Control *reachable_control(HWND control, Window **window = nullptr);
    void apply_click(HWND control);
    LRESULT control_message(Window &w, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dialog_message(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam);
    void control_changed(HWND control);
    void notify(HWND control, WORD code);
    // The dialog manager's keys.
    HWND enter_button(HWND dlg);                  // the button Enter presses, or 0
    void refresh_default(HWND dlg);               // shows a move of the default's mark
    std::vector<HWND> tab_stops(HWND dlg);        // a radio group once: its checked button
    HWND next_tab_stop(HWND dlg, bool backwards); // from the focus, round the end
    std::pair<std::size_t, std::size_t> group_of(const Dialog &d, std::size_t at); // [first, last)

    Context &context_;
    frontend::FrontEnd &fe;
    dos::Clock &clock;
    std::map<HWND, Window> windows;
    std::map<HMENU, Menu> menus;
    std::vector<WindowClass> classes;
    std::map<HICON, IconImage> icons;
    std::map<std::string, HICON> icon_names;
    std::vector<Timer> timers;
    UINT next_free_timer_id = 0x7F00;
    std::deque<Posted> queue;
    bool quit_pending = false;
    INT quit_code = 0;
    HWND focus_hwnd = 0;
    HWND desktop = 0;
    HBITMAP desktop_surface = 0;
    HCURSOR arrow = 0;
    // Contexts from GetDC and BeginPaint, with their windows: a few at a time, kept in a
    // vector that keeps its room, so that a context a tick takes and gives back allocates
    // nothing.
    std::vector<std::pair<HDC, HWND>> window_dcs;
    long proc_instances = 0;
    std::optional<HelpView> help;
    HWND track_hwnd = 0; // the window whose menu bar the keyboard works, or 0
    frontend::MenuTrackView track;
    INT base_x = 0, base_y = 0; // dialog base units, measured once
    int default_positions = 0;
    HWND next_handle_ = 1;
    std::uint64_t serial_ = 0;
};

inline RECT intersect(const RECT &a, const RECT &b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

inline bool is_button(frontend::ControlKind k) {
    using K = frontend::ControlKind;
    return k == K::Button || k == K::Radio || k == K::Check;
}

// The text a message's lParam points at.
inline std::string text_of(LPARAM lParam) {
    const auto *s = reinterpret_cast<LPCSTR>(lParam);
    return s ? s : "";
}

// Copies as much as fits with its terminating zero; the length copied.
std::size_t copy_text(const std::string &text, LPSTR buf, INT max);

// The current context's core, or nullptr.
Core *core();

bool same_name(std::string_view a, std::string_view b); // ASCII case-insensitive
// A resource or class name: text, or "#n" for MAKEINTRESOURCE(n).
std::string name_text(LPCSTR name);

} // namespace platform::win::detail
