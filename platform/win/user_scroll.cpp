// user_scroll.cpp  The scroll bars of top-level windows: range, position, visibility, and a
// user's scrolling.
#include "platform/win/user_core.h"

#include <algorithm>

namespace platform::win::detail {

namespace {

constexpr INT kScrollRangeMax = 32767;

} // namespace

bool Core::scroll(HWND hwnd, INT bar, INT code, INT pos) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t || !w->visible || !w->enabled || (bar != SB_HORZ && bar != SB_VERT)) return false;
    if (!t->bars[std::size_t(bar)].visible) return false;
    return post(hwnd, bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL, WPARAM(code),
                MAKELPARAM(WORD(pos), 0));
}

void Core::set_scroll_range(HWND hwnd, INT bar, INT min, INT max) {
    auto *t = get<TopWindow>(hwnd);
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
    fe.set_scroll_bar(hwnd, bar, b);
    if (b.visible != was_visible) fit_client_to_frame(hwnd);
}

INT Core::set_scroll_pos(HWND hwnd, INT bar, INT pos) {
    auto *t = get<TopWindow>(hwnd);
    if (!t || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    ScrollBarView &b = t->bars[std::size_t(bar)];
    const INT old = b.pos;
    b.pos = std::clamp(pos, b.min, b.max);
    if (b.pos != old) fe.set_scroll_bar(hwnd, bar, b);
    return old;
}

INT Core::scroll_pos(HWND hwnd, INT bar) {
    auto *t = get<TopWindow>(hwnd);
    if (!t || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    return t->bars[std::size_t(bar)].pos;
}

void Core::scroll_range(HWND hwnd, INT bar, INT *min, INT *max) {
    auto *t = get<TopWindow>(hwnd);
    ScrollBarView b{0, 0, 0, false};
    if (t && (bar == SB_HORZ || bar == SB_VERT)) b = t->bars[std::size_t(bar)];
    if (min) *min = b.min;
    if (max) *max = b.max;
}

} // namespace platform::win::detail

using namespace platform::win::detail;

void SetScrollRange(HWND hwnd, INT bar, INT min, INT max, BOOL) {
    if (Core *c = core()) c->set_scroll_range(hwnd, bar, min, max);
}

INT SetScrollPos(HWND hwnd, INT bar, INT pos, BOOL) {
    Core *c = core();
    return c ? c->set_scroll_pos(hwnd, bar, pos) : 0;
}

INT GetScrollPos(HWND hwnd, INT bar) {
    Core *c = core();
    return c ? c->scroll_pos(hwnd, bar) : 0;
}

void GetScrollRange(HWND hwnd, INT bar, INT *min, INT *max) {
    Core *c = core();
    if (!c) {
        if (min) *min = 0;
        if (max) *max = 0;
        return;
    }
    c->scroll_range(hwnd, bar, min, max);
}
