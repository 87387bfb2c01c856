// rxmode_client.cpp  Running the trafgram-rxmode helper, and ending it with its membership.
#include "platform/drivers/rxmode_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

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

// The reply in one message. No descriptor can come with it: the control data is not asked
// for, so the kernel closes any that a helper sent, and says so in the flags.
int read_reply(int fd) {
    Reply reply;
    iovec iov{&reply, sizeof reply};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do
        n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    const bool whole = n == ssize_t(sizeof reply) && !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) &&
                       reply.version == kVersion;
    return whole ? reply.status : EPROTO;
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
// its default and none blocked, whatever the calling thread has (the helper makes sure of it
// too), and in a process group of its own, so that a terminal's Ctrl-C reaches the program,
// which then gives the mode back itself.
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
    if (int e = posix_spawnattr_setpgroup(attributes.get(), 0)) return e;
    if (int e = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF |
                                                               POSIX_SPAWN_SETSIGMASK |
                                                               POSIX_SPAWN_SETPGROUP))
        return e;
    std::string arg0 = kHelperName;
    char *const argv[] = {arg0.data(), nullptr};
    char *const envp[] = {nullptr};
    return posix_spawn(&pid, helper.c_str(), actions.get(), attributes.get(), argv, envp);
}

// Ends the helper, whatever it is doing: it has until `deadline` to end of itself (its end
// of the channel closes when it has, after its socket), then it is killed. A helper
// that has ended is a zombie until it is reaped, so the kill can never reach another process.
void finish(int channel, pid_t pid, Clock::time_point deadline) {
    // Our helper ends as soon as it sees the end of our side, whatever it was doing.
    ::shutdown(channel, SHUT_WR);
    char discard[sizeof(Reply)];
    while (wait_readable(channel, deadline) &&
           ::recv(channel, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Nobody but root or this user can have put the file there or changed it: the program runs
// what it finds with the user's own rights, so a helper that another user could plant (in
// /tmp, say, above a program copied there, or in a folder that a group can write) is no
// helper. Root's group may write, since its members are root's in all but name. A folder
// further up may be writable by all with the sticky bit, as /tmp is: there, only an entry's
// owner may rename or remove it.
bool trusted(const struct stat &st, bool further_up) {
    const bool writable = (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0);
    return (st.st_uid == 0 || st.st_uid == ::getuid()) &&
           (!writable || (further_up && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)));
}

// The real path of the helper at `p` when it and every folder above it are trusted.
std::string trusted_helper(const std::filesystem::path &p) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(p, ec);
    struct stat st {};
    if (ec || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !trusted(st, false) ||
        ::access(real.c_str(), X_OK) != 0)
        return {};
    bool further_up = false;
    for (std::filesystem::path dir = real.parent_path();; dir = dir.parent_path()) {
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !trusted(st, further_up))
            return {};
        if (dir == dir.parent_path()) return real.string();
        further_up = true;
    }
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
        if (std::string real = trusted_helper(p); !real.empty()) return real;
    return {};
}

std::string helper_of_this_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute()) return {};
    return find_helper(self);
}

HelperMembership::HelperMembership(HelperMembership &&o) noexcept
    : channel_(std::move(o.channel_)), pid_(std::exchange(o.pid_, -1)) {}

HelperMembership &HelperMembership::operator=(HelperMembership &&o) noexcept {
    if (this != &o) {
        end();
        channel_ = std::move(o.channel_);
        pid_ = std::exchange(o.pid_, -1);
    }
    return *this;
}

bool HelperMembership::holds() {
    if (pid_ <= 0) return false;
    // The helper sends nothing once it has answered: anything on the channel is its end.
    pollfd p{channel_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    finish(channel_.get(), std::exchange(pid_, -1), Clock::now());
    channel_.reset();
    return false;
}

void HelperMembership::end() {
    if (pid_ <= 0) return;
    const std::uint32_t word = kEnd;
    ::send(channel_.get(), &word, sizeof word, MSG_NOSIGNAL | MSG_DONTWAIT);
    finish(channel_.get(), std::exchange(pid_, -1), Clock::now() + kHelperLimit);
    channel_.reset();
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

    int status = ETIMEDOUT;
    if (::send(ours.get(), &request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request))
        status = EPROTO;
    else if (wait_readable(ours.get(), deadline))
        status = read_reply(ours.get());
    if (status == 0) return {0, HelperMembership(std::move(ours), pid)};
    // A helper that failed ends of itself; one that said nothing is given no more time.
    finish(ours.get(), pid, status == ETIMEDOUT ? Clock::now() : deadline);
    return {status, {}};
}

} // namespace platform::drivers::rxmode
