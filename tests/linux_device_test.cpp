// linux_device_test.cpp  The Linux device against the kernel's own view of its interfaces:
// loopback for everyone, a veth pair in a network namespace of the test's own under root.
#include "platform/drivers/linux_device.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace platform::drivers;

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd &&o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd &operator=(Fd &&o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

struct Output {
    int status = -1;
    std::string text;
};

// Runs a shell command, its standard output captured.
Output run(const std::string &command) {
    Output out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p))
        out.text.append(buf, n);
    out.status = pclose(p);
    return out;
}

std::string ip_command(const std::string &ns, const std::string &args) {
    return "ip " + (ns.empty() ? std::string() : "-n " + ns + " ") + args + " 2>/dev/null";
}

// The number after "key": in `text` between `from` and `to`.
std::optional<std::uint64_t> json_number(const std::string &text, std::string_view key,
                                         std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string k = "\"" + std::string(key) + "\":";
    std::size_t at = text.find(k, from);
    if (at == std::string::npos || at >= to) return std::nullopt;
    return std::stoull(text.substr(at + k.size()));
}

std::optional<std::string> json_string(const std::string &text, std::string_view key) {
    std::string k = "\"" + std::string(key) + "\":\"";
    std::size_t at = text.find(k);
    if (at == std::string::npos) return std::nullopt;
    at += k.size();
    return text.substr(at, text.find('"', at) - at);
}

// The seven counters as `ip -s -s -j` names them; a counter that sums two totals names both.
struct KernelField {
    const char *dir;
    std::vector<const char *> keys;
    std::uint32_t Counters::*ours;
};
const KernelField kKernelFields[] = {
    {"rx", {"packets"}, &Counters::packets_in},
    {"tx", {"packets"}, &Counters::packets_out},
    {"rx", {"bytes"}, &Counters::bytes_in},
    {"tx", {"bytes"}, &Counters::bytes_out},
    {"rx", {"errors"}, &Counters::errors_in},
    {"tx", {"errors"}, &Counters::errors_out},
    {"rx", {"dropped", "missed_errors"}, &Counters::packets_lost},
};
using Totals = std::array<std::uint64_t, std::size(kKernelFields)>;

std::optional<Totals> kernel_totals(const std::string &ns, const std::string &ifname) {
    Output out = run(ip_command(ns, "-s -s -j link show dev " + ifname));
    std::size_t stats = out.text.find("\"stats64\":");
    if (out.status != 0 || stats == std::string::npos) return std::nullopt;
    Totals t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        std::size_t from = out.text.find("\"" + std::string(kKernelFields[i].dir) + "\":{", stats);
        if (from == std::string::npos) return std::nullopt;
        for (const char *key : kKernelFields[i].keys) {
            auto v = json_number(out.text, key, from, out.text.find('}', from));
            if (!v) return std::nullopt;
            t[i] += *v;
        }
    }
    return t;
}

// The counters are live: ours, read between two readings of the kernel's, lie between them
// (in 32-bit arithmetic, so that a wrap in between does not matter).
void expect_between(const Totals &before, const Counters &ours, const Totals &after) {
    for (std::size_t i = 0; i < before.size(); ++i) {
        std::uint32_t ours_grew = ours.*kKernelFields[i].ours - std::uint32_t(before[i]);
        EXPECT_LE(ours_grew, after[i] - before[i])
            << kKernelFields[i].dir << " " << kKernelFields[i].keys[0] << ": kernel went from "
            << before[i] << " to " << after[i] << ", we read " << ours.*kKernelFields[i].ours;
    }
}

// Each of the kernel's totals alone, and where it shows in the record.
struct MappingCase {
    const char *what;
    __u64 rtnl_link_stats64::*field;
    __u64 value;
    Counters want;
};
constexpr __u64 kBig = 0x1'2345'6789ull; // more than 32 bits: the record keeps the low ones
const MappingCase kMappingCases[] = {
    {"rx_packets", &rtnl_link_stats64::rx_packets, kBig, {.packets_in = 0x2345'6789}},
    {"tx_packets", &rtnl_link_stats64::tx_packets, 2, {.packets_out = 2}},
    {"rx_bytes", &rtnl_link_stats64::rx_bytes, 3, {.bytes_in = 3}},
    {"tx_bytes", &rtnl_link_stats64::tx_bytes, kBig, {.bytes_out = 0x2345'6789}},
    {"rx_errors", &rtnl_link_stats64::rx_errors, 5, {.errors_in = 5}},
    {"tx_errors", &rtnl_link_stats64::tx_errors, 6, {.errors_out = 6}},
    {"rx_dropped", &rtnl_link_stats64::rx_dropped, 7, {.packets_lost = 7}},
    {"rx_missed_errors", &rtnl_link_stats64::rx_missed_errors, 8, {.packets_lost = 8}},
    // Kinds of error the kernel already counts in rx_errors or tx_errors, and drops on the
    // way out: none of them is a lost frame of the receiver.
    {"rx_crc_errors", &rtnl_link_stats64::rx_crc_errors, 9, {}},
    {"rx_over_errors", &rtnl_link_stats64::rx_over_errors, 9, {}},
    {"rx_fifo_errors", &rtnl_link_stats64::rx_fifo_errors, 9, {}},
    {"tx_dropped", &rtnl_link_stats64::tx_dropped, 9, {}},
    {"collisions", &rtnl_link_stats64::collisions, 9, {}},
    {"multicast", &rtnl_link_stats64::multicast, 9, {}},
};

bool same(const Counters &a, const Counters &b) {
    return std::ranges::all_of(kCounterFields,
                               [&](const auto &f) { return a.*f.member == b.*f.member; });
}

TEST(LinuxDevice, CountersFromTheKernelsTotals) {
    for (const auto &c : kMappingCases) {
        rtnl_link_stats64 stats{};
        stats.*c.field = c.value;
        EXPECT_TRUE(same(counters_from_kernel(stats), c.want)) << c.what;
    }
    // Dropped and missed add up, in 32 bits.
    rtnl_link_stats64 stats{};
    stats.rx_dropped = 0xFFFF'FFFF;
    stats.rx_missed_errors = 3;
    EXPECT_EQ(counters_from_kernel(stats).packets_lost, 2u);
}

std::string mac_text(const MacAddress &a) {
    char s[18];
    std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return s;
}

// ---- loopback: no privilege needed ----

TEST(LinuxDevice, RefusesNamesThatAreNoInterface) {
    const std::string names[] = {"", "tg-no-such-if", "name-of-16-chars", "a/b"};
    for (const auto &name : names) {
        std::string error;
        EXPECT_EQ(open_linux_device(name, &error), nullptr) << name;
        EXPECT_NE(error.find("\"" + name + "\""), std::string::npos) << error;
        EXPECT_EQ(open_linux_device(name, nullptr), nullptr) << name;
    }
}

// Both ways of reading the counters: the short statistics answer and the whole link record.
class LinuxDeviceSource : public ::testing::TestWithParam<CounterReading> {};
INSTANTIATE_TEST_SUITE_P(LinuxDevice, LinuxDeviceSource,
                         ::testing::Values(CounterReading::Statistics, CounterReading::LinkRecord));

TEST_P(LinuxDeviceSource, LoopbackAgreesWithTheKernel) {
    std::string error;
    auto lo = open_linux_device("lo", &error, GetParam());
    ASSERT_NE(lo, nullptr) << error;
    Output link = run(ip_command("", "-j link show dev lo"));
    if (link.status != 0) GTEST_SKIP() << "the ip command is not available";

    EXPECT_EQ(lo->name(), "lo");
    EXPECT_EQ(mac_text(lo->address()), json_string(link.text, "address").value_or(""));
    // 65536 on loopback, more than a driver's 16-bit MTU word holds.
    EXPECT_EQ(lo->mtu(), std::min<std::uint64_t>(json_number(link.text, "mtu").value(), 0xFFFF));

    // Datagrams of a known size to a socket of our own on 127.0.0.1.
    constexpr int kDatagrams = 50;
    // Loopback counts a frame without its link header: UDP and IP headers only.
    constexpr std::size_t kPayload = 200, kFrame = kPayload + 8 + 20;
    Fd rx(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), tx(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof to;
    ASSERT_EQ(bind(rx.fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    ASSERT_EQ(getsockname(rx.fd, reinterpret_cast<sockaddr *>(&to), &len), 0);

    Counters start;
    ASSERT_EQ(lo->counters(start), PdError::None);
    auto before = kernel_totals("", "lo");
    ASSERT_TRUE(before);
    const std::vector<std::uint8_t> payload(kPayload, 0x5A);
    for (int i = 0; i < kDatagrams; ++i)
        ASSERT_EQ(sendto(tx.fd, payload.data(), payload.size(), 0,
                         reinterpret_cast<sockaddr *>(&to), sizeof to),
                  ssize_t(kPayload));
    Counters now;
    ASSERT_EQ(lo->counters(now), PdError::None);
    auto after = kernel_totals("", "lo");
    ASSERT_TRUE(after);

    expect_between(*before, now, *after);
    EXPECT_GE(now.packets_in - start.packets_in, std::uint32_t(kDatagrams));
    EXPECT_GE(now.packets_out - start.packets_out, std::uint32_t(kDatagrams));
    EXPECT_GE(now.bytes_in - start.bytes_in, std::uint32_t(kDatagrams * kFrame));
    EXPECT_GE(now.bytes_out - start.bytes_out, std::uint32_t(kDatagrams * kFrame));
}

// Index order, as the C library's own listing gives it.
std::vector<std::string> names_by_index() {
    std::vector<std::pair<unsigned, std::string>> all;
    if (struct if_nameindex *list = if_nameindex()) {
        for (auto *i = list; i->if_index != 0; ++i)
            all.emplace_back(i->if_index, i->if_name);
        if_freenameindex(list);
    }
    std::ranges::sort(all);
    std::vector<std::string> names;
    for (auto &[index, name] : all)
        names.push_back(name);
    return names;
}

TEST(LinuxDevice, ListsInterfacesInIndexOrder) {
    auto names = linux_interfaces();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names, names_by_index());
    EXPECT_EQ(names.front(), "lo");
}

// ---- a veth pair in a namespace of our own: root only ----

// Takes capabilities out of this thread's effective set, and puts them back. A program that
// the thread starts as root gets every capability again, unless `programs` says otherwise.
enum class Programs { RegainThem, Without };
class WithoutCapabilities {
  public:
    explicit WithoutCapabilities(std::initializer_list<int> caps,
                                 Programs programs = Programs::RegainThem) {
        if (syscall(SYS_capget, &header_, saved_.data()) != 0) return;
        if (programs == Programs::Without) {
            bits_ = prctl(PR_GET_SECUREBITS);
            if (bits_ < 0 || prctl(PR_SET_SECUREBITS, bits_ | SECBIT_NOROOT) != 0) return;
            bits_set_ = true;
        }
        auto data = saved_;
        for (int c : caps)
            data[c / 32].effective &= ~(1u << (c % 32));
        ok_ = syscall(SYS_capset, &header_, data.data()) == 0;
    }
    ~WithoutCapabilities() {
        if (ok_) syscall(SYS_capset, &header_, saved_.data());
        if (bits_set_) prctl(PR_SET_SECUREBITS, bits_);
    }
    bool ok() const { return ok_; }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> saved_{};
    int bits_ = 0;
    bool bits_set_ = false;
    bool ok_ = false;
};

class LinuxDeviceVeth : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace and veths";
        static int serial = 0;
        std::string ns = "tgtest" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        if (run("ip netns add " + ns + " 2>/dev/null").status != 0)
            GTEST_SKIP() << "network namespaces are not permitted here";
        ns_ = ns;
        if (ip("link add name tga0 type veth peer name tgb0") != 0)
            GTEST_SKIP() << "this kernel has no veth";
        // The thread itself moves in, so that the devices open there.
        home_ = Fd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        Fd target(::open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC));
        if (home_.fd < 0 || target.fd < 0 || setns(target.fd, CLONE_NEWNET) != 0)
            GTEST_SKIP() << "cannot enter the network namespace";
        inside_ = true;
        // IPv6 would send solicitations and reports of its own and spoil exact counts.
        for (const char *v : {"tga0", "tgb0"})
            std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + v + "/disable_ipv6") << "1";
        ASSERT_EQ(ip("link set tga0 up"), 0);
        ASSERT_EQ(ip("link set tgb0 up"), 0);
    }

    void TearDown() override {
        if (inside_) setns(home_.fd, CLONE_NEWNET);
        if (!ns_.empty()) run("ip netns del " + ns_ + " 2>/dev/null");
    }

    int ip(const std::string &args) { return run(ip_command(ns_, args)).status; }

    std::unique_ptr<Device> open_device(const std::string &ifname) {
        std::string error;
        auto d = open_linux_device(ifname, &error);
        EXPECT_NE(d, nullptr) << error;
        return d;
    }

    // The receive mode as the kernel's counts tell it to `ip`.
    int kernel_mode(const std::string &ifname) {
        Output out = run(ip_command(ns_, "-d -j link show dev " + ifname));
        if (json_number(out.text, "promiscuity").value_or(0) > 0) return kRcvPromisc;
        if (json_number(out.text, "allmulti").value_or(0) > 0) return kRcvAllMulti;
        return kRcvBroadcast;
    }

    // The link-layer multicast addresses the interface has joined.
    std::set<std::string> joined(const std::string &ifname) {
        std::ifstream in("/proc/thread-self/net/dev_mcast");
        std::set<std::string> hex;
        std::string line, name, address;
        int index, users, global;
        while (std::getline(in, line))
            if (std::istringstream(line) >> index >> name >> users >> global >> address &&
                name == ifname)
                hex.insert(address);
        return hex;
    }

    std::string ns_;
    Fd home_;
    bool inside_ = false;
};

enum class Op { Set, Release };
struct ModeStep {
    const char *what;
    Op op;
    int handle;
    int mode;
    PdError result;
    int after;
};
constexpr ModeStep kModeSteps[] = {
    {"handle 1 asks for every frame", Op::Set, 1, 6, PdError::None, 6},
    {"handle 1 gives it back with mode 3", Op::Set, 1, 3, PdError::None, 3},
    {"handle 1 asks for all multicasts", Op::Set, 1, 5, PdError::None, 5},
    {"mode 1 is refused and 5 stays", Op::Set, 1, 1, PdError::BadMode, 5},
    {"mode 2 is refused", Op::Set, 1, 2, PdError::BadMode, 5},
    {"mode 4 is refused", Op::Set, 1, 4, PdError::BadMode, 5},
    {"mode 0 is refused", Op::Set, 1, 0, PdError::BadMode, 5},
    {"mode 7 is refused", Op::Set, 1, 7, PdError::BadMode, 5},
    {"handle 2 asks for every frame", Op::Set, 2, 6, PdError::None, 6},
    {"releasing handle 2 leaves handle 1's mode 5", Op::Release, 2, 0, PdError::None, 5},
    {"handle 1 changes from 5 to 6", Op::Set, 1, 6, PdError::None, 6},
    {"handle 1 changes from 6 to 5", Op::Set, 1, 5, PdError::None, 5},
    {"releasing a handle that holds nothing", Op::Release, 9, 0, PdError::None, 5},
    {"releasing handle 1 gives everything back", Op::Release, 1, 0, PdError::None, 3},
};

TEST_F(LinuxDeviceVeth, ReceiveModesFollowTheHandles) {
    auto dev = open_device("tga0");
    auto observer = open_device("tga0"); // holds nothing: sees only what the kernel says
    ASSERT_TRUE(dev && observer);
    ASSERT_EQ(dev->receive_mode(), kRcvBroadcast);
    for (const auto &s : kModeSteps) {
        SCOPED_TRACE(s.what);
        if (s.op == Op::Set)
            EXPECT_EQ(dev->set_receive_mode(s.handle, s.mode), s.result);
        else
            dev->release(s.handle);
        EXPECT_EQ(dev->receive_mode(), s.after);
        EXPECT_EQ(observer->receive_mode(), s.after);
        EXPECT_EQ(kernel_mode("tga0"), s.after);
    }
    EXPECT_EQ(kernel_mode("tgb0"), kRcvBroadcast);
}

// Kills its child, however the test ends.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST_F(LinuxDeviceVeth, AKilledProcessGivesItsModeBack) {
    auto dev = open_device("tga0");
    ASSERT_TRUE(dev);
    for (int mode : {kRcvPromisc, kRcvAllMulti}) {
        SCOPED_TRACE(mode);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        Fd from_child(pipe_fds[0]), to_parent(pipe_fds[1]);
        Child child;
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            auto result = std::uint8_t(dev->set_receive_mode(1, mode));
            if (write(to_parent.fd, &result, 1) == 1) pause();
            _exit(1);
        }
        to_parent = Fd();
        std::uint8_t result = 0xFF;
        ASSERT_EQ(read(from_child.fd, &result, 1), 1);
        ASSERT_EQ(PdError(result), PdError::None);
        EXPECT_EQ(dev->receive_mode(), mode);

        int status = 0;
        ASSERT_EQ(kill(child.pid, SIGKILL), 0);
        const pid_t pid = std::exchange(child.pid, -1);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(dev->receive_mode(), kRcvBroadcast);
        EXPECT_EQ(kernel_mode("tga0"), kRcvBroadcast);
    }
}

MacAddress address_of(const std::string &text) {
    MacAddress a{};
    std::sscanf(text.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &a[0], &a[1], &a[2], &a[3], &a[4],
                &a[5]);
    return a;
}

struct AddressCase {
    const char *what;
    MacAddress mac;
    PdError result;
};
constexpr AddressCase kAddressCases[] = {
    {"a locally administered address", {0x02, 0x54, 0x47, 0x00, 0x00, 0x01}, PdError::None},
    {"a group address", {0x03, 0x54, 0x47, 0x00, 0x00, 0x02}, PdError::CantSet},
    {"all zeros", {0, 0, 0, 0, 0, 0}, PdError::CantSet},
    {"another unicast address", {0x06, 0x54, 0x47, 0x00, 0x00, 0x03}, PdError::None},
};

TEST_F(LinuxDeviceVeth, AddressAndMtuAreTheKernels) {
    auto dev = open_device("tga0");
    ASSERT_TRUE(dev);
    Output link = run(ip_command(ns_, "-j link show dev tga0"));
    EXPECT_EQ(dev->name(), "tga0");
    EXPECT_EQ(dev->mtu(), json_number(link.text, "mtu").value_or(0));
    EXPECT_EQ(dev->address(), address_of(json_string(link.text, "address").value_or("")));

    for (const auto &c : kAddressCases) {
        SCOPED_TRACE(c.what);
        const MacAddress old = dev->address();
        EXPECT_EQ(dev->set_address(c.mac), c.result);
        const MacAddress now = c.result == PdError::None ? c.mac : old;
        EXPECT_EQ(mac_text(dev->address()), mac_text(now));
        Output after = run(ip_command(ns_, "-j link show dev tga0"));
        EXPECT_EQ(json_string(after.text, "address").value_or(""), mac_text(now));
    }
}

TEST_F(LinuxDeviceVeth, CountsTheFramesItSends) {
    auto a = open_device("tga0"), b = open_device("tgb0");
    ASSERT_TRUE(a && b);
    const struct {
        std::size_t size;
        PdError result;
    } cases[] = {
        {60, PdError::None},     {14, PdError::None},    {1514, PdError::None},
        {13, PdError::CantSend}, {0, PdError::CantSend}, {1515, PdError::CantSend},
    };
    // To b's address from a's, of a local experimental type nothing in the namespace takes.
    std::vector<std::uint8_t> full(1515, 0xA5);
    const MacAddress to = b->address(), from = a->address();
    std::copy(to.begin(), to.end(), full.begin());
    std::copy(from.begin(), from.end(), full.begin() + 6);
    full[12] = 0x88, full[13] = 0xB5;

    Counters a0, b0, a1, b1;
    ASSERT_EQ(a->counters(a0), PdError::None);
    ASSERT_EQ(b->counters(b0), PdError::None);
    std::uint32_t frames = 0, bytes = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(a->send(std::span(full).first(c.size)), c.result);
        if (c.result == PdError::None) ++frames, bytes += std::uint32_t(c.size);
    }
    // The kernel is read after the frames, so that what they moved is compared too: b drops
    // each of them, since nothing there takes their type.
    auto ka = kernel_totals(ns_, "tga0"), kb = kernel_totals(ns_, "tgb0");
    ASSERT_TRUE(ka && kb);
    ASSERT_EQ(a->counters(a1), PdError::None);
    ASSERT_EQ(b->counters(b1), PdError::None);

    // Nothing else speaks on the pair, so each direction counts exactly what was sent.
    EXPECT_EQ(a1.packets_out - a0.packets_out, frames);
    EXPECT_EQ(a1.bytes_out - a0.bytes_out, bytes);
    EXPECT_EQ(a1.packets_in - a0.packets_in, 0u);
    EXPECT_EQ(b1.packets_in - b0.packets_in, frames);
    EXPECT_EQ(b1.bytes_in - b0.bytes_in, bytes);
    EXPECT_EQ(b1.packets_out - b0.packets_out, 0u);
    auto ka1 = kernel_totals(ns_, "tga0"), kb1 = kernel_totals(ns_, "tgb0");
    ASSERT_TRUE(ka1 && kb1);
    expect_between(*ka, a1, *ka1);
    expect_between(*kb, b1, *kb1);
}

// The receive side's errs and drop columns of /proc/net/dev, and the send side's errs.
struct ProcNetDev {
    std::uint64_t rx_errs = 0, rx_drop = 0, tx_errs = 0;
};
std::optional<ProcNetDev> proc_net_dev(const std::string &ifname) {
    std::ifstream in("/proc/thread-self/net/dev");
    for (std::string line; std::getline(in, line);) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::erase(name, ' ');
        if (name != ifname) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t v[16]{};
        for (auto &x : v)
            fields >> x;
        if (!fields) return std::nullopt;
        return ProcNetDev{v[2], v[3], v[10]};
    }
    return std::nullopt;
}

TEST_F(LinuxDeviceVeth, ErrorsAndLostFramesAreTheKernels) {
    auto a = open_device("tga0"), b = open_device("tgb0");
    ASSERT_TRUE(a && b);
    // Of a local experimental type that nothing on b takes, so the stack drops each.
    std::vector<std::uint8_t> frame(60, 0);
    const MacAddress to = b->address();
    std::copy(to.begin(), to.end(), frame.begin());
    frame[12] = 0x88, frame[13] = 0xB5;
    Counters b0, b1, a1;
    ASSERT_EQ(b->counters(b0), PdError::None);
    constexpr std::uint32_t kFrames = 5;
    for (std::uint32_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(a->send(frame), PdError::None);
    ASSERT_EQ(b->counters(b1), PdError::None);
    ASSERT_EQ(a->counters(a1), PdError::None);
    EXPECT_EQ(b1.packets_lost - b0.packets_lost, kFrames);
    EXPECT_EQ(b1.errors_in, b0.errors_in);

    // Nothing else moves on the pair: the kernel's own report agrees to the frame.
    auto pb = proc_net_dev("tgb0"), pa = proc_net_dev("tga0");
    ASSERT_TRUE(pb && pa);
    EXPECT_EQ(b1.packets_lost, std::uint32_t(pb->rx_drop));
    EXPECT_EQ(b1.errors_in, std::uint32_t(pb->rx_errs));
    EXPECT_EQ(a1.errors_out, std::uint32_t(pa->tx_errs));
    EXPECT_GE(pb->rx_drop, kFrames);
}

TEST_F(LinuxDeviceVeth, AMulticastListReplacesTheLastOne) {
    auto dev = open_device("tga0");
    ASSERT_TRUE(dev);
    const MacAddress m1{0x01, 0x00, 0x5e, 0x7f, 0x00, 0x01}, m2{0x33, 0x33, 0x7f, 0x00, 0x00, 0x02},
        m3{0x01, 0x00, 0x5e, 0x7f, 0x00, 0x03}, unicast{0x02, 0, 0, 0, 0, 1};
    const struct {
        std::vector<MacAddress> list;
        PdError result;
        std::set<MacAddress> joined;
    } steps[] = {
        {{m1, m2}, PdError::None, {m1, m2}},
        {{m3}, PdError::None, {m3}},
        {{m1, unicast}, PdError::BadAddress, {m3}},
        {{}, PdError::None, {}},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(dev->set_multicast_list(s.list), s.result);
        const auto now = joined("tga0");
        for (const auto &m : {m1, m2, m3}) {
            std::string hex = mac_text(m);
            std::erase(hex, ':');
            EXPECT_EQ(now.contains(hex), s.joined.contains(m)) << mac_text(m);
        }
    }
}

TEST_F(LinuxDeviceVeth, AFailureWithoutPermissionChangesNothing) {
    auto dev = open_device("tga0");
    ASSERT_TRUE(dev);
    const MacAddress group{0x01, 0x00, 0x5e, 0x7f, 0x00, 0x01}, other{0x01, 0x00, 0x5e, 0x7f, 0, 2};
    ASSERT_EQ(dev->set_receive_mode(1, kRcvAllMulti), PdError::None);
    ASSERT_EQ(dev->set_multicast_list(std::span(&group, 1)), PdError::None);
    const MacAddress address = dev->address();
    const std::vector<std::uint8_t> frame(60, 0xFF);
    {
        // Nor has the helper, which as root would get them back.
        WithoutCapabilities drop({CAP_NET_RAW, CAP_NET_ADMIN}, Programs::Without);
        if (!drop.ok()) GTEST_SKIP() << "cannot drop capabilities";
        EXPECT_EQ(dev->set_receive_mode(1, kRcvPromisc), PdError::BadMode);
        EXPECT_EQ(dev->set_receive_mode(2, kRcvPromisc), PdError::BadMode);
        EXPECT_EQ(dev->set_multicast_list(std::span(&other, 1)), PdError::NoMulticast);
        EXPECT_EQ(dev->set_address({0x02, 0, 0, 0, 0, 9}), PdError::CantSet);
        EXPECT_EQ(dev->send(frame), PdError::CantSend);
    }
    EXPECT_EQ(kernel_mode("tga0"), kRcvAllMulti);
    EXPECT_EQ(joined("tga0").count("01005e7f0001"), 1u);
    EXPECT_EQ(joined("tga0").count("01005e7f0002"), 0u);
    EXPECT_EQ(dev->address(), address);
    dev->release(1);
    EXPECT_EQ(kernel_mode("tga0"), kRcvBroadcast);
}

TEST_F(LinuxDeviceVeth, AVanishedInterfaceFailsEveryCall) {
    auto dev = open_device("tga0");
    ASSERT_TRUE(dev);
    ASSERT_EQ(dev->set_receive_mode(1, kRcvPromisc), PdError::None);
    ASSERT_EQ(ip("link del tga0"), 0);

    Counters c;
    const MacAddress group{0x01, 0x00, 0x5e, 0x7f, 0x00, 0x01};
    EXPECT_EQ(dev->counters(c), PdError::BadCommand);
    EXPECT_EQ(dev->set_receive_mode(2, kRcvAllMulti), PdError::BadMode);
    EXPECT_EQ(dev->set_multicast_list(std::span(&group, 1)), PdError::NoMulticast);
    EXPECT_EQ(dev->set_address({0x02, 0, 0, 0, 0, 9}), PdError::CantSet);
    EXPECT_EQ(dev->send(std::vector<std::uint8_t>(60, 0xFF)), PdError::CantSend);
    EXPECT_EQ(dev->address(), MacAddress{});
    EXPECT_EQ(dev->mtu(), 0);
    EXPECT_EQ(dev->receive_mode(), 0);
    EXPECT_EQ(dev->name(), "tga0");
    dev->release(1);
}

// Deleted and made again under its name, the interface is read again: each device finds it
// by its first call that needs it, and the memberships of its handles go onto it.
TEST_F(LinuxDeviceVeth, AnInterfaceMadeAgainIsTheSameDriversAgain) {
    auto holder = open_device("tga0"), joiner = open_device("tga0"), sender = open_device("tga0");
    ASSERT_TRUE(holder && joiner && sender);
    const MacAddress group{0x01, 0x00, 0x5e, 0x7f, 0x00, 0x01};
    ASSERT_EQ(holder->set_receive_mode(1, kRcvPromisc), PdError::None);
    ASSERT_EQ(holder->set_multicast_list(std::span(&group, 1)), PdError::None);
    ASSERT_EQ(ip("link del tga0"), 0);
    Counters c;
    EXPECT_EQ(holder->counters(c), PdError::BadCommand);
    EXPECT_EQ(holder->receive_mode(), 0);

    ASSERT_EQ(ip("link add name tga0 type veth peer name tgb0"), 0);
    std::ofstream("/proc/sys/net/ipv6/conf/tga0/disable_ipv6") << "1";
    std::ofstream("/proc/sys/net/ipv6/conf/tgb0/disable_ipv6") << "1";
    ASSERT_EQ(ip("link set tga0 up"), 0);
    ASSERT_EQ(ip("link set tgb0 up"), 0);
    EXPECT_EQ(kernel_mode("tga0"), kRcvBroadcast); // the old memberships went with the old one

    // A new handle's mode, the first call after: on the new interface.
    EXPECT_EQ(joiner->set_receive_mode(1, kRcvAllMulti), PdError::None);
    EXPECT_EQ(kernel_mode("tga0"), kRcvAllMulti);
    // What the holder's handle held, as soon as it reads the interface.
    EXPECT_EQ(holder->receive_mode(), kRcvPromisc);
    EXPECT_EQ(kernel_mode("tga0"), kRcvPromisc);
    EXPECT_EQ(joined("tga0").count("01005e7f0001"), 1u);
    auto before = kernel_totals(ns_, "tga0");
    ASSERT_EQ(holder->counters(c), PdError::None);
    auto after = kernel_totals(ns_, "tga0");
    ASSERT_TRUE(before && after);
    expect_between(*before, c, *after);
    EXPECT_EQ(holder->address(),
              address_of(json_string(run(ip_command(ns_, "-j link show dev tga0")).text, "address")
                             .value_or("")));

    std::vector<std::uint8_t> frame(60, 0xFF);
    frame[12] = 0x88, frame[13] = 0xB5;
    EXPECT_EQ(sender->send(frame), PdError::None);
    ASSERT_EQ(sender->counters(c), PdError::None);
    EXPECT_EQ(c.packets_out, 1u);

    holder->release(1);
    EXPECT_EQ(kernel_mode("tga0"), kRcvAllMulti);
    EXPECT_EQ(holder->receive_mode(), kRcvAllMulti);
    joiner->release(1);
    EXPECT_EQ(kernel_mode("tga0"), kRcvBroadcast);
    EXPECT_EQ(holder->receive_mode(), kRcvBroadcast);
    EXPECT_EQ(holder->name(), "tga0");
}

TEST_F(LinuxDeviceVeth, ListsTheNamespacesInterfaces) {
    auto names = linux_interfaces();
    EXPECT_EQ(names, names_by_index());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"lo", "tga0", "tgb0"}));
}

std::string hex_of(const MacAddress &a) {
    std::string hex = mac_text(a);
    std::erase(hex, ':');
    return hex;
}

// How many of this process's descriptors are packet sockets.
int own_packet_sockets() {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        int domain = -1;
        socklen_t len = sizeof domain;
        const int fd = std::stoi(e.path().filename().string());
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_PACKET) ++n;
    }
    return n;
}

// The driver's own packet socket refused, the helper beside the program holds what it asked
// for, and the program never holds a packet socket (the helper's tests are in rxmode_test).
TEST_F(LinuxDeviceVeth, WithoutCapabilityTheHelperHoldsTheModes) {
    auto dev = open_device("tga0");
    ASSERT_TRUE(dev);
    const MacAddress m1{0x01, 0x00, 0x5e, 0x7f, 0x00, 0x01}, m2{0x33, 0x33, 0x7f, 0x00, 0x00, 0x02};
    {
        WithoutCapabilities drop({CAP_NET_RAW});
        if (!drop.ok()) GTEST_SKIP() << "cannot drop capabilities";
        ASSERT_LT(socket(AF_PACKET, SOCK_RAW, 0), 0);
        ASSERT_EQ(errno, EPERM);
        for (const auto &s : kModeSteps) {
            SCOPED_TRACE(s.what);
            if (s.op == Op::Set)
                EXPECT_EQ(dev->set_receive_mode(s.handle, s.mode), s.result);
            else
                dev->release(s.handle);
            EXPECT_EQ(kernel_mode("tga0"), s.after);
            EXPECT_EQ(own_packet_sockets(), 0);
        }
        // A list of two: one helper joins both.
        const MacAddress list[] = {m1, m2};
        EXPECT_EQ(dev->set_multicast_list(list), PdError::None);
        EXPECT_EQ(joined("tga0").count(hex_of(m1)), 1u);
        EXPECT_EQ(joined("tga0").count(hex_of(m2)), 1u);
        EXPECT_EQ(own_packet_sockets(), 0);
        // More than a packet driver's list holds is more than a helper takes; the old stays.
        const std::vector<MacAddress> seventeen(17, m1);
        EXPECT_EQ(dev->set_multicast_list(seventeen), PdError::NoMulticast);
        EXPECT_EQ(joined("tga0").count(hex_of(m2)), 1u);
        EXPECT_EQ(dev->set_multicast_list(std::span(&m2, 1)), PdError::None);
        EXPECT_EQ(joined("tga0").count(hex_of(m1)), 0u);
        EXPECT_EQ(joined("tga0").count(hex_of(m2)), 1u);
        EXPECT_EQ(dev->set_multicast_list({}), PdError::None);
        EXPECT_EQ(joined("tga0").count(hex_of(m2)), 0u);

        // A helper that someone kills takes its mode along: the device says so, and reaps it.
        ASSERT_EQ(dev->set_receive_mode(1, kRcvAllMulti), PdError::None);
        pid_t helper = 0;
        if (!(std::ifstream("/proc/thread-self/children") >> helper))
            GTEST_SKIP() << "this kernel does not list a thread's children";
        ASSERT_EQ(kill(helper, SIGKILL), 0);
        int mode = 0;
        for (int i = 0; i < 200 && (mode = dev->receive_mode()) != kRcvBroadcast; ++i)
            usleep(10'000);
        EXPECT_EQ(mode, kRcvBroadcast);
        EXPECT_EQ(kernel_mode("tga0"), kRcvBroadcast);
        EXPECT_EQ(waitpid(helper, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        dev->release(1);
    }
}

} // namespace

// A kernel that answers the statistics request without the 64-bit totals, or refuses it as
// unknown, is read through the link record from then on; any other failure is a failed reading.
TEST(LinuxDevice, AStatisticsAnswerWithoutTheTotalsFallsBackToTheLinkRecord) {
    const struct {
        int error;
        bool found;
        StatsAnswer want;
    } cases[] = {
        {0, true, StatsAnswer::Totals},
        {0, false, StatsAnswer::UseLinkRecord},
        {EOPNOTSUPP, false, StatsAnswer::UseLinkRecord},
        {EINVAL, false, StatsAnswer::UseLinkRecord},
        {ENODEV, false, StatsAnswer::Failed},
        {ENOBUFS, false, StatsAnswer::Failed},
        {EMSGSIZE, true, StatsAnswer::Failed},
    };
    for (const auto &c : cases)
        EXPECT_EQ(judge_stats_answer(c.error, c.found), c.want) << c.error << " " << c.found;
}
