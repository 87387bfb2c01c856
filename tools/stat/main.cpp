// main.cpp  trafgram-stat: lists the packet drivers that the resident bridge knows, through the
// same client calls as the program, with each driver's own counters at full width, or their
// rates. Not part of the program.
#include "bridge/pkt_wlib.h"
#include "platform/loader/boot.h"
#include "pktdrv/pkt_lib.h"
#include "tools/stat/options.h"
#include "tools/stat/stat.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace tgstat;
namespace drv = platform::drivers;

// A driver's last good reading, from which the next one's rates are counted, and the rates
// it gave.
struct Previous {
    bool have = false;
    std::array<std::uint64_t, kCounters> counters{};
    double at = 0; // seconds, on the clock the rates are counted on
    bool printed = false, reset = false;
    std::array<std::uint64_t, kCounters> rates{};
};

struct Driver {
    int vect = 0;
    Line line;                     // what every reading of it starts from
    drv::Device *device = nullptr; // its own counters, at full width
    Previous previous;
};

// The driver's name, from its driver information.
std::int64_t wall_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One reading of `d`: its counters, or with --rates their growth per second since its last
// good reading. False when there is nothing to print (the reading that starts the rates);
// `ok` tells whether the counters were read.
bool take_reading(Driver &d, const Options &o, Line &l, bool &ok) {
    l = d.line;
    l.rates = o.rates;
    l.units = o.units;
    l.time_ms = wall_ms();
    drv::WideCounters w;
    const drv::PdError e = d.device->wide_counters(w);
    ok = e == drv::PdError::None;
    if (!ok) {
        l.failure = d.device->failure();
        if (l.failure.empty())
            l.failure = "counters unavailable (packet driver error " + std::to_string(int(e)) + ")";
        return true;
    }
    l.sample_time_ms = d.device->sample_time_ms();
    std::array<std::uint64_t, kCounters> now{};
    for (std::size_t i = 0; i < kCounters; ++i)
        now[i] = w.*drv::kWideMembers[i];
    Previous &p = d.previous;
    if (!o.rates) {
        l.values = now;
        return true;
    }
    // A source that samples on its own is counted on its sample times, so that a sample
    // read twice is not a stop and the next one no burst.
    const double at = l.sample_time_ms >= 0 ? double(l.sample_time_ms) / 1000 : monotonic_seconds();
    if (!p.have) {
        p.have = true, p.counters = now, p.at = at;
        return false;
    }
    if (at <= p.at) { // no newer sample: the last rates again
        l.values = p.rates, l.reset = p.reset;
        return p.printed;
    }
    // The counters never fall but when the interface (or the agent) starts again: then
    // there is no rate this time, rather than the 2^64 a wrap would make of it.
    l.reset = false;
    for (std::size_t i = 0; i < kCounters; ++i)
        l.reset = l.reset || now[i] < p.counters[i];
    if (!l.reset) {
        for (std::size_t i = 0; i < kCounters; ++i) {
            const std::string_view name = drv::kCounterFields[i].name;
            const double scale = o.units == Units::Bits && name.starts_with("bytes") ? 8 : 1;
            l.values[i] =
                std::uint64_t(std::llround(double(now[i] - p.counters[i]) * scale / (at - p.at)));
        }
    }
    p = {true, now, at, true, l.reset, l.values};
    return true;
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
        long long left =
            (deadline.tv_sec - now.tv_sec) * 1'000'000'000LL + (deadline.tv_nsec - now.tv_nsec);
        if (left < 0) left = 0;
        timespec wait{time_t(left / 1'000'000'000LL), long(left % 1'000'000'000LL)};
        if (sigtimedwait(&stop, nullptr, &wait) > 0) return false;
        if (errno == EAGAIN) return true;
        // EINTR: woken by something else (a stop and continue); wait out the rest
    }
}

void say(const std::string &message) {
    std::fprintf(stderr, "trafgram-stat: %s\n", message.c_str());
}

char *hex(int v) {
    static char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

} // namespace

int main(int argc, char **argv) {
    const Parsed parsed = parse_options(argc, argv);
    if (parsed.exit >= 0) return parsed.exit;
    const Options &o = parsed.options;

    platform::loader::Boot boot;

    std::int16_t token = 0;
    if (!GetToken(&token)) {
        say(std::string("no bridge answers on vector ") + hex(PlugVector));
        return 1;
    }
    FreeToken(token);

    // The drivers the bridge answers for, each with its device in the machine, chosen by
    // vector, by interface or by the machine-file line that put it there.
    std::vector<Driver> chosen;
    std::vector<bool> vector_used(o.vectors.size()), interface_used(o.interfaces.size());
    for (int v = 0x60; v <= 0x80; ++v) {
        if (!CheckVecteur(std::int16_t(v))) continue;
        const auto &installed = boot.setup().drivers();
        const auto in = std::ranges::find(installed, std::uint8_t(v),
                                          &platform::machine::MachineSetup::Installed::vector);
        if (in == installed.end()) continue;
        std::string where;
        for (const auto &spec : boot.layout().drivers)
            if (spec.vector == v) where = spec.where;
        const std::string name = in->driver->device().name();
        bool take = o.vectors.empty() && o.interfaces.empty();
        for (std::size_t i = 0; i < o.vectors.size(); ++i)
            if (o.vectors[i] == v) take = vector_used[i] = true;
        for (std::size_t i = 0; i < o.interfaces.size(); ++i)
            if (o.interfaces[i] == name || o.interfaces[i] == where)
                take = interface_used[i] = true;
        if (!take) continue;
        Driver d;
        d.vect = v;
        d.line.vector = hex(v);
        d.line.kind = in->kind;
        // The device's own name: the driver's information holds only its first 15 characters,
        // too few for a remote interface ("web1.example:9100/eth0").
        d.line.name = name;
        d.device = &in->driver->device();
        chosen.push_back(std::move(d));
    }
    bool missing = false;
    for (std::size_t i = 0; i < o.vectors.size(); ++i)
        if (!vector_used[i])
            say(std::string("no packet driver answers on vector ") + hex(o.vectors[i])),
                missing = true;
    for (std::size_t i = 0; i < o.interfaces.size(); ++i)
        if (!interface_used[i])
            say("no packet driver serves interface " + o.interfaces[i]), missing = true;
    if (missing) return 1;
    if (chosen.empty()) {
        say("no packet driver answers");
        return 1;
    }
    if (o.mode >= 0 && chosen.size() != 1) {
        say("--mode needs one driver; " + std::to_string(chosen.size()) + " are chosen");
        return 2;
    }

    // From here on a stop signal only ends the watch, so that a receive mode held is put back.
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop, sig);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    const auto held = std::int16_t(chosen.front().vect);
    if (o.mode >= 0) {
        NewRecv = std::int16_t(o.mode);
        if (!PktOpen(held, &Ptoken, &Phandle, &NewRecv, &OldRecv)) {
            say(std::string("the driver on vector ") + hex(held) + " does not open");
            return 1;
        }
        Pconnect = 1;
        if (OldRecv < 0)
            say("receive mode " + std::to_string(o.mode) +
                " could not be set, the driver keeps its own");
    }

    const std::string header = o.format->header(o.rates, o.units);
    if (o.output.empty()) std::fputs(header.c_str(), stdout);
    // Rates need a reading before the first one printed; without a watch the readings are a
    // second apart.
    const long period = o.watch_ms > 0 ? o.watch_ms : 1000;
    const long printed_rounds = o.count > 0 ? o.count : o.watch_ms > 0 ? -1 : 1;
    long rounds_left = printed_rounds < 0 ? -1 : printed_rounds + (o.rates ? 1 : 0);
    bool any_read = false, any_written = o.output.empty();
    for (;;) {
        std::vector<Line> round;
        for (Driver &d : chosen) {
            Line l;
            bool ok = false;
            if (take_reading(d, o, l, ok)) round.push_back(std::move(l));
            any_read = any_read || ok;
        }
        if (!round.empty()) {
            const std::string text = o.format->round(round);
            if (o.output.empty()) {
                std::fputs(text.c_str(), stdout);
                std::fflush(stdout);
            } else if (std::string error; replace_file(o.output, header + text, error)) {
                any_written = true;
            } else {
                say(o.output + ": " + error);
            }
        }
        if (rounds_left > 0 && --rounds_left == 0) break;
        if (!sleep_ms(stop, period)) break;
    }

    if (o.mode >= 0) {
        PktClose(held, Ptoken, Phandle, OldRecv);
        Pconnect = 0;
    }
    return any_read && any_written ? 0 : 1;
}
