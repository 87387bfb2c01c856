// qt_controls.h  One control of a dialog as a Qt widget at its pixel rectangle: push button,
// radio button, check box, line edit, drop-down list, list box, text or frame. It shows the
// core's state of the control and tells the core what the user did to it; a text too wide for
// its control is drawn condensed rather than cut.
#pragma once
#include "platform/frontend/qt/qt_util.h"

#include <QFont>

#include <deque>
#include <string>

class QWidget;

namespace platform::frontend {

class QtControl {
  public:
    // Made on the dialog's widget, in the dialog's font; shows nothing until the first apply.
    // notes: what a list's entries that name driver vectors get as tooltips; it outlives the
    // control.
    QtControl(QWidget &dialog, const ControlView &view, Reports &reports, const VectorNotes &notes);
    QtControl(const QtControl &) = delete;
    QtControl &operator=(const QtControl &) = delete;

    // first: the control's state as the dialog opens, all of it shown.
    void apply(const ControlView &view, bool first);

    HWND hwnd() const { return view_.hwnd; }
    const ControlView &view() const { return view_; }
    QWidget *widget() const { return widget_; }
    // Whether the user can click it and give it the focus (texts and frames cannot).
    bool interactive() const;

  private:
    QWidget *make(QWidget &parent, const ControlView &c);
    void typed(const QString &text);
    void row_picked(int row);

    Reports &reports_;
    const VectorNotes &notes_;
    ControlView view_;
    QWidget *widget_ = nullptr;     // the dialog's child
    QFont font_;                    // the dialog's, before any fitting
    std::deque<std::string> typed_; // an edit's texts reported and not yet applied
};

} // namespace platform::frontend
