// user_views.cpp  The views of the core's state that front ends show, and the host's ways of
// looking inside.
#include "platform/win/user_core.h"

#include <algorithm>

namespace platform::win::detail {

WindowView Core::window_view(const Window &w) {
    WindowView v;
    const auto &t = std::get<TopWindow>(w.body);
    v.hwnd = w.hwnd;
    v.caption = w.text;
    v.style = w.style;
    v.x = t.x, v.y = t.y, v.width = t.width, v.height = t.height;
    v.client_width = t.client_width, v.client_height = t.client_height;
    v.menu = menu_view(t.menu);
    v.hscroll = t.bars[SB_HORZ];
    v.vscroll = t.bars[SB_VERT];
    v.surface = t.surface;
    v.icon = t.icon;
    v.visible = w.visible;
    v.enabled = w.enabled;
    return v;
}

ControlView Core::control_view(const Window &w) {
    const auto &c = std::get<Control>(w.body);
    ControlView v;
    v.hwnd = w.hwnd;
    v.id = c.id;
    v.kind = c.kind;
    v.style = w.style;
    if (c.kind == ControlKind::Combo)
        v.text = c.selection >= 0 ? c.entries[std::size_t(c.selection)] : "";
    else if (c.kind != ControlKind::ListBox)
        v.text = w.text;
    v.x = c.x, v.y = c.y, v.width = c.width, v.height = c.height;
    v.enabled = w.enabled;
    v.visible = w.visible;
    v.checked = c.check != 0;
    v.focused = focus_hwnd == w.hwnd;
    v.is_default = c.kind == ControlKind::Button && enter_button(w.parent) == w.hwnd;
    v.entries = c.entries;
    v.selection = c.selection;
    v.sel_start = c.sel_start;
    v.sel_end = c.sel_end;
    return v;
}

DialogView Core::dialog_view(const Window &w) {
    const auto &d = std::get<Dialog>(w.body);
    DialogView v;
    v.hwnd = w.hwnd;
    v.owner = w.parent;
    v.templ = d.templ;
    v.caption = w.text;
    v.style = w.style;
    v.x = d.x, v.y = d.y, v.width = d.width, v.height = d.height;
    v.client_width = d.client_width, v.client_height = d.client_height;
    v.base_x = d.base_x, v.base_y = d.base_y;
    for (HWND h : d.controls)
        if (const Window *cw = find(h)) v.controls.push_back(control_view(*cw));
    return v;
}

template <class T> std::vector<const Window *> Core::by_age() const {
    std::vector<const Window *> out;
    for (const auto &[hwnd, w] : windows)
        if (std::holds_alternative<T>(w.body)) out.push_back(&w);
    std::sort(out.begin(), out.end(),
              [](const Window *a, const Window *b) { return a->serial < b->serial; });
    return out;
}

UserCounts Core::counts() const {
    UserCounts n;
    for (const auto &[hwnd, w] : windows) {
        if (std::holds_alternative<TopWindow>(w.body))
            ++n.windows;
        else if (std::holds_alternative<Dialog>(w.body))
            ++n.dialogs;
        else if (std::holds_alternative<Control>(w.body))
            ++n.controls;
        else if (std::holds_alternative<Box>(w.body))
            ++n.boxes;
    }
    n.timers = long(timers.size());
    n.menus = long(menus.size());
    n.window_dcs = long(window_dcs.size());
    n.proc_instances = proc_instances;
    n.posted = long(queue.size());
    return n;
}

std::vector<WindowView> Core::top_windows() {
    std::vector<WindowView> out;
    for (const Window *w : by_age<TopWindow>())
        out.push_back(window_view(*w));
    return out;
}

std::optional<WindowView> Core::top_window(HWND hwnd) {
    const Window *w = find(hwnd);
    if (!w || !std::holds_alternative<TopWindow>(w->body)) return std::nullopt;
    return window_view(*w);
}

std::vector<BoxView> Core::boxes() {
    std::vector<BoxView> out;
    for (const Window *w : by_age<Box>())
        out.push_back(box_view(*w));
    return out;
}

std::vector<DialogView> Core::dialogs() {
    std::vector<DialogView> out;
    for (const Window *w : by_age<Dialog>())
        if (std::get<Dialog>(w->body).shown) out.push_back(dialog_view(*w));
    return out;
}

std::vector<TimerView> Core::timer_views() const {
    std::vector<TimerView> out;
    for (const Timer &t : timers)
        out.push_back(TimerView{t.hwnd, t.id, t.period, t.due, t.proc != nullptr});
    return out;
}

const IconImage *Core::icon(HICON icon) const {
    auto it = icons.find(icon);
    return it == icons.end() ? nullptr : &it->second;
}

} // namespace platform::win::detail

using namespace platform::win::detail;

namespace platform::win {

UserCounts user_counts() {
    Core *c = core();
    return c ? c->counts() : UserCounts{};
}

std::vector<WindowView> top_windows() {
    Core *c = core();
    return c ? c->top_windows() : std::vector<WindowView>{};
}

std::optional<WindowView> window_view(HWND hwnd) {
    Core *c = core();
    return c ? c->top_window(hwnd) : std::nullopt;
}

std::vector<MenuEntry> menu_items(HWND hwnd) {
    std::vector<MenuEntry> out;
    const auto view = window_view(hwnd);
    if (!view) return out;
    for (const auto &popup : view->menu) {
        if (popup.id) out.push_back(MenuEntry{"", MenuItemView{popup.id, popup.text, popup.state}});
        for (const auto &item : popup.items)
            out.push_back(MenuEntry{popup.text, item});
    }
    return out;
}

std::vector<BoxView> open_boxes() {
    Core *c = core();
    return c ? c->boxes() : std::vector<BoxView>{};
}

std::vector<DialogView> open_dialogs() {
    Core *c = core();
    return c ? c->dialogs() : std::vector<DialogView>{};
}

std::optional<HelpView> help_view() {
    Core *c = core();
    return c ? c->help_window() : std::nullopt;
}

std::vector<TimerView> timers() {
    Core *c = core();
    return c ? c->timer_views() : std::vector<TimerView>{};
}

const frontend::IconImage *icon_image(HICON icon) {
    Core *c = core();
    return c ? c->icon(icon) : nullptr;
}

HWND focus_window() {
    Core *c = core();
    return c ? c->get_focus() : 0;
}

frontend::MenuTrackView menu_track(HWND hwnd) {
    Core *c = core();
    return c ? c->menu_track(hwnd) : frontend::MenuTrackView{};
}

} // namespace platform::win
