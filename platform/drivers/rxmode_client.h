// rxmode_client.h  Asking the trafgram-rxmode helper for a packet socket that holds one
// membership, when the program may not open one itself.
#pragma once
#include "platform/drivers/rxmode_protocol.h"
#include "platform/drivers/unique_fd.h"

#include <chrono>
#include <string>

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

// The helper in the folder of the running program's own file; empty when that cannot be
// read. The program runs its own helper only, never one that the environment names.
std::string helper_beside_program();

// Runs `helper` with no arguments and an empty environment, one end of a socket pair as its
// descriptor 3, sends it `request` and waits for its answer and its end, at most `limit` in
// all. It runs in the calling thread's network namespace, where the socket is made.
Answer ask_helper(const std::string &helper, const Request &request,
                  std::chrono::milliseconds limit = kHelperLimit);

} // namespace platform::drivers::rxmode
