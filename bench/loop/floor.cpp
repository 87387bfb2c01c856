// floor.cpp  The least a grapher of one interface can spend per sample: a loop that sleeps to
// each period (an absolute deadline on the monotonic clock) and reads the interface's counters
// the way the program's Linux driver does (platform/drivers/linux_device.cpp): one RTM_GETSTATS
// asking for the 64-bit totals only (IFLA_STATS_LINK_64), about 200 bytes, where a whole link
// record (RTM_GETLINK) runs to kilobytes and costs the kernel more than half as much again. It
// reads nothing else and keeps the bytes received. Prints the CPU time per sample (getrusage:
// user and system), like trafgram_tick_loop.
//
//     trafgram_floor [--iface lo] [--period 100] [--seconds 10] [--wait sleep|ppoll]
//
// --wait ppoll waits for each deadline in ppoll(2) on an eventfd that nothing writes, as a
// program must that also waits for input (the Qt program polls GLib's wake-up record): what
// that wait costs beside a plain sleep.
#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long micros(const timeval &t) {
    return long(t.tv_sec) * 1'000'000 + long(t.tv_usec);
}

} // namespace

int main(int argc, char **argv) {
    std::string iface = "lo";
    int period = 100, seconds = 10;
    bool use_ppoll = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--iface")
            iface = argv[i + 1];
        else if (key == "--period")
            period = std::atoi(argv[i + 1]);
        else if (key == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (key == "--wait")
            use_ppoll = std::string(argv[i + 1]) == "ppoll";
        else
            return std::fprintf(stderr, "floor: unknown option %s\n", key.c_str()), 2;
    }
    const unsigned index = if_nametoindex(iface.c_str());
    mnl_socket *nl = mnl_socket_open(NETLINK_ROUTE);
    if (!index || !nl || mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
        std::fprintf(stderr, "floor: cannot read interface %s\n", iface.c_str());
        return 1;
    }
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    unsigned seq = 0;
    std::uint64_t bytes = 0;
    const auto read_stats = [&] {
        nlmsghdr *nlh = mnl_nlmsg_put_header(buf.data());
        nlh->nlmsg_type = RTM_GETSTATS;
        nlh->nlmsg_flags = NLM_F_REQUEST;
        nlh->nlmsg_seq = ++seq;
        auto *ifs =
            static_cast<if_stats_msg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(if_stats_msg)));
        ifs->family = AF_UNSPEC;
        ifs->ifindex = index;
        ifs->filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
        if (mnl_socket_sendto(nl, nlh, nlh->nlmsg_len) < 0) return false;
        const ssize_t n = mnl_socket_recvfrom(nl, buf.data(), buf.size());
        if (n <= 0) return false;
        const auto *answer = reinterpret_cast<const nlmsghdr *>(buf.data());
        if (!mnl_nlmsg_ok(answer, int(n)) || answer->nlmsg_type != RTM_NEWSTATS) return false;
        bytes += std::uint64_t(n);
        return true;
    };
    pollfd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), POLLIN, 0};
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const long samples = long(seconds) * 1000 / period;
    for (long i = 0; i < samples; ++i) {
        at.tv_nsec += long(period) * 1'000'000;
        while (at.tv_nsec >= 1'000'000'000)
            at.tv_sec += 1, at.tv_nsec -= 1'000'000'000;
        if (use_ppoll) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long left =
                (at.tv_sec - now.tv_sec) * 1'000'000'000L + (at.tv_nsec - now.tv_nsec);
            if (left > 0) {
                const timespec t{left / 1'000'000'000L, left % 1'000'000'000L};
                ppoll(&wake, 1, &t, nullptr);
            }
        } else {
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
        }
        if (!read_stats()) return std::fprintf(stderr, "floor: RTM_GETSTATS failed\n"), 1;
    }
    getrusage(RUSAGE_SELF, &after);
    const long user_us = micros(after.ru_utime) - micros(before.ru_utime);
    const long sys_us = micros(after.ru_stime) - micros(before.ru_stime);
    std::printf(
        "period_ms=%d samples=%ld cpu_us_per_sample=%.1f user_us=%ld sys_us=%ld answer_bytes=%.0f "
        "maxrss_kb=%ld\n",
        period, samples, double(user_us + sys_us) / double(samples), user_us, sys_us,
        double(bytes) / double(samples), after.ru_maxrss);
    mnl_socket_close(nl);
    return 0;
}
