// prometheus_kind.cpp  The "prometheus" driver kind: one interface whose counters a Prometheus
// server collects, from node_exporter or from snmp_exporter's IF-MIB. It never contributes to
// the default layout.
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/prometheus_device.h"

#include <algorithm>

namespace platform::drivers {
namespace {

// A label name as PromQL has it.
bool label_name(std::string_view s) {
    const auto first = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    return !s.empty() && first(s[0]) && std::all_of(s.begin() + 1, s.end(), [&](char c) {
        return first(c) || (c >= '0' && c <= '9');
    });
}

ParsedDriver parse(std::span<const std::string_view> args) {
    PromConfig cfg;
    bool have_metrics = false;
    for (std::string_view a : args) {
        const std::size_t eq = a.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return ParsedDriver::fail("expected KEY=VALUE, got " + excerpt(a));
        const std::string_view key = a.substr(0, eq), value = a.substr(eq + 1);
        auto twice = [&] { return ParsedDriver::fail(excerpt(key) + " given twice"); };
        if (key == "url") {
            if (!cfg.url.empty()) return twice();
            if (!value.starts_with("http://") && !value.starts_with("https://"))
                return ParsedDriver::fail("url must begin with http:// or https://, got " +
                                          excerpt(value));
            if (value.find_first_of("?#") != std::string_view::npos)
                return ParsedDriver::fail("url is the server's address, without a query");
            // A user and password in the address would be in every message that names the
            // server: a token goes in a file of its own.
            const std::string_view rest = value.substr(value.find("//") + 2);
            if (rest.substr(0, rest.find('/')).find('@') != std::string_view::npos)
                return ParsedDriver::fail(
                    "url must not hold a user or password: give a token with token_file=");
            cfg.url = value;
            while (cfg.url.size() > 8 && cfg.url.back() == '/')
                cfg.url.pop_back();
        } else if (key == "metrics") {
            if (have_metrics) return twice();
            have_metrics = true;
            if (value == "node")
                cfg.metrics = PromMetrics::Node;
            else if (value == "ifmib")
                cfg.metrics = PromMetrics::IfMib;
            else
                return ParsedDriver::fail("metrics must be node or ifmib, got " + excerpt(value));
        } else if (key == "token_file") {
            if (!cfg.token_file.empty()) return twice();
            if (value.empty()) return ParsedDriver::fail("token_file= needs a path");
            cfg.token_file = value;
        } else {
            // Any other key is a label that narrows the series: instance, job, device, ...
            if (!label_name(key) || key.starts_with("__"))
                return ParsedDriver::fail(excerpt(key) + " is not a label name");
            if (std::any_of(cfg.labels.begin(), cfg.labels.end(),
                            [&](const auto &l) { return l.first == key; }))
                return twice();
            cfg.labels.emplace_back(key, value);
        }
    }
    if (cfg.url.empty()) return ParsedDriver::fail("url= is missing");
    if (cfg.labels.empty())
        return ParsedDriver::fail("no label chooses the interface: give instance= and device=");
    return {std::move(cfg), {}};
}

std::unique_ptr<Device> open(const std::any &config, const OpenContext &, std::string &why) {
    return open_prom_device(std::any_cast<const PromConfig &>(config), why);
}

} // namespace

extern const DriverKind kPrometheusDriverKind = {
    "prometheus",
    "prometheus url=http://HOST:9090 instance=I device=D [job=J] [LABEL=VALUE ...] "
    "[metrics=node|ifmib] [token_file=PATH]",
    parse,
    open,
    nullptr,
    {}};

} // namespace platform::drivers
