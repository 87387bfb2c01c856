// user_api.cpp  The Win16 entry points of classes, icons and cursors, the system's metrics,
// window queries and texts, the default window procedure and procedure instances.
#include "platform/win/user_core.h"

#include <algorithm>
#include <utility>

namespace platform::win::detail {

namespace {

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

} // namespace

ATOM Core::register_class(const WNDCLASS *wc) {
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || !*wc->lpszClassName ||
        IS_INTRESOURCE(wc->lpszClassName))
        return 0;
    for (const WindowClass &k : classes)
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
    classes.push_back(std::move(k));
    return ATOM(0xC000 + classes.size() - 1);
}

BOOL Core::unregister_class(LPCSTR name, HINSTANCE instance) {
    if (!name) return FALSE;
    const std::string wanted = name_text(name);
    auto it = std::find_if(classes.begin(), classes.end(), [&](const WindowClass &k) {
        return same_name(k.name, wanted) && k.instance == instance;
    });
    if (it == classes.end()) return FALSE;
    classes.erase(it);
    return TRUE;
}

HICON Core::load_icon(HINSTANCE instance, LPCSTR name) {
    if (!name) return 0;
    const std::string key = (instance ? "" : "system:") + name_text(name);
    if (auto it = icon_names.find(key); it != icon_names.end()) return it->second;
    std::optional<IconImage> image;
    if (!instance) {
        if (name == IDI_APPLICATION) image = application_icon();
    } else if (const RESOURCETABLE *res = resources()) {
        for (INT i = 0; i < res->nicons && !image; ++i)
            if (res->icons[i].name && same_name(res->icons[i].name, name_text(name)))
                image = build_icon(res->icons[i]);
    }
    if (!image) return 0;
    const HICON h = new_handle();
    if (!h) return 0;
    icons.emplace(h, std::move(*image));
    icon_names.emplace(key, h);
    return h;
}

HCURSOR Core::load_cursor(HINSTANCE instance, LPCSTR name) {
    if (instance || name != IDC_ARROW) return 0;
    return arrow;
}

INT Core::system_metric(INT index) {
    if (index < 0 || index >= SM_CMETRICS) return 0;
    return metric(index);
}

HWND Core::desktop_window() {
    return desktop;
}

BOOL Core::is_window(HWND hwnd) {
    return find(hwnd) ? TRUE : FALSE;
}

BOOL Core::is_window_enabled(HWND hwnd) {
    const Window *w = find(hwnd);
    return w && w->enabled ? TRUE : FALSE;
}

BOOL Core::is_window_visible(HWND hwnd) {
    const Window *w = find(hwnd);
    return w && w->visible ? TRUE : FALSE;
}

void Core::set_window_text(HWND hwnd, LPCSTR text) {
    send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

INT Core::get_window_text(HWND hwnd, LPSTR buf, INT max) {
    if (!buf || max <= 0) return 0;
    buf[0] = 0;
    return INT(send(hwnd, WM_GETTEXT, WPARAM(max), reinterpret_cast<LPARAM>(buf)));
}

void Core::client_rect(HWND hwnd, RECT *rect) {
    Window *w = find(hwnd);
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
        *rect = RECT{0, 0, metric(SM_CXSCREEN), metric(SM_CYSCREEN)};
}

void Core::window_rect(HWND hwnd, RECT *rect) {
    Window *w = find(hwnd);
    if (!rect) return;
    *rect = RECT{0, 0, 0, 0};
    if (!w) return;
    if (auto *t = std::get_if<TopWindow>(&w->body))
        *rect = RECT{t->x, t->y, INT(t->x + t->width), INT(t->y + t->height)};
    else if (auto *d = std::get_if<Dialog>(&w->body))
        *rect = RECT{d->x, d->y, INT(d->x + d->width), INT(d->y + d->height)};
    else if (std::holds_alternative<Desktop>(w->body))
        *rect = RECT{0, 0, metric(SM_CXSCREEN), metric(SM_CYSCREEN)};
}

HWND Core::parent_of(HWND hwnd) {
    const Window *w = find(hwnd);
    return w ? w->parent : 0;
}

HWND Core::get_focus() {
    return focus_hwnd;
}

LRESULT Core::default_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = find(hwnd);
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
        if (std::holds_alternative<TopWindow>(w->body)) fe.update_window(window_view(*w));
        return TRUE;
    case WM_GETTEXT:
        return LRESULT(copy_text(w->text, reinterpret_cast<LPSTR>(lParam), INT(wParam)));
    case WM_GETTEXTLENGTH:
        return LRESULT(w->text.size());
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == 0xF060) send(hwnd, WM_CLOSE, 0, 0); // SC_CLOSE
        return 0;
    default:
        return 0;
    }
}

FARPROC Core::make_proc_instance(FARPROC proc) {
    if (!proc) return nullptr;
    ++proc_instances;
    return proc;
}

void Core::free_proc_instance(FARPROC proc) {
    if (proc && proc_instances > 0) --proc_instances;
}

} // namespace platform::win::detail

using namespace platform::win::detail;

ATOM RegisterClass(const WNDCLASS *wc) {
    Core *c = core();
    return c ? c->register_class(wc) : 0;
}

BOOL UnregisterClass(LPCSTR name, HINSTANCE instance) {
    Core *c = core();
    return c ? c->unregister_class(name, instance) : FALSE;
}

HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
    Core *c = core();
    return c ? c->load_icon(instance, name) : 0;
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    Core *c = core();
    return c ? c->load_cursor(instance, name) : 0;
}

INT GetSystemMetrics(INT index) {
    Core *c = core();
    return c ? c->system_metric(index) : 0;
}

HWND GetDesktopWindow() {
    Core *c = core();
    return c ? c->desktop_window() : 0;
}

BOOL IsWindow(HWND hwnd) {
    Core *c = core();
    return c ? c->is_window(hwnd) : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Core *c = core();
    return c ? c->is_window_enabled(hwnd) : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    Core *c = core();
    return c ? c->is_window_visible(hwnd) : FALSE;
}

void SetWindowText(HWND hwnd, LPCSTR text) {
    if (Core *c = core()) c->set_window_text(hwnd, text);
}

INT GetWindowText(HWND hwnd, LPSTR buf, INT max) {
    Core *c = core();
    return c ? c->get_window_text(hwnd, buf, max) : 0;
}

void GetClientRect(HWND hwnd, RECT *rect) {
    Core *c = core();
    if (!c) {
        if (rect) *rect = RECT{0, 0, 0, 0};
        return;
    }
    c->client_rect(hwnd, rect);
}

void GetWindowRect(HWND hwnd, RECT *rect) {
    Core *c = core();
    if (!c) {
        if (rect) *rect = RECT{0, 0, 0, 0};
        return;
    }
    c->window_rect(hwnd, rect);
}

HWND GetParent(HWND hwnd) {
    Core *c = core();
    return c ? c->parent_of(hwnd) : 0;
}

HWND SetFocus(HWND hwnd) {
    Core *c = core();
    return c ? c->set_focus(hwnd) : 0;
}

HWND GetFocus() {
    Core *c = core();
    return c ? c->get_focus() : 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Core *c = core();
    return c ? c->default_proc(hwnd, message, wParam, lParam) : 0;
}

FARPROC MakeProcInstance(FARPROC proc, HINSTANCE) {
    Core *c = core();
    return c ? c->make_proc_instance(proc) : nullptr;
}

void FreeProcInstance(FARPROC proc) {
    if (Core *c = core()) c->free_proc_instance(proc);
}
