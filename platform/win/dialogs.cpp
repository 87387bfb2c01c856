// dialogs.cpp  Modal dialogs built from templates, and their controls: push buttons, radio
// buttons and check boxes, edits, combo boxes (drop-down lists), list boxes, static texts and
// frames, with the control messages and notifications of the platform.
#include "platform/win/user_core.h"

#include "platform/win/gdi.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace platform::win::detail {
namespace {

using frontend::ControlKind;

// The platform's MulDiv: the product over the divisor, rounded half away from zero.
INT mul_div(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return INT((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

ControlKind kind_of(std::string_view cls, DWORD style) {
    const DWORD type = style & 0x0F;
    if (same_name(cls, "BUTTON")) {
        switch (type) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
            return ControlKind::Check;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return ControlKind::Radio;
        case BS_GROUPBOX:
            return ControlKind::Frame;
        default:
            return ControlKind::Button;
        }
    }
    if (same_name(cls, "EDIT")) return ControlKind::Edit;
    if (same_name(cls, "LISTBOX")) return ControlKind::ListBox;
    if (same_name(cls, "COMBOBOX")) return ControlKind::Combo;
    if (type >= SS_BLACKRECT && type <= SS_WHITEFRAME) return ControlKind::Frame;
    return ControlKind::Static;
}

bool is_button(ControlKind k) {
    return k == ControlKind::Button || k == ControlKind::Radio || k == ControlKind::Check;
}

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

std::string text_of(LPARAM lParam) {
    const auto *s = reinterpret_cast<LPCSTR>(lParam);
    return s ? s : "";
}

std::size_t copy_out(const std::string &text, LPSTR buf, INT max) {
    if (!buf || max <= 0) return 0;
    const std::size_t n = std::min(text.size(), std::size_t(max - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
    return n;
}

const DLGRES *find_template(LPCSTR name) {
    const RESOURCETABLE *res = resources();
    if (!res || !name) return nullptr;
    const std::string wanted = name_text(name);
    for (INT i = 0; i < res->ndialogs; ++i)
        if (res->dialogs[i].name && same_name(res->dialogs[i].name, wanted))
            return &res->dialogs[i];
    return nullptr;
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

void Core::measure_base_units() {
    if (base_x > 0) return;
    if (const auto units = fe.dialog_base_units()) { // the front end draws with its own font
        base_x = units->x, base_y = units->y;
        return;
    }
    // The dialog font is the system font; its average width and height are the base units.
    const HDC dc = CreateCompatibleDC(0);
    const HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    TEXTMETRIC tm{};
    if (GetTextMetrics(dc, &tm) && tm.tmAveCharWidth > 0 && tm.tmHeight > 0) {
        base_x = tm.tmAveCharWidth;
        base_y = tm.tmHeight;
    } else {
        base_x = 8, base_y = 16; // no font to measure: the VGA system font's cell
    }
    SelectObject(dc, old);
    DeleteDC(dc);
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

void Core::end_dialog(HWND dlg, INT result) {
    if (auto *d = get<Dialog>(dlg)) {
        d->ended = true;
        d->result = result;
    }
}

INT Core::dialog_box(LPCSTR templ_name, HWND owner, DLGPROCFN proc) {
    const DLGRES *templ = find_template(templ_name);
    if (!templ) return -1;
    if (owner && !find(owner)) owner = 0;
    measure_base_units();
    const auto px = [&](INT du) { return mul_div(du, base_x, 4); };
    const auto py = [&](INT du) { return mul_div(du, base_y, 8); };

    // The template's position is from the owner's client area (the screen with DS_ABSALIGN
    // or without an owner); its size is the client size.
    const HWND top = owner ? top_level(owner) : 0;
    const POINT origin = !(templ->style & DS_ABSALIGN) && top ? client_origin(top) : POINT{0, 0};
    const DWORD style = templ->style;
    const INT frame_x = frame_size(style, false), frame_y = frame_size(style, true);
    const INT caption = (style & WS_CAPTION) == WS_CAPTION ? metric(SM_CYCAPTION) : 0;

    Dialog d;
    d.templ = templ->name;
    d.proc = proc;
    d.base_x = base_x, d.base_y = base_y;
    d.client_width = px(templ->cx);
    d.client_height = py(templ->cy);
    d.width = INT(d.client_width + 2 * frame_x);
    d.height = INT(d.client_height + 2 * frame_y + caption);
    d.x = INT(origin.x + px(templ->x) - frame_x);
    d.y = INT(origin.y + py(templ->y) - frame_y - caption);
    Window dw;
    dw.parent = owner;
    dw.text = templ->caption ? templ->caption : "";
    dw.style = style;
    dw.body = std::move(d);
    const HWND dlg = add_window(std::move(dw));
    if (!dlg) return -1;

    for (INT i = 0; i < templ->count; ++i) {
        const DLGITEMRES &item = templ->items[i];
        Window cw;
        cw.parent = dlg;
        cw.text = item.text ? item.text : "";
        cw.style = item.style;
        cw.enabled = !(item.style & WS_DISABLED);
        cw.visible = (item.style & WS_VISIBLE) != 0;
        Control c;
        c.kind = kind_of(item.cls ? item.cls : "STATIC", item.style);
        c.id = item.id;
        c.x = px(item.x), c.y = py(item.y);
        c.width = px(item.cx), c.height = py(item.cy);
        cw.body = std::move(c);
        const HWND h = add_window(std::move(cw));
        if (h) get<Dialog>(dlg)->controls.push_back(h);
    }

    const bool disabled = top && IsWindowEnabled(top);
    if (disabled) EnableWindow(top, FALSE);
    const HWND previous_focus = focus_hwnd;

    const auto first_tab = [this, dlg]() -> HWND {
        for (HWND h : get<Dialog>(dlg)->controls) {
            const Window *w = find(h);
            if (w && (w->style & WS_TABSTOP) && w->visible && w->enabled) return h;
        }
        return 0;
    };
    const LRESULT init = send(dlg, WM_INITDIALOG, first_tab(), 0);
    if (Dialog *dd = get<Dialog>(dlg); dd && !dd->ended) {
        if (init) {
            // The dialog manager puts the focus on the first tab stop, an edit's text selected.
            const HWND f = first_tab();
            set_focus(f);
            if (const auto *c = get<Control>(f); c && c->kind == ControlKind::Edit)
                control_message(*find(f), EM_SETSEL, 0, MAKELPARAM(0, 0xFFFF));
        }
        dd = get<Dialog>(dlg);
        dd->shown = true;
        find(dlg)->visible = true;
        const DialogView view = dialog_view(*find(dlg));
        if (hooks().dialog) hooks().dialog(view);
        fe.open_dialog(view);
    }

    const bool ended = modal_loop([this, dlg] {
        const Dialog *dd = get<Dialog>(dlg);
        return !dd || dd->ended;
    });
    const Dialog *dd = get<Dialog>(dlg);
    const INT result = ended && dd ? dd->result : 0;
    send(dlg, WM_DESTROY, 0, 0);
    if ((dd = get<Dialog>(dlg))) {
        if (dd->shown) fe.close_dialog(dlg);
        for (HWND h : dd->controls)
            erase_window(h);
        erase_window(dlg);
    }

    if (disabled && find(top)) EnableWindow(top, TRUE);
    if (find(previous_focus))
        set_focus(previous_focus);
    else if (find(top))
        set_focus(top);
    return result;
}

LRESULT Core::dialog_message(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *w = find(dlg);
    auto *d = w ? std::get_if<Dialog>(&w->body) : nullptr;
    if (!d) return 0;
    const DLGPROCFN proc = d->proc;
    const BOOL handled = proc ? proc(dlg, message, wParam, lParam) : FALSE;
    if (handled) return handled;
    // What the dialog manager does with what the procedure left.
    w = find(dlg);
    if (!w) return 0;
    switch (message) {
    case WM_SETTEXT:
        w->text = text_of(lParam);
        return TRUE;
    case WM_GETTEXT:
        return LRESULT(copy_out(w->text, reinterpret_cast<LPSTR>(lParam), INT(wParam)));
    case WM_GETTEXTLENGTH:
        return LRESULT(w->text.size());
    default:
        return 0;
    }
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
        return LRESULT(copy_out(text, reinterpret_cast<LPSTR>(lParam), INT(wParam)));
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
        // group: from the control that starts the group (WS_GROUP) to the next that does.
        const auto &all = d->controls;
        const auto at = std::find(all.begin(), all.end(), control) - all.begin();
        auto first = at;
        while (first > 0 && !(find(all[std::size_t(first)])->style & WS_GROUP))
            --first;
        auto last = at + 1;
        while (last < std::ptrdiff_t(all.size()) &&
               !(find(all[std::size_t(last)])->style & WS_GROUP))
            ++last;
        for (auto i = first; i < last; ++i) {
            Window *other = find(all[std::size_t(i)]);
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

namespace {

// The control, when a user can reach it now: in a shown dialog that takes input, enabled
// and visible.
Control *reachable_control(Core &core, HWND control, Window **window = nullptr) {
    Window *w = core.find(control);
    auto *c = w ? std::get_if<Control>(&w->body) : nullptr;
    if (!c || !w->enabled || !w->visible) return nullptr;
    const Window *dw = core.find(w->parent);
    const auto *d = dw ? std::get_if<Dialog>(&dw->body) : nullptr;
    if (!d || !d->shown || d->ended || !dw->enabled) return nullptr;
    if (window) *window = w;
    return c;
}

} // namespace

bool Core::click(HWND control) {
    const Control *c = reachable_control(*this, control);
    if (!c || !is_button(c->kind)) return false;
    post_action([this, control] { apply_click(control); });
    return true;
}

bool Core::pick_entry(HWND control, INT index) {
    const Control *c = reachable_control(*this, control);
    if (!c || (c->kind != ControlKind::Combo && c->kind != ControlKind::ListBox) || index < 0 ||
        index >= INT(c->entries.size()))
        return false;
    post_action([this, control, index] {
        Window *w = find(control);
        auto *k = w ? std::get_if<Control>(&w->body) : nullptr;
        if (!k || index >= INT(k->entries.size())) return;
        set_focus(control);
        k = get<Control>(control);
        k->selection = index;
        control_changed(control);
        if (k->kind == ControlKind::Combo)
            notify(control, CBN_SELCHANGE);
        else if (find(control)->style & LBS_NOTIFY)
            notify(control, LBN_SELCHANGE);
    });
    return true;
}

bool Core::set_text(HWND control, std::string_view text) {
    const Control *c = reachable_control(*this, control);
    if (!c || c->kind != ControlKind::Edit) return false;
    post_action([this, control, t = std::string(text)] {
        if (!get<Control>(control)) return;
        set_focus(control);
        Window *w = find(control);
        auto &k = std::get<Control>(w->body);
        // Typed text: the caret ends after it.
        w->text = t.substr(0, std::size_t(k.limit));
        k.sel_start = k.sel_end = INT(w->text.size());
        k.modified = true;
        control_changed(control);
    });
    return true;
}

bool Core::focus(HWND control) {
    if (!reachable_control(*this, control)) return false;
    post_action([this, control] {
        if (get<Control>(control)) set_focus(control);
    });
    return true;
}

bool Core::cancel_dialog(HWND dlg) {
    const Window *dw = find(dlg);
    const auto *d = dw ? std::get_if<Dialog>(&dw->body) : nullptr;
    if (!d || !d->shown || d->ended || !dw->enabled) return false;
    post_action([this, dlg] {
        const auto *dd = get<Dialog>(dlg);
        if (!dd || dd->ended) return;
        // Escape and the close button are the Cancel button, unless it is disabled.
        const HWND cancel = GetDlgItem(dlg, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel)) return;
        send(dlg, WM_COMMAND, WPARAM(IDCANCEL), MAKELPARAM(WORD(cancel), BN_CLICKED));
    });
    return true;
}

} // namespace platform::win::detail

using namespace platform::win::detail;

INT DialogBox(HINSTANCE, LPCSTR templ, HWND owner, FARPROC dlgproc) {
    Core *c = core();
    return c ? c->dialog_box(templ, owner, dlgproc) : -1;
}

void EndDialog(HWND dlg, INT result) {
    if (Core *c = core()) c->end_dialog(dlg, result);
}

HWND GetDlgItem(HWND dlg, INT id) {
    Core *c = core();
    const auto *d = c ? c->get<Dialog>(dlg) : nullptr;
    if (!d) return 0;
    for (HWND h : d->controls)
        if (const auto *k = c->get<Control>(h); k && k->id == id) return h;
    return 0;
}

INT GetDlgCtrlID(HWND hwnd) {
    Core *c = core();
    const auto *k = c ? c->get<Control>(hwnd) : nullptr;
    return k ? k->id : 0;
}

void SetDlgItemText(HWND dlg, INT id, LPCSTR text) {
    if (const HWND h = GetDlgItem(dlg, id))
        SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

INT GetDlgItemText(HWND dlg, INT id, LPSTR buf, INT max) {
    if (!buf || max <= 0) return 0;
    buf[0] = 0;
    const HWND h = GetDlgItem(dlg, id);
    return h ? INT(SendMessage(h, WM_GETTEXT, WPARAM(max), reinterpret_cast<LPARAM>(buf))) : 0;
}

LRESULT SendDlgItemMessage(HWND dlg, INT id, UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND h = GetDlgItem(dlg, id);
    return h ? SendMessage(h, message, wParam, lParam) : 0;
}

void CheckDlgButton(HWND dlg, INT id, UINT check) {
    SendDlgItemMessage(dlg, id, BM_SETCHECK, check, 0);
}

void CheckRadioButton(HWND dlg, INT first, INT last, INT check) {
    Core *c = core();
    const auto *d = c ? c->get<Dialog>(dlg) : nullptr;
    if (!d) return;
    // Every button whose id lies in the range: the one named is checked, the others not.
    const std::vector<HWND> controls = d->controls;
    for (HWND h : controls) {
        const auto *k = c->get<Control>(h);
        if (k && is_button(k->kind) && k->id >= first && k->id <= last)
            SendMessage(h, BM_SETCHECK, k->id == check ? 1 : 0, 0);
    }
}

UINT IsDlgButtonChecked(HWND dlg, INT id) {
    return UINT(SendDlgItemMessage(dlg, id, BM_GETCHECK, 0, 0));
}
