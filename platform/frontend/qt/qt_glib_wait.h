// qt_glib_wait.h  A fast path of the Qt front end's wait: one iteration of GLib's main context
// run by the front end itself, its poll ending at the wait's deadline, in place of Qt's own
// wait with a single-shot timer at the deadline.
//
// Qt's event loop on Linux runs on GLib's default main context: its posted events, its timers
// and the display's events are sources there. An iteration of that context, as
// g_main_context_iteration makes it but with the deadline as the poll's time-out, keeps the
// windows working as Qt's own wait does, and a deadline costs no QTimer to arm, fire and
// dispatch through Qt's timer list.
//
// Measured (bench/paired.sh, 20 s, one copy of each on each of 14 CPUs, the Qt program at
// SamplingTime 100 with DosSynchro off): Qt's own wait with a timer (TG_PLAIN_WAIT=1) cost
// 1.19x this one (quartiles 1.12-1.27), so it saves 16% of a sample's CPU.
//
// TG_PLAIN_WAIT=1 in the environment turns it off, to compare: the front end then waits as
// frontend.h describes, with QCoreApplication::processEvents and a single-shot QTimer.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GPollFD GPollFD;

namespace platform::frontend {

class GlibWait {
  public:
    // The wait, or null where it does not apply: TG_PLAIN_WAIT is set, Qt runs another event
    // dispatcher, or this is not the application's thread.
    static std::unique_ptr<GlibWait> make();
    ~GlibWait();
    GlibWait(const GlibWait &) = delete;
    GlibWait &operator=(const GlibWait &) = delete;

    // One iteration that waits at most remaining_ns for something to come; false when the
    // context belongs to another thread now (then Qt's own wait is to be used).
    bool wait(std::uint64_t remaining_ns);

  private:
    GlibWait();
    GMainContext *context_;
    std::vector<GPollFD> fds_;
};

} // namespace platform::frontend
