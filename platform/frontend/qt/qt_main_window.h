// qt_main_window.h  A top-level window of the core on the desktop: the host's frame with the
// caption and icon, the menu bar, two scroll bars and the client area that shows the window's
// surface. The window's sizes are the core's; the user's resize, scroll, close and keys go
// back to it.
// The client area shows the surface in whole pixels on any screen (qt_client_area.h); the
// window's sizes follow it.
#pragma once
#include "platform/frontend/qt/qt_util.h"

#include <QSize>

#include <array>
#include <deque>
#include <memory>
#include <optional>

class QMainWindow;
class QMenuBar;
class QScrollBar;
class QWidget;

namespace platform::frontend {

class QtMenuBar;
class QtClientArea;
class QtClientFrame;
class QtMainWidget;

class QtMainWindow {
  public:
    // metrics: the front end's, which stay while the window does.
    QtMainWindow(const WindowView &view, Reports &reports, const SystemMetrics &metrics);
    ~QtMainWindow();
    QtMainWindow(const QtMainWindow &) = delete;
    QtMainWindow &operator=(const QtMainWindow &) = delete;

    void update(const WindowView &view);
    void set_menu_item(UINT id, UINT state);
    void show_menu_track(const MenuTrackView &track);
    void set_scroll_bar(INT bar, const ScrollBarView &view); // SB_HORZ or SB_VERT
    void show_pixels(HBITMAP surface);

    QMainWindow *widget() const;
    QMenuBar *menu_bar() const; // nullptr: the window has no menu
    QWidget *client() const;
    QScrollBar *scroll_bar(INT bar) const;

  private:
    struct Bar {
        QScrollBar *widget = nullptr;
        ScrollBarView view;
        int drag_pos = 0;
    };

    INT metric(INT index) const;
    // Qt's pixels for one of the surface's, on the window's screen now.
    double pixel_size() const;
    QSize client_size() const; // the core's client area, in Qt's pixels
    QSize target() const;
    void place_children();
    void fit_window();
    void apply_bar(INT which, const ScrollBarView &view);
    void apply(const WindowView &view, bool first);
    void frame_resized();
    void bar_action(INT which, int action);
    void bar_released(INT which);
    QScrollBar *make_bar(INT which);

    Reports &reports_;
    const SystemMetrics &metrics_;
    std::unique_ptr<QtMainWidget> main_;
    QtClientFrame *frame_ = nullptr; // children of main_
    QtClientArea *client_ = nullptr;
    QWidget *corner_ = nullptr;
    std::unique_ptr<QtMenuBar> menu_;
    std::array<Bar, 2> bars_;    // SB_HORZ, SB_VERT
    WindowView view_;            // as the core last gave it
    std::deque<QSize> reported_; // client sizes reported and not yet applied by the core
};

} // namespace platform::frontend
