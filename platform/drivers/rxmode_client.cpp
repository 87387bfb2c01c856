// rxmode_client.cpp  Running the trafgram-rxmode helper and taking its socket.
#include "platform/drivers/rxmode_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform::drivers::rxmode {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable (data or end) or the deadline passes: false on the deadline.
bool wait_readable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// The answer in one message: the reply and, when it says so, exactly one packet socket.
Answer read_reply(int fd) {
    Reply reply;
    iovec iov{&reply, sizeof reply};
    // Room for more descriptors than the one expected, so that extra ones are seen and closed.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(4 * sizeof(int))> control{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t n;
    do
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);

    UniqueFd socket;
    int extra = 0;
    for (cmsghdr *c = n >= 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            UniqueFd owned(received);
            if (socket) ++extra;
            else socket = std::move(owned);
        }
    }
    const bool whole = n == ssize_t(sizeof reply) && !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) &&
                       reply.version == kVersion;
    if (!whole || extra) return {EPROTO, {}};
    if (reply.status != 0) return {reply.status, {}};
    int domain = 0;
    socklen_t len = sizeof domain;
    if (!socket || ::getsockopt(socket.get(), SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 ||
        domain != AF_PACKET)
        return {EPROTO, {}};
    return {0, std::move(socket)};
}

class SpawnActions {
  public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&a_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&a_);
    }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    posix_spawn_file_actions_t *get() { return ok_ ? &a_ : nullptr; }

  private:
    posix_spawn_file_actions_t a_;
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&a_) == 0; }
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&a_);
    }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
    posix_spawnattr_t *get() { return ok_ ? &a_ : nullptr; }

  private:
    posix_spawnattr_t a_;
    bool ok_ = false;
};

// 0 with the child's pid, or the errno of the failure. The child starts with every signal at
// its default and none blocked, whatever the calling thread has, so that it can be stopped.
int spawn(const std::string &helper, int channel, pid_t &pid) {
    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.get() || !attributes.get()) return ENOMEM;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // A channel that is already descriptor 3 keeps it; dup2 onto itself clears close-on-exec.
    if (int e = posix_spawn_file_actions_adddup2(actions.get(), channel, kHelperFd)) return e;
    if (int e = posix_spawnattr_setsigdefault(attributes.get(), &all)) return e;
    if (int e = posix_spawnattr_setsigmask(attributes.get(), &none)) return e;
    if (int e = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK))
        return e;
    std::string arg0 = kHelperName;
    char *const argv[] = {arg0.data(), nullptr};
    char *const envp[] = {nullptr};
    return posix_spawn(&pid, helper.c_str(), actions.get(), attributes.get(), argv, envp);
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string helper_beside_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute()) return {};
    return (self.parent_path() / kHelperName).string();
}

Answer ask_helper(const std::string &helper, const Request &request, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {errno, {}};
    UniqueFd ours(pair[0]), theirs(pair[1]);
    pid_t pid = -1;
    if (int e = spawn(helper, theirs.get(), pid)) return {e, {}};
    // Only the helper holds its end now, so its end of the pair ends with it.
    theirs.reset();

    Answer answer{ETIMEDOUT, {}};
    if (::send(ours.get(), &request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request))
        answer.status = EPROTO;
    else if (wait_readable(ours.get(), deadline))
        answer = read_reply(ours.get());
    // The helper's work is done once it has answered: it is given until the deadline to end,
    // then killed. A helper that has ended is a zombie until it is reaped, so the kill can
    // never reach another process.
    if (answer.status != ETIMEDOUT) wait_readable(ours.get(), deadline);
    ::kill(pid, SIGKILL);
    reap(pid);
    return answer;
}

} // namespace platform::drivers::rxmode
