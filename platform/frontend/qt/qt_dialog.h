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
class QMargins;
class QPoint;
class QString;
class QWidget;

namespace platform::frontend {

class QtControl;
class QtDialogWidget;

// The font of every dialog control.
QFont dialog_font();
// The dialog base units of that font, as the platform measures its dialog font.
std::optional<POINT> dialog_font_units();

// The frame of a dialog or a box, as the platform's: a caption with the system menu and the
// close button only, no minimize or maximize, a fixed size (client_width wide, or as wide as
// the caption needs), above its owner.
void fix_frame(QWidget &w, int client_width, int client_height);
// The client width a caption needs: its text in the title bar's font, the system menu's and
// the close button's boxes beside it.
int caption_width(const QString &caption);
// The frame around a window's client area: the host's once the window is shown in it, else
// a generous guess.
QMargins frame_margins(const QWidget &w);
// Moves a window so that its frame's top-left is at `at`, as near to it as the window can
// stand wholly inside the available area of the screen that holds `owner` (the primary
// screen without one); a window larger than that area keeps its caption inside.
void place_within_screen(QWidget &w, QPoint at, const QWidget *owner);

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
