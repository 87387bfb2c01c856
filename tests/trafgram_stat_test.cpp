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
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    ASSERT_NE(out.find("Vector 60 lo "), std::string::npos) << out;
    // Ours lies between the kernel's readings before and after, and counts the 200 datagrams
    // of 100 bytes (each 128 bytes on loopback with its IP and UDP headers). Ours are 32-bit
    // counters, the kernel's 64-bit: compared modulo 2^32, as they wrap.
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
        ASSERT_GE(ours, 0) << out;
        ASSERT_LE(ours, 0xFFFF'FFFFll) << out;
        std::uint32_t grew = std::uint32_t(ours) - std::uint32_t(c.before);
        EXPECT_GE(grew, c.at_least);
        EXPECT_LE(grew, std::uint64_t(c.after - c.before));
    }
    EXPECT_EQ(field(out, "errors_in"), 0);
}

TEST(TrafgramStat, SaysWhenNothingAnswers) {
    struct Case {
        const char *machine, *says;
    } cases[] = {
        {"[bridge]\nvector=none\n[drivers]\n60=sim\n", "no bridge answers"},
        {"[drivers]\n", "no packet driver answers"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::ofstream(dir.path() / "machine.ini") << c.machine;
        int status = -1;
        std::string out = run("cd " + dir.str() + " && " + kStat + " 2>&1", &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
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
        EXPECT_NE(out.find("Vector 60 lo "), std::string::npos) << out;
    }
}

TEST(TrafgramStat, SimulatedDriverAndBadArguments) {
    TempDir dir;
    std::ofstream(dir.path() / "machine.ini")
        << "[drivers]\n61=sim start_rx_frames=42 start_lost=3\n";
    int status = -1;
    std::string out = run("cd " + dir.str() + " && " + kStat + " --vector 61", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Vector 61 sim packets_in=42 "), std::string::npos) << out;
    EXPECT_NE(out.find("packets_lost=3"), std::string::npos) << out;
    run("cd " + dir.str() + " && " + kStat + " --mode 6 2>&1", &status);
    EXPECT_EQ(status, 2);
    run(kStat + " --watch soon 2>&1", &status);
    EXPECT_EQ(status, 2);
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
    EXPECT_NE(std::string(buf).find("Vector 60 tga"), std::string::npos) << buf;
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
        struct Reaper {
            pid_t pid;
            int fd;
            ~Reaper() {
                if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
                close(fd);
            }
        } reaper{child, out[0]};

        // Its first round of lines: the mode is set, or it has said that it is not.
        std::string text;
        while (text.find("Vector 60 tga") == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 10'000), 1) << text;
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            ASSERT_GT(n, 0) << "trafgram-stat ended: " << text;
            text.append(buf, std::size_t(n));
        }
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
    EXPECT_NE(out.find("Vector 60 tga"), std::string::npos) << out;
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
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        }
    } reaper{child};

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
    EXPECT_NE(text.find("Vector 80 sim packets_in=4000000000 "), std::string::npos);
}

// --rates: the growth per second between readings, right across a wrap of the 32-bit
// counter, in every format, with a time stamp on each csv and json line. The simulated
// driver counts 1000 frames a second on the real clock, starting 300 short of the wrap.
TEST(TrafgramStat, RatesAcrossACounterWrap) {
    TempDir dir;
    std::ofstream(dir.path() / "machine.ini")
        << "[drivers]\n61=sim rx_frames=1000 start_rx_frames=4294966996 tx_bytes=64000\n";
    auto near = [](double rate, double want) { return rate > want * 0.8 && rate < want * 1.2; };

    int status = -1;
    std::string out = run("cd " + dir.str() + " && timeout -s INT 1.9 " + kStat +
                              " --watch 250 --rates --format json",
                          &status);
    std::istringstream lines(out);
    int rounds = 0;
    for (std::string line; std::getline(lines, line); ++rounds) {
        SCOPED_TRACE(line);
        nlohmann::json round = nlohmann::json::parse(line);
        ASSERT_EQ(round.size(), 1u);
        const nlohmann::json &d = round[0];
        EXPECT_EQ(d["vector"], "61");
        EXPECT_EQ(d["kind"], "sim");
        EXPECT_EQ(d["name"], "sim");
        EXPECT_TRUE(is_time_stamp(d["time"]));
        ASSERT_TRUE(d.contains("rates"));
        EXPECT_TRUE(near(d["rates"]["packets_in"], 1000));
        EXPECT_TRUE(near(d["rates"]["bytes_out"], 64000));
        EXPECT_EQ(d["rates"]["errors_in"], 0.0);
    }
    EXPECT_GE(rounds, 4) << out; // the first reading only starts the rates: not printed

    // Without --watch: two readings a second apart, one line of rates.
    out = run("cd " + dir.str() + " && " + kStat + " --rates --format csv", &status);
    EXPECT_EQ(status, 0);
    const std::string header =
        "time,vector,kind,name,packets_in,packets_out,bytes_in,bytes_out,errors_in,"
        "errors_out,packets_lost\n";
    ASSERT_EQ(out.substr(0, header.size()), header) << out;
    std::vector<std::string> cells;
    std::istringstream line(out.substr(header.size()));
    for (std::string cell; std::getline(line, cell, ',');)
        cells.push_back(cell);
    ASSERT_EQ(cells.size(), 11u) << out;
    EXPECT_TRUE(is_time_stamp(cells[0])) << out;
    EXPECT_EQ(cells[1] + "," + cells[2] + "," + cells[3], "61,sim,sim");
    EXPECT_TRUE(near(std::stod(cells[4]), 1000)) << out;
    EXPECT_TRUE(near(std::stod(cells[7]), 64000)) << out;
    for (int i : {5, 6, 8, 9})
        EXPECT_EQ(cells[std::size_t(i)], "0.000");
    EXPECT_EQ(cells[10], "0.000\n");

    out = run("cd " + dir.str() + " && " + kStat + " --rates", &status);
    EXPECT_EQ(out.rfind("Vector 61 sim packets_in=", 0), 0u) << out;
    EXPECT_NE(out.find("/s packets_out=0.000/s bytes_in=0.000/s bytes_out="), std::string::npos)
        << out;
    run(kStat + " --format xml 2>&1", &status);
    EXPECT_EQ(status, 2);
}
