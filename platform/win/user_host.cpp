// user_host.cpp  What runs the window system: the scope that attaches a core on a front end
// and a clock to the current context, and the module's resources and hooks in that context.
#include "platform/win/user_core.h"

#include "platform/win/context.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace platform::win::detail {

namespace {

constexpr HINSTANCE kModuleInstance = 0x0100;

} // namespace

std::size_t copy_text(const std::string &text, LPSTR buf, INT max) {
    if (!buf || max <= 0) return 0;
    const std::size_t n = std::min(text.size(), std::size_t(max - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
    return n;
}

Core *core() {
    Context *c = Context::current();
    return c ? c->core() : nullptr;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string name_text(LPCSTR name) {
    if (!name) return {};
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(name));
    return name;
}

} // namespace platform::win::detail

using namespace platform::win::detail;

namespace platform::win {

UserScope::UserScope(frontend::FrontEnd &front_end, dos::Clock &clock) {
    context_ = Context::current();
    if (!context_) {
        // A window system needs a GDI to draw with: a context of its own, with no machine
        // (there is none outside a context).
        own_ = std::make_unique<Context>();
        context_ = own_.get();
    }
    previous_ = context_->attach(front_end, clock);
}

UserScope::~UserScope() {
    context_->detach(std::move(previous_));
}

void set_module_resources(const ResourceTable *table) {
    if (Context *c = Context::current()) c->set_resources(table);
}

void set_default_places_taken(int n) {
    if (Context *c = Context::current()) c->set_default_places_taken(std::max(0, n));
}

HINSTANCE module_instance() {
    return kModuleInstance;
}

void set_hooks(UserHooks h) {
    if (Context *c = Context::current()) c->set_hooks(std::move(h));
}

bool pump_until(const std::function<bool()> &done) {
    Core *c = core();
    return c ? c->modal_loop(done) : false;
}

} // namespace platform::win
