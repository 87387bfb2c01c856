// boot.h  Starts the emulated machine the way the host is laid out (machine.ini or the
// default) and a platform context on it, current for as long as the boot lasts, as the
// loader does before a program runs. What was wrong with the machine file is told on `err`,
// in the file's order, and a program with windows shows it too (show_machine_problems).
#pragma once
#include "platform/dos/clock.h"
#include "platform/dos/machine.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "platform/win/user.h"

#include <iostream>
#include <memory>
#include <string>

namespace platform::loader {

class Boot {
  public:
    explicit Boot(std::ostream &err = std::cerr)
        : layout_(machine::load_layout(problems_)), setup_(clock_, layout_, problems_),
          context_(setup_.machine()) {
        problems_.print(err);
    }

    const machine::Layout &layout() const { return layout_; }
    const machine::Problems &problems() const { return problems_; }
    machine::MachineSetup &setup() { return setup_; }
    dos::Clock &clock() { return clock_; }
    win::Context &context() { return context_; }

  private:
    dos::RealClock clock_;
    machine::Problems problems_;
    machine::Layout layout_;
    machine::MachineSetup setup_;
    win::Context context_;
};

// The machine file's problems, in one box of the platform's that no window owns, for a user
// who started the program from a menu and sees no terminal; nothing when there are none.
// Shown before the program runs, while its window system is up.
inline void show_machine_problems(const machine::Problems &problems) {
    if (problems.empty()) return;
    std::string text;
    for (const std::string &line : problems.lines())
        text += (text.empty() ? "" : "\n") + line;
    MessageBox(0, text.c_str(), "Trafgram machine", MB_OK | MB_ICONEXCLAMATION);
}

} // namespace platform::loader
