// user_paint.cpp  Painting: update regions, the contexts on a window's client surface, and
// showing the surface's pixels once they changed.
#include "platform/win/user_core.h"

#include "platform/win/gdi.h"

#include <algorithm>

namespace platform::win::detail {

namespace {

bool empty(const RECT &r) {
    return r.left >= r.right || r.top >= r.bottom;
}

RECT unite(const RECT &a, const RECT &b) {
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

} // namespace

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
    const auto pixels = bitmap_pixels(t->surface);
    // The serial moves whenever the GDI wrote to the pixels.
    const std::uint64_t key = pixels ? pixels->serial : 0;
    if (key == t->shown_key) return;
    t->shown_key = key;
    fe.show_pixels(hwnd, t->surface);
}

void Core::update_window(HWND hwnd) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (t && w->visible && t->update_pending) send(hwnd, WM_PAINT, 0, 0);
}

HDC Core::get_dc(HWND hwnd) {
    if (hwnd == 0 || hwnd == desktop) {
        const INT sw = metric(SM_CXSCREEN), sh = metric(SM_CYSCREEN);
        if (!desktop_surface)
            desktop_surface = platform::win::create_surface(sw, sh);
        else
            platform::win::resize_surface(desktop_surface, sw, sh);
        const HDC dc = platform::win::create_surface_dc(desktop_surface);
        if (dc) window_dcs.emplace_back(dc, desktop);
        return dc;
    }
    auto *t = get<TopWindow>(hwnd);
    if (!t) return 0;
    const HDC dc = platform::win::create_surface_dc(t->surface);
    if (dc) window_dcs.emplace_back(dc, hwnd);
    return dc;
}

INT Core::release_dc(HDC hdc) {
    const auto it = std::find_if(window_dcs.begin(), window_dcs.end(),
                                 [hdc](const auto &e) { return e.first == hdc; });
    if (it == window_dcs.end()) return 0;
    const HWND owner = it->second;
    *it = window_dcs.back();
    window_dcs.pop_back();
    DeleteDC(hdc);
    show_if_changed(owner);
    return 1;
}

void Core::invalidate_rect(HWND hwnd, const RECT *rect, BOOL erase) {
    if (hwnd == 0) {
        for (auto &[h, w] : windows)
            invalidate(w, rect, erase != 0);
        return;
    }
    if (Window *w = find(hwnd)) invalidate(*w, rect, erase != 0);
}

void Core::validate_rect(HWND hwnd, const RECT *rect) {
    auto *t = get<TopWindow>(hwnd);
    if (!t || !t->update_pending) return;
    // The update region is one rectangle: it goes when the rectangle covers it.
    if (!rect || (rect->left <= t->update.left && rect->top <= t->update.top &&
                  rect->right >= t->update.right && rect->bottom >= t->update.bottom)) {
        t->update_pending = false;
        t->erase = false;
    }
}

BOOL Core::update_rect(HWND hwnd, RECT *rect) {
    auto *t = get<TopWindow>(hwnd);
    const bool pending = t && t->update_pending;
    if (rect) *rect = pending ? t->update : RECT{0, 0, 0, 0};
    return pending ? TRUE : FALSE;
}

HDC Core::begin_paint(HWND hwnd, PAINTSTRUCT *ps) {
    auto *t = get<TopWindow>(hwnd);
    if (!t || !ps) return 0;
    *ps = PAINTSTRUCT{};
    const HDC dc = platform::win::create_surface_dc(t->surface);
    if (!dc) return 0;
    window_dcs.emplace_back(dc, hwnd);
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

} // namespace platform::win::detail

using namespace platform::win::detail;

void UpdateWindow(HWND hwnd) {
    if (Core *c = core()) c->update_window(hwnd);
}

HDC GetDC(HWND hwnd) {
    Core *c = core();
    return c ? c->get_dc(hwnd) : 0;
}

INT ReleaseDC(HWND, HDC hdc) {
    Core *c = core();
    return c ? c->release_dc(hdc) : 0;
}

void InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
    if (Core *c = core()) c->invalidate_rect(hwnd, rect, erase);
}

void ValidateRect(HWND hwnd, const RECT *rect) {
    if (Core *c = core()) c->validate_rect(hwnd, rect);
}

BOOL GetUpdateRect(HWND hwnd, RECT *rect, BOOL) {
    Core *c = core();
    if (!c) {
        if (rect) *rect = RECT{0, 0, 0, 0};
        return FALSE;
    }
    return c->update_rect(hwnd, rect);
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT *ps) {
    Core *c = core();
    return c ? c->begin_paint(hwnd, ps) : 0;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT *ps) {
    if (ps) ReleaseDC(hwnd, ps->hdc);
}
