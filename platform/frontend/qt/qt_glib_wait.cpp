// qt_glib_wait.cpp  One iteration of GLib's main context with a deadline (see the header).
#include "platform/frontend/qt/qt_glib_wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace platform::frontend {

namespace {
constexpr std::uint64_t kDayNs = 86'400'000'000'000;
} // namespace

std::unique_ptr<GlibWait> GlibWait::make() {
    if (const char *plain = std::getenv("TG_PLAIN_WAIT"); plain && *plain && *plain != '0')
        return nullptr;
    // Qt's GLib dispatcher for this thread runs on the default context.
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib") ||
        !QCoreApplication::instance() ||
        QCoreApplication::instance()->thread() != QThread::currentThread())
        return nullptr;
    return std::unique_ptr<GlibWait>(new GlibWait);
}

GlibWait::GlibWait() : context_(g_main_context_default()), fds_(8) {}

GlibWait::~GlibWait() = default;

bool GlibWait::wait(std::uint64_t remaining_ns) {
    // As g_main_context_iteration: the context is taken for the iteration (the application's
    // thread owns it already, so this only counts), prepared, queried, polled, checked and
    // dispatched.
    if (!g_main_context_acquire(context_)) return false;
    gint priority = 0;
    const bool ready = g_main_context_prepare(context_, &priority);
    gint timeout = -1, n = 0;
    while ((n = g_main_context_query(context_, priority, &timeout, fds_.data(),
                                     gint(fds_.size()))) > gint(fds_.size()))
        fds_.resize(std::size_t(n));
    std::uint64_t ns = std::min(remaining_ns, kDayNs);
    if (ready)
        ns = 0;
    else if (timeout >= 0)
        ns = std::min(ns, std::uint64_t(timeout) * 1'000'000);
    // GLib's own poll is poll(2) on the same records, which takes only milliseconds: ppoll
    // ends at the deadline to the nanosecond. Another poll function is called as GLib would.
    const GPollFunc own = g_main_context_get_poll_func(context_);
    static_assert(sizeof(GPollFD) == sizeof(pollfd));
    if (own == g_poll) {
        const timespec t{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        ::ppoll(reinterpret_cast<pollfd *>(fds_.data()), nfds_t(n), &t, nullptr);
    } else if (own) {
        own(fds_.data(), guint(n),
            gint(std::min<std::uint64_t>((ns + 999'999) / 1'000'000, INT_MAX)));
    }
    if (g_main_context_check(context_, priority, fds_.data(), n)) g_main_context_dispatch(context_);
    g_main_context_release(context_);
    return true;
}

} // namespace platform::frontend
