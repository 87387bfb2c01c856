// rxmode_client.cpp  Running the trafgram-rxmode helper and taking its socket.
#include "platform/drivers/rxmode_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
            if (socket)
                ++extra;
            else
                socket = std::move(owned);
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
    if (int e = posix_spawnattr_setflags(attributes.get(),
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK))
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

// A file of that type that only root or this user can have put there or changed: the
// program runs what it finds with the user's own rights, so a helper that another user
// could plant (in /tmp, say, above a program copied there) is no helper.
bool trusted(const std::filesystem::path &p, mode_t type) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type &&
           (st.st_uid == 0 || st.st_uid == ::getuid()) && !(st.st_mode & S_IWOTH);
}

} // namespace

std::vector<std::filesystem::path> helper_places(const std::filesystem::path &program) {
    const std::filesystem::path dir = program.parent_path(), prefix = dir.parent_path();
    std::vector<std::filesystem::path> places{dir / kHelperName};
    if (prefix != dir)
        for (const char *sub : {"libexec/trafgram", "libexec", "bin"})
            if (prefix / sub != dir) places.push_back(prefix / sub / kHelperName);
    return places;
}

std::string find_helper(const std::filesystem::path &program) {
    for (const auto &p : helper_places(program))
        if (trusted(p.parent_path(), S_IFDIR) && trusted(p, S_IFREG) &&
            ::access(p.c_str(), X_OK) == 0)
            return p.string();
    return {};
}

std::string helper_of_this_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute()) return {};
    return find_helper(self);
}

Answer ask_helper(const std::string &helper, const Request &request,
                  std::chrono::milliseconds limit) {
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
