// qt_menu.h  A main window's menu bar, built from the core's menu, and the keys that work it
// as the platform's menus are worked: F10 and Alt select it, a letter goes to the items that
// start with it.
#pragma once
#include "platform/frontend/qt/qt_util.h"

#include <utility>
#include <vector>

class QAction;
class QMainWindow;
class QMenuBar;
class QWidget;

namespace platform::frontend {

class QtMenuBar {
  public:
    // A pick of an item is told as pick_menu(hwnd, its id).
    QtMenuBar(QMainWindow &main, HWND hwnd, const std::vector<MenuPopupView> &menu,
              Reports &reports);
    QtMenuBar(const QtMenuBar &) = delete;
    QtMenuBar &operator=(const QtMenuBar &) = delete;

    void set_item(UINT id, UINT state);
    // The height the main window's layout gives the bar at that width.
    int height(int width) const;
    QMenuBar *widget() const { return bar_; }

  private:
    QMenuBar *bar_ = nullptr; // the main window's child
    std::vector<std::pair<UINT, QAction *>> items_;
};

// Selects the menu bar of the window that `to` is in, as a tap of Alt does.
void tap_alt(QWidget *to);

} // namespace platform::frontend
