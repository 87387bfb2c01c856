// context.h  One running platform: the machine the program's interrupt calls reach, the GDI's
// handle table, the module's resources and hooks, and the window system while a front end is
// attached. The program's entry points (CreatePen, GetMessage, int86, ...) work on the
// current context; without one every call fails harmlessly (0, FALSE, nothing happens).
//
//     platform::win::Context context(setup.machine());   // current from here on
//     platform::win::set_module_resources(&TrafgramRes); // into the current context
//     platform::win::UserScope user(screen, clock);      // a window system in it
//
// Contexts nest: the previous one comes back when the inner one ends, with its own objects,
// windows and machine as they were; a handle of one means nothing in another. Scopes made
// inside a context end before it.
//
// The one "current context" pointer behind the program's free functions is the DOS layer's
// (dos::MachineContext, of which this class is the one kind), so that int86 finds the machine
// without knowing the window system.
//
// The machine is lent, not owned: machines are built in several ways (from the host's layout
// with drivers whose polling threads their setup joins, or as a test's small machine with
// recorders it looks at), and what built one keeps what it installed alive; the context only
// makes the machine current for its own lifetime, so it is made after the machine and ends
// before it. loader::Boot bundles the three for a program.
#pragma once
#include "platform/dos/machine.h"
#include "platform/win/profile.h"
#include "platform/win/user_host.h"

#include <memory>

namespace platform::win {

class GdiTable; // the GDI's objects behind their handles (gdi.cpp)
namespace detail {
struct GdiTableDeleter {
    void operator()(GdiTable *table) const;
};
std::unique_ptr<GdiTable, GdiTableDeleter> make_gdi_table();
} // namespace detail

class Context final : public dos::MachineContext {
  public:
    // Without a machine (nullptr): interrupt calls find nothing behind any vector.
    Context() : Context(nullptr) {}
    explicit Context(dos::Machine &machine) : Context(&machine) {}
    explicit Context(dos::Machine *machine);
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    // The innermost live context, or nullptr.
    static Context *current();

    GdiTable &gdi() { return *gdi_; }
    // The profile writes that wait to be written.
    ProfileWrites &profile_writes() { return profile_writes_; }

    // The module's menus, dialog templates and icons, kept by pointer (the table must outlive
    // its use); nullptr removes it.
    void set_resources(const ResourceTable *table) { resources_ = table; }
    const ResourceTable *resources() const { return resources_; }
    // Kept across the window systems attached to this context.
    void set_hooks(UserHooks hooks);
    const UserHooks &hooks() const { return hooks_; }

    // Windows placed by default that stand open before this program's first (see
    // user_host.h); each window system attached to this context cascades on from them.
    void set_default_places_taken(int n) { default_places_taken_ = n; }
    int default_places_taken() const { return default_places_taken_; }

    // The window system attached, or nullptr.
    detail::Core *core() const { return core_.get(); }
    // Attaches a window system on a front end and a clock; the one it replaces is handed
    // back, to be given to detach() when this one ends.
    std::unique_ptr<detail::Core> attach(frontend::FrontEnd &front_end, dos::Clock &clock);
    // The attached window system's windows go without messages and the front end is told;
    // `previous` comes back.
    void detach(std::unique_ptr<detail::Core> previous);

  private:
    // Written when the context ends, after its windows have gone.
    ProfileWrites profile_writes_;
    std::unique_ptr<GdiTable, detail::GdiTableDeleter> gdi_;
    const ResourceTable *resources_ = nullptr;
    UserHooks hooks_;
    int default_places_taken_ = 0;
    std::unique_ptr<detail::Core> core_;
};

} // namespace platform::win
