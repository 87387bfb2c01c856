// user_controls.cpp  The controls of dialogs: push buttons, radio buttons and check boxes,
// edits, combo boxes (drop-down lists), list boxes, static texts and frames, with the control
// messages and notifications of the platform.
#include "platform/win/user_core.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace platform::win::detail {

namespace {

bool less_nocase(const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool starts_nocase(const std::string &s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           same_name(std::string_view(s).substr(0, prefix.size()), prefix);
}

// The list messages of list boxes and combo boxes differ only in their numbers.
struct ListMessages {
    UINT add, insert, remove, reset, setcursel, getcursel, gettext, gettextlen, count, find;
};

constexpr ListMessages kListBox{LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT,
                                LB_SETCURSEL, LB_GETCURSEL,    LB_GETTEXT,      LB_GETTEXTLEN,
                                LB_GETCOUNT,  LB_FINDSTRING};

constexpr ListMessages kComboBox{CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT,
                                 CB_SETCURSEL, CB_GETCURSEL,    CB_GETLBTEXT,    CB_GETLBTEXTLEN,
                                 CB_GETCOUNT,  CB_FINDSTRING};

// A list holds at most this many entries, as a 16-bit index can count.
constexpr std::size_t kMaxEntries = 32767;

// Returns true and sets result when the message is one of the list's; changed tells whether
// the control's state moved.
bool list_message(Window &w, Control &c, const ListMessages &m, UINT message, WPARAM wParam,
                  LPARAM lParam, LRESULT &result, bool &changed) {
    auto &e = c.entries;
    const INT index = INT(wParam);
    const INT count = INT(e.size());
    const bool sorted =
        c.kind == ControlKind::ListBox ? (w.style & LBS_SORT) != 0 : (w.style & CBS_SORT) != 0;
    const auto insert_at = [&](INT at, std::string text) {
        e.insert(e.begin() + at, std::move(text));
        if (c.selection >= at) ++c.selection; // the selection stays on its entry
        changed = true;
        return LRESULT(at);
    };
    if (message == m.add) {
        if (e.size() >= kMaxEntries) return result = LB_ERRSPACE, true;
        std::string text = text_of(lParam);
        INT at = count;
        if (sorted) at = INT(std::upper_bound(e.begin(), e.end(), text, less_nocase) - e.begin());
        result = insert_at(at, std::move(text));
    } else if (message == m.insert) {
        if (e.size() >= kMaxEntries) return result = LB_ERRSPACE, true;
        if (index < -1 || index > count) return result = LB_ERR, true;
        result = insert_at(index == -1 ? count : index, text_of(lParam));
    } else if (message == m.remove) {
        if (index < 0 || index >= count) return result = LB_ERR, true;
        e.erase(e.begin() + index);
        if (c.selection == index)
            c.selection = -1;
        else if (c.selection > index)
            --c.selection;
        changed = true;
        result = LRESULT(e.size());
    } else if (message == m.reset) {
        e.clear();
        c.selection = -1;
        changed = true;
        result = 0;
    } else if (message == m.setcursel) {
        // An index without an entry (-1 among them) leaves nothing selected.
        const INT before = c.selection;
        c.selection = index >= 0 && index < count ? index : -1;
        changed = c.selection != before;
        result = c.selection >= 0 ? LRESULT(c.selection) : LB_ERR;
    } else if (message == m.getcursel) {
        result = c.selection >= 0 ? LRESULT(c.selection) : LB_ERR;
    } else if (message == m.gettext) {
        if (index < 0 || index >= count || !lParam) return result = LB_ERR, true;
        const std::string &s = e[std::size_t(index)];
        std::memcpy(reinterpret_cast<LPSTR>(lParam), s.c_str(), s.size() + 1);
        result = LRESULT(s.size());
    } else if (message == m.gettextlen) {
        result = index >= 0 && index < count ? LRESULT(e[std::size_t(index)].size()) : LB_ERR;
    } else if (message == m.count) {
        result = count;
    } else if (message == m.find) {
        // From the entry after `index` round to it, by prefix, in any case.
        result = LB_ERR;
        const std::string prefix = text_of(lParam);
        for (INT k = 1; k <= count; ++k) {
            const INT i = INT((std::max<INT>(index, -1) + k) % count);
            if (starts_nocase(e[std::size_t(i)], prefix)) {
                result = i;
                break;
            }
        }
    } else {
        return false;
    }
    return true;
}

} // namespace

void Core::control_changed(HWND control) {
    const Window *w = find(control);
    if (!w) return;
    const auto *d = get<Dialog>(w->parent);
    if (d && d->shown && !d->ended) fe.update_control(w->parent, control_view(*w));
}

void Core::notify(HWND control, WORD code) {
    const Window *w = find(control);
    if (!w) return;
    const auto &c = std::get<Control>(w->body);
    send(w->parent, WM_COMMAND, WPARAM(c.id), MAKELPARAM(WORD(control), code));
}

LRESULT Core::control_message(Window &w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto &c = std::get<Control>(w.body);
    const HWND hwnd = w.hwnd;
    bool changed = false;
    LRESULT result = 0;

    // Window text, which every control has; a combo box's is its selected entry.
    switch (message) {
    case WM_SETTEXT:
        if (c.kind == ControlKind::ListBox || c.kind == ControlKind::Combo) return CB_ERR;
        w.text = text_of(lParam);
        if (c.kind == ControlKind::Edit) {
            if (w.text.size() > std::size_t(c.limit)) w.text.resize(std::size_t(c.limit));
            c.sel_start = c.sel_end = 0;
            c.modified = false;
        }
        control_changed(hwnd);
        return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        std::string text;
        if (c.kind == ControlKind::Combo)
            text = c.selection >= 0 ? c.entries[std::size_t(c.selection)] : "";
        else if (c.kind != ControlKind::ListBox)
            text = w.text;
        if (message == WM_GETTEXTLENGTH) return LRESULT(text.size());
        return LRESULT(copy_text(text, reinterpret_cast<LPSTR>(lParam), INT(wParam)));
    }
    default:
        break;
    }

    switch (c.kind) {
    case ControlKind::Button:
    case ControlKind::Radio:
    case ControlKind::Check:
        switch (message) {
        case BM_GETCHECK:
            return c.kind == ControlKind::Button ? 0 : LRESULT(c.check);
        case BM_GETSTATE:
            return c.kind == ControlKind::Button ? 0 : LRESULT(c.check);
        case BM_SETCHECK:
            if (c.kind != ControlKind::Button && c.check != wParam) {
                c.check = wParam;
                changed = true;
            }
            break;
        default:
            break;
        }
        break;
    case ControlKind::Edit: {
        const INT len = INT(w.text.size());
        switch (message) {
        case EM_GETSEL:
            return LRESULT(MAKELONG(WORD(c.sel_start), WORD(c.sel_end)));
        case EM_SETSEL: {
            // Start and end in the low and high words; an end of -1 is the end of the text,
            // a start of -1 takes the selection away.
            INT s = INT(LOWORD(DWORD(lParam))), e = INT(HIWORD(DWORD(lParam)));
            if (s < 0) {
                s = e = c.sel_end;
            } else {
                if (e < 0 || e > len) e = len;
                s = std::min(s, len);
                if (s > e) std::swap(s, e);
            }
            changed = s != c.sel_start || e != c.sel_end;
            c.sel_start = s, c.sel_end = e;
            result = TRUE;
            break;
        }
        case EM_REPLACESEL: {
            std::string text = text_of(lParam);
            const std::size_t room = std::size_t(c.limit) -
                                     std::min(std::size_t(c.limit),
                                              w.text.size() - std::size_t(c.sel_end - c.sel_start));
            if (text.size() > room) text.resize(room);
            w.text.replace(std::size_t(c.sel_start), std::size_t(c.sel_end - c.sel_start), text);
            c.sel_start = c.sel_end = INT(c.sel_start + INT(text.size()));
            c.modified = true;
            changed = true;
            break;
        }
        case EM_LIMITTEXT:
            c.limit = wParam ? INT(std::min<UINT>(wParam, 0x7FFF)) : 30000;
            break;
        case EM_GETMODIFY:
            return c.modified ? TRUE : FALSE;
        case EM_SETMODIFY:
            c.modified = wParam != 0;
            break;
        default:
            break;
        }
        break;
    }
    case ControlKind::ListBox:
        list_message(w, c, kListBox, message, wParam, lParam, result, changed);
        break;
    case ControlKind::Combo:
        list_message(w, c, kComboBox, message, wParam, lParam, result, changed);
        break;
    case ControlKind::Static:
    case ControlKind::Frame:
        break;
    }
    if (changed) control_changed(hwnd);
    return result;
}

void Core::apply_click(HWND control) {
    Window *w = find(control);
    auto *c = w ? std::get_if<Control>(&w->body) : nullptr;
    const auto *d = c ? get<Dialog>(w->parent) : nullptr;
    if (!c || !d || d->ended || !w->enabled) return;
    set_focus(control);
    const DWORD type = w->style & 0x0F;
    if (type == BS_AUTORADIOBUTTON) {
        // Checks this one and takes the check from the other automatic radio buttons of its
        // group.
        const auto &all = d->controls;
        const auto at = std::size_t(std::find(all.begin(), all.end(), control) - all.begin());
        const auto [first, last] = group_of(*d, at);
        for (auto i = first; i < last; ++i) {
            Window *other = find(all[i]);
            const auto *oc = std::get_if<Control>(&other->body);
            if (!oc || oc->kind != ControlKind::Radio ||
                (other->style & 0x0F) != BS_AUTORADIOBUTTON)
                continue;
            control_message(*other, BM_SETCHECK, other->hwnd == control ? 1 : 0, 0);
        }
    } else if (type == BS_AUTOCHECKBOX) {
        control_message(*w, BM_SETCHECK, c->check ? 0 : 1, 0);
    } else if (type == BS_AUTO3STATE) {
        control_message(*w, BM_SETCHECK, (c->check + 1) % 3, 0);
    }
    notify(control, BN_CLICKED);
}

} // namespace platform::win::detail
