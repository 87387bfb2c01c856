// The trafgram-stat tool against real interfaces: counters agree with the kernel's, and a receive
// mode it holds goes away with the process.
#include "test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

using namespace tg_test;

namespace {

const std::string kStat = std::string(TG_BINARY_DIR) + "/trafgram-stat";

struct LoCounters {
    long long rx_packets, rx_bytes, tx_packets, tx_bytes;
};

LoCounters kernel_lo() {
    std::string j = run("ip -s -j link show lo");
    std::size_t stats = j.find("\"stats64\"");
    std::size_t rx = j.find("\"rx\"", stats), tx = j.find("\"tx\"", stats);
    return {json_number(j, "packets", rx), json_number(j, "bytes", rx),
            json_number(j, "packets", tx), json_number(j, "bytes", tx)};
}

void send_udp(int count, int size) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9); // discard: nobody listens, the datagrams still cross lo
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string payload(size, 'x');
    for (int i = 0; i < count; ++i)
        sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
}

// The number after " NAME=" (std::regex here makes GCC 12 warn under the sanitizers).
long long field(const std::string &line, const std::string &name) {
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return -1;
    const std::size_t digits = at + name.size() + 2;
    if (digits >= line.size() || !std::isdigit(static_cast<unsigned char>(line[digits]))) return -1;
    return std::stoll(line.substr(digits));
}

} // namespace

TEST(TrafgramStat, LoopbackCountersAgreeWithTheKernel) {
    TempDir dir;
    std::ofstream(dir.path() / "machine.ini") << "[drivers]\n60=linux lo\n";
    LoCounters before = kernel_lo();
    send_udp(200, 100);
    int status = -1;
    std::string out = run("cd " + dir.str() + " && " + kStat, &status);
    LoCounters after = kernel_lo();
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(out.rfind("time=", 0), 0u) << out;
    ASSERT_NE(out.find(" vector=60 kind=linux interface=lo "), std::string::npos) << out;
    // Ours lie between the kernel's readings before and after, at the kernel's full width,
    // and count the 200 datagrams of 100 bytes (each 128 bytes on loopback with its IP and
    // UDP headers).
    const struct {
        const char *ours;
        long long before, after, at_least;
    } counters[] = {
        {"packets_in", before.rx_packets, after.rx_packets, 200},
        {"bytes_in", before.rx_bytes, after.rx_bytes, 200 * 128},
        {"packets_out", before.tx_packets, after.tx_packets, 200},
        {"bytes_out", before.tx_bytes, after.tx_bytes, 200 * 128},
    };
    for (const auto &c : counters) {
        SCOPED_TRACE(c.ours);
        long long ours = field(out, c.ours);
        EXPECT_GE(ours, c.before + c.at_least) << out;
        EXPECT_LE(ours, c.after) << out;
    }
    EXPECT_EQ(field(out, "errors_in"), 0);
}

// Only a regular file is a machine file: anything else of the name is said and left alone,
// and the machine is laid out by default.
TEST(TrafgramStat, AMachineFileThatIsNoFileIsNotRead) {
    const struct {
        const char *what, *make;
    } cases[] = {
        {"a FIFO, which would block the reader", "mkfifo machine.ini"},
        {"a folder", "mkdir machine.ini"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        int status = -1;
        run("cd " + dir.str() + " && " + c.make, &status);
        ASSERT_EQ(status, 0);
        std::string out = run("cd " + dir.str() + " && timeout 20 " + kStat + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("machine.ini: not a regular file, not read\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find(" vector=60 kind=linux interface=lo "), std::string::npos) << out;
    }
}

// A network namespace of the test's own with a veth pair, tga up; removed again at the end.
class TrafgramStatNetns : public ::testing::Test {
  protected:
    std::string ns = "tgps" + std::to_string(getpid());
    bool made = false;

    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root for a network namespace and a packet socket";
        int status = -1;
        run("ip netns add " + ns + " 2>&1", &status);
        if (status != 0) GTEST_SKIP() << "cannot make a network namespace here";
        made = true;
        run("ip -n " + ns + " link add tga type veth peer name tgb && ip -n " + ns +
                " link set tga up",
            &status);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override {
        if (made) run("ip netns del " + ns + " 2>/dev/null");
    }
};

// Promiscuous mode held by trafgram-stat goes away when it is killed outright: the kernel drops
// the membership with the process.
TEST_F(TrafgramStatNetns, PromiscuousModeDiesWithTheProcess) {
    int status = -1;
    auto promiscuity = [&] {
        return json_number(run("ip -n " + ns + " -d -j link show tga"), "promiscuity");
    };
    ASSERT_EQ(promiscuity(), 0);

    TempDir dir;
    std::ofstream(dir.path() / "machine.ini") << "[drivers]\n60=linux tga\n";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        if (chdir(dir.str().c_str()) != 0) _exit(127);
        execlp("ip", "ip", "netns", "exec", ns.c_str(), kStat.c_str(), "--vector", "60", "--mode",
               "6", "--watch", "100", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof buf - 1); // the first line: the mode is set
    ASSERT_GT(n, 0);
    buf[n] = 0;
    EXPECT_NE(std::string(buf).find(" interface=tga "), std::string::npos) << buf;
    EXPECT_EQ(promiscuity(), 1);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(out[0]);
    long long after = -1;
    for (int i = 0; i < 50 && (after = promiscuity()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(after, 0);
}

// An ordinary user, who may not open a packet socket, holds promiscuous mode through a copy
// of the helper that carries CAP_NET_RAW beside a copy of trafgram-stat, and the kernel drops it
// when trafgram-stat is killed. Beside a helper without the capability the connection still opens
// and the interface keeps its mode.
TEST_F(TrafgramStatNetns, AnOrdinaryUserHoldsPromiscuousModeThroughTheHelperBesideIt) {
    constexpr uid_t kNobody = 65534;
    namespace fs = std::filesystem;
    auto promiscuity = [&] {
        return json_number(run("ip -n " + ns + " -d -j link show tga"), "promiscuity");
    };
    const struct {
        const char *what;
        bool capable;
        long long held;
    } cases[] = {{"a capable helper", true, 1}, {"a helper without the capability", false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        struct statvfs vfs {};
        if (statvfs(dir.str().c_str(), &vfs) != 0 || (vfs.f_flag & ST_NOSUID))
            GTEST_SKIP() << "file capabilities do not count on this file system";
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path stat_copy = dir.path() / "trafgram-stat",
                       helper = dir.path() / "trafgram-rxmode";
        fs::copy_file(kStat, stat_copy);
        fs::copy_file(std::string(TG_BINARY_DIR) + "/trafgram-rxmode", helper);
        for (const auto &p : {stat_copy, helper})
            fs::permissions(p, fs::perms(0755));
        if (c.capable) {
            if (!give_cap_net_raw(helper))
                GTEST_SKIP() << "this file system takes no file capabilities: "
                             << std::strerror(errno);
        }
        std::ofstream(dir.path() / "machine.ini") << "[drivers]\n60=linux tga\n";
        ASSERT_EQ(promiscuity(), 0);

        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const std::string netns = "/run/netns/" + ns;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            const int target = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
            if (target < 0 || setns(target, CLONE_NEWNET) != 0 || chdir(dir.str().c_str()) != 0 ||
                setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0)
                _exit(126);
            char *envp[] = {nullptr};
            execle(stat_copy.c_str(), "trafgram-stat", "--vector", "60", "--mode", "6", "--watch",
                   "100", (char *)nullptr, envp);
            _exit(127);
        }
        close(out[1]);
        ChildGuard reaper{child, out[0]};

        // Its first round of lines: the mode is set, or it has said that it is not (on
        // standard error, which comes first).
        const std::string text = read_until(out[0], " interface=tga ");
        ASSERT_NE(text.find(" interface=tga "), std::string::npos) << text;
        EXPECT_EQ(promiscuity(), c.held) << text;
        EXPECT_EQ(text.find("receive mode 6 could not be set") == std::string::npos, c.capable)
            << text;

        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        reaper.pid = -1;
        long long after = -1;
        for (int i = 0; i < 50 && (after = promiscuity()) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(after, 0);
    }
}

// An interrupted trafgram-stat puts the old mode back itself.
TEST_F(TrafgramStatNetns, InterruptPutsTheOldModeBack) {
    int status = -1;
    TempDir dir;
    std::ofstream(dir.path() / "machine.ini") << "[drivers]\n60=linux tga\n";
    std::string out =
        run("cd " + dir.str() + " && timeout -s INT 0.5 ip netns exec " + ns + " " + kStat +
                " --vector 60 --mode 5 --watch 100; ip -n " + ns + " -d -j link show tga",
            &status);
    EXPECT_NE(out.find(" interface=tga "), std::string::npos) << out;
    EXPECT_EQ(json_number(out, "allmulti"), 0) << out;
    EXPECT_EQ(json_number(out, "promiscuity"), 0) << out;
}

// A stop signal that comes while trafgram-stat prints ends the watch without waiting out the
// period. Its output goes to a pipe too small for one round of lines, so it is still
// printing when the signal comes; the period is far longer than the test lasts.
TEST(TrafgramStat, AStopSignalWhilePrintingEndsTheWatch) {
    TempDir dir;
    {
        std::ofstream ini(dir.path() / "machine.ini");
        ini << "[drivers]\n";
        for (int v = 0x60; v <= 0x80; ++v)
            if (v != 0x6A) {
                ini << std::hex << v << "=sim";
                for (const char *c : {"rx_frames", "tx_frames", "rx_bytes", "tx_bytes", "rx_errors",
                                      "tx_errors", "lost"})
                    ini << " start_" << c << "=4000000000";
                ini << "\n";
            }
    }
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(fcntl(out[0], F_SETPIPE_SZ, 4096), 4096);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.str().c_str()) != 0) _exit(127);
        execl(kStat.c_str(), kStat.c_str(), "--watch", "600000", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    // Kills the child should the test give up on it.
    ChildGuard reaper{child};

    // The pipe full: the first round is not through yet.
    int queued = 0;
    for (int i = 0; i < 1000 && queued < 4096; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(ioctl(out[0], FIONREAD, &queued), 0);
    }
    ASSERT_EQ(queued, 4096) << "trafgram-stat never filled its pipe";
    ASSERT_EQ(kill(child, SIGINT), 0);

    std::string text;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // Far less than the period: a trafgram-stat that sleeps the period out fails here.
        ASSERT_EQ(poll(&p, 1, 20'000), 1) << "trafgram-stat is still running after SIGINT";
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        text.append(buf, std::size_t(n));
    }
    close(out[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reaper.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The round it was printing is finished, and no other begun.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32) << text;
    EXPECT_NE(text.find(" vector=80 kind=sim interface=sim packets_in=4000000000 "),
              std::string::npos);
}

namespace {

struct Ran {
    int status = -1;
    std::string out, err;
};

// trafgram-stat in `dir`, run through `prefix` (say "ip netns exec NS"), its streams apart.
Ran stat_in(const TempDir &dir, const std::string &args, const std::string &prefix = "") {
    Ran r;
    const std::string err = dir.str() + "/stderr";
    r.out = run("cd " + dir.str() + " && " + prefix + " " + kStat + " " + args + " 2>" + err,
                &r.status);
    r.err = run("cat " + err);
    return r;
}

std::string first_line(const std::string &s) {
    return s.substr(0, s.find('\n'));
}

// Every time stamp of the text as "<time>", so that a line can be compared whole.
std::string without_times(std::string s) {
    for (std::size_t i = 0; i + 24 <= s.size(); ++i)
        if (is_time_stamp(s.substr(i, 24))) s.replace(i, 24, "<time>");
    return s;
}

// A time stamp as milliseconds since the epoch.
long long stamp_ms(const std::string &s) {
    std::tm tm{};
    strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    return (long long)timegm(&tm) * 1000 + std::stoi(s.substr(20, 3));
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The cells of a csv line, as RFC 4180 quotes them.
std::vector<std::string> csv_cells(const std::string &line) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            cells.back() += '"', ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            cells.emplace_back();
        else
            cells.back() += c;
    }
    return cells;
}

int exit_status(pid_t pid) {
    int status = -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

} // namespace

// Each command line with its status, the stream it speaks on (the other one silent but for
// the hint after a bad option), its first line and how many lines it prints.
TEST(TrafgramStat, CommandLines) {
    const std::string sims = "[drivers]\n60=sim start_rx_frames=42 start_lost=3\n61=sim\n";
    // A remote interface whose agent never answers: every reading fails.
    const std::string silent = "[drivers]\n62=snmp host=127.0.0.1 port=9 if=a,b community=c\n";
    const std::string counters = " packets_in=42 packets_out=0 bytes_in=0 bytes_out=0 "
                                 "errors_in=0 errors_out=0 packets_lost=3";
    const std::string try_help = "Try 'trafgram-stat --help'.";
    const struct Case {
        std::string machine, args;
        int status;
        bool on_stdout;
        std::string first; // the whole first line, times as <time>; "...": a prefix
        int lines = -1;    // -1: any number
    } cases[] = {
        {sims, "--help", 0, true, "Usage: trafgram-stat [OPTION]..."},
        {sims, "-h", 0, true, "Usage: trafgram-stat [OPTION]..."},
        {sims, "-V", 0, true, "trafgram-stat (Trafgram) 1.0", 1},
        {sims, "--version", 0, true, "trafgram-stat (Trafgram) 1.0", 1},
        {sims, "", 0, true, "time=<time> vector=60 kind=sim interface=sim" + counters, 2},
        {sims, "--vector=61 -c 3 -w 10", 0, true, "time=<time> vector=61 kind=sim...", 3},
        {sims, "-i sim --vector 61", 0, true, "time=<time> vector=60 kind=sim...", 2},
        {sims, "--interface machine.ini:3", 0, true, "time=<time> vector=61 kind=sim...", 1},
        {sims, "--rates -c 2 --watch 10 -u bits", 0, true,
         "time=<time> vector=60 kind=sim interface=sim packets_in=0 packets_out=0 bits_in=0 "
         "bits_out=0 errors_in=0 errors_out=0 packets_lost=0",
         4},
        {sims, "--format=csv --vector 60", 0, true,
         "time,sample_time,vector,kind,name,packets_in,packets_out,bytes_in,bytes_out,"
         "errors_in,errors_out,packets_lost,error",
         2},
        {sims, "-f json --vector 60", 0, true,
         "[{\"time\":\"<time>\",\"vector\":\"60\",\"kind\":\"sim\",\"name\":\"sim\",\"counters\":"
         "{\"packets_in\":42,...",
         1},
        {sims, "-fprometheus", 0, true,
         "# HELP trafgram_receive_packets_total Frames the interface received."},
        {sims, "--watch soon", 2, false,
         "trafgram-stat: --watch: 'soon' is no period in milliseconds (1 or more)", 2},
        {sims, "-c 0", 2, false, "trafgram-stat: -c: '0' is no count of readings (1 or more)", 2},
        {sims, "--vector 5G", 2, false,
         "trafgram-stat: --vector: '5G' is no vector from 60 to 80 (hexadecimal)", 2},
        {sims, "--bogus", 2, false, "trafgram-stat: unrecognized option '--bogus'", 2},
        {sims, "-w", 2, false, "trafgram-stat: option requires an argument -- 'w'", 2},
        {sims, "--rates=1", 2, false, "trafgram-stat: option '--rates' doesn't allow an argument",
         2},
        {sims, "--format xml", 2, false, "trafgram-stat: --format: no format 'xml' (see --help)",
         2},
        {sims, "-u bits", 2, false, "trafgram-stat: --units goes with --rates", 2},
        {sims, "--rates -f prometheus", 2, false,
         "trafgram-stat: --format prometheus has counters only, without --rates", 2},
        {sims, "--mode 6", 2, false,
         "trafgram-stat: --mode needs one driver, chosen with --vector or --interface", 2},
        {sims, "--mode 6 -i sim", 2, false, "trafgram-stat: --mode needs one driver; 2 are chosen",
         1},
        {sims, "extra", 2, false, "trafgram-stat: unexpected argument 'extra'", 2},
        {sims, "--vector 65", 1, false, "trafgram-stat: no packet driver answers on vector 65", 1},
        {sims, "-i eth9", 1, false, "trafgram-stat: no packet driver serves interface eth9", 1},
        {"[bridge]\nvector=none\n[drivers]\n60=sim\n", "", 1, false,
         "trafgram-stat: no bridge answers on vector 6A", 1},
        {"[drivers]\n", "", 1, false, "trafgram-stat: no packet driver answers", 1},
        // Not one reading of the only driver succeeds, over the whole watch: status 1. The
        // failed reading has no counters, not zeros, and says why.
        {silent, "-c 2 -w 10", 1, true, "time=<time> vector=62 kind=snmp interface=a,b error=\"...",
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        std::ofstream(dir.path() / "machine.ini") << c.machine;
        chmod((dir.path() / "machine.ini").c_str(), 0600);
        const Ran r = stat_in(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string &speaks = c.on_stdout ? r.out : r.err;
        const std::string &quiet = c.on_stdout ? r.err : r.out;
        // A remote driver says once on standard error why its readings fail; nothing else
        // comes on the other stream.
        if (c.machine == silent)
            EXPECT_EQ(std::count(quiet.begin(), quiet.end(), '\n'), 1) << quiet;
        else
            EXPECT_EQ(quiet, "");
        const std::string line = without_times(first_line(speaks));
        if (c.first.ends_with("..."))
            EXPECT_EQ(line.substr(0, c.first.size() - 3), c.first.substr(0, c.first.size() - 3));
        else
            EXPECT_EQ(line, c.first);
        if (c.lines >= 0) {
            EXPECT_EQ(std::count(speaks.begin(), speaks.end(), '\n'), c.lines) << speaks;
        }
        // A message about the command line is one line, and then the hint.
        if (c.status == 2 && lines_of(r.err).size() == 2) {
            EXPECT_EQ(lines_of(r.err)[1], try_help);
        }
    }
}

// Rates at full width: a simulated driver counting 1000 frames a second from 300 short of
// 2^32, and 64000 bytes, is right past 2^32 in every format and unit, and shows its
// counters beyond 2^32 (a 32-bit view would have wrapped to a small number).
TEST(TrafgramStat, RatesAndCountersPast2To32) {
    TempDir dir;
    std::ofstream(dir.path() / "machine.ini")
        << "[drivers]\n61=sim rx_frames=1000 start_rx_frames=4294966996 tx_bytes=64000\n";
    auto near = [](double rate, double want) { return rate > want * 0.8 && rate < want * 1.2; };

    Ran r = stat_in(dir, "--watch 250 -c 4 --rates --format json");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rounds = lines_of(r.out);
    EXPECT_EQ(rounds.size(), 4u) << r.out; // the first reading only starts the rates
    for (const std::string &line : rounds) {
        SCOPED_TRACE(line);
        nlohmann::json round = nlohmann::json::parse(line);
        ASSERT_EQ(round.size(), 1u);
        const nlohmann::json &d = round[0];
        EXPECT_EQ(d["vector"], "61");
        EXPECT_EQ(d["kind"], "sim");
        EXPECT_EQ(d["name"], "sim");
        EXPECT_FALSE(d.contains("sample_time")); // read live
        ASSERT_TRUE(d.contains("rates"));
        EXPECT_TRUE(d["rates"]["packets_in"].is_number_integer());
        EXPECT_TRUE(near(d["rates"]["packets_in"], 1000));
        EXPECT_TRUE(near(d["rates"]["bytes_out"], 64000));
        EXPECT_EQ(d["rates"]["errors_in"], 0);
    }

    r = stat_in(dir, "--rates --format csv --units bits");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "time,sample_time,vector,kind,name,packets_in,packets_out,bits_in,bits_out,"
                        "errors_in,errors_out,packets_lost,error");
    std::vector<std::string> cells = csv_cells(lines[1]);
    ASSERT_EQ(cells.size(), 13u) << r.out;
    EXPECT_TRUE(is_time_stamp(cells[0])) << r.out;
    EXPECT_EQ(cells[1], "");
    EXPECT_EQ(cells[2] + "," + cells[3] + "," + cells[4], "61,sim,sim");
    EXPECT_TRUE(near(std::stod(cells[5]), 1000)) << r.out;
    EXPECT_TRUE(near(std::stod(cells[8]), 8 * 64000)) << r.out; // bits per second
    for (int i : {6, 7, 9, 10, 11})
        EXPECT_EQ(cells[std::size_t(i)], "0");
    EXPECT_EQ(cells[12], "");

    r = stat_in(dir, "-c 2 -w 1100");
    lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_GT(field(lines[1], "packets_in"), 4294967296ll) << r.out;
    EXPECT_GT(field(lines[1], "packets_in"), field(lines[0], "packets_in")) << r.out;
}

// The time of each reading, to the millisecond: within the run, and as far apart as the
// watch's period.
TEST(TrafgramStat, TimeStampsAreTheReadingsToTheMillisecond) {
    TempDir dir;
    std::ofstream(dir.path() / "machine.ini") << "[drivers]\n60=sim\n";
    const long long before = now_ms();
    const Ran r = stat_in(dir, "-f json -w 37 -c 6");
    const long long after = now_ms();
    std::vector<long long> at;
    for (const std::string &line : lines_of(r.out)) {
        const std::string t = nlohmann::json::parse(line)[0]["time"];
        ASSERT_TRUE(is_time_stamp(t)) << t;
        at.push_back(stamp_ms(t));
    }
    ASSERT_EQ(at.size(), 6u) << r.out;
    EXPECT_GE(at.front(), before);
    EXPECT_LE(at.back(), after);
    for (std::size_t i = 1; i < at.size(); ++i) {
        EXPECT_GE(at[i] - at[i - 1], 37) << r.out;
        EXPECT_LT(at[i] - at[i - 1], 37 + 500) << r.out;
    }
}

// --output: each reading replaces the file whole, as a new regular file of mode 0644
// whatever the umask; a link of that name is replaced, never written through.
TEST(TrafgramStat, OutputReplacesTheFileAndNeverFollowsALink) {
    TempDir dir;
    std::ofstream(dir.path() / "machine.ini") << "[drivers]\n60=sim start_rx_frames=42\n";
    std::ofstream(dir.path() / "target") << "keep\n";
    std::filesystem::create_symlink(dir.path() / "target", dir.path() / "trafgram.prom");
    const Ran r = stat_in(dir, "-f prometheus -o trafgram.prom -c 2 -w 10", "umask 077 &&");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(run("cat " + dir.str() + "/target"), "keep\n");
    struct stat st {};
    ASSERT_EQ(lstat((dir.path() / "trafgram.prom").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const std::string text = run("cat " + dir.str() + "/trafgram.prom");
    EXPECT_EQ(text.rfind("# HELP trafgram_receive_packets_total ", 0), 0u) << text;
    EXPECT_NE(text.find("\ntrafgram_receive_packets_total{interface=\"sim\",vector=\"60\","
                        "kind=\"sim\"} 42\n"),
              std::string::npos)
        << text;
    // Nothing is left beside it.
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        files += e.path().filename() != "stderr";
    EXPECT_EQ(files, 3); // machine.ini, target, trafgram.prom
    // A link planted under the name of the new file (the process's own number, so one
    // could guess it) is not written through either.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        char c;
        close(go[1]);
        if (read(go[0], &c, 1) != 1 || chdir(dir.str().c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1), dup2(null, 2);
        execl(kStat.c_str(), kStat.c_str(), "-f", "csv", "-o", "trafgram.prom", (char *)nullptr);
        _exit(127);
    }
    close(go[0]);
    std::filesystem::create_symlink(
        dir.path() / "target", dir.path() / (".trafgram.prom." + std::to_string(child) + ".tmp"));
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    EXPECT_EQ(exit_status(child), 0);
    EXPECT_EQ(run("cat " + dir.str() + "/target"), "keep\n");
    EXPECT_EQ(run("head -c 5 " + dir.str() + "/trafgram.prom"), "time,");

    const Ran bad = stat_in(dir, "-o nosuch/trafgram.prom");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("trafgram-stat: nosuch/trafgram.prom: its folder: "), std::string::npos)
        << bad.err;
}

namespace {

// Runs `body` in a child process in the network namespace `ns`; its pid, or -1.
template <class Body> pid_t in_netns(const std::string &ns, Body body) {
    const pid_t child = fork();
    if (child != 0) return child;
    const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0 || setns(target, CLONE_NEWNET) != 0) _exit(126);
    _exit(body());
}

// The kernel's 64-bit tx_bytes of an interface in a namespace.
long long kernel_tx_bytes(const std::string &ns, const std::string &ifname) {
    const std::string j = run("ip -n " + ns + " -s -j link show " + ifname);
    return json_number(j, "bytes", j.find("\"tx\"", j.find("\"stats64\"")));
}

} // namespace

// Two namespaces of the test's own joined by a veth pair: tga (10.77.0.1) in one, tgb
// (10.77.0.2) in the other, so that traffic between them crosses the pair.
class TrafgramStatPair : public ::testing::Test {
  protected:
    std::string ns = "tgpa" + std::to_string(getpid()), peer = "tgpb" + std::to_string(getpid());
    bool made = false;
    TempDir dir;

    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root for network namespaces";
        int status = -1;
        run("ip netns add " + ns + " 2>&1 && ip netns add " + peer + " 2>&1", &status);
        made = true;
        if (status != 0) GTEST_SKIP() << "cannot make a network namespace here";
        make_pair();
        std::ofstream(dir.path() / "machine.ini") << "[drivers]\n60=linux tga\n";
    }
    void TearDown() override {
        if (made) run("ip netns del " + ns + " 2>/dev/null; ip netns del " + peer + " 2>/dev/null");
    }
    void make_pair() {
        int status = -1;
        run("ip -n " + ns + " link add tga type veth peer name tgb netns " + peer + " && ip -n " +
                ns + " addr add 10.77.0.1/24 dev tga && ip -n " + peer +
                " addr add 10.77.0.2/24 dev tgb && ip -n " + ns + " link set tga up && ip -n " +
                peer + " link set tgb up",
            &status);
        ASSERT_EQ(status, 0);
    }

    // trafgram-stat in the first namespace with its output on a pipe: its pid, and the
    // pipe's end to read in `out`.
    pid_t start_stat(std::vector<std::string> args, int &out) {
        int p[2];
        if (pipe(p) != 0) return -1;
        const std::string where = dir.str();
        const pid_t child = in_netns(ns, [&] {
            dup2(p[1], 1);
            close(p[0]);
            close(p[1]);
            if (chdir(where.c_str()) != 0) return 127;
            std::vector<char *> argv{const_cast<char *>(kStat.c_str())};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(kStat.c_str(), argv.data());
            return 127;
        });
        close(p[1]);
        out = p[0];
        return child;
    }

    // TCP from tga to tgb: `bytes` bytes, in big writes; true when all went.
    bool push(long long bytes) {
        const pid_t sink = in_netns(peer, [] {
            const int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(5001);
            inet_pton(AF_INET, "10.77.0.2", &at.sin_addr);
            if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(s, 1) != 0)
                return 1;
            const int c = accept(s, nullptr, nullptr);
            static char buf[1 << 20];
            while (read(c, buf, sizeof buf) > 0) {
            }
            return 0;
        });
        const pid_t sender = in_netns(ns, [bytes] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(5001);
            inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
            int s = -1;
            for (int i = 0; i < 500; ++i) { // until the sink listens
                s = socket(AF_INET, SOCK_STREAM, 0);
                if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) break;
                close(s), s = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (s < 0) return 1;
            static char buf[1 << 20];
            for (long long left = bytes; left > 0;) {
                const ssize_t n = write(s, buf, std::size_t(std::min<long long>(left, sizeof buf)));
                if (n <= 0) return 1;
                left -= n;
            }
            close(s);
            return 0;
        });
        const bool sent = exit_status(sender) == 0;
        return exit_status(sink) == 0 && sent;
    }
};

namespace {

// Whether the process is waiting out a period of its watch: its first reading is done.
bool waiting_in_watch(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    return in >> nr && nr == SYS_rt_sigtimedwait;
}

std::string read_all(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, std::size_t(n));
    return text;
}

} // namespace

// More than 2^32 bytes cross the pair between two readings: the rate is the kernel's
// growth over the period, not what is left of it after a wrap, and the counters afterwards
// are the kernel's own, beyond 2^32.
TEST_F(TrafgramStatPair, ARatePastTwoToThe32BytesIsRight) {
    constexpr long long kPush = 4'600'000'000LL; // 2^32 is 4'294'967'296
    constexpr int kPeriodMs = 8000;
    const long long before = kernel_tx_bytes(ns, "tga");
    int out = -1;
    const pid_t stat =
        start_stat({"--rates", "--watch", std::to_string(kPeriodMs), "-c", "1", "-f", "json"}, out);
    ASSERT_GT(stat, 0);
    ChildGuard reaper{stat, out};
    bool waiting = false;
    for (int i = 0; i < 500 && !(waiting = waiting_in_watch(stat)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting) << "trafgram-stat never took its first reading";

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(push(kPush));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    if (waitpid(stat, &status, WNOHANG) == stat || !waiting_in_watch(stat))
        GTEST_SKIP() << "the push took " << took
                     << " s, longer than the period; see "
                        "RatesAndCountersPast2To32 for the same on a simulated driver";
    const std::string text = read_all(out);
    ASSERT_EQ(exit_status(stat), 0) << text;
    reaper.pid = -1;
    const long long after = kernel_tx_bytes(ns, "tga");
    ASSERT_GT(after - before, 4294967296LL);

    const nlohmann::json round = nlohmann::json::parse(text);
    const long long rate = round[0]["rates"]["bytes_out"];
    // The period holds the whole push and nothing else of note: rate × period is the
    // kernel's growth, to within the period's slack.
    EXPECT_NEAR(double(rate) * kPeriodMs / 1000, double(after - before),
                double(after - before) * 0.01)
        << text << " pushed in " << took << " s";

    const Ran counters = stat_in(dir, "-f json", "ip netns exec " + ns);
    const long long ours = nlohmann::json::parse(counters.out)[0]["counters"]["bytes_out"];
    EXPECT_GE(ours, after) << counters.out;
    EXPECT_LE(ours, kernel_tx_bytes(ns, "tga")) << counters.out;
}

// The pair deleted and made again between two readings: its counters start again from
// zero, and that reading has no rates (null), where a wrap would make 2^64 less a little
// of them; the readings after it have rates again.
TEST_F(TrafgramStatPair, AnInterfaceMadeAgainIsAResetWithoutRates) {
    ASSERT_TRUE(push(10'000'000));
    int out = -1;
    const pid_t stat = start_stat({"--rates", "--watch", "200", "-f", "json"}, out);
    ASSERT_GT(stat, 0);
    ChildGuard reaper{stat, out};
    FILE *lines = fdopen(dup(out), "r");
    ASSERT_TRUE(lines);
    auto next = [&] {
        char buf[4096];
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, 10'000) != 1 || !std::fgets(buf, sizeof buf, lines))
            return nlohmann::json();
        return nlohmann::json::parse(buf)[0];
    };
    nlohmann::json d = next();
    ASSERT_TRUE(d.contains("rates")) << d.dump();
    EXPECT_TRUE(d["rates"]["bytes_out"].is_number_integer()) << d.dump();

    run("ip -n " + ns + " link del tga");
    make_pair();
    // A reading while the interface was away fails; the next good one is the reset.
    for (int i = 0; i < 5 && (d = next()).contains("error"); ++i) {
    }
    ASSERT_TRUE(d.contains("rates")) << d.dump();
    for (const char *c : {"packets_in", "packets_out", "bytes_in", "bytes_out"})
        EXPECT_TRUE(d["rates"][c].is_null()) << c << " " << d.dump();
    d = next();
    ASSERT_TRUE(d.contains("rates")) << d.dump();
    EXPECT_TRUE(d["rates"]["bytes_out"].is_number_integer()) << d.dump();
    EXPECT_LT(d["rates"]["bytes_out"].get<long long>(), 1'000'000) << d.dump();
    std::fclose(lines);
    kill(stat, SIGKILL);
    waitpid(stat, nullptr, 0);
    reaper.pid = -1;
}

namespace {

// The families of a Prometheus exposition as Debian's prometheus_client parses them: per
// family its name, type, help and samples (name, labels, value); empty, with the parser's
// message in *why, when it refuses the text.
nlohmann::json parsed_exposition(const std::string &file, std::string *why) {
    const std::string script =
        "import json, sys\n"
        "from prometheus_client.parser import text_string_to_metric_families as parse\n"
        "print(json.dumps([{'name': f.name, 'type': f.type, 'help': f.documentation,\n"
        "  'samples': [[s.name, s.labels, s.value] for s in f.samples]}\n"
        "  for f in parse(open(sys.argv[1]).read())]))\n";
    int status = -1;
    std::string out = run("/usr/bin/python3 -c \"" + script + "\" " + file + " 2>&1", &status);
    if (status != 0) {
        *why = out;
        return {};
    }
    return nlohmann::json::parse(out);
}

} // namespace

// Interface names with a comma and a quote, as Linux allows them, in every format: csv
// quotes both (the comma alone needs it), text quotes the one with the quote, and the
// exposition escapes it so that a real parser reads the same names back.
TEST_F(TrafgramStatNetns, NamesAreQuotedInEveryFormat) {
    int status = -1;
    run("ip -n " + ns + " link add 'q\"a' type veth peer name 'q,b'", &status);
    ASSERT_EQ(status, 0);
    TempDir dir; // no machine file: a driver for each interface of the namespace
    const std::string in_ns = "ip netns exec " + ns;

    Ran r = stat_in(dir, "-f csv", in_ns);
    ASSERT_EQ(r.status, 0) << r.err;
    int named = 0;
    for (const std::string &line : lines_of(r.out)) {
        const std::vector<std::string> cells = csv_cells(line);
        EXPECT_EQ(cells.size(), 13u) << line;
        if (cells[4] == "q,b") {
            EXPECT_NE(line.find(",\"q,b\","), std::string::npos) << line;
        }
        if (cells[4] == "q\"a") {
            EXPECT_NE(line.find(",\"q\"\"a\","), std::string::npos) << line;
        }
        named += cells[4] == "q,b" || cells[4] == "q\"a";
    }
    EXPECT_EQ(named, 2) << r.out;

    r = stat_in(dir, "", in_ns);
    EXPECT_NE(r.out.find(" interface=\"q\\\"a\" packets_in="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" interface=q,b packets_in="), std::string::npos) << r.out;

    const nlohmann::json round = nlohmann::json::parse(stat_in(dir, "-f json", in_ns).out);
    r = stat_in(dir, "-f prometheus -o " + dir.str() + "/trafgram.prom", in_ns);
    ASSERT_EQ(r.status, 0) << r.err;
    if (run("/usr/bin/python3 -c 'import prometheus_client' 2>&1 && echo ok") != "ok\n")
        GTEST_SKIP() << "no Prometheus parser (python3-prometheus-client)";
    std::string why;
    const nlohmann::json families = parsed_exposition(dir.str() + "/trafgram.prom", &why);
    ASSERT_FALSE(families.empty()) << why << run("cat " + dir.str() + "/trafgram.prom");
    std::set<std::string> names;
    for (const nlohmann::json &f : families) {
        SCOPED_TRACE(f.dump());
        EXPECT_FALSE(f["help"].get<std::string>().empty());
        names.insert(f["name"]);
        for (const nlohmann::json &s : f["samples"]) {
            // Each sample belongs to a driver of the json output, by all three labels.
            bool known = false;
            for (const nlohmann::json &d : round)
                known = known || (s[1]["interface"] == d["name"] && s[1]["vector"] == d["vector"] &&
                                  s[1]["kind"] == d["kind"]);
            EXPECT_TRUE(known) << s.dump();
            if (f["name"] == "trafgram_up") {
                EXPECT_EQ(s[2], 1.0);
            }
            if (f["type"] == "counter") {
                EXPECT_EQ(f["samples"].size(), round.size());
            }
        }
    }
    const std::set<std::string> want = {
        "trafgram_receive_packets",      "trafgram_transmit_packets",
        "trafgram_receive_bytes",        "trafgram_transmit_bytes",
        "trafgram_receive_errors",       "trafgram_transmit_errors",
        "trafgram_receive_lost_packets", "trafgram_up"};
    EXPECT_EQ(names, want);
}

// A real node_exporter reads the file through its textfile collector, in the test's own
// namespace, and serves the counters at full width.
TEST_F(TrafgramStatNetns, NodeExporterServesTheFile) {
    const char *exporter = "/usr/bin/prometheus-node-exporter";
    if (access(exporter, X_OK) != 0) GTEST_SKIP() << "no node_exporter (prometheus-node-exporter)";
    int status = -1;
    run("ip -n " + ns + " link set lo up", &status);
    ASSERT_EQ(status, 0);
    TempDir dir;
    std::ofstream(dir.path() / "machine.ini")
        << "[drivers]\n61=sim start_rx_bytes=4000000000 rx_bytes=1000000000\n";
    const std::string textfiles = dir.str() + "/textfile";
    std::filesystem::create_directory(textfiles);
    const Ran r = stat_in(dir, "-f prometheus -o textfile/trafgram.prom -c 2 -w 10");
    ASSERT_EQ(r.status, 0) << r.err;

    const pid_t server = in_netns(ns, [&] {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1), dup2(null, 2);
        const std::string dir_flag = "--collector.textfile.directory=" + textfiles;
        execl(exporter, exporter, "--collector.disable-defaults", "--collector.textfile",
              dir_flag.c_str(), "--web.listen-address=127.0.0.1:9177", (char *)nullptr);
        return 127;
    });
    ASSERT_GT(server, 0);
    ChildGuard reaper{server, -1, SIGTERM};
    std::string metrics;
    for (int i = 0; i < 100 && metrics.find("node_textfile_scrape_error") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        metrics = run("ip netns exec " + ns + " curl -sf http://127.0.0.1:9177/metrics");
    }
    ASSERT_NE(metrics.find("node_textfile_scrape_error 0\n"), std::string::npos) << metrics;
    // Past 2^32 already at the first reading; node_exporter sorts the labels.
    const std::string sample = "\ntrafgram_receive_bytes_total{interface=\"sim\",kind=\"sim\","
                               "vector=\"61\"} ";
    const std::size_t at = metrics.find(sample);
    ASSERT_NE(at, std::string::npos) << metrics;
    EXPECT_GE(std::stod(metrics.substr(at + sample.size())), 4e9) << metrics;
    EXPECT_NE(metrics.find("\n# TYPE trafgram_receive_bytes_total counter\n"), std::string::npos);
}
