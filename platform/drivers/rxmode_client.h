// rxmode_client.h  Asking the trafgram-rxmode helper to hold one packet-socket membership,
// when the program may not open a packet socket itself. The helper keeps its socket; the
// program holds only the channel to it, and the membership lasts as long as the channel.
#pragma once
#include "platform/drivers/rxmode_protocol.h"
#include "platform/drivers/unique_fd.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::drivers::rxmode {

// Long enough for a loaded machine, short enough that a hung helper barely stalls a call.
inline constexpr std::chrono::milliseconds kHelperLimit{2000};

// A membership that a running helper holds: it ends with this object (the helper is asked to
// end, waited for at most kHelperLimit, killed after that, and reaped), and with the program,
// however the program ends, since the helper ends when its channel closes.
class HelperMembership {
  public:
    HelperMembership() = default;
    HelperMembership(UniqueFd channel, pid_t pid) : channel_(std::move(channel)), pid_(pid) {}
    HelperMembership(HelperMembership &&o) noexcept;
    HelperMembership &operator=(HelperMembership &&o) noexcept;
    ~HelperMembership() { end(); }

    explicit operator bool() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // False once the helper is gone, of itself or killed by someone: it is reaped then, and
    // its membership went with it.
    bool holds();

    // Gives the membership up: when this returns, the interface no longer has it.
    void end();

  private:
    UniqueFd channel_;
    pid_t pid_ = -1;
};

// Status 0 with the running helper that holds the membership, or the errno of the failure
// and none: the helper's own, the reason it could not be started (ENOENT when there is
// none), EPROTO when it ended or answered without a proper reply, ETIMEDOUT when it did not
// answer in time and was killed. A helper that failed has ended and been reaped.
struct Answer {
    int status = 0;
    HelperMembership membership;
};

// Where the helper of the program whose file is `program` may be, in the order looked at:
// beside it (a build folder, or an install's bin), then the install's libexec folder
// (PREFIX/libexec/trafgram, PREFIX/libexec) and bin folder.
std::vector<std::filesystem::path> helper_places(const std::filesystem::path &program);

// The first of those places that holds an executable file that only root or this user can
// have written, as its real path; empty when none does.
std::string find_helper(const std::filesystem::path &program);

// The helper of the running program, found from /proc/self/exe; empty when that cannot be
// read or there is none. The program runs its own helper only, never one that the
// environment names.
std::string helper_of_this_program();

// Runs `helper` with no arguments, an empty environment and every signal at its default, in
// a process group of its own (a terminal's signals are the program's), with one end of a
// socket pair as its descriptor 3; sends it `request` and waits at most `limit` for its
// answer. The membership is made in the calling thread's network namespace.
Answer ask_helper(const std::string &helper, const Request &request,
                  std::chrono::milliseconds limit = kHelperLimit);

} // namespace platform::drivers::rxmode
