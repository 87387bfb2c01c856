// qt_frontend.cpp  The Qt front end: keeps the windows of each kind by the core's handles,
// waits in Qt's event loop, and runs a program on a QApplication.
#include "platform/frontend/qt/qt_frontend.h"

#include "platform/frontend/qt/qt_box.h"
#include "platform/frontend/qt/qt_controls.h"
#include "platform/frontend/qt/qt_dialog.h"
#include "platform/frontend/qt/qt_glib_wait.h"
#include "platform/frontend/qt/qt_help.h"
#include "platform/frontend/qt/qt_main_window.h"
#include "platform/win/user_host.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::frontend {

QtFrontEnd::QtFrontEnd(dos::Clock &clock) : clock_(clock), glib_(GlibWait::make()) {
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
    windows_.erase(window.hwnd);
    auto w = std::make_unique<QtMainWindow>(window, reports_, metrics_);
    windows_.emplace(window.hwnd, std::move(w));
}

void QtFrontEnd::update_window(const WindowView &window) {
    if (QtMainWindow *w = this->window(window.hwnd)) w->update(window);
}

void QtFrontEnd::destroy_window(HWND hwnd) {
    Quiet q(reports_);
    windows_.erase(hwnd);
}

void QtFrontEnd::set_menu_item(HWND hwnd, UINT id, UINT state) {
    if (QtMainWindow *w = window(hwnd)) w->set_menu_item(id, state);
}

void QtFrontEnd::show_menu_track(HWND hwnd, const MenuTrackView &track) {
    if (QtMainWindow *w = window(hwnd)) w->show_menu_track(track);
}

void QtFrontEnd::set_scroll_bar(HWND hwnd, INT bar, const ScrollBarView &bar_view) {
    if (QtMainWindow *w = window(hwnd)) w->set_scroll_bar(bar, bar_view);
}

void QtFrontEnd::show_pixels(HWND hwnd, HBITMAP surface) {
    if (QtMainWindow *w = window(hwnd)) w->show_pixels(surface);
}

void QtFrontEnd::open_box(const BoxView &box) {
    boxes_.erase(box.box);
    auto b = std::make_unique<QtBox>(box, owner_widget(box.owner), reports_);
    boxes_.emplace(box.box, std::move(b));
}

void QtFrontEnd::close_box(HWND box) {
    Quiet q(reports_);
    boxes_.erase(box);
}

void QtFrontEnd::open_dialog(const DialogView &dialog) {
    dialogs_.erase(dialog.hwnd);
    auto d = std::make_unique<QtDialog>(dialog, owner_widget(dialog.owner), reports_, notes_);
    dialogs_.emplace(dialog.hwnd, std::move(d));
}

void QtFrontEnd::update_control(HWND dialog, const ControlView &control) {
    if (QtDialog *d = this->dialog(dialog)) d->update_control(control);
}

void QtFrontEnd::close_dialog(HWND dialog) {
    Quiet q(reports_);
    dialogs_.erase(dialog);
}

void QtFrontEnd::open_help(const HelpView &help) {
    if (!help_ || !help_->widget()) help_ = std::make_unique<QtHelp>(reports_);
    help_->show(help, owner_widget(help.owner));
}

void QtFrontEnd::close_help_window() {
    Quiet q(reports_);
    help_.reset();
}

void QtFrontEnd::wait(std::optional<std::uint64_t> deadline_ms) {
    if (!deadline_ms) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    // The clock may move the end of the wait a little past the deadline, to one of its steps.
    const std::uint64_t wake = clock_.wake_ns(*deadline_ms * 1'000'000), now = clock_.now_ns();
    if (wake <= now) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    if (!glib_ || !glib_->wait(wake - now)) wait_with_timer((wake - now + 999'999) / 1'000'000);
}

void QtFrontEnd::wait_with_timer(std::uint64_t remaining_ms) {
    // The timer's only work is to end the wait at the deadline.
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    wake_.start(std::chrono::milliseconds(std::min<std::uint64_t>(remaining_ms, INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    wake_.stop();
}

QMainWindow *QtFrontEnd::main_window(HWND hwnd) const {
    const QtMainWindow *w = window(hwnd);
    return w ? w->widget() : nullptr;
}

QMenuBar *QtFrontEnd::menu_bar(HWND hwnd) const {
    const QtMainWindow *w = window(hwnd);
    return w ? w->menu_bar() : nullptr;
}

QWidget *QtFrontEnd::client_widget(HWND hwnd) const {
    const QtMainWindow *w = window(hwnd);
    return w ? w->client() : nullptr;
}

QScrollBar *QtFrontEnd::scroll_bar(HWND hwnd, INT bar) const {
    const QtMainWindow *w = window(hwnd);
    return w ? w->scroll_bar(bar) : nullptr;
}

QMessageBox *QtFrontEnd::box_widget(HWND box) const {
    const auto it = boxes_.find(box);
    return it == boxes_.end() ? nullptr : it->second->widget();
}

QDialog *QtFrontEnd::dialog_widget(HWND dialog) const {
    const QtDialog *d = this->dialog(dialog);
    return d ? d->widget() : nullptr;
}

QWidget *QtFrontEnd::control_widget(HWND dialog, HWND control) const {
    const QtDialog *d = this->dialog(dialog);
    const QtControl *c = d ? d->control(control) : nullptr;
    return c ? c->widget() : nullptr;
}

QTextBrowser *QtFrontEnd::help_widget() const {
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
