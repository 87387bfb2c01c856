// user_host.cpp  What runs the window system: the installed core, the module's resources,
// the hooks, and the scope that installs a core on a front end and a clock.
#include "platform/win/user_core.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace platform::win::detail {

namespace {

Core *g_core = nullptr;

const RESOURCETABLE *g_resources = nullptr;

UserHooks g_hooks;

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
    return g_core;
}

void set_core(Core *c) {
    g_core = c;
}

const RESOURCETABLE *resources() {
    return g_resources;
}

const UserHooks &hooks() {
    return g_hooks;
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

UserScope::UserScope(frontend::FrontEnd &front_end, dos::Clock &clock)
    : core_(std::make_unique<Core>(front_end, clock)), previous_(core()) {
    set_core(core_.get());
}

UserScope::~UserScope() {
    core_->teardown();
    set_core(previous_);
}

void set_module_resources(const ResourceTable *table) {
    g_resources = table;
}

HINSTANCE module_instance() {
    return kModuleInstance;
}

void set_hooks(UserHooks h) {
    g_hooks = std::move(h);
}

bool pump_until(const std::function<bool()> &done) {
    Core *c = core();
    return c ? c->modal_loop(done) : false;
}

} // namespace platform::win
