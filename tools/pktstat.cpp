// pktstat.cpp  Lists the packet drivers that the resident bridge knows, with their counters,
// through the same client calls as the program. Not part of the program.
#include "bridge/pkt_wlib.h"
#include "platform/drivers/device.h"
#include "platform/loader/boot.h"
#include "pktdrv/pkt_lib.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: pktstat [--watch MS] [--vector HEX [--mode N]]\n"
                 "  --watch MS    print the counters again every MS milliseconds until interrupted\n"
                 "  --vector HEX  only the driver on that vector\n"
                 "  --mode N      hold the connection open in receive mode N (with --vector);\n"
                 "                the old mode is put back on exit or interrupt\n");
}

// The driver's name, from its driver information.
std::string driver_name(int vect) {
    union REGS r;
    struct SREGS s;
    std::memset(&r, 0, sizeof r);
    segread(&s);
    r.h.ah = DRIVER_INFO;
    r.h.al = 255;
    int86x(vect, &r, &r, &s);
    if (r.x.cflag) return "?";
    char name[16] = {};
    farread(name, MK_FP(s.ds, r.x.si), sizeof name - 1);
    return name;
}

void print_line(int vect, const std::string &name, std::int16_t token, std::int16_t handle) {
    struct statistics st;
    std::int16_t err = GetStat(std::int16_t(vect), token, handle, &st);
    if (err != 0) {
        std::printf("Vector %02X %s counters unavailable (bridge error 0x%04X)\n", vect, name.c_str(),
                    std::uint16_t(err));
        return;
    }
    static_assert(sizeof st == platform::drivers::kStatisticsSize);
    std::printf("Vector %02X %s", vect, name.c_str());
    for (const auto &f : platform::drivers::kCounterFields) {
        std::uint32_t value = 0;
        std::memcpy(&value, reinterpret_cast<const char *>(&st) + f.offset, sizeof value);
        std::printf(" %.*s=%lu", int(f.name.size()), f.name.data(), (unsigned long)value);
    }
    std::printf("\n");
}

// One reading of a driver on a connection of its own that leaves the receive mode alone.
void print_once(int vect, const std::string &name) {
    std::int16_t token = 0, handle = 0, keep = -1, old = -1;
    if (!PktOpen(std::int16_t(vect), &token, &handle, &keep, &old)) {
        std::printf("Vector %02X %s does not open\n", vect, name.c_str());
        return;
    }
    print_line(vect, name, token, handle);
    PktClose(std::int16_t(vect), token, handle, old);
}

// Waits out a period of the watch: false as soon as one of the stop signals is pending,
// including one that came while the counters were being printed, since they stay blocked.
bool sleep_ms(const sigset_t &stop, long ms) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) ++deadline.tv_sec, deadline.tv_nsec -= 1'000'000'000L;
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (deadline.tv_sec - now.tv_sec) * 1'000'000'000LL + (deadline.tv_nsec - now.tv_nsec);
        if (left < 0) left = 0;
        timespec wait{time_t(left / 1'000'000'000LL), long(left % 1'000'000'000LL)};
        if (sigtimedwait(&stop, nullptr, &wait) > 0) return false;
        if (errno == EAGAIN) return true;
        // EINTR: woken by something else (a stop and continue); wait out the rest
    }
}

} // namespace

int main(int argc, char **argv) {
    long watch = -1;
    int only = -1, mode = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](int base, long &out) {
            if (i + 1 >= argc) return false;
            char *end = nullptr;
            errno = 0;
            out = std::strtol(argv[++i], &end, base);
            return errno == 0 && end && *end == 0 && end != argv[i];
        };
        long v = 0;
        if (a == "--watch" && value(10, v) && v > 0) {
            watch = v;
        } else if (a == "--vector" && value(16, v) && v >= 0x60 && v <= 0x80) {
            only = int(v);
        } else if (a == "--mode" && value(10, v) && v >= 1 && v <= 6) {
            mode = int(v);
        } else {
            usage();
            return 2;
        }
    }
    if (mode >= 0 && only < 0) {
        std::fprintf(stderr, "pktstat: --mode needs --vector\n");
        return 2;
    }

    platform::loader::Boot boot;

    std::int16_t token = 0;
    if (!GetToken(&token)) {
        std::printf("pktstat: no bridge answers on vector %02X\n", PlugVector);
        return 1;
    }
    FreeToken(token);

    std::vector<int> found;
    for (int v = 0x60; v <= 0x80; ++v)
        if ((only < 0 || v == only) && CheckVecteur(std::int16_t(v))) found.push_back(v);
    if (found.empty()) {
        if (only >= 0)
            std::printf("pktstat: no packet driver answers on vector %02X\n", only);
        else
            std::printf("pktstat: no packet driver answers\n");
        return 1;
    }
    std::vector<std::string> names;
    for (int v : found) names.push_back(driver_name(v));

    // From here on a stop signal only ends the watch, so that a receive mode held is put back.
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    bool held = false;
    if (mode >= 0) {
        NewRecv = std::int16_t(mode);
        if (!PktOpen(std::int16_t(only), &Ptoken, &Phandle, &NewRecv, &OldRecv)) {
            std::printf("pktstat: the driver on vector %02X does not open\n", only);
            return 1;
        }
        Pconnect = 1;
        held = true;
        if (OldRecv < 0)
            std::printf("pktstat: receive mode %d could not be set, the driver keeps its own\n", mode);
    }

    do {
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (held)
                print_line(found[i], names[i], Ptoken, Phandle);
            else
                print_once(found[i], names[i]);
        }
        std::fflush(stdout);
    } while (watch > 0 && sleep_ms(stop, watch));

    if (held) {
        PktClose(std::int16_t(only), Ptoken, Phandle, OldRecv);
        Pconnect = 0;
    }
    return 0;
}
