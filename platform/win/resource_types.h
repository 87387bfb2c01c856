// resource_types.h  The compiled resources of a module, as the window system reads them:
// menus, dialog templates and icons, named as the program names them, in one table that the
// loader registers before the program starts.
//
// A menu is a flat list in resource order. An item with MF_POPUP opens a popup: the items that
// follow belong to it until one with MF_END, which closes that level; MF_END on a top-level item
// ends the menu. MF_GRAYED or MF_DISABLED give an item's initial state; MF_SEPARATOR makes a
// separator (no text, no id).
//
// A dialog template gives its position and client size in dialog units (a quarter of the
// dialog font's average character width, an eighth of its height) and its controls in
// template order, which is the tab order. A control's class is "BUTTON", "EDIT", "STATIC",
// "LISTBOX" or "COMBOBOX" (any case); its kind comes from the class and the style (BS_, ES_,
// SS_, LBS_, CBS_ and WS_ flags). Controls without an id have id -1.
//
// An icon is a picture of characters, one string per row, with a palette that gives each
// character its colour; ICON_CLEAR is transparent.
#pragma once
#include "platform/win/wintypes.h"

struct MENUITEMRES {
    UINT flags; // MF_POPUP, MF_END, MF_GRAYED, MF_DISABLED, MF_SEPARATOR
    UINT id;    // the command of WM_COMMAND; 0 for popups and separators
    LPCSTR text;
};

struct MENURES {
    LPCSTR name;
    const MENUITEMRES *items;
    INT count;
};

struct DLGITEMRES {
    INT id;
    LPCSTR cls;
    LPCSTR text;
    INT x, y, cx, cy;
    DWORD style;
};

struct DLGRES {
    LPCSTR name;
    LPCSTR caption;
    INT x, y, cx, cy;
    DWORD style;
    const DLGITEMRES *items;
    INT count;
};

constexpr COLORREF ICON_CLEAR = 0xFF000000;

struct ICONCOLOR {
    char key;
    COLORREF color;
};

struct ICONRES {
    LPCSTR name;
    INT width, height;
    const ICONCOLOR *colors;
    INT ncolors;
    const char *const *rows; // height strings of width characters
};

struct RESOURCETABLE {
    const MENURES *menus;
    INT nmenus;
    const DLGRES *dialogs;
    INT ndialogs;
    const ICONRES *icons;
    INT nicons;
};
