// user.h  The Windows 3.x USER the program runs on: window classes and windows, the message
// queue and loop, timers, painting, scroll bars, menus, message boxes, modal dialogs with their
// controls, and the help.
//
// The queue. One thread, one queue. GetMessage takes, in this order:
// 1. the oldest posted message (input that the front end reported is queued among them, in the
//    order it came, and applied when its turn comes: a resize sends WM_SIZE from there);
// 2. WM_QUIT, once PostQuitMessage was called and nothing is posted any more;
// 3. WM_PAINT for the oldest visible window whose update region is not empty. Invalidations
//    merge into one bounding rectangle, so a window has at most one paint pending; the paint
//    stays pending until BeginPaint (or DefWindowProc) validates it;
// 4. WM_TIMER for the timer due first (ties: the older timer). A tick is made only here, when
//    nothing else is waiting, so a timer has at most one tick pending and late ticks merge:
//    however late, one tick, and the next falls due on the timer's own beat after now;
// 5. otherwise the front end waits for input until the next timer deadline.
// MessageBox and DialogBox run the same loop nested until they are answered or ended, and
// dispatch every message of every window: ticks go on. A WM_QUIT taken by a nested loop ends
// it and is posted again, so the loops around it end too.
//
// Windows. Top-level windows of registered classes; controls exist only inside dialogs, built
// from templates. Outer size = client + 2 frames + caption + menu bar + the visible scroll
// bars, each as GetSystemMetrics gives it. A WS_VSCROLL or WS_HSCROLL bar starts visible with
// the range 0..100; a range min == max hides it, any other shows it, and the client size
// change that follows sends WM_SIZE at once. A window is invalid, with erasing, when it is
// first shown and, for CS_HREDRAW | CS_VREDRAW classes, whenever its client size changes;
// other classes get only the uncovered strips invalidated.
//
// Painting. GetDC and BeginPaint give GDI contexts on the window's client surface, a bitmap
// that keeps its pixels (the front end shows them; nothing is lost when a window is covered,
// so no paint is ever asked for by the front end). BeginPaint erases the update rectangle
// with the class brush when an erase is pending and validates the window; drawing is not
// clipped to the update rectangle.
//
// Disabled windows. A message box or dialog disables its owner's top-level window until it
// closes; a disabled window takes no input (menu picks, scrolls, keys, resizes, closing).
#pragma once
#include "platform/win/wintypes.h"

#include <cstdint>

using ATOM = WORD;

typedef LRESULT (*WNDPROCFN)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL (*DLGPROCFN)(HWND, UINT, WPARAM, LPARAM);
// A procedure instance: the dialog procedure itself here, and the callback of a timer.
typedef DLGPROCFN FARPROC;

// A resource named by number: a pointer value below 65536.
inline LPCSTR MAKEINTRESOURCE(WORD n) {
    return reinterpret_cast<LPCSTR>(std::uintptr_t(n));
}
inline bool IS_INTRESOURCE(LPCSTR name) {
    return reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCE(32512);
inline const LPCSTR IDI_APPLICATION = MAKEINTRESOURCE(32512);

struct WNDCLASS {
    UINT style;
    WNDPROCFN lpfnWndProc;
    INT cbClsExtra;
    INT cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase; // nonzero: the background was not erased (the class has no brush)
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[16];
};

// WM_CREATE's lParam points at it.
struct CREATESTRUCT {
    void *lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    INT cy, cx, y, x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000; // WS_BORDER | WS_DLGFRAME
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;

// Dialog styles.
constexpr DWORD DS_ABSALIGN = 0x01;
constexpr DWORD DS_SYSMODAL = 0x02;
constexpr DWORD DS_MODALFRAME = 0x80;

// Control styles.
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_3STATE = 0x5;
constexpr DWORD BS_AUTO3STATE = 0x6;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_LEFTTEXT = 0x20;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_BLACKRECT = 0x4;
constexpr DWORD SS_GRAYRECT = 0x5;
constexpr DWORD SS_WHITERECT = 0x6;
constexpr DWORD SS_BLACKFRAME = 0x7;
constexpr DWORD SS_GRAYFRAME = 0x8;
constexpr DWORD SS_WHITEFRAME = 0x9;
constexpr DWORD SS_SIMPLE = 0xB;
constexpr DWORD SS_NOPREFIX = 0x80;
constexpr DWORD ES_LEFT = 0x0;
constexpr DWORD ES_CENTER = 0x1;
constexpr DWORD ES_RIGHT = 0x2;
constexpr DWORD ES_MULTILINE = 0x4;
constexpr DWORD ES_UPPERCASE = 0x8;
constexpr DWORD ES_LOWERCASE = 0x10;
constexpr DWORD ES_PASSWORD = 0x20;
constexpr DWORD ES_AUTOVSCROLL = 0x40;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD LBS_NOTIFY = 0x1;
constexpr DWORD LBS_SORT = 0x2;
constexpr DWORD LBS_NOREDRAW = 0x4;
constexpr DWORD LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;
constexpr DWORD CBS_SIMPLE = 0x1;
constexpr DWORD CBS_DROPDOWN = 0x2;
constexpr DWORD CBS_DROPDOWNLIST = 0x3;
constexpr DWORD CBS_AUTOHSCROLL = 0x40;
constexpr DWORD CBS_SORT = 0x100;

// CreateWindow's default position or size.
constexpr INT CW_USEDEFAULT = INT(-32768); // 0x8000

// ShowWindow.
constexpr INT SW_HIDE = 0;
constexpr INT SW_SHOWNORMAL = 1;
constexpr INT SW_SHOWMINIMIZED = 2;
constexpr INT SW_SHOWMAXIMIZED = 3;
constexpr INT SW_SHOWNOACTIVATE = 4;
constexpr INT SW_SHOW = 5;
constexpr INT SW_MINIMIZE = 6;
constexpr INT SW_SHOWNA = 8;
constexpr INT SW_RESTORE = 9;

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM SIZE_RESTORED = 0;

// Scroll bars and scroll codes.
constexpr INT SB_HORZ = 0;
constexpr INT SB_VERT = 1;
constexpr INT SB_CTL = 2;
constexpr INT SB_BOTH = 3;
constexpr INT SB_LINEUP = 0;
constexpr INT SB_LINELEFT = 0;
constexpr INT SB_LINEDOWN = 1;
constexpr INT SB_LINERIGHT = 1;
constexpr INT SB_PAGEUP = 2;
constexpr INT SB_PAGELEFT = 2;
constexpr INT SB_PAGEDOWN = 3;
constexpr INT SB_PAGERIGHT = 3;
constexpr INT SB_THUMBPOSITION = 4;
constexpr INT SB_THUMBTRACK = 5;
constexpr INT SB_TOP = 6;
constexpr INT SB_LEFT = 6;
constexpr INT SB_BOTTOM = 7;
constexpr INT SB_RIGHT = 7;
constexpr INT SB_ENDSCROLL = 8;

// Menus.
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_END = 0x0080; // in a menu resource: the last item of its level
constexpr UINT MF_SEPARATOR = 0x0800;

// Message boxes.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONASTERISK = 0x0040;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_DEFBUTTON1 = 0x0000;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFBUTTON3 = 0x0200;
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONMASK = 0x00F0;
constexpr UINT MB_DEFMASK = 0x0F00;

constexpr INT IDOK = 1;
constexpr INT IDCANCEL = 2;
constexpr INT IDABORT = 3;
constexpr INT IDRETRY = 4;
constexpr INT IDIGNORE = 5;
constexpr INT IDYES = 6;
constexpr INT IDNO = 7;

// Control messages: the same numbers mean different things to different control classes.
constexpr UINT BM_GETCHECK = 0x0400;
constexpr UINT BM_SETCHECK = 0x0401;
constexpr UINT BM_GETSTATE = 0x0402;
constexpr UINT BM_SETSTATE = 0x0403;
constexpr UINT BM_SETSTYLE = 0x0404;
constexpr UINT EM_GETSEL = 0x0400;
constexpr UINT EM_SETSEL = 0x0401;
constexpr UINT EM_GETMODIFY = 0x0408;
constexpr UINT EM_SETMODIFY = 0x0409;
constexpr UINT EM_REPLACESEL = 0x0412;
constexpr UINT EM_LIMITTEXT = 0x0415;
constexpr UINT LB_ADDSTRING = 0x0401;
constexpr UINT LB_INSERTSTRING = 0x0402;
constexpr UINT LB_DELETESTRING = 0x0403;
constexpr UINT LB_RESETCONTENT = 0x0405;
constexpr UINT LB_SETCURSEL = 0x0407;
constexpr UINT LB_GETCURSEL = 0x0409;
constexpr UINT LB_GETTEXT = 0x040A;
constexpr UINT LB_GETTEXTLEN = 0x040B;
constexpr UINT LB_GETCOUNT = 0x040C;
constexpr UINT LB_FINDSTRING = 0x0410;
constexpr UINT CB_ADDSTRING = 0x0403;
constexpr UINT CB_DELETESTRING = 0x0404;
constexpr UINT CB_GETCOUNT = 0x0406;
constexpr UINT CB_GETCURSEL = 0x0407;
constexpr UINT CB_GETLBTEXT = 0x0408;
constexpr UINT CB_GETLBTEXTLEN = 0x0409;
constexpr UINT CB_INSERTSTRING = 0x040A;
constexpr UINT CB_RESETCONTENT = 0x040B;
constexpr UINT CB_FINDSTRING = 0x040C;
constexpr UINT CB_SETCURSEL = 0x040E;

constexpr LRESULT LB_OKAY = 0;
constexpr LRESULT LB_ERR = -1;
constexpr LRESULT LB_ERRSPACE = -2;
constexpr LRESULT CB_OKAY = 0;
constexpr LRESULT CB_ERR = -1;
constexpr LRESULT CB_ERRSPACE = -2;

// Notifications, in the high word of WM_COMMAND's lParam (the low word is the control).
constexpr WORD BN_CLICKED = 0;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD CBN_SELCHANGE = 1;

// WinHelp commands.
constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_QUIT = 0x0002;
constexpr UINT HELP_INDEX = 0x0003;
constexpr UINT HELP_CONTENTS = 0x0003;
constexpr UINT HELP_HELPONHELP = 0x0004;

// System metrics.
constexpr INT SM_CXSCREEN = 0;
constexpr INT SM_CYSCREEN = 1;
constexpr INT SM_CXVSCROLL = 2;
constexpr INT SM_CYHSCROLL = 3;
constexpr INT SM_CYCAPTION = 4;
constexpr INT SM_CXBORDER = 5;
constexpr INT SM_CYBORDER = 6;
constexpr INT SM_CXDLGFRAME = 7;
constexpr INT SM_CYDLGFRAME = 8;
constexpr INT SM_CYVTHUMB = 9;
constexpr INT SM_CXHTHUMB = 10;
constexpr INT SM_CXICON = 11;
constexpr INT SM_CYICON = 12;
constexpr INT SM_CXCURSOR = 13;
constexpr INT SM_CYCURSOR = 14;
constexpr INT SM_CYMENU = 15;
constexpr INT SM_CXFULLSCREEN = 16;
constexpr INT SM_CYFULLSCREEN = 17;
constexpr INT SM_CYKANJIWINDOW = 18;
constexpr INT SM_MOUSEPRESENT = 19;
constexpr INT SM_CYVSCROLL = 20;
constexpr INT SM_CXHSCROLL = 21;
constexpr INT SM_DEBUG = 22;
constexpr INT SM_SWAPBUTTON = 23;
constexpr INT SM_CXMIN = 28;
constexpr INT SM_CYMIN = 29;
constexpr INT SM_CXSIZE = 30;
constexpr INT SM_CYSIZE = 31;
constexpr INT SM_CXFRAME = 32;
constexpr INT SM_CYFRAME = 33;
constexpr INT SM_CXMINTRACK = 34;
constexpr INT SM_CYMINTRACK = 35;
constexpr INT SM_CXDOUBLECLK = 36;
constexpr INT SM_CYDOUBLECLK = 37;
constexpr INT SM_CXICONSPACING = 38;
constexpr INT SM_CYICONSPACING = 39;
constexpr INT SM_MENUDROPALIGNMENT = 40;
constexpr INT SM_PENWINDOWS = 41;
constexpr INT SM_DBCSENABLED = 42;
constexpr INT SM_CMOUSEBUTTONS = 43;
constexpr INT SM_CMETRICS = 44;

// Virtual keys that TranslateMessage turns into characters, and a few more.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_MENU = 0x12; // Alt
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_F1 = 0x70;
constexpr UINT VK_F10 = 0x79;

// Classes, resources, metrics.
// 0 when the name is taken for that instance, or the record lacks a name or a procedure.
ATOM RegisterClass(const WNDCLASS *wc);
BOOL UnregisterClass(LPCSTR name, HINSTANCE instance);
// The module's icons come from its resource table; instance 0 gives the system's.
HICON LoadIcon(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
HMENU LoadMenu(HINSTANCE instance, LPCSTR name);
INT GetSystemMetrics(INT index);
DWORD GetTickCount();

// Windows.
HWND GetDesktopWindow();
// x, y, width and height are the outer ones; hMenu 0 takes the class menu.
HWND CreateWindow(LPCSTR cls, LPCSTR caption, DWORD style, INT x, INT y, INT width, INT height,
                  HWND parent, HMENU menu, HINSTANCE instance, void *param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, INT cmdShow);
void UpdateWindow(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable); // nonzero when the window was disabled before
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
void SetWindowText(HWND hwnd, LPCSTR text);
INT GetWindowText(HWND hwnd, LPSTR buf, INT max);
void GetClientRect(HWND hwnd, RECT *rect);
void GetWindowRect(HWND hwnd, RECT *rect);
HWND GetParent(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// Painting.
HDC GetDC(HWND hwnd); // 0 or the desktop: the screen's context
INT ReleaseDC(HWND hwnd, HDC hdc);
void InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase); // null rect: the client area
void ValidateRect(HWND hwnd, const RECT *rect);
BOOL GetUpdateRect(HWND hwnd, RECT *rect, BOOL erase);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT *ps);
void EndPaint(HWND hwnd, const PAINTSTRUCT *ps);

// Scroll bars of a window (SB_HORZ, SB_VERT). The range is limited to 32767 steps.
void SetScrollRange(HWND hwnd, INT bar, INT min, INT max, BOOL redraw);
INT SetScrollPos(HWND hwnd, INT bar, INT pos, BOOL redraw); // the previous position
INT GetScrollPos(HWND hwnd, INT bar);
void GetScrollRange(HWND hwnd, INT bar, INT *min, INT *max);

// Menus.
HMENU GetMenu(HWND hwnd);
// The previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED), or -1 when there is no such item.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
BOOL DestroyMenu(HMENU menu);

// The queue.
BOOL GetMessage(MSG *msg, HWND hwnd, UINT first, UINT last); // 0 for WM_QUIT
BOOL TranslateMessage(const MSG *msg);
LONG DispatchMessage(const MSG *msg);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(INT exitCode);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Timers. The period is in milliseconds of the machine's clock (at least 1). Without a
// window the id is made up and returned. 0 on failure: a bad window, or 32 timers already.
UINT SetTimer(HWND hwnd, UINT id, UINT ms, FARPROC proc = nullptr);
BOOL KillTimer(HWND hwnd, UINT id);

// Message boxes: modal, the answer is the button's id (0 when a WM_QUIT ended the box).
INT MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

// Dialogs.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);
// Modal: -1 when the template is missing; else EndDialog's result (0 when a WM_QUIT ended it).
INT DialogBox(HINSTANCE instance, LPCSTR templ, HWND owner, FARPROC dlgproc);
void EndDialog(HWND dlg, INT result);
HWND GetDlgItem(HWND dlg, INT id);
INT GetDlgCtrlID(HWND hwnd);
void SetDlgItemText(HWND dlg, INT id, LPCSTR text);
INT GetDlgItemText(HWND dlg, INT id, LPSTR buf, INT max); // at most max - 1 characters and NUL
LRESULT SendDlgItemMessage(HWND dlg, INT id, UINT message, WPARAM wParam, LPARAM lParam);
void CheckDlgButton(HWND dlg, INT id, UINT check);
void CheckRadioButton(HWND dlg, INT first, INT last, INT check);
UINT IsDlgButtonChecked(HWND dlg, INT id);

// Help: HELP_INDEX (or HELP_CONTENTS, HELP_CONTEXT) opens the file at its index, HELP_QUIT
// closes the help. FALSE when the file was not found (a message box has said so).
BOOL WinHelp(HWND hwnd, LPCSTR file, UINT command, DWORD data);
