// options.cpp  trafgram-stat's command line, read with getopt_long, and its help.
#include "tools/stat/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#ifndef TG_VERSION
#define TG_VERSION "1.0"
#endif

namespace tgstat {
namespace {

constexpr const char *kProgram = "trafgram-stat";

void help() {
    std::printf(
        "Usage: %s [OPTION]...\n"
        "List the packet drivers of Trafgram's emulated machine with their counters or rates.\n"
        "\n"
        "  -i, --interface NAME  only the driver of that interface (or of the machine-file\n"
        "                        line FILE:LINE); may be given more than once\n"
        "      --vector HEX      only the driver on that vector (60 to 80); may be repeated\n"
        "  -w, --watch MS        read again every MS milliseconds until interrupted\n"
        "  -c, --count N         stop after N readings (every second without --watch)\n"
        "  -r, --rates           growth per second between readings instead of counters;\n"
        "                        a counter that falls (a reset) gives no rate\n"
        "  -u, --units UNITS     bytes (the default) or bits: the byte counters' rates in\n"
        "                        bits per second, as bits_in and bits_out\n"
        "  -f, --format FORMAT   the output:\n",
        kProgram);
    for (const Format *f : formats())
        std::printf("                          %-11s %s\n", std::string(f->name).c_str(),
                    std::string(f->help).c_str());
    std::printf(
        "  -o, --output FILE     each reading replaces FILE (written beside it, then renamed)\n"
        "      --mode N          with one driver: hold its connection in receive mode N\n"
        "                        (1 to 6), and put the old mode back at the end\n"
        "  -h, --help            this help, then exit\n"
        "  -V, --version         the version, then exit\n"
        "\n"
        "Exit status: 0 when a reading succeeded, 1 when none did or nothing answers, 2 on a\n"
        "bad option. See trafgram-stat(1).\n");
}

// A message about the command line, and the status it ends with.
int bad(const char *fmt, const char *what, const char *more = "") {
    std::fprintf(stderr, "%s: ", kProgram);
    std::fprintf(stderr, fmt, what, more);
    std::fprintf(stderr, "\nTry '%s --help'.\n", kProgram);
    return 2;
}

std::optional<long> number(const char *text, int base, long low, long high) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, base);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high) return std::nullopt;
    return v;
}

enum LongOnly { kVector = 256, kMode };

constexpr option kOptions[] = {
    {"interface", required_argument, nullptr, 'i'}, {"vector", required_argument, nullptr, kVector},
    {"watch", required_argument, nullptr, 'w'},     {"count", required_argument, nullptr, 'c'},
    {"rates", no_argument, nullptr, 'r'},           {"units", required_argument, nullptr, 'u'},
    {"format", required_argument, nullptr, 'f'},    {"output", required_argument, nullptr, 'o'},
    {"mode", required_argument, nullptr, kMode},    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},         {nullptr, 0, nullptr, 0},
};

} // namespace

Parsed parse_options(int argc, char **argv) {
    Parsed p;
    Options &o = p.options;
    o.format = find_format("text");
    bool units_given = false;
    // getopt_long says what is wrong with an option itself, as coreutils do, under our name.
    static char name[] = "trafgram-stat";
    argv[0] = name;
    opterr = 1;
    optind = 1;
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, argv, "i:w:c:ru:f:o:hV", kOptions, &index);
        if (c == -1) break;
        // The option as the user wrote it, for the messages about its value.
        const std::string given =
            index >= 0 ? std::string("--") + kOptions[index].name : std::string("-") + char(c);
        const char *g = given.c_str();
        switch (c) {
        case 'h':
            help();
            p.exit = 0;
            return p;
        case 'V':
            std::printf("%s (Trafgram) %s\n", kProgram, TG_VERSION);
            p.exit = 0;
            return p;
        case 'i':
            if (!*optarg) return {o, bad("%s: an empty interface name", g)};
            o.interfaces.push_back(optarg);
            break;
        case kVector:
            if (auto v = number(optarg, 16, 0x60, 0x80))
                o.vectors.push_back(int(*v));
            else
                return {o, bad("%s: '%s' is no vector from 60 to 80 (hexadecimal)", g, optarg)};
            break;
        case 'w':
            if (auto v = number(optarg, 10, 1, 86'400'000))
                o.watch_ms = *v;
            else
                return {o, bad("%s: '%s' is no period in milliseconds (1 or more)", g, optarg)};
            break;
        case 'c':
            if (auto v = number(optarg, 10, 1, 0x7FFF'FFFF))
                o.count = *v;
            else
                return {o, bad("%s: '%s' is no count of readings (1 or more)", g, optarg)};
            break;
        case 'r':
            o.rates = true;
            break;
        case 'u':
            if (std::string_view(optarg) == "bytes")
                o.units = Units::Bytes;
            else if (std::string_view(optarg) == "bits")
                o.units = Units::Bits;
            else
                return {o, bad("%s: '%s' is neither bytes nor bits", g, optarg)};
            units_given = true;
            break;
        case 'f':
            if (!(o.format = find_format(optarg)))
                return {o, bad("%s: no format '%s' (see --help)", g, optarg)};
            break;
        case 'o':
            if (!*optarg) return {o, bad("%s: an empty file name", g)};
            o.output = optarg;
            break;
        case kMode:
            if (auto v = number(optarg, 10, 1, 6))
                o.mode = int(*v);
            else
                return {o, bad("%s: '%s' is no receive mode from 1 to 6", g, optarg)};
            break;
        default: // getopt_long has said what
            std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
            return {o, 2};
        }
    }
    if (optind < argc) return {o, bad("unexpected argument '%s'", argv[optind])};
    if (units_given && !o.rates) return {o, bad("%s goes with --rates", "--units")};
    if (o.rates && !o.format->takes_rates)
        return {o, bad("--format %s has counters only, without --rates",
                       std::string(o.format->name).c_str())};
    if (o.mode >= 0 && o.vectors.size() + o.interfaces.size() != 1)
        return {o, bad("%s needs one driver, chosen with --vector or --interface", "--mode")};
    return p;
}

} // namespace tgstat
