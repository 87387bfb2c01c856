// rxmode_client.h  Asking the trafgram-rxmode helper for a packet socket that holds one
// membership, when the program may not open one itself.
#pragma once
#include "platform/drivers/rxmode_protocol.h"
#include "platform/drivers/unique_fd.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::drivers::rxmode {

// Status 0 with the socket, or the errno of the failure and no socket: the helper's own,
// the reason it could not be started (ENOENT when there is none), EPROTO when it ended
// without a proper answer, ETIMEDOUT when it did not answer in time and was killed.
struct Answer {
    int status = 0;
    UniqueFd socket;
};

// Long enough for a loaded machine, short enough that a hung helper barely stalls a call.
inline constexpr std::chrono::milliseconds kHelperLimit{2000};

// Where the helper of the program whose file is `program` may be, in the order looked at:
// beside it (a build folder, or an install's bin), then the install's libexec folder
// (PREFIX/libexec/trafgram, PREFIX/libexec) and bin folder.
std::vector<std::filesystem::path> helper_places(const std::filesystem::path &program);

// The first of those places that holds an executable file; empty when none does.
std::string find_helper(const std::filesystem::path &program);

// The helper of the running program, found from /proc/self/exe; empty when that cannot be
// read or there is none. The program runs its own helper only, never one that the
// environment names.
std::string helper_of_this_program();

// Runs `helper` with no arguments and an empty environment, one end of a socket pair as its
// descriptor 3, sends it `request` and waits for its answer and its end, at most `limit` in
// all. It runs in the calling thread's network namespace, where the socket is made.
Answer ask_helper(const std::string &helper, const Request &request,
                  std::chrono::milliseconds limit = kHelperLimit);

} // namespace platform::drivers::rxmode
