// boot.h  Starts the emulated machine the way the host is laid out (machine.ini or the
// default) and a platform context on it, current for as long as the boot lasts, as the
// loader does before a program runs.
#pragma once
#include "platform/dos/clock.h"
#include "platform/dos/machine.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"

#include <iostream>
#include <memory>

namespace platform::loader {

class Boot {
  public:
    explicit Boot(std::ostream &err = std::cerr)
        : layout_(machine::load_layout(err)), setup_(clock_, layout_, err),
          context_(setup_.machine()) {}

    const machine::Layout &layout() const { return layout_; }
    machine::MachineSetup &setup() { return setup_; }
    dos::Clock &clock() { return clock_; }
    win::Context &context() { return context_; }

  private:
    dos::RealClock clock_;
    machine::Layout layout_;
    machine::MachineSetup setup_;
    win::Context context_;
};

} // namespace platform::loader
