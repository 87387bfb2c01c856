// rxmode_protocol.h  What the Linux driver and the trafgram-rxmode helper say to each other
// over the socket the helper gets as its descriptor 3: one request, one reply.
// The helper includes this and nothing else of ours, so it stays plain C types.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>

namespace platform::drivers::rxmode {

// The helper's name, in the folder of the program that runs it.
inline constexpr char kHelperName[] = "trafgram-rxmode";
// The descriptor on which the helper finds its end of the socket pair.
inline constexpr int kHelperFd = 3;

// Changes whenever the layout of either message does: an older helper refuses a newer request
// instead of misreading it.
inline constexpr std::uint32_t kVersion = 0x5452'0001;

// The membership asked for; the numbers are ours, not the kernel's, so that a request can
// only ever name one of these three.
enum class Kind : std::uint16_t {
    Promisc = 1,
    AllMulti = 2,
    Multicast = 3, // needs a 6-byte group address
};

inline constexpr std::uint16_t kAddressLength = 6;

struct Request {
    std::uint32_t version = kVersion;
    std::int32_t ifindex = 0;
    std::uint16_t kind = 0;
    std::uint16_t address_length = 0; // 6 for Multicast, 0 otherwise
    std::uint8_t address[8] = {};     // bytes past address_length are zero
};
static_assert(sizeof(Request) == 20);

// status is 0 and one descriptor comes with the reply as SCM_RIGHTS, or status is the errno
// of the failure and none does.
struct Reply {
    std::uint32_t version = kVersion;
    std::int32_t status = 0;
};
static_assert(sizeof(Reply) == 8);

// Sends `size` bytes of `data` on `channel`, with `fd` as SCM_RIGHTS when it is 0 or more; true
// when the whole message went.
inline bool send_with_fd(int channel, const void *data, std::size_t size, int fd) {
    iovec iov{const_cast<void *>(data), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    return sendmsg(channel, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

} // namespace platform::drivers::rxmode
