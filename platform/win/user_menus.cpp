// user_menus.cpp  Menus: loaded from the module's resources, their items' states, a user's
// picks, and the menu bar worked from the keyboard.
#include "platform/win/user_core.h"

#include <cctype>
#include <optional>
#include <utility>

namespace platform::win::detail {

namespace {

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

// The letter that picks an item from the keyboard: the one its '&' marks ("&&" is a plain
// '&'), else its first.
std::optional<char> menu_letter(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] != '&') return char(std::toupper(static_cast<unsigned char>(text[i + 1])));
        ++i;
    }
    if (text.empty() || text[0] == '&') return std::nullopt;
    return char(std::toupper(static_cast<unsigned char>(text[0])));
}

// Among n entries, those that answer to the letter, in order round from the one after `from`.
template <class Matches> std::vector<INT> matching(INT n, INT from, Matches matches) {
    std::vector<INT> out;
    for (INT k = 1; k <= n; ++k) {
        const INT i = INT((std::max<INT>(from, -1) + k) % n);
        if (matches(i)) out.push_back(i);
    }
    return out;
}

// The next item a user can choose after `from` (step +1) or before it (-1), round the end;
// from -1 the first (the last); -1 when there is none.
INT next_item(const std::vector<frontend::MenuItemView> &items, INT from, INT step) {
    const INT n = INT(items.size());
    INT i = from;
    for (INT k = 0; k < n; ++k) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : INT((i + step + n) % n);
        if (items[std::size_t(i)].pickable()) return i;
    }
    return -1;
}

} // namespace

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

// The menu bar from the keyboard, as the platform works it: F10 or Alt alone selects the bar
// (its first title); a title's letter or Down opens its menu with the first item a user can
// choose highlighted, and Enter chooses the highlighted one; in an open menu the letter of
// one item alone chooses it, of several moves to the next of them; Left and Right move along
// the bar, opening the neighbour when a menu was open; Escape closes the menu, then leaves
// the bar; F10 or Alt leaves it at once. Other keys do nothing while the bar is selected.

bool Core::menu_takes(HWND hwnd, UINT vk) const {
    if (track_hwnd == hwnd) return true;
    const auto it = windows.find(hwnd);
    const auto *t = it == windows.end() ? nullptr : std::get_if<TopWindow>(&it->second.body);
    const auto m = t ? menus.find(t->menu) : menus.end();
    return (vk == VK_F10 || vk == VK_MENU) && m != menus.end() && !m->second.items.empty();
}

void Core::set_track(HWND hwnd, frontend::MenuTrackView view) {
    if (view.popup < 0) view = {};
    if (track_hwnd == hwnd && track == view) return;
    if (track_hwnd && track_hwnd != hwnd) fe.show_menu_track(track_hwnd, {});
    track_hwnd = view.popup < 0 ? 0 : hwnd;
    track = view;
    if (find(hwnd)) fe.show_menu_track(hwnd, view);
}

void Core::menu_rule(HWND hwnd, UINT vk, bool alt) {
    const Window *w = find(hwnd);
    const auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t || !w->visible || !w->enabled) return set_track(hwnd, {});
    const std::vector<frontend::MenuPopupView> bar = menu_view(t->menu);
    const INT n = INT(bar.size());
    if (n == 0) return set_track(hwnd, {});
    frontend::MenuTrackView v = track_hwnd == hwnd ? track : frontend::MenuTrackView{};
    const bool selected = v.popup >= 0 && v.popup < n;
    if (!selected) v = {};

    const auto choose = [&](UINT id) {
        set_track(hwnd, {});
        post(hwnd, WM_COMMAND, WPARAM(id), 0);
    };
    // Opens title i: its menu with the first item a user can choose highlighted, or, for a
    // command on the bar itself, the command.
    const auto open = [&](INT i) {
        const frontend::MenuPopupView &p = bar[std::size_t(i)];
        if (p.state != MF_ENABLED) return set_track(hwnd, {i, false, -1});
        if (p.id) return choose(p.id);
        set_track(hwnd, {i, true, next_item(p.items, -1, 1)});
    };
    const auto letter = [](UINT key) -> std::optional<char> {
        if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return char(key);
        return std::nullopt;
    };

    if (!selected) {
        if (vk == VK_F10 || vk == VK_MENU) return set_track(hwnd, {0, false, -1});
        if (!alt || !letter(vk)) return;
        v.popup = 0; // Alt with a letter: as if the bar were selected and the letter typed
    } else if (vk == VK_F10 || vk == VK_MENU) {
        return set_track(hwnd, {});
    }

    const frontend::MenuPopupView &p = bar[std::size_t(v.popup)];
    if (vk == VK_ESCAPE)
        return set_track(hwnd, v.open ? frontend::MenuTrackView{v.popup, false, -1}
                                      : frontend::MenuTrackView{});
    if (vk == VK_LEFT || vk == VK_RIGHT) {
        const INT i = INT((v.popup + (vk == VK_LEFT ? n - 1 : 1)) % n);
        if (v.open) return open(i);
        return set_track(hwnd, {i, false, -1});
    }
    if (!v.open) {
        if (vk == VK_DOWN || vk == VK_UP || vk == VK_RETURN) return open(v.popup);
        const auto l = letter(vk);
        if (!l) return;
        const auto hits = matching(n, selected ? v.popup : -1, [&](INT i) {
            return menu_letter(bar[std::size_t(i)].text) == *l;
        });
        if (hits.size() == 1) return open(hits.front());
        if (!hits.empty()) set_track(hwnd, {hits.front(), false, -1});
        return; // a letter no title has: nothing, and with Alt the bar stays unselected
    }
    // An open menu.
    if (vk == VK_DOWN || vk == VK_UP) {
        const INT i = next_item(p.items, v.item, vk == VK_DOWN ? 1 : -1);
        return set_track(hwnd, {v.popup, true, i});
    }
    if (vk == VK_RETURN) {
        if (v.item >= 0 && v.item < INT(p.items.size()) && p.items[std::size_t(v.item)].pickable())
            choose(p.items[std::size_t(v.item)].id);
        return;
    }
    const auto l = letter(vk);
    if (!l) return;
    const auto hits = matching(INT(p.items.size()), v.item, [&](INT i) {
        const frontend::MenuItemView &item = p.items[std::size_t(i)];
        return item.pickable() && menu_letter(item.text) == *l;
    });
    if (hits.size() == 1) return choose(p.items[std::size_t(hits.front())].id);
    if (!hits.empty()) set_track(hwnd, {v.popup, true, hits.front()});
}

// Input. Each checks what a user could do now and queues the rest for its turn.

bool Core::pick_menu(HWND hwnd, UINT id) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t || !w->visible || !w->enabled) return false;
    auto it = menus.find(t->menu);
    if (it == menus.end() || !reachable(it->second.items, id)) return false;
    // A pick by the mouse ends the keyboard's work on the bar.
    post_action([this, hwnd] {
        if (track_hwnd == hwnd) set_track(hwnd, {});
    });
    return post(hwnd, WM_COMMAND, WPARAM(id), 0);
}

bool Core::menu_key(HWND hwnd, UINT vk) {
    Window *w = find(hwnd);
    if (!w || !std::holds_alternative<TopWindow>(w->body) || !w->visible || !w->enabled)
        return false;
    post_action([this, hwnd, vk] { menu_rule(hwnd, vk, true); });
    return true;
}

bool Core::menu_opened(HWND hwnd, INT popup) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t || !w->visible || !w->enabled) return false;
    const auto m = menus.find(t->menu);
    if (m == menus.end() || popup < 0 || popup >= INT(m->second.items.size())) return false;
    post_action([this, hwnd, popup] {
        const auto *top = get<TopWindow>(hwnd);
        if (top && popup < INT(menu_view(top->menu).size())) set_track(hwnd, {popup, true, -1});
    });
    return true;
}

bool Core::end_menu(HWND hwnd) {
    if (!find(hwnd)) return false;
    post_action([this, hwnd] {
        if (track_hwnd == hwnd) set_track(hwnd, {});
    });
    return true;
}

HMENU Core::menu_of(HWND hwnd) {
    auto *t = get<TopWindow>(hwnd);
    return t ? t->menu : 0;
}

BOOL Core::enable_menu_item(HMENU menu, UINT item, UINT flags) {
    const bool by_position = (flags & MF_BYPOSITION) != 0;
    MenuItem *m = find_item(menu, item, by_position);
    if (!m) return -1;
    const UINT previous = m->state;
    m->state = item_state(flags);
    const HWND owner = menus[menu].owner;
    if (owner && m->state != previous) {
        if (by_position)
            fe.update_window(window_view(*find(owner)));
        else
            fe.set_menu_item(owner, item, m->state);
    }
    return BOOL(previous);
}

BOOL Core::destroy_menu(HMENU menu) {
    auto it = menus.find(menu);
    if (it == menus.end()) return FALSE;
    if (auto *t = get<TopWindow>(it->second.owner)) t->menu = 0;
    menus.erase(it);
    return TRUE;
}

} // namespace platform::win::detail

using namespace platform::win::detail;

HMENU LoadMenu(HINSTANCE, LPCSTR name) {
    Core *c = core();
    return c ? c->load_menu(name) : 0;
}

HMENU GetMenu(HWND hwnd) {
    Core *c = core();
    return c ? c->menu_of(hwnd) : 0;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    Core *c = core();
    return c ? c->enable_menu_item(menu, item, flags) : -1;
}

BOOL DestroyMenu(HMENU menu) {
    Core *c = core();
    return c ? c->destroy_menu(menu) : FALSE;
}
