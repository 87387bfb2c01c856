// qt_loop.cpp  The real program on the Qt front end and the host's clock, on a real
// interface, as trafgram_tick_loop does on the headless one: a few single-shot Qt timers give
// the input a user would (the start-up box's OK, Select/Parameters, the dialog's OK) through
// the window system, then the plot runs for a fixed time and the CPU time per sample is
// printed (getrusage: user and system). Run it under Xvfb or with QT_QPA_PLATFORM=offscreen.
//
//     trafgram_qt_loop [--iface lo] [--period 100] [--synchro 1] [--traces 2] [--seconds 10]
//                      [--refresh 1000] [--hold 0]
//
// --refresh is the RefreshTime in ms (up to 32767; above the run's length the window is never
// refreshed, which leaves out the paint); --hold 1 chooses Plot Control / Hold before the
// measured time, so that it measures the held program, whose timer goes on.
#include "bench/loop/profile_dir.h"
#include "platform/dos/clock.h"
#include "platform/frontend/qt/qt_frontend.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "platform/win/user_core.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "shell/trafgram.h"

#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

long micros(const timeval &t) {
    return long(t.tv_sec) * 1'000'000 + long(t.tv_usec);
}

platform::frontend::Input *input() {
    platform::win::Context *c = platform::win::Context::current();
    return c ? c->core() : nullptr;
}

} // namespace

int main(int argc, char **argv) {
    std::string iface = "lo";
    int period = 100, synchro = 1, traces = 2, seconds = 10, refresh = 1000, hold = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--iface")
            iface = value;
        else if (key == "--period")
            period = std::atoi(value.c_str());
        else if (key == "--synchro")
            synchro = std::atoi(value.c_str());
        else if (key == "--traces")
            traces = std::atoi(value.c_str());
        else if (key == "--seconds")
            seconds = std::atoi(value.c_str());
        else if (key == "--hold")
            hold = std::atoi(value.c_str());
        else if (key == "--refresh")
            refresh = std::atoi(value.c_str());
    }
    namespace fs = std::filesystem;
    const auto made = make_profile_dir("trafgram-qt");
    if (!made) return 1;
    const fs::path dir = *made, here = fs::current_path();
    std::ofstream(dir / "trafgram.ini")
        << "[Trafgram]\nSamplingTime=" << period << "\nRefreshTime=" << refresh
        << "\nDosSynchro=" << synchro << "\nNbrTrace=" << traces << "\n";
    fs::current_path(dir);

    platform::dos::RealClock clock;
    std::istringstream machine("[drivers]\n60=linux " + iface + "\n");
    std::ostringstream messages;
    platform::machine::MachineSetup setup(
        clock, platform::machine::read_layout(machine, "machine", messages), messages);
    platform::win::Context context(setup.machine());
    platform::win::set_module_resources(&TrafgramRes);

    rusage before{}, after{};
    bool measured = false;
    const int code = platform::frontend::run_with_qt(argc, argv, clock, [&] {
        const auto main_window = [] {
            const auto w = platform::win::top_windows();
            return w.empty() ? HWND(0) : w.front().hwnd;
        };
        QTimer::singleShot(300, [] {
            const auto boxes = platform::win::open_boxes();
            if (!boxes.empty()) input()->answer_box(boxes.back().box, 0);
        });
        QTimer::singleShot(600,
                           [&] { input()->pick_menu(main_window(), 104); }); // Select/Parameters
        QTimer::singleShot(900, [] {
            const auto dialogs = platform::win::open_dialogs();
            if (dialogs.empty()) return;
            for (const auto &c : dialogs.back().controls)
                if (c.id == 1) input()->click(c.hwnd); // OK: connect and plot
        });
        if (hold) // Plot Control / Hold: the plot stops, its timer goes on
            QTimer::singleShot(1500, [&] { input()->pick_menu(main_window(), 102); });
        QTimer::singleShot(2000, [&] { getrusage(RUSAGE_SELF, &before); });
        QTimer::singleShot(2000 + seconds * 1000, [&] {
            getrusage(RUSAGE_SELF, &after);
            measured = true;
            input()->close(main_window());
        });
        return int(
            WINMAIN(platform::win::module_instance(), 0, const_cast<char *>(""), SW_SHOWNORMAL));
    });
    fs::current_path(here);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!measured) return std::fprintf(stderr, "qt_loop: the program ended early (%d)\n", code), 1;
    const long samples = long(seconds) * 1000 / period;
    const long user_us = micros(after.ru_utime) - micros(before.ru_utime);
    const long sys_us = micros(after.ru_stime) - micros(before.ru_stime);
    std::printf("period_ms=%d synchro=%d samples=%ld cpu_us_per_sample=%.1f user_us=%ld sys_us=%ld "
                "voluntary_switches_per_sample=%.2f maxrss_kb=%ld\n",
                period, synchro, samples, double(user_us + sys_us) / double(samples), user_us,
                sys_us, double(after.ru_nvcsw - before.ru_nvcsw) / double(samples),
                after.ru_maxrss);
    return 0;
}
