// frontend.h  The seam between the window system's core and what shows it: the core calls a
// FrontEnd to show windows, menus, scroll bars, pixels, message boxes, dialogs and the help,
// and to wait for input; the front end reports what the user did through the core's Input.
// The seam belongs to the window system: front ends include it, the window system never
// includes a front end. Its names are those of the front ends' namespace, platform::frontend.
//
// The core owns every state: windows, the queue, timers, controls. A front end only shows
// that state and reports input; it never dispatches a message or runs program code itself.
//
// Rules for every front end (headless.h is the reference; a Qt front end follows the same):
// - Input methods may be called at any time (normally from inside wait()). They only check
//   and queue; the core applies the input when GetMessage reaches it, in the order it came.
//   They return false for input a user could not give: a grayed item, a disabled window (a
//   box or dialog is open on it), a hidden scroll bar, a disabled control, a wrong answer.
// - wait(deadline) delivers whatever input there is and returns by the deadline (a time of
//   the clock the core was installed with), or, without a deadline, once some input came.
//   Returning early is allowed; the core asks again.
// - Nothing blocks apart from wait(): a box or dialog is shown and wait() returns; the core
//   runs its nested loop and learns the answer through Input.
//
// What a Qt front end must do:
// - wait(): where Qt runs on GLib's main context (Linux), one iteration of that context whose
//   poll ends at the deadline (the clock's wake_ns of it, to the nanosecond; the Qt front
//   end's qt_glib_wait.h); elsewhere, or with TG_PLAIN_WAIT=1, processEvents(WaitForMoreEvents)
//   with a single-shot QTimer at the deadline. processEvents with AllEvents when the deadline
//   has already passed, WaitForMoreEvents alone without one. Never exec() anything (no
//   QDialog::exec, no QMessageBox::exec): open()/show() with window modality and report
//   through Input.
// - create_window(): a top-level window with the caption, the icon, a menu bar built from
//   the menu (items without '&' or with it as a mnemonic; grayed items disabled), two
//   scroll bars and a widget of exactly the client size that paints the surface's pixels
//   (platform::win::bitmap_pixels) at 1:1. The scroll bars are SM_CXVSCROLL / SM_CYHSCROLL
//   thick and shown as the core says, so that the widget's size is the core's client size.
//   The frame and caption are the host's; only the client size matters.
// - show_pixels(): repaint the widget from the surface, only the part that changed (update(),
//   or straight into the window's backing store where that is plain, qt_direct_paint.h;
//   TG_PLAIN_PAINT=1 always updates); also repaint from it
//   on any expose, without telling the core.
// - update_window(): apply caption, visibility and client size; when the user resizes the
//   window, report the new widget size with Input::resize (not while the core's own change
//   is being applied, to avoid echoing it back).
// - set_scroll_bar(): range, position, visibility, without emitting a scroll report. Report
//   user actions as scroll(code, pos): arrows SB_LINEUP / SB_LINEDOWN, the trough SB_PAGEUP
//   / SB_PAGEDOWN, dragging SB_THUMBTRACK with the position, the release SB_THUMBPOSITION
//   then SB_ENDSCROLL. After each report put the bar back where the core last set it.
// - Menu: triggered actions call pick_menu(hwnd, id). Close button: close(hwnd). Keys on the
//   client widget: key(hwnd, virtual key), F10 and Alt alone among them; Alt with a letter
//   menu_key(). The core works the menu bar from the keyboard and says what to show with
//   show_menu_track(); meanwhile the keys in an open menu go to key() too. A menu the mouse
//   opens reports menu_opened(), one it closes end_menu().
// - open_box(): a window-modal QMessageBox with the caption, text, icon from the style's
//   MB_ICON bits and the view's buttons, its default one the default; a button reports
//   answer_box(box, its answer); Escape and closing it report cancel_box(box).
// - open_dialog(): a window-modal QDialog of the dialog's client size with the caption and
//   each control placed at its pixel rectangle: push button, radio button, check box, line
//   edit (with a frame when WS_BORDER), read-only combo box (entries, current selection, or
//   none), list widget (vertical scroll bar), label, frame (a QFrame box, black for
//   SS_BLACKFRAME). Disabled controls disabled, the focused one focused; the marks of focus
//   (a dotted rectangle round a button's text) and of the default push button (a heavier
//   border) drawn from the view, not from the host's focus. User actions:
//   click(control), pick_entry(control, index) when the user picks an entry,
//   set_text(control, text) when an edit's text changes, focus(control) on focus in.
//   The close button and Escape report cancel_dialog(dialog); Enter and Tab (Shift+Tab)
//   anywhere in the dialog report dialog_key(): the core picks the button and the next
//   focus. update_control() applies a control's new state without reporting it back;
//   close_dialog() closes it.
// - open_help(): a non-modal window with the caption showing the section `open`, its link
//   lines as links and, away from the index, a link back to it; following one reports
//   help_link(section). It comes again for an open help when another section is shown.
//   close_help_window() closes it; the user closing it reports help_closed().
#pragma once
#include "platform/win/user.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::frontend {

struct ScrollBarView {
    INT min = 0, max = 100, pos = 0;
    bool visible = false;
};

struct MenuItemView {
    UINT id = 0;
    std::string text;        // as in the resource, '&' included
    UINT state = MF_ENABLED; // MF_ENABLED, MF_GRAYED or MF_DISABLED
    bool separator = false;
    bool pickable() const { return state == MF_ENABLED && !separator; }
};

struct MenuPopupView {
    std::string text;
    UINT id = 0; // nonzero: a command on the menu bar itself, without items
    UINT state = MF_ENABLED;
    std::vector<MenuItemView> items;
};

// The menu bar worked from the keyboard: the title selected, whether its menu is open and the
// item highlighted in it (an index into the popup's items, separators counted).
struct MenuTrackView {
    INT popup = -1; // -1: the bar is not selected
    bool open = false;
    INT item = -1; // -1: none
    bool operator==(const MenuTrackView &) const = default;
};

struct IconImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb; // row after row, 0xAARRGGBB, alpha 0 where clear
};

struct WindowView {
    HWND hwnd = 0;
    std::string caption;
    DWORD style = 0;
    INT x = 0, y = 0, width = 0, height = 0; // outer, on the screen
    INT client_width = 0, client_height = 0;
    std::vector<MenuPopupView> menu; // empty: no menu bar
    ScrollBarView hscroll, vscroll;
    HBITMAP surface = 0; // the client area's pixels
    HICON icon = 0;
    bool visible = false, enabled = true;
};

struct BoxButtonView {
    std::string text; // '&' marks the mnemonic
    INT answer = 0;   // IDOK, IDCANCEL, ...
};

struct BoxView {
    HWND box = 0, owner = 0;
    std::string caption, text;
    UINT style = 0;
    std::vector<BoxButtonView> buttons; // in the order they stand
    std::size_t default_button = 0;     // the one Enter presses
    std::optional<INT> escape;          // what Escape and the close button answer, if anything
};

enum class ControlKind { Button, Radio, Check, Edit, Combo, ListBox, Static, Frame };
const char *kind_name(ControlKind kind); // "button", "radio", ... as the kinds read

struct ControlView {
    HWND hwnd = 0;
    INT id = -1;
    ControlKind kind = ControlKind::Static;
    DWORD style = 0;
    std::string text; // an edit's text, a button's or static's caption ('&' kept), the
                      // selected entry of a combo box, "" for a list box
    INT x = 0, y = 0, width = 0, height = 0; // pixels in the dialog's client area
    bool enabled = true, visible = true, checked = false, focused = false;
    // A push button that Enter presses now: the focused push button, else the dialog's
    // default (DEFPUSHBUTTON, else IDOK). It shows a heavier border.
    bool is_default = false;
    std::vector<std::string> entries; // combo and list boxes
    INT selection = -1;               // index of the selected entry, -1 for none
    INT sel_start = 0, sel_end = 0;   // an edit's selection
};

struct DialogView {
    HWND hwnd = 0, owner = 0;
    std::string templ, caption;
    DWORD style = 0;
    INT x = 0, y = 0, width = 0, height = 0; // outer, on the screen
    INT client_width = 0, client_height = 0;
    INT base_x = 0, base_y = 0;        // the dialog base units the template was converted with
    std::vector<ControlView> controls; // template order
};

// A line of a section's text that leads to another section.
struct HelpLink {
    std::size_t line = 0;    // counted from 0 in the text
    std::size_t section = 0; // where it leads
};

// A run of a section's lines that shows as one piece: a paragraph, whose lines the window
// flows as one text, or a block laid out in columns, shown line by line as it stands, in a
// fixed-pitch font.
struct HelpBlock {
    bool columns = false;
    std::size_t first = 0, count = 0; // lines of the text, counted from 0
};

struct HelpSection {
    std::string heading;
    std::string text; // lines joined with '\n'
    std::vector<HelpLink> links;
    std::vector<HelpBlock> blocks; // in order; blank lines stand between them
};

struct HelpView {
    std::string file; // the path it was read from
    std::string caption;
    HWND owner = 0; // the window the help was asked for
    std::vector<HelpSection> sections;
    std::size_t index = 0; // the section every other one leads back to
    std::size_t open = 0;  // the section shown
};

// What a front end reports; the core implements it.
class Input {
  public:
    virtual bool pick_menu(HWND hwnd, UINT id) = 0;
    virtual bool scroll(HWND hwnd, INT bar, INT code, INT pos) = 0;
    virtual bool resize(HWND hwnd, INT client_width, INT client_height) = 0;
    virtual bool close(HWND hwnd) = 0;
    // A key on the window. F10 and Alt alone (VK_MENU, told at its release) select the menu
    // bar; while the bar is selected every key goes to it, not to the window.
    virtual bool key(HWND hwnd, UINT vk) = 0;
    // A letter or digit with Alt held: the menu of that letter opens.
    virtual bool menu_key(HWND hwnd, UINT vk) = 0;
    // The user opened the menu of title `popup` with the mouse: the keys go to it now.
    virtual bool menu_opened(HWND hwnd, INT popup) = 0;
    // The user closed the open menu with the mouse (a click elsewhere): the bar is left.
    virtual bool end_menu(HWND hwnd) = 0;
    // result 0: the box's default button.
    virtual bool answer_box(HWND box, INT result) = 0;
    virtual bool click(HWND control) = 0;
    virtual bool pick_entry(HWND control, INT index) = 0;
    virtual bool set_text(HWND control, std::string_view text) = 0;
    virtual bool focus(HWND control) = 0;
    // Escape or the close button: the dialog's Cancel.
    virtual bool cancel_dialog(HWND dialog) = 0;
    // A key of the dialog manager pressed in a dialog, wherever its focus is: VK_RETURN,
    // VK_ESCAPE, VK_TAB (with shift: backwards). False for any other key.
    virtual bool dialog_key(HWND dialog, UINT vk, bool shift) = 0;
    // Escape or the close button on a box; false when the box has no answer for them.
    virtual bool cancel_box(HWND box) = 0;
    // A link of the open help section (or the way back to the index) followed. The help is
    // a program of its own: this needs no turn in the queue, and the help is shown again
    // at once with open_help().
    virtual bool help_link(std::size_t section) = 0;
    virtual void help_closed() = 0;

  protected:
    ~Input() = default;
};

class FrontEnd {
  public:
    virtual ~FrontEnd() = default;

    // The core to report to, from the moment it is installed; nullptr when it goes.
    virtual void attach(Input *input) = 0;

    // GetSystemMetrics: SM_CXSCREEN and SM_CYSCREEN are the screen, the rest fixed sizes.
    virtual INT system_metric(INT index) const = 0;

    virtual void create_window(const WindowView &window) = 0;
    // Caption, visibility, enabled state, position and sizes changed.
    virtual void update_window(const WindowView &window) = 0;
    virtual void destroy_window(HWND hwnd) = 0;
    virtual void set_menu_item(HWND hwnd, UINT id, UINT state) = 0;
    virtual void set_scroll_bar(HWND hwnd, INT bar, const ScrollBarView &bar_view) = 0;
    // The menu bar's keyboard state changed; it is shown as told, whatever the mouse does,
    // until told popup -1.
    virtual void show_menu_track(HWND hwnd, const MenuTrackView &track) = 0;
    // The client surface's pixels changed (after a context on it was released).
    virtual void show_pixels(HWND hwnd, HBITMAP surface) = 0;

    virtual void open_box(const BoxView &box) = 0;
    virtual void close_box(HWND box) = 0;

    virtual void open_dialog(const DialogView &dialog) = 0;
    virtual void update_control(HWND dialog, const ControlView &control) = 0;
    virtual void close_dialog(HWND dialog) = 0;

    virtual void open_help(const HelpView &help) = 0;
    virtual void close_help_window() = 0;

    virtual void wait(std::optional<std::uint64_t> deadline_ms) = 0;

    // The dialog base units (average character width, height in pixels) of the font the
    // dialog controls are drawn with. Nothing: the core measures the GDI's system font.
    virtual std::optional<POINT> dialog_base_units() const { return std::nullopt; }
};

// The fixed sizes both front ends report: those of a VGA display of the platform (scroll
// bars and thumbs 17, caption 20, menu bar 18, sizing frame 4, dialog frame 4, border 1,
// icons and cursors 32). SM_CXSCREEN, SM_CYSCREEN and the full-screen sizes come from the
// screen given.
using SystemMetrics = std::array<INT, SM_CMETRICS>;
SystemMetrics standard_metrics(INT screen_width, INT screen_height);

// "&Not Modifed" -> "Not Modifed"; "&&" stays one '&'.
std::string without_mnemonic(std::string_view text);

} // namespace platform::frontend
