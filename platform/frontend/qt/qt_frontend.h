// qt_frontend.h  The front end that shows the window system on the desktop with Qt Widgets: the
// main window with its menu bar, scroll bars and client pixels, message boxes, dialogs and the
// help.
//
// It follows the rules of frontend.h. Nothing here ever runs a toolkit loop of its own: wait()
// processes Qt's events until the deadline (in one iteration of GLib's main context where Qt
// runs on it, qt_glib_wait.h), boxes and dialogs are shown window-modal without
// blocking, and everything the user does goes back to the core through Input.
//
// The loader runs the program with it like this:
//
//     platform::loader::Boot boot;                        // the machine, on the host's clock
//     platform::win::set_module_resources(&TrafgramRes);
//     return platform::frontend::run_with_qt(argc, argv, boot.clock(), [] {
//         return WINMAIN(platform::win::module_instance(), 0, "", SW_SHOWNORMAL);
//     }, note_of_vector);                                 // optional: the driver list's tooltips
//
// A QApplication must exist before a QtFrontEnd is made.
#pragma once
#include "platform/dos/clock.h"
#include "platform/frontend/qt/qt_util.h"
#include "platform/win/frontend.h"

#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class QDialog;
class QMainWindow;
class QMenuBar;
class QMessageBox;
class QScrollBar;
class QTextBrowser;
class QWidget;

namespace platform::frontend {

class GlibWait;
class QtBox;
class QtDialog;
class QtHelp;
class QtMainWindow;

// The windows of each kind are in qt_main_window.h, qt_box.h, qt_dialog.h and qt_help.h.
class QtFrontEnd final : public FrontEnd {
  public:
    // clock: the one the core is installed with; deadlines of wait() are in its milliseconds.
    explicit QtFrontEnd(dos::Clock &clock);
    ~QtFrontEnd() override;
    QtFrontEnd(const QtFrontEnd &) = delete;
    QtFrontEnd &operator=(const QtFrontEnd &) = delete;

    // The notes that a dialog's list entries naming driver vectors ("Vector 60") show as
    // tooltips; for dialogs opened from now on.
    void set_vector_notes(VectorNotes notes);

    void attach(Input *input) override;
    INT system_metric(INT index) const override;
    std::optional<POINT> dialog_base_units() const override;

    void create_window(const WindowView &window) override;
    void update_window(const WindowView &window) override;
    void destroy_window(HWND hwnd) override;
    void set_menu_item(HWND hwnd, UINT id, UINT state) override;
    void set_scroll_bar(HWND hwnd, INT bar, const ScrollBarView &bar_view) override;
    void show_menu_track(HWND hwnd, const MenuTrackView &track) override;
    void show_pixels(HWND hwnd, HBITMAP surface) override;

    void open_box(const BoxView &box) override;
    void close_box(HWND box) override;

    void open_dialog(const DialogView &dialog) override;
    void update_control(HWND dialog, const ControlView &control) override;
    void close_dialog(HWND dialog) override;

    void open_help(const HelpView &help) override;
    void close_help_window() override;

    void wait(std::optional<std::uint64_t> deadline_ms) override;

    // The widgets that show the core's things, for tests and screenshots; nullptr when there
    // is no such thing (any more).
    QMainWindow *main_window(HWND hwnd) const;
    QMenuBar *menu_bar(HWND hwnd) const;
    QWidget *client_widget(HWND hwnd) const;
    QScrollBar *scroll_bar(HWND hwnd, INT bar) const; // SB_HORZ or SB_VERT
    QMessageBox *box_widget(HWND box) const;
    QDialog *dialog_widget(HWND dialog) const;
    QWidget *control_widget(HWND dialog, HWND control) const;
    QTextBrowser *help_widget() const;

  private:
    QtMainWindow *window(HWND hwnd) const;
    QtDialog *dialog(HWND hwnd) const;
    QWidget *owner_widget(HWND owner) const;

    void wait_with_timer(std::uint64_t remaining_ms);

    dos::Clock &clock_;
    // Waits in one iteration of GLib's main context with the deadline as the poll's time-out
    // (qt_glib_wait.h); null where that does not apply, or with TG_PLAIN_WAIT=1.
    std::unique_ptr<GlibWait> glib_;
    QTimer wake_; // ends Qt's own wait at its deadline; kept, so that a wait only re-arms it
    SystemMetrics metrics_{};
    Reports reports_;
    VectorNotes notes_;
    std::map<HWND, std::unique_ptr<QtMainWindow>> windows_;
    std::map<HWND, std::unique_ptr<QtDialog>> dialogs_;
    std::map<HWND, std::unique_ptr<QtBox>> boxes_;
    std::unique_ptr<QtHelp> help_;
};

// Runs a program on the Qt front end and returns its result: makes the QApplication (unless
// one is there already), a QtFrontEnd on the clock given and the window system on both, then
// calls program() (the program's WINMAIN). Qt takes its own options (-platform, -display ...)
// out of argv. When the program returns, the windows it left are destroyed, then the front end
// and the application go: no USER or GDI call may follow that needs fonts. notes: what the
// driver list's entries show as tooltips (see set_vector_notes).
int run_with_qt(int argc, char **argv, dos::Clock &clock, const std::function<int()> &program,
                VectorNotes notes = {});

} // namespace platform::frontend
