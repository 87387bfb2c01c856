// qt_box.h  A message box of the core: window-modal on its owner, shown without blocking; its
// buttons, Escape and the close button are told to the core, which ends it.
#pragma once
#include "platform/frontend/qt/qt_util.h"

#include <utility>
#include <vector>

class QAbstractButton;
class QMessageBox;
class QWidget;

namespace platform::frontend {

class QtBoxWidget;

class QtBox {
  public:
    // parent: the owner's widget, nullptr for none.
    QtBox(const BoxView &view, QWidget *parent, Reports &reports);
    ~QtBox();
    QtBox(const QtBox &) = delete;
    QtBox &operator=(const QtBox &) = delete;

    // nullptr once Qt deleted it with its owner.
    QMessageBox *widget() const;

  private:
    void clicked(QAbstractButton *button);

    Reports &reports_;
    HWND hwnd_ = 0;
    std::vector<std::pair<QAbstractButton *, INT>> answers_;
    Held<QtBoxWidget> widget_;
};

} // namespace platform::frontend
