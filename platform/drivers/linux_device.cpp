// linux_device.cpp  The Linux interface behind a packet driver: one rtnetlink socket for the
// readings and the address, packet sockets whose memberships carry receive modes and multicasts.
#include "platform/drivers/linux_device.h"
#include "platform/drivers/rxmode_client.h"
#include "platform/drivers/unique_fd.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <utility>

namespace platform::drivers {
namespace {

// The seven counters, each the sum of some of the kernel's 64-bit totals. The driver's
// statistics record keeps their low 32 bits, so a counter there wraps as a 32-bit driver's
// would. A frame is lost when the stack drops it or the device misses it for want of a
// buffer, as the drop column of /proc/net/dev counts.
struct CounterSource {
    std::uint64_t WideCounters::*ours;
    std::array<__u64 rtnl_link_stats64::*, 2> kernel; // a null member adds nothing
};
constexpr CounterSource kCounterMap[] = {
    {&WideCounters::packets_in, {&rtnl_link_stats64::rx_packets}},
    {&WideCounters::packets_out, {&rtnl_link_stats64::tx_packets}},
    {&WideCounters::bytes_in, {&rtnl_link_stats64::rx_bytes}},
    {&WideCounters::bytes_out, {&rtnl_link_stats64::tx_bytes}},
    {&WideCounters::errors_in, {&rtnl_link_stats64::rx_errors}},
    {&WideCounters::errors_out, {&rtnl_link_stats64::tx_errors}},
    {&WideCounters::packets_lost,
     {&rtnl_link_stats64::rx_dropped, &rtnl_link_stats64::rx_missed_errors}},
};

// The receive modes a handle can hold, each as the packet-socket membership that makes it.
struct ModeMembership {
    int mode;
    unsigned short type;
};
constexpr ModeMembership kModeMemberships[] = {
    {kRcvPromisc, PACKET_MR_PROMISC},
    {kRcvAllMulti, PACKET_MR_ALLMULTI},
};

// A packet socket of protocol 0: it can join and send but is handed no traffic.
UniqueFd packet_socket() {
    return UniqueFd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
}

bool add_membership(const UniqueFd &fd, int ifindex, unsigned short type,
                    const MacAddress *address = nullptr) {
    packet_mreq mr{};
    mr.mr_ifindex = ifindex;
    mr.mr_type = type;
    if (address) {
        mr.mr_alen = address->size();
        std::copy(address->begin(), address->end(), mr.mr_address);
    }
    return ::setsockopt(fd.get(), SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) == 0;
}

// One membership on the interface, or several group addresses: in a packet socket of our
// own when the program may open one, else held by a trafgram-rxmode helper that keeps its
// socket to itself. The kernel drops it when the socket closes, and so when whichever
// process holds it ends, however; the helper ends with its channel, and so with us.
struct Membership {
    UniqueFd socket;
    rxmode::HelperMembership helper;

    explicit operator bool() const { return socket || helper; }
    // False once a helper that held it has gone.
    bool holds() { return socket || helper.holds(); }
};

// The helper's names for the memberships it can make.
struct HelperKind {
    unsigned short type;
    rxmode::Kind kind;
};
constexpr HelperKind kHelperKinds[] = {
    {PACKET_MR_PROMISC, rxmode::Kind::Promisc},
    {PACKET_MR_ALLMULTI, rxmode::Kind::AllMulti},
    {PACKET_MR_MULTICAST, rxmode::Kind::Multicast},
};

// The same membership held by the helper, for a program that may not open a packet socket.
rxmode::HelperMembership join_through_helper(int ifindex, unsigned short type,
                                             std::span<const MacAddress> addresses) {
    const auto *k = std::ranges::find(kHelperKinds, type, &HelperKind::type);
    if (k == std::end(kHelperKinds) || addresses.size() > rxmode::kMaxAddresses) return {};
    const std::string helper = rxmode::helper_of_this_program();
    if (helper.empty()) return {};
    rxmode::Request request;
    request.ifindex = ifindex;
    request.kind = std::uint16_t(k->kind);
    request.count = std::uint16_t(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i)
        std::ranges::copy(addresses[i], request.addresses[i]);
    return std::move(rxmode::ask_helper(helper, request).membership);
}

// A membership of that type on the interface, of each address given (a multicast list);
// none on a failure. Only the socket call needs CAP_NET_RAW: when it is refused the helper,
// which may have it, holds the membership.
Membership join(int ifindex, unsigned short type, std::span<const MacAddress> addresses = {}) {
    Membership m;
    m.socket = packet_socket();
    if (!m.socket) {
        if (errno == EPERM || errno == EACCES)
            m.helper = join_through_helper(ifindex, type, addresses);
        return m;
    }
    bool ok = addresses.empty() ? add_membership(m.socket, ifindex, type) : true;
    for (const auto &a : addresses)
        ok = ok && add_membership(m.socket, ifindex, type, &a);
    if (!ok) m.socket.reset();
    return m;
}

// What one RTM_NEWLINK message says about an interface. Fixed size: a reading allocates nothing.
struct Link {
    bool found = false;
    int index = 0;
    unsigned flags = 0;
    std::uint32_t mtu = 0, promiscuity = 0, allmulti = 0;
    MacAddress address{};
    bool has_stats = false;
    rtnl_link_stats64 stats{};
    std::array<char, IFNAMSIZ> name{};
};

int on_link_attribute(const nlattr *attr, void *data) {
    auto &link = *static_cast<Link *>(data);
    const void *payload = mnl_attr_get_payload(attr);
    const std::size_t len = mnl_attr_get_payload_len(attr);
    auto u32 = [&](std::uint32_t &to) {
        if (len >= sizeof to) std::memcpy(&to, payload, sizeof to);
    };
    switch (mnl_attr_get_type(attr)) {
    case IFLA_IFNAME:
        std::memcpy(link.name.data(), payload, std::min(len, link.name.size() - 1));
        break;
    case IFLA_ADDRESS: // other hardware address lengths are padded or cut to six bytes
        std::memcpy(link.address.data(), payload, std::min(len, link.address.size()));
        break;
    case IFLA_MTU:
        u32(link.mtu);
        break;
    case IFLA_PROMISCUITY:
        u32(link.promiscuity);
        break;
    case IFLA_ALLMULTI: // absent before Linux 6.1
        u32(link.allmulti);
        break;
    case IFLA_STATS64: // copied: the attribute need not be 8-byte aligned, and may grow
        std::memcpy(&link.stats, payload, std::min(len, sizeof link.stats));
        link.has_stats = true;
        break;
    }
    return MNL_CB_OK;
}

int on_link(const nlmsghdr *nlh, void *data) {
    if (nlh->nlmsg_type != RTM_NEWLINK) return MNL_CB_OK;
    auto &link = *static_cast<Link *>(data);
    const auto *ifi = static_cast<const ifinfomsg *>(mnl_nlmsg_get_payload(nlh));
    link.found = true;
    link.index = ifi->ifi_index;
    link.flags = ifi->ifi_flags;
    return mnl_attr_parse(nlh, sizeof *ifi, on_link_attribute, &link);
}

// The answer to RTM_GETSTATS asking for IFLA_STATS_LINK_64 only: the 64-bit totals, about
// 200 bytes where a link record with its per-protocol statistics runs to kilobytes.
struct LinkStats {
    bool found = false;
    rtnl_link_stats64 stats{};
};

int on_stats(const nlmsghdr *nlh, void *data) {
    if (nlh->nlmsg_type != RTM_NEWSTATS) return MNL_CB_OK;
    auto &out = *static_cast<LinkStats *>(data);
    const auto at_stats = [](const nlattr *attr, void *to) {
        if (mnl_attr_get_type(attr) == IFLA_STATS_LINK_64) {
            auto &s = *static_cast<LinkStats *>(to);
            std::memcpy(&s.stats, mnl_attr_get_payload(attr),
                        std::min<std::size_t>(mnl_attr_get_payload_len(attr), sizeof s.stats));
            s.found = true;
        }
        return MNL_CB_OK;
    };
    return mnl_attr_parse(nlh, sizeof(if_stats_msg), at_stats, &out);
}

struct MnlClose {
    void operator()(mnl_socket *s) const { mnl_socket_close(s); }
};

// One rtnetlink socket and the buffer that carries its requests and their answers.
class Rtnetlink {
  public:
    // 0, or the errno of the failure.
    int open() {
        sock_.reset(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
        if (!sock_) return errno;
        if (mnl_socket_bind(sock_.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
            int e = errno;
            sock_.reset();
            return e;
        }
        portid_ = mnl_socket_get_portid(sock_.get());
        return 0;
    }

    // A fresh link request in the buffer, addressed to an interface index (0: by name).
    nlmsghdr *link_request(std::uint16_t type, std::uint16_t flags, int ifindex) {
        nlmsghdr *nlh = mnl_nlmsg_put_header(buf_.data());
        nlh->nlmsg_type = type;
        nlh->nlmsg_flags = flags;
        auto *ifi = static_cast<ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
        ifi->ifi_family = AF_UNSPEC;
        ifi->ifi_index = ifindex;
        return nlh;
    }

    // A fresh request for the 64-bit totals of one interface.
    nlmsghdr *stats_request(int ifindex) {
        nlmsghdr *nlh = mnl_nlmsg_put_header(buf_.data());
        nlh->nlmsg_type = RTM_GETSTATS;
        nlh->nlmsg_flags = NLM_F_REQUEST;
        auto *ifs =
            static_cast<if_stats_msg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(if_stats_msg)));
        ifs->family = AF_UNSPEC;
        ifs->ifindex = std::uint32_t(ifindex);
        ifs->filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
        return nlh;
    }

    // Sends the request built in the buffer and hands each message of its answer to `cb`:
    // 0, or the errno of the failure (the kernel's refusal among them).
    int transact(nlmsghdr *nlh, mnl_cb_t cb, void *data) {
        if (++seq_ == 0) ++seq_; // sequence 0 would turn off the check of the answer
        nlh->nlmsg_seq = seq_;
        const bool dump = nlh->nlmsg_flags & NLM_F_DUMP;
        if (mnl_socket_sendto(sock_.get(), nlh, nlh->nlmsg_len) < 0) return errno;
        for (;;) {
            ssize_t n = mnl_socket_recvfrom(sock_.get(), buf_.data(), buf_.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            int r = mnl_cb_run(buf_.data(), std::size_t(n), seq_, portid_, cb, data);
            if (r < 0) {
                if (errno == EPROTO) continue; // a late answer to an earlier request
                return errno;
            }
            if (!dump || r == MNL_CB_STOP) return 0;
        }
    }

  private:
    std::unique_ptr<mnl_socket, MnlClose> sock_;
    unsigned portid_ = 0, seq_ = 0;
    // MNL_SOCKET_BUFFER_SIZE is the page size, at most 8192 bytes; the largest size serves
    // hosts with bigger pages too. A longer answer fails as truncated instead of being misread.
    alignas(std::uint64_t) std::array<char, 8192> buf_{};
};

// One interface of the calling thread's network namespace, known by its index from the open
// on, so a rename does not lose it. When the index no longer answers, the interface is looked
// up by its name again: one deleted and made again is the same interface to the driver, and
// what its handles hold is put on it. While there is none of that name every call fails.
class LinuxDevice final : public Device {
  public:
    // 0, or the errno of the failure.
    int open(const std::string &ifname, CounterReading source) {
        stats_answer_ = source == CounterReading::Statistics;
        if (int e = nl_.open()) return e;
        Link link;
        if (int e = find(ifname, link)) return e;
        index_ = link.index;
        name_ = link.name.data(); // the kernel's own name, should `ifname` be an alternative one
        return 0;
    }

    std::string name() const override { return name_; }

    PdError counters(Counters &out) override {
        rtnl_link_stats64 stats;
        if (!read_totals(stats)) return PdError::BadCommand;
        out = counters_from_kernel(stats);
        return PdError::None;
    }

    PdError wide_counters(WideCounters &out) override {
        rtnl_link_stats64 stats;
        if (!read_totals(stats)) return PdError::BadCommand;
        out = wide_counters_from_kernel(stats);
        return PdError::None;
    }

    MacAddress address() override {
        Link link;
        return read(link) ? link.address : MacAddress{};
    }

    PdError set_address(const MacAddress &mac) override {
        auto attempt = [&] {
            nlmsghdr *nlh = nl_.link_request(RTM_SETLINK, NLM_F_REQUEST | NLM_F_ACK, index_);
            mnl_attr_put(nlh, IFLA_ADDRESS, mac.size(), mac.data());
            return nl_.transact(nlh, nullptr, nullptr) == 0;
        };
        return attempt() || (relocate() && attempt()) ? PdError::None : PdError::CantSet;
    }

    // A driver's MTU is a 16-bit word; loopback's 65536 does not fit and reads as 65535.
    std::uint16_t mtu() override {
        Link link;
        if (!read(link)) return 0;
        return std::uint16_t(std::min<std::uint32_t>(link.mtu, 0xFFFF));
    }

    int receive_mode() override {
        // A helper that has gone (killed by its user, say) took its handle's membership along.
        for (auto it = held_.begin(); it != held_.end();)
            it = it->second.membership.holds() ? std::next(it) : held_.erase(it);
        Link link;
        if (!read(link)) return 0;
        // Memberships of packet sockets count in promiscuity and allmulti but never show in
        // the flags; the flags show only what was asked for with `ip link set`.
        int mode = kRcvBroadcast;
        if ((link.flags & IFF_PROMISC) || link.promiscuity > 0)
            mode = kRcvPromisc;
        else if ((link.flags & IFF_ALLMULTI) || link.allmulti > 0)
            mode = kRcvAllMulti;
        // What our own handles hold is in force even where the kernel has no allmulti count.
        for (const auto &[handle, held] : held_)
            mode = std::max(mode, held.mode);
        return mode;
    }

    PdError set_receive_mode(int handle, int mode) override {
        if (mode == kRcvBroadcast) {
            held_.erase(handle);
            return PdError::None;
        }
        const auto *m = std::ranges::find(kModeMemberships, mode, &ModeMembership::mode);
        if (m == std::end(kModeMemberships)) return PdError::BadMode;
        // The new membership is made before the old one is given up: a failure leaves the
        // handle as it was, and a change from one mode to another never drops to mode 3.
        Membership joined = join(index_, m->type);
        if (!joined && relocate()) joined = join(index_, m->type);
        if (!joined) return PdError::BadMode;
        held_[handle] = Held{mode, std::move(joined)};
        return PdError::None;
    }

    void release(int handle) override { held_.erase(handle); }

    PdError send(std::span<const std::uint8_t> frame) override {
        if (frame.size() < ETH_HLEN) return PdError::CantSend;
        if (!sender_) sender_ = packet_socket();
        if (!sender_) return PdError::CantSend;
        auto attempt = [&] {
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_ifindex = index_;
            const unsigned type = frame[12] << 8 | frame[13];
            // Below 0x0600 the field is an 802.3 length, and an LLC header follows it.
            to.sll_protocol = htons(type >= ETH_P_802_3_MIN ? type : ETH_P_802_2);
            to.sll_halen = ETH_ALEN;
            std::copy_n(frame.begin(), ETH_ALEN, to.sll_addr);
            // A full transmit queue refuses the frame rather than stall the machine.
            ssize_t n = ::sendto(sender_.get(), frame.data(), frame.size(), MSG_DONTWAIT,
                                 reinterpret_cast<const sockaddr *>(&to), sizeof to);
            return n == ssize_t(frame.size());
        };
        bool sent = attempt();
        if (!sent && relocate()) sent = attempt();
        return sent ? PdError::None : PdError::CantSend;
    }

    PdError set_multicast_list(std::span<const MacAddress> list) override {
        for (const auto &a : list)
            if (!(a[0] & 1)) return PdError::BadAddress; // not a group address
        if (list.empty()) {
            multicast_ = {};
            multicast_list_.clear();
            return PdError::None;
        }
        // The whole new list is joined before the old one is left; a failure keeps the old.
        Membership joined = join(index_, PACKET_MR_MULTICAST, list);
        if (!joined && relocate()) joined = join(index_, PACKET_MR_MULTICAST, list);
        if (!joined) return PdError::NoMulticast;
        multicast_ = std::move(joined);
        multicast_list_.assign(list.begin(), list.end());
        return PdError::None;
    }

  private:
    // What a handle holds: its mode and the membership that makes it.
    struct Held {
        int mode = kRcvBroadcast;
        Membership membership;
    };

    // 0, or the errno of the failure; ENODEV when there is no interface of that name.
    int find(const std::string &ifname, Link &link) {
        nlmsghdr *nlh = nl_.link_request(RTM_GETLINK, NLM_F_REQUEST, 0);
        mnl_attr_put_strz(nlh, IFLA_IFNAME, ifname.c_str());
        if (int e = nl_.transact(nlh, on_link, &link)) return e;
        return link.found ? 0 : ENODEV;
    }

    bool read_index(Link &link) {
        nlmsghdr *nlh = nl_.link_request(RTM_GETLINK, NLM_F_REQUEST, index_);
        return nl_.transact(nlh, on_link, &link) == 0 && link.found;
    }

    bool read(Link &link) { return read_index(link) || (relocate() && read_index(link)); }

    // The kernel's totals, asked at every tick: the short statistics answer where the kernel
    // has it (Linux 4.7 on), the whole link record where it has not.
    bool read_totals(rtnl_link_stats64 &out) {
        if (stats_answer_) {
            LinkStats ls;
            int e = read_stats(ls);
            if (e != 0 && relocate()) e = read_stats(ls);
            switch (judge_stats_answer(e, ls.found)) {
            case StatsAnswer::Totals:
                out = ls.stats;
                return true;
            case StatsAnswer::Failed:
                return false;
            case StatsAnswer::UseLinkRecord:
                stats_answer_ = false;
                break;
            }
        }
        Link link;
        if (!read(link) || !link.has_stats) return false;
        out = link.stats;
        return true;
    }

    // 0, or the errno of the failure.
    int read_stats(LinkStats &ls) { return nl_.transact(nl_.stats_request(index_), on_stats, &ls); }

    // When the index no longer answers and an interface of the name does, that one is ours
    // from now on, with the memberships the handles and the multicast list hold; one that
    // cannot be made again is given up, so that the mode reported is the kernel's. False when
    // nothing changed.
    bool relocate() {
        Link link;
        if (read_index(link) || find(name_, link) != 0 || link.index == index_) return false;
        index_ = link.index;
        for (auto it = held_.begin(); it != held_.end();) {
            const auto *m =
                std::ranges::find(kModeMemberships, it->second.mode, &ModeMembership::mode);
            Membership joined =
                m != std::end(kModeMemberships) ? join(index_, m->type) : Membership();
            if (joined) {
                it->second.membership = std::move(joined);
                ++it;
            } else {
                it = held_.erase(it);
            }
        }
        if (!multicast_list_.empty()) {
            multicast_ = join(index_, PACKET_MR_MULTICAST, multicast_list_);
            if (!multicast_) multicast_list_.clear();
        }
        return true;
    }

    Rtnetlink nl_;
    bool stats_answer_ = true; // false once the kernel refused RTM_GETSTATS
    int index_ = 0;
    std::string name_;
    std::map<int, Held> held_;
    Membership multicast_;
    std::vector<MacAddress> multicast_list_; // what multicast_ has joined
    UniqueFd sender_;
};

int on_link_name(const nlmsghdr *nlh, void *data) {
    auto &names = *static_cast<std::vector<std::pair<int, std::string>> *>(data);
    Link link;
    if (on_link(nlh, &link) == MNL_CB_OK && link.found)
        names.emplace_back(link.index, link.name.data());
    return MNL_CB_OK;
}

} // namespace

StatsAnswer judge_stats_answer(int error, bool found) {
    if (error == 0 && found) return StatsAnswer::Totals;
    // A kernel without the request refuses it, or answers without the totals.
    if (error == 0 || error == EOPNOTSUPP || error == EINVAL) return StatsAnswer::UseLinkRecord;
    return StatsAnswer::Failed;
}

WideCounters wide_counters_from_kernel(const rtnl_link_stats64 &stats) {
    WideCounters out;
    for (const auto &c : kCounterMap) {
        std::uint64_t sum = 0;
        for (auto field : c.kernel)
            if (field) sum += stats.*field;
        out.*c.ours = sum;
    }
    return out;
}

Counters counters_from_kernel(const rtnl_link_stats64 &stats) {
    const WideCounters wide = wide_counters_from_kernel(stats);
    Counters out;
    for (std::size_t i = 0; i < kCounterFields.size(); ++i)
        out.*kCounterFields[i].member = std::uint32_t(wide.*kWideMembers[i]);
    return out;
}

std::unique_ptr<Device> open_linux_device(const std::string &ifname, std::string *error,
                                          CounterReading source) {
    auto fail = [&](const std::string &why) {
        if (error) *error = "interface \"" + ifname + "\": " + why;
        return nullptr;
    };
    if (ifname.empty() || ifname.size() >= IFNAMSIZ || ifname.find('/') != std::string::npos)
        return fail("not an interface name");
    auto device = std::make_unique<LinuxDevice>();
    if (int e = device->open(ifname, source))
        return fail(e == ENODEV ? std::string("no such interface") : std::strerror(e));
    return device;
}

std::vector<std::string> linux_interfaces() {
    auto nl = std::make_unique<Rtnetlink>();
    std::vector<std::pair<int, std::string>> found;
    if (nl->open() != 0) return {};
    nlmsghdr *nlh = nl->link_request(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, 0);
    if (nl->transact(nlh, on_link_name, &found) != 0) return {};
    std::ranges::sort(found);
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto &[index, name] : found)
        names.push_back(std::move(name));
    return names;
}

} // namespace platform::drivers
