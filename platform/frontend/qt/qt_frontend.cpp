// qt_frontend.cpp  The Qt front end: keeps the windows of each kind by the core's handles,
// waits in Qt's event loop, and runs a program on a QApplication.
#include "platform/frontend/qt/qt_frontend.h"

#include "platform/frontend/qt/qt_box.h"
#include "platform/frontend/qt/qt_controls.h"
#include "platform/frontend/qt/qt_dialog.h"
#include "platform/frontend/qt/qt_help.h"
#include "platform/frontend/qt/qt_main_window.h"
#include "platform/win/user_host.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>

#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::frontend {

namespace {
constexpr std::uint64_t kDayNs = 86'400'000'000'000;
} // namespace

// One iteration of GLib's default main context, as g_main_context_iteration makes it, except
// that the poll also ends at the caller's deadline, to the nanosecond. Qt's event loop runs on
// that context (its posted events, timers and the display's events are sources there), so the
// windows go on working as in Qt's own wait; a deadline costs no Qt timer to arm, fire and
// dispatch.
//
// While Qt is quiet, a wait leaves GLib's sources alone: it polls the records that the last
// iteration polled, and a full iteration follows only when one of them has something.
// Preparing and checking Qt's sources, cold after each sleep, took about 15 µs a tick, a
// third of what the program's own tick takes. A wait is quiet after an iteration in which
// no source was ready or dispatched, when it ends before GLib's next time-out there, when
// nothing has been done to Qt since (the front end says so), and within a second of that
// iteration, which bounds the wait for anything else that changed Qt's timers on this thread.
// What other threads give Qt (events, the display's input) writes GLib's wake-up record,
// which is among those polled. The context is held by this thread for as long as the front
// end lives (once the QApplication is made it already is; taking it here keeps that true), so
// it is held during each poll, as in GLib's own wait, and GLib wakes it for sources added
// from elsewhere too; Qt's own iterations on this thread take it again over that, as GLib
// lets its owner. Taking it once saves the three rounds of the context's lock that taking
// and leaving it, and asking for its poll function, cost every wait.
struct QtFrontEnd::GlibWait {
    using Steady = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuietSpan{1000};

    GMainContext *context = g_main_context_default();
    std::vector<GPollFD> fds = std::vector<GPollFD>(8);
    // Left by the last full iteration: the records it polled, whether Qt was quiet, when
    // GLib's own next time-out ends, and when the iteration was.
    gint polled = 0;
    bool quiet = false;
    Steady::time_point glib_due{}, last_full{};
    bool touched = true;           // Qt may have been changed on this thread since
    GPollFunc poll_func = nullptr; // the context's, as the last full iteration found it
    const bool held = g_main_context_acquire(context);

    GlibWait() = default;
    GlibWait(const GlibWait &) = delete;
    GlibWait &operator=(const GlibWait &) = delete;
    ~GlibWait() {
        if (held) g_main_context_release(context);
    }

    // False when the context belongs to another thread: then Qt's own wait is used.
    bool wait(std::uint64_t remaining_ns) {
        if (!held) return false;
        const Steady::time_point start = Steady::now();
        const Steady::time_point end =
            start + std::chrono::nanoseconds(std::min<std::uint64_t>(remaining_ns, kDayNs));
        if (quiet && !touched && polled > 0 && end + std::chrono::milliseconds(1) <= glib_due &&
            end <= last_full + kQuietSpan) {
            for (gint i = 0; i < polled; ++i)
                fds[std::size_t(i)].revents = 0;
            poll(fds.data(), polled, remaining_ns);
            if (std::none_of(fds.begin(), fds.begin() + polled,
                             [](const GPollFD &f) { return f.revents != 0; }))
                return true;
            remaining_ns = 0; // something came: it is served, and the wait ends
        }
        touched = false;
        last_full = Steady::now();
        poll_func = g_main_context_get_poll_func(context);
        gint priority = 0;
        const bool ready = g_main_context_prepare(context, &priority);
        gint timeout = -1, n = 0;
        while ((n = g_main_context_query(context, priority, &timeout, fds.data(),
                                         gint(fds.size()))) > gint(fds.size()))
            fds.resize(std::size_t(n));
        polled = n;
        glib_due = timeout < 0 ? Steady::time_point::max()
                               : Steady::now() + std::chrono::milliseconds(timeout);
        std::uint64_t ns = remaining_ns;
        if (ready)
            ns = 0;
        else if (timeout >= 0)
            ns = std::min(ns, std::uint64_t(timeout) * 1'000'000);
        poll(fds.data(), n, ns);
        quiet = !ready;
        if (g_main_context_check(context, priority, fds.data(), n)) {
            quiet = false;
            g_main_context_dispatch(context);
        }
        return true;
    }

    // GLib's own poll is poll(2) on the same records, which takes only milliseconds.
    void poll(GPollFD *f, gint n, std::uint64_t ns) const {
        const GPollFunc own = poll_func;
        static_assert(sizeof(GPollFD) == sizeof(pollfd));
        if (own == g_poll) {
            const std::uint64_t at_most = std::min<std::uint64_t>(ns, kDayNs);
            const timespec t{time_t(at_most / 1'000'000'000), long(at_most % 1'000'000'000)};
            ::ppoll(reinterpret_cast<pollfd *>(f), nfds_t(n), &t, nullptr);
        } else if (own) {
            own(f, guint(n), gint(std::min<std::uint64_t>((ns + 999'999) / 1'000'000, INT_MAX)));
        }
    }
};

QtFrontEnd::QtFrontEnd(dos::Clock &clock) : clock_(clock) {
    // Qt's GLib dispatcher for this thread runs on the default context.
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && dispatcher->inherits("QEventDispatcherGlib") &&
        QCoreApplication::instance() &&
        QCoreApplication::instance()->thread() == QThread::currentThread())
        glib_ = std::make_unique<GlibWait>();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect r = screen ? screen->geometry() : QRect(0, 0, 640, 480);
    metrics_ = standard_metrics(INT(std::min(r.width(), 32767)), INT(std::min(r.height(), 32767)));
}

QtFrontEnd::~QtFrontEnd() {
    // Nothing that the widgets do while they go reaches the core.
    reports_.attach(nullptr);
    Quiet q(reports_);
    help_.reset();
    boxes_.clear();
    dialogs_.clear();
    windows_.clear();
}

QtMainWindow *QtFrontEnd::window(HWND hwnd) const {
    const auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

QtDialog *QtFrontEnd::dialog(HWND hwnd) const {
    const auto it = dialogs_.find(hwnd);
    return it == dialogs_.end() || !it->second->widget() ? nullptr : it->second.get();
}

// The widget a box or dialog belongs to: a window, a dialog, the dialog of a control, a box.
QWidget *QtFrontEnd::owner_widget(HWND owner) const {
    if (!owner) return nullptr;
    if (QtMainWindow *w = window(owner)) return w->widget();
    if (QtDialog *d = dialog(owner)) return d->widget();
    for (const auto &[h, d] : dialogs_)
        if (d->widget() && d->control(owner)) return d->widget();
    if (const auto it = boxes_.find(owner); it != boxes_.end()) return it->second->widget();
    return nullptr;
}

void QtFrontEnd::set_vector_notes(VectorNotes notes) {
    notes_ = std::move(notes);
}

void QtFrontEnd::attach(Input *input) {
    reports_.attach(input);
}

INT QtFrontEnd::system_metric(INT index) const {
    return index >= 0 && index < SM_CMETRICS ? metrics_[std::size_t(index)] : 0;
}

std::optional<POINT> QtFrontEnd::dialog_base_units() const {
    return dialog_font_units();
}

void QtFrontEnd::create_window(const WindowView &window) {
    qt_changed();
    windows_.erase(window.hwnd);
    auto w = std::make_unique<QtMainWindow>(window, reports_, metrics_);
    windows_.emplace(window.hwnd, std::move(w));
}

void QtFrontEnd::update_window(const WindowView &window) {
    qt_changed();
    if (QtMainWindow *w = this->window(window.hwnd)) w->update(window);
}

void QtFrontEnd::destroy_window(HWND hwnd) {
    qt_changed();
    Quiet q(reports_);
    windows_.erase(hwnd);
}

void QtFrontEnd::set_menu_item(HWND hwnd, UINT id, UINT state) {
    qt_changed();
    if (QtMainWindow *w = window(hwnd)) w->set_menu_item(id, state);
}

void QtFrontEnd::set_scroll_bar(HWND hwnd, INT bar, const ScrollBarView &bar_view) {
    qt_changed();
    if (QtMainWindow *w = window(hwnd)) w->set_scroll_bar(bar, bar_view);
}

void QtFrontEnd::show_pixels(HWND hwnd, HBITMAP surface) {
    qt_changed();
    if (QtMainWindow *w = window(hwnd)) w->show_pixels(surface);
}

void QtFrontEnd::open_box(const BoxView &box) {
    qt_changed();
    boxes_.erase(box.box);
    auto b = std::make_unique<QtBox>(box, owner_widget(box.owner), reports_);
    boxes_.emplace(box.box, std::move(b));
}

void QtFrontEnd::close_box(HWND box) {
    qt_changed();
    Quiet q(reports_);
    boxes_.erase(box);
}

void QtFrontEnd::open_dialog(const DialogView &dialog) {
    qt_changed();
    dialogs_.erase(dialog.hwnd);
    auto d = std::make_unique<QtDialog>(dialog, owner_widget(dialog.owner), reports_, notes_);
    dialogs_.emplace(dialog.hwnd, std::move(d));
}

void QtFrontEnd::update_control(HWND dialog, const ControlView &control) {
    qt_changed();
    if (QtDialog *d = this->dialog(dialog)) d->update_control(control);
}

void QtFrontEnd::close_dialog(HWND dialog) {
    qt_changed();
    Quiet q(reports_);
    dialogs_.erase(dialog);
}

void QtFrontEnd::open_help(const HelpView &help) {
    qt_changed();
    if (!help_ || !help_->widget()) help_ = std::make_unique<QtHelp>(reports_);
    help_->show(help, owner_widget(help.owner));
}

void QtFrontEnd::close_help_window() {
    qt_changed();
    Quiet q(reports_);
    help_.reset();
}

// Whatever is done to Qt's widgets on this thread may start timers of Qt's, which GLib
// learns of only when its sources are prepared again.
void QtFrontEnd::qt_changed() const {
    if (glib_) glib_->touched = true;
}

void QtFrontEnd::wait(std::optional<std::uint64_t> deadline_ms) {
    if (!deadline_ms) {
        qt_changed(); // Qt's own wait runs GLib's iterations itself
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    // The clock may move the end of the wait a little past the deadline, to one of its steps.
    const std::uint64_t wake = clock_.wake_ns(*deadline_ms * 1'000'000), now = clock_.now_ns();
    if (wake <= now) {
        qt_changed();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    if (!glib_ || !glib_->wait(wake - now)) wait_with_timer((wake - now + 999'999) / 1'000'000);
}

void QtFrontEnd::wait_with_timer(std::uint64_t remaining_ms) {
    qt_changed();
    // The timer's only work is to end the wait at the deadline.
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    wake_.start(std::chrono::milliseconds(std::min<std::uint64_t>(remaining_ms, INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    wake_.stop();
}

QMainWindow *QtFrontEnd::main_window(HWND hwnd) const {
    qt_changed();
    const QtMainWindow *w = window(hwnd);
    return w ? w->widget() : nullptr;
}

QMenuBar *QtFrontEnd::menu_bar(HWND hwnd) const {
    qt_changed();
    const QtMainWindow *w = window(hwnd);
    return w ? w->menu_bar() : nullptr;
}

QWidget *QtFrontEnd::client_widget(HWND hwnd) const {
    qt_changed();
    const QtMainWindow *w = window(hwnd);
    return w ? w->client() : nullptr;
}

QScrollBar *QtFrontEnd::scroll_bar(HWND hwnd, INT bar) const {
    qt_changed();
    const QtMainWindow *w = window(hwnd);
    return w ? w->scroll_bar(bar) : nullptr;
}

QMessageBox *QtFrontEnd::box_widget(HWND box) const {
    qt_changed();
    const auto it = boxes_.find(box);
    return it == boxes_.end() ? nullptr : it->second->widget();
}

QDialog *QtFrontEnd::dialog_widget(HWND dialog) const {
    qt_changed();
    const QtDialog *d = this->dialog(dialog);
    return d ? d->widget() : nullptr;
}

QWidget *QtFrontEnd::control_widget(HWND dialog, HWND control) const {
    qt_changed();
    const QtDialog *d = this->dialog(dialog);
    const QtControl *c = d ? d->control(control) : nullptr;
    return c ? c->widget() : nullptr;
}

QTextBrowser *QtFrontEnd::help_widget() const {
    qt_changed();
    return help_ ? help_->widget() : nullptr;
}

namespace {

constexpr char kNoDisplay[] =
    "Trafgram: no display found; run it in a desktop session (X11 or Wayland), or without a "
    "screen with trafgram-scenario\n";

bool has_setting(const char *name) {
    const char *value = std::getenv(name);
    return value && *value;
}

// A display to open: the desktop's, or a Qt platform named outright (offscreen is one).
bool display_named(int argc, char **argv) {
    if (has_setting("QT_QPA_PLATFORM") || has_setting("DISPLAY") || has_setting("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform")
            return true;
    return false;
}

// Qt gives up on a display it cannot open with warnings, a fatal message and an abort; the
// user gets the one line above and the status 1 instead. The warnings are told only when the
// display opens after all.
std::vector<std::string> *g_held_messages = nullptr;
void fatal_to_no_display(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type != QtFatalMsg) {
        if (g_held_messages) g_held_messages->push_back(message.toStdString());
        return;
    }
    std::fputs(kNoDisplay, stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int run_with_qt(int argc, char **argv, dos::Clock &clock, const std::function<int()> &program,
                VectorNotes notes) {
    QCoreApplication *existing = QCoreApplication::instance();
    if (existing && !qobject_cast<QApplication *>(existing)) {
        std::fprintf(stderr, "Trafgram: a Qt application without widgets is already running\n");
        return 1;
    }
    if (!existing && !display_named(argc, argv)) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    // Gone before the process ends, while Qt's own globals that it uses (input devices, the
    // font cache) are still there.
    std::optional<QApplication> app;
    if (!existing) {
        std::vector<std::string> held;
        g_held_messages = &held;
        const QtMessageHandler previous = qInstallMessageHandler(fatal_to_no_display);
        app.emplace(argc, argv);
        qInstallMessageHandler(previous);
        g_held_messages = nullptr;
        for (const std::string &m : held)
            std::fprintf(stderr, "%s\n", m.c_str());
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QtFrontEnd screen(clock);
    screen.set_vector_notes(std::move(notes));
    win::UserScope user(screen, clock);
    return program();
}

} // namespace platform::frontend
