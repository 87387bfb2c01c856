// user_boxes.cpp  Message boxes: the buttons of each MB_ type, the default one, what Escape
// answers, and the box's modal loop.
#include "platform/win/user_core.h"

#include <algorithm>
#include <array>

namespace platform::win::detail {
namespace {

struct BoxButton {
    const char *text; // nullptr: no button there
    INT answer;
};

struct BoxType {
    UINT type;
    std::array<BoxButton, 3> buttons; // in the order they stand
    INT escape;                       // Escape's and the close button's answer; 0: none
};

// The buttons of the platform's message boxes. Escape is Cancel, or OK on a box that has
// nothing else; a box that must be answered (Yes or No, Abort, Retry or Ignore) ignores it.
constexpr BoxType kBoxTypes[] = {
    {MB_OK, {{{"OK", IDOK}}}, IDOK},
    {MB_OKCANCEL, {{{"OK", IDOK}, {"Cancel", IDCANCEL}}}, IDCANCEL},
    {MB_ABORTRETRYIGNORE, {{{"&Abort", IDABORT}, {"&Retry", IDRETRY}, {"&Ignore", IDIGNORE}}}, 0},
    {MB_YESNOCANCEL, {{{"&Yes", IDYES}, {"&No", IDNO}, {"Cancel", IDCANCEL}}}, IDCANCEL},
    {MB_YESNO, {{{"&Yes", IDYES}, {"&No", IDNO}}}, 0},
    {MB_RETRYCANCEL, {{{"&Retry", IDRETRY}, {"Cancel", IDCANCEL}}}, IDCANCEL},
};

// A type the platform does not know shows an OK button.
const BoxType &box_type(UINT style) {
    for (const BoxType &t : kBoxTypes)
        if (t.type == (style & MB_TYPEMASK)) return t;
    return kBoxTypes[0];
}

} // namespace

BoxView Core::box_view(const Window &w) const {
    const auto &b = std::get<Box>(w.body);
    BoxView v{w.hwnd, w.parent, w.text, b.text, b.style, {}, 0, std::nullopt};
    const BoxType &type = box_type(b.style);
    for (const BoxButton &button : type.buttons)
        if (button.text) v.buttons.push_back(frontend::BoxButtonView{button.text, button.answer});
    // MB_DEFBUTTON2 and 3 name the second and third button; beyond the last, the first.
    const std::size_t def = (b.style & MB_DEFMASK) >> 8;
    v.default_button = def < v.buttons.size() ? def : 0;
    if (type.escape) v.escape = type.escape;
    return v;
}

INT Core::message_box(HWND owner, std::string text, std::string caption, UINT style) {
    Window bw;
    bw.parent = find(owner) ? owner : 0;
    bw.text = std::move(caption);
    bw.style = style;
    bw.visible = true;
    bw.body = Box{std::move(text), style, std::nullopt};
    const HWND box = add_window(std::move(bw));
    if (!box) return 0;

    // The box is modal to its owner's window: that one takes no input until it is answered.
    const ModalOwner modal = begin_modal(top_level(find(box)->parent));
    set_focus(box);

    const BoxView view = box_view(*find(box));
    if (hooks().box) hooks().box(view);
    fe.open_box(view);
    const bool answered = modal_loop([this, box] {
        const Box *b = get<Box>(box);
        return !b || b->answer.has_value();
    });
    const Box *b = get<Box>(box);
    const INT result = answered && b && b->answer ? *b->answer : 0;
    fe.close_box(box);
    erase_window(box);

    end_modal(modal);
    return result;
}

bool Core::answer_box(HWND box, INT result) {
    const Window *w = find(box);
    auto *b = get<Box>(box);
    if (!b || b->answer) return false;
    const BoxView view = box_view(*w);
    if (result == 0) result = view.buttons[view.default_button].answer;
    if (std::none_of(view.buttons.begin(), view.buttons.end(),
                     [result](const frontend::BoxButtonView &v) { return v.answer == result; }))
        return false;
    b->answer = result;
    return true;
}

bool Core::cancel_box(HWND box) {
    const Window *w = find(box);
    const auto *b = get<Box>(box);
    if (!b || b->answer) return false;
    const BoxView view = box_view(*w);
    return view.escape && answer_box(box, *view.escape);
}

} // namespace platform::win::detail

using namespace platform::win::detail;

INT MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    Core *c = core();
    if (!c) return 0;
    return c->message_box(owner, text ? text : "", caption ? caption : "Error", style);
}
