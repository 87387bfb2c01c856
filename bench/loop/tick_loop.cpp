// tick_loop.cpp  The whole program's loop on the host's time: WINMAIN on the headless front
// end, its packet driver on a real interface, the DOS clock the host's, and the window
// system's timers paced to the host's clock (the front end sleeps to each deadline). After
// the Parameters dialog's OK starts the plot, it runs for a fixed time and prints the CPU
// time that the process spent (getrusage: user and system) per sample taken.
//
//     trafgram_tick_loop [--iface lo] [--period 100] [--synchro 1] [--traces 2] [--seconds 10]
//                        [--rates FILE]
//
// With --rates, after every sample a line
// "T_ms KERNEL_RX_BYTES RATE" goes to FILE: the host's monotonic time just after the tick, the
// kernel's 64-bit received bytes read then (one RTM_GETLINK of our own), and the rate the
// program has just plotted in its second graph (Rx_Bytes per second by default);
// bench/accuracy.sh compares the rates with the kernel's.
//
// Output, one line: "period_ms=... synchro=... samples=... cpu_us_per_sample=... user_us=...
// sys_us=... voluntary_switches_per_sample=... maxrss_kb=...".
#include "bench/loop/profile_dir.h"
#include "platform/dos/clock.h"
#include "platform/frontend/headless/headless.h"
#include "platform/machine/layout.h"
#include "platform/win/context.h"
#include "platform/win/user_host.h"
#include "resources/resources.h"
#include "measure/mesure.h"
#include "shell/trafgram.h"

#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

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
    std::string iface = "lo", rates;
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
        else if (key == "--rates")
            o.rates = value;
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

// The kernel's 64-bit received bytes of one interface, from its link record.
class KernelBytes {
  public:
    explicit KernelBytes(const std::string &iface) : index_(if_nametoindex(iface.c_str())) {
        nl_ = mnl_socket_open(NETLINK_ROUTE);
        if (nl_ && mnl_socket_bind(nl_, 0, MNL_SOCKET_AUTOPID) < 0)
            mnl_socket_close(nl_), nl_ = nullptr;
    }
    ~KernelBytes() {
        if (nl_) mnl_socket_close(nl_);
    }
    KernelBytes(const KernelBytes &) = delete;
    KernelBytes &operator=(const KernelBytes &) = delete;

    std::uint64_t rx_bytes() {
        if (!nl_ || !index_) return 0;
        nlmsghdr *nlh = mnl_nlmsg_put_header(buf_);
        nlh->nlmsg_type = RTM_GETLINK;
        nlh->nlmsg_flags = NLM_F_REQUEST;
        auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
        ifi->ifi_family = AF_UNSPEC;
        ifi->ifi_index = int(index_);
        if (mnl_socket_sendto(nl_, nlh, nlh->nlmsg_len) < 0) return 0;
        const ssize_t n = mnl_socket_recvfrom(nl_, buf_, sizeof buf_);
        if (n <= 0) return 0;
        std::uint64_t bytes = 0;
        const auto *reply = reinterpret_cast<const nlmsghdr *>(buf_);
        if (reply->nlmsg_type != RTM_NEWLINK) return 0;
        mnl_attr_parse(
            reply, sizeof(ifinfomsg),
            [](const nlattr *a, void *to) {
                if (mnl_attr_get_type(a) == IFLA_STATS64 &&
                    mnl_attr_get_payload_len(a) >= sizeof(rtnl_link_stats64)) {
                    rtnl_link_stats64 st;
                    std::memcpy(&st, mnl_attr_get_payload(a), sizeof st);
                    *static_cast<std::uint64_t *>(to) = st.rx_bytes;
                }
                return MNL_CB_OK;
            },
            &bytes);
        return bytes;
    }

  private:
    unsigned index_;
    mnl_socket *nl_ = nullptr;
    char buf_[16384];
};

} // namespace

int main(int argc, char **argv) {
    const Options opt = parse(argc, argv);
    namespace fs = std::filesystem;
    const auto made = make_profile_dir("trafgram-tick");
    if (!made) return 1;
    const fs::path dir = *made;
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
    KernelBytes kernel(opt.iface);
    std::FILE *rates = opt.rates.empty() ? nullptr : std::fopen(opt.rates.c_str(), "w");
    bool running = false;
    std::uint32_t last_tact = 0;
    screen.set_pacer([&](std::uint64_t deadline) {
        if (rates && running && trace[1].Vflag && trace[1].Tact != last_tact) {
            last_tact = trace[1].Tact;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t k = kernel.rx_bytes();
            std::fprintf(rates, "%.3f %llu %.0f\n",
                         double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6,
                         (unsigned long long)k, trace[1].Dlast);
        }
        // The host's clock may move the wake-up a little past the deadline, to one of its steps.
        const std::uint64_t ns = host_clock.wake_ns(std::uint64_t(origin.tv_sec) * 1'000'000'000 +
                                                    std::uint64_t(origin.tv_nsec) +
                                                    (deadline - virtual_origin) * 1'000'000);
        const timespec at{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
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
        running = true;
        s.run_for(std::uint64_t(opt.seconds) * 1000);
    });
    screen.then([&](platform::frontend::Headless &s) {
        getrusage(RUSAGE_SELF, &after);
        s.close();
    });
    WINMAIN(platform::win::module_instance(), 0, const_cast<char *>(""), SW_SHOWNORMAL);

    if (rates) std::fclose(rates);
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
