// context.cpp  The current context, and what a context does when it starts and ends.
#include "platform/win/context.h"

#include "platform/win/user_core.h"

#include <utility>

namespace platform::win {

namespace {

// The one mutable global of the window system: the program's entry points are free functions
// of the platform it was written for and have no other way to their context.
Context *g_current = nullptr;

} // namespace

Context::Context(dos::Machine *machine)
    : machine_(machine), machine_scope_(machine), gdi_(detail::make_gdi_table()),
      previous_(g_current) {
    g_current = this;
}

Context::~Context() {
    if (core_) detach(nullptr);
    g_current = previous_;
}

Context *Context::current() {
    return g_current;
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
    Context *const was = std::exchange(g_current, this);
    if (core_) core_->teardown();
    core_ = std::move(previous);
    g_current = was;
}

} // namespace platform::win
