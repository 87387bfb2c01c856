// screenshots.cpp  trafgram-screenshots OUTDIR: runs the program on the Qt front end, as a
// user would work it, and saves its Parameters dialog and its Statistics box as PNG files
// in OUTDIR, for the README. Not part of the program.
//
// The machine is the one the working directory's machine.ini describes. The clock is virtual
// and moves only in the step that lets the plot run, so every run shows the same counters
// and the same time of day. The windows are found from outside, among the application's
// top-level widgets, the way a user finds them on the screen.
#include "platform/dos/clock.h"
#include "platform/dos/machine.h"
#include "platform/frontend/qt/qt_frontend.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "shell/trafgram.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// 14:30:00 on the statistics box.
constexpr std::uint32_t kTimeOfDay = (14 * 60 + 30) * 60 * 1000;
// How long the plot runs, in virtual milliseconds, before the counters are read.
constexpr int kPlotMs = 30'000, kStepMs = 100;
// A turn of the steps every few real milliseconds; gives up when a window does not come in
// some ten seconds.
constexpr int kTurnMs = 5, kPatience = 2000;

QWidget *visible_window(const QString &title, bool box) {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowTitle() != title) continue;
        const bool is_box = qobject_cast<QMessageBox *>(w) != nullptr;
        if (is_box == box && (box || qobject_cast<QDialog *>(w))) return w;
    }
    return nullptr;
}

QMainWindow *main_window() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *m = qobject_cast<QMainWindow *>(w); m && m->isVisible()) return m;
    return nullptr;
}

// The menu command with that text, as the user would pick it from the menu bar.
bool pick(const QString &text) {
    QMainWindow *main = main_window();
    if (!main || !main->menuBar()) return false;
    for (QAction *popup : main->menuBar()->actions())
        if (QMenu *menu = popup->menu())
            for (QAction *item : menu->actions())
                if (item->text() == text && item->isEnabled()) {
                    item->trigger();
                    return true;
                }
    return false;
}

bool press(QWidget *window, const QString &text) {
    if (auto *box = qobject_cast<QMessageBox *>(window)) {
        QAbstractButton *b = box->defaultButton();
        if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
        if (!b) return false;
        b->click();
        return true;
    }
    if (text.isEmpty()) return false;
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (b->text() == text && b->isEnabled()) {
            b->click();
            return true;
        }
    return false;
}

bool save(QWidget *window, const fs::path &file) {
    const QPixmap picture = window->grab();
    if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
        std::fprintf(stderr, "trafgram-screenshots: cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("%s %dx%d\n", file.c_str(), picture.width(), picture.height());
    return true;
}

// The user's steps, one at a time: a step that finds nothing to do yet is tried again at the
// next turn of the loop, until its patience runs out.
class Steps {
  public:
    using Step = std::function<bool()>;
    explicit Steps(std::vector<std::pair<const char *, Step>> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { turn(); });
        timer_.start(kTurnMs);
    }
    bool failed() const { return failed_; }

  private:
    void turn() {
        if (next_ == steps_.size()) return;
        if (steps_[next_].second()) {
            ++next_, tries_ = 0;
        } else if (++tries_ > kPatience) {
            std::fprintf(stderr, "trafgram-screenshots: gave up at: %s\n", steps_[next_].first);
            failed_ = true;
            next_ = steps_.size();
            if (QMainWindow *m = main_window()) m->close();
            QTimer::singleShot(1000, [] { std::exit(1); }); // a box may stand in the way
        }
    }

    std::vector<std::pair<const char *, Step>> steps_;
    std::size_t next_ = 0;
    int tries_ = 0;
    bool failed_ = false;
    QTimer timer_;
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: trafgram-screenshots OUTDIR [Qt options]\n"
                             "  saves parameters.png and statistics.png into OUTDIR\n");
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    if (!fs::is_directory(out)) {
        std::fprintf(stderr, "trafgram-screenshots: %s is not a directory\n", out.c_str());
        return 2;
    }

    // Whatever stands in the way (a toolkit call that blocks), the script does not wait for
    // ever: the alarm ends the process.
    alarm(120);

    platform::dos::VirtualClock clock(kTimeOfDay);
    platform::machine::MachineSetup setup(clock, platform::machine::load_layout(std::cerr),
                                          std::cerr);
    platform::win::Context context(setup.machine());
    platform::win::set_module_resources(&TrafgramRes);

    bool failed = false;
    int ran = 0;
    const int result = platform::frontend::run_with_qt(argc, argv, clock, [&] {
        Steps steps({
            {"the start-up box",
             [] {
                 QWidget *box = visible_window("Trafgram", true);
                 return box && press(box, {});
             }},
            {"Select / Parameters", [] { return pick("Parameters"); }},
            {"the Parameters dialog",
             [&] {
                 QWidget *dialog = visible_window("Parameters", false);
                 return dialog && save(dialog, out / "parameters.png") && press(dialog, "OK");
             }},
            {"the plot",
             [&] {
                 clock.advance(kStepMs);
                 return (ran += kStepMs) >= kPlotMs;
             }},
            {"Statistics / Read", [] { return pick("Read"); }},
            {"the Statistics box",
             [&] {
                 QWidget *box = visible_window("Statistics", true);
                 return box && save(box, out / "statistics.png") && press(box, {});
             }},
            {"closing",
             [] {
                 QMainWindow *main = main_window();
                 if (main) main->close(); // the program decides; it closes
                 return main != nullptr;
             }},
        });
        const int code = int(
            WINMAIN(platform::win::module_instance(), 0, const_cast<char *>(""), SW_SHOWNORMAL));
        failed = steps.failed();
        return code;
    });
    return failed ? 1 : result;
}
