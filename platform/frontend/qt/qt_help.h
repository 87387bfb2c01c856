// qt_help.h  The help: a window of its own, not modal, that shows one section of the help
// file with its link lines as links and, away from the index, a link back to it. Following a
// link is told to the core, which shows the help again at that section.
#pragma once
#include "platform/frontend/qt/qt_util.h"

#include <cstddef>

class QTextBrowser;

namespace platform::frontend {

class QtHelpWidget;

class QtHelp {
  public:
    explicit QtHelp(Reports &reports);
    ~QtHelp();
    QtHelp(const QtHelp &) = delete;
    QtHelp &operator=(const QtHelp &) = delete;

    // Shows the view's open section, and the window on top.
    void show(const HelpView &view);
    QTextBrowser *widget() const;

  private:
    void show_section(std::size_t index);

    Reports &reports_;
    HelpView view_;
    Held<QtHelpWidget> widget_;
};

} // namespace platform::frontend
