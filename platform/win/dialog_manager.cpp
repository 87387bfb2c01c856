// dialog_manager.cpp  The dialog manager: modal dialogs built from templates, a user's input to
// their controls, and its keys: Enter presses a button, Escape cancels, Tab moves the focus.
#include "platform/win/user_core.h"

#include "platform/win/gdi.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace platform::win::detail {

namespace {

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

const DLGRES *find_template(const RESOURCETABLE *res, LPCSTR name) {
    if (!res || !name) return nullptr;
    const std::string wanted = name_text(name);
    for (INT i = 0; i < res->ndialogs; ++i)
        if (res->dialogs[i].name && same_name(res->dialogs[i].name, wanted))
            return &res->dialogs[i];
    return nullptr;
}

} // namespace

Control *Core::reachable_control(HWND control, Window **window) {
    Window *w = find(control);
    auto *c = w ? std::get_if<Control>(&w->body) : nullptr;
    if (!c || !w->enabled || !w->visible) return nullptr;
    const Window *dw = find(w->parent);
    const auto *d = dw ? std::get_if<Dialog>(&dw->body) : nullptr;
    if (!d || !d->shown || d->ended || !dw->enabled) return nullptr;
    if (window) *window = w;
    return c;
}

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

void Core::end_dialog(HWND dlg, INT result) {
    if (auto *d = get<Dialog>(dlg)) {
        d->ended = true;
        d->result = result;
    }
}

INT Core::dialog_box(LPCSTR templ_name, HWND owner, DLGPROCFN proc) {
    const DLGRES *templ = find_template(resources(), templ_name);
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

    const ModalOwner modal = begin_modal(top);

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
        dd->shown_default = enter_button(dlg);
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

    end_modal(modal);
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
        return LRESULT(copy_text(w->text, reinterpret_cast<LPSTR>(lParam), INT(wParam)));
    case WM_GETTEXTLENGTH:
        return LRESULT(w->text.size());
    default:
        return 0;
    }
}

std::pair<std::size_t, std::size_t> Core::group_of(const Dialog &d, std::size_t at) {
    // From the control that starts the group (WS_GROUP) to the next that does.
    const auto &all = d.controls;
    std::size_t first = at;
    while (first > 0 && !(find(all[first])->style & WS_GROUP))
        --first;
    std::size_t last = at + 1;
    while (last < all.size() && !(find(all[last])->style & WS_GROUP))
        ++last;
    return {first, last};
}

bool Core::click(HWND control) {
    const Control *c = reachable_control(control);
    if (!c || !is_button(c->kind)) return false;
    post_action([this, control] { apply_click(control); });
    return true;
}

bool Core::pick_entry(HWND control, INT index) {
    const Control *c = reachable_control(control);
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
    const Control *c = reachable_control(control);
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
    if (!reachable_control(control)) return false;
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

HWND Core::enter_button(HWND dlg) {
    const auto *d = get<Dialog>(dlg);
    if (!d) return 0;
    const auto pressable = [this](HWND h) {
        const Window *w = find(h);
        const auto *c = w ? std::get_if<Control>(&w->body) : nullptr;
        return c && c->kind == ControlKind::Button && w->enabled && w->visible;
    };
    // The focused push button, else the default push button, else the control IDOK.
    if (find(focus_hwnd) && find(focus_hwnd)->parent == dlg && pressable(focus_hwnd))
        return focus_hwnd;
    for (HWND h : d->controls)
        if (pressable(h) && (find(h)->style & 0x0F) == BS_DEFPUSHBUTTON) return h;
    for (HWND h : d->controls)
        if (pressable(h) && get<Control>(h)->id == IDOK) return h;
    return 0;
}

void Core::refresh_default(HWND dlg) {
    auto *d = get<Dialog>(dlg);
    if (!d || !d->shown || d->ended) return;
    // The default's mark follows the focus: a push button that takes it becomes the default,
    // and the dialog's own default is one again when the focus leaves the push buttons.
    const HWND now = enter_button(dlg);
    const HWND before = std::exchange(d->shown_default, now);
    if (before == now) return;
    control_changed(before);
    control_changed(now);
}

std::vector<HWND> Core::tab_stops(HWND dlg) {
    std::vector<HWND> stops;
    const auto *d = get<Dialog>(dlg);
    if (!d) return stops;
    const auto takes_focus = [this](HWND h) {
        const Window *w = find(h);
        return w && w->enabled && w->visible;
    };
    std::vector<std::size_t> groups_taken; // radio groups by their first control
    for (std::size_t i = 0; i < d->controls.size(); ++i) {
        const HWND h = d->controls[i];
        if (!takes_focus(h) || !(find(h)->style & WS_TABSTOP)) continue;
        if (get<Control>(h)->kind != ControlKind::Radio) {
            stops.push_back(h);
            continue;
        }
        const auto [first, last] = group_of(*d, i);
        if (std::find(groups_taken.begin(), groups_taken.end(), first) != groups_taken.end())
            continue;
        groups_taken.push_back(first);
        HWND stop = h;
        for (std::size_t k = first; k < last; ++k) {
            const HWND r = d->controls[k];
            const auto *rc = get<Control>(r);
            if (rc->kind == ControlKind::Radio && rc->check && takes_focus(r)) {
                stop = r;
                break;
            }
        }
        stops.push_back(stop);
    }
    return stops;
}

HWND Core::next_tab_stop(HWND dlg, bool backwards) {
    const std::vector<HWND> stops = tab_stops(dlg);
    const auto *d = get<Dialog>(dlg);
    if (stops.empty() || !d) return 0;
    const auto &all = d->controls;
    const auto position = [&all](HWND h) {
        return std::size_t(std::find(all.begin(), all.end(), h) - all.begin());
    };
    const std::size_t n = stops.size();
    const std::size_t at = position(focus_hwnd);
    if (at < all.size()) {
        // The focus on a stop, or on a button of the radio group that is one.
        const auto group = group_of(*d, at);
        const bool radio = get<Control>(focus_hwnd)->kind == ControlKind::Radio;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t p = position(stops[i]);
            if (stops[i] == focus_hwnd ||
                (radio && get<Control>(stops[i])->kind == ControlKind::Radio && p >= group.first &&
                 p < group.second))
                return stops[backwards ? (i + n - 1) % n : (i + 1) % n];
        }
    }
    // Elsewhere: the stop after (before) it in template order, round the end.
    if (backwards) {
        for (std::size_t i = n; i-- > 0;)
            if (at < all.size() && position(stops[i]) < at) return stops[i];
        return stops.back();
    }
    for (std::size_t i = 0; i < n; ++i)
        if (at >= all.size() || position(stops[i]) > at) return stops[i];
    return stops.front();
}

bool Core::dialog_key(HWND dlg, UINT vk, bool shift) {
    const Window *dw = find(dlg);
    const auto *d = dw ? std::get_if<Dialog>(&dw->body) : nullptr;
    if (!d || !d->shown || d->ended || !dw->enabled) return false;
    switch (vk) {
    case VK_ESCAPE:
        return cancel_dialog(dlg);
    case VK_RETURN:
        post_action([this, dlg] {
            const auto *dd = get<Dialog>(dlg);
            if (!dd || dd->ended) return;
            // The button is pressed where it is: the focus stays.
            if (const HWND button = enter_button(dlg)) notify(button, BN_CLICKED);
        });
        return true;
    case VK_TAB:
        post_action([this, dlg, shift] {
            const auto *dd = get<Dialog>(dlg);
            if (!dd || dd->ended) return;
            const HWND next = next_tab_stop(dlg, shift);
            if (!next) return;
            set_focus(next);
            // An edit reached by Tab has its whole text selected, ready to be typed over.
            if (const auto *c = get<Control>(next); c && c->kind == ControlKind::Edit)
                control_message(*find(next), EM_SETSEL, 0, MAKELPARAM(0, 0xFFFF));
        });
        return true;
    default:
        return false;
    }
}

HWND Core::dlg_item(HWND dlg, INT id) {
    const auto *d = get<Dialog>(dlg);
    if (!d) return 0;
    for (HWND h : d->controls)
        if (const auto *k = get<Control>(h); k && k->id == id) return h;
    return 0;
}

INT Core::dlg_ctrl_id(HWND hwnd) {
    const auto *k = get<Control>(hwnd);
    return k ? k->id : 0;
}

void Core::check_radio_button(HWND dlg, INT first, INT last, INT check) {
    const auto *d = get<Dialog>(dlg);
    if (!d) return;
    // Every button whose id lies in the range: the one named is checked, the others not.
    const std::vector<HWND> controls = d->controls;
    for (HWND h : controls) {
        const auto *k = get<Control>(h);
        if (k && is_button(k->kind) && k->id >= first && k->id <= last)
            SendMessage(h, BM_SETCHECK, k->id == check ? 1 : 0, 0);
    }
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
    return c ? c->dlg_item(dlg, id) : 0;
}

INT GetDlgCtrlID(HWND hwnd) {
    Core *c = core();
    return c ? c->dlg_ctrl_id(hwnd) : 0;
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
    if (Core *c = core()) c->check_radio_button(dlg, first, last, check);
}

UINT IsDlgButtonChecked(HWND dlg, INT id) {
    return UINT(SendDlgItemMessage(dlg, id, BM_GETCHECK, 0, 0));
}
