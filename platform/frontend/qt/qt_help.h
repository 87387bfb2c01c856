// qt_help.h  The help: a window of its own, not modal, that shows one section of the help
// file with its link lines as links and, away from the index, a link back to it. Paragraphs
// are flowed by the window; blocks laid out in columns keep their lines, in a fixed-pitch
// font, with a horizontal scroll bar where they are wider than the window. Following a
// link is told to the core, which shows the help again at that section.
#pragma once
#include "platform/frontend/qt/qt_util.h"

#include <cstddef>

class QTextBrowser;
class QWidget;

namespace platform::frontend {

class QtHelpWidget;

class QtHelp {
  public:
    explicit QtHelp(Reports &reports);
    ~QtHelp();
    QtHelp(const QtHelp &) = delete;
    QtHelp &operator=(const QtHelp &) = delete;

    // Shows the view's open section, and the window on top; opened anew, it is placed by
    // its owner's window (nullptr: none), within that window's screen.
    void show(const HelpView &view, const QWidget *owner);
    QTextBrowser *widget() const;

  private:
    void show_section(std::size_t index);

    Reports &reports_;
    HelpView view_;
    Held<QtHelpWidget> widget_;
};

} // namespace platform::frontend
