// prometheus_format.cpp  The Prometheus text exposition format: a counter family per driver
// counter at full width, labelled with the interface, vector and kind, and whether each
// reading succeeded; what node_exporter's textfile collector reads.
#include "tools/stat/stat.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tgstat {
namespace {

// Each counter's family, named as node_exporter names an interface's.
struct Family {
    std::string_view counter; // the statistics record's name
    std::string_view metric, help;
};
constexpr Family kFamilies[] = {
    {"packets_in", "trafgram_receive_packets_total", "Frames the interface received."},
    {"packets_out", "trafgram_transmit_packets_total", "Frames the interface sent."},
    {"bytes_in", "trafgram_receive_bytes_total", "Bytes the interface received."},
    {"bytes_out", "trafgram_transmit_bytes_total", "Bytes the interface sent."},
    {"errors_in", "trafgram_receive_errors_total", "Frames received with errors."},
    {"errors_out", "trafgram_transmit_errors_total", "Frames that failed to be sent."},
    {"packets_lost", "trafgram_receive_lost_packets_total",
     "Received frames lost: dropped, or missed for want of a buffer."},
};
static_assert(std::size(kFamilies) == kCounters);

// A label value as the format wants it: backslash, quote and line feed escaped, and valid
// UTF-8 (an agent may name its interface in anything), with U+FFFD for what is not.
std::string label(const std::string &raw) {
    const std::string v =
        nlohmann::json::parse(
            nlohmann::json(raw).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            .get<std::string>();
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == '"')
            out += {'\\', c};
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string labels(const Line &l) {
    return "{interface=\"" + label(l.name) + "\",vector=\"" + label(l.vector) + "\",kind=\"" +
           label(l.kind) + "\"}";
}

std::string header(bool, Units) {
    return {};
}

// Samples carry no time stamp: the textfile collector refuses them. A failed reading has
// no counter samples, and trafgram_up 0.
std::string round(const std::vector<Line> &lines) {
    std::string out;
    auto family = [&](std::string_view name, std::string_view type, std::string_view help) {
        out += "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
               std::string(name) + " " + std::string(type) + "\n";
    };
    for (std::size_t i = 0; i < kCounters; ++i) {
        const Family &f = kFamilies[i];
        const auto at =
            platform::drivers::find_counter(f.counter, platform::drivers::CounterNaming::Record);
        family(f.metric, "counter", f.help);
        for (const Line &l : lines)
            if (const auto v = value(l, *at))
                out += std::string(f.metric) + labels(l) + " " + std::to_string(*v) + "\n";
    }
    family("trafgram_up", "gauge", "1 when the last reading of the driver's counters succeeded.");
    for (const Line &l : lines)
        out += "trafgram_up" + labels(l) + (l.failure.empty() ? " 1\n" : " 0\n");
    bool sampled = false;
    for (const Line &l : lines)
        sampled = sampled || (l.failure.empty() && l.sample_time_ms >= 0);
    if (sampled) {
        family("trafgram_sample_time_seconds", "gauge",
               "When the source itself took the counters, for one that samples on its own.");
        for (const Line &l : lines)
            if (l.failure.empty() && l.sample_time_ms >= 0) {
                char t[40];
                std::snprintf(t, sizeof t, "%.3f", double(l.sample_time_ms) / 1000);
                out += "trafgram_sample_time_seconds" + labels(l) + " " + t + "\n";
            }
    }
    return out;
}

const Format kPrometheus = {"prometheus", "the Prometheus text exposition format, counters only",
                            false, header, round};
const RegisterFormat registered(kPrometheus);

} // namespace
} // namespace tgstat
