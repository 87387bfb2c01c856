// user.cpp  The window system's core: classes, windows and their surfaces, the queue with its
// paints and timers, scroll bars, menus, message boxes, the modal loop, and the input that a
// front end reports.
#include "platform/win/user_core.h"

#include "platform/win/gdi.h"

#include <QImage>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace platform::win::detail {
namespace {

Core *g_core = nullptr;
const RESOURCETABLE *g_resources = nullptr;
UserHooks g_hooks;

// The queue of the platform is finite; far more than a user can fill between two messages.
constexpr std::size_t kMaxPosted = 1000;
// As many timers as the platform gives the whole system.
constexpr std::size_t kMaxTimers = 32;
constexpr HINSTANCE kModuleInstance = 0x0100;
constexpr INT kScrollRangeMax = 32767;

bool has_caption(DWORD style) {
    return (style & WS_CAPTION) == WS_CAPTION;
}

RECT intersect(const RECT &a, const RECT &b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

bool empty(const RECT &r) {
    return r.left >= r.right || r.top >= r.bottom;
}

RECT unite(const RECT &a, const RECT &b) {
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// The states a menu item keeps: grayed and disabled.
UINT item_state(UINT flags) {
    return flags & (MF_GRAYED | MF_DISABLED);
}

void parse_menu(const MENUITEMRES *items, INT count, INT &i, std::vector<MenuItem> &out) {
    while (i < count) {
        const MENUITEMRES &r = items[i++];
        MenuItem m;
        m.text = r.text ? r.text : "";
        m.id = r.id;
        m.state = item_state(r.flags);
        m.separator = (r.flags & MF_SEPARATOR) != 0;
        m.popup = (r.flags & MF_POPUP) != 0;
        if (m.popup) parse_menu(items, count, i, m.items);
        out.push_back(std::move(m));
        if (r.flags & MF_END) return;
    }
}

MenuItem *find_in(std::vector<MenuItem> &items, UINT id) {
    for (MenuItem &m : items) {
        if (!m.popup && !m.separator && m.id == id) return &m;
        if (m.popup)
            if (MenuItem *found = find_in(m.items, id)) return found;
    }
    return nullptr;
}

// An item a user can reach: it and every popup on the way are enabled.
bool reachable(const std::vector<MenuItem> &items, UINT id) {
    for (const MenuItem &m : items) {
        if (!m.popup && !m.separator && m.id == id) return m.state == MF_ENABLED;
        if (m.popup && m.state == MF_ENABLED && reachable(m.items, id)) return true;
    }
    return false;
}

void flatten(const std::vector<MenuItem> &items, std::vector<frontend::MenuItemView> &out) {
    for (const MenuItem &m : items) {
        if (m.popup) {
            flatten(m.items, out); // one level of popups is shown; deeper ones are folded in
            continue;
        }
        out.push_back(frontend::MenuItemView{m.id, m.text, m.state, m.separator});
    }
}

// The characters TranslateMessage makes of a key, without shift state.
char key_char(UINT vk) {
    if (vk >= 'A' && vk <= 'Z') return char(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return char(vk);
    switch (vk) {
    case VK_SPACE:
        return ' ';
    case VK_RETURN:
        return '\r';
    case VK_BACK:
        return '\b';
    case VK_TAB:
        return '\t';
    case VK_ESCAPE:
        return 27;
    default:
        return 0;
    }
}

IconImage build_icon(const ICONRES &r) {
    IconImage img;
    img.width = std::max<INT>(0, r.width);
    img.height = std::max<INT>(0, r.height);
    img.argb.assign(std::size_t(img.width) * std::size_t(img.height), 0);
    for (int y = 0; y < img.height && r.rows; ++y) {
        const char *row = r.rows[y];
        for (int x = 0; row && x < img.width && row[x]; ++x)
            for (int k = 0; k < r.ncolors; ++k) {
                const ICONCOLOR &c = r.colors[k];
                if (c.key != row[x]) continue;
                if (c.color != ICON_CLEAR)
                    img.argb[std::size_t(y * img.width + x)] =
                        0xFF000000u | (std::uint32_t(GetRValue(c.color)) << 16) |
                        (std::uint32_t(GetGValue(c.color)) << 8) | GetBValue(c.color);
                break;
            }
    }
    return img;
}

// The system's own icon: a framed white square.
IconImage application_icon() {
    IconImage img;
    img.width = img.height = 32;
    img.argb.assign(32 * 32, 0);
    for (int y = 2; y < 30; ++y)
        for (int x = 2; x < 30; ++x) {
            const bool edge = x == 2 || y == 2 || x == 29 || y == 29;
            img.argb[std::size_t(y * 32 + x)] = edge ? 0xFF000000u : 0xFFFFFFFFu;
        }
    return img;
}

std::size_t copy_text(const std::string &text, LPSTR buf, INT max) {
    if (!buf || max <= 0) return 0;
    const std::size_t n = std::min(text.size(), std::size_t(max - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
    return n;
}

} // namespace

Core *core() {
    return g_core;
}
void set_core(Core *c) {
    g_core = c;
}
const RESOURCETABLE *resources() {
    return g_resources;
}
const UserHooks &hooks() {
    return g_hooks;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string name_text(LPCSTR name) {
    if (!name) return {};
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(name));
    return name;
}

Core::Core(frontend::FrontEnd &f, dos::Clock &c) : fe(f), clock(c) {
    Window d;
    d.visible = true;
    d.body = Desktop{};
    desktop = add_window(std::move(d));
    arrow = new_handle();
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

void Core::invalidate(Window &w, const RECT *rect, bool erase) {
    auto *t = std::get_if<TopWindow>(&w.body);
    if (!t) return;
    const RECT client{0, 0, t->client_width, t->client_height};
    const RECT r = rect ? intersect(*rect, client) : client;
    if (empty(r)) return;
    t->update = t->update_pending ? unite(t->update, r) : r;
    t->update_pending = true;
    t->erase = t->erase || erase;
}

void Core::show_if_changed(HWND hwnd) {
    auto *t = get<TopWindow>(hwnd);
    if (!t) return;
    const QImage *image = bitmap_image(t->surface);
    // The image's key changes whenever the GDI wrote to its pixels.
    const long long key = image ? image->cacheKey() : 0;
    if (key == t->shown_key) return;
    t->shown_key = key;
    fe.show_pixels(hwnd, t->surface);
}

MSG Core::make_msg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) const {
    return MSG{hwnd, message, wParam, lParam, DWORD(clock.now_ms()), POINT{0, 0}};
}

LRESULT Core::send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = find(hwnd);
    if (!w) return 0;
    if (auto *t = std::get_if<TopWindow>(&w->body)) {
        const WNDPROCFN proc = t->proc;
        return proc ? proc(hwnd, message, wParam, lParam)
                    : DefWindowProc(hwnd, message, wParam, lParam);
    }
    if (std::holds_alternative<Dialog>(w->body))
        return dialog_message(hwnd, message, wParam, lParam);
    if (std::holds_alternative<Control>(w->body))
        return control_message(*w, message, wParam, lParam);
    return 0;
}

bool Core::post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd && !find(hwnd)) return false;
    if (queue.size() >= kMaxPosted) return false;
    queue.push_back(Posted{make_msg(hwnd, message, wParam, lParam), {}});
    return true;
}

void Core::post_action(std::function<void()> action) {
    queue.push_back(Posted{make_msg(0, WM_NULL, 0, 0), std::move(action)});
}

namespace {

bool in_range(UINT message, UINT first, UINT last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

} // namespace

Got Core::next(MSG &msg, HWND filter, UINT first, UINT last, const std::function<bool()> *stop) {
    const auto wanted = [&](HWND hwnd, UINT message) {
        return (filter == 0 || hwnd == filter ||
                (find(hwnd) && find(hwnd)->parent == filter &&
                 std::holds_alternative<Control>(find(hwnd)->body))) &&
               in_range(message, first, last);
    };
    for (;;) {
        if (stop && *stop && (*stop)()) return Got::Stopped;

        // 1. Posted messages and reported input, in order.
        bool applied = false;
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->action) {
                auto action = std::move(it->action);
                queue.erase(it);
                action();
                applied = true;
                break;
            }
            if (it->msg.message == WM_QUIT || wanted(it->msg.hwnd, it->msg.message)) {
                msg = it->msg;
                msg.time = DWORD(clock.now_ms());
                queue.erase(it);
                return msg.message == WM_QUIT ? Got::Quit : Got::Message;
            }
        }
        if (applied) continue;

        // 2. The quit message, once nothing is posted.
        if (quit_pending) {
            quit_pending = false;
            msg = make_msg(0, WM_QUIT, WPARAM(quit_code), 0);
            return Got::Quit;
        }

        // 3. One paint, for the oldest window that needs one.
        const Window *paint = nullptr;
        for (const auto &[hwnd, w] : windows) {
            const auto *t = std::get_if<TopWindow>(&w.body);
            if (t && w.visible && t->update_pending && wanted(hwnd, WM_PAINT) &&
                (!paint || w.serial < paint->serial))
                paint = &w;
        }
        if (paint) {
            msg = make_msg(paint->hwnd, WM_PAINT, 0, 0);
            return Got::Message;
        }

        // 4. The timer due first. Its next tick falls on its own beat after now, so however
        // late this one is, it is one tick.
        const std::uint64_t now = clock.now_ms();
        Timer *due = nullptr;
        for (Timer &t : timers)
            if (t.due <= now && wanted(t.hwnd, WM_TIMER) && (!due || t.due < due->due)) due = &t;
        if (due) {
            msg = make_msg(due->hwnd, WM_TIMER, due->id,
                           due->proc ? reinterpret_cast<LPARAM>(due->proc) : 0);
            due->due += std::uint64_t(due->period) * ((now - due->due) / due->period + 1);
            return Got::Message;
        }

        // 5. Nothing to do: wait for input until the next deadline.
        std::optional<std::uint64_t> deadline;
        for (const Timer &t : timers)
            if (!deadline || t.due < *deadline) deadline = t.due;
        fe.wait(deadline);
    }
}

bool Core::modal_loop(const std::function<bool()> &done) {
    for (;;) {
        MSG m;
        const Got got = next(m, 0, 0, 0, &done);
        if (got == Got::Stopped) return true;
        if (got == Got::Quit) {
            // The loops around this one end too.
            quit_pending = true;
            quit_code = INT(m.wParam);
            return false;
        }
        TranslateMessage(&m);
        dispatch(m);
    }
}

void Core::dispatch(const MSG &m) {
    if (m.message == WM_TIMER && m.lParam) {
        // A timer with a callback: only a live timer's own procedure is called.
        for (const Timer &t : timers)
            if (t.hwnd == m.hwnd && t.id == m.wParam &&
                reinterpret_cast<LPARAM>(t.proc) == m.lParam) {
                const FARPROC proc = t.proc;
                proc(m.hwnd, WM_TIMER, m.wParam, LPARAM(DWORD(clock.now_ms())));
                return;
            }
        return;
    }
    if (m.hwnd) send(m.hwnd, m.message, m.wParam, m.lParam);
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
    return previous;
}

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

std::vector<frontend::MenuPopupView> Core::menu_view(HMENU menu) {
    std::vector<frontend::MenuPopupView> out;
    auto it = menus.find(menu);
    if (it == menus.end()) return out;
    for (const MenuItem &m : it->second.items) {
        frontend::MenuPopupView p;
        p.text = m.text;
        p.state = m.state;
        if (m.popup)
            flatten(m.items, p.items);
        else
            p.id = m.id;
        out.push_back(std::move(p));
    }
    return out;
}

HMENU Core::load_menu(LPCSTR name) {
    const RESOURCETABLE *res = resources();
    if (!res || !name) return 0;
    const std::string wanted = name_text(name);
    for (INT i = 0; i < res->nmenus; ++i) {
        const MENURES &m = res->menus[i];
        if (!m.name || !same_name(m.name, wanted)) continue;
        Menu menu;
        INT pos = 0;
        parse_menu(m.items, m.count, pos, menu.items);
        const HMENU h = new_handle();
        if (!h) return 0;
        menus.emplace(h, std::move(menu));
        return h;
    }
    return 0;
}

MenuItem *Core::find_item(HMENU menu, UINT id, bool by_position) {
    auto it = menus.find(menu);
    if (it == menus.end()) return nullptr;
    auto &items = it->second.items;
    if (by_position) return id < items.size() ? &items[id] : nullptr;
    return find_in(items, id);
}

// Input. Each checks what a user could do now and queues the rest for its turn.

bool Core::pick_menu(HWND hwnd, UINT id) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t || !w->visible || !w->enabled) return false;
    auto it = menus.find(t->menu);
    if (it == menus.end() || !reachable(it->second.items, id)) return false;
    return post(hwnd, WM_COMMAND, WPARAM(id), 0);
}

bool Core::scroll(HWND hwnd, INT bar, INT code, INT pos) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t || !w->visible || !w->enabled || (bar != SB_HORZ && bar != SB_VERT)) return false;
    if (!t->bars[std::size_t(bar)].visible) return false;
    return post(hwnd, bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL, WPARAM(code),
                MAKELPARAM(WORD(pos), 0));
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

bool Core::key(HWND hwnd, UINT vk) {
    Window *w = find(hwnd);
    if (!w || !std::holds_alternative<TopWindow>(w->body) || !w->visible || !w->enabled)
        return false;
    return post(hwnd, WM_KEYDOWN, WPARAM(vk), 1);
}

void Core::help_closed() {
    help.reset();
}

} // namespace platform::win::detail

// The program's side: the Windows API.

using namespace platform::win::detail;
using platform::win::UserCounts;

namespace platform::win {

UserScope::UserScope(frontend::FrontEnd &front_end, dos::Clock &clock)
    : core_(std::make_unique<Core>(front_end, clock)), previous_(core()) {
    set_core(core_.get());
}

UserScope::~UserScope() {
    core_->teardown();
    set_core(previous_);
}

void set_module_resources(const ResourceTable *table) {
    g_resources = table;
}

HINSTANCE module_instance() {
    return kModuleInstance;
}

void set_hooks(UserHooks h) {
    g_hooks = std::move(h);
}

bool pump_until(const std::function<bool()> &done) {
    Core *c = core();
    return c ? c->modal_loop(done) : false;
}

UserCounts user_counts() {
    UserCounts n;
    Core *c = core();
    if (!c) return n;
    for (const auto &[hwnd, w] : c->windows) {
        if (std::holds_alternative<TopWindow>(w.body))
            ++n.windows;
        else if (std::holds_alternative<Dialog>(w.body))
            ++n.dialogs;
        else if (std::holds_alternative<Control>(w.body))
            ++n.controls;
        else if (std::holds_alternative<Box>(w.body))
            ++n.boxes;
    }
    n.timers = long(c->timers.size());
    n.menus = long(c->menus.size());
    n.window_dcs = long(c->window_dcs.size());
    n.proc_instances = c->proc_instances;
    n.posted = long(c->queue.size());
    return n;
}

std::vector<WindowView> top_windows() {
    std::vector<const Window *> tops;
    if (Core *c = core())
        for (const auto &[hwnd, w] : c->windows)
            if (std::holds_alternative<TopWindow>(w.body)) tops.push_back(&w);
    std::sort(tops.begin(), tops.end(),
              [](const Window *a, const Window *b) { return a->serial < b->serial; });
    std::vector<WindowView> out;
    for (const Window *w : tops)
        out.push_back(core()->window_view(*w));
    return out;
}

std::optional<WindowView> window_view(HWND hwnd) {
    Core *c = core();
    const Window *w = c ? c->find(hwnd) : nullptr;
    if (!w || !std::holds_alternative<TopWindow>(w->body)) return std::nullopt;
    return c->window_view(*w);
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

namespace {

template <class T> std::vector<const Window *> by_age() {
    std::vector<const Window *> out;
    if (Core *c = core())
        for (const auto &[hwnd, w] : c->windows)
            if (std::holds_alternative<T>(w.body)) out.push_back(&w);
    std::sort(out.begin(), out.end(),
              [](const Window *a, const Window *b) { return a->serial < b->serial; });
    return out;
}

} // namespace

std::vector<BoxView> open_boxes() {
    std::vector<BoxView> out;
    for (const Window *w : by_age<Box>())
        out.push_back(core()->box_view(*w));
    return out;
}

std::vector<DialogView> open_dialogs() {
    std::vector<DialogView> out;
    for (const Window *w : by_age<Dialog>())
        if (std::get<Dialog>(w->body).shown) out.push_back(core()->dialog_view(*w));
    return out;
}

std::optional<HelpView> help_view() {
    Core *c = core();
    return c ? c->help : std::nullopt;
}

std::vector<TimerView> timers() {
    std::vector<TimerView> out;
    if (Core *c = core())
        for (const Timer &t : c->timers)
            out.push_back(TimerView{t.hwnd, t.id, t.period, t.due, t.proc != nullptr});
    return out;
}

const frontend::IconImage *icon_image(HICON icon) {
    Core *c = core();
    if (!c) return nullptr;
    auto it = c->icons.find(icon);
    return it == c->icons.end() ? nullptr : &it->second;
}

HWND focus_window() {
    Core *c = core();
    return c ? c->focus_hwnd : 0;
}

} // namespace platform::win

ATOM RegisterClass(const WNDCLASS *wc) {
    Core *c = core();
    if (!c || !wc || !wc->lpfnWndProc || !wc->lpszClassName || !*wc->lpszClassName ||
        IS_INTRESOURCE(wc->lpszClassName))
        return 0;
    for (const WindowClass &k : c->classes)
        if (same_name(k.name, wc->lpszClassName) && k.instance == wc->hInstance) return 0;
    WindowClass k;
    k.name = wc->lpszClassName;
    k.style = wc->style;
    k.proc = wc->lpfnWndProc;
    k.instance = wc->hInstance;
    k.icon = wc->hIcon;
    k.cursor = wc->hCursor;
    k.background = wc->hbrBackground;
    k.menu_name = wc->lpszMenuName;
    k.menu_name_text = name_text(wc->lpszMenuName);
    c->classes.push_back(std::move(k));
    return ATOM(0xC000 + c->classes.size() - 1);
}

BOOL UnregisterClass(LPCSTR name, HINSTANCE instance) {
    Core *c = core();
    if (!c || !name) return FALSE;
    const std::string wanted = name_text(name);
    auto it = std::find_if(c->classes.begin(), c->classes.end(), [&](const WindowClass &k) {
        return same_name(k.name, wanted) && k.instance == instance;
    });
    if (it == c->classes.end()) return FALSE;
    c->classes.erase(it);
    return TRUE;
}

HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
    Core *c = core();
    if (!c || !name) return 0;
    const std::string key = (instance ? "" : "system:") + name_text(name);
    if (auto it = c->icon_names.find(key); it != c->icon_names.end()) return it->second;
    std::optional<IconImage> image;
    if (!instance) {
        if (name == IDI_APPLICATION) image = application_icon();
    } else if (const RESOURCETABLE *res = resources()) {
        for (INT i = 0; i < res->nicons && !image; ++i)
            if (res->icons[i].name && same_name(res->icons[i].name, name_text(name)))
                image = build_icon(res->icons[i]);
    }
    if (!image) return 0;
    const HICON h = c->new_handle();
    if (!h) return 0;
    c->icons.emplace(h, std::move(*image));
    c->icon_names.emplace(key, h);
    return h;
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    Core *c = core();
    if (!c || instance || name != IDC_ARROW) return 0;
    return c->arrow;
}

HMENU LoadMenu(HINSTANCE, LPCSTR name) {
    Core *c = core();
    return c ? c->load_menu(name) : 0;
}

INT GetSystemMetrics(INT index) {
    Core *c = core();
    if (!c || index < 0 || index >= SM_CMETRICS) return 0;
    return c->metric(index);
}

DWORD GetTickCount() {
    Core *c = core();
    return c ? DWORD(c->clock.now_ms()) : 0;
}

HWND GetDesktopWindow() {
    Core *c = core();
    return c ? c->desktop : 0;
}

HWND CreateWindow(LPCSTR cls, LPCSTR caption, DWORD style, INT x, INT y, INT width, INT height,
                  HWND parent, HMENU menu, HINSTANCE instance, void *param) {
    Core *c = core();
    if (!c || !cls) return 0;
    // Child windows are not made here: controls come from dialog templates.
    if (style & WS_CHILD) return 0;
    if (parent && !c->find(parent)) return 0;
    const std::string name = name_text(cls);
    auto k = std::find_if(c->classes.begin(), c->classes.end(),
                          [&](const WindowClass &wc) { return same_name(wc.name, name); });
    if (k == c->classes.end()) return 0;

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
    if (menu && c->menus.contains(menu))
        t.menu = menu;
    else if (!menu && k->menu_name)
        t.menu = c->load_menu(k->menu_name);
    t.has_bar = {(style & WS_HSCROLL) != 0, (style & WS_VSCROLL) != 0};
    for (std::size_t b = 0; b < 2; ++b)
        t.bars[b] = t.has_bar[b] ? ScrollBarView{0, 100, 0, true} : ScrollBarView{0, 0, 0, false};

    const INT sw = c->metric(SM_CXSCREEN), sh = c->metric(SM_CYSCREEN);
    if (width == CW_USEDEFAULT) {
        width = INT(sw * 3 / 4);
        height = INT(sh * 3 / 4);
    }
    width = std::max<INT>(0, width);
    height = std::max<INT>(0, height);
    if (x == CW_USEDEFAULT) {
        // Cascaded, one caption lower and further right each time, but kept on the screen.
        const int step = c->metric(SM_CYCAPTION) * (c->default_positions++ % 8);
        x = INT(std::max(0, std::min(step, sw - width)));
        y = INT(std::max(0, std::min(step, sh - height)));
    }
    t.x = x, t.y = y, t.width = width, t.height = height;
    w.body = std::move(t);
    const HWND hwnd = c->add_window(std::move(w));
    if (!hwnd) return 0;

    Window &win = *c->find(hwnd);
    auto &top = std::get<TopWindow>(win.body);
    if (top.menu) c->menus[top.menu].owner = hwnd;
    top.client_width = std::max<INT>(0, INT(width - c->nonclient_width(win)));
    top.client_height = std::max<INT>(0, INT(height - c->nonclient_height(win)));
    top.surface = platform::win::create_surface(top.client_width, top.client_height);
    if (const QImage *image = platform::win::bitmap_image(top.surface))
        top.shown_key = image->cacheKey();
    // A new window is painted whole, background first.
    c->invalidate(win, nullptr, true);
    c->fe.create_window(c->window_view(win));

    CREATESTRUCT cs{param, instance, top.menu,    parent,  height, width,
                    y,     x,        LONG(style), caption, cls,    0};
    const LRESULT created = c->send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
    if (!c->find(hwnd)) return 0;
    if (created == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    const auto *now = c->get<TopWindow>(hwnd);
    c->send(hwnd, WM_SIZE, SIZE_RESTORED,
            MAKELPARAM(WORD(now->client_width), WORD(now->client_height)));
    if (!c->find(hwnd)) return 0;
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    Core *c = core();
    Window *w = c ? c->find(hwnd) : nullptr;
    if (!w) return FALSE;
    if (std::holds_alternative<Dialog>(w->body)) {
        // A modal dialog goes when its loop ends.
        c->end_dialog(hwnd, 0);
        return TRUE;
    }
    auto *t = std::get_if<TopWindow>(&w->body);
    if (!t) return FALSE;
    if (t->destroying) return TRUE;
    t->destroying = true;
    if (c->focus_hwnd == hwnd) c->focus_hwnd = 0;
    c->send(hwnd, WM_DESTROY, 0, 0);

    // A window's timers, queued messages and contexts go with it.
    std::erase_if(c->timers, [hwnd](const Timer &tm) { return tm.hwnd == hwnd; });
    std::erase_if(c->queue, [hwnd](const Posted &p) { return !p.action && p.msg.hwnd == hwnd; });
    for (auto it = c->window_dcs.begin(); it != c->window_dcs.end();) {
        if (it->second == hwnd) {
            DeleteDC(it->first);
            it = c->window_dcs.erase(it);
        } else {
            ++it;
        }
    }
    t = c->get<TopWindow>(hwnd);
    if (t->menu) c->menus.erase(t->menu);
    platform::win::destroy_surface(t->surface);
    c->fe.destroy_window(hwnd);
    c->erase_window(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    Core *c = core();
    return c && c->find(hwnd) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, INT cmdShow) {
    Core *c = core();
    Window *w = c ? c->find(hwnd) : nullptr;
    if (!w || !std::holds_alternative<TopWindow>(w->body)) return FALSE;
    const bool was = w->visible;
    if (cmdShow == SW_HIDE) {
        if (!was) return FALSE;
        w->visible = false;
        if (c->focus_hwnd == hwnd) c->focus_hwnd = 0;
        c->fe.update_window(c->window_view(*w));
        return TRUE;
    }
    if (!was) {
        w->visible = true;
        c->invalidate(*w, nullptr, true);
        c->fe.update_window(c->window_view(*w));
        if (cmdShow != SW_SHOWNA && cmdShow != SW_SHOWNOACTIVATE) c->set_focus(hwnd);
    }
    return was ? TRUE : FALSE;
}

void UpdateWindow(HWND hwnd) {
    Core *c = core();
    Window *w = c ? c->find(hwnd) : nullptr;
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (t && w->visible && t->update_pending) c->send(hwnd, WM_PAINT, 0, 0);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Core *c = core();
    Window *w = c ? c->find(hwnd) : nullptr;
    if (!w) return FALSE;
    const bool was_disabled = !w->enabled;
    if (was_disabled == !enable) return was_disabled ? TRUE : FALSE;
    w->enabled = enable != 0;
    if (std::holds_alternative<Control>(w->body)) {
        c->control_changed(hwnd);
    } else if (std::holds_alternative<TopWindow>(w->body)) {
        c->fe.update_window(c->window_view(*w));
        c->send(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    }
    return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Core *c = core();
    const Window *w = c ? c->find(hwnd) : nullptr;
    return w && w->enabled ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    Core *c = core();
    const Window *w = c ? c->find(hwnd) : nullptr;
    return w && w->visible ? TRUE : FALSE;
}

void SetWindowText(HWND hwnd, LPCSTR text) {
    if (Core *c = core()) c->send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

INT GetWindowText(HWND hwnd, LPSTR buf, INT max) {
    Core *c = core();
    if (!c || !buf || max <= 0) return 0;
    buf[0] = 0;
    return INT(c->send(hwnd, WM_GETTEXT, WPARAM(max), reinterpret_cast<LPARAM>(buf)));
}

void GetClientRect(HWND hwnd, RECT *rect) {
    Core *c = core();
    Window *w = c ? c->find(hwnd) : nullptr;
    if (!rect) return;
    *rect = RECT{0, 0, 0, 0};
    if (!w) return;
    if (auto *t = std::get_if<TopWindow>(&w->body))
        *rect = RECT{0, 0, t->client_width, t->client_height};
    else if (auto *d = std::get_if<Dialog>(&w->body))
        *rect = RECT{0, 0, d->client_width, d->client_height};
    else if (auto *k = std::get_if<Control>(&w->body))
        *rect = RECT{0, 0, k->width, k->height};
    else if (std::holds_alternative<Desktop>(w->body))
        *rect = RECT{0, 0, c->metric(SM_CXSCREEN), c->metric(SM_CYSCREEN)};
}

void GetWindowRect(HWND hwnd, RECT *rect) {
    Core *c = core();
    Window *w = c ? c->find(hwnd) : nullptr;
    if (!rect) return;
    *rect = RECT{0, 0, 0, 0};
    if (!w) return;
    if (auto *t = std::get_if<TopWindow>(&w->body))
        *rect = RECT{t->x, t->y, INT(t->x + t->width), INT(t->y + t->height)};
    else if (auto *d = std::get_if<Dialog>(&w->body))
        *rect = RECT{d->x, d->y, INT(d->x + d->width), INT(d->y + d->height)};
    else if (std::holds_alternative<Desktop>(w->body))
        *rect = RECT{0, 0, c->metric(SM_CXSCREEN), c->metric(SM_CYSCREEN)};
}

HWND GetParent(HWND hwnd) {
    Core *c = core();
    const Window *w = c ? c->find(hwnd) : nullptr;
    return w ? w->parent : 0;
}

HWND SetFocus(HWND hwnd) {
    Core *c = core();
    return c ? c->set_focus(hwnd) : 0;
}

HWND GetFocus() {
    Core *c = core();
    return c ? c->focus_hwnd : 0;
}

HDC GetDC(HWND hwnd) {
    Core *c = core();
    if (!c) return 0;
    if (hwnd == 0 || hwnd == c->desktop) {
        const INT sw = c->metric(SM_CXSCREEN), sh = c->metric(SM_CYSCREEN);
        if (!c->desktop_surface)
            c->desktop_surface = platform::win::create_surface(sw, sh);
        else
            platform::win::resize_surface(c->desktop_surface, sw, sh);
        const HDC dc = platform::win::create_surface_dc(c->desktop_surface);
        if (dc) c->window_dcs[dc] = c->desktop;
        return dc;
    }
    auto *t = c->get<TopWindow>(hwnd);
    if (!t) return 0;
    const HDC dc = platform::win::create_surface_dc(t->surface);
    if (dc) c->window_dcs[dc] = hwnd;
    return dc;
}

INT ReleaseDC(HWND, HDC hdc) {
    Core *c = core();
    if (!c) return 0;
    auto it = c->window_dcs.find(hdc);
    if (it == c->window_dcs.end()) return 0;
    const HWND owner = it->second;
    c->window_dcs.erase(it);
    DeleteDC(hdc);
    c->show_if_changed(owner);
    return 1;
}

void InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
    Core *c = core();
    if (!c) return;
    if (hwnd == 0) {
        for (auto &[h, w] : c->windows)
            c->invalidate(w, rect, erase != 0);
        return;
    }
    if (Window *w = c->find(hwnd)) c->invalidate(*w, rect, erase != 0);
}

void ValidateRect(HWND hwnd, const RECT *rect) {
    Core *c = core();
    auto *t = c ? c->get<TopWindow>(hwnd) : nullptr;
    if (!t || !t->update_pending) return;
    // The update region is one rectangle: it goes when the rectangle covers it.
    if (!rect || (rect->left <= t->update.left && rect->top <= t->update.top &&
                  rect->right >= t->update.right && rect->bottom >= t->update.bottom)) {
        t->update_pending = false;
        t->erase = false;
    }
}

BOOL GetUpdateRect(HWND hwnd, RECT *rect, BOOL) {
    Core *c = core();
    auto *t = c ? c->get<TopWindow>(hwnd) : nullptr;
    const bool pending = t && t->update_pending;
    if (rect) *rect = pending ? t->update : RECT{0, 0, 0, 0};
    return pending ? TRUE : FALSE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT *ps) {
    Core *c = core();
    auto *t = c ? c->get<TopWindow>(hwnd) : nullptr;
    if (!t || !ps) return 0;
    *ps = PAINTSTRUCT{};
    const HDC dc = platform::win::create_surface_dc(t->surface);
    if (!dc) return 0;
    c->window_dcs[dc] = hwnd;
    ps->hdc = dc;
    if (t->update_pending) {
        ps->rcPaint = t->update;
        if (t->erase) {
            if (t->background) {
                const HGDIOBJ pen = SelectObject(dc, GetStockObject(NULL_PEN));
                const HGDIOBJ brush = SelectObject(dc, t->background);
                // Without an outline the fill stops one short of right and bottom.
                Rectangle(dc, t->update.left, t->update.top, INT(t->update.right + 1),
                          INT(t->update.bottom + 1));
                SelectObject(dc, brush);
                SelectObject(dc, pen);
            } else {
                ps->fErase = TRUE;
            }
        }
    }
    t->update_pending = false;
    t->erase = false;
    return dc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT *ps) {
    if (ps) ReleaseDC(hwnd, ps->hdc);
}

void SetScrollRange(HWND hwnd, INT bar, INT min, INT max, BOOL) {
    Core *c = core();
    auto *t = c ? c->get<TopWindow>(hwnd) : nullptr;
    if (!t || max < min || int(max) - int(min) > kScrollRangeMax) return;
    if (bar == SB_BOTH) {
        SetScrollRange(hwnd, SB_HORZ, min, max, FALSE);
        SetScrollRange(hwnd, SB_VERT, min, max, FALSE);
        return;
    }
    if (bar != SB_HORZ && bar != SB_VERT) return;
    ScrollBarView &b = t->bars[std::size_t(bar)];
    const bool was_visible = b.visible;
    // An empty range hides the bar; any other shows it.
    b = ScrollBarView{min, max, std::clamp(b.pos, min, max), min != max};
    c->fe.set_scroll_bar(hwnd, bar, b);
    if (b.visible != was_visible) c->fit_client_to_frame(hwnd);
}

INT SetScrollPos(HWND hwnd, INT bar, INT pos, BOOL) {
    Core *c = core();
    auto *t = c ? c->get<TopWindow>(hwnd) : nullptr;
    if (!t || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    ScrollBarView &b = t->bars[std::size_t(bar)];
    const INT old = b.pos;
    b.pos = std::clamp(pos, b.min, b.max);
    if (b.pos != old) c->fe.set_scroll_bar(hwnd, bar, b);
    return old;
}

INT GetScrollPos(HWND hwnd, INT bar) {
    Core *c = core();
    auto *t = c ? c->get<TopWindow>(hwnd) : nullptr;
    if (!t || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    return t->bars[std::size_t(bar)].pos;
}

void GetScrollRange(HWND hwnd, INT bar, INT *min, INT *max) {
    Core *c = core();
    auto *t = c ? c->get<TopWindow>(hwnd) : nullptr;
    ScrollBarView b{0, 0, 0, false};
    if (t && (bar == SB_HORZ || bar == SB_VERT)) b = t->bars[std::size_t(bar)];
    if (min) *min = b.min;
    if (max) *max = b.max;
}

HMENU GetMenu(HWND hwnd) {
    Core *c = core();
    auto *t = c ? c->get<TopWindow>(hwnd) : nullptr;
    return t ? t->menu : 0;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    Core *c = core();
    const bool by_position = (flags & MF_BYPOSITION) != 0;
    MenuItem *m = c ? c->find_item(menu, item, by_position) : nullptr;
    if (!m) return -1;
    const UINT previous = m->state;
    m->state = item_state(flags);
    const HWND owner = c->menus[menu].owner;
    if (owner && m->state != previous) {
        if (by_position)
            c->fe.update_window(c->window_view(*c->find(owner)));
        else
            c->fe.set_menu_item(owner, item, m->state);
    }
    return BOOL(previous);
}

BOOL DestroyMenu(HMENU menu) {
    Core *c = core();
    if (!c) return FALSE;
    auto it = c->menus.find(menu);
    if (it == c->menus.end()) return FALSE;
    if (auto *t = c->get<TopWindow>(it->second.owner)) t->menu = 0;
    c->menus.erase(it);
    return TRUE;
}

BOOL GetMessage(MSG *msg, HWND hwnd, UINT first, UINT last) {
    Core *c = core();
    if (!c || !msg) return 0;
    return c->next(*msg, hwnd, first, last, nullptr) == Got::Quit ? 0 : 1;
}

BOOL TranslateMessage(const MSG *msg) {
    Core *c = core();
    if (!c || !msg || msg->message != WM_KEYDOWN) return FALSE;
    const char ch = key_char(msg->wParam);
    // The character is the next message taken, before anything posted later.
    if (ch)
        c->queue.push_front(
            Posted{c->make_msg(msg->hwnd, WM_CHAR, WPARAM(BYTE(ch)), msg->lParam), {}});
    return TRUE;
}

LONG DispatchMessage(const MSG *msg) {
    Core *c = core();
    if (!c || !msg) return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        c->dispatch(*msg);
        return 0;
    }
    return msg->hwnd ? LONG(c->send(msg->hwnd, msg->message, msg->wParam, msg->lParam)) : 0;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Core *c = core();
    return c && c->post(hwnd, message, wParam, lParam) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Core *c = core();
    return c ? c->send(hwnd, message, wParam, lParam) : 0;
}

void PostQuitMessage(INT exitCode) {
    if (Core *c = core()) {
        c->quit_pending = true;
        c->quit_code = exitCode;
    }
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Core *c = core();
    Window *w = c ? c->find(hwnd) : nullptr;
    if (!w) return 0;
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_PAINT: {
        // Validates, or the paint would come back for ever.
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETTEXT:
        w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
        if (std::holds_alternative<TopWindow>(w->body)) c->fe.update_window(c->window_view(*w));
        return TRUE;
    case WM_GETTEXT:
        return LRESULT(copy_text(w->text, reinterpret_cast<LPSTR>(lParam), INT(wParam)));
    case WM_GETTEXTLENGTH:
        return LRESULT(w->text.size());
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == 0xF060) c->send(hwnd, WM_CLOSE, 0, 0); // SC_CLOSE
        return 0;
    default:
        return 0;
    }
}

UINT SetTimer(HWND hwnd, UINT id, UINT ms, FARPROC proc) {
    Core *c = core();
    if (!c || (hwnd && !c->find(hwnd))) return 0;
    const UINT period = std::max<UINT>(1, ms);
    const std::uint64_t due = c->clock.now_ms() + period;
    if (!hwnd) {
        // Without a window the timer gets an id of its own.
        do
            id = c->next_free_timer_id++;
        while (id == 0 || std::any_of(c->timers.begin(), c->timers.end(),
                                      [&](const Timer &t) { return t.hwnd == 0 && t.id == id; }));
    }
    for (Timer &t : c->timers)
        if (t.hwnd == hwnd && t.id == id) {
            t = Timer{hwnd, id, period, due, proc};
            return id ? id : 1;
        }
    if (c->timers.size() >= kMaxTimers) return 0;
    c->timers.push_back(Timer{hwnd, id, period, due, proc});
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    Core *c = core();
    if (!c) return FALSE;
    const auto n =
        std::erase_if(c->timers, [&](const Timer &t) { return t.hwnd == hwnd && t.id == id; });
    return n ? TRUE : FALSE;
}

INT MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    Core *c = core();
    if (!c) return 0;
    return c->message_box(owner, text ? text : "", caption ? caption : "Error", style);
}

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) {
    Core *c = core();
    if (!c || !proc) return nullptr;
    ++c->proc_instances;
    return proc;
}

void FreeProcInstance(FARPROC proc) {
    Core *c = core();
    if (c && proc && c->proc_instances > 0) --c->proc_instances;
}

BOOL WinHelp(HWND hwnd, LPCSTR file, UINT command, DWORD) {
    Core *c = core();
    return c ? c->win_help(hwnd, file, command) : FALSE;
}
