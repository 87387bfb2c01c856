// trafgram_rxmode.cpp  trafgram-rxmode: holds one packet-socket membership (every frame, all
// multicasts, or a list of group addresses) on one interface for the program that started
// it, for as long as the program keeps its end of the channel open.
//
// This is the only program of ours that may carry CAP_NET_RAW (setcap cap_net_raw+ep), and
// the program never gets its socket: a packet socket in a user's hands could send any frame
// and join another process's fanout group, filter or no filter. Any local user who may run it
// can, so it trusts nothing it is given: no arguments, no environment, no descriptor but 3,
// and on that only one fixed-size request naming an interface that exists, in a time of its
// own reckoning. It is linked statically, so no loader or library path can bring in code; it
// refuses to run setuid or setgid, gives up every capability once it has the socket, and
// then only waits on its channel. It never sends on the socket, which receives nothing.
#include "platform/drivers/rxmode_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace rx = platform::drivers::rxmode;

// Exit codes for a caller that gets no reply at all, or that ends the helper with something
// other than its word to end.
constexpr int kExitRefused = 2, kExitNoChannel = 3;
// A caller that never sends its request does not keep a capable process around.
constexpr long kRequestSeconds = 5;

struct KindMembership {
    rx::Kind kind;
    unsigned short type;
    std::uint16_t min_count, max_count;
};
constexpr KindMembership kKinds[] = {
    {rx::Kind::Promisc, PACKET_MR_PROMISC, 0, 0},
    {rx::Kind::AllMulti, PACKET_MR_ALLMULTI, 0, 0},
    {rx::Kind::Multicast, PACKET_MR_MULTICAST, 1, rx::kMaxAddresses},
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

// A signal mask and dispositions survive exec: a caller that blocked or ignored a signal
// would otherwise keep it from us. Every signal is at its default and none is blocked.
void reset_signals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s)
        sigaction(s, &dfl, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and the libc's own
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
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

long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000ll + t.tv_nsec / 1'000'000;
}

// Waits until the channel has something (a message, or its end) or, with a deadline on the
// monotonic clock, until that passes: false on the deadline. No signal is needed for it.
bool wait_on_channel(long long deadline_ms = -1) {
    for (;;) {
        const long long left = deadline_ms < 0 ? -1 : deadline_ms - now_ms();
        if (deadline_ms >= 0 && left <= 0) return false;
        pollfd p{rx::kHelperFd, POLLIN, 0};
        const int r = poll(&p, 1, left < 0 ? -1 : int(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true; // a broken channel is an end too
    }
}

// The membership a well-formed request asks for; null for anything else.
const KindMembership *check(const rx::Request &r) {
    if (r.version != rx::kVersion || r.ifindex <= 0) return nullptr;
    const KindMembership *k = nullptr;
    for (const auto &c : kKinds)
        if (std::uint16_t(c.kind) == r.kind) k = &c;
    if (!k || r.count < k->min_count || r.count > k->max_count) return nullptr;
    for (std::size_t i = 0; i < rx::kMaxAddresses; ++i)
        for (std::size_t b = 0; b < rx::kAddressLength; ++b)
            if (i >= r.count && r.addresses[i][b] != 0) return nullptr;
    for (std::size_t i = 0; i < r.count; ++i)
        if (!(r.addresses[i][0] & 1)) return nullptr; // not a group
    return k;
}

// The socket receives nothing: it is bound with protocol 0, which hands it no traffic, and
// the filter drops every frame and is locked on. A membership needs no traffic.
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
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = 0;
    at.sll_ifindex = r.ifindex;
    bool ok = deaf(fd) && bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0;
    for (std::size_t i = 0; ok && i < (r.count ? r.count : 1u); ++i) {
        packet_mreq mr{};
        mr.mr_ifindex = r.ifindex;
        mr.mr_type = k.type;
        mr.mr_alen = r.count ? rx::kAddressLength : 0;
        std::memcpy(mr.mr_address, r.addresses[i], mr.mr_alen);
        ok = setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) == 0;
    }
    if (!ok) {
        const int e = errno;
        close(fd);
        return e;
    }
    *out = fd;
    return 0;
}

bool reply(int status) {
    rx::Reply answer;
    answer.status = status;
    return send(rx::kHelperFd, &answer, sizeof answer, MSG_NOSIGNAL) == ssize_t(sizeof answer);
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
    reset_signals();
    const long long deadline = now_ms() + kRequestSeconds * 1000;
    if (argc > 1) return kExitRefused;
    if (!is_seqpacket_unix(rx::kHelperFd)) return kExitNoChannel;
    if (!wait_on_channel(deadline)) return kExitNoChannel;

    // One byte more than a request, so that a longer message shows as one.
    char bytes[sizeof(rx::Request) + 1];
    const ssize_t n = recv(rx::kHelperFd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0) return kExitNoChannel;
    rx::Request request;
    std::memcpy(&request, bytes, std::size_t(n) < sizeof request ? std::size_t(n) : sizeof request);

    const KindMembership *k = n == ssize_t(sizeof(rx::Request)) ? check(request) : nullptr;
    int fd = -1;
    const int status = k ? open_membership(request, *k, &fd) : EINVAL;
    if (!k) keep_only(false);
    if (!reply(status)) {
        if (fd >= 0) close(fd);
        return kExitNoChannel;
    }
    if (status != 0) return 0;

    // The membership lasts until the program asks us to end, or its end of the channel
    // closes however it ends. The socket is closed before we are gone, so that once the
    // program sees the channel end the interface has its mode back.
    wait_on_channel();
    std::uint32_t word[2] = {};
    const ssize_t got = recv(rx::kHelperFd, word, sizeof word, MSG_DONTWAIT);
    close(fd);
    return got == 0 || (got == ssize_t(sizeof word[0]) && word[0] == rx::kEnd) ? 0 : kExitRefused;
}
