// snmp_agent.h  A real snmpd in a network namespace of the test's own, serving that
// namespace's interfaces (lo, and a veth pair tga/tgb) on 127.0.0.1, with one v2c community
// and one SNMPv3 user; removed again with the object.
#pragma once
#include "test_util.h"
#include "veth_netns.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

namespace tg_test {

inline const char *const kSnmpd = "/usr/sbin/snmpd";

struct SnmpCredentials {
    std::string community = "c0mmunity-Xq7";
    std::string user = "monitor";
    std::string auth = "authphrase-Zk93";
    std::string priv = "privphrase-Wr51";
};

class SnmpAgent {
  public:
    static constexpr int kPort = 1161;
    SnmpCredentials creds;
    // More SNMPv3 users, with the pass phrases of `creds`: name, auth and priv protocol.
    static constexpr std::pair<const char *, std::pair<const char *, const char *>>
        kPrivacyUsers[] = {
            {"aes192", {"SHA-256", "AES192"}},
            {"aes256", {"SHA-512", "AES256"}},
            {"aes192c", {"SHA-224", "AES192C"}},
            {"aes256c", {"SHA-384", "AES256C"}},
            {"md5", {"MD5", "AES"}},
    };

    // Why the agent cannot run here, or empty when it runs.
    std::string start() {
        if (access(kSnmpd, X_OK) != 0) return "snmpd is not installed (Debian package snmpd)";
        if (std::string why = net_.make("tgsnmp"); !why.empty()) return why;
        ns_ = net_.name();
        write_config(creds.community);
        return launch() ? "" : "snmpd does not start here";
    }

    ~SnmpAgent() { stop(); }

    const std::string &ns() const { return ns_; }
    const TempDir &dir() const { return dir_; }

    // The configuration with another community and `extra` lines; the agent reads it at its
    // next start.
    void write_config(const std::string &community, const std::string &extra = "") {
        std::ofstream out(dir_.path() / "snmpd.conf");
        out << "rocommunity " << community << " 127.0.0.1\n"
            << "createUser " << creds.user << " SHA \"" << creds.auth << "\" AES \"" << creds.priv
            << "\"\n"
            << "rouser " << creds.user << " priv\n";
        for (const auto &[user, protocols] : kPrivacyUsers)
            out << "createUser " << user << " " << protocols.first << " \"" << creds.auth << "\" "
                << protocols.second << " \"" << creds.priv << "\"\nrouser " << user << " priv\n";
        out << extra;
    }
    // The agent again, with `extra` lines of configuration; false if it does not start.
    bool restart(const std::string &extra) {
        stop();
        write_config(creds.community, extra);
        return launch();
    }

    // Starts the agent and waits until it listens: false if it never does.
    bool launch() {
        std::filesystem::create_directories(dir_.path() / "state");
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
            setenv("SNMP_PERSISTENT_DIR", (dir_.str() + "/state").c_str(), 1);
            setenv("MIBS", "", 1);
            std::string conf = dir_.str() + "/snmpd.conf",
                        listen = "udp:127.0.0.1:" + std::to_string(kPort);
            execlp("ip", "ip", "netns", "exec", ns_.c_str(), kSnmpd, "-f", "-Lf", "/dev/null", "-C",
                   "-c", conf.c_str(), "-M", "/nonexistent", "-m", "", listen.c_str(),
                   (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            if (run("ip netns exec " + ns_ + " ss -Hnul")
                    .find("127.0.0.1:" + std::to_string(kPort)) != std::string::npos)
                return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return pid_ = -1, false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Stops the agent where it stands; true once the kernel says it is stopped.
    bool freeze() {
        if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
        for (int i = 0; i < 100; ++i) {
            if (state() == 'T') return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void thaw() { kill(pid_, SIGCONT); }
    // The agent's scheduling state as /proc tells it ('T' stopped), or 0 without an agent.
    char state() const {
        if (pid_ <= 0) return 0;
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t end = stat.rfind(')'); // the name in brackets may hold anything
        return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
    }

    void in_ns(const std::function<void()> &fn) const { net_.in_ns(fn); }
    void send_frames(int count, int size) const { net_.send_frames(count, size); }
    using Kernel = VethNetns::Kernel;
    Kernel kernel(const std::string &ifname) const { return net_.kernel(ifname); }
    int ifindex(const std::string &ifname) const { return net_.ifindex(ifname); }

  private:
    VethNetns net_; // goes last, after the agent has stopped
    TempDir dir_;
    std::string ns_;
    pid_t pid_ = -1;
};

// A slow path to the agent: a UDP relay in the agent's namespace on 127.0.0.1:kPort, passing
// requests on to the agent at once and each answer back only after `delay`. It stands in for
// a netem delay on kernels without sch_netem. Serves one client at a time: the last that
// sent a request gets the answers.
class DelayRelay {
  public:
    static constexpr int kPort = 1162;

    DelayRelay(const SnmpAgent &agent, std::chrono::milliseconds delay) : delay_(delay) {
        std::promise<bool> ready;
        std::future<bool> up = ready.get_future();
        thread_ = std::thread([this, &agent, &ready] {
            int ns = open(("/run/netns/" + agent.ns()).c_str(), O_RDONLY | O_CLOEXEC);
            bool ok = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
            if (ns >= 0) close(ns);
            front_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            back_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at = loopback(kPort), agent_at = loopback(SnmpAgent::kPort);
            ok = ok && front_ >= 0 && back_ >= 0 &&
                 bind(front_, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
                 connect(back_, reinterpret_cast<sockaddr *>(&agent_at), sizeof agent_at) == 0;
            ready.set_value(ok);
            if (ok) serve();
        });
        ok_ = up.get();
    }
    ~DelayRelay() {
        stop_ = true;
        thread_.join();
        if (front_ >= 0) close(front_);
        if (back_ >= 0) close(back_);
    }
    bool ok() const { return ok_; }
    int answers_held() const { return held_; }

  private:
    using Clock = std::chrono::steady_clock;

    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void serve() {
        sockaddr_in client{};
        std::deque<std::pair<Clock::time_point, std::string>> pending;
        char buf[65536];
        while (!stop_) {
            pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            poll(fds, 2, 10);
            if (fds[0].revents & POLLIN) {
                socklen_t len = sizeof client;
                ssize_t n = recvfrom(front_, buf, sizeof buf, 0,
                                     reinterpret_cast<sockaddr *>(&client), &len);
                if (n > 0) send(back_, buf, std::size_t(n), 0);
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = recv(back_, buf, sizeof buf, 0);
                if (n > 0)
                    pending.emplace_back(Clock::now() + delay_, std::string(buf, std::size_t(n)));
            }
            while (!pending.empty() && pending.front().first <= Clock::now()) {
                const std::string &a = pending.front().second;
                sendto(front_, a.data(), a.size(), 0, reinterpret_cast<sockaddr *>(&client),
                       sizeof client);
                pending.pop_front();
                ++held_;
            }
        }
    }

    std::chrono::milliseconds delay_;
    int front_ = -1, back_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> held_{0};
    std::thread thread_;
};

} // namespace tg_test
