// user_host.h  What runs the window system rather than uses it: the loader attaches a core
// with a front end and a clock to the current context (context.h), registers the module's
// resources there, and tests and the scenario runner look inside through plain records.
//
//     platform::win::Context context(machine);            // or loader::Boot
//     platform::win::set_module_resources(&TrafgramRes);  // before WINMAIN
//     platform::dos::VirtualClock clock;
//     platform::frontend::Headless screen(clock);
//     platform::win::UserScope user(screen, clock);       // USER calls work from here on
//     int code = WINMAIN(platform::win::module_instance(), 0, "", SW_SHOWNORMAL);
//
// Without a scope every USER call fails harmlessly (0, FALSE, nothing happens), and so do the
// functions here: they look at the current context's core.
#pragma once
#include "platform/dos/clock.h"
#include "platform/win/frontend.h"
#include "platform/win/resource_types.h"
#include "platform/win/user.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::win {

using frontend::BoxView;
using frontend::ControlKind;
using frontend::ControlView;
using frontend::DialogView;
using frontend::HelpView;
using frontend::MenuItemView;
using frontend::WindowView;

class Context;
namespace detail {
class Core;
}

// One window system on one front end and one clock, in the current context, for as long as
// the scope lives (with no context current, in a context of its own without a machine).
// Scopes nest: the previous core comes back when the inner one ends. At the end, windows
// still alive are destroyed without messages and their surfaces freed.
class UserScope {
  public:
    UserScope(frontend::FrontEnd &front_end, dos::Clock &clock);
    ~UserScope();
    UserScope(const UserScope &) = delete;
    UserScope &operator=(const UserScope &) = delete;

  private:
    std::unique_ptr<Context> own_;
    Context *context_ = nullptr;
    std::unique_ptr<detail::Core> previous_;
};

// The module's resources: menus, dialog templates, icons. One table in the current context,
// kept by pointer (the table must outlive its use); nullptr removes it. Without a context it
// goes nowhere.
using ResourceTable = RESOURCETABLE;
void set_module_resources(const ResourceTable *table);
// The instance handle of the one module; WINMAIN receives it.
HINSTANCE module_instance();

// How many windows placed by default (CW_USEDEFAULT) stand open before the program's first:
// those of other instances on the same desktop, which the loader learns. The platform's one
// window system cascaded the windows of every program; here each has its own, which goes on
// from there. In the current context, for the window systems attached to it from now on.
void set_default_places_taken(int n);

// Called when a message box appears (before it is shown, whether or not it is answered later),
// when a dialog has been built and initialised and is about to be shown, and when the help
// opens. One set in the current context, kept across its scopes; set_hooks({}) removes them.
struct UserHooks {
    std::function<void(const BoxView &)> box;
    std::function<void(const DialogView &)> dialog;
    std::function<void(const HelpView &)> help;
};
void set_hooks(UserHooks hooks);

// Runs the message loop (the same as the nested loops of boxes and dialogs) until done()
// holds; done() is asked before every message and after every wait. False when a WM_QUIT
// came first: it is posted again and the loop left.
bool pump_until(const std::function<bool()> &done);

// Looking inside.
struct UserCounts {
    long windows = 0;  // top-level windows of the program
    long dialogs = 0;  // open dialogs
    long controls = 0; // their controls
    long boxes = 0;    // open message boxes
    long timers = 0;
    long menus = 0;
    long window_dcs = 0; // contexts from GetDC and BeginPaint not yet released
    long proc_instances = 0;
    long posted = 0; // messages and input waiting in the queue
};
UserCounts user_counts();

struct TimerView {
    HWND hwnd = 0;
    UINT id = 0;
    UINT period = 0;
    std::uint64_t next_due = 0; // clock milliseconds
    bool callback = false;
};

std::vector<WindowView> top_windows(); // in creation order
std::optional<WindowView> window_view(HWND hwnd);
struct MenuEntry {
    std::string popup; // the popup's text, '&' kept
    MenuItemView item;
};
std::vector<MenuEntry> menu_items(HWND hwnd); // every item of the window's menu, in order
std::vector<BoxView> open_boxes();            // oldest first; the last is on top
std::vector<DialogView> open_dialogs();       // oldest first
std::optional<HelpView> help_view();          // the open help window
std::vector<TimerView> timers();              // in creation order
const frontend::IconImage *icon_image(HICON icon);
HWND focus_window();
// The menu bar of the window as the keyboard works it (popup -1: not selected).
frontend::MenuTrackView menu_track(HWND hwnd);

} // namespace platform::win
