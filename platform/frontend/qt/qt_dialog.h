// qt_dialog.h  A dialog of the core: a window of the dialog's client size with its controls,
// modal on its owner and shown without blocking. Only the core ends it: Escape and the close
// button ask it to, and Enter and Tab go to its dialog manager.
#pragma once
#include "platform/frontend/qt/qt_util.h"

#include <QFont>

#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace platform::frontend {

class QtControl;
class QtDialogWidget;

// The font of every dialog control.
QFont dialog_font();
// The dialog base units of that font, as the platform measures its dialog font.
std::optional<POINT> dialog_font_units();

class QtDialog {
  public:
    // parent: the owner's widget, nullptr for none; notes: for the controls' list entries,
    // outliving the dialog.
    QtDialog(const DialogView &view, QWidget *parent, Reports &reports, const VectorNotes &notes);
    ~QtDialog();
    QtDialog(const QtDialog &) = delete;
    QtDialog &operator=(const QtDialog &) = delete;

    void update_control(const ControlView &control);
    // nullptr once Qt deleted it with its owner.
    QDialog *widget() const;
    QtControl *control(HWND hwnd) const;

  private:
    Reports &reports_;
    std::vector<std::unique_ptr<QtControl>> controls_; // template order
    Held<QtDialogWidget> widget_; // goes first, while the controls it tells are there
};

} // namespace platform::frontend
