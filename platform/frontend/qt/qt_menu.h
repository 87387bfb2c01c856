// qt_menu.h  A main window's menu bar, built from the core's menu. The core works it from the
// keyboard: the bar shows the title and item the core says, and every key given while the
// core has the bar selected, in the window or in an open menu, goes to the core.
#pragma once
#include "platform/frontend/qt/qt_util.h"

#include <utility>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QObject;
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
    // Shows the bar as the keyboard left it: the selected title highlighted, its menu open
    // with the item highlighted.
    void show_track(const MenuTrackView &track);
    const MenuTrackView &track() const { return track_; }
    // The height the main window's layout gives the bar at that width.
    int height(int width) const;
    QMenuBar *widget() const { return bar_; }

  private:
    QMenuBar *bar_ = nullptr; // the main window's child
    Reports &reports_;
    std::vector<QMenu *> menus_; // by title
    std::vector<std::pair<UINT, QAction *>> items_;
    MenuTrackView track_;
};

// Tells the core of the keys that work the menu bar, on a widget that has the keyboard: Alt
// alone at its release, and letters with Alt. Other keys go on.
void watch_menu_keys(QWidget &widget, HWND hwnd, Reports &reports);

} // namespace platform::frontend
