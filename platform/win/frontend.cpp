// frontend.cpp  What every front end shares: the system metrics of the platform's VGA
// display, and the names of the control kinds.
#include "platform/win/frontend.h"

namespace platform::frontend {

SystemMetrics standard_metrics(INT screen_width, INT screen_height) {
    struct Entry {
        INT index, value;
    };
    // The fixed sizes, in pixels (and the few counts and flags among the metrics).
    static constexpr Entry kFixed[] = {
        {SM_CXVSCROLL, 17},     {SM_CYHSCROLL, 17},     {SM_CYCAPTION, 20},
        {SM_CXBORDER, 1},       {SM_CYBORDER, 1},       {SM_CXDLGFRAME, 4},
        {SM_CYDLGFRAME, 4},     {SM_CYVTHUMB, 17},      {SM_CXHTHUMB, 17},
        {SM_CXICON, 32},        {SM_CYICON, 32},        {SM_CXCURSOR, 32},
        {SM_CYCURSOR, 32},      {SM_CYMENU, 18},        {SM_CYKANJIWINDOW, 0},
        {SM_MOUSEPRESENT, 1},   {SM_CYVSCROLL, 17},     {SM_CXHSCROLL, 17},
        {SM_DEBUG, 0},          {SM_SWAPBUTTON, 0},     {SM_CXMIN, 100},
        {SM_CYMIN, 28},         {SM_CXSIZE, 18},        {SM_CYSIZE, 18},
        {SM_CXFRAME, 4},        {SM_CYFRAME, 4},        {SM_CXMINTRACK, 100},
        {SM_CYMINTRACK, 28},    {SM_CXDOUBLECLK, 4},    {SM_CYDOUBLECLK, 4},
        {SM_CXICONSPACING, 64}, {SM_CYICONSPACING, 64}, {SM_MENUDROPALIGNMENT, 0},
        {SM_PENWINDOWS, 0},     {SM_DBCSENABLED, 0},    {SM_CMOUSEBUTTONS, 2},
    };
    SystemMetrics m{};
    for (const Entry &e : kFixed)
        m[std::size_t(e.index)] = e.value;
    m[SM_CXSCREEN] = screen_width;
    m[SM_CYSCREEN] = screen_height;
    // The full-screen client area: the screen without a caption.
    m[SM_CXFULLSCREEN] = screen_width;
    m[SM_CYFULLSCREEN] = INT(screen_height - m[SM_CYCAPTION]);
    return m;
}

std::string without_mnemonic(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

const char *kind_name(ControlKind kind) {
    switch (kind) {
    case ControlKind::Button:
        return "button";
    case ControlKind::Radio:
        return "radio";
    case ControlKind::Check:
        return "check";
    case ControlKind::Edit:
        return "edit";
    case ControlKind::Combo:
        return "combo";
    case ControlKind::ListBox:
        return "listbox";
    case ControlKind::Static:
        return "static";
    case ControlKind::Frame:
        return "frame";
    }
    return "?";
}

} // namespace platform::frontend
