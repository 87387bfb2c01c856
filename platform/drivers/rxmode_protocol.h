// rxmode_protocol.h  What the Linux driver and the trafgram-rxmode helper say to each other
// over the socket the helper gets as its descriptor 3: one request, one reply, and later at
// most one word asking it to end. The helper includes this and nothing else of ours, so it
// stays plain C types.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform::drivers::rxmode {

// The helper's name, in the folder of the program that runs it.
inline constexpr char kHelperName[] = "trafgram-rxmode";
// The descriptor on which the helper finds its end of the socket pair.
inline constexpr int kHelperFd = 3;

// Changes whenever the layout of a message does: an older helper refuses a newer request
// instead of misreading it.
inline constexpr std::uint32_t kVersion = 0x5452'0002;

// The membership asked for; the numbers are ours, not the kernel's, so that a request can
// only ever name one of these three.
enum class Kind : std::uint16_t {
    Promisc = 1,
    AllMulti = 2,
    Multicast = 3, // a list of 1 to kMaxAddresses group addresses
};

inline constexpr std::size_t kAddressLength = 6;
// As many as a packet driver's multicast list holds.
inline constexpr std::size_t kMaxAddresses = 16;

struct Request {
    std::uint32_t version = kVersion;
    std::int32_t ifindex = 0;
    std::uint16_t kind = 0;
    std::uint16_t count = 0; // of addresses: 1 to kMaxAddresses for Multicast, else 0
    std::uint8_t addresses[kMaxAddresses][kAddressLength] = {}; // those past count are zero
};
static_assert(sizeof(Request) == 108);

// status is 0 when the helper holds the membership, or the errno of the failure, after
// which it ends.
struct Reply {
    std::uint32_t version = kVersion;
    std::int32_t status = 0;
};
static_assert(sizeof(Reply) == 8);

// What the program sends when it gives the membership up. The helper ends on this, on the
// program's end of the channel closing, and on anything else that comes.
inline constexpr std::uint32_t kEnd = 0x5452'454E;

} // namespace platform::drivers::rxmode
