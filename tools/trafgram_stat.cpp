// trafgram-stat.cpp  Lists the packet drivers that the resident bridge knows, with their counters
// or their rates, as text, CSV or JSON, through the same client calls as the program. Not part of
// the program.
#include "bridge/pkt_wlib.h"
#include "platform/drivers/device.h"
#include "platform/loader/boot.h"
#include "pktdrv/pkt_lib.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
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
    std::fprintf(
        stderr,
        "usage: trafgram-stat [--watch MS] [--vector HEX [--mode N]] [--format text|csv|json] "
        "[--rates]\n"
        "  --watch MS     print the counters again every MS milliseconds until interrupted\n"
        "  --vector HEX   only the driver on that vector\n"
        "  --mode N       hold the connection open in receive mode N (with --vector);\n"
        "                 the old mode is put back on exit or interrupt\n"
        "  --format F     text (the default), csv (a header, then a line per driver and\n"
        "                 reading) or json (an array of objects per reading, one line each);\n"
        "                 csv and json put the time of the reading on every line\n"
        "  --rates        per-second growth between two readings instead of the counters;\n"
        "                 without --watch, two readings a second apart\n");
}

// One driver's reading in one round, as every format prints it.
struct Line {
    std::string time; // of the reading: UTC, ISO 8601 with milliseconds
    int vect = 0;
    std::string vector, kind, name;
    std::string failure; // empty when the values hold: why there are none
    bool rates = false;  // the values are growths per second, not counters
    std::array<double, platform::drivers::kCounterFields.size()> values{};
};

// What each format prints, in order: the time, the driver, then its seven counters under the
// statistics record's names. The text format shows the driver as "Vector 60 lo" and leaves
// the time out, as it always has.
enum class Show { NotInText, Label, Bare, KeyValue };
struct Field {
    std::string_view name;
    Show text;
    std::string Line::*string; // null for a counter
    int counter;               // index in kCounterFields, or -1
};
const std::vector<Field> &fields() {
    static const std::vector<Field> table = [] {
        std::vector<Field> f = {
            {"time", Show::NotInText, &Line::time, -1},
            {"vector", Show::Label, &Line::vector, -1},
            {"kind", Show::NotInText, &Line::kind, -1},
            {"name", Show::Bare, &Line::name, -1},
        };
        for (std::size_t i = 0; i < platform::drivers::kCounterFields.size(); ++i)
            f.push_back(
                {platform::drivers::kCounterFields[i].name, Show::KeyValue, nullptr, int(i)});
        return f;
    }();
    return table;
}

std::string number(const Line &l, int counter) {
    char buf[40];
    if (l.rates)
        std::snprintf(buf, sizeof buf, "%.3f", l.values[std::size_t(counter)]);
    else
        std::snprintf(buf, sizeof buf, "%lu", (unsigned long)l.values[std::size_t(counter)]);
    return buf;
}

void text_header() {}
void text_round(const std::vector<Line> &lines) {
    for (const Line &l : lines) {
        std::string out;
        for (const Field &f : fields()) {
            if (f.text == Show::Label) out += (out.empty() ? "Vector " : " ") + l.*f.string;
            if (f.text == Show::Bare) out += " " + l.*f.string;
            if (f.text == Show::KeyValue && l.failure.empty())
                out +=
                    " " + std::string(f.name) + "=" + number(l, f.counter) + (l.rates ? "/s" : "");
        }
        if (!l.failure.empty()) out += " " + l.failure;
        std::printf("%s\n", out.c_str());
    }
}

// A field as RFC 4180 wants it: in quotes, with quotes doubled, when it holds a comma, a
// quote or a line break.
std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}
void csv_header() {
    std::string out;
    for (const Field &f : fields())
        out += (out.empty() ? "" : ",") + std::string(f.name);
    std::printf("%s\n", out.c_str());
}
// A reading without values leaves the counters' cells empty: a gap in the log.
void csv_round(const std::vector<Line> &lines) {
    for (const Line &l : lines) {
        std::string out;
        bool first = true;
        for (const Field &f : fields()) {
            if (!first) out += ",";
            first = false;
            if (f.string)
                out += csv_field(l.*f.string);
            else if (l.failure.empty())
                out += number(l, f.counter);
        }
        std::printf("%s\n", out.c_str());
    }
}

// As `ip -j` prints: an array with one object per driver, the counters (or rates) in an
// object of their own, absent when the reading failed, with an "error" that says why.
void json_header() {}
void json_round(const std::vector<Line> &lines) {
    nlohmann::ordered_json round = nlohmann::ordered_json::array();
    for (const Line &l : lines) {
        nlohmann::ordered_json o, values;
        for (const Field &f : fields()) {
            if (f.string) {
                o[f.name] = l.*f.string;
            } else if (l.failure.empty()) {
                if (l.rates)
                    values[f.name] = l.values[std::size_t(f.counter)];
                else
                    values[f.name] = std::uint32_t(l.values[std::size_t(f.counter)]);
            }
        }
        if (l.failure.empty())
            o[l.rates ? "rates" : "counters"] = values;
        else
            o["error"] = l.failure;
        round.push_back(o);
    }
    // A name that is not UTF-8 (an agent may say anything) is printed with U+FFFD in place.
    std::printf("%s\n",
                round.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

struct Format {
    std::string_view name;
    void (*header)();
    void (*round)(const std::vector<Line> &);
};
constexpr Format kFormats[] = {
    {"text", text_header, text_round},
    {"csv", csv_header, csv_round},
    {"json", json_header, json_round},
};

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

std::string time_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    gmtime_r(&now.tv_sec, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  now.tv_nsec / 1'000'000L);
    return buf;
}

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A driver's last good reading, from which the next one's rates are counted.
struct Previous {
    bool have = false;
    std::array<std::uint32_t, platform::drivers::kCounterFields.size()> counters{};
    double at = 0;
};

// The counters into `l` through the bridge; false, with the failure in `l`, when they are
// unavailable.
bool read_counters(Line &l, std::int16_t token, std::int16_t handle,
                   std::array<std::uint32_t, platform::drivers::kCounterFields.size()> &out) {
    struct statistics st;
    std::int16_t err = GetStat(std::int16_t(l.vect), token, handle, &st);
    l.time = time_now();
    if (err != 0) {
        char why[64];
        std::snprintf(why, sizeof why, "counters unavailable (bridge error 0x%04X)",
                      std::uint16_t(err));
        l.failure = why;
        return false;
    }
    static_assert(sizeof st == platform::drivers::kStatisticsSize);
    for (std::size_t i = 0; i < platform::drivers::kCounterFields.size(); ++i)
        std::memcpy(&out[i],
                    reinterpret_cast<const char *>(&st) +
                        platform::drivers::kCounterFields[i].offset,
                    sizeof out[i]);
    return true;
}

// One reading into `l`: counters, or with `rates` the growth per second since `prev`. The
// counters are 32-bit and wrap; a difference taken modulo 2^32 is right across one wrap.
// False when there is nothing to print: a rate's first reading.
bool fill(Line &l, bool rates, Previous &prev, std::int16_t token, std::int16_t handle) {
    std::array<std::uint32_t, platform::drivers::kCounterFields.size()> now{};
    if (!read_counters(l, token, handle, now)) return true;
    const double at = monotonic_seconds();
    l.rates = rates;
    bool print = true;
    if (!rates) {
        for (std::size_t i = 0; i < now.size(); ++i)
            l.values[i] = now[i];
    } else if (!prev.have || at <= prev.at) {
        print = false;
    } else {
        for (std::size_t i = 0; i < now.size(); ++i)
            l.values[i] = double(std::uint32_t(now[i] - prev.counters[i])) / (at - prev.at);
    }
    prev = {true, now, at};
    return print;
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

} // namespace

int main(int argc, char **argv) {
    long watch = -1;
    int only = -1, mode = -1;
    bool rates = false;
    const Format *format = &kFormats[0];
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
        } else if (a == "--rates") {
            rates = true;
        } else if (a == "--format" && i + 1 < argc &&
                   std::ranges::find(kFormats, std::string_view(argv[i + 1]), &Format::name) !=
                       std::end(kFormats)) {
            format = std::ranges::find(kFormats, std::string_view(argv[++i]), &Format::name);
        } else {
            usage();
            return 2;
        }
    }
    if (mode >= 0 && only < 0) {
        std::fprintf(stderr, "trafgram-stat: --mode needs --vector\n");
        return 2;
    }

    platform::loader::Boot boot;

    std::int16_t token = 0;
    if (!GetToken(&token)) {
        std::printf("trafgram-stat: no bridge answers on vector %02X\n", PlugVector);
        return 1;
    }
    FreeToken(token);

    std::vector<int> found;
    for (int v = 0x60; v <= 0x80; ++v)
        if ((only < 0 || v == only) && CheckVecteur(std::int16_t(v))) found.push_back(v);
    if (found.empty()) {
        if (only >= 0)
            std::printf("trafgram-stat: no packet driver answers on vector %02X\n", only);
        else
            std::printf("trafgram-stat: no packet driver answers\n");
        return 1;
    }
    std::vector<Line> drivers(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        Line &l = drivers[i];
        l.vect = found[i];
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", found[i]);
        l.vector = hex;
        l.name = driver_name(found[i]);
        for (const auto &d : boot.setup().drivers())
            if (d.vector == found[i]) l.kind = d.kind;
    }
    std::vector<Previous> previous(found.size());

    // From here on a stop signal only ends the watch, so that a receive mode held is put back.
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop, sig);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    bool held = false;
    if (mode >= 0) {
        NewRecv = std::int16_t(mode);
        if (!PktOpen(std::int16_t(only), &Ptoken, &Phandle, &NewRecv, &OldRecv)) {
            std::printf("trafgram-stat: the driver on vector %02X does not open\n", only);
            return 1;
        }
        Pconnect = 1;
        held = true;
        // Among the text lines, as it always was; a csv or json log holds nothing but readings.
        if (OldRecv < 0)
            std::fprintf(
                format == &kFormats[0] ? stdout : stderr,
                "trafgram-stat: receive mode %d could not be set, the driver keeps its own\n",
                mode);
    }

    format->header();
    // Rates need a reading before the first one printed; without a watch they come from two
    // readings a second apart.
    const long period = watch > 0 ? watch : 1000;
    int rounds_left = watch > 0 ? -1 : rates ? 2 : 1;
    for (;;) {
        std::vector<Line> round;
        for (std::size_t i = 0; i < found.size(); ++i) {
            Line l = drivers[i];
            bool print = true;
            if (held) {
                print = fill(l, rates, previous[i], Ptoken, Phandle);
            } else {
                // A connection of its own that leaves the receive mode alone.
                std::int16_t tok = 0, handle = 0, keep = -1, old = -1;
                if (PktOpen(std::int16_t(found[i]), &tok, &handle, &keep, &old)) {
                    print = fill(l, rates, previous[i], tok, handle);
                    PktClose(std::int16_t(found[i]), tok, handle, old);
                } else {
                    l.time = time_now();
                    l.failure = "does not open";
                }
            }
            if (auto *d = boot.setup().driver_on(std::uint8_t(found[i]));
                d && !l.failure.empty() && !d->device().failure().empty())
                l.failure = d->device().failure(); // what the driver knows of the failure
            if (print) round.push_back(std::move(l));
        }
        if (!round.empty()) format->round(round);
        std::fflush(stdout);
        if (rounds_left > 0 && --rounds_left == 0) break;
        if (!sleep_ms(stop, period)) break;
    }

    if (held) {
        PktClose(std::int16_t(only), Ptoken, Phandle, OldRecv);
        Pconnect = 0;
    }
    return 0;
}
