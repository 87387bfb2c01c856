// context.cpp  The current context, and what a context does when it starts and ends.
#include "platform/win/context.h"

#include "platform/win/user_core.h"

#include <utility>

namespace platform::win {

Context::Context(dos::Machine *machine)
    : dos::MachineContext(machine), gdi_(detail::make_gdi_table()) {}

Context::~Context() {
    if (core_) detach(nullptr);
}

Context *Context::current() {
    // Every dos::MachineContext is a Context.
    return static_cast<Context *>(dos::MachineContext::current());
}

void Context::set_hooks(UserHooks hooks) {
    hooks_ = std::move(hooks);
}

std::unique_ptr<detail::Core> Context::attach(frontend::FrontEnd &front_end, dos::Clock &clock) {
    return std::exchange(core_, std::make_unique<detail::Core>(*this, front_end, clock));
}

void Context::detach(std::unique_ptr<detail::Core> previous) {
    // Windows free their surfaces and contexts through the GDI's entry points, into this
    // context's table, whichever context is current.
    const Reentry current(*this);
    if (core_) core_->teardown();
    core_ = std::move(previous);
}

} // namespace platform::win
