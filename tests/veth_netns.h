// veth_netns.h  A network namespace of the test's own with lo up and a veth pair tga/tgb in it
// (IPv6 off, so that its own chatter does not blur the counts); frames sent across the pair,
// the kernel's counters of an interface, code run inside; removed again with the object.
#pragma once
#include "test_util.h"

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tg_test {

class VethNetns {
  public:
    VethNetns() = default;
    VethNetns(const VethNetns &) = delete;
    VethNetns &operator=(const VethNetns &) = delete;
    ~VethNetns() {
        if (made_) run("ip netns del " + ns_ + " 2>/dev/null");
    }

    // Why the namespace cannot be made here, or empty once it is. Its name starts with
    // `prefix`, then the process and a serial, so that tests running at once never meet.
    std::string make(const std::string &prefix) {
        if (!is_root()) return "needs root for a network namespace";
        static std::atomic<int> serial{0};
        ns_ = prefix + std::to_string(getpid()) + "x" + std::to_string(serial++);
        int status = -1;
        run("ip netns add " + ns_ + " 2>&1", &status);
        if (status != 0) return "cannot make a network namespace here";
        made_ = true;
        run("ip netns exec " + ns_ +
                " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"
                " && ip -n " +
                ns_ + " link set lo up && ip -n " + ns_ +
                " link add tga type veth peer name tgb"
                " && ip -n " +
                ns_ + " link set tga up && ip -n " + ns_ + " link set tgb up",
            &status);
        if (status != 0) return "cannot make a veth pair in the namespace";
        return "";
    }

    const std::string &name() const { return ns_; }

    // Runs `fn` on a thread that has entered the namespace; threads it starts are there too.
    void in_ns(const std::function<void()> &fn) const {
        std::thread t([&] {
            int fd = open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
            close(fd);
            fn();
        });
        t.join();
    }

    // Broadcast frames of `size` bytes sent out of tga; tgb receives them.
    void send_frames(int count, int size) const {
        in_ns([&] {
            int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
            ASSERT_GE(s, 0);
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_ifindex = int(if_nametoindex("tga"));
            to.sll_halen = 6;
            std::string frame(std::size_t(size), '\0');
            for (int i = 0; i < 6; ++i)
                frame[std::size_t(i)] = char(0xFF);
            frame[6] = 0x02;                                // a locally administered source
            frame[12] = char(0x88), frame[13] = char(0xB5); // the local experimental EtherType
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(sendto(s, frame.data(), frame.size(), 0,
                                 reinterpret_cast<sockaddr *>(&to), sizeof to),
                          ssize_t(frame.size()));
            close(s);
        });
    }

    // The kernel's counters of an interface of the namespace.
    struct Kernel {
        long long rx_packets, rx_bytes, tx_packets, tx_bytes;
    };
    Kernel kernel(const std::string &ifname) const {
        std::string j = run("ip -n " + ns_ + " -s -j link show " + ifname);
        std::size_t stats = j.find("\"stats64\"");
        std::size_t rx = j.find("\"rx\"", stats), tx = j.find("\"tx\"", stats);
        return {json_number(j, "packets", rx), json_number(j, "bytes", rx),
                json_number(j, "packets", tx), json_number(j, "bytes", tx)};
    }
    int ifindex(const std::string &ifname) const {
        return int(json_number(run("ip -n " + ns_ + " -j link show " + ifname), "ifindex"));
    }

  private:
    std::string ns_;
    bool made_ = false;
};

} // namespace tg_test
