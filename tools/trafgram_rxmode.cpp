// trafgram_rxmode.cpp  trafgram-rxmode: opens one packet socket with one membership (every
// frame, all multicasts, or one group address) and hands it to the program that started it.
//
// This is the only program of ours that may carry CAP_NET_RAW (setcap cap_net_raw+ep). Any
// local user can run it, so it trusts nothing it is given: no arguments, no environment, no
// descriptor but 3, and on that only one fixed-size request naming an interface that exists.
// It is linked statically, so no loader or library path can bring in code; it refuses to run
// setuid or setgid, and gives up every capability once it has the socket. The membership
// lives as long as the socket, in whichever process holds it.
#include "platform/drivers/rxmode_protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace rx = platform::drivers::rxmode;

// Exit codes for a caller that gets no reply at all.
constexpr int kExitRefused = 2, kExitNoChannel = 3;
// A caller that never sends its request does not keep a capable process around.
constexpr unsigned kRequestSeconds = 5;

struct KindMembership {
    rx::Kind kind;
    unsigned short type;
    std::uint16_t address_length;
};
constexpr KindMembership kKinds[] = {
    {rx::Kind::Promisc, PACKET_MR_PROMISC, 0},
    {rx::Kind::AllMulti, PACKET_MR_ALLMULTI, 0},
    {rx::Kind::Multicast, PACKET_MR_MULTICAST, rx::kAddressLength},
};

void close_all_but_channel() {
    if (syscall(SYS_close_range, 0u, unsigned(rx::kHelperFd - 1), 0u) == 0 &&
        syscall(SYS_close_range, unsigned(rx::kHelperFd + 1), ~0u, 0u) == 0)
        return;
    rlimit lim{};
    const long top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                         ? long(lim.rlim_cur)
                         : 65536;
    for (long fd = 0; fd < top; ++fd)
        if (fd != rx::kHelperFd) close(int(fd));
}

// Keeps at most CAP_NET_RAW, in the permitted and effective sets, and none to hand on.
bool keep_only(bool net_raw) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bit = 1u << (CAP_NET_RAW % 32);
    const bool have = data[CAP_NET_RAW / 32].permitted & bit;
    std::memset(data, 0, sizeof data);
    if (net_raw && have) {
        data[CAP_NET_RAW / 32].permitted = bit;
        data[CAP_NET_RAW / 32].effective = bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

bool is_seqpacket_unix(int fd) {
    int type = 0, domain = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET)
        return false;
    len = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
}

// The membership a well-formed request asks for; null for anything else.
const KindMembership *check(const rx::Request &r) {
    if (r.version != rx::kVersion || r.ifindex <= 0) return nullptr;
    const KindMembership *k = nullptr;
    for (const auto &c : kKinds)
        if (std::uint16_t(c.kind) == r.kind) k = &c;
    if (!k || r.address_length != k->address_length) return nullptr;
    for (std::size_t i = r.address_length; i < sizeof r.address; ++i)
        if (r.address[i] != 0) return nullptr;
    if (k->kind == rx::Kind::Multicast && !(r.address[0] & 1)) return nullptr; // not a group
    return k;
}

// The socket receives nothing, whatever its holder binds it to: the filter drops every frame
// and is locked on. A membership needs no traffic, and so nobody gets a sniffer out of us.
bool deaf(int fd) {
    sock_filter drop_all[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog prog{1, drop_all};
    const int one = 1;
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one) == 0;
}

// The errno of the failure, or 0 with the socket in *out.
int open_membership(const rx::Request &r, const KindMembership &k, int *out) {
    // Asking the kernel for the name needs no privilege; the socket is made for an
    // interface that is there.
    char name[IF_NAMESIZE];
    if (!if_indextoname(unsigned(r.ifindex), name)) return ENODEV;
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    const int socket_errno = errno;
    // Nothing after the socket call needs a capability.
    if (!keep_only(false)) {
        if (fd >= 0) close(fd);
        return EPERM;
    }
    if (fd < 0) return socket_errno;
    packet_mreq mr{};
    mr.mr_ifindex = r.ifindex;
    mr.mr_type = k.type;
    mr.mr_alen = r.address_length;
    std::memcpy(mr.mr_address, r.address, r.address_length);
    if (!deaf(fd) || setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0) {
        const int e = errno;
        close(fd);
        return e;
    }
    *out = fd;
    return 0;
}

bool reply(int status, int fd) {
    rx::Reply answer;
    answer.status = status;
    return rx::send_with_fd(rx::kHelperFd, &answer, sizeof answer, fd);
}

} // namespace

int main(int argc, char **) {
    // Set-user-ID or set-group-ID would hand a caller whole identities, not one capability.
    if (getuid() != geteuid() || getgid() != getegid()) return kExitRefused;
    clearenv();
    close_all_but_channel();
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (!keep_only(true)) return kExitRefused;
    signal(SIGALRM, SIG_DFL);
    alarm(kRequestSeconds);
    if (argc > 1) return kExitRefused;
    if (!is_seqpacket_unix(rx::kHelperFd)) return kExitNoChannel;

    // One byte more than a request, so that a longer message shows as one.
    char bytes[sizeof(rx::Request) + 1];
    ssize_t n;
    do
        n = recv(rx::kHelperFd, bytes, sizeof bytes, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return kExitNoChannel;
    rx::Request request;
    std::memcpy(&request, bytes, std::min(std::size_t(n), sizeof request));

    const KindMembership *k = n == ssize_t(sizeof(rx::Request)) ? check(request) : nullptr;
    int fd = -1;
    const int status = k ? open_membership(request, *k, &fd) : EINVAL;
    if (!k) keep_only(false);
    return reply(status, fd) ? 0 : kExitNoChannel;
}
