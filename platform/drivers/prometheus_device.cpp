// prometheus_device.cpp  The interface behind a prometheus driver: a poller thread asks the
// server one instant query through libcurl and keeps the counters of its answer; readings copy
// them under a lock.
#include "platform/drivers/prometheus_device.h"

#include "platform/drivers/reading_pace.h"
#include "platform/drivers/remote_device.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::drivers {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Each of the driver's counters is the sum of some series, by metric name: the first of its
// alternatives whose required series are all there. node_exporter names them two ways: its
// /proc/net/dev names (whose "drop" already counts the frames the interface missed) and, with
// --collector.netdev.enable-detailed-metrics, the kernel's (dropped and missed apart).
// snmp_exporter's IF-MIB names follow the snmp driver: the 64-bit objects where the agent has
// them, the 32-bit ones otherwise.
struct Term {
    std::string_view metric;
    bool optional = false;
};
using Alternative = std::vector<Term>;
struct CounterMetrics {
    std::uint64_t WideCounters::*ours;
    std::vector<Alternative> alternatives;
};

const std::vector<CounterMetrics> &counter_metrics(PromMetrics m) {
    static const std::vector<CounterMetrics> node = {
        {&WideCounters::packets_in, {{{"node_network_receive_packets_total"}}}},
        {&WideCounters::packets_out, {{{"node_network_transmit_packets_total"}}}},
        {&WideCounters::bytes_in, {{{"node_network_receive_bytes_total"}}}},
        {&WideCounters::bytes_out, {{{"node_network_transmit_bytes_total"}}}},
        {&WideCounters::errors_in,
         {{{"node_network_receive_errs_total"}}, {{"node_network_receive_errors_total"}}}},
        {&WideCounters::errors_out,
         {{{"node_network_transmit_errs_total"}}, {{"node_network_transmit_errors_total"}}}},
        {&WideCounters::packets_lost,
         {{{"node_network_receive_drop_total"}},
          {{"node_network_receive_dropped_total"},
           {"node_network_receive_missed_errors_total", true}}}},
    };
    static const std::vector<CounterMetrics> ifmib = {
        {&WideCounters::packets_in,
         {{{"ifHCInUcastPkts"}, {"ifHCInMulticastPkts"}, {"ifHCInBroadcastPkts"}},
          {{"ifInUcastPkts"}, {"ifInNUcastPkts"}}}},
        {&WideCounters::packets_out,
         {{{"ifHCOutUcastPkts"}, {"ifHCOutMulticastPkts"}, {"ifHCOutBroadcastPkts"}},
          {{"ifOutUcastPkts"}, {"ifOutNUcastPkts"}}}},
        {&WideCounters::bytes_in, {{{"ifHCInOctets"}}, {{"ifInOctets"}}}},
        {&WideCounters::bytes_out, {{{"ifHCOutOctets"}}, {{"ifOutOctets"}}}},
        {&WideCounters::errors_in, {{{"ifInErrors"}}}},
        {&WideCounters::errors_out, {{{"ifOutErrors"}}}},
        {&WideCounters::packets_lost, {{{"ifInDiscards"}}}},
    };
    return m == PromMetrics::Node ? node : ifmib;
}

std::string counter_name(std::uint64_t WideCounters::*member) {
    for (std::size_t i = 0; i < kWideMembers.size(); ++i)
        if (kWideMembers[i] == member) return std::string(kCounterFields[i].name);
    return "?";
}

// A label value inside a PromQL string: backslash and double quote escaped, line breaks too.
std::string promql_string(std::string_view v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// One series as a message names it: {label="value", ...} without its metric name.
std::string series_name(const nlohmann::json &metric) {
    std::string out = "{";
    bool first = true;
    for (const auto &[k, v] : metric.items()) {
        if (k == "__name__" || !v.is_string()) continue;
        if (!first) out += ", ";
        first = false;
        out += k + "=" + promql_string(v.get<std::string>());
    }
    return out + "}";
}

// The value of a sample pair [time, "value"], as a whole count; nullopt for what no counter
// can be (negative, not a number, a fraction is rounded down as Prometheus keeps floats).
std::optional<std::uint64_t> count_of(const nlohmann::json &pair, double &time) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_string())
        return std::nullopt;
    time = pair[0].get<double>();
    const std::string &text = pair[1].get_ref<const std::string &>();
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < 0 ||
        v >= 18446744073709551616.0)
        return std::nullopt;
    return std::uint64_t(v);
}

std::string labels_text(const PromConfig &cfg) {
    std::string out = "{";
    for (const auto &[k, v] : cfg.labels)
        out += (out.size() > 1 ? ", " : "") + k + "=" + promql_string(v);
    return out + "}";
}

} // namespace

std::string describe(const PromConfig &cfg) {
    std::string out = "prometheus " + cfg.url;
    for (const auto &[k, v] : cfg.labels)
        out += " " + k + "=" + v;
    return out;
}

std::string prom_driver_name(const PromConfig &cfg) {
    auto find = [&](std::string_view key) -> std::string {
        for (const auto &[k, v] : cfg.labels)
            if (k == key) return v;
        return {};
    };
    const std::string instance = find("instance");
    std::string what = find(cfg.metrics == PromMetrics::Node ? "device" : "ifName");
    if (what.empty()) what = find("ifDescr");
    if (what.empty()) what = find("ifIndex");
    if (instance.empty()) return what.empty() ? "prometheus" : what;
    return what.empty() ? instance : instance + "/" + what;
}

std::string prom_selector(const PromConfig &cfg) {
    std::set<std::string_view> names;
    for (const CounterMetrics &c : counter_metrics(cfg.metrics))
        for (const Alternative &a : c.alternatives)
            for (const Term &t : a)
                names.insert(t.metric);
    std::string regex;
    for (std::string_view n : names)
        regex += (regex.empty() ? "" : "|") + std::string(n);
    std::string q = "{__name__=~" + promql_string(regex);
    for (const auto &[k, v] : cfg.labels)
        q += "," + k + "=" + promql_string(v);
    return q + "}";
}

std::string prom_query(const PromConfig &cfg, milliseconds window) {
    const long long seconds = std::max<long long>(1, (window.count() + 999) / 1000);
    return prom_selector(cfg) + "[" + std::to_string(seconds) + "s]";
}

PromReading read_prom_answer(const PromConfig &cfg, std::string_view text) {
    PromReading r;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        r.error = "the server's answer is not JSON";
        return r;
    }
    if (j.value("status", "") != "success") {
        r.error = "query error: " + j.value("errorType", std::string("?")) + ": " +
                  j.value("error", std::string("?"));
        return r;
    }
    const auto &data = j.contains("data") ? j["data"] : nlohmann::json();
    if (!data.is_object() || !data.contains("result") || !data["result"].is_array()) {
        r.error = "the server's answer has no result";
        return r;
    }
    // The series of each metric name, with the latest sample of each.
    struct Latest {
        std::string name;
        std::uint64_t value = 0;
        double time = 0, step = 0; // the latest sample's time; the shortest step (0: one sample)
        bool ok = true;
    };
    std::map<std::string, std::vector<Latest>, std::less<>> by_metric;
    for (const auto &series : data["result"]) {
        if (!series.is_object() || !series.contains("metric") || !series["metric"].is_object())
            continue;
        const auto &metric = series["metric"];
        const std::string name = metric.value("__name__", "");
        Latest l{series_name(metric)};
        // A range query gives every sample of the window; an instant one only the latest.
        std::vector<nlohmann::json> pairs;
        if (series.contains("values") && series["values"].is_array())
            for (const auto &p : series["values"])
                pairs.push_back(p);
        else if (series.contains("value"))
            pairs.push_back(series["value"]);
        if (pairs.empty()) continue;
        double t = 0;
        auto v = count_of(pairs.back(), t);
        l.ok = v.has_value();
        l.value = v.value_or(0);
        l.time = t;
        // The scrape interval: the shortest step between two samples (a missed scrape makes
        // one step longer, never shorter), once there are two steps to compare.
        double prev = 0, at = 0;
        for (std::size_t k = 0; pairs.size() >= 3 && k < pairs.size(); ++k) {
            count_of(pairs[k], at);
            if (k > 0 && at > prev && (l.step == 0 || at - prev < l.step)) l.step = at - prev;
            prev = at;
        }
        by_metric[name].push_back(std::move(l));
    }
    double oldest = 0;
    std::int64_t interval = 0;
    for (const CounterMetrics &c : counter_metrics(cfg.metrics)) {
        const Alternative *use = nullptr;
        for (const Alternative &a : c.alternatives)
            if (std::all_of(a.begin(), a.end(), [&](const Term &t) {
                    return t.optional || by_metric.count(t.metric);
                })) {
                use = &a;
                break;
            }
        if (!use) {
            std::string sought;
            for (const Alternative &a : c.alternatives)
                sought += (sought.empty() ? "" : " or ") + std::string(a.front().metric);
            r.error = "no series of " + sought + " (" + counter_name(c.ours) +
                      ") with the labels " + labels_text(cfg);
            return r;
        }
        std::uint64_t sum = 0;
        for (const Term &t : *use) {
            auto it = by_metric.find(t.metric);
            if (it == by_metric.end()) continue; // an optional term the exporter does not give
            if (it->second.size() > 1) {
                r.error = std::to_string(it->second.size()) + " series of " +
                          std::string(t.metric) + " match, name one with more labels:";
                for (std::size_t i = 0; i < it->second.size() && i < 10; ++i)
                    r.error += " " + it->second[i].name;
                if (it->second.size() > 10) r.error += " ...";
                return r;
            }
            const Latest &l = it->second.front();
            if (!l.ok) {
                r.error = "the latest sample of " + std::string(t.metric) + " is no count";
                return r;
            }
            sum += l.value;
            if (oldest == 0 || l.time < oldest) oldest = l.time;
            if (l.step > 0 && interval == 0) interval = std::llround(l.step * 1000);
        }
        r.counters.*c.ours = sum;
    }
    r.sample_ms = std::llround(oldest * 1000);
    r.interval_ms = interval;
    return r;
}

namespace {

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The bearer token of a file that only its owner can read; empty with `why` otherwise. It is
// read for each request, so that a token renewed in place is taken, and is never printed.
std::string read_token(const std::string &path, std::string &why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        why = "the token file " + path + " cannot be read";
        return {};
    }
    struct stat st {};
    std::string token;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "the token file " + path + " is not a file";
    } else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = "the token file " + path +
              " must belong to this user and be readable by no one "
              "else (chmod 600)";
    } else {
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) token.assign(buf, std::size_t(n));
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r' ||
                                  token.back() == ' ' || token.back() == '\t'))
            token.pop_back();
        if (token.empty() || token.find_first_of("\r\n") != std::string::npos)
            why = "the token file " + path + " holds no token on one line";
    }
    ::close(fd);
    if (!why.empty()) token.clear();
    return token;
}

class PromDevice final : public RemoteDevice {
  public:
    explicit PromDevice(PromConfig cfg) : cfg_(std::move(cfg)) { init_curl(); }
    ~PromDevice() override {
        poller_.request_stop();
        wake_.notify_all();
    }

    // The first query, made by the open itself; then the poller takes over.
    PromReading first_poll() {
        PromReading r = poll(request_timeout(kDefaultPeriod));
        {
            std::lock_guard lock(mutex_);
            take(r, SteadyClock::now());
        }
        poller_ = std::jthread([this](std::stop_token stop) { poll_loop(stop); });
        return r;
    }

    std::string name() const override { return prom_driver_name(cfg_); }

    PdError wide_counters(WideCounters &out) override {
        const SteadyClock::time_point now = SteadyClock::now();
        std::lock_guard lock(mutex_);
        note_reading(now);
        if (!latest_) return PdError::BadCommand;
        // The sample's own age, by the server's time stamp: a scrape that stopped coming is a
        // gap, not a flat line.
        const auto wall = std::chrono::duration_cast<milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        if (wall - latest_->sample_ms > 2 * period().count()) {
            set_failure(std::string(kStale));
            return PdError::BadCommand;
        }
        if (failure_ == kStale) set_failure({});
        out = latest_->counters;
        return PdError::None;
    }

    std::string failure() const override {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    std::int64_t sample_time_ms() const override {
        std::lock_guard lock(mutex_);
        return latest_ ? latest_->sample_ms : -1;
    }

    MacAddress address() override { return {}; }
    std::uint16_t mtu() override { return 1500; }

  private:
    static constexpr milliseconds kDefaultPeriod = ReadingPace::kDefaultPeriod;
    static constexpr std::string_view kStale = "no new sample for longer than two sampling periods";
    // The most an answer may hold: a query that matches far too much is refused, not read.
    static constexpr std::size_t kMostAnswer = 4u << 20;

    static milliseconds request_timeout(milliseconds period) {
        return std::clamp(2 * period, milliseconds(500), milliseconds(5000));
    }
    // The samples a query asks for: enough of them to show the scrape interval, however short
    // the period.
    static milliseconds window(milliseconds period) {
        return std::clamp(3 * period, milliseconds(10'000), milliseconds(300'000));
    }

    milliseconds period() const { return pace_.period(); }
    void note_reading(SteadyClock::time_point now) { pace_.note(now); }

    // The reason goes to standard error once for each change, never once per reading.
    void set_failure(std::string why) {
        if (why == failure_) return;
        failure_ = std::move(why);
        if (!failure_.empty())
            std::fprintf(stderr, "%s: %s\n", describe(cfg_).c_str(), failure_.c_str());
        else
            std::fprintf(stderr, "%s: answers again\n", describe(cfg_).c_str());
    }

    // Under the lock: what a poll brought.
    void take(const PromReading &r, SteadyClock::time_point) {
        if (!r.error.empty()) {
            set_failure(r.error);
            latest_.reset();
            return;
        }
        latest_ = r;
        if (failure_ != kStale) set_failure({});
        // A server holds a new value once a scrape: sampling faster only repeats it.
        if (r.interval_ms > 0 && pace_.known() && !told_repeats_ &&
            period().count() * 10 < r.interval_ms * 9) {
            told_repeats_ = true;
            std::fprintf(stderr,
                         "%s: the server scrapes every %lld ms and the counters are read every "
                         "%lld ms: readings repeat between scrapes\n",
                         describe(cfg_).c_str(), (long long)r.interval_ms,
                         (long long)period().count());
        }
    }

    void poll_loop(std::stop_token stop) {
        int failures = 0;
        while (!stop.stop_requested()) {
            const SteadyClock::time_point start = SteadyClock::now();
            milliseconds p;
            {
                std::lock_guard lock(mutex_);
                p = period();
            }
            const PromReading r = poll(request_timeout(p));
            failures = r.error.empty() ? 0 : std::min(failures + 1, 16);
            {
                std::lock_guard lock(mutex_);
                if (!stop.stop_requested()) take(r, SteadyClock::now());
                p = period();
            }
            const milliseconds delay = ReadingPace::next_poll(p, failures);
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, stop, start + delay, [] { return false; });
        }
    }

    static std::size_t on_body(char *data, std::size_t size, std::size_t n, void *user) {
        auto *body = static_cast<std::string *>(user);
        if (body->size() + size * n > kMostAnswer) return 0; // ends the transfer
        body->append(data, size * n);
        return size * n;
    }

    // One query; its reading, or why it failed.
    PromReading poll(milliseconds timeout) {
        PromReading r;
        if (!curl_) curl_.reset(curl_easy_init());
        CURL *c = curl_.get();
        if (!c) {
            r.error = "libcurl cannot start";
            return r;
        }
        milliseconds p;
        {
            std::lock_guard lock(mutex_);
            p = period();
        }
        char *q = curl_easy_escape(c, prom_query(cfg_, window(p)).c_str(), 0);
        const std::string url = cfg_.url + "/api/v1/query?query=" + (q ? q : "");
        curl_free(q);
        std::string body, token;
        if (!cfg_.token_file.empty()) {
            token = read_token(cfg_.token_file, r.error);
            if (!r.error.empty()) return r;
        }
        curl_easy_reset(c);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout.count()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(timeout.count()));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &PromDevice::on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "trafgram");
        if (!token.empty()) {
            curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
            curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, token.c_str());
        }
        const CURLcode rc = curl_easy_perform(c);
        // The token lives no longer than the request.
        std::fill(token.begin(), token.end(), '\0');
        if (rc != CURLE_OK) {
            r.error = rc == CURLE_WRITE_ERROR ? "the server's answer is larger than 4 MiB"
                                              : std::string("no answer from ") + cfg_.url + " (" +
                                                    curl_easy_strerror(rc) + ")";
            return r;
        }
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // Prometheus answers a bad query with 400 and its error in JSON: read it.
        if (status != 200 && status != 400 && status != 422) {
            r.error = "HTTP " + std::to_string(status) + " from " + cfg_.url;
            return r;
        }
        return read_prom_answer(cfg_, body);
    }

    const PromConfig cfg_;
    std::unique_ptr<CURL, CurlDeleter> curl_; // the poller's own
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<PromReading> latest_;
    std::string failure_;
    bool told_repeats_ = false;
    ReadingPace pace_;    // under mutex_
    std::jthread poller_; // last: it stops before the rest goes
};

} // namespace

std::unique_ptr<Device> open_prom_device(const PromConfig &cfg, std::string &why) {
    auto device = std::make_unique<PromDevice>(cfg);
    const PromReading first = device->first_poll();
    // The server answered, and the labels do not pick one interface: refused, with the
    // series named. A server that does not answer yet still gets its device.
    if (first.error.starts_with("no series") ||
        first.error.find(" series of ") != std::string::npos) {
        why = describe(cfg) + ": " + first.error;
        return nullptr;
    }
    return device;
}

} // namespace platform::drivers
