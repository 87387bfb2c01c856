// prometheus_device.h  One interface whose counters a Prometheus server collects (from
// node_exporter, or snmp_exporter's IF-MIB), as a packet driver's device: the counters of the
// latest scrape, asked for on a thread of the device's own.
#pragma once
#include "platform/drivers/device.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::drivers {

// Which exporter's metric names the counters have.
enum class PromMetrics { Node, IfMib };

// A prometheus driver's settings in the machine file.
struct PromConfig {
    std::string url;                                         // http://host:9090, no trailing /
    std::vector<std::pair<std::string, std::string>> labels; // instance, job, device, ... = value
    PromMetrics metrics = PromMetrics::Node;
    std::string token_file; // a bearer token's file, readable by its owner only; empty: none
};

// What a message may say about the driver: the server and the labels.
std::string describe(const PromConfig &cfg);
// The driver's name in its driver information: "instance/device", or what the labels give.
std::string prom_driver_name(const PromConfig &cfg);

// The series the labels select, of every metric the counters come from.
std::string prom_selector(const PromConfig &cfg);
// The PromQL of the one query a poll makes: every series of the counters' metrics that the
// labels select, with the samples of the last `window` (so that each sample keeps its own
// time stamp, and the scrape interval shows).
std::string prom_query(const PromConfig &cfg, std::chrono::milliseconds window);

// One answer of the server, read: the counters of the latest samples, when each counter has
// exactly one series; else why not (the series that match, named).
struct PromReading {
    WideCounters counters;
    std::int64_t sample_ms = 0;   // the oldest of the latest samples used, ms since the epoch
    std::int64_t interval_ms = 0; // between the last two samples of a series; 0: unknown
    std::string error;            // empty when the counters hold
};
PromReading read_prom_answer(const PromConfig &cfg, std::string_view json);

// The device for `cfg`. It asks the server on its own thread, as often as its counters are
// read; a reading copies the latest answer and never waits for the network. The open makes
// the first query itself: when the server answers and the labels do not select exactly one
// series per counter, there is no device and `why` names the series.
std::unique_ptr<Device> open_prom_device(const PromConfig &cfg, std::string &why);

} // namespace platform::drivers
