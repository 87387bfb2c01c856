// user_windows.cpp  Top-level windows: their handles, creation and destruction, showing and
// enabling, outer and client sizes, the focus, and a user's resizing and closing.
#include "platform/win/user_core.h"

#include "platform/win/gdi.h"

#include <algorithm>
#include <utility>

namespace platform::win::detail {

namespace {

bool has_caption(DWORD style) {
    return (style & WS_CAPTION) == WS_CAPTION;
}

} // namespace

Core::Core(Context &context, frontend::FrontEnd &f, dos::Clock &c)
    : context_(context), fe(f), clock(c), default_positions(context.default_places_taken()) {
    Window d;
    d.visible = true;
    d.body = Desktop{};
    desktop = add_window(std::move(d));
    arrow = new_handle();
    window_dcs.reserve(8);
    fe.attach(this);
}

Core::~Core() = default;

void Core::teardown() {
    for (auto &[hdc, hwnd] : window_dcs)
        DeleteDC(hdc);
    window_dcs.clear();
    for (auto &[hwnd, w] : windows) {
        if (auto *t = std::get_if<TopWindow>(&w.body)) {
            destroy_surface(t->surface);
            fe.destroy_window(hwnd);
        } else if (auto *d = std::get_if<Dialog>(&w.body)) {
            if (d->shown) fe.close_dialog(hwnd);
        } else if (std::holds_alternative<Box>(w.body)) {
            fe.close_box(hwnd);
        }
    }
    if (help) fe.close_help_window();
    windows.clear();
    menus.clear();
    timers.clear();
    queue.clear();
    if (desktop_surface) destroy_surface(desktop_surface);
    fe.attach(nullptr);
}

HWND Core::new_handle() {
    // Handles go round before one is used again, so a stale one fails for a long time.
    for (int tries = 0; tries < 0x10000; ++tries) {
        const HWND h = next_handle_++;
        if (h == 0 || windows.contains(h) || menus.contains(h) || icons.contains(h) || h == arrow)
            continue;
        return h;
    }
    return 0;
}

Window *Core::find(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : &it->second;
}

HWND Core::add_window(Window w) {
    const HWND h = new_handle();
    if (!h) return 0;
    w.hwnd = h;
    w.serial = ++serial_;
    windows.emplace(h, std::move(w));
    return h;
}

HWND Core::top_level(HWND hwnd) {
    const Window *w = find(hwnd);
    if (!w) return 0;
    if (std::holds_alternative<Control>(w->body)) return w->parent;
    return hwnd;
}

void Core::erase_window(HWND hwnd) {
    if (focus_hwnd == hwnd) focus_hwnd = 0;
    if (track_hwnd == hwnd) track_hwnd = 0, track = {};
    windows.erase(hwnd);
}

INT Core::frame_size(DWORD style, bool vertical) const {
    if (style & WS_THICKFRAME) return metric(vertical ? SM_CYFRAME : SM_CXFRAME);
    if (style & (WS_DLGFRAME | DS_MODALFRAME))
        return metric(vertical ? SM_CYDLGFRAME : SM_CXDLGFRAME);
    if (style & WS_BORDER) return metric(vertical ? SM_CYBORDER : SM_CXBORDER);
    return 0;
}

POINT Core::client_origin(HWND hwnd) {
    const Window *w = find(hwnd);
    if (!w) return POINT{0, 0};
    const INT caption = has_caption(w->style) ? metric(SM_CYCAPTION) : 0;
    if (const auto *t = std::get_if<TopWindow>(&w->body))
        return POINT{
            INT(t->x + frame_size(w->style, false)),
            INT(t->y + frame_size(w->style, true) + caption + (t->menu ? metric(SM_CYMENU) : 0))};
    if (const auto *d = std::get_if<Dialog>(&w->body))
        return POINT{INT(d->x + frame_size(w->style, false)),
                     INT(d->y + frame_size(w->style, true) + caption)};
    return POINT{0, 0};
}

INT Core::nonclient_width(const Window &w) const {
    const auto &t = std::get<TopWindow>(w.body);
    return INT(2 * frame_size(w.style, false) +
               (t.bars[SB_VERT].visible ? metric(SM_CXVSCROLL) : 0));
}

INT Core::nonclient_height(const Window &w) const {
    const auto &t = std::get<TopWindow>(w.body);
    return INT(2 * frame_size(w.style, true) + (has_caption(w.style) ? metric(SM_CYCAPTION) : 0) +
               (t.menu ? metric(SM_CYMENU) : 0) +
               (t.bars[SB_HORZ].visible ? metric(SM_CYHSCROLL) : 0));
}

void Core::set_client_size(HWND hwnd, INT width, INT height) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t) return;
    width = std::max<INT>(0, width);
    height = std::max<INT>(0, height);
    const INT old_w = t->client_width, old_h = t->client_height;
    if (width == old_w && height == old_h) return;
    t->client_width = width;
    t->client_height = height;
    resize_surface(t->surface, width, height);
    if (t->update_pending) t->update = intersect(t->update, RECT{0, 0, width, height});
    const bool whole = ((t->class_style & CS_HREDRAW) && width != old_w) ||
                       ((t->class_style & CS_VREDRAW) && height != old_h);
    if (whole) {
        invalidate(*w, nullptr, true);
    } else {
        // Only what the larger size uncovers needs painting.
        if (width > old_w) {
            const RECT r{old_w, 0, width, height};
            invalidate(*w, &r, true);
        }
        if (height > old_h) {
            const RECT r{0, old_h, width, height};
            invalidate(*w, &r, true);
        }
    }
    fe.update_window(window_view(*w));
    send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(WORD(width), WORD(height)));
}

void Core::fit_client_to_frame(HWND hwnd) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t) return;
    set_client_size(hwnd, INT(t->width - nonclient_width(*w)),
                    INT(t->height - nonclient_height(*w)));
}

HWND Core::set_focus(HWND hwnd) {
    const HWND previous = focus_hwnd;
    if (hwnd && !find(hwnd)) return 0;
    if (hwnd == previous) return previous;
    focus_hwnd = hwnd;
    if (Window *p = find(previous)) {
        if (std::holds_alternative<TopWindow>(p->body))
            send(previous, WM_KILLFOCUS, hwnd, 0);
        else if (std::holds_alternative<Control>(p->body))
            control_changed(previous);
    }
    if (Window *n = find(hwnd); n && focus_hwnd == hwnd) {
        if (std::holds_alternative<TopWindow>(n->body))
            send(hwnd, WM_SETFOCUS, previous, 0);
        else if (std::holds_alternative<Control>(n->body))
            control_changed(hwnd);
    }
    for (HWND h : {previous, hwnd})
        if (const Window *c = find(h); c && std::holds_alternative<Control>(c->body))
            refresh_default(c->parent);
    return previous;
}

bool Core::resize(HWND hwnd, INT client_width, INT client_height) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t || !w->visible || !w->enabled || client_width < 0 || client_height < 0) return false;
    post_action([this, hwnd, client_width, client_height] {
        Window *win = find(hwnd);
        auto *top = win ? std::get_if<TopWindow>(&win->body) : nullptr;
        if (!top) return;
        top->width = INT(client_width + nonclient_width(*win));
        top->height = INT(client_height + nonclient_height(*win));
        if (client_width == top->client_width && client_height == top->client_height)
            fe.update_window(window_view(*win));
        set_client_size(hwnd, client_width, client_height);
    });
    return true;
}

bool Core::close(HWND hwnd) {
    Window *w = find(hwnd);
    if (!w || !std::holds_alternative<TopWindow>(w->body) || !w->enabled) return false;
    return post(hwnd, WM_CLOSE, 0, 0);
}

HWND Core::create_window(LPCSTR cls, LPCSTR caption, DWORD style, INT x, INT y, INT width,
                         INT height, HWND parent, HMENU menu, HINSTANCE instance, void *param) {
    if (!cls) return 0;
    // Child windows are not made here: controls come from dialog templates.
    if (style & WS_CHILD) return 0;
    if (parent && !find(parent)) return 0;
    const std::string name = name_text(cls);
    auto k = std::find_if(classes.begin(), classes.end(),
                          [&](const WindowClass &wc) { return same_name(wc.name, name); });
    if (k == classes.end()) return 0;

    Window w;
    w.text = caption ? caption : "";
    w.style = style;
    w.parent = parent;
    w.enabled = !(style & WS_DISABLED);
    TopWindow t;
    t.cls = k->name;
    t.proc = k->proc;
    t.class_style = k->style;
    t.background = k->background;
    t.icon = k->icon;
    t.instance = instance;
    if (menu && menus.contains(menu))
        t.menu = menu;
    else if (!menu && k->menu_name)
        t.menu = load_menu(k->menu_name);
    t.has_bar = {(style & WS_HSCROLL) != 0, (style & WS_VSCROLL) != 0};
    for (std::size_t b = 0; b < 2; ++b)
        t.bars[b] = t.has_bar[b] ? ScrollBarView{0, 100, 0, true} : ScrollBarView{0, 0, 0, false};

    const INT sw = metric(SM_CXSCREEN), sh = metric(SM_CYSCREEN);
    if (width == CW_USEDEFAULT) {
        width = INT(sw * 3 / 4);
        height = INT(sh * 3 / 4);
    }
    width = std::max<INT>(0, width);
    height = std::max<INT>(0, height);
    if (x == CW_USEDEFAULT) {
        // Cascaded, one caption and frame lower and further right each time, but kept on
        // the screen.
        const int step = (metric(SM_CYCAPTION) + metric(SM_CYFRAME)) * (default_positions++ % 8);
        x = INT(std::max(0, std::min(step, sw - width)));
        y = INT(std::max(0, std::min(step, sh - height)));
    }
    t.x = x, t.y = y, t.width = width, t.height = height;
    w.body = std::move(t);
    const HWND hwnd = add_window(std::move(w));
    if (!hwnd) return 0;

    Window &win = *find(hwnd);
    auto &top = std::get<TopWindow>(win.body);
    if (top.menu) menus[top.menu].owner = hwnd;
    top.client_width = std::max<INT>(0, INT(width - nonclient_width(win)));
    top.client_height = std::max<INT>(0, INT(height - nonclient_height(win)));
    top.surface = platform::win::create_surface(top.client_width, top.client_height);
    if (const auto pixels = platform::win::bitmap_pixels(top.surface))
        top.shown_key = pixels->serial;
    // A new window is painted whole, background first.
    invalidate(win, nullptr, true);
    fe.create_window(window_view(win));

    CREATESTRUCT cs{param, instance, top.menu,    parent,  height, width,
                    y,     x,        LONG(style), caption, cls,    0};
    const LRESULT created = send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
    if (!find(hwnd)) return 0;
    if (created == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    const auto *now = get<TopWindow>(hwnd);
    send(hwnd, WM_SIZE, SIZE_RESTORED,
         MAKELPARAM(WORD(now->client_width), WORD(now->client_height)));
    if (!find(hwnd)) return 0;
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL Core::destroy_window(HWND hwnd) {
    Window *w = find(hwnd);
    if (!w) return FALSE;
    if (std::holds_alternative<Dialog>(w->body)) {
        // A modal dialog goes when its loop ends.
        end_dialog(hwnd, 0);
        return TRUE;
    }
    auto *t = std::get_if<TopWindow>(&w->body);
    if (!t) return FALSE;
    if (t->destroying) return TRUE;
    t->destroying = true;
    if (focus_hwnd == hwnd) focus_hwnd = 0;
    send(hwnd, WM_DESTROY, 0, 0);

    // A window's timers, queued messages and contexts go with it.
    std::erase_if(timers, [hwnd](const Timer &tm) { return tm.hwnd == hwnd; });
    std::erase_if(queue, [hwnd](const Posted &p) { return !p.action && p.msg.hwnd == hwnd; });
    std::erase_if(window_dcs, [hwnd](const auto &e) {
        if (e.second != hwnd) return false;
        DeleteDC(e.first);
        return true;
    });
    t = get<TopWindow>(hwnd);
    if (t->menu) menus.erase(t->menu);
    platform::win::destroy_surface(t->surface);
    fe.destroy_window(hwnd);
    erase_window(hwnd);
    return TRUE;
}

BOOL Core::show_window(HWND hwnd, INT cmdShow) {
    Window *w = find(hwnd);
    if (!w || !std::holds_alternative<TopWindow>(w->body)) return FALSE;
    const bool was = w->visible;
    if (cmdShow == SW_HIDE) {
        if (!was) return FALSE;
        w->visible = false;
        if (focus_hwnd == hwnd) focus_hwnd = 0;
        fe.update_window(window_view(*w));
        return TRUE;
    }
    if (!was) {
        w->visible = true;
        invalidate(*w, nullptr, true);
        fe.update_window(window_view(*w));
        if (cmdShow != SW_SHOWNA && cmdShow != SW_SHOWNOACTIVATE) set_focus(hwnd);
    }
    return was ? TRUE : FALSE;
}

BOOL Core::enable_window(HWND hwnd, BOOL enable) {
    Window *w = find(hwnd);
    if (!w) return FALSE;
    const bool was_disabled = !w->enabled;
    if (was_disabled == !enable) return was_disabled ? TRUE : FALSE;
    w->enabled = enable != 0;
    if (std::holds_alternative<Control>(w->body)) {
        control_changed(hwnd);
        refresh_default(w->parent);
    } else if (std::holds_alternative<TopWindow>(w->body)) {
        if (!enable && track_hwnd == hwnd) set_track(hwnd, {}); // a box or dialog came
        fe.update_window(window_view(*w));
        send(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    }
    return was_disabled ? TRUE : FALSE;
}

} // namespace platform::win::detail

using namespace platform::win::detail;

HWND CreateWindow(LPCSTR cls, LPCSTR caption, DWORD style, INT x, INT y, INT width, INT height,
                  HWND parent, HMENU menu, HINSTANCE instance, void *param) {
    Core *c = core();
    return c ? c->create_window(cls, caption, style, x, y, width, height, parent, menu, instance,
                                param)
             : 0;
}

BOOL DestroyWindow(HWND hwnd) {
    Core *c = core();
    return c ? c->destroy_window(hwnd) : FALSE;
}

BOOL ShowWindow(HWND hwnd, INT cmdShow) {
    Core *c = core();
    return c ? c->show_window(hwnd, cmdShow) : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Core *c = core();
    return c ? c->enable_window(hwnd, enable) : FALSE;
}
