// user_menus.cpp  Menus: loaded from the module's resources, their items' states, and a
// user's picks.
#include "platform/win/user_core.h"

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

// Input. Each checks what a user could do now and queues the rest for its turn.

bool Core::pick_menu(HWND hwnd, UINT id) {
    Window *w = find(hwnd);
    auto *t = w ? std::get_if<TopWindow>(&w->body) : nullptr;
    if (!t || !w->visible || !w->enabled) return false;
    auto it = menus.find(t->menu);
    if (it == menus.end() || !reachable(it->second.items, id)) return false;
    return post(hwnd, WM_COMMAND, WPARAM(id), 0);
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
