// tick_loop.cpp  The whole program's loop on the host's time: WINMAIN on the headless front
// end, its packet driver on a real interface, the DOS clock the host's, and the window
// system's timers paced to the host's clock (the front end sleeps to each deadline). After
// the Parameters dialog's OK starts the plot, it runs for a fixed time and prints the CPU
// time that the process spent (getrusage: user and system) per sample taken.
//
//     trafgram_tick_loop [--iface lo] [--period 100] [--synchro 1] [--traces 2] [--seconds 10]
//
// Output, one line: "period_ms=... synchro=... samples=... cpu_us_per_sample=... user_us=...
// sys_us=... voluntary_switches_per_sample=... maxrss_kb=...".
#include "platform/dos/clock.h"
#include "platform/frontend/headless.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "shell/trafgram.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

struct Options {
    std::string iface = "lo";
    int period = 100, synchro = 1, traces = 2, seconds = 10;
};

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--iface")
            o.iface = value;
        else if (key == "--period")
            o.period = std::atoi(value.c_str());
        else if (key == "--synchro")
            o.synchro = std::atoi(value.c_str());
        else if (key == "--traces")
            o.traces = std::atoi(value.c_str());
        else if (key == "--seconds")
            o.seconds = std::atoi(value.c_str());
        else {
            std::fprintf(stderr, "tick_loop: unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    return o;
}

long micros(const timeval &t) {
    return long(t.tv_sec) * 1'000'000 + long(t.tv_usec);
}

} // namespace

int main(int argc, char **argv) {
    const Options opt = parse(argc, argv);
    namespace fs = std::filesystem;
    char dir_template[] = "/tmp/trafgram-tick-XXXXXX";
    if (!mkdtemp(dir_template)) return 1;
    const fs::path dir = dir_template;
    {
        std::ofstream ini(dir / "trafgram.ini");
        ini << "[Trafgram]\nSamplingTime=" << opt.period
            << "\nRefreshTime=1000\nDosSynchro=" << opt.synchro << "\nNbrTrace=" << opt.traces
            << "\n";
    }
    const fs::path here = fs::current_path();
    fs::current_path(dir);

    platform::dos::RealClock host_clock;
    std::istringstream machine("[drivers]\n60=linux " + opt.iface + "\n");
    std::ostringstream messages;
    platform::machine::MachineSetup setup(
        host_clock, platform::machine::read_layout(machine, "machine", messages), messages);
    platform::dos::VirtualClock clock(host_clock.time_of_day_ms());
    platform::win::Context context(setup.machine());
    platform::frontend::Headless screen(clock);
    platform::win::set_module_resources(&TrafgramRes);
    platform::win::UserScope user(screen, clock);

    // Virtual time follows the host's monotonic clock from the start of the run.
    timespec origin{};
    std::uint64_t virtual_origin = 0;
    screen.set_pacer([&](std::uint64_t deadline) {
        const std::uint64_t ms = deadline - virtual_origin;
        timespec at = origin;
        at.tv_sec += time_t(ms / 1000);
        at.tv_nsec += long(ms % 1000) * 1'000'000;
        if (at.tv_nsec >= 1'000'000'000) at.tv_sec += 1, at.tv_nsec -= 1'000'000'000;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    });

    rusage before{}, after{};
    screen.then([](platform::frontend::Headless &s) { s.answer_box(); });
    screen.then([](platform::frontend::Headless &s) { s.pick_menu(104); }); // Select/Parameters
    screen.then([](platform::frontend::Headless &s) { s.click(1); });       // OK: connect and plot
    screen.then([](platform::frontend::Headless &s) { s.run_for(1000); });  // settle in
    screen.then([&](platform::frontend::Headless &s) {
        clock_gettime(CLOCK_MONOTONIC, &origin);
        virtual_origin = s.clock().now_ms();
        getrusage(RUSAGE_SELF, &before);
        s.run_for(std::uint64_t(opt.seconds) * 1000);
    });
    screen.then([&](platform::frontend::Headless &s) {
        getrusage(RUSAGE_SELF, &after);
        s.close();
    });
    WINMAIN(platform::win::module_instance(), 0, const_cast<char *>(""), SW_SHOWNORMAL);

    fs::current_path(here);
    std::error_code ec;
    fs::remove_all(dir, ec);
    const long samples = long(opt.seconds) * 1000 / opt.period;
    const long user_us = micros(after.ru_utime) - micros(before.ru_utime);
    const long sys_us = micros(after.ru_stime) - micros(before.ru_stime);
    std::printf("period_ms=%d synchro=%d samples=%ld cpu_us_per_sample=%.1f user_us=%ld sys_us=%ld "
                "voluntary_switches_per_sample=%.2f maxrss_kb=%ld\n",
                opt.period, opt.synchro, samples, double(user_us + sys_us) / double(samples),
                user_us, sys_us, double(after.ru_nvcsw - before.ru_nvcsw) / double(samples),
                after.ru_maxrss);
    return 0;
}
