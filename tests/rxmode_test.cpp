// rxmode_test.cpp  The receive-mode helper and its client: the helper keeps its packet socket
// and holds the membership while its channel is open, for an ordinary user made by the test,
// on a veth pair in a network namespace of the test's own; the client finds, runs and ends it.
#include "platform/drivers/rxmode_client.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace rxmode = platform::drivers::rxmode;
using platform::drivers::UniqueFd;
using tg_test::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kHelper = std::string(TG_BINARY_DIR) + "/" + rxmode::kHelperName;
const std::string kStat = std::string(TG_BINARY_DIR) + "/trafgram-stat";
using Address = std::array<std::uint8_t, rxmode::kAddressLength>;
constexpr Address kGroup{0x01, 0x00, 0x5e, 0x7f, 0x00, 0x01}, kGroup2{0x33, 0x33, 0x7f, 0, 0, 2};
constexpr std::uint16_t kLocalType =
    0x88B5; // local experimental: nothing in the namespace takes it

// Polls until `done` holds or `limit` passes; whether it held.
template <class F> bool eventually(F done, std::chrono::milliseconds limit = 5s) {
    for (const auto end = Clock::now() + limit;; std::this_thread::sleep_for(10ms)) {
        if (done()) return true;
        if (Clock::now() > end) return false;
    }
}

// One line of /proc/PID/net/packet: a packet socket of that process's network namespace.
struct PacketSocket {
    unsigned protocol = 0;
    int ifindex = 0;
    unsigned long queued = 0; // bytes waiting to be read
    std::string inode;
};

// The packet sockets among the descriptors of process `pid`, as the kernel lists them.
std::vector<PacketSocket> packet_sockets_of(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::vector<PacketSocket> all, held;
    std::ifstream in(proc + "/net/packet");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sk;
        unsigned long refs, type, user;
        int running;
        PacketSocket s;
        if (f >> sk >> refs >> type >> std::hex >> s.protocol >> std::dec >> s.ifindex >> running >>
            s.queued >> user >> s.inode)
            all.push_back(s);
    }
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(proc + "/fd", ec)) {
        const std::string link = fs::read_symlink(e.path(), ec).string();
        for (const auto &s : all)
            if (link == "socket:[" + s.inode + "]") held.push_back(s);
    }
    return held;
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const std::size_t paren = stat.rfind(')');
        char state;
        pid_t parent;
        if (paren != std::string::npos &&
            std::istringstream(stat.substr(paren + 1)) >> state >> parent && parent == pid)
            children.push_back(pid_t(std::stoi(name)));
    }
    return children;
}

// A line of /proc/PID/status, as hexadecimal ("SigBlk", "SigIgn").
std::optional<unsigned long long> status_mask(pid_t pid, const std::string &key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1), 0, 16);
    return std::nullopt;
}

// An ordinary user of the test's own, with a group of its own, removed again with the
// object. Where users cannot be made (not root, or no useradd) ok() is false.
class ThrowawayUser {
  public:
    ThrowawayUser() : name_("tgrx" + std::to_string(getpid())) {
        if (!tg_test::is_root()) return;
        int status = -1;
        tg_test::run("PATH=/usr/sbin:/usr/bin:/sbin:/bin useradd -M -U -s /usr/sbin/nologin " +
                         name_ + " 2>&1",
                     &status);
        made_ = status == 0;
        if (const passwd *pw = made_ ? getpwnam(name_.c_str()) : nullptr)
            uid_ = pw->pw_uid, gid_ = pw->pw_gid;
    }
    ~ThrowawayUser() {
        if (made_) tg_test::run("PATH=/usr/sbin:/usr/bin:/sbin:/bin userdel " + name_ + " 2>&1");
    }
    ThrowawayUser(const ThrowawayUser &) = delete;
    ThrowawayUser &operator=(const ThrowawayUser &) = delete;

    bool ok() const { return uid_ > 0; }
    gid_t gid() const { return gid_; }
    // In a child process: becomes the user, with no other group and so no capability left.
    bool become() const {
        return setgroups(0, nullptr) == 0 && setresgid(gid_, gid_, gid_) == 0 &&
               setresuid(uid_, uid_, uid_) == 0;
    }

  private:
    std::string name_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// A folder of the test's own that an ordinary user may enter, where file capabilities count.
bool capabilities_count(const TempDir &dir) {
    struct statvfs vfs {};
    fs::permissions(dir.path(), fs::perms(0755));
    return statvfs(dir.str().c_str(), &vfs) == 0 && !(vfs.f_flag & ST_NOSUID);
}

// A copy of the built helper at `to`, capable (cap_net_raw+ep) or not.
bool copy_helper(const fs::path &to, bool capable, fs::perms mode = fs::perms(0755)) {
    fs::copy_file(kHelper, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, mode);
    return !capable || tg_test::give_cap_net_raw(to);
}

// Kills and reaps its process, however the test ends, unless the test has reaped it.
struct Process {
    pid_t pid = -1;
    Process() = default;
    explicit Process(pid_t p) : pid(p) {}
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process() {
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
    // Its exit status (128 + the signal when one ended it) once it has ended within
    // `limit`; -1 when it has not.
    int wait_end(std::chrono::milliseconds limit = 5s) {
        int status = 0;
        if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// The helper run as the client runs it, but on a channel of the test's own; as `user` when
// one is given, and with every signal blocked and SIGALRM and SIGTERM ignored when
// `hostile`, as a caller that means harm would start it.
struct RawHelper {
    UniqueFd channel;
    Process process;
};
std::unique_ptr<RawHelper> start_helper(const std::string &path,
                                        const ThrowawayUser *user = nullptr, bool hostile = false) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    auto h = std::make_unique<RawHelper>();
    h->channel = UniqueFd(sv[0]);
    UniqueFd theirs(sv[1]);
    const pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        if (hostile) {
            sigset_t all;
            sigfillset(&all);
            sigprocmask(SIG_BLOCK, &all, nullptr);
            signal(SIGALRM, SIG_IGN);
            signal(SIGTERM, SIG_IGN);
        }
        const bool at3 = theirs.get() == rxmode::kHelperFd
                             ? fcntl(theirs.get(), F_SETFD, 0) == 0
                             : dup2(theirs.get(), rxmode::kHelperFd) == rxmode::kHelperFd;
        char arg0[] = "trafgram-rxmode";
        char *argv[] = {arg0, nullptr}, *envp[] = {nullptr};
        if (at3 && (!user || user->become())) execve(path.c_str(), argv, envp);
        _exit(127);
    }
    h->process.pid = pid;
    return h;
}

bool send_bytes(const RawHelper &h, const void *data, std::size_t size) {
    return send(h.channel.get(), data, size, MSG_NOSIGNAL) == ssize_t(size);
}

// The helper's reply, and how many descriptors came with it (none ever should).
struct Replied {
    rxmode::Reply reply;
    int descriptors = 0;
};
std::optional<Replied> read_reply(const RawHelper &h) {
    pollfd p{h.channel.get(), POLLIN, 0};
    if (poll(&p, 1, 10'000) != 1) return std::nullopt;
    Replied r;
    iovec iov{&r.reply, sizeof r.reply};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(h.channel.get(), &msg, MSG_CMSG_CLOEXEC) != ssize_t(sizeof r.reply))
        return std::nullopt;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                close(fd);
                ++r.descriptors;
            }
    return r;
}

std::vector<std::uint8_t> bytes_of(const rxmode::Request &r) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(&r);
    return {p, p + sizeof r};
}

// A veth pair tga0/tgb0 in a network namespace of the test's own, which the test's thread
// enters, so that helpers it starts make their memberships there.
class RxmodeNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tg_test::is_root()) GTEST_SKIP() << "needs root to make a network namespace and veths";
        static int serial = 0;
        const std::string ns =
            "tgrxtest" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        int status = -1;
        tg_test::run("ip netns add " + ns + " 2>/dev/null", &status);
        if (status != 0) GTEST_SKIP() << "network namespaces are not permitted here";
        ns_ = ns;
        if (ip("link add name tga0 type veth peer name tgb0") != 0)
            GTEST_SKIP() << "this kernel has no veth";
        home_ = UniqueFd(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        UniqueFd target(open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC));
        if (!home_ || !target || setns(target.get(), CLONE_NEWNET) != 0)
            GTEST_SKIP() << "cannot enter the network namespace";
        inside_ = true;
        // IPv6 would send solicitations and reports of its own and spoil exact counts.
        for (const char *v : {"tga0", "tgb0"})
            std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + v + "/disable_ipv6") << "1";
        ASSERT_EQ(ip("link set tga0 up"), 0);
        ASSERT_EQ(ip("link set tgb0 up"), 0);
        ifindex_ = int(if_nametoindex("tga0"));
        ASSERT_GT(ifindex_, 0);
    }

    void TearDown() override {
        if (inside_) setns(home_.get(), CLONE_NEWNET);
        if (!ns_.empty()) tg_test::run("ip netns del " + ns_ + " 2>/dev/null");
    }

    int ip(const std::string &args) {
        int status = -1;
        tg_test::run("ip -n " + ns_ + " " + args + " 2>/dev/null", &status);
        return status;
    }

    long long link_count(const char *key) {
        return tg_test::json_number(tg_test::run("ip -n " + ns_ + " -d -j link show dev tga0"),
                                    key);
    }

    // How many hold `address` on tga0, as the kernel counts them.
    long long joined(const Address &address) {
        std::ifstream in("/proc/thread-self/net/dev_mcast");
        std::string hex;
        for (auto b : address) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        std::string line, name, at;
        int index, users, global;
        while (std::getline(in, line))
            if (std::istringstream(line) >> index >> name >> users >> global >> at &&
                name == "tga0" && at == hex)
                return users;
        return 0;
    }

    // What a helper of that kind holds on tga0, as the kernel counts it: promiscuity,
    // allmulti, or the holders of each of the two groups.
    std::array<long long, 3> holders() {
        return {link_count("promiscuity"), link_count("allmulti"),
                joined(kGroup) + joined(kGroup2)};
    }

    rxmode::Request request(rxmode::Kind kind) const {
        rxmode::Request r;
        r.ifindex = ifindex_;
        r.kind = std::uint16_t(kind);
        if (kind == rxmode::Kind::Multicast) {
            r.count = 2;
            std::ranges::copy(kGroup, r.addresses[0]);
            std::ranges::copy(kGroup2, r.addresses[1]);
        }
        return r;
    }

    // Sends `count` frames of the local type from tgb0 to every station on tga0.
    void send_frames(int count) {
        UniqueFd out(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(out);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = int(if_nametoindex("tgb0"));
        to.sll_protocol = htons(kLocalType);
        to.sll_halen = ETH_ALEN;
        std::vector<std::uint8_t> frame(60, 0);
        std::fill_n(frame.begin(), 6, 0xFF);
        frame[12] = kLocalType >> 8, frame[13] = kLocalType & 0xFF;
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(sendto(out.get(), frame.data(), frame.size(), 0,
                             reinterpret_cast<const sockaddr *>(&to), sizeof to),
                      ssize_t(frame.size()));
    }

    std::string ns_;
    UniqueFd home_;
    bool inside_ = false;
    int ifindex_ = 0;
};

constexpr rxmode::Kind kKinds[] = {rxmode::Kind::Promisc, rxmode::Kind::AllMulti,
                                   rxmode::Kind::Multicast};

// ---- the helper keeps its socket ----

// The socket never leaves the helper: the reply comes alone, the helper holds one packet
// socket, bound to tga0 with protocol 0 and never readable, and the membership lasts exactly
// as long as the channel, whichever way the channel ends.
TEST_F(RxmodeNetns, TheHelperKeepsItsSocketAndHoldsTheMembershipWhileTheChannelIsOpen) {
    enum class End { Close, Word, Other };
    const struct {
        const char *what;
        End end;
        int exit_status;
    } ends[] = {
        {"the program's end of the channel closes", End::Close, 0},
        {"the program asks it to end", End::Word, 0},
        {"something else comes", End::Other, 2},
    };
    const auto before = holders();
    for (std::size_t k = 0; k < std::size(kKinds); ++k)
        for (const auto &e : ends) {
            SCOPED_TRACE(std::to_string(int(kKinds[k])) + ", " + e.what);
            auto h = start_helper(kHelper);
            ASSERT_TRUE(h);
            const auto bytes = bytes_of(request(kKinds[k]));
            ASSERT_TRUE(send_bytes(*h, bytes.data(), bytes.size()));
            const auto r = read_reply(*h);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->reply.version, rxmode::kVersion);
            ASSERT_EQ(r->reply.status, 0) << std::strerror(r->reply.status);
            EXPECT_EQ(r->descriptors, 0);
            EXPECT_TRUE(packet_sockets_of(getpid()).empty());
            auto now = holders();
            EXPECT_EQ(now[k], before[k] + (kKinds[k] == rxmode::Kind::Multicast ? 2 : 1));
            const auto held = packet_sockets_of(h->process.pid);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0].protocol, 0u);
            EXPECT_EQ(held[0].ifindex, ifindex_);
            if (kKinds[k] == rxmode::Kind::Promisc && e.end == End::Close) {
                // Frames cross tga0 in promiscuous mode, and none waits on the helper's socket.
                send_frames(20);
                EXPECT_EQ(packet_sockets_of(h->process.pid).at(0).queued, 0u);
            }
            // Still there a while later: only the channel ends it.
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(holders(), now);

            const std::uint32_t word = rxmode::kEnd, other = rxmode::kEnd + 1;
            if (e.end == End::Close)
                h->channel.reset();
            else
                ASSERT_TRUE(send_bytes(*h, e.end == End::Word ? &word : &other, sizeof word));
            EXPECT_EQ(h->process.wait_end(), e.exit_status);
            // Reaped, the helper has given the membership up.
            EXPECT_EQ(holders(), before);
        }
}

TEST_F(RxmodeNetns, RefusesWhatIsNoProperRequest) {
    using K = rxmode::Kind;
    auto with = [&](K kind, void (*change)(rxmode::Request &)) {
        rxmode::Request r = request(kind);
        change(r);
        return bytes_of(r);
    };
    std::vector<std::uint8_t> short_one = bytes_of(request(K::Promisc)), long_one = short_one;
    short_one.pop_back();
    long_one.push_back(0);
    std::vector<std::uint8_t> huge = long_one;
    huge.resize(4096);
    const struct {
        const char *what;
        std::vector<std::uint8_t> bytes;
        int status;
    } cases[] = {
        {"another version", with(K::Promisc, [](auto &r) { ++r.version; }), EINVAL},
        {"the last version", with(K::Promisc, [](auto &r) { r.version = 0x5452'0001; }), EINVAL},
        {"kind 0", with(K::Promisc, [](auto &r) { r.kind = 0; }), EINVAL},
        {"kind 4", with(K::Promisc, [](auto &r) { r.kind = 4; }), EINVAL},
        {"index 0", with(K::Promisc, [](auto &r) { r.ifindex = 0; }), EINVAL},
        {"index -1", with(K::AllMulti, [](auto &r) { r.ifindex = -1; }), EINVAL},
        {"every frame, with an address",
         with(K::Promisc, [](auto &r) { r.count = 1, r.addresses[0][0] = 1; }), EINVAL},
        {"all multicasts, with a count", with(K::AllMulti, [](auto &r) { r.count = 1; }), EINVAL},
        {"every frame, with a stray byte", with(K::Promisc, [](auto &r) { r.addresses[3][5] = 1; }),
         EINVAL},
        {"a list of none",
         with(K::Multicast, [](auto &r) { r.count = 0, std::memset(r.addresses, 0, 12); }), EINVAL},
        {"a list of 17", with(K::Multicast, [](auto &r) { r.count = 17; }), EINVAL},
        {"a stray byte after the list", with(K::Multicast, [](auto &r) { r.addresses[2][0] = 1; }),
         EINVAL},
        {"a unicast address second", with(K::Multicast, [](auto &r) { r.addresses[1][0] = 0x02; }),
         EINVAL},
        {"a byte short", short_one, EINVAL},
        {"a byte long", long_one, EINVAL},
        {"4 KiB that start like a request", huge, EINVAL},
        {"nothing", {}, EINVAL},
        {"an index with no interface", with(K::Promisc, [](auto &r) { r.ifindex = 99999; }),
         ENODEV},
    };
    const auto before = holders();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto h = start_helper(kHelper);
        ASSERT_TRUE(h);
        ASSERT_TRUE(send_bytes(*h, c.bytes.data(), c.bytes.size()));
        const auto r = read_reply(*h);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->reply.status, c.status) << std::strerror(r->reply.status);
        EXPECT_EQ(r->descriptors, 0);
        // It ends of itself once it has said no.
        EXPECT_EQ(h->process.wait_end(), 0);
        EXPECT_EQ(holders(), before);
    }
    // The longest list a packet driver has is taken, each address of it joined.
    rxmode::Request sixteen = request(K::Multicast);
    sixteen.count = 16;
    std::vector<Address> list(16, kGroup);
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i][4] = 1, list[i][5] = std::uint8_t(i);
        std::ranges::copy(list[i], sixteen.addresses[i]);
    }
    auto h = start_helper(kHelper);
    ASSERT_TRUE(h && send_bytes(*h, &sixteen, sizeof sixteen));
    const auto r = read_reply(*h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reply.status, 0) << std::strerror(r->reply.status);
    EXPECT_EQ(std::ranges::count_if(list, [&](const Address &a) { return joined(a) == 1; }), 16);
}

// As it is meant to be used: an ordinary user runs the client beside a copy of the helper.
// With the capability the user holds the mode, never a packet socket; the end of it is
// waited for and the helper reaped.
TEST_F(RxmodeNetns, AnOrdinaryUserHoldsAModeThroughACapableHelperOnly) {
    ThrowawayUser user;
    if (!user.ok()) GTEST_SKIP() << "cannot make a user here (useradd)";
    TempDir dir;
    if (!capabilities_count(dir)) GTEST_SKIP() << "file capabilities do not count in /tmp";
    const struct {
        const char *file;
        bool capable;
        fs::perms mode;
        int status;
    } cases[] = {
        {"capable", true, fs::perms(0755), 0},
        {"plain", false, fs::perms(0755), EPERM},
        // Root's every capability would be the caller's: it ends without a word.
        {"setuid-root", false, fs::perms(04755), EPROTO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path helper = dir.path() / c.file;
        if (!copy_helper(helper, c.capable, c.mode))
            GTEST_SKIP() << "this file system takes no file capabilities: " << std::strerror(errno);
        ASSERT_EQ(fs::status(helper).permissions(), c.mode);
        const long long before = link_count("promiscuity");
        int to_test[2], to_child[2];
        ASSERT_EQ(pipe2(to_test, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
        UniqueFd from_child(to_test[0]), child_out(to_test[1]), to_user(to_child[1]),
            user_in(to_child[0]);
        struct Said {
            int own_socket_errno, status, packet_sockets;
            pid_t helper;
            bool reaped;
        };
        Process child(fork());
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            if (!user.become()) _exit(1);
            Said said{};
            // The user may not open a packet socket; what the helper says, what the user then
            // holds, and whether the helper was gone once it was asked to end, go to the test.
            said.own_socket_errno = socket(AF_PACKET, SOCK_RAW, 0) < 0 ? errno : 0;
            rxmode::Answer a = rxmode::ask_helper(helper.string(), request(rxmode::Kind::Promisc));
            said.status = a.status;
            said.packet_sockets = int(packet_sockets_of(getpid()).size());
            said.helper = a.membership.pid();
            if (write(child_out.get(), &said, sizeof said) != sizeof said) _exit(2);
            char go;
            if (read(user_in.get(), &go, 1) != 1) _exit(3);
            a.membership.end();
            said.reaped = said.helper <= 0 || (waitpid(said.helper, nullptr, WNOHANG) < 0 &&
                                               errno == ECHILD && kill(said.helper, 0) != 0);
            _exit(write(child_out.get(), &said, sizeof said) == sizeof said ? 0 : 4);
        }
        child_out.reset();
        user_in.reset();
        Said said{};
        ASSERT_EQ(read(from_child.get(), &said, sizeof said), ssize_t(sizeof said));
        EXPECT_EQ(said.own_socket_errno, EPERM);
        EXPECT_EQ(said.status, c.status) << std::strerror(said.status);
        EXPECT_EQ(said.packet_sockets, 0);
        EXPECT_TRUE(packet_sockets_of(child.pid).empty());
        EXPECT_EQ(link_count("promiscuity"), before + (c.status == 0));
        if (c.status == 0) {
            ASSERT_GT(said.helper, 0);
            EXPECT_EQ(packet_sockets_of(said.helper).size(), 1u);
            // In a group of its own: a terminal's Ctrl-C is for the program.
            EXPECT_EQ(getpgid(said.helper), said.helper);
        }
        ASSERT_EQ(write(to_user.get(), "e", 1), 1);
        ASSERT_EQ(read(from_child.get(), &said, sizeof said), ssize_t(sizeof said));
        EXPECT_TRUE(said.reaped);
        // Ended, the membership is gone at once.
        EXPECT_EQ(link_count("promiscuity"), before);
        EXPECT_EQ(child.wait_end(), 0);
    }
}

// The program of an ordinary user, trafgram-stat beside a capable helper, holds mode 6 on
// tga0: the interface is promiscuous, the program holds no packet socket (so it can neither
// send nor join a fanout group), a root capture in a fanout group on the interface gets every
// frame, and killed outright the program takes the mode with it.
TEST_F(RxmodeNetns, AProgramOfAnOrdinaryUserHoldsModeSixButNoPacketSocket) {
    ThrowawayUser user;
    if (!user.ok()) GTEST_SKIP() << "cannot make a user here (useradd)";
    TempDir dir;
    if (!capabilities_count(dir)) GTEST_SKIP() << "file capabilities do not count in /tmp";
    const fs::path stat_copy = dir.path() / "trafgram-stat";
    fs::copy_file(kStat, stat_copy);
    fs::permissions(stat_copy, fs::perms(0755));
    if (!copy_helper(dir.path() / rxmode::kHelperName, true))
        GTEST_SKIP() << "this file system takes no file capabilities: " << std::strerror(errno);
    std::ofstream(dir.path() / "machine.ini") << "[drivers]\n60=linux tga0\n";
    ASSERT_EQ(link_count("promiscuity"), 0);

    // A capture of root's own, load-balanced in a fanout group, as a sniffer would be.
    UniqueFd capture(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kLocalType)));
    ASSERT_TRUE(capture);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(kLocalType);
    at.sll_ifindex = ifindex_;
    ASSERT_EQ(bind(capture.get(), reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    const int fanout = 0x5447 | PACKET_FANOUT_LB << 16;
    ASSERT_EQ(setsockopt(capture.get(), SOL_PACKET, PACKET_FANOUT, &fanout, sizeof fanout), 0);

    // Orphaned helpers come to the test, which can then see how they ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unreaper {
        ~Unreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unreaper;

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    UniqueFd from_stat(out[0]), stat_out(out[1]);
    Process stat(fork());
    ASSERT_GE(stat.pid, 0);
    if (stat.pid == 0) {
        // Its readings and its messages both: a mode it could not set is said on stderr.
        if (dup2(stat_out.get(), 1) != 1 || dup2(stat_out.get(), 2) != 2 ||
            chdir(dir.str().c_str()) != 0 || !user.become())
            _exit(126);
        char *envp[] = {nullptr};
        execle(stat_copy.c_str(), "trafgram-stat", "--vector", "60", "--mode", "6", "--watch",
               "100", (char *)nullptr, envp);
        _exit(127);
    }
    stat_out.reset();
    const std::string text =
        tg_test::read_until(from_stat.get(), "vector=60 kind=linux interface=tga0");
    ASSERT_NE(text.find("vector=60 kind=linux interface=tga0"), std::string::npos) << text;
    EXPECT_EQ(text.find("could not be set"), std::string::npos) << text;
    EXPECT_EQ(link_count("promiscuity"), 1);
    EXPECT_TRUE(packet_sockets_of(stat.pid).empty());
    const std::vector<pid_t> helpers = children_of(stat.pid);
    ASSERT_EQ(helpers.size(), 1u);
    Process helper(helpers[0]);
    EXPECT_EQ(packet_sockets_of(helper.pid).size(), 1u);

    constexpr int kFrames = 50;
    send_frames(kFrames);
    int got = 0;
    for (pollfd p{capture.get(), POLLIN, 0}; got < kFrames && poll(&p, 1, 2000) == 1;) {
        std::array<std::uint8_t, 2048> buf;
        if (recv(capture.get(), buf.data(), buf.size(), 0) > 0) ++got;
    }
    EXPECT_EQ(got, kFrames);

    ASSERT_EQ(kill(stat.pid, SIGKILL), 0);
    EXPECT_EQ(stat.wait_end(), 128 + SIGKILL);
    // Its channel closed with it; the helper ended of itself and gave the mode up.
    EXPECT_EQ(helper.wait_end(), 0);
    EXPECT_EQ(link_count("promiscuity"), 0);
}

// A helper that a group could have replaced is not run: trafgram-stat of an ordinary user,
// asked for mode 6, runs a planted one only when nobody else could have written it.
TEST_F(RxmodeNetns, AHelperAGroupCouldHaveWrittenIsNotRun) {
    ThrowawayUser user;
    if (!user.ok()) GTEST_SKIP() << "cannot make a user here (useradd)";
    const struct {
        const char *what;
        fs::perms folder, file;
        bool runs;
    } cases[] = {
        {"a folder of 2775", fs::perms(02775), fs::perms(0755), false},
        {"a file of 0775", fs::perms(0755), fs::perms(0775), false},
        {"neither: the planted one runs", fs::perms(0755), fs::perms(0755), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, marks;
        fs::permissions(marks.path(), fs::perms(0777));
        const fs::path stat_copy = dir.path() / "trafgram-stat",
                       planted = dir.path() / rxmode::kHelperName, mark = marks.path() / "ran";
        fs::copy_file(kStat, stat_copy);
        fs::permissions(stat_copy, fs::perms(0755));
        std::ofstream(planted) << "#!/bin/sh\necho ran > " << mark.string() << "\n";
        std::ofstream(dir.path() / "machine.ini") << "[drivers]\n60=linux tga0\n";
        for (const auto &[p, mode] :
             {std::pair{dir.path(), c.folder}, std::pair{planted, c.file}}) {
            ASSERT_EQ(chown(p.c_str(), 0, user.gid()), 0);
            fs::permissions(p, mode);
        }
        Process stat(fork());
        ASSERT_GE(stat.pid, 0);
        if (stat.pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, 1) != 1 || dup2(null, 2) != 2 ||
                chdir(dir.str().c_str()) != 0 || !user.become())
                _exit(126);
            char *envp[] = {nullptr};
            execle(stat_copy.c_str(), "trafgram-stat", "--vector", "60", "--mode", "6",
                   (char *)nullptr, envp);
            _exit(127);
        }
        EXPECT_EQ(stat.wait_end(10s), 0);
        EXPECT_EQ(fs::exists(mark), c.runs);
        EXPECT_EQ(link_count("promiscuity"), 0);
    }
}

// ---- the helper's own clock ----

// A caller that blocks every signal and ignores SIGALRM before exec (both survive it) does
// not keep a capable helper alive: it resets them, and ends at its deadline for the request
// on its own clock.
TEST(RxmodeHelper, ItEndsAtItsDeadlineWhateverSignalsTheCallerBlocked) {
    ThrowawayUser user;
    TempDir dir;
    std::string helper = kHelper;
    const ThrowawayUser *as = nullptr;
    // As it was found: a capable copy run by an ordinary user. Elsewhere the built one.
    if (user.ok() && capabilities_count(dir) && copy_helper(dir.path() / "capable", true))
        helper = (dir.path() / "capable").string(), as = &user;
    auto h = start_helper(helper, as, true);
    ASSERT_TRUE(h);
    const auto started = Clock::now();
    const pid_t pid = h->process.pid;
    // Once it runs the helper (its name, which anyone may read), nothing is blocked or ignored
    // but the C library's own two signals (32 and 33), which no program can set through it (a
    // caller built with a sanitizer leaves them ignored).
    const std::string name = fs::path(helper).filename().string().substr(0, 15);
    constexpr unsigned long long kLibcSignals = (1ull << 31) | (1ull << 32);
    EXPECT_TRUE(eventually([&] {
        std::string comm;
        std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
        return comm == name && (status_mask(pid, "SigBlk").value_or(1) & ~kLibcSignals) == 0u &&
               (status_mask(pid, "SigIgn").value_or(1) & ~kLibcSignals) == 0u;
    })) << "SigBlk "
        << std::hex << status_mask(pid, "SigBlk").value_or(~0ull) << " SigIgn "
        << status_mask(pid, "SigIgn").value_or(~0ull);
    // The request never comes; the deadline is 5 s, and the bound generous.
    EXPECT_EQ(h->process.wait_end(20s), 3);
    EXPECT_GE(Clock::now() - started, 4s);
}

// ---- the client ----

// Stand-ins for the helper, each a shell script: what the client does with one that fails.
TEST(RxmodeClient, AHelperThatFailsHoldsNothing) {
    TempDir dir;
    const std::string pidfile = dir.str() + "/pid", envfile = dir.str() + "/env",
                      fd3file = dir.str() + "/fd3", pgfile = dir.str() + "/pg";
    const struct {
        const char *what;
        const char *name;
        std::string script; // none: there is no such file
        int status;
    } cases[] = {
        {"no helper", "missing", "", ENOENT},
        {"one that ends without a word", "silent",
         "cat /proc/$$/environ > " + envfile + "; readlink /proc/$$/fd/3 > " + fd3file +
             "; cut -d' ' -f5 /proc/$$/stat > " + pgfile + "; exit 0",
         EPROTO},
        {"one that hangs", "hung", "echo $$ > " + pidfile + "; exec sleep 60", ETIMEDOUT},
        {"one that cannot be run", "not-executable", "", EACCES},
    };
    rxmode::Request request;
    request.ifindex = 1;
    request.kind = std::uint16_t(rxmode::Kind::Promisc);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.str() + "/" + c.name;
        if (!c.script.empty() || c.status == EACCES) {
            std::ofstream(path) << "#!/bin/sh\n" << c.script << "\n";
            if (c.status != EACCES) fs::permissions(path, fs::perms(0755));
        }
        rxmode::Answer a = rxmode::ask_helper(path, request, 500ms);
        EXPECT_EQ(a.status, c.status) << std::strerror(a.status);
        EXPECT_FALSE(a.membership);
    }
    // The hung one was killed, and reaped: its pid is no process any more.
    std::ifstream in(pidfile);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
    // The silent one had an empty environment, its socket as descriptor 3, and a process
    // group of its own.
    std::ifstream env(envfile), fd3(fd3file);
    std::string env_text((std::istreambuf_iterator<char>(env)), {}), fd3_text;
    ASSERT_TRUE(env.is_open());
    EXPECT_EQ(env_text, "");
    ASSERT_TRUE(std::getline(fd3, fd3_text));
    EXPECT_EQ(fd3_text.rfind("socket:", 0), 0u) << fd3_text;
    pid_t pg = 0;
    if (std::ifstream(pgfile) >> pg) {
        EXPECT_NE(pg, getpgrp());
    }
}

TEST(RxmodeClient, TheHelperIsLookedForBesideTheProgramThenInItsInstall) {
    using Places = std::vector<fs::path>;
    const struct {
        const char *program;
        Places places;
    } cases[] = {
        {"/src/tg/build/trafgram",
         {"/src/tg/build/trafgram-rxmode", "/src/tg/libexec/trafgram/trafgram-rxmode",
          "/src/tg/libexec/trafgram-rxmode", "/src/tg/bin/trafgram-rxmode"}},
        // Its own folder is not looked at twice.
        {"/opt/tg/bin/trafgram",
         {"/opt/tg/bin/trafgram-rxmode", "/opt/tg/libexec/trafgram/trafgram-rxmode",
          "/opt/tg/libexec/trafgram-rxmode"}},
        {"/opt/tg/libexec/trafgram",
         {"/opt/tg/libexec/trafgram-rxmode", "/opt/tg/libexec/trafgram/trafgram-rxmode",
          "/opt/tg/bin/trafgram-rxmode"}},
        {"/trafgram", {"/trafgram-rxmode"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rxmode::helper_places(c.program), c.places) << c.program;
    // The tests' own program finds the one built beside it.
    EXPECT_EQ(fs::path(rxmode::helper_of_this_program()),
              fs::canonical("/proc/self/exe").parent_path() / "trafgram-rxmode");
}

// The first place with an executable file wins, unless someone else could have put it there
// or changed it: another user, a group (other than root's), or anyone who may write a folder
// on the way to it.
TEST(RxmodeClient, OnlyAHelperThatNobodyElseCouldPlantIsRun) {
    TempDir dir;
    const fs::path program = dir.path() / "bin" / "trafgram",
                   beside = dir.path() / "bin" / "trafgram-rxmode",
                   libexec = dir.path() / "libexec" / "trafgram-rxmode",
                   own = dir.path() / "libexec" / "trafgram" / "trafgram-rxmode";
    fs::create_directories(own.parent_path());
    fs::create_directories(beside.parent_path());
    for (const fs::path &d :
         {dir.path(), beside.parent_path(), libexec.parent_path(), own.parent_path()})
        fs::permissions(d, fs::perms(0755));
    auto place = [](const fs::path &p, fs::perms mode) {
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, mode);
    };
    const fs::perms rwx = fs::perms(0755), rw = fs::perms(0644);
    EXPECT_EQ(rxmode::find_helper(program), "");
    place(libexec, rwx);
    EXPECT_EQ(rxmode::find_helper(program), libexec.string());
    place(own, rwx);
    EXPECT_EQ(rxmode::find_helper(program), own.string());
    place(beside, rw);
    EXPECT_EQ(rxmode::find_helper(program), own.string()) << "not executable";
    fs::permissions(beside, rwx);
    EXPECT_EQ(rxmode::find_helper(program), beside.string());

    // Each of these in turn makes `beside` one that someone else could have written; the
    // user's own group is another's group too, and the file and folders are put back after.
    const gid_t group = getgid() != 0 ? getgid() : 65534;
    // A folder further up is above every place, and leaves none.
    const struct {
        const char *what;
        fs::path path;
        fs::perms mode;
        bool root_group_may; // still the helper when the group is root's
        std::string instead;
    } untrusted[] = {
        {"a folder anyone can write", beside.parent_path(), fs::perms(0777), false, own},
        {"a folder a group can write", beside.parent_path(), fs::perms(0775), true, own},
        {"a setgid folder a group can write", beside.parent_path(), fs::perms(02775), true, own},
        {"a file anyone can write", beside, fs::perms(0757), false, own},
        {"a file a group can write", beside, fs::perms(0775), true, own},
        {"a folder further up that a group can write", dir.path(), fs::perms(0775), true, ""},
        {"a folder further up that anyone can write", dir.path(), fs::perms(0777), false, ""},
    };
    const uid_t owner = getuid();
    for (const auto &u : untrusted) {
        SCOPED_TRACE(u.what);
        const fs::perms was = fs::status(u.path).permissions();
        ASSERT_EQ(chown(u.path.c_str(), owner, group), 0);
        fs::permissions(u.path, u.mode);
        EXPECT_EQ(rxmode::find_helper(program), u.instead);
        if (tg_test::is_root()) {
            ASSERT_EQ(chown(u.path.c_str(), owner, 0), 0);
            fs::permissions(u.path, u.mode); // chown clears the setgid bit
            EXPECT_EQ(rxmode::find_helper(program), u.root_group_may ? beside.string() : u.instead);
        }
        fs::permissions(u.path, was);
    }
    // Further up, anyone may write a folder with the sticky bit, as /tmp is (where `dir` is).
    fs::permissions(dir.path(), fs::perms(01777));
    EXPECT_EQ(rxmode::find_helper(program), beside.string());
    fs::permissions(dir.path(), rwx);

    // A link is followed, and its target's folder must be trusted too.
    TempDir elsewhere;
    const fs::path target = elsewhere.path() / "trafgram-rxmode";
    place(target, rwx);
    fs::remove(beside);
    fs::create_symlink(target, beside);
    fs::permissions(elsewhere.path(), fs::perms(0755));
    EXPECT_EQ(rxmode::find_helper(program), target.string());
    fs::permissions(elsewhere.path(), fs::perms(0777));
    EXPECT_EQ(rxmode::find_helper(program), own.string())
        << "a link into a folder anyone can write";

    if (tg_test::is_root()) {
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(rxmode::find_helper(program), libexec.string()) << "another user's file";
    }
}

} // namespace
