// The prometheus driver against a real Prometheus scraping a real node_exporter, both in a
// network namespace of the test's own with a veth pair to count; and its reading of recorded
// answers and machine-file lines.
#include "platform/dos/clock.h"
#include "platform/drivers/driver_kind.h"
#include "platform/drivers/prometheus_device.h"
#include "test_util.h"
#include "veth_netns.h"

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace tg_test;
using namespace platform::drivers;
using namespace std::chrono_literals;

namespace {

const char *const kPrometheus = "/usr/bin/prometheus";
const char *const kNodeExporter = "/usr/bin/prometheus-node-exporter";

std::vector<std::string_view> words(const std::string &line) {
    std::vector<std::string_view> out;
    std::string_view s = line;
    while (!s.empty()) {
        const auto b = s.find_first_not_of(' ');
        if (b == std::string_view::npos) break;
        s.remove_prefix(b);
        const auto e = s.find(' ');
        out.push_back(s.substr(0, e));
        s.remove_prefix(e == std::string_view::npos ? s.size() : e);
    }
    return out;
}

ParsedDriver parse_line(const std::string &line) {
    const auto w = words(line);
    return find_driver_kind("prometheus")->parse(w);
}

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Prometheus (scraping every second) and node_exporter (netdev only) in a namespace with lo
// and a veth pair tga/tgb; each stopped and started again at will, on the same ports.
class PromStack {
  public:
    static constexpr int kPromPort = 9090, kExporterPort = 9100;

    std::string start() {
        if (access(kPrometheus, X_OK) != 0 || access(kNodeExporter, X_OK) != 0)
            return "prometheus and prometheus-node-exporter are not installed";
        if (std::string why = net_.make("tgprom"); !why.empty()) return why;
        ns_ = net_.name();
        std::ofstream(dir_.path() / "prometheus.yml")
            << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
               "scrape_configs:\n  - job_name: node\n    static_configs:\n"
               "      - targets: ['127.0.0.1:"
            << kExporterPort << "']\n";
        start_exporter();
        start_prometheus();
        // Ready once a scrape of the veth is in.
        for (int i = 0; i < 300; ++i) {
            if (query("node_network_receive_bytes_total%7Bdevice%3D%22tga%22%7D")
                    .find("\"device\":\"tga\"") != std::string::npos)
                return "";
            std::this_thread::sleep_for(50ms);
        }
        return "prometheus does not scrape node_exporter here";
    }
    ~PromStack() {
        stop(exporter_);
        stop(prometheus_);
    }

    void start_exporter() {
        const std::string listen =
            "--web.listen-address=127.0.0.1:" + std::to_string(kExporterPort);
        exporter_ = spawn(
            {kNodeExporter, listen.c_str(), "--collector.disable-defaults", "--collector.netdev"});
    }
    void start_prometheus() {
        const std::string conf = "--config.file=" + dir_.str() + "/prometheus.yml",
                          data = "--storage.tsdb.path=" + dir_.str() + "/data",
                          listen = "--web.listen-address=127.0.0.1:" + std::to_string(kPromPort);
        prometheus_ =
            spawn({kPrometheus, conf.c_str(), data.c_str(), listen.c_str(), "--log.level=error"});
        for (int i = 0; i < 200; ++i) {
            if (run("ip netns exec " + ns_ + " curl -s -o /dev/null -w '%{http_code}' " + url() +
                    "/-/ready") == "200")
                return;
            std::this_thread::sleep_for(50ms);
        }
    }
    void stop_exporter() { stop(exporter_); }
    void stop_prometheus() { stop(prometheus_); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(kPromPort); }
    std::string instance() const { return "127.0.0.1:" + std::to_string(kExporterPort); }
    std::string line(const std::string &more) const {
        return "url=" + url() + " instance=" + instance() + " " + more;
    }

    // A shell command run in the namespace.
    std::string run_in_ns(const std::string &cmd, int *status) const {
        return run("ip netns exec " + ns_ + " sh -c '" + cmd + "' 2>&1", status);
    }

    // A query of the server's, already escaped for a URL.
    std::string query(const std::string &escaped) const {
        return run("ip netns exec " + ns_ + " curl -s " + url() + "/api/v1/query?query=" + escaped);
    }

    void in_ns(const std::function<void()> &fn) const { net_.in_ns(fn); }

    std::unique_ptr<Device> open_device(const std::string &more, std::string &why) const {
        std::unique_ptr<Device> dev;
        in_ns([&] {
            ParsedDriver p = parse_line(line(more));
            ASSERT_TRUE(p.ok()) << p.error;
            platform::dos::RealClock clock;
            OpenContext context{clock};
            dev = find_driver_kind("prometheus")->open(p.config, context, why);
        });
        return dev;
    }

    void send_frames(int count, int size) const { net_.send_frames(count, size); }
    using Kernel = VethNetns::Kernel;
    Kernel kernel(const std::string &ifname) const { return net_.kernel(ifname); }

  private:
    pid_t spawn(std::vector<const char *> argv) {
        std::vector<const char *> all = {"ip", "netns", "exec", ns_.c_str()};
        all.insert(all.end(), argv.begin(), argv.end());
        all.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
            execvp("ip", const_cast<char *const *>(all.data()));
            _exit(127);
        }
        return pid;
    }
    static void stop(pid_t &pid) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    VethNetns net_; // goes last, after the servers have stopped
    TempDir dir_;
    std::string ns_;
    pid_t exporter_ = -1, prometheus_ = -1;
};

class PrometheusDriver : public ::testing::Test {
  protected:
    PromStack stack;
    void SetUp() override {
        if (std::string why = stack.start(); !why.empty()) GTEST_SKIP() << why;
    }

    // Reads once a second, as the program would at that period, until `done` holds or the
    // time is up; true when it held.
    static bool read_until(Device &dev, std::chrono::milliseconds most,
                           const std::function<bool(PdError, const WideCounters &)> &done) {
        const auto end = std::chrono::steady_clock::now() + most;
        while (std::chrono::steady_clock::now() < end) {
            WideCounters c;
            const PdError e = dev.wide_counters(c);
            if (done(e, c)) return true;
            std::this_thread::sleep_for(1s);
        }
        return false;
    }
};

} // namespace

// Frames sent on the veth pair show in the counters, which lie between the kernel's readings
// before the frames and after the scrape that has them.
TEST_F(PrometheusDriver, CountersLieBetweenTwoKernelReadings) {
    std::string why;
    auto dev = stack.open_device("device=tga", why);
    ASSERT_TRUE(dev) << why;
    EXPECT_EQ(dev->name(), stack.instance() + "/tga");
    const PromStack::Kernel k0 = stack.kernel("tga");
    const std::int64_t t0 = wall_ms();
    stack.send_frames(40, 300);
    WideCounters c;
    ASSERT_TRUE(read_until(*dev, 15s, [&](PdError e, const WideCounters &got) {
        c = got;
        return e == PdError::None && dev->sample_time_ms() > t0 + 200;
    })) << dev->failure();
    const PromStack::Kernel k1 = stack.kernel("tga");
    EXPECT_GE(c.packets_out, std::uint64_t(k0.tx_packets + 40));
    EXPECT_LE(c.packets_out, std::uint64_t(k1.tx_packets));
    EXPECT_GE(c.bytes_out, std::uint64_t(k0.tx_bytes + 40 * 300));
    EXPECT_LE(c.bytes_out, std::uint64_t(k1.tx_bytes));
    EXPECT_GE(c.packets_in, std::uint64_t(k0.rx_packets));
    EXPECT_LE(c.packets_in, std::uint64_t(k1.rx_packets));
    EXPECT_EQ(c.errors_in, 0u);
    EXPECT_EQ(c.packets_lost, 0u);
    Counters low;
    ASSERT_EQ(dev->counters(low), PdError::None);
    EXPECT_EQ(low.bytes_out, std::uint32_t(c.bytes_out));
    EXPECT_EQ(dev->failure(), "");
}

// A selector that matches the series of two interfaces, or of none, is refused at the open,
// with the series named.
TEST_F(PrometheusDriver, ASelectorOfTwoSeriesOrNoneIsRefused) {
    std::string why;
    EXPECT_FALSE(stack.open_device("job=node", why));
    EXPECT_NE(why.find("series of node_network_"), std::string::npos) << why;
    EXPECT_NE(why.find("device=\"tga\""), std::string::npos) << why;
    EXPECT_NE(why.find("device=\"tgb\""), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(stack.open_device("device=nosuch0", why));
    EXPECT_NE(why.find("no series of node_network_"), std::string::npos) << why;
    EXPECT_NE(why.find("device=\"nosuch0\""), std::string::npos) << why;
}

// The exporter stops: its series go stale and the readings fail, with the reason; it comes
// back and so do they.
TEST_F(PrometheusDriver, AStoppedExporterIsAGapThatEnds) {
    std::string why;
    auto dev = stack.open_device("device=tga", why);
    ASSERT_TRUE(dev) << why;
    ASSERT_TRUE(read_until(*dev, 5s, [](PdError e, auto &) { return e == PdError::None; }));
    stack.stop_exporter();
    EXPECT_TRUE(read_until(*dev, 8s, [](PdError e, auto &) { return e != PdError::None; }));
    EXPECT_NE(dev->failure(), "");
    stack.start_exporter();
    EXPECT_TRUE(read_until(*dev, 15s, [](PdError e, auto &) { return e == PdError::None; }))
        << dev->failure();
    EXPECT_EQ(dev->failure(), "");
}

// The server stops: no answer, a failed reading that says so; it comes back and so do they.
TEST_F(PrometheusDriver, AStoppedServerFailsTheFetchAndComesBack) {
    std::string why;
    auto dev = stack.open_device("device=tga", why);
    ASSERT_TRUE(dev) << why;
    ASSERT_TRUE(read_until(*dev, 5s, [](PdError e, auto &) { return e == PdError::None; }));
    stack.stop_prometheus();
    // A server on its way down may still say 503 first; once gone, nothing answers.
    EXPECT_TRUE(read_until(*dev, 10s, [&](PdError e, auto &) {
        return e != PdError::None &&
               dev->failure().find("no answer from " + stack.url()) != std::string::npos;
    })) << dev->failure();
    stack.start_prometheus();
    EXPECT_TRUE(read_until(*dev, 20s, [](PdError e, auto &) { return e == PdError::None; }))
        << dev->failure();
}

// trafgram-stat lists the driver like the others, its interface as instance/device, with the
// sample's own time beside the reading's.
TEST_F(PrometheusDriver, TrafgramStatListsItWithTheSamplesTime) {
    TempDir dir;
    const std::string stat = std::string(TG_BINARY_DIR) + "/trafgram-stat";
    std::ofstream(dir.path() / "machine.ini")
        << "[drivers]\n60=prometheus " << stack.line("device=tga") << "\n";
    int status = -1;
    const std::string out = stack.run_in_ns("cd " + dir.str() + " && " + stat + " -c 1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("vector=60 kind=prometheus interface=" + stack.instance() + "/tga "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" sample_time=20"), std::string::npos) << out;
    EXPECT_NE(out.find(" bytes_out="), std::string::npos) << out;
}

// A server of the test's own on loopback that answers every query with the same series and
// writes down the Authorization header each request brought.
class RecordingServer {
  public:
    explicit RecordingServer(const TempDir &dir) : dir_(dir) {
        std::ofstream(dir.path() / "server.py") << R"(import http.server, json, sys, time
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], 'a') as f:
            f.write((self.headers.get('Authorization') or '-') + '\n')
        now = time.time()
        names = ['receive_packets', 'transmit_packets', 'receive_bytes', 'transmit_bytes',
                 'receive_errs', 'transmit_errs', 'receive_drop']
        result = [{'metric': {'__name__': 'node_network_' + n + '_total', 'device': 'eth9'},
                   'values': [[now - 2, '1'], [now - 1, '2'], [now, '3']]} for n in names]
        body = json.dumps({'status': 'success',
                           'data': {'resultType': 'matrix', 'result': result}}).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_port, flush=True)
s.serve_forever()
)";
        const std::string out = (dir.path() / "port").string();
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            execlp("python3", "python3", (dir.str() + "/server.py").c_str(),
                   (dir.str() + "/seen").c_str(), (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::this_thread::sleep_for(25ms);
            std::ifstream(out) >> port_;
        }
    }
    ~RecordingServer() {
        if (pid_ > 0) kill(pid_, SIGTERM), waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }
    std::string seen() const {
        std::ifstream in(dir_.path() / "seen");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    const TempDir &dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A bearer token comes from a file that only its owner can read, goes to the server as
// Prometheus's API clients send it, and is never in a message; a file others may read is
// refused, and says so.
TEST(PrometheusToken, TheTokenGoesToTheServerAndIntoNoMessage) {
    TempDir dir;
    RecordingServer server(dir);
    ASSERT_NE(server.port(), 0) << "the test's server does not start";
    const std::string token = "s3cret-t0ken-value";
    const auto token_file = dir.path() / "token";
    std::ofstream(token_file) << token << "\n";
    const std::string line = "url=http://127.0.0.1:" + std::to_string(server.port()) +
                             " device=eth9 token_file=" + token_file.string();
    platform::dos::RealClock clock;
    OpenContext context{clock};
    for (const mode_t mode : {mode_t(0644), mode_t(0600)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(token_file.c_str(), mode), 0);
        ParsedDriver p = parse_line(line);
        ASSERT_TRUE(p.ok()) << p.error;
        std::string why;
        auto dev = find_driver_kind("prometheus")->open(p.config, context, why);
        ASSERT_TRUE(dev) << why;
        WideCounters c;
        const PdError e = dev->wide_counters(c);
        EXPECT_EQ(dev->failure().find(token), std::string::npos);
        EXPECT_EQ(why.find(token), std::string::npos);
        if (mode == 0644) {
            EXPECT_NE(e, PdError::None);
            EXPECT_NE(dev->failure().find("readable by no one else"), std::string::npos)
                << dev->failure();
            EXPECT_EQ(server.seen().find(token), std::string::npos) << "sent from an open file";
        } else {
            EXPECT_EQ(e, PdError::None) << dev->failure();
            EXPECT_EQ(c.packets_in, 3u);
            EXPECT_NE(server.seen().find("Bearer " + token + "\n"), std::string::npos)
                << server.seen();
        }
    }
}

// Answers as a server gives them, read without one: each name scheme's sums.
TEST(PrometheusAnswer, EachExportersNamesGiveTheCounters) {
    const auto answer = [](const std::vector<std::pair<std::string, std::string>> &series) {
        std::string r = R"({"status":"success","data":{"resultType":"matrix","result":[)";
        for (std::size_t i = 0; i < series.size(); ++i)
            r +=
                std::string(i ? "," : "") + R"({"metric":{"__name__":")" + series[i].first +
                R"(","ifName":"ge-0/0/1"},"values":[[1767225598.0,"1"],[1767225600.0,"1"],[1767225601.5,")" +
                series[i].second + R"("]]})";
        return r + "]}}";
    };
    const struct {
        const char *what;
        PromMetrics metrics;
        std::vector<std::pair<std::string, std::string>> series;
        WideCounters want;
    } cases[] = {
        {"node_exporter, /proc/net/dev names",
         PromMetrics::Node,
         {{"node_network_receive_packets_total", "10"},
          {"node_network_transmit_packets_total", "20"},
          {"node_network_receive_bytes_total", "5000000000"},
          {"node_network_transmit_bytes_total", "40"},
          {"node_network_receive_errs_total", "1"},
          {"node_network_transmit_errs_total", "2"},
          {"node_network_receive_drop_total", "3"}},
         {10, 20, 5000000000ull, 40, 1, 2, 3}},
        {"node_exporter, detailed names: dropped and missed apart",
         PromMetrics::Node,
         {{"node_network_receive_packets_total", "10"},
          {"node_network_transmit_packets_total", "20"},
          {"node_network_receive_bytes_total", "30"},
          {"node_network_transmit_bytes_total", "40"},
          {"node_network_receive_errors_total", "1"},
          {"node_network_transmit_errors_total", "2"},
          {"node_network_receive_dropped_total", "3"},
          {"node_network_receive_missed_errors_total", "4"}},
         {10, 20, 30, 40, 1, 2, 7}},
        {"snmp_exporter, 64-bit objects",
         PromMetrics::IfMib,
         {{"ifHCInUcastPkts", "100"},
          {"ifHCInMulticastPkts", "10"},
          {"ifHCInBroadcastPkts", "1"},
          {"ifHCOutUcastPkts", "200"},
          {"ifHCOutMulticastPkts", "20"},
          {"ifHCOutBroadcastPkts", "2"},
          {"ifHCInOctets", "9000000000"},
          {"ifHCOutOctets", "8"},
          {"ifInErrors", "5"},
          {"ifOutErrors", "6"},
          {"ifInDiscards", "7"},
          {"ifInOctets", "1"}},
         {111, 222, 9000000000ull, 8, 5, 6, 7}},
        {"snmp_exporter, 32-bit objects only",
         PromMetrics::IfMib,
         {{"ifInUcastPkts", "100"},
          {"ifInNUcastPkts", "11"},
          {"ifOutUcastPkts", "200"},
          {"ifOutNUcastPkts", "22"},
          {"ifInOctets", "9"},
          {"ifOutOctets", "8"},
          {"ifInErrors", "5"},
          {"ifOutErrors", "6"},
          {"ifInDiscards", "7"}},
         {111, 222, 9, 8, 5, 6, 7}},
    };
    for (const auto &c : cases) {
        PromConfig cfg;
        cfg.metrics = c.metrics;
        const PromReading r = read_prom_answer(cfg, answer(c.series));
        ASSERT_EQ(r.error, "") << c.what;
        for (std::size_t i = 0; i < kWideMembers.size(); ++i)
            EXPECT_EQ(r.counters.*kWideMembers[i], c.want.*kWideMembers[i])
                << c.what << ": " << kCounterFields[i].name;
        EXPECT_EQ(r.sample_ms, 1767225601500);
        EXPECT_EQ(r.interval_ms, 1500);
    }
    // What is not a count, and a server's own error, fail with the reason.
    PromConfig cfg;
    auto broken = answer({{"node_network_receive_packets_total", "-1"}});
    EXPECT_NE(read_prom_answer(cfg, broken).error, "");
    EXPECT_EQ(
        read_prom_answer(cfg, R"({"status":"error","errorType":"bad_data","error":"x"})").error,
        "query error: bad_data: x");
    EXPECT_EQ(read_prom_answer(cfg, "<html>").error, "the server's answer is not JSON");
}

// The labels go into the query as PromQL strings, whatever they hold.
TEST(PrometheusAnswer, LabelValuesAreQuotedInTheQuery) {
    ParsedDriver p = parse_line(R"(url=http://h:9090/ instance=a"b\c device=eth0)");
    ASSERT_TRUE(p.ok()) << p.error;
    const auto &cfg = std::any_cast<const PromConfig &>(p.config);
    EXPECT_EQ(cfg.url, "http://h:9090");
    const std::string q = prom_query(cfg, 10s);
    EXPECT_NE(q.find(R"(instance="a\"b\\c",device="eth0"}[10s])"), std::string::npos) << q;
}

TEST(PrometheusKind, BadLinesSayWhatIsWrong) {
    const struct {
        const char *line, *message;
    } cases[] = {
        {"instance=a device=b", "url= is missing"},
        {"url=ftp://h instance=a", "url must begin with http:// or https://"},
        {"url=http://h/api?x=1 instance=a", "without a query"},
        {"url=http://me:pw@h:9090 instance=a", "must not hold a user or password"},
        {"url=http://h", "no label chooses the interface"},
        {"url=http://h instance=a instance=b", "given twice"},
        {"url=http://h 9bad=x", "is not a label name"},
        {"url=http://h __name__=x", "is not a label name"},
        {"url=http://h device=a metrics=snmp", "metrics must be node or ifmib"},
        {"url=http://h device=a lonely", "expected KEY=VALUE"},
    };
    for (const auto &c : cases) {
        ParsedDriver p = parse_line(c.line);
        EXPECT_FALSE(p.ok()) << c.line;
        EXPECT_NE(p.error.find(c.message), std::string::npos) << c.line << " -> " << p.error;
    }
}
